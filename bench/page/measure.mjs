// The page's figures, shared by both engines: Chromium with the fake bridge (run.mjs) and the real
// window of the test build (window.mjs). The catalogue and the timing run inside the page.

const PLATFORMS = ['win64', 'linux', 'ps5', 'xsx'];

// 250 builds on 4 platforms (63 groups), 12 streams with 20 history entries each, 4 saved checkouts.
export function workload(now) {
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

export const PRICE = { total_chunks: 1000, missing_chunks: 120, total_bytes: 2e9, missing_bytes: 25e7 };

// Runs in the page (its top-level functions and `state` are globals of its classic script).
// Signs the page in by hand on the Builds page with every build priced, then times, each as the
// median over runs through the frame that shows it: the first full render (from the loading feed
// to the catalogue, as after sign-in or a game change), a render with nothing changed, a render
// after one price changed, one search keystroke, and a frame that changes one word of the title
// bar (the floor: what any frame costs at the current load).
// How a step is timed: it runs at the start of an animation frame callback, so that frame's style,
// layout, paint and commit follow it in the same task; a message posted from the callback is
// handled once the frame is done, and the time to it is the figure.
export async function measure(runs, data, price) {
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const inFrame = (step) => new Promise((resolve) => requestAnimationFrame(() => {
    const t0 = performance.now();
    step();
    const t1 = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve([t1 - t0, performance.now() - t0]);
    channel.port2.postMessage(null);
  }));
  const timed = async (step, before) => {
    const script = [];
    const total = [];
    for (let i = 0; i < runs; i++) {
      if (before) await inFrame(() => before(i));
      const [s, t] = await inFrame(() => step(i));
      script.push(s);
      total.push(t);
    }
    return [median(script), median(total)];
  };
  const priced = () => new Map(data.builds.map((b) => [b.id, price]));
  Object.assign(state, {
    view: 'shell', page: 'builds', user: 'ada', game: 'orbit', games: ['orbit'], loading: false, q: '', streamFilter: '',
    detail: null, transfer: null, settingsOpen: false, toast: null, data: null,
  });
  render();
  await inFrame(() => {});

  const [firstScript, first] = await timed(() => {
    state.data = { ...data };
    state.plans = priced();
    render();
  }, () => {
    document.querySelector('.main').scrollTop = 0;
    state.data = null;
    render();
  });
  // Every row drawn, as after scrolling the whole feed once.
  for (let i = 0; i < 200 && document.querySelector('.row-stand'); i++) {
    document.querySelector('.row-stand').scrollIntoView();
    await inFrame(() => {});
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  document.querySelector('.main').scrollTop = 0;
  await inFrame(() => {});

  const [sameScript, same] = await timed(() => render());
  const row = document.querySelector('#rows > .row');
  const changedId = headlineBuild(findGroup(row.dataset.key)).id;
  const other = { ...price, missing_bytes: price.missing_bytes + 1048576 };
  const [priceScript, priceFrame] = await timed((i) => {
    state.plans.set(changedId, i % 2 ? price : other);
    render();
  });
  const box = document.getElementById('search');
  box.focus();
  const texts = ['1', '1.', '1.2', '1.2', '1.', 'ada', 'nightly', ''];
  const [keyScript, key] = await timed((i) => {
    box.value = texts[i % texts.length];
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
  box.value = '';
  box.dispatchEvent(new Event('input', { bubbles: true }));
  const title = document.querySelector('.tb-title');
  const word = title.textContent;
  const [, floor] = await timed((i) => { title.textContent = i % 2 ? word : `${word} `; });
  title.textContent = word;
  const r2 = (x) => Math.round(x * 100) / 100;
  return {
    first_ms: r2(first), same_ms: r2(same), price_ms: r2(priceFrame), key_ms: r2(key), floor_ms: r2(floor),
    first_script_ms: r2(firstScript), same_script_ms: r2(sameScript), price_script_ms: r2(priceScript), key_script_ms: r2(keyScript),
    rows: document.querySelectorAll('#rows > .row').length, focus_kept: document.activeElement === box,
    window: `${innerWidth}x${innerHeight}`,
  };
}
