// The start-up pages in headless Chromium against the real page server: polling, progress, the failure
// and "not responding" cards, the moves to the game-folder page and to the Workshop, and the feedback
// script's sanitiser and error helpers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startHarness, startFakeBackend } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function withPage(body, contextOptions = {}) {
  const harness = await startHarness();
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  try {
    await body({ harness, page, context });
  } finally {
    await context.close();
    await harness.close();
  }
}

const statusText = (page) => page.locator("#status").textContent();

test("polls the status every 300 ms and shows the progress text", async () => {
  await withPage(async ({ harness, page }) => {
    // The page's own clock at each status request: free of the test runner's event delivery delays.
    await page.addInitScript(() => {
      window.statusPolls = [];
      const realFetch = window.fetch.bind(window);
      window.fetch = (input, options) => {
        if (String(input).endsWith("__shell/status")) window.statusPolls.push(performance.now());
        return realFetch(input, options);
      };
    });
    await page.goto(harness.url);
    assert.equal(await page.title(), "Kelvarond Recomp Builder");
    await page.waitForFunction(() => document.getElementById("status").textContent === "Starting…");
    await harness.send("progress Verifying payload files 3/7…");
    await page.waitForFunction(
      () => document.getElementById("status").textContent === "Verifying payload files 3/7…",
    );
    await page.waitForTimeout(1600);
    const polls = await page.evaluate(() => window.statusPolls);
    const gaps = polls.slice(1).map((time, i) => time - polls[i]);
    assert.ok(polls.length >= 3, `only ${polls.length} polls`);
    for (const gap of gaps) assert.ok(gap >= 299, `polled again after ${gap} ms`);
    // Each poll waits for the previous answer: no burst, no pile-up.
    assert.ok(Math.min(...gaps) < 1000);
  });
});

test("moves from another origin to the page address", async () => {
  await withPage(async ({ harness, page }) => {
    const other = harness.url.replace("127.0.0.1", "localhost");
    await page.goto(other);
    await page.waitForURL(harness.url);
    assert.equal(page.url(), harness.url);
  });
});

test("a failed start shows the failure card with the sanitised report, as text", async () => {
  await withPage(async ({ harness, page }) => {
    const token = "0123456789abcdef0123456789abcdef0123";
    await harness.send(
      `fail payload: open /home/alice/Games/kv/manifest.json <img src=x onerror=alert(1)><b>bold</b> ${token} http://127.0.0.1:5/${token}/x`,
    );
    await page.goto(harness.url);
    await page.waitForSelector("section.workshop-feedback");
    assert.equal(await statusText(page), "The Builder could not start.");
    // The card stands directly after the status paragraph.
    assert.equal(await page.evaluate(() => document.getElementById("status").nextElementSibling.className),
      "workshop-feedback");
    const report = await page.locator("section.workshop-feedback textarea").inputValue();
    assert.match(report, /^Recorded: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\nKelvarond/);
    const lines = report.split("\n");
    assert.deepEqual(lines.slice(1, 4), ["KelvarondRecomp Workshop", "Operation: Builder startup", "Code: KV_OPERATION"]);
    assert.match(lines[4], /^Client: Mozilla\//);
    assert.equal(lines[5],
      "Details: payload: open ~/Games/kv/manifest.json <img src=x onerror=alert(1)><b>bold</b> [session token] [address omitted]");
    assert.equal(lines.length, 6);
    assert.equal(await page.locator("b, img").count(), 0);
    assert.equal(await page.locator("section.workshop-feedback p").first().textContent(),
      "Keep your current work open. If the cause is unclear, copy this report for support and describe the action you were taking.");
    assert.equal(await page.locator(".feedback-note").textContent(),
      "Review before sharing: reports may include local file paths. No ROM files or editor drafts are attached.");
    assert.equal(await page.locator("summary").textContent(), "Error details");
    assert.equal(await page.locator("textarea").getAttribute("aria-label"), "Error report");
    assert.equal(await page.locator("textarea").getAttribute("rows"), "8");
    assert.equal(await page.locator("textarea").evaluate((box) => box.readOnly && !box.spellcheck), true);
    assert.equal(await page.locator(".feedback-actions button").count(), 1);
    assert.equal(await page.locator(".feedback-actions button").textContent(), "Copy error details");
    assert.equal(await page.locator(".feedback-copy-status").isVisible(), false);
  });
});

test("a failed start wins over a waiting game-folder selection", async () => {
  await withPage(async ({ harness, page }) => {
    await harness.send("choose on");
    await harness.send("fail the folder was refused");
    await page.goto(harness.url);
    await page.waitForSelector("section.workshop-feedback");
    await page.waitForTimeout(700);
    assert.equal(page.url(), harness.url);
    assert.equal(await statusText(page), "The Builder could not start.");
  });
});

test("three failed polls show the not-responding card, and its retry polls again", async () => {
  await withPage(async ({ harness, page }) => {
    await harness.send("progress Preparing the workspace");
    await page.goto(harness.url);
    await page.waitForFunction(() => document.getElementById("status").textContent === "Preparing the workspace");
    await harness.send("break on");
    await page.waitForSelector("section.workshop-feedback");
    assert.equal(await statusText(page), "The Builder is not responding.");
    const buttons = page.locator(".feedback-actions button");
    assert.deepEqual(await buttons.allTextContents(), ["Copy error details", "Check status again"]);
    const report = await page.locator("textarea").inputValue();
    assert.match(report, /\nOperation: Builder startup\n/);
    assert.match(report, /\nCode: KV_OPERATION\n/);
    // No further polls once the card shows.
    let polls = 0;
    page.on("request", (request) => {
      if (request.url().endsWith("/__shell/status")) polls += 1;
    });
    await page.waitForTimeout(800);
    assert.equal(polls, 0);

    await harness.send("break off");
    await buttons.nth(1).click();
    await page.waitForFunction(() => document.querySelector("section.workshop-feedback") === null);
    assert.equal(await statusText(page), "Preparing the workspace");
  });
});

test("a waiting selection sends the page to the game-folder page", async () => {
  await withPage(async ({ harness, page }) => {
    await page.goto(harness.url);
    await harness.send("choose on");
    await page.waitForURL(harness.url + "__shell/output/");
    assert.equal(await page.locator("#output").textContent(), "Game folder page");
  });
});

test("a connected Workshop replaces the bootstrap page at the same address", async () => {
  const backend = await startFakeBackend();
  try {
    await withPage(async ({ harness, page }) => {
      await page.goto(harness.url);
      await page.waitForFunction(() => document.getElementById("status").textContent === "Starting…");
      await harness.send("choose off");
      await harness.send(`connect ${backend.url}`);
      await page.waitForSelector("#workshop");
      assert.equal(page.url(), harness.url);
      assert.equal(await page.locator("#workshop").textContent(), "Workshop ready");
    });
  } finally {
    backend.stop();
  }
});

test("a header too long for the page server, sent by a page, is refused and the server keeps serving", async () => {
  await withPage(async ({ harness, page }) => {
    const long = "n".repeat(70000);
    // From a page elsewhere, a request with a long header name of its own makes the browser ask first, naming
    // that header in the preflight.
    await page.goto("data:text/html,<title>elsewhere</title>");
    const preflighted = await page.evaluate(async ([url, name]) => {
      try {
        await fetch(url, { method: "PUT", headers: { [name]: "1" } });
        return "answered";
      } catch (error) {
        return error.name;
      }
    }, [harness.url + "__shell/status", "x-" + long]);
    assert.equal(preflighted, "TypeError");

    // The page's own request with a long header value gets the answer that says so.
    await page.goto(harness.url);
    const status = await page.evaluate(
      async (value) => (await fetch("__shell/status", { headers: { "X-Long": value } })).status, long);
    assert.equal(status, 431);
    await harness.send("progress still serving");
    await page.waitForFunction(() => document.getElementById("status").textContent === "still serving");
  });
});

test("the sanitiser hides addresses, tokens, home folders and secrets", async () => {
  await withPage(async ({ harness, page }) => {
    await page.goto(harness.url);
    const token = "0123456789ABCDEF0123456789abcdef0123";
    const cases = [
      [null, ""],
      [undefined, ""],
      [42, "42"],
      ["\u001b[1;31mred\u001b[0m text", "red text"],
      ["see http://127.0.0.1:4000/abc/ now", "see [address omitted] now"],
      ["HTTPS://example.org/a?b=c<x>", "[address omitted]<x>"],
      ['"http://a/b" and \'https://c\'', '"[address omitted]" and \'[address omitted]\''],
      [`token ${token} here`, "token [session token] here"],
      [`x${token}`, `x${token}`],
      [`${token}0`, `${token}0`],
      [token.slice(1), token.slice(1)],
      ["/home/alice/Games/kv", "~/Games/kv"],
      ["/Users/bob/Library", "~/Library"],
      ["/homes/alice/x", "/homes/alice/x"],
      ["C:\\Users\\Carol\\AppData\\x y\nnext", "~\nnext"],
      ["d:\\users\\dan", "~"],
      ["Authorization: Bearer abc\nnext line", "[sensitive field omitted]\nnext line"],
      ["cookie=a=b; c=d", "[sensitive field omitted]"],
      ["PASSWORD:hunter2", "[sensitive field omitted]"],
      ["my secret is safe", "my secret is safe"],
    ];
    const results = await page.evaluate(
      (inputs) => inputs.map((input) => window.workshopFeedback.sanitize(input)),
      cases.map(([input]) => input),
    );
    cases.forEach(([input, expected], i) => assert.equal(results[i], expected, String(input)));
    assert.equal(await page.evaluate(() => Object.isFrozen(window.workshopFeedback)), true);
  });
});

test("the feedback helpers build their errors and cards", async () => {
  await withPage(async ({ harness, page }) => {
    await page.goto(harness.url);
    const results = await page.evaluate(async () => {
      const fb = window.workshopFeedback;
      const out = {};
      try {
        await fb.request("http://127.0.0.1:9/nothing");
      } catch (error) {
        out.network = { message: error.message, code: error.code, detail: typeof error.detail };
      }
      try {
        await fb.readJSON(new Response("not json", { status: 200 }));
      } catch (error) {
        out.unreadable = { message: error.message, code: error.code, status: error.status };
      }
      try {
        await fb.readJSON(new Response("[1]", { status: 200 }));
      } catch (error) {
        out.array = error.code;
      }
      try {
        await fb.readJSON(new Response('{"error":"busy","detail":"a build runs","errorCode":"E_BUSY","recoveryKey":"builder.recovery.wait"}', { status: 409 }));
      } catch (error) {
        out.refused = { message: error.message, code: error.code, status: error.status, detail: error.detail, recoveryKey: error.recoveryKey };
      }
      out.accepted = await fb.readJSON(new Response('{"ok":1}', { status: 409 }), [409]);
      const plain = fb.responseError({ recoveryKey: "elsewhere" }, 500);
      out.plain = { message: plain.message, code: plain.code, detail: plain.detail, recoveryKey: plain.recoveryKey };
      return out;
    });
    assert.deepEqual(results.network, {
      message: "The connection to the local Builder was interrupted. Check its status before retrying.",
      code: "KV_NETWORK",
      detail: "string",
    });
    assert.deepEqual(results.unreadable, {
      message: "The Builder returned an unreadable response. Check the details below before retrying.",
      code: "KV_RESPONSE",
      status: 200,
    });
    assert.equal(results.array, "KV_RESPONSE");
    assert.deepEqual(results.refused, {
      message: "busy", code: "E_BUSY", status: 409, detail: "a build runs", recoveryKey: "builder.recovery.wait",
    });
    assert.deepEqual(results.accepted, { ok: 1 });
    assert.deepEqual(results.plain, {
      message: "The operation could not be completed.",
      code: "KV_HTTP_500",
      detail: "The operation could not be completed.",
      recoveryKey: undefined,
    });
  });
});

test("showing the same error twice keeps the card; the copy button copies or selects the report", async () => {
  await withPage(async ({ harness, page, context }) => {
    await page.goto(harness.url);
    await page.evaluate(() => {
      const target = document.createElement("p");
      target.id = "target";
      document.body.append(target);
      window.shown = new Error("first failure");
      window.shown.status = 409;
      window.workshopFeedback.show(target, window.shown, { operation: "Testing", log: "x".repeat(20000) });
    });
    const card = page.locator("#target + section.workshop-feedback");
    const report = await card.locator("textarea").inputValue();
    assert.match(report, /\nOperation: Testing\nCode: KV_HTTP_409\nHTTP status: 409\n/);
    assert.match(report, /\nRecent build log \(tail\):\nx{16000}$/);

    // Copying writes exactly the report's text.
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(harness.url).origin });
    await card.locator("button").click();
    await page.waitForFunction(() => document.querySelector(".feedback-copy-status").textContent !== "");
    assert.equal(await card.locator(".feedback-copy-status").textContent(), "Error details copied.");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), report);

    // The same error again changes nothing: the copy status stays.
    await page.evaluate(() => {
      window.workshopFeedback.show(document.getElementById("target"), window.shown, { operation: "Testing", log: "x".repeat(20000) });
    });
    assert.equal(await page.locator("section.workshop-feedback").count(), 1);
    assert.notEqual(await card.locator(".feedback-copy-status").textContent(), "");

    // Another error replaces the card.
    await page.evaluate(() => window.workshopFeedback.show(document.getElementById("target"), "plain text failure"));
    assert.equal(await page.locator("section.workshop-feedback").count(), 1);
    assert.match(await card.locator("textarea").inputValue(), /\nOperation: Workshop\nCode: KV_OPERATION\n.*\nDetails: plain text failure$/s);
    assert.equal(await card.locator(".feedback-copy-status").textContent(), "");

    // The clipboard refused: the report is opened and selected for a manual copy.
    await page.evaluate(() => {
      Object.defineProperty(navigator, "clipboard", {
        value: { writeText: () => Promise.reject(new Error("denied")) },
      });
    });
    await card.locator("button").click();
    await page.waitForFunction(() => document.querySelector(".feedback-copy-status").textContent !== "");
    assert.equal(await card.locator(".feedback-copy-status").textContent(),
      "Automatic copying is unavailable. The report is selected; use your system’s Copy command.");
    assert.equal(await card.locator("details").evaluate((d) => d.open), true);
    assert.equal(await card.locator("textarea").evaluate((box) => box.selectionEnd - box.selectionStart),
      (await card.locator("textarea").inputValue()).length);
    await page.evaluate(() => window.workshopFeedback.show(document.getElementById("target"), "plain text failure"));
    assert.equal(await card.locator("details").evaluate((d) => d.open), true);
    assert.notEqual(await card.locator(".feedback-copy-status").textContent(), "");
  });
});
