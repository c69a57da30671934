// The page's figures in the real window: the test build of the program (tavra-desktop-testing)
// driven by WebKitWebDriver, with a throwaway home, the same catalogue and the same measure as in
// Chromium (measure.mjs), set into the page's state by hand so that no server is needed.
// Prints one JSON object like run.mjs (without the animation figures).
//   node bench/page/window.mjs BUILD_DIR [RUNS]     (under a display: bench/page/run-window)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { measure, PRICE, workload } from './measure.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../desktop/tests/page/package.json'));
const { WebDriver, Capabilities } = require('selenium-webdriver');
const { HttpClient, Executor } = require('selenium-webdriver/http');

const build = resolve(process.argv[2] || 'build/release');
const RUNS = Number(process.argv[3]) || 200;
const program = join(build, 'desktop', 'tavra-desktop-testing');

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => ok(port)); });
  });
}

const home = mkdtempSync(join(tmpdir(), 'tavra-page-bench-'));
const env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store') };
delete env.TAVRA_SERVER;
delete env.TAVRA_TOKEN;

// WebKitWebDriver gives the program a fixed time to reach it; on a loaded machine a start can miss
// that, which says nothing about the page. Such a start is tried again, a few times.
const STARTS = 3;

// Starts the driver and a session on the program, up to the login view; answers {driverProcess, driver}.
async function startWindow() {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
  try {
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        if ((await fetch(`${base}/status`)).ok) break;
      } catch (_) { /* not up yet */ }
      if (driverProcess.exitCode !== null) throw new Error(`WebKitWebDriver exited (${driverProcess.exitCode})`);
      if (i > 600) throw new Error('WebKitWebDriver did not come up');
      await new Promise((r) => setTimeout(r, 100));
    }
    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', { binary: program, args: [] });
    const driver = await WebDriver.createSession(new Executor(new HttpClient(base)), caps);
    try {
      await driver.manage().setTimeouts({ script: 30 * 60 * 1000 });
      await driver.wait(async () => Boolean(await driver.executeScript('return typeof state === "object" && state.view === "login"')), 120000);
    } catch (err) {
      await driver.quit().catch(() => {});
      throw err;
    }
    return { driverProcess, driver };
  } catch (err) {
    driverProcess.kill('SIGTERM');
    throw err;
  }
}

let started = null;
try {
  for (let attempt = 1; !started; attempt++) {
    try {
      started = await startWindow();
    } catch (err) {
      if (attempt >= STARTS) throw new Error(`the window did not start in ${STARTS} tries: ${err.message || err}`);
      console.error(`the window did not start (try ${attempt}): ${String(err.message || err).split('\n')[0]}`);
    }
  }
  const { driver } = started;
  const data = workload(Math.floor(Date.now() / 1000));
  const figures = await driver.executeScript(`return (${measure})(arguments[0], arguments[1], arguments[2])`, RUNS, data, PRICE);
  console.log(JSON.stringify({ ...figures, runs: RUNS }));
} catch (err) {
  // One line, the last on stderr, for bench/run's table; Node's own report would end in its version.
  console.error(String(err && err.message ? err.message : err).split('\n')[0]);
  process.exitCode = 1;
} finally {
  if (started) {
    await started.driver.quit().catch(() => {});
    started.driverProcess.kill('SIGTERM');
  }
  rmSync(home, { recursive: true, force: true });
}
