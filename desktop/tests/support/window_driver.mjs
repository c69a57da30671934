// What the window tests and the window benches share to drive a program's window: WebKitWebDriver
// on a free port of 127.0.0.1 and a selenium-webdriver session whose browser is that program
// (selenium-webdriver comes from the page tests' node_modules).
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../page/package.json'));
const { WebDriver, Capabilities } = require('selenium-webdriver');
const { HttpClient, Executor } = require('selenium-webdriver/http');

// Bounds a hang only: on however busy a machine the driver answers well within it.
const DRIVER_UP = 120000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

export function stopChild(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => { child.once('exit', resolve); child.kill(signal); });
}

// Starts the test build server (its binary: serverBinary) with the demo catalogue in dataDir on
// an ephemeral port of 127.0.0.1; answers {url, stop()}.
export async function startDemoServer(serverBinary, dataDir) {
  const child = spawn(serverBinary, ['--seed-demo', '--data', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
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

async function waitForDriver(base, driverProcess) {
  const end = Date.now() + DRIVER_UP;
  for (;;) {
    try {
      if ((await fetch(`${base}/status`)).ok) return;
    } catch (_) { /* not up yet */ }
    if (driverProcess.exitCode !== null) throw new Error(`WebKitWebDriver exited (${driverProcess.exitCode})`);
    if (Date.now() > end) throw new Error('WebKitWebDriver did not come up');
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts WebKitWebDriver with env and opens a session on binary's window; timeouts, when given,
// are the session's (e.g. {script: ms} for scripts that wait long on a loaded machine).
// Answers {driver, driverProcess, stop()}; stop() ends the session and the driver, and never throws.
export async function startWindow(binary, env, { timeouts } = {}) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
  try {
    const base = `http://127.0.0.1:${port}`;
    await waitForDriver(base, driverProcess);
    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', { binary, args: [] });
    if (timeouts) caps.set('timeouts', timeouts);
    const driver = await WebDriver.createSession(new Executor(new HttpClient(base)), caps);
    const stop = async () => {
      await driver.quit().catch(() => {});
      await stopChild(driverProcess);
    };
    return { driver, driverProcess, stop };
  } catch (err) {
    await stopChild(driverProcess);
    throw err;
  }
}
