// The game-folder page in headless Chromium, against the real page server and bridge (output_page_server)
// with a stand-in folder dialog. Usage: node --test output_page.test.mjs, with OUTPUT_PAGE_SERVER naming the
// server program.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';

import { launchBrowser } from './harness.mjs';

const serverProgram = process.env.OUTPUT_PAGE_SERVER;
assert.ok(serverProgram, 'OUTPUT_PAGE_SERVER must name the page server program');

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A Builder laid out in a fresh temporary folder, its page server, and one browser page.
async function open(t, prepare = () => {}) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'output-page-')));
  fs.mkdirSync(path.join(root, 'apps'));
  fs.writeFileSync(path.join(root, 'apps/Builder.AppImage'), 'artifact');
  fs.mkdirSync(path.join(root, 'workspace'));
  fs.mkdirSync(path.join(root, 'payload'));
  fs.mkdirSync(path.join(root, 'games'));
  prepare(root);

  const server = spawn(serverProgram, [root], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: server.stdout });
  const pending = [];
  const waiting = [];
  lines.on('line', (line) => {
    const next = waiting.shift();
    if (next) next(line); else pending.push(line);
  });
  const nextLine = () => new Promise((resolve) => {
    if (pending.length) resolve(pending.shift()); else waiting.push(resolve);
  });
  const url = await nextLine();
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{36}\/$/);

  const context = await browser.newContext();
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  t.after(async () => {
    await context.close();
    server.stdin.end();
    await new Promise((resolve) => server.once('exit', resolve));
    fs.rmSync(root, { recursive: true, force: true });
    assert.deepEqual(pageErrors, []);
  });

  await page.goto(url + '__shell/output/');
  await page.waitForFunction(() => document.getElementById('status').textContent !== 'Working…');
  const at = (relative) => path.join(root, relative);
  const chooser = (answer) => fs.writeFileSync(at('chooser.txt'), answer);
  return { root, url, page, at, chooser, nextLine };
}

const text = (page, selector) => page.locator(selector).textContent();
const statusIs = (page, expected) => page.waitForFunction(
  (wanted) => document.getElementById('status').textContent === wanted, expected);
// The report of the error card shown after the status line.
const cardReport = (page) => page.locator('#status + section.workshop-feedback textarea').inputValue();

async function reviewFolder(page, folder) {
  await page.fill('#directory', folder);
  await page.click('#preview');
  await page.waitForFunction(() => document.getElementById('status').textContent !== 'Working…');
}

test('page loads with the proposal, and the folder dialog fills the field', async (t) => {
  const { root, page, chooser } = await open(t);
  assert.equal(await page.title(), 'Choose game folder — Kelvarond Recomp Builder');
  assert.equal(await text(page, 'h1'), 'Choose game folder');
  assert.equal(await page.inputValue('#directory'), path.join(root, 'apps/KelvarondRecomp'));
  assert.equal(await text(page, '#status'), '');
  assert.equal(await page.locator('#current').isHidden(), true);
  assert.equal(await page.locator('#review').isHidden(), true);
  assert.equal(await page.isDisabled('#apply'), true);

  chooser(path.join(root, 'games/Picked'));
  await page.click('#browse');
  await statusIs(page, 'Review the exact destination before continuing.');
  assert.equal(await page.inputValue('#directory'), path.join(root, 'games/Picked'));

  chooser('cancel');
  await page.click('#browse');
  await statusIs(page, 'Review the exact destination before continuing.');
  assert.equal(await page.inputValue('#directory'), path.join(root, 'games/Picked'));

  chooser('error:<b>no</b> dialog here');
  await page.click('#browse');
  await statusIs(page, '<b>no</b> dialog here');
  assert.equal(await page.locator('#status b').count(), 0);
  const report = await cardReport(page);
  assert.match(report, /Operation: Choose game folder/);
  assert.match(report, /<b>no<\/b> dialog here/);
  assert.equal(await page.locator('section.workshop-feedback').count(), 1);

  // The next action removes the earlier card.
  chooser('cancel');
  await page.click('#browse');
  await statusIs(page, 'Review the exact destination before continuing.');
  assert.equal(await page.locator('section.workshop-feedback').count(), 0);
});

test('saved preference that cannot be read shows its warning on load', async (t) => {
  const { page } = await open(t, (root) => {
    fs.writeFileSync(path.join(root, 'real.json'), '{}');
    fs.symlinkSync(path.join(root, 'real.json'), path.join(root, 'workspace/game-output.json'));
  });
  assert.equal(await text(page, '#status'),
    'The saved game-folder preference could not be read. Choose a destination again. invalid game-folder preference');
});

test('review describes new, non-empty and game folders, and inserts names as text', async (t) => {
  const { page, at } = await open(t, (root) => {
    const mixed = path.join(root, 'games/Mixed');
    fs.mkdirSync(mixed);
    fs.writeFileSync(path.join(mixed, '<img src=x onerror="window.injected=1">.txt'), '');
    fs.writeFileSync(path.join(mixed, 'notes.txt'), '');
    fs.mkdirSync(path.join(root, 'games/Game'));
    fs.writeFileSync(path.join(root, 'games/Game/.kelvarond-seed.json'), '{}');
  });

  await reviewFolder(page, at('games/New'));
  assert.equal(await text(page, '#review-title'), 'New game folder');
  assert.equal(await text(page, '#review-path'), at('games/New'));
  assert.match(await text(page, '#review-description'), /^This destination is empty or does not exist yet\./);
  assert.equal(await page.locator('#confirm-label').isHidden(), true);
  assert.equal(await page.locator('#entries li').count(), 0);
  assert.equal(await text(page, '#apply'), 'Use this game folder');
  assert.equal(await page.isEnabled('#apply'), true);
  assert.equal(await text(page, '#status'), 'Ready to continue. No game files have been changed.');

  // Editing the field drops the plan.
  await page.type('#directory', 'x');
  assert.equal(await page.locator('#review').isHidden(), true);
  assert.equal(await page.isDisabled('#apply'), true);

  await reviewFolder(page, at('games/Mixed') + '/');
  assert.equal(await page.inputValue('#directory'), at('games/Mixed'));
  assert.equal(await text(page, '#review-title'), 'Non-empty destination');
  assert.deepEqual(await page.locator('#entries li').allTextContents(),
    ['<img src=x onerror="window.injected=1">.txt', 'notes.txt']);
  assert.equal(await page.locator('#entries img').count(), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await page.locator('#confirm-label').isVisible(), true);
  assert.equal(await page.isDisabled('#apply'), true);
  await page.check('#confirm');
  assert.equal(await page.isEnabled('#apply'), true);
  await page.uncheck('#confirm');
  assert.equal(await page.isDisabled('#apply'), true);

  await reviewFolder(page, at('games/Game'));
  assert.equal(await text(page, '#review-title'), 'Existing game folder');
  assert.match(await text(page, '#review-description'), /^An existing KelvarondRecomp installation was detected\./);
  assert.equal(await text(page, '#apply'), 'Open existing installation');
  assert.equal(await page.isDisabled('#apply'), true);  // it has entries: confirmation needed

  await reviewFolder(page, 'games/relative');
  assert.equal(await text(page, '#status'), 'Enter the full path to your game folder, or use Choose folder….');
  assert.equal(await page.locator('#review').isHidden(), true);
  assert.match(await cardReport(page), /HTTP status: 400/);
});

test('apply refuses a changed folder, starts with the chosen one, then saves for the next launch', async (t) => {
  const { url, page, at, nextLine, root } = await open(t, (r) => {
    fs.mkdirSync(path.join(r, 'games/Used'));
    fs.writeFileSync(path.join(r, 'games/Used/notes.txt'), '');
  });

  await reviewFolder(page, at('games/Used'));
  await page.check('#confirm');
  fs.writeFileSync(at('games/Used/more.txt'), '');
  await page.click('#apply');
  await statusIs(page, 'the destination changed; review it again');
  assert.match(await cardReport(page), /HTTP status: 409/);
  assert.equal(await page.locator('#review').isHidden(), true);

  await reviewFolder(page, at('games/Used'));
  await page.check('#confirm');
  await Promise.all([page.waitForURL(url), page.click('#apply')]);
  assert.equal(await nextLine(), 'selected ' + at('games/Used'));

  // The page for the next launch: the folder in use is shown and a new choice needs a restart.
  await page.goto(url + '__shell/output/');
  await page.waitForFunction(() => document.getElementById('status').textContent !== 'Working…');
  assert.equal(await text(page, '#current'), 'Current game folder: ' + at('games/Used'));
  assert.match(await text(page, '#intro'), /^Choose a game folder for the next launch\./);
  assert.equal(await page.inputValue('#directory'), at('games/Used'));

  await reviewFolder(page, at('games/Next'));
  assert.equal(await text(page, '#apply'), 'Save for next launch');
  assert.equal(await text(page, '#status'),
    'This session will keep using its current game folder. The new choice takes effect after you close and reopen the Builder.');
  await page.click('#apply');
  await statusIs(page, 'Saved. Close this dialog, finish or save your work, then close and reopen the Builder to use: ' +
    at('games/Next'));
  assert.equal(page.url(), url + '__shell/output/');
  for (const control of ['#directory', '#browse', '#preview', '#confirm', '#apply']) {
    assert.equal(await page.isDisabled(control), true, control);
  }
  assert.equal(fs.readFileSync(path.join(root, 'workspace/game-output.json'), 'utf8'),
    `{\n  "schema": 1,\n  "path": "${at('games/Next')}",\n  "relativeToBuilder": false,\n  "createOnNextLaunch": true\n}`);
});
