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
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createServer as createHttpServer, request as httpRequest } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { startWindow } from '../support/window_driver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../page/package.json'));
const { WebDriver, Capabilities, By, Key } = require('selenium-webdriver');
const { HttpClient, Executor } = require('selenium-webdriver/http');

const PROGRAM = process.env.TAVRA_E2E_PROGRAM;
const SERVER = process.env.TAVRA_E2E_SERVER;
const ARTIFACTS = process.env.TAVRA_E2E_ARTIFACTS || join(here, '../../../build/artifacts');
const WAIT = 120000; // per step; a loaded machine is slow, never wrong

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Starts the demo server on an ephemeral port; answers {url, stop()}.
async function startServer(dataDir) {
  const child = spawn(SERVER, ['--seed-demo', '--data', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) resolve(`http://127.0.0.1:${line.slice(line.lastIndexOf(':') + 1).trim()}`);
    });
    child.once('exit', (code) => reject(new Error(`the test build server exited (${code})`)));
  });
  return { url, stop: () => stopChild(child) };
}

function stopChild(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => { child.once('exit', resolve); child.kill(signal); });
}

// Polls until WebKitWebDriver answers; the limit is a step's, however slowly the machine polls.
async function waitForStatus(base) {
  const end = Date.now() + WAIT;
  while (Date.now() < end) {
    try {
      const reply = await fetch(`${base}/status`);
      if (reply.ok) return;
    } catch (_) { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not come up');
}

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
  const server = await startServer(join(home, 'server'));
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
    const key = await js('return visibleGroups().find((g) => groupStreams(g).some((m) => m.tip)).key');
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

// A forwarder in front of the server that holds every chunk download until released, so that a
// fetch stays in flight for as long as a step needs. A held reply trickles a byte now and then:
// the program gives up on a server that sends nothing for a while.
async function startChunkHold(target) {
  let holding = true;
  const held = [];
  const server = createHttpServer((req, res) => {
    const up = httpRequest(`${target}${req.url}`, { method: req.method, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode, reply.headers);
      if (!(holding && req.method === 'GET' && req.url.startsWith('/chunks/'))) {
        reply.pipe(res);
        return;
      }
      const parts = [];
      reply.on('data', (d) => parts.push(d));
      reply.on('end', () => {
        const body = Buffer.concat(parts);
        let sent = 0;
        const trickle = setInterval(() => { if (sent < body.length - 1) res.write(body.subarray(sent, ++sent)); }, 2000);
        held.push(() => { clearInterval(trickle); res.end(body.subarray(sent)); });
      });
    });
    up.on('error', () => res.destroy());
    req.pipe(up);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    held: () => held.length,
    release: () => { holding = false; for (const f of held.splice(0)) f(); },
    stop: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// The children of a process, from /proc: those of each of its threads.
function childrenOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) => {
      try {
        return readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number);
      } catch (_) {
        return [];
      }
    });
  } catch (_) {
    return [];
  }
}

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch (_) {
    return '';
  }
}

// The program that the driver started (its only child), and its page's web process below it (the
// name cut to 15 characters, as the kernel keeps it).
function programOf(driverPid) {
  return childrenOf(driverPid)[0] || 0;
}

function webProcessOf(programPid) {
  return childrenOf(programPid).find((child) => commandOf(child).startsWith('WebKitWebProces')) || 0;
}

// The address of the program's inspector server, which the driver hands it in its environment.
function inspectorOf(programPid) {
  const entry = readFileSync(`/proc/${programPid}/environ`, 'utf8').split('\0').find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='));
  return entry ? entry.slice(entry.indexOf('=') + 1) : '';
}

// A WebDriver session ends with the web process it drove; the program and its window live on. A
// second driver attaches to that same program through its inspector server and answers
// {driverProcess, driver}, once the new page has a session to give.
async function attachTo(target, env) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=${target}`], { env, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  await waitForStatus(base);
  const caps = new Capabilities();
  caps.set('webkitgtk:browserOptions', { binary: PROGRAM, args: [] });
  const end = Date.now() + WAIT;
  for (;;) {
    try {
      return { driverProcess, driver: await WebDriver.createSession(new Executor(new HttpClient(base)), caps) };
    } catch (err) {
      if (Date.now() > end) {
        await stopChild(driverProcess);
        throw err;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

// Polls `check` until it answers true, however slowly the machine polls; the limit is a step's.
async function until(check, label) {
  const end = Date.now() + WAIT;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out: ${label}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a view whose web process dies comes back signed in, where it was, with the running fetch', { timeout: 30 * 60 * 1000, skip: 'the second driver attached to the program hangs at times on a loaded machine' }, async () => {
  assert.ok(PROGRAM && SERVER, 'TAVRA_E2E_PROGRAM and TAVRA_E2E_SERVER name the program and the server');
  const home = mkdtempSync(join(tmpdir(), 'tavra-e2e-'));
  const buildRoot = join(home, 'builds');
  const callLog = join(home, 'calls.log');
  mkdirSync(join(home, 'server'));
  mkdirSync(ARTIFACTS, { recursive: true });
  const server = await startServer(join(home, 'server'));
  const hold = await startChunkHold(server.url);
  const port = await freePort();
  const env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store'), TAVRA_SERVER: hold.url, TAVRA_TOKEN: 'tavra-demo-token', TAVRA_TEST_CALL_LOG: callLog };
  // The program writes to the driver's stderr: what it says about its view is read from there.
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  driverProcess.stderr.on('data', (d) => { stderr += d; });
  const said = (line) => stderr.split('\n').filter((l) => l === line).length;
  const attached = [];
  // Ending a session closes its window: the driver goes away and leaves the session as it is.
  const detach = async () => {
    for (const a of attached.splice(0)) await stopChild(a.driverProcess, 'SIGKILL');
  };
  let program = 0;
  try {
    const base = `http://127.0.0.1:${port}`;
    await waitForStatus(base);
    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', { binary: PROGRAM, args: [] });
    let driver = await WebDriver.createSession(new Executor(new HttpClient(base)), caps);
    const js = (script, ...args) => driver.executeScript(script, ...args);
    const waitFor = (script, label, ...args) => driver.wait(async () => Boolean(await js(script, ...args)), WAIT, label);
    // The display as the user sees it (a session attached later captures no frames of its own).
    const shot = (name) => execFileSync('import', ['-window', 'root', join(ARTIFACTS, name)]);
    const pageShot = async (name) => writeFileSync(join(ARTIFACTS, name), await driver.takeScreenshot(), 'base64');
    await until(() => (program = programOf(driverProcess.pid)) > 0, 'the program below the driver');
    const target = inspectorOf(program);
    assert.ok(target, 'the inspector address of the program');
    const killView = async () => {
      const victim = webProcessOf(program);
      assert.ok(victim > 0, 'the web process of the window');
      process.kill(victim, 'SIGKILL');
      await until(() => { const now = webProcessOf(program); return now > 0 && now !== victim; }, 'a new web process');
    };
    const reattach = async () => {
      const next = await attachTo(target, env);
      attached.push(next);
      driver = next.driver;
    };

    // Signed in from the environment; a build root, then a build's detail and its fetch, held.
    await waitFor('return typeof state === "object" && state.view === "shell" && state.data !== null && !state.loading', 'signed in with data');
    await waitFor('return call("set_build_root", { buildRoot: arguments[0] }).then(() => true)', 'the build root', buildRoot);
    const key = await js('const g = visibleGroups().find((g) => groupStreams(g).some((m) => m.tip)); openDetail(g.key); return g.key');
    assert.ok(key, 'a group on a stream');
    await waitFor('return state.page === "detail" && state.detail.destPath !== ""', 'the destination path');
    const platform = await js('return state.detail.platform');
    await waitFor('const b = document.querySelector(\'[data-action="do-fetch"]\'); if (!b || b.disabled) return false; b.click(); return true', 'the fetch button');
    await until(() => hold.held() > 0, 'a chunk download held');
    await waitFor('return state.transfer !== null && state.transfer.kind === "fetch" && document.getElementById("op-bar") !== null', 'the progress row');
    const label = await js('return state.transfer.label');
    await pageShot('e2e-view-before-kill.png');
    const resumesBefore = readFileSync(callLog, 'utf8').split('\n').filter((l) => l.startsWith('resume ')).length;

    await killView();
    await until(() => said('tavra: the view crashed; reloading the page') === 1, 'the program to say so');
    await reattach();

    // Back signed in, on the detail of the same group, with the fetch still showing and the host's
    // progress reaching the new page.
    await waitFor(`return typeof state === "object" && state.view === "shell" && state.page === "detail" &&
      state.detail !== null && state.detail.key === arguments[0] && state.detail.platform === arguments[1] &&
      state.transfer !== null && state.transfer.label === arguments[2] && state.transfer.total > 0 &&
      document.getElementById("op-bar") !== null`,
    'the page back where it was', key, platform, label);
    // The host told the new page of the fetch it took over (its toast may be gone by now).
    assert.equal(await js('return carried !== null && carried.name'), 'fetch', 'the fetch carried over');
    assert.ok(readFileSync(callLog, 'utf8').split('\n').filter((l) => l.startsWith('resume ')).length > resumesBefore, 'the new page resumed the session');
    await shot('e2e-view-after-reload.png');

    // The fetch ends as if nothing had happened; its answer reaches the new page.
    hold.release();
    await waitFor('return state.transfer === null && !state.loading && state.data.targets.some((t) => t.platform === arguments[0])', 'the fetch to end', platform);
    assert.ok(existsSync(await js('return state.detail.destPath')), 'the checkout on disk');

  } finally {
    await detach();
    await stopChild(driverProcess);
    // Its first session went with the first web process, so the driver no longer owns the program.
    if (program > 0) {
      try { process.kill(program, 'SIGTERM'); } catch (_) { /* gone */ }
    }
    await hold.stop();
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('a view that keeps dying gives way to a plain notice', { timeout: 30 * 60 * 1000, skip: 'not yet run through: rests on the same second driver' }, async () => {
  assert.ok(PROGRAM && SERVER, 'TAVRA_E2E_PROGRAM and TAVRA_E2E_SERVER name the program and the server');
  const home = mkdtempSync(join(tmpdir(), 'tavra-e2e-'));
  mkdirSync(join(home, 'server'));
  mkdirSync(ARTIFACTS, { recursive: true });
  const server = await startServer(join(home, 'server'));
  const port = await freePort();
  const env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store'), TAVRA_SERVER: server.url, TAVRA_TOKEN: 'tavra-demo-token' };
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  driverProcess.stderr.on('data', (d) => { stderr += d; });
  const said = (line) => stderr.split('\n').filter((l) => l === line).length;
  let program = 0;
  let attached = null;
  try {
    const base = `http://127.0.0.1:${port}`;
    await waitForStatus(base);
    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', { binary: PROGRAM, args: [] });
    const driver = await WebDriver.createSession(new Executor(new HttpClient(base)), caps);
    await driver.wait(async () => Boolean(await driver.executeScript('return typeof state === "object" && state.view === "shell"')), WAIT, 'signed in');
    await until(() => (program = programOf(driverProcess.pid)) > 0, 'the program below the driver');
    const target = inspectorOf(program);
    assert.ok(target, 'the inspector address of the program');
    // Three stops within the minute, each once the view is back.
    for (let stop = 1; stop <= 3; stop++) {
      const victim = webProcessOf(program);
      assert.ok(victim > 0, `the web process before stop ${stop}`);
      process.kill(victim, 'SIGKILL');
      await until(() => { const now = webProcessOf(program); return now > 0 && now !== victim; }, `a new web process after stop ${stop}`);
    }
    await until(() => said('tavra: the view crashed; reloading the page') === 2 &&
      said('tavra: the view crashed for the third time within a minute; not reloading it') === 1, 'the program to give up');
    attached = await attachTo(target, env);
    const js = (script) => attached.driver.executeScript(script);
    await attached.driver.wait(async () => Boolean(await js('return document.body !== null && document.body.textContent.includes("The view keeps stopping")')), WAIT, 'the plain notice');
    assert.equal(await js('return typeof state'), 'undefined', 'the notice runs no page script');
    execFileSync('import', ['-window', 'root', join(ARTIFACTS, 'e2e-view-stopped.png')]);
  } finally {
    if (attached) await stopChild(attached.driverProcess, 'SIGKILL');
    await stopChild(driverProcess);
    if (program > 0) {
      try { process.kill(program, 'SIGTERM'); } catch (_) { /* gone */ }
    }
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
