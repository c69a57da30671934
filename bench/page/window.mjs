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
const port = await freePort();
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
let driver = null;
try {
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch (_) { /* not up yet */ }
    if (i > 600) throw new Error('WebKitWebDriver did not come up');
    await new Promise((r) => setTimeout(r, 100));
  }
  const caps = new Capabilities();
  caps.set('webkitgtk:browserOptions', { binary: program, args: [] });
  driver = await WebDriver.createSession(new Executor(new HttpClient(base)), caps);
  await driver.manage().setTimeouts({ script: 30 * 60 * 1000 });
  await driver.wait(async () => Boolean(await driver.executeScript('return typeof state === "object" && state.view === "login"')), 120000);
  const data = workload(Math.floor(Date.now() / 1000));
  const figures = await driver.executeScript(`return (${measure})(arguments[0], arguments[1], arguments[2])`, RUNS, data, PRICE);
  console.log(JSON.stringify({ ...figures, runs: RUNS }));
} finally {
  if (driver) await driver.quit().catch(() => {});
  driverProcess.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}
