// Page figures in Chromium with the fake bridge (measure.mjs): the first full render of the Builds
// page, a render with nothing changed, a render after one price changed, one search keystroke and a
// one-word frame as the floor, each through the frame that shows it; then the progress animation's
// frame rate while progress events arrive every 150 ms.
// Catalogue: 250 builds on 4 platforms, 12 streams with 20 history entries each, every build priced.
// Prints one JSON object: {first_ms, same_ms, price_ms, key_ms, floor_ms, *_script_ms, rows,
// focus_kept, window, fps, frame_gap_ms_max, step_ms_median, frames, runs}.
//   node bench/page/run.mjs [RUNS] [--page DIR]
// RUNS defaults to 200; --page serves another copy of the page's three files (an older page, to
// compare in the same run). Needs desktop/tests/page/node_modules.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { measure, PRICE, workload } from './measure.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const tests = join(here, '../../desktop/tests/page');
const { chromium } = createRequire(join(tests, 'package.json'))('playwright-core');
const { startPageServer } = await import(join(tests, 'support/server.mjs'));
const { installFakeBridge } = await import(join(tests, 'support/fake_bridge.mjs'));

const args = process.argv.slice(2);
const pageAt = args.indexOf('--page');
const pageDir = pageAt >= 0 ? args.splice(pageAt, 2)[1] : undefined;
const RUNS = Number(args[0]) || 200;

const server = await startPageServer(pageDir);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic'],
});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  const data = workload(Math.floor(Date.now() / 1000));
  const plan = PRICE;
  await page.addInitScript(installFakeBridge, {
    answers: {
      session_info: { ok: { hasToken: true, server: 'https://b.example', buildRoot: '/b', game: 'orbit' } },
      resume: { ok: { user: 'ada' } }, list_games: { ok: ['orbit'] }, refresh: { ok: data },
      preflight: { ok: plan }, destination: { ok: '/b/x' }, fetch: { hold: true },
    },
    dialogs: {},
  });
  await page.goto(server.url);
  await page.waitForSelector('.row');
  const figures = await page.evaluate(`(${measure})(${RUNS}, ${JSON.stringify(data)}, ${JSON.stringify(plan)})`);

  // The animation while a fetch runs: events every 150 ms, frames counted for 3 seconds.
  await page.click('.row [data-action="row-fetch"]:not([disabled])');
  const anim = await page.evaluate(async () => {
    // Wrap the page's own animation step (a global of the classic script, so its next frame
    // request reaches the wrapper) to time each step and stamp each frame.
    const original = window.progressStep;
    const steps = [];
    const stamps = [];
    window.progressStep = (now) => {
      stamps.push(now);
      const s0 = performance.now();
      original(now);
      steps.push(performance.now() - s0);
    };
    const total = 2e9;
    let done = 0;
    const timer = setInterval(() => {
      done = Math.min(total, done + total / 40);
      window.__fake.emit('op-progress', { phase: 'download', done, total });
    }, 150);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    clearInterval(timer);
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    return {
      fps: (stamps.length - 1) / ((stamps.at(-1) - stamps[0]) / 1000),
      frame_gap_ms_max: Math.max(...gaps),
      step_ms_median: median(steps),
      frames: stamps.length,
    };
  });
  console.log(JSON.stringify({ ...figures, ...anim, runs: RUNS }));
} finally {
  await browser.close();
  await server.close();
}
