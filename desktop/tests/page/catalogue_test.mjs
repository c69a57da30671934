// The catalogue model by table on a realistic refresh answer, and the Builds page drawn from it:
// featured card, search, prices, feed rows, quick actions and fetches, the stream chain.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogue, catalogueAnswers, IDS, KEYS, PATHS, plan } from './support/catalogue.mjs';

usePage();

const ready = (p) => p.page.waitForSelector('.row');

test('groups: keys, order, platforms, status and headline build', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    await ready(p);
    const groups = await p.page.evaluate(() => groupBuilds(state.data.builds).map((g) => ({
      key: g.key, platforms: g.builds.map((b) => b.platform).join(','), status: groupStatus(g).label, headline: headlineBuild(g).id,
    })));
    assert.deepEqual(groups.map((g) => g.key), KEYS);
    const row = (key) => groups.find((g) => g.key === key);
    // Same version on three platforms: one group. Version and no version with one revision: two groups.
    assert.equal(row('v:2.0.0').platforms, 'win64,linux,ps5');
    assert.equal(row('v:1.8.0').platforms, 'linux');
    assert.equal(row('r:cl-5500').platforms, 'win64');
    assert.deepEqual([row('v:2.1.0').status, row('v:2.1.0').headline], ['Partial', IDS.w210]);
    assert.deepEqual([row('v:1.9.0').status, row('v:1.9.0').headline], ['Broken', IDS.w190]);
    assert.equal(row('v:2.0.0').status, 'Ready');
    // Equal times keep the order of their first build.
    const tied = await p.page.evaluate(() => groupBuilds([
      { id: 'x1', platform: 'a', created_at: 5 }, { id: 'x2', platform: 'a', created_at: 5 }, { id: 'x3', platform: 'a', created_at: 6 },
    ]).map((g) => g.key));
    assert.deepEqual(tied, ['id:x3', 'id:x1', 'id:x2']);
  });
});

test('memberships, tips, chains and update detection', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    await ready(p);
    const got = await p.page.evaluate((ids) => {
      const g = (key) => findGroup(key);
      const names = (ms) => ms.map((m) => `${m.name}${m.tip ? '' : '(past)'}`).join(' ');
      return {
        streams: Object.fromEntries(groupBuilds(state.data.builds).map((x) => [x.key, names(groupStreams(x))])),
        // A past membership on one stream and a tip on another: tips come first.
        buildStreams: names(buildStreams(findBuild(ids.rev5521))),
        tip: [streamTip('live', 'linux'), streamTip('live', 'ps5'), streamTip('qa', 'ps5')],
        chainLive: chainFor('live', 'win64').map((e) => e.id),
        chainLiveAt: chainFor('live', 'win64')[0].at === state.data.streams[2].updated_at,
        chainNightlyLinux: chainFor('nightly', 'linux').map((e) => e.id),
        chainNone: chainFor('live', 'ps5'),
        platforms: [streamPlatforms('nightly'), streamPlatforms('qa'), streamPlatforms('nope')],
        ids: [...streamBuildIds('live')],
        update: Object.fromEntries(groupBuilds(state.data.builds).map((x) => [x.key, groupUpdateAvailable(x)])),
        unknown: g('v:9.9'),
      };
    }, IDS);
    assert.deepEqual(got.streams, {
      'v:2.1.0': 'nightly', 'v:2.0.0': 'live', 'v:1.9.0': '', 'r:cl-5521': 'live(past) nightly(past)',
      'v:1.8.0': 'nightly(past)', 'r:cl-5500': '', [`id:${IDS.bare}`]: 'nightly(past)', 'v:1.7.0': 'live(past)',
    });
    assert.equal(got.buildStreams, 'live(past) nightly(past)');
    assert.deepEqual(got.tip, [IDS.l200, null, IDS.gone]);
    // 2.0.0 was set twice: it keeps only its newest place, at the tip.
    assert.deepEqual(got.chainLive, [IDS.w200, IDS.w170, IDS.rev5521]);
    assert.ok(got.chainLiveAt);
    assert.deepEqual(got.chainNightlyLinux, [IDS.l210, IDS.l180]);
    assert.deepEqual(got.chainNone, []);
    assert.deepEqual(got.platforms, [['win64', 'linux'], ['ps5'], []]);
    assert.deepEqual(got.ids.sort(), [IDS.w200, IDS.l200, IDS.w170, IDS.rev5521].sort());
    // Only 2.0.0 is the tip of a checkout's stream while that checkout holds another build.
    assert.deepEqual(Object.entries(got.update).filter(([, v]) => v).map(([k]) => k), ['v:2.0.0']);
    assert.equal(got.unknown, null);
  });
});

test('the featured card: the most recently moved tip, its pitch and its platform buttons', async () => {
  const cases = [
    // [plan of the featured build, pitch]
    [plan(1000, 100, 251658240), 'Only 240.0 MiB of new chunks to fetch — 90% is already local.'],
    [plan(1000, 860, 1288490188), '1.20 GiB to fetch for a fresh copy.'],
    // Nothing missing: no "Only 0 B".
    [plan(1000, 0, 0), 'Nothing to fetch — every chunk is already local.'],
    [plan(0, 0, 0), 'Nothing to fetch — every chunk is already local.'],
  ];
  for (const [priced, pitch] of cases) {
    await withPage({ answers: catalogueAnswers({ preflight: { ok: priced } }) }, async (p) => {
      await p.page.waitForSelector('.featured .pitch');
      const card = p.page.locator('.featured');
      assert.match(await card.locator('.featured-tag').innerText(), /nightly tip/);
      assert.equal(await card.locator('.featured-title').innerText(), '2.1.0');
      assert.equal(await card.locator('.pitch').innerText(), pitch);
      // The note is escaped text, not markup.
      assert.equal(await card.locator('.featured-note').innerText(), 'New <b>lighting</b> & "fog"');
      const buttons = await card.locator('.fplat').allInnerTexts();
      assert.equal(buttons.length, 2);
      assert.match(buttons[1].replace(/\s+/g, ' '), /linux broken of 2\.00 GiB/);
      // Every build of the featured group is priced.
      const asked = (await p.calls()).filter((c) => c.name === 'preflight').map((c) => c.args.buildId);
      assert.ok(asked.includes(IDS.w210) && asked.includes(IDS.l210));
    });
  }
});

test('no featured card when the newest tip is outside the feed, or with a stream filter', async () => {
  const data = catalogue();
  data.streams.find((s) => s.name === 'qa').updated_at = Math.floor(Date.now() / 1000);
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data } }) }, async (p) => {
    await ready(p);
    assert.equal(await p.page.locator('.featured').count(), 0);
  });
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    await p.page.waitForSelector('.featured');
    await p.page.click('.fpill[data-stream="live"]');
    await p.page.waitForSelector('.chain');
    assert.equal(await p.page.locator('.featured').count(), 0);
    assert.equal(await p.page.locator('#search').count(), 0);
  });
});

test('search replaces only the rows: the box keeps focus and caret; case, blanks and stream names', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await p.page.waitForSelector('.featured');
    await page.evaluate(() => { document.getElementById('search').__mark = 1; document.querySelector('.featured').__mark = 1; });
    const cases = [
      // [typed, group keys shown]
      ['  NIGHTLY ', ['v:2.1.0', 'r:cl-5521', 'v:1.8.0', `id:${IDS.bare}`]],
      ['grace', ['r:cl-5521', 'r:cl-5500']],
      ['cl-5500', ['v:1.8.0', 'r:cl-5500']],
      [IDS.p200.slice(0, 6), ['v:2.0.0']],
      ['LIVE', ['v:2.0.0', 'r:cl-5521', 'v:1.7.0']],
      ['   ', KEYS],
    ];
    for (const [typed, keys] of cases) {
      await page.fill('#search', '');
      await page.locator('#search').pressSequentially(typed);
      await p.rowsDrawn();
      const shown = await page.$$eval('#rows .row', (rows) => rows.filter((r) => r.checkVisibility()).map((r) => r.dataset.key));
      assert.deepEqual(shown, keys, `search ${JSON.stringify(typed)}`);
      const kept = await page.evaluate(() => {
        const box = document.getElementById('search');
        return { same: box.__mark === 1, focus: document.activeElement === box, caret: box.selectionStart, len: box.value.length, card: document.querySelector('.featured').__mark === 1 };
      });
      assert.deepEqual(kept, { same: true, focus: true, caret: typed.length, len: typed.length, card: true });
    }
    // Moving the caret back and typing inserts there.
    await page.fill('#search', 'gace');
    await page.press('#search', 'ArrowLeft');
    await page.press('#search', 'ArrowLeft');
    await page.press('#search', 'ArrowLeft');
    await page.keyboard.type('r');
    assert.equal(await page.inputValue('#search'), 'grace');
    assert.equal(await page.evaluate(() => document.getElementById('search').selectionStart), 2);
    await page.fill('#search', 'zzz-nothing');
    assert.equal(await page.locator('#rows').innerText(), 'no builds match — clear the search or stream filter');
    assert.equal(await page.evaluate(() => state.q), 'zzz-nothing');
  });
});

test('the empty feed and the loading feed', async () => {
  await withPage({ answers: catalogueAnswers({ refresh: { ok: { streams: [], history: [], builds: [], targets: [], events: [] } } }) }, async (p) => {
    await p.page.waitForFunction(() => state.data !== null);
    assert.equal(await p.page.locator('#rows').innerText(), 'no builds yet — publish one from the Commit screen or `tavra push`');
  });
  await withPage({ answers: catalogueAnswers({ refresh: { hold: true } }) }, async (p) => {
    await p.waitForCall('refresh');
    assert.equal(await p.page.locator('#rows').innerText(), 'loading…');
  });
});

test('prices: headline builds of the first 12 groups only; an answer for an emptied cache is dropped', async () => {
  const data = catalogue();
  for (let i = 0; i < 5; i++) {
    data.builds.push({ ...data.builds[11], id: `e${i}`.padEnd(32, '0'), version: `1.6.${i}`, created_at: data.builds[11].created_at - 1000 * (i + 1) });
  }
  // No featured card, so that only the feed asks.
  data.streams = data.streams.map((s) => ({ ...s, updated_at: 0 }));
  data.streams.push({ name: 'qa', platform: 'ps5', build_id: IDS.gone, updated_at: 10, description: '' });
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data }, preflight: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await p.waitForCall('preflight', 12);
    const expected = await page.evaluate(() => groupBuilds(state.data.builds).slice(0, 12).map((g) => headlineBuild(g).id));
    assert.equal(await page.evaluate(() => groupBuilds(state.data.builds).length), 13);
    const asked = (await p.calls()).filter((c) => c.name === 'preflight').map((c) => c.args.buildId);
    assert.deepEqual(asked, expected);
    assert.equal(await page.locator('.row').first().locator('.row-price').innerText(), '…');
    // A reload empties the cache while the first answers are still out; an old answer lands nowhere.
    await page.evaluate(() => { loadDashboard(); });
    await p.waitForCall('preflight', 24);
    await p.settle('preflight', { ok: plan(10, 5, 5 * 1048576) });
    await p.drain();
    assert.equal(await page.evaluate((id) => state.plans.get(id), expected[0]), 'loading');
    // The answer to the new cache's question lands and redraws the row.
    for (let i = 0; i < 11; i++) await p.settle('preflight', { ok: plan(10, 5, 1) });
    await p.settle('preflight', { ok: plan(10, 5, 5 * 1048576) });
    await p.settle('preflight', { error: 'server gone' });
    await page.waitForFunction(() => document.querySelector('.row .row-price').innerText.includes('5.0 MiB'));
    // A failed price shows nothing in its row.
    assert.equal(await page.locator('.row').nth(1).locator('.row-price').innerText(), '');
  });
});

test('feed rows: titles, pills, local mark, platform tags and quick actions', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await ready(p);
    const row = (key) => page.locator(`.row[data-key="${key}"]`);
    assert.equal(await row('r:cl-5521').locator('.row-title .mono').innerText(), 'cl-5521');
    assert.equal(await row(`id:${IDS.bare}`).locator('.row-title .mono').innerText(), IDS.bare.slice(0, 10));
    assert.equal(await row('v:1.9.0').locator('.spill.untracked').innerText(), 'untracked');
    assert.equal(await row('r:cl-5521').locator('.spill.past').first().getAttribute('title'), 'previously the tip of live');
    assert.equal(await row('v:2.1.0').locator('.local').count(), 1);
    assert.equal(await row('v:2.0.0').locator('.local').count(), 0);
    assert.equal(await row('v:2.1.0').locator('.ptag.off').getAttribute('title'), 'linux — flagged broken');
    // Meta line: a single-build group shows its short id before the uploader.
    assert.equal(await row('r:cl-5521').locator('.row-meta').innerText(), `${IDS.rev5521.slice(0, 10)} · grace`);
    assert.equal(await row('v:2.0.0').locator('.row-meta').innerText(), 'build.bot');
    const titles = async (key) => row(key).locator('.quick button').evaluateAll((bs) => bs.map((b) => b.title));
    assert.deepEqual(await titles('v:2.1.0'), ['Open folder', 'Fetch again — verify and repair', 'Delete checkout']);
    assert.deepEqual(await titles('v:2.0.0'), ['Update your stream checkout to this build']);
    assert.deepEqual(await titles('v:1.9.0'), ['Fetch']);
    // An escaped stream name stays text.
    assert.equal(await page.locator('.fpill').first().innerText(), 'All');
  });
});

test('quick fetch picks the checkout, the stream or a pinned copy', async () => {
  const cases = [
    // [group, expected fetch request]
    ['v:2.1.0', { buildId: IDS.l210, platform: 'linux', stream: 'nightly' }], // the checkout's build again
    [`id:${IDS.bare}`, { buildId: IDS.bare, platform: 'win64', stream: '' }], // a pinned copy stays pinned
    ['v:2.0.0', { buildId: IDS.w200, platform: 'win64', stream: 'live' }], // moves the live checkout on
    ['r:cl-5521', { buildId: IDS.rev5521, platform: 'win64', stream: 'live' }], // its first stream
    ['v:1.9.0', { buildId: IDS.w190, platform: 'win64', stream: '' }], // no stream: pinned copy
  ];
  await withPage({ answers: catalogueAnswers({ fetch: { ok: 'Fetched' } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    for (const [key, request] of cases) {
      const before = (await p.calls()).filter((c) => c.name === 'fetch').length;
      await page.click(`.row[data-key="${key}"] [data-action="row-fetch"]`);
      await p.waitForCall('fetch', before + 1);
      await page.waitForFunction(() => !state.transfer && !state.loading);
      const fetches = (await p.calls()).filter((c) => c.name === 'fetch');
      assert.deepEqual(fetches.at(-1).args, { request }, key);
      // The button's own action ran, not the row's.
      assert.equal(await page.evaluate(() => state.page), 'builds');
    }
    // Ignored while a transfer runs and for a group that is gone.
    await page.evaluate(() => {
      state.transfer = { kind: 'stage', label: 'x', phase: 'chunk', done: 0, total: 0 };
      rowFetch('v:1.9.0');
      state.transfer = null;
      rowFetch('v:0.0.0');
    });
    assert.equal((await p.calls()).filter((c) => c.name === 'fetch').length, cases.length);
  });
});

test('while a fetch runs: the row shows its bar and Cancel, every fetch button is disabled', async () => {
  await withPage({ answers: catalogueAnswers({ fetch: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:1.9.0"] [data-action="row-fetch"]');
    await page.waitForSelector('.row[data-key="v:1.9.0"] .row-fill', { state: 'attached' });
    assert.equal(await page.locator('.row[data-key="v:1.9.0"] [data-action="cancel-op"]').getAttribute('title'), 'Cancel');
    const enabled = await page.$$eval('[data-action="row-fetch"], [data-action="chain-fetch"]', (bs) => bs.filter((b) => !b.disabled).length);
    assert.equal(enabled, 0);
    assert.equal(await page.locator('#tb-label').innerText(), '1.9.0 · 0%');
    await p.settle('fetch', { ok: 'done' });
    await page.waitForFunction(() => !state.transfer);
  });
});

test('the stream chain: positions, held build, update mark, platform picker and fetch', async () => {
  await withPage({ answers: catalogueAnswers({ fetch: { ok: 'Fetched' } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.stream-link[data-stream="live"]');
    await page.waitForSelector('.chain-card');
    assert.equal(await page.locator('.chain-head').innerText().then((t) => t.replace(/\s+/g, ' ')), 'live 3 builds in history win64 linux');
    const cards = page.locator('.chain-card');
    assert.equal(await cards.count(), 3);
    const pos = await page.locator('.chain-pos').allInnerTexts();
    assert.deepEqual(pos, ['TIP', '1 behind', '2 behind']);
    assert.match(await cards.nth(0).innerText(), /update available/);
    assert.match(await cards.nth(0).innerText(), /1\.00 GiB · 12,345 files · 1,010 chunks · rev cl-5550 · shipping/);
    assert.match(await cards.nth(1).innerText(), /you have this/);
    assert.equal(await cards.nth(1).getAttribute('class'), 'chain-card held');
    assert.deepEqual(await cards.nth(1).locator('.quick button').evaluateAll((bs) => bs.map((b) => b.title)),
      ['Open folder', 'Fetch again — verify and repair', 'Delete checkout']);
    assert.equal(await cards.nth(2).locator('.quick button').getAttribute('title'), 'Fetch this version into the live checkout');
    // Every build of the chain is priced.
    const asked = new Set((await p.calls()).filter((c) => c.name === 'preflight').map((c) => c.args.buildId));
    for (const id of [IDS.w200, IDS.w170, IDS.rev5521]) assert.ok(asked.has(id), id);
    // Fetch an older version into the live checkout.
    await cards.nth(2).locator('[data-action="chain-fetch"]').click();
    await p.waitForCall('fetch');
    assert.deepEqual((await p.calls()).find((c) => c.name === 'fetch').args, { request: { buildId: IDS.rev5521, platform: 'win64', stream: 'live' } });
    await page.waitForFunction(() => !state.transfer && !state.loading);
    // The other platform: one build.
    await page.click('[data-action="chain-plat"][data-platform="linux"]');
    assert.equal(await page.locator('.chain-card').count(), 1);
    assert.match(await page.locator('.chain-head').innerText(), /1 build in history/);
    // A card opens the detail of its group's first build.
    await page.click('.chain-card');
    assert.deepEqual(await page.evaluate(() => [state.page, state.detail.key, state.detail.platform]), ['detail', 'v:2.0.0', 'win64']);
  });
});

test('chains of a tip outside the feed, of a stream without history, and with no entry', async () => {
  const data = catalogue();
  data.history = data.history.filter((h) => h.name !== 'live');
  data.streams.push({ name: 'empty', platform: 'win64', build_id: IDS.w170, updated_at: 1, description: '' });
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.fpill[data-stream="qa"]');
    const card = page.locator('.chain-card');
    assert.equal(await card.count(), 1);
    assert.match(await card.innerText(), /not in the recent build list/);
    assert.equal(await card.getAttribute('data-action'), null);
    assert.equal(await page.locator('.chain-head .ptag').innerText(), 'ps5');
    await page.click('.fpill[data-stream="live"]');
    assert.deepEqual(await page.locator('.chain-pos').allInnerTexts(), ['TIP']);
    await page.evaluate(() => { state.streamFilter = 'gone-stream'; render(); });
    assert.equal(await page.locator('#rows').innerText(), 'no history for this stream yet');
  });
});
