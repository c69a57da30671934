// How a render reaches the page: region by region. A region whose HTML did not change stays the same
// element, feed rows are reused by key and moved only when the order changed, the first draw of a
// long feed stands in for the rows out of sight, and drawing asks for no price (the render asks once
// it is applied).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { catalogue, catalogueAnswers, DAY, IDS, plan } from './support/catalogue.mjs';
import { usePage, withPage } from './support/harness.mjs';

usePage();

const PRICE = { ok: plan(1010, 120, 251658240) };

// Marks the title bar, the sidebar's parts, the page's regions and every feed row; answers, after
// step(), the names of the marked elements that are no longer on the page.
async function replacedBy(p, step) {
  await p.page.evaluate(() => {
    const named = [['titlebar', '.titlebar'], ['search', '#search'], ['toolbar', '.toolbar'], ['featured', '.featured'],
      ['nav', '.nav'], ['foot', '.sidebar .foot'], ['game', '.game-select'], ['activity', '.activity-wrap']];
    window.__marked = named.map(([name, sel]) => [name, document.querySelector(sel)]);
    for (const row of document.querySelectorAll('#rows > .row')) window.__marked.push([`row ${row.dataset.key}`, row]);
  });
  await step();
  return p.page.evaluate(() => window.__marked.filter(([, el]) => !el || !el.isConnected).map(([name]) => name));
}

test('a price answer replaces only the featured card and the row it changes; a render with nothing new replaces nothing', async () => {
  await withPage({ answers: catalogueAnswers({ preflight: { hold: true } }) }, async (p) => {
    await p.page.waitForSelector('.featured');
    await p.waitForCall('preflight');
    const first = (await p.calls()).find((c) => c.name === 'preflight').args.buildId;
    assert.equal(first, IDS.w210, 'the featured card asks first');
    assert.deepEqual(await replacedBy(p, async () => {
      await p.settle('preflight', PRICE);
      await p.page.waitForFunction((id) => typeof state.plans.get(id) === 'object', IDS.w210);
    }), ['featured', 'row v:2.1.0']);
    assert.deepEqual(await replacedBy(p, () => p.page.evaluate(() => render())), []);
    // A toast adds its own region and leaves the rest alone.
    assert.deepEqual(await replacedBy(p, () => p.page.evaluate(() => toast('Build ID copied'))), []);
    assert.equal(await p.page.locator('.toast').innerText(), 'Build ID copied');
  });
});

test('a reload with a new build on top inserts its row and moves none; a reordered feed moves its rows, keeping them', async () => {
  // Every build two days old, so that a row's HTML does not depend on its place.
  const now = Math.floor(Date.now() / 1000);
  const base = catalogue(now);
  const at = (i) => now - 2 * DAY - i;
  base.builds = base.builds.map((b, i) => ({ ...b, created_at: at(i + 1) }));
  const newer = { ...base, builds: [{ ...base.builds[0], id: 'e'.repeat(32), version: '9.9.9', created_at: at(0) }, ...base.builds] };
  await withPage({ answers: catalogueAnswers({ refresh: [{ ok: base }, { ok: newer }] }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.featured');
    await p.rowsDrawn();
    const keys = () => page.$$eval('#rows > .row', (rows) => rows.map((r) => r.dataset.key));
    const before = await keys();
    await page.evaluate(() => {
      window.__moves = 0;
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.removedNodes) if (n.isConnected) window.__moves++;
      }).observe(document.getElementById('rows'), { childList: true });
    });
    await page.evaluate(() => loadDashboard());
    await page.waitForSelector('#rows > .row[data-key="v:9.9.9"]');
    assert.deepEqual(await keys(), ['v:9.9.9', ...before]);
    assert.equal(await page.evaluate(() => window.__moves), 0);

    // The same groups in the opposite order: every row element is kept, only moved.
    const kept = await page.evaluate(async () => {
      const rows = () => [...document.querySelectorAll('#rows > .row')];
      const was = new Map(rows().map((r) => [r.dataset.key, r]));
      const times = state.data.builds.map((b) => b.created_at).reverse();
      state.data = { ...state.data, builds: state.data.builds.map((b, i) => ({ ...b, created_at: times[i] })) };
      render();
      await new Promise((resolve) => setTimeout(resolve, 0)); // the mutation records are delivered
      return { order: rows().map((r) => r.dataset.key), reused: rows().filter((r) => was.get(r.dataset.key) === r).length, moved: window.__moves > 0 };
    });
    assert.deepEqual(kept.order, ['v:9.9.9', ...before].reverse());
    assert.equal(kept.reused, before.length + 1);
    assert.equal(kept.moved, true);
  });
});

// The catalogue with 80 older builds after it: a feed longer than any window.
function longCatalogue() {
  const now = Math.floor(Date.now() / 1000);
  const data = catalogue(now);
  for (let i = 0; i < 80; i++) {
    data.builds.push({ ...data.builds[0], id: i.toString(16).padStart(32, '7'), version: `0.${i}.0`, created_at: now - 90000 - i * 600 });
  }
  return data;
}

test('a long feed first draws the rows in view; the others stand in until scrolled near, and the search filters both', async () => {
  const data = longCatalogue();
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.featured');
    const counts = () => page.evaluate(() => ({
      rows: document.querySelectorAll('#rows > .row').length, stand: document.querySelectorAll('#rows > .row-stand').length,
    }));
    const first = await counts();
    assert.ok(first.rows >= 8 && first.rows < 30, `rows drawn at first: ${first.rows}`);
    assert.equal(first.rows + first.stand, 88);
    // Stand-ins keep the feed's height, and the ones below the view are drawn as the feed scrolls.
    await page.evaluate(() => { document.querySelector('.main').scrollTop = 1600; });
    await page.waitForFunction((n) => document.querySelectorAll('#rows > .row').length > n, first.rows);
    await page.fill('#search', '0.79.0');
    const shown = await page.$$eval('#rows > *', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.key));
    assert.deepEqual(shown, ['v:0.79.0']);
    await page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
    await page.waitForSelector('#rows > .row[data-key="v:0.79.0"]');
    assert.equal(await page.locator('#rows > .row[data-key="v:0.79.0"]').isVisible(), true);
    // Cleared again: the rows in view come back drawn, the ones far below come back as stand-ins.
    await page.fill('#search', '');
    const back = await page.$$eval('#rows > *', (els) => els.filter((e) => !e.hidden).map((e) => e.className));
    assert.equal(back.length, 88);
    assert.deepEqual(back.slice(0, 6), Array(6).fill('row'));
    assert.equal(back.at(-1), 'row-stand');
    // Stand-ins that leave the page with the feed (a game change, another page) are forgotten.
    const kept = await page.evaluate(() => {
      const data = state.data;
      for (let i = 0; i < 3; i++) {
        state.data = null;
        render();
        state.data = { ...data };
        render();
        showPage('streams');
        showPage('builds');
      }
      return [FeedWindow.held(), document.querySelectorAll('.row-stand').length];
    });
    assert.equal(kept[0], kept[1]);
  });
});

test('views ask for no price while they draw; the render asks each missing price once, after the draw', async () => {
  await withPage({ answers: catalogueAnswers({ preflight: { hold: true } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.featured');
    const asked = await page.evaluate(async () => {
      const group = allGroups().find((g) => g.key === 'v:2.0.0');
      const drawn = {};
      const views = {
        featured: () => featuredCard(),
        rows: () => rowsView(),
        chain: () => { state.streamFilter = 'nightly'; try { return chainView(); } finally { state.streamFilter = ''; } },
        detail: () => { state.detail = { key: group.key, platform: 'win64', dest: '', destPath: '' }; try { return detailView(); } finally { state.detail = null; } },
      };
      for (const [name, view] of Object.entries(views)) {
        state.plans = new Map();
        const before = window.__fake.calls.length;
        view();
        drawn[name] = { calls: window.__fake.calls.length - before, marked: [...state.plans.values()].filter((v) => v === 'loading').length > 0 };
      }
      state.plans = new Map();
      const before = window.__fake.calls.length;
      render();
      render();
      const ids = window.__fake.calls.slice(before).filter((c) => c.name === 'preflight').map((c) => c.args.buildId);
      return { drawn, ids: ids.length, distinct: new Set(ids).size, loading: [...state.plans.values()].filter((v) => v === 'loading').length };
    });
    for (const name of ['featured', 'rows', 'chain', 'detail']) {
      assert.deepEqual(asked.drawn[name], { calls: 0, marked: true }, name);
    }
    assert.ok(asked.ids > 0);
    assert.equal(asked.distinct, asked.ids, JSON.stringify(asked));
    assert.equal(asked.loading, asked.ids);
  });
});

test('a region updated in place ends as a fresh draw of its new HTML would be: texts with escapes, attributes added and removed', async () => {
  await withPage({ answers: catalogueAnswers({ preflight: PRICE }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.featured .pitch');
    const results = await page.evaluate((ids) => {
      const regions = () => [...document.querySelectorAll('.titlebar, .featured, .toolbar, #rows > .row, .toast')];
      const fresh = (el) => {
        const t = document.createElement('template');
        t.innerHTML = Regions.drawnFrom(el);
        return t.content.firstElementChild;
      };
      const priced = state.plans.get(ids.w210);
      const cases = [
        ['another price', () => state.plans.set(ids.w210, { ...priced, missing_bytes: priced.missing_bytes * 3 })],
        ['a note with markup characters', () => { findBuild(ids.w210).note = 'a & b <c> "d" \'e\' &amp;'; }],
        ['a note with a carriage return', () => { findBuild(ids.w210).note = 'one\r\ntwo\rthree'; }],
        ['a transfer disables the row buttons', () => { state.transfer = { kind: 'stage', label: 'Staging', phase: 'scan', done: 0, total: 0 }; }],
        ['the transfer ends', () => { state.transfer = null; }],
        ['a toast', () => { state.toast = { message: 'a & <b>', error: false }; }],
        ['another toast text', () => { state.toast = { message: 'c " d > e', error: false }; }],
      ];
      return cases.map(([name, change]) => {
        const before = new Set(regions());
        change();
        render();
        const now = regions();
        return {
          name, featuredKept: before.has(document.querySelector('.featured')), kept: now.filter((el) => before.has(el)).length,
          wrong: now.filter((el) => !el.isEqualNode(fresh(el))).map((el) => el.className),
        };
      });
    }, IDS);
    for (const r of results) {
      assert.deepEqual(r.wrong, [], r.name);
      assert.ok(r.kept > 0, r.name);
    }
    assert.deepEqual(results.filter((r) => r.featuredKept).map((r) => r.name).slice(0, 2), ['another price', 'a note with markup characters']);
    assert.equal(await page.locator('.featured-note').textContent(), 'one\ntwo\nthree');
  });
});

test('the feed counts its rows at the height its stand-ins have, in the wide and the narrow layout', async () => {
  const data = longCatalogue();
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('#rows > .row-stand');
    // How many rows of a stand-in's height fit from the feed's top to the bottom of its view (and one
    // more), against what the feed's window counts.
    const counted = () => page.evaluate(() => {
      const main = document.querySelector('.main');
      const rows = document.getElementById('rows');
      const stand = rows.querySelector('.row-stand').getBoundingClientRect().height;
      const top = rows.getBoundingClientRect().top - main.getBoundingClientRect().top;
      return { stand, fits: Math.max(0, Math.ceil((main.clientHeight - top) / stand)) + 1, counted: FeedWindow.reach() };
    });
    const wide = await counted();
    assert.equal(wide.stand, 70);
    assert.equal(wide.counted, wide.fits);
    await page.setViewportSize({ width: 900, height: 820 });
    await page.waitForFunction(() => document.querySelector('#rows > .row-stand').getBoundingClientRect().height !== 70);
    const narrow = await counted();
    assert.equal(narrow.stand, 97);
    assert.equal(narrow.counted, narrow.fits);
  });
});
