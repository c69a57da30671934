// The page's figures in the real window: the test build of the program (tavra-desktop-testing)
// driven by WebKitWebDriver, with a throwaway home, the same catalogue and the same measure as in
// Chromium (measure.mjs), set into the page's state by hand so that no server is needed.
// Prints one JSON object like run.mjs (without the animation figures).
//   node bench/page/window.mjs BUILD_DIR [RUNS]     (under a display: bench/page/run-window)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startWindow } from '../../desktop/tests/support/window_driver.mjs';
import { measure, PRICE, workload } from './measure.mjs';

const build = resolve(process.argv[2] || 'build/release');
const RUNS = Number(process.argv[3]) || 200;
const program = join(build, 'desktop', 'tavra-desktop-testing');

const home = mkdtempSync(join(tmpdir(), 'tavra-page-bench-'));
const env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store') };
delete env.TAVRA_SERVER;
delete env.TAVRA_TOKEN;

// WebKitWebDriver gives the program a fixed time to reach it; on a loaded machine a start can miss
// that, which says nothing about the page. Such a start is tried again, a few times.
const STARTS = 3;

// Starts the driver and a session on the program, up to the login view; answers {driver, stop()}.
async function openWindow() {
  const session = await startWindow(program, env, { timeouts: { script: 30 * 60 * 1000 } });
  try {
    await session.driver.wait(async () => Boolean(await session.driver.executeScript('return typeof state === "object" && state.view === "login"')), 120000);
  } catch (err) {
    await session.stop();
    throw err;
  }
  return session;
}

let started = null;
try {
  for (let attempt = 1; !started; attempt++) {
    try {
      started = await openWindow();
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
  if (started) await started.stop();
  rmSync(home, { recursive: true, force: true });
}
