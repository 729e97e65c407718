// Shared pieces of the browser tests: the page harness (real page server and bridge), the fake backend,
// and headless Debian Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// Starts the page harness named by HOST_PAGE_HARNESS; `send` resolves with its acknowledgement.
export async function startHarness() {
  const child = spawn(process.env.HOST_PAGE_HARNESS, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const queued = [];
  lines.on("line", (line) => {
    const next = waiting.shift();
    if (next) next(line);
    else queued.push(line);
  });
  const nextLine = () =>
    new Promise((resolve) => {
      const line = queued.shift();
      if (line !== undefined) resolve(line);
      else waiting.push(resolve);
    });
  const url = await nextLine();
  return {
    url,
    async send(command) {
      child.stdin.write(command + "\n");
      const answer = await nextLine();
      if (answer !== "ok") throw new Error(`harness refused "${command}": ${answer}`);
    },
    async close() {
      child.stdin.end("quit\n");
      await new Promise((resolve) => child.once("exit", resolve));
    },
  };
}

// Starts the fake backend on its own and answers its published address.
export async function startFakeBackend() {
  const folder = mkdtempSync(join(tmpdir(), "host-browser-"));
  const ready = join(folder, "ready.json");
  const child = spawn("/usr/bin/python3", [process.env.HOST_FAKE_BACKEND, "--ready-file", ready], {
    stdio: "ignore",
  });
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    if (existsSync(ready)) {
      try {
        const { url } = JSON.parse(readFileSync(ready, "utf8"));
        return {
          url,
          stop() {
            child.kill("SIGKILL");
            rmSync(folder, { recursive: true, force: true });
          },
        };
      } catch (_) {
        // Still being written.
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  child.kill("SIGKILL");
  throw new Error("the fake backend published no address");
}
