// Page figures in Chromium with the fake bridge: one full render of the Builds page, one search
// keystroke, and the progress animation's frame rate while progress events arrive every 150 ms.
// Catalogue: 250 builds on 4 platforms, 12 streams with 20 history entries each, every build priced.
// A render or keystroke is timed through the frame that shows it (style, layout, paint), which is
// what the user waits for; the script-only part is printed beside it.
// Prints one JSON object: {render_ms, render_script_ms, search_ms, search_script_ms, frame_floor_ms,
// rows, fps, frame_gap_ms_max, step_ms_median, frames, runs}.
//   node bench/page/run.mjs [RUNS] [--page DIR]
// RUNS defaults to 200; --page serves another copy of the page's three files (an older page, to
// compare in the same run). Needs desktop/tests/page/node_modules.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const tests = join(here, '../../desktop/tests/page');
const { chromium } = createRequire(join(tests, 'package.json'))('playwright-core');
const { startPageServer } = await import(join(tests, 'support/server.mjs'));
const { installFakeBridge } = await import(join(tests, 'support/fake_bridge.mjs'));

const args = process.argv.slice(2);
const pageAt = args.indexOf('--page');
const pageDir = pageAt >= 0 ? args.splice(pageAt, 2)[1] : undefined;
const RUNS = Number(args[0]) || 200;
const PLATFORMS = ['win64', 'linux', 'ps5', 'xsx'];

function workload(now) {
  const hex = (n) => n.toString(16).padStart(32, '0');
  const builds = [];
  for (let i = 0; i < 250; i++) {
    const v = Math.floor(i / 4);
    builds.push({
      id: hex(i + 1), game: 'orbit', platform: PLATFORMS[i % 4], version: `1.${v}.0`, rev: `cl-${9000 - v}`, config: 'shipping',
      size: 2e9 + i, files: 12000, chunks: 1000, uploaded_by: i % 3 ? 'build.bot' : 'ada', created_at: now - i * 600,
      broken: i % 17 === 0, note: i % 5 ? null : 'Fixes & <tweaks>',
    });
  }
  const names = ['live', 'rc', 'nightly', 'dev', 'qa', 'perf', 'cert', 'demo', 'feature-a', 'feature-b', 'hotfix', 'main'];
  const streams = [];
  const history = [];
  names.forEach((name, s) => {
    const platform = PLATFORMS[s % 4];
    const mine = builds.filter((b) => b.platform === platform);
    streams.push({ name, platform, build_id: mine[s].id, updated_at: now - s * 900, description: `${name} stream` });
    for (let h = 0; h < 20; h++) history.push({ name, platform, build_id: mine[s + h].id, set_at: now - s * 900 - h * 3600 });
  });
  const targets = PLATFORMS.map((platform, k) => ({
    game: 'orbit', platform, name: names[k], path: `/b/orbit/${platform}/${names[k]}`, build_id: builds.filter((b) => b.platform === platform)[k + 3].id,
  }));
  const events = builds.slice(0, 25).map((b) => ({ at: b.created_at, who: b.uploaded_by, action: 'push', game: 'orbit', detail: `pushed ${b.id}` }));
  return { streams, history, builds, targets, events };
}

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
  const plan = { total_chunks: 1000, missing_chunks: 120, total_bytes: 2e9, missing_bytes: 25e7 };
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
  const figures = await page.evaluate(async ([runs, priced]) => {
    for (const b of state.data.builds) state.plans.set(b.id, priced);
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    // Runs step at the start of an animation frame, so that frame's style, layout and paint follow
    // it at once (no wait for the display in between); a message posted meanwhile is handled only
    // once the frame is done. Answers [script ms, script and frame ms].
    const inFrame = (step) => new Promise((resolve) => requestAnimationFrame(() => {
      const t0 = performance.now();
      step();
      const t1 = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve([t1 - t0, performance.now() - t0]);
      channel.port2.postMessage(null);
    }));
    const timed = async (step) => {
      const script = [];
      const total = [];
      for (let i = 0; i < runs; i++) {
        const [s, t] = await inFrame(() => step(i));
        script.push(s);
        total.push(t);
      }
      return [median(script), median(total)];
    };
    render();
    await inFrame(() => {});
    const [renderScript, renderAll] = await timed(() => render());
    const box = document.getElementById('search');
    const texts = ['1', '1.', '1.2', '1.2', '1.', 'ada', 'nightly', ''];
    const [searchScript, searchAll] = await timed((i) => {
      box.value = texts[i % texts.length];
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    box.value = '';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    // The browser's own cost of a frame at this load: one word of the title bar changed.
    const title = document.querySelector('.tb-title');
    const word = title.textContent;
    const [, floor] = await timed((i) => { title.textContent = i % 2 ? word : `${word} `; });
    title.textContent = word;
    return {
      render_ms: renderAll, render_script_ms: renderScript, search_ms: searchAll, search_script_ms: searchScript,
      frame_floor_ms: floor, rows: document.querySelectorAll('.row').length,
    };
  }, [RUNS, plan]);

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
