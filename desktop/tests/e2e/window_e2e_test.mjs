// End to end through the real window: the test build of the program (the product's start-up and
// dispatcher on the test build of the host), driven by WebKitWebDriver through selenium-webdriver,
// against the test build server seeded with the demo catalogue, with a throwaway home.
// Sign in with a token, browse the Builds page, open a detail, fetch a build and find its checkout
// on disk, stage a generated folder from the Commit page (the folder picker answered by the test
// build's hook) and publish it to a stream, see it on the Streams page, delete the checkout from
// Settings and find it gone. A screenshot of each page goes to ARTIFACTS.
// Usage (under a display and a private Secret Service):
//   node --test window_e2e_test.mjs   with TAVRA_E2E_PROGRAM, TAVRA_E2E_SERVER, TAVRA_E2E_ARTIFACTS set
// Waits are generous (the machine may be loaded); nothing is timed.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { startDemoServer, startWindow } from '../support/window_driver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../page/package.json'));
const { By, Key } = require('selenium-webdriver');

const PROGRAM = process.env.TAVRA_E2E_PROGRAM;
const SERVER = process.env.TAVRA_E2E_SERVER;
const ARTIFACTS = process.env.TAVRA_E2E_ARTIFACTS || join(here, '../../../build/artifacts');
const WAIT = 120000; // per step; a loaded machine is slow, never wrong

// A folder that looks like build output: a few files of random content, one of them several MiB.
function makeBuildFolder(dir) {
  mkdirSync(join(dir, 'bin'), { recursive: true });
  mkdirSync(join(dir, 'data'), { recursive: true });
  writeFileSync(join(dir, 'bin', 'game.bin'), randomBytes(3 * 1024 * 1024 + 123));
  writeFileSync(join(dir, 'data', 'level.pak'), randomBytes(1024 * 1024));
  writeFileSync(join(dir, 'readme.txt'), 'end-to-end build\n');
}

test('sign in, browse, fetch, stage and publish, see the stream, delete the checkout', { timeout: 30 * 60 * 1000 }, async () => {
  assert.ok(PROGRAM && SERVER, 'TAVRA_E2E_PROGRAM and TAVRA_E2E_SERVER name the program and the server');
  const home = mkdtempSync(join(tmpdir(), 'tavra-e2e-'));
  const buildRoot = join(home, 'builds');
  const output = join(home, 'out', 'E2E-Build');
  makeBuildFolder(output);
  mkdirSync(join(home, 'server'));
  mkdirSync(ARTIFACTS, { recursive: true });
  const server = await startDemoServer(SERVER, join(home, 'server'));
  const env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store'), TAVRA_TEST_PICK_FOLDER: output, TAVRA_TEST_CONFIRM: 'yes' };
  delete env.TAVRA_SERVER;
  delete env.TAVRA_TOKEN;
  let session = null;
  try {
    session = await startWindow(PROGRAM, env);
    const { driver } = session;

    // A render replaces whole views, so an element found a moment ago may already be gone: such
    // a step looks again instead of failing.
    const untilFresh = (label, step) => driver.wait(async () => {
      try {
        return await step();
      } catch (err) {
        if (err.name === 'StaleElementReferenceError') return false;
        throw err;
      }
    }, WAIT, label);
    const el = (css) => untilFresh(`waiting for ${css}`, async () => (await driver.findElements(By.css(css)))[0] || false);
    const click = (css) => untilFresh(`clicking ${css}`, async () => {
      const [e] = await driver.findElements(By.css(css));
      if (!e || !(await e.isEnabled())) return false;
      await e.click();
      return true;
    });
    const js = (script, ...args) => driver.executeScript(script, ...args);
    const waitFor = (script, label, ...args) => driver.wait(async () => Boolean(await js(script, ...args)), WAIT, label);
    const shot = async (name) => writeFileSync(join(ARTIFACTS, name), await driver.takeScreenshot(), 'base64');

    // Sign in with a token.
    const serverField = await el('#login-server');
    await serverField.clear();
    await serverField.sendKeys(server.url);
    await (await el('#login-token')).sendKeys('tavra-demo-token');
    // Choosing a folder redraws the form: the token typed before stays.
    await click('[data-action="choose-login-root"]');
    await waitFor('return document.getElementById("login-root").value === arguments[0]', 'the picked folder', output);
    assert.deepEqual(await js('return [document.getElementById("login-token").value, document.getElementById("login-server").value]'),
      ['tavra-demo-token', server.url]);
    const rootField = await el('#login-root');
    await rootField.clear();
    await rootField.sendKeys(buildRoot);
    await shot('e2e-login.png');
    await click('form[data-submit="login"] button[type="submit"]');
    await waitFor('return state.view === "shell" && state.data !== null && !state.loading', 'signed in with data');
    const game = await js('return state.game');
    assert.ok(game, 'a game is selected');

    // The Builds page of the demo catalogue; then a group's detail.
    // The rows are redrawn as their prices arrive: counted through the page, never held.
    await waitFor('return document.querySelectorAll("#rows > .row").length >= 2', 'two build groups');
    await shot('e2e-builds.png');

    // Typing in the search while the page redraws (every price asked again, answered by the program
    // while the keys arrive, and toasts): each key goes to the focused box, whatever is focused now,
    // so a lost focus loses the keys after it.
    const term = String(await js('return state.data.builds[0].uploaded_by')).toLowerCase();
    await click('#search');
    for (const [i, ch] of [...term].entries()) {
      await driver.actions().sendKeys(ch).perform();
      await js(i % 2 ? 'toast("a redraw while typing")' : 'state.plans = new Map(); render()');
    }
    await waitFor('return !Array.from(state.plans.values()).includes("loading")', 'the prices');
    assert.deepEqual(await js('const b = document.getElementById("search"); return [b.value, document.activeElement === b, b.selectionStart]'),
      [term, true, term.length]);
    assert.ok(await js('return document.querySelectorAll("#rows > .row:not([hidden])").length') >= 1, 'rows match the search');
    await shot('e2e-search.png');
    for (let i = 0; i < term.length; i++) await driver.actions().sendKeys(Key.BACK_SPACE).perform();
    await waitFor('return state.q === "" && document.activeElement === document.getElementById("search")', 'the search cleared');
    // The newest group that sits on a stream; its detail shows where the fetch lands.
    const key = await js('return allGroups().find((g) => groupStreams(g).some((m) => m.tip)).key');
    await click(`.row[data-key="${key.replace(/"/g, '\\"')}"] .row-title`);
    await waitFor('return state.page === "detail" && state.detail.destPath !== ""', 'the destination path');
    await waitFor('const p = state.plans.get(detailBuild(detailGroup()).id); return p && p !== "loading"', 'the price');
    const [buildId, platform, dest, destPath] = await js('const b = detailBuild(detailGroup()); return [b.id, b.platform, state.detail.dest, state.detail.destPath]');
    assert.ok(dest, 'a stream destination');
    assert.ok(destPath.startsWith(`${buildRoot}/`), destPath);
    await shot('e2e-detail.png');

    // Fetch it; the progress row shows while it runs and the host's progress events reach the page
    // (the demo builds are small, so both are recorded rather than waited for), then the checkout is
    // on disk with its marker. Toasts are recorded too: one goes away after a few seconds, which a
    // loaded machine may take between two polls.
    await js(`window.__e2e = { events: [], bar: false, toasts: [] };
      tavra.listen('op-progress', (p) => window.__e2e.events.push(p));
      let lastToast = null;
      new MutationObserver(() => {
        if (document.getElementById('op-bar')) window.__e2e.bar = true;
        if (state.toast && state.toast !== lastToast) window.__e2e.toasts.push({ ...state.toast });
        lastToast = state.toast;
      }).observe(document.getElementById('root'), { childList: true, subtree: true });`);
    await click('[data-action="do-fetch"]');
    await waitFor('return state.transfer === null && !state.loading && window.__e2e.toasts.length > 0', 'the fetch to end');
    await shot('e2e-fetched.png');
    const seen = await js('return window.__e2e');
    assert.equal(seen.bar, true, 'the progress row was drawn');
    assert.ok(seen.events.length >= 1 && seen.events.every((e) => typeof e.done === 'number' && typeof e.total === 'number'),
      JSON.stringify(seen.events));
    const fetched = seen.toasts[seen.toasts.length - 1];
    assert.equal(fetched.error, false, `fetch: ${fetched.message}`);
    assert.ok(existsSync(destPath), 'the checkout folder exists');
    const marker = readFileSync(join(destPath, '.tavra-checkout.json'), 'utf8');
    assert.ok(marker.includes(buildId), 'the marker names the build');
    await waitFor('return state.data.targets.some((t) => t.path === arguments[0])', 'the saved checkout', destPath);
    await waitFor('return document.querySelector(".uptodate") !== null', '"Up to date"');

    // Stage the generated folder from the Commit page and publish it to a new stream.
    await click('.nav-item[data-page="commit"]');
    await click('[data-action="choose-commit-folder"]');
    await waitFor('return state.commit.staged !== null && state.transfer === null', 'the staged build');
    const staged = await js('return state.commit.staged');
    assert.equal(staged.files, 3);
    assert.equal(staged.bytes, 3 * 1024 * 1024 + 123 + 1024 * 1024 + 'end-to-end build\n'.length);
    await (await el('[data-field="platform"]')).sendKeys(platform);
    await (await el('[data-field="version"]')).sendKeys('9.9.9-e2e');
    await (await el('[data-field="stream"]')).sendKeys('e2e');
    await shot('e2e-commit.png');
    await click('#publish-btn');
    await el('.committed');
    const done = await js('return state.commit.done');
    assert.equal(done.buildId, staged.buildId);
    assert.equal(done.stream, 'e2e');
    assert.match(done.message, /^Published /);
    await shot('e2e-committed.png');

    // The new stream on the Streams page.
    await waitFor('return !state.loading && state.data.streams.some((s) => s.name === "e2e")', 'the new stream');
    await click('.nav-item[data-page="streams"]');
    const card = await el('.scard-name[data-stream="e2e"]');
    assert.match(await card.getText(), /e2e/);
    await shot('e2e-streams.png');

    // Delete the checkout from Settings (the confirmation answers yes).
    await click('[data-action="open-settings"]');
    await waitFor('return state.storage && state.storage !== "loading"', 'the storage report');
    await shot('e2e-settings.png');
    // Opened with the pointer, the dialog's first Tab shows a ring (WebKit draws none for a focus
    // that a script moves after a click, unless the page asks for one).
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.deepEqual(await js(`const el = document.activeElement; const s = getComputedStyle(el);
      return [document.querySelector('.dialog').contains(el), s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1]`),
    [true, true], 'the first Tab in Settings shows a ring');
    await click(`.set-row [data-action="delete-checkout"][data-path="${destPath.replace(/"/g, '\\"')}"]`);
    await waitFor('return window.__e2e.toasts.some((t) => t.message.startsWith("Deleted checkout"))', 'the deletion toast');
    await waitFor('return !state.loading && !state.data.targets.some((t) => t.path === arguments[0])', 'the checkout forgotten', destPath);
    assert.ok(!existsSync(destPath), 'the checkout folder is gone');
    await waitFor('return state.storage && state.storage !== "loading" && !state.storage.checkouts.some((c) => c.path === arguments[0])', 'the report without it', destPath);
    await shot('e2e-settings-after.png');
  } finally {
    if (session) await session.stop();
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
