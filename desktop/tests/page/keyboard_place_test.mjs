// Keeping the user's place and the keyboard's: leaving a detail goes back where it was opened with
// the focus on its opener, a filter pill keeps the focus, every stop shows a ring that nothing cuts
// off, Tab goes round the page without an empty stop, and the keys for back and refresh.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogue, catalogueAnswers } from './support/catalogue.mjs';

usePage();

// A feed longer than the window: the catalogue and 60 older builds.
function longFeed() {
  const data = catalogue();
  for (let i = 0; i < 60; i++) {
    data.builds.push({ ...data.builds[0], id: i.toString(16).padStart(32, '7'), version: `0.${i}.0`, created_at: data.builds[0].created_at - 400000 - i * 600 });
  }
  return data;
}

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { cls: el.className, key: el.dataset.key, stream: el.dataset.stream, inSidebar: Boolean(el.closest('.sidebar')) };
});

// How far the element is from the top of the main area's view.
const offset = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return el.getBoundingClientRect().top - document.querySelector('.main').getBoundingClientRect().top;
}, selector);

const LEAVE = {
  'Back to builds': (page) => page.click('[data-action="back"]'),
  Escape: (page) => page.keyboard.press('Escape'),
  'Alt+Left': (page) => page.keyboard.press('Alt+ArrowLeft'),
};

test('leaving a detail (Back, Escape, Alt+Left) returns to the row it was opened from, where it was, with the focus on it', async () => {
  await withPage({ answers: catalogueAnswers({ refresh: { ok: longFeed() } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    const key = 'v:0.40.0';
    const row = `.row[data-key="${key}"]`;
    for (const [how, leave] of Object.entries(LEAVE)) {
      await page.evaluate((k) => {
        document.querySelector('.main').scrollTop = 0;
        [...document.getElementById('rows').children].find((el) => el.dataset.key === k).scrollIntoView({ block: 'center' });
      }, key);
      await page.waitForSelector(row);
      await p.rowsDrawn();
      await page.evaluate((sel) => { document.querySelector('.main').scrollTop += 37; document.querySelector(sel).focus({ preventScroll: true }); }, row);
      const before = await offset(page, row);
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => state.page), 'detail', how);
      await leave(page);
      assert.equal(await page.evaluate(() => state.page), 'builds', how);
      assert.deepEqual(await focused(page), { cls: 'row', key, stream: undefined, inSidebar: false }, how);
      assert.ok(Math.abs(await offset(page, row) - before) <= 1, `${how}: the row moved from ${before} to ${await offset(page, row)}`);
    }
    // With nothing open, the keys change nothing.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Alt+ArrowLeft');
    assert.equal(await page.evaluate(() => state.page), 'builds');
  });
});

test('a detail opened from a chain card or a stream card goes back to that card', async () => {
  const origins = [
    { what: 'a chain card', show: (page) => page.click('.fpill[data-stream="live"]'), selector: '.chain-card[data-key="v:1.7.0"]', page: 'builds' },
    { what: 'a stream card tip', show: (page) => page.click('.nav-item[data-page="streams"]'), selector: '.tip[data-key="v:2.0.0"][data-platform="linux"]', page: 'streams' },
  ];
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    for (const o of origins) {
      await o.show(page);
      await page.click(o.selector);
      assert.equal(await page.evaluate(() => state.page), 'detail', o.what);
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => state.page), o.page, o.what);
      assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), o.selector), o.what);
    }
  });
});

test('Enter on a stream filter pill, or on a stream card name, leaves the focus on the pill of that filter', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.focus('.fpill[data-stream="live"]');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => state.streamFilter), 'live');
    assert.deepEqual(await focused(page), { cls: 'fpill on', key: undefined, stream: 'live', inSidebar: false });
    await page.focus('.fpill[data-stream=""]');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => state.streamFilter), '');
    assert.deepEqual(await focused(page), { cls: 'fpill on', key: undefined, stream: '', inSidebar: false });
    await page.click('.nav-item[data-page="streams"]');
    await page.focus('.scard-name[data-stream="nightly"]');
    await page.keyboard.press('Enter');
    assert.deepEqual(await focused(page), { cls: 'fpill on', key: undefined, stream: 'nightly', inSidebar: false });
    // The sidebar's own link keeps the focus where it is.
    await page.focus('.stream-link[data-stream="live"]');
    await page.keyboard.press('Enter');
    assert.deepEqual(await focused(page), { cls: 'stream-link', key: undefined, stream: 'live', inSidebar: true });
  });
});

// The focused element's ring: drawn, and not cut by any ancestor that clips its overflow.
const ring = (page) => page.evaluate(() => {
  const el = document.activeElement;
  const style = getComputedStyle(el);
  const width = parseFloat(style.outlineWidth) || 0;
  const out = (parseFloat(style.outlineOffset) || 0) + width;
  const r = el.getBoundingClientRect();
  const box = { left: r.left - out, right: r.right + out, top: r.top - out, bottom: r.bottom + out };
  let cut = null;
  for (let a = el.parentElement; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const c = a.getBoundingClientRect();
    if (box.left < c.left - 0.5 || box.right > c.right + 0.5 || box.top < c.top - 0.5 || box.bottom > c.bottom + 0.5) cut = a.className;
  }
  return { what: `${el.tagName}.${el.className}`, drawn: style.outlineStyle !== 'none' && width >= 1, cut };
});

test('every stop of the sidebar shows a ring that its scrolling lists do not cut off', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.evaluate(() => document.activeElement.blur());
    const seen = [];
    // From the title bar's last stop into the sidebar and through it.
    await page.focus('[data-action="refresh"]');
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press('Tab');
      if (!(await page.evaluate(() => Boolean(document.activeElement.closest('.sidebar'))))) {
        if (seen.length > 0) break;
        continue;
      }
      const r = await ring(page);
      seen.push(r.what);
      assert.deepEqual(r, { what: r.what, drawn: true, cut: null });
    }
    assert.ok(seen.includes('SELECT.game-select') && seen.some((w) => w.includes('stream-link')) && seen.some((w) => w.includes('nav-item')), seen.join(', '));
  });
});

test('Tab from the last stop goes round to the first with a ring, Shift+Tab back; no empty stop between', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    const lastRow = '.row[data-key="v:1.7.0"]';
    // The last row's last button is the page's last stop.
    await page.evaluate((sel) => {
      const inside = document.querySelectorAll(`${sel} button:not([disabled])`);
      inside[inside.length - 1].focus();
    }, lastRow);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'refresh');
    assert.equal((await ring(page)).drawn, true);
    await page.keyboard.press('Shift+Tab');
    assert.ok(await page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), lastRow));
    // Steps within the page are the browser's own.
    await page.keyboard.press('Shift+Tab');
    assert.ok(await page.evaluate(() => document.getElementById('rows').contains(document.activeElement)));
  });
});

test('the first Tab in Settings opened with the mouse shows a ring', async () => {
  await withPage({ answers: catalogueAnswers({ storage: { hold: true } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.dialog');
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.querySelector('.dialog').contains(document.activeElement)));
    const r = await ring(page);
    assert.equal(r.drawn, true, r.what);
    // The ring goes with the focus.
    await page.keyboard.press('Tab');
    assert.equal(await page.locator('.dialog [data-ring]').count(), 0);
  });
});

test('F5 and Ctrl+R refresh the data without reloading the page', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.evaluate(() => { window.stillHere = true; });
    const refreshes = async () => (await p.callNames()).filter((n) => n === 'refresh').length;
    let n = await refreshes();
    for (const key of ['F5', 'Control+r', 'Control+R']) {
      await page.waitForFunction(() => !state.loading);
      await page.keyboard.press(key);
      await p.waitForCall('refresh', n + 1);
      n = await refreshes();
    }
    await page.waitForFunction(() => !state.loading);
    assert.equal(await page.evaluate(() => window.stillHere), true);
  });
});
