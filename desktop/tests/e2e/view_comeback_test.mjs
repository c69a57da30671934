// The real window's page when its web process is killed: the test build of the program, driven by
// WebKitWebDriver up to the kill, against the test build server's demo catalogue. The driver's
// session ends with the web process it drove, so what follows is seen from outside only: the
// program's stderr, the test build's call log (TAVRA_TEST_CALL_LOG), the checkout on disk and
// captures of the display. Screenshots go to ARTIFACTS.
// Usage (under a display and a private Secret Service):
//   node --test view_comeback_test.mjs   with TAVRA_E2E_PROGRAM, TAVRA_E2E_SERVER, TAVRA_E2E_ARTIFACTS set
// Waits are generous (the machine may be loaded); nothing is timed.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createHttpServer, request as httpRequest } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { freePort, startDemoServer, stopChild } from '../support/window_driver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../page/package.json'));
const { WebDriver, Capabilities } = require('selenium-webdriver');
const { HttpClient, Executor } = require('selenium-webdriver/http');

const PROGRAM = process.env.TAVRA_E2E_PROGRAM;
const SERVER = process.env.TAVRA_E2E_SERVER;
const ARTIFACTS = process.env.TAVRA_E2E_ARTIFACTS || join(here, '../../../build/artifacts');
const WAIT = 120000; // per step; a loaded machine is slow, never wrong
const RELOADING = 'tavra: the view crashed; reloading the page';
const GIVEN_UP = 'tavra: the view crashed for the third time within a minute; not reloading it';

// Polls `check` until it answers true, however slowly the machine polls; the limit is a step's.
async function until(check, label) {
  const end = Date.now() + WAIT;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out: ${label}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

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

// Kills the window's web process and answers once the program has started another.
async function killView(program, label) {
  const victim = webProcessOf(program);
  assert.ok(victim > 0, `the web process of the window (${label})`);
  process.kill(victim, 'SIGKILL');
  await until(() => { const now = webProcessOf(program); return now > 0 && now !== victim; }, `a new web process (${label})`);
}

// The names of the command calls in the log, in order ("{name} {ns}" a line).
function callsIn(log) {
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => l.slice(0, l.lastIndexOf(' ')));
}

// Whether `names` holds `wanted` in that order, other calls between them allowed.
function inOrder(names, wanted) {
  let at = 0;
  for (const n of names) if (at < wanted.length && n === wanted[at]) at++;
  return at === wanted.length;
}

// A capture of the whole display as the user sees it, taken again until the page is painted on
// it: the middle of the screen, which the window covers, is one colour while the view is bare
// (the empty screen, or a window whose view has not drawn yet) and many once a page is drawn.
// `painted` may ask more of the capture (its path given).
async function captureDisplay(name, label, painted = () => true) {
  const path = join(ARTIFACTS, name);
  await until(() => {
    execFileSync('import', ['-window', 'root', path]);
    return Number(execFileSync('identify', ['-format', '%k', `${path}[600x300+500+350]`], { encoding: 'utf8' })) > 16 && painted(path);
  }, `a painted capture (${label})`);
}

// The colour of one pixel of a capture, as RRGGBB.
function pixelOf(path, x, y) {
  return execFileSync('identify', ['-format', `%[hex:p{${x},${y}}]`, path], { encoding: 'utf8' }).trim().slice(0, 6).toUpperCase();
}

// The program under a WebKitWebDriver that reads its stderr (the program writes to the driver's),
// with a session whose page is signed in from the environment. Answers what a test needs to drive
// the page up to a kill and to watch it after; stop() ends it all by pid, since the session dies
// with the first web process.
async function startProgram(programEnv) {
  // Xvfb has no GL: a composited view draws nothing on the display, so the captures would be bare.
  const env = { ...programEnv, WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  driverProcess.stderr.on('data', (d) => { stderr += d; });
  const lines = () => stderr.split('\n');
  let driver = null;
  let program = 0;
  const stop = async () => {
    if (driver) await driver.quit().catch(() => {});
    await stopChild(driverProcess, 'SIGKILL');
    if (program > 0) {
      try { process.kill(program, 'SIGKILL'); } catch (_) { /* gone */ }
    }
  };
  try {
    const base = `http://127.0.0.1:${port}`;
    await until(async () => {
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch (_) {
        return false;
      }
    }, 'WebKitWebDriver to come up');
    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', { binary: PROGRAM, args: [] });
    driver = await WebDriver.createSession(new Executor(new HttpClient(base)), caps);
    await until(() => (program = programOf(driverProcess.pid)) > 0, 'the program below the driver');
    const js = (script, ...args) => driver.executeScript(script, ...args);
    const waitFor = (script, label, ...args) => driver.wait(async () => Boolean(await js(script, ...args)), WAIT, label);
    await waitFor('return typeof state === "object" && state.view === "shell" && state.data !== null && !state.loading', 'signed in with data');
    return {
      js, waitFor, stop, program,
      said: (line) => lines().filter((l) => l === line).length,
      reloads: () => lines().filter((l) => l.startsWith('tavra-test: reloading ')).map((l) => l.slice('tavra-test: reloading '.length)),
    };
  } catch (err) {
    await stop();
    throw err;
  }
}

// The place the page keeps in its address's fragment.
function placeIn(uri) {
  return JSON.parse(decodeURIComponent(uri.slice(uri.indexOf('#') + 1)));
}

test('a view whose web process dies comes back signed in, where it was, with the running fetch', { timeout: 30 * 60 * 1000 }, async () => {
  assert.ok(PROGRAM && SERVER, 'TAVRA_E2E_PROGRAM and TAVRA_E2E_SERVER name the program and the server');
  const home = mkdtempSync(join(tmpdir(), 'tavra-e2e-'));
  const buildRoot = join(home, 'builds');
  const callLog = join(home, 'calls.log');
  mkdirSync(join(home, 'server'));
  mkdirSync(ARTIFACTS, { recursive: true });
  const server = await startDemoServer(SERVER, join(home, 'server'));
  const hold = await startChunkHold(server.url);
  const env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store'), TAVRA_SERVER: hold.url, TAVRA_TOKEN: 'tavra-demo-token', TAVRA_TEST_CALL_LOG: callLog };
  let app = null;
  try {
    app = await startProgram(env);
    const { js, waitFor } = app;

    // A build root, then a build's detail and its fetch, held.
    await waitFor('return call("set_build_root", { buildRoot: arguments[0] }).then(() => true)', 'the build root', buildRoot);
    const key = await js('const g = allGroups().find((g) => groupStreams(g).some((m) => m.tip)); openDetail(g.key); return g.key');
    assert.ok(key, 'a group on a stream');
    await waitFor('return state.page === "detail" && state.detail.destPath !== ""', 'the destination path');
    const [platform, destPath] = await js('return [state.detail.platform, state.detail.destPath]');
    await waitFor('const b = document.querySelector(\'[data-action="do-fetch"]\'); if (!b || b.disabled) return false; b.click(); return true', 'the fetch button');
    await until(() => hold.held() > 0, 'a chunk download held');
    await waitFor('return state.transfer !== null && state.transfer.kind === "fetch" && document.getElementById("op-bar") !== null', 'the progress row');
    const label = await js('return state.transfer.label');
    await captureDisplay('view-before-kill.png', 'before the kill');
    const before = callsIn(callLog).length;
    assert.ok(!existsSync(join(destPath, '.tavra-checkout.json')), 'no checkout while the fetch is held');

    // From here on the session is gone with the web process it drove.
    await killView(app.program, 'the first stop');
    await until(() => app.said(RELOADING) === 1 && app.reloads().length === 1, 'the program to say it reloads');
    // Loaded again where it was: the detail of the same group, with the running fetch in its place.
    const [uri] = app.reloads();
    assert.ok(uri && uri.startsWith('tavra://app/'), `the reloaded address: ${uri}`);
    const place = placeIn(uri);
    assert.deepEqual([place.page, place.key, place.platform], ['detail', key, platform], uri);
    assert.deepEqual([place.transfer?.kind, place.transfer?.label], ['fetch', label], uri);
    // The new page signs in again, takes up the session and draws the detail, which asks for its
    // destination.
    await until(() => inOrder(callsIn(callLog).slice(before), ['session_info', 'resume', 'refresh']) &&
      callsIn(callLog).slice(before).includes('destination'), 'the reloaded page back on the detail');
    await captureDisplay('view-after-comeback.png', 'after the comeback');
    assert.equal(app.said(RELOADING), 1, 'one reload for one stop');

    // The fetch ends as if nothing had happened: the checkout lands on disk and the new page,
    // told of the end, refreshes.
    const refreshes = () => callsIn(callLog).filter((n) => n === 'refresh').length;
    const refreshed = refreshes();
    hold.release();
    await until(() => existsSync(join(destPath, '.tavra-checkout.json')), 'the checkout on disk');
    await until(() => refreshes() > refreshed, 'the reloaded page to refresh after the fetch');
  } finally {
    if (app) await app.stop();
    await hold.stop();
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('a view that keeps dying gives way to a plain notice', { timeout: 30 * 60 * 1000 }, async () => {
  assert.ok(PROGRAM && SERVER, 'TAVRA_E2E_PROGRAM and TAVRA_E2E_SERVER name the program and the server');
  const home = mkdtempSync(join(tmpdir(), 'tavra-e2e-'));
  const callLog = join(home, 'calls.log');
  mkdirSync(join(home, 'server'));
  mkdirSync(ARTIFACTS, { recursive: true });
  const server = await startDemoServer(SERVER, join(home, 'server'));
  const env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store'), TAVRA_SERVER: server.url, TAVRA_TOKEN: 'tavra-demo-token', TAVRA_TEST_CALL_LOG: callLog };
  let app = null;
  try {
    app = await startProgram(env);
    // Three stops within the minute, the first two each once the page is back and signed in.
    for (let stop = 1; stop <= 3; stop++) {
      const before = callsIn(callLog).length;
      await killView(app.program, `stop ${stop}`);
      if (stop < 3) {
        await until(() => app.said(RELOADING) === stop, `the program to say it reloads (stop ${stop})`);
        await until(() => inOrder(callsIn(callLog).slice(before), ['session_info', 'resume']), `the page back (stop ${stop})`);
      }
    }
    await until(() => app.said(GIVEN_UP) === 1, 'the program to give up');
    assert.equal(app.said(RELOADING), 2, 'reloaded twice before giving up');
    const calls = callsIn(callLog).length;
    // The last frame of the killed page stays on the display until the notice is drawn over it: the
    // notice's own background, above its box in the middle of the window, tells them apart.
    await captureDisplay('view-stopped.png', 'the plain notice', (path) => pixelOf(path, 800, 250) === '14161B');
    // The notice runs no page script: nothing calls the host once it is up.
    assert.equal(callsIn(callLog).length, calls, 'no calls from the notice');
  } finally {
    if (app) await app.stop();
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
