// Transfers: the progress animation driven by fake progress events and a fake clock, cancelling,
// and the fetch, stage and publish flows with their toasts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogueAnswers, IDS, plan } from './support/catalogue.mjs';

usePage();

const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const ready = (p) => p.page.waitForSelector('.row');
const toastOf = (page) => page.evaluate(() => state.toast && { message: state.toast.message, error: state.toast.error });
const countOf = async (p, name) => (await p.calls()).filter((c) => c.name === name).length;

const STAGED = {
  buildId: 'c0ffee00c0ffee00c0ffee00c0ffee00', files: 4012, bytes: 6442450944, chunks: 3100,
  plan: { total_chunks: 3050, missing_chunks: 410, total_bytes: 6442450944, missing_bytes: 859832320 },
};

// One animation frame of the paused fake clock (frames fall every 16 ms).
const frame = (page) => page.clock.runFor(16);
const pause = (page) => page.clock.pauseAt(NOW + 60000);

test('the animation eases 12 % per frame, snaps back on a new phase and reads "starting…" at total 0', async () => {
  await withPage({ answers: catalogueAnswers({ fetch: { hold: true } }, NOW / 1000), clock: NOW }, async (p) => {
    const { page } = p;
    await ready(p);
    await pause(page);
    await page.click('.row[data-key="v:2.0.0"]');
    await page.click('[data-action="do-fetch"]');
    await p.emit('op-progress', { phase: 'download', done: 0, total: 0 });
    await frame(page);
    const read = () => page.evaluate(() => ({
      shown: state.transfer.shown,
      bar: document.getElementById('op-bar').style.width,
      chip: document.getElementById('tb-fill').style.width,
      chipText: document.getElementById('tb-label').textContent,
      label: document.getElementById('op-label').textContent,
      bytes: document.getElementById('op-bytes').textContent,
    }));
    assert.deepEqual(await read(), { shown: 0, bar: '0%', chip: '0%', chipText: '2.0.0 · 0%', label: 'Downloading · 0%', bytes: 'starting…' });

    // 10 % reported: each frame moves 12 % of the remaining distance.
    const total = 1048576 * 100;
    await p.emit('op-progress', { phase: 'download', done: total / 10, total });
    let expect = 0;
    for (let i = 0; i < 3; i++) {
      await frame(page);
      expect += (10 - expect) * 0.12;
      assert.ok(Math.abs((await read()).shown - expect) < 1e-9, `frame ${i}`);
    }
    // A rise to 50 % keeps easing from where it was.
    await p.emit('op-progress', { phase: 'download', done: total / 2, total });
    await frame(page);
    expect += (50 - expect) * 0.12;
    let now = await read();
    assert.ok(Math.abs(now.shown - expect) < 1e-9);
    assert.ok(Math.abs(parseFloat(now.bar) - now.shown) < 1e-3, now.bar);
    assert.equal(now.label, `Downloading · ${Math.floor(expect)}%`);
    // The bytes go with the shown share, not ahead of it.
    assert.equal(now.bytes, `${now.shown.toFixed(1)} MiB of 100.0 MiB`);
    // Converges and stops exactly on the target.
    for (let i = 0; i < 120; i++) await frame(page);
    now = await read();
    assert.equal(now.shown, 50);

    // Download done, install starts at 0: back to 0 in one frame.
    await p.emit('op-progress', { phase: 'download', done: total, total });
    for (let i = 0; i < 120; i++) await frame(page);
    assert.equal((await read()).shown, 100);
    await p.emit('op-progress', { phase: 'install', done: 0, total });
    await frame(page);
    now = await read();
    assert.deepEqual([now.shown, now.bar, now.label, now.chipText], [0, '0%', 'Installing · 0%', '2.0.0 · 0%']);

    // A redraw puts the bar where the animation had it.
    await p.emit('op-progress', { phase: 'install', done: total / 4, total });
    for (let i = 0; i < 5; i++) await frame(page);
    const before = await read();
    await page.evaluate(() => render());
    assert.equal((await read()).bar, before.bar);

    // The loop ends on the first frame after the transfer is cleared.
    await p.settle('fetch', { ok: 'Fetched 2.0.0' });
    await page.waitForFunction(() => !state.transfer);
    await frame(page);
    await frame(page);
    assert.equal(await page.evaluate(() => progressFrame), 0);
  });
});

test('the percentage, the bar, the bytes and the title bar chip read one figure at every frame and every redraw', async () => {
  await withPage({ answers: catalogueAnswers({ stage: { hold: true }, preflight: { hold: true } }, NOW / 1000), clock: NOW }, async (p) => {
    const { page } = p;
    await ready(p);
    await pause(page);
    await page.click('.nav-item[data-page="commit"]');
    await page.evaluate(() => { stageFolder('/out/game'); });
    // What each part says, as percentages of the total.
    const read = () => page.evaluate(() => {
      const text = (id) => document.getElementById(id).textContent;
      const [done, total] = text('op-bytes').split(' of ');
      const mib = (s) => parseFloat(s) * (s.endsWith('GiB') ? 1024 : 1);
      return {
        label: Number(/(\d+)%$/.exec(text('op-label'))[1]),
        chip: Number(/(\d+)%$/.exec(text('tb-label'))[1]),
        bar: parseFloat(document.getElementById('op-bar').style.width),
        chipBar: parseFloat(document.getElementById('tb-fill').style.width),
        bytes: mib(done) / mib(total) * 100,
      };
    });
    const agree = (r, what) => {
      assert.equal(r.label, Math.floor(r.bar), `${what}: label ${JSON.stringify(r)}`);
      assert.equal(r.chip, r.label, `${what}: chip ${JSON.stringify(r)}`);
      assert.equal(r.chipBar, r.bar, `${what}: chip bar ${JSON.stringify(r)}`);
      // The byte text has one decimal of MiB: within 0.1 MiB of the bar's share of 858.3 MiB.
      assert.ok(Math.abs(r.bytes - r.bar) <= 0.1 / 858.3 * 100 + 1e-9, `${what}: bytes ${JSON.stringify(r)}`);
    };
    const total = Math.round(858.3 * 1048576);
    for (const share of [0.06, 0.285, 0.92, 1]) {
      await p.emit('op-progress', { phase: 'chunk', done: Math.round(total * share), total });
      // A redraw before the next frame (a price or a toast arriving) and the frames after it.
      await page.evaluate(() => toast('a price arrived'));
      agree(await read(), `${share}, redrawn before a frame`);
      for (let i = 0; i < 4; i++) {
        await frame(page);
        agree(await read(), `${share}, frame ${i}`);
      }
      await page.evaluate(() => render());
      agree(await read(), `${share}, redrawn`);
      if (share === 0.285) await p.screenshot('progress-one-figure.png');
    }
    await p.settle('stage', { ok: STAGED });
    await page.waitForFunction(() => !state.transfer);
  });
});

test('events without a transfer are ignored; a redraw before the first frame shows the plain share', async () => {
  await withPage({ answers: catalogueAnswers({ stage: { hold: true } }, NOW / 1000), clock: NOW }, async (p) => {
    const { page } = p;
    await ready(p);
    await pause(page);
    await p.emit('op-progress', { phase: 'download', done: 5, total: 10 });
    await frame(page);
    assert.equal(await page.evaluate(() => [state.transfer, progressFrame]).then(([t, f]) => t === null && f === 0), true);
    await page.click('.nav-item[data-page="commit"]');
    await page.evaluate(() => { stageFolder('/out/game'); });
    await p.emit('op-progress', { phase: 'chunk', done: 30, total: 100 });
    await page.evaluate(() => render());
    assert.equal(await page.evaluate(() => document.getElementById('op-bar').style.width), '30%');
    assert.equal(await page.locator('#op-label').innerText(), 'Chunking · 30%');
    await p.emit('op-progress', { phase: 'mystery', done: 30, total: 100 });
    await frame(page);
    assert.match(await page.locator('#op-label').innerText(), /^Working · /);
    await p.settle('stage', { ok: STAGED });
    await page.waitForFunction(() => !state.transfer);
  });
});

test('Cancel: relabelled and disabled, a failed cancel keeps the label, the cancelled fetch ends with its toast', async () => {
  const answers = catalogueAnswers({ fetch: { hold: true }, cancel_op: { error: 'operation lock poisoned' } });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"]');
    await page.click('[data-action="do-fetch"]');
    await page.click('#op-cancel');
    await p.waitForCall('cancel_op');
    await page.waitForSelector('.toast.error');
    assert.equal(await page.locator('.toast').innerText(), 'operation lock poisoned');
    // The toast redrew the page; the button is still the relabelled one.
    assert.equal(await page.locator('#op-cancel').innerText(), 'Cancelling…');
    assert.equal(await page.locator('#op-cancel').isDisabled(), true);
    const refreshes = await countOf(p, 'refresh');
    await p.settle('fetch', { cancelled: 'fetch cancelled' });
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === 'refresh').length > n, refreshes);
    assert.deepEqual(await toastOf(page), { message: 'Fetch cancelled — downloaded chunks are kept for next time', error: false });
    // The next transfer starts with a plain Cancel button.
    await page.waitForFunction(() => !state.transfer && !state.loading);
    await page.click('[data-action="do-fetch"]');
    assert.equal(await page.locator('#op-cancel').innerText(), 'Cancel');
    await p.settle('fetch', { ok: 'ok' });
  });
});

test('fetch outcomes: the toast, an emptied price cache and a reload in every case', async () => {
  const cases = [
    [{ ok: 'Fetched 2.0.0 into live — 240.0 MiB downloaded' }, { message: 'Fetched 2.0.0 into live — 240.0 MiB downloaded', error: false }],
    [{ cancelled: 'fetch cancelled' }, { message: 'Fetch cancelled — downloaded chunks are kept for next time', error: false }],
    [{ error: 'connection refused <b>' }, { message: 'connection refused <b>', error: true }],
    // A cancel is told by its kind, never by its words.
    [{ error: 'operation cancelled' }, { message: 'operation cancelled', error: true }],
    [{ error: 'fetch cancelled' }, { message: 'fetch cancelled', error: true }],
  ];
  for (const [reply, shown] of cases) {
    await withPage({ answers: catalogueAnswers({ fetch: { hold: true } }) }, async (p) => {
      const { page } = p;
      await ready(p);
      await page.click('.row[data-key="v:1.9.0"] [data-action="row-fetch"]');
      const t = await page.evaluate(() => state.transfer);
      assert.deepEqual(t, { kind: 'fetch', label: '1.9.0', phase: 'download', done: 0, total: 0, key: 'v:1.9.0', buildId: IDS.w190, platform: 'win64', dest: '' });
      const prices = await countOf(p, 'preflight');
      const refreshes = await countOf(p, 'refresh');
      await p.settle('fetch', reply);
      await page.waitForFunction(() => !state.transfer && !state.loading);
      assert.deepEqual(await toastOf(page), shown);
      assert.equal(await countOf(p, 'refresh'), refreshes + 1);
      // The emptied cache asks again.
      assert.ok(await countOf(p, 'preflight') > prices);
      if (shown.error) assert.equal(await page.locator('.toast').innerText(), shown.message);
    });
  }
});

test('the title bar chip jumps to the transfer: a fetch to its detail, a stage to the Commit page', async () => {
  await withPage({ answers: catalogueAnswers({ fetch: { hold: true }, stage: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"] [data-action="row-fetch"]');
    await page.click('.nav-item[data-page="streams"]');
    await page.click('[data-action="goto-transfer"]');
    assert.deepEqual(await page.evaluate(() => [state.page, state.detail.key, state.detail.platform, state.detail.dest]), ['detail', 'v:2.0.0', 'win64', 'live']);
    await page.waitForSelector('#op-cancel');
    await p.settle('fetch', { ok: 'ok' });
    await page.waitForFunction(() => !state.transfer && !state.loading);
    await page.click('.nav-item[data-page="commit"]');
    await page.evaluate(() => { stageFolder('/out/game'); });
    await page.click('.nav-item[data-page="builds"]');
    await page.click('[data-action="goto-transfer"]');
    assert.deepEqual(await page.evaluate(() => [state.page, state.detail]), ['commit', null]);
    await p.settle('stage', { ok: STAGED });
  });
});

test('staging: the folder picker, the staged summary, failures and cancellation', async () => {
  const answers = catalogueAnswers({ stage: [{ ok: STAGED }, { error: 'permission denied: /out/secret' }, { cancelled: 'operation cancelled' },
    { error: 'scan cancelled by the disk' }] });
  await withPage({ answers, dialogs: { pickFolder: [{ ok: null }, { ok: '/work/out/Orbit-2.2.0' }] } }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.nav-item[data-page="commit"]');
    assert.equal(await page.locator('#commit-note').innerText(), 'Stage a folder first.');
    assert.equal(await page.locator('#publish-btn').isDisabled(), true);
    // No folder chosen: nothing.
    await page.click('[data-action="choose-commit-folder"]');
    await p.waitForCall('dialog.pickFolder');
    assert.equal(await countOf(p, 'stage'), 0);
    const refreshes = await countOf(p, 'refresh');
    await page.click('[data-action="choose-commit-folder"]');
    await page.waitForSelector('.negotiate');
    assert.deepEqual((await p.calls()).find((c) => c.name === 'stage').args, { directory: '/work/out/Orbit-2.2.0' });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.zone-lines > *')].map((el) => el.textContent)),
      ['/work/out/Orbit-2.2.0', '4,012 files · 6.00 GiB · 3,100 chunks, 3,050 distinct', STAGED.buildId, 'Click to stage a different folder.']);
    assert.match(await page.locator('.negotiate').innerText(), /87% already on the server · 2,640 of 3,050 chunks/);
    assert.match(await page.locator('.negotiate').innerText(), /410 new · 820\.0 MiB to upload/);
    assert.equal(await page.locator('#commit-note').innerText(), '820.0 MiB to upload');
    // Staging neither reloads the data nor empties the prices.
    assert.equal(await countOf(p, 'refresh'), refreshes);

    await page.fill('[data-field="platform"]', 'win64');
    await page.fill('[data-field="version"]', '2.2.0');
    // A failed stage clears the folder and keeps the form.
    await page.evaluate(() => { stageFolder('/out/secret'); });
    await page.waitForSelector('.toast.error');
    assert.deepEqual(await page.evaluate(() => [state.commit.path, state.commit.staged, state.commit.form.platform, state.commit.form.version]), ['', null, 'win64', '2.2.0']);
    assert.equal(await page.locator('.toast').innerText(), 'permission denied: /out/secret');
    await page.evaluate(() => { stageFolder('/out/big'); });
    await page.waitForFunction(() => !state.transfer);
    assert.deepEqual(await toastOf(page), { message: 'Staging cancelled — chunks already written stay in the local cache', error: false });
    assert.equal(await page.locator('.zone-button b').innerText(), 'Drop the build output folder here');
    // A failure whose words speak of a cancel is still a failure.
    await page.evaluate(() => { stageFolder('/out/other'); });
    await page.waitForFunction(() => !state.transfer);
    assert.deepEqual(await toastOf(page), { message: 'scan cancelled by the disk', error: true });
  });
});

test('dropped folders: the first one is staged on the Commit page, never elsewhere or during a transfer', async () => {
  await withPage({ answers: catalogueAnswers({ stage: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await p.emit('drag-drop', { paths: ['/a', '/b'] });
    await page.click('.nav-item[data-page="commit"]');
    await p.emit('drag-enter', { paths: ['/a'] });
    assert.equal(await page.locator('#dropzone.dropzone--over').count(), 1);
    await p.emit('drag-drop', { paths: ['/first', '/second'] });
    assert.equal(await page.locator('#dropzone.dropzone--over').count(), 0);
    await p.emit('drag-drop', { paths: ['/third'] });
    await p.emit('drag-drop', { paths: [] });
    const stages = (await p.calls()).filter((c) => c.name === 'stage').map((c) => c.args.directory);
    assert.deepEqual(stages, ['/first']);
    assert.equal(await page.evaluate(() => state.transfer.label), 'staging first');
    await p.settle('stage', { ok: STAGED });
  });
});

test('publish: the request as typed, the Committed card, and the form kept for the next commit', async () => {
  await withPage({ answers: catalogueAnswers({ stage: { ok: STAGED }, publish: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.nav-item[data-page="commit"]');
    await page.evaluate(() => { stageFolder('/work/out/Orbit-2.2.0'); });
    await page.waitForSelector('.negotiate');
    assert.equal(await page.inputValue('input[title="Set by the game selector in the sidebar"]'), 'orbit');
    await page.fill('[data-field="platform"]', ' win64 ');
    // The button follows the typed platform.
    assert.equal(await page.locator('#publish-btn').isDisabled(), false);
    await page.fill('[data-field="version"]', '2.2.0');
    await page.fill('[data-field="rev"]', 'cl-5700');
    await page.fill('[data-field="config"]', 'shipping');
    await page.locator('[data-field="stream"]').pressSequentially(' nightly');
    assert.equal(await page.locator('#commit-note').innerText(), '820.0 MiB to upload · advances nightly');
    await page.fill('[data-field="note"]', '  fog fix ');
    await page.check('[data-field="pinned"]');
    // A render (a toast) keeps what was typed.
    await page.evaluate(() => toast('hello'));
    assert.equal(await page.inputValue('[data-field="rev"]'), 'cl-5700');
    const refreshes = await countOf(p, 'refresh');
    await page.click('#publish-btn');
    assert.equal(await page.evaluate(() => state.transfer.label), 'commit c0ffee00c0');
    assert.equal(await page.locator('.commit-foot #op-cancel').count(), 1);
    assert.deepEqual((await p.calls()).find((c) => c.name === 'publish').args, {
      request: { buildId: STAGED.buildId, platform: ' win64 ', version: '2.2.0', rev: 'cl-5700', config: 'shipping', stream: ' nightly', note: '  fog fix ', pinned: true },
    });
    await p.settle('publish', { ok: 'Published c0ffee00c0 — uploaded 820.0 MiB · nightly → c0ffee00c0' });
    await page.waitForSelector('.committed');
    assert.equal(await page.locator('.committed h2').innerText(), 'Committed to nightly');
    assert.equal(await page.locator('.committed-id').innerText(), STAGED.buildId);
    await p.waitForCall('refresh', refreshes + 1);
    assert.equal(await countOf(p, 'toast'), 0);
    assert.equal(await page.evaluate(() => state.toast && state.toast.message), 'hello');
    await page.click('[data-action="commit-another"]');
    const form = await page.evaluate(() => ({ ...state.commit.form, path: state.commit.path, staged: state.commit.staged }));
    assert.deepEqual(form, { platform: ' win64 ', version: '', rev: '', config: 'shipping', stream: ' nightly', note: '', pinned: false, path: '', staged: null });
    assert.equal(await page.inputValue('[data-field="config"]'), 'shipping');
    assert.equal(await page.isChecked('[data-field="pinned"]'), false);
  });
});

test('publish refusals and failures: platform required, a failure keeps the staged build, a cancel has its own toast', async () => {
  const answers = catalogueAnswers({ stage: { ok: STAGED }, publish: [{ error: 'build uploaded, but advancing nightly failed: 403' }, { cancelled: 'operation cancelled' },
    { error: 'upload cancelled by the server' }], upload_price: { ok: STAGED.plan } });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.nav-item[data-page="commit"]');
    await page.fill('[data-field="platform"]', 'win64');
    await page.evaluate(() => { stageFolder('/out/game'); });
    await page.waitForSelector('.negotiate');
    // Emptied after the page was drawn: refused without a call.
    await page.fill('[data-field="platform"]', '   ');
    await page.evaluate(() => doPublish());
    assert.deepEqual(await toastOf(page), { message: 'platform is required', error: true });
    assert.equal(await countOf(p, 'publish'), 0);
    assert.equal(await page.evaluate(() => state.transfer), null);

    await page.fill('[data-field="platform"]', 'win64');
    await page.click('#publish-btn');
    await page.waitForSelector('.toast.error');
    assert.equal(await page.locator('.toast').innerText(), 'build uploaded, but advancing nightly failed: 403');
    assert.equal(await page.evaluate(() => state.commit.staged.buildId), STAGED.buildId);
    await page.waitForFunction(() => !state.transfer && !state.loading);
    await page.click('#publish-btn');
    await page.waitForFunction(() => state.toast && !state.toast.error);
    assert.equal(await page.evaluate(() => state.toast.message), 'Upload cancelled — the staged build stays in the local cache');
    assert.equal(await page.locator('.committed').count(), 0);
    // A failure whose words speak of a cancel is still a failure.
    await page.waitForFunction(() => !state.transfer && !state.loading);
    await page.click('#publish-btn');
    await page.waitForSelector('.toast.error');
    assert.equal(await page.locator('.toast').innerText(), 'upload cancelled by the server');
  });
});
