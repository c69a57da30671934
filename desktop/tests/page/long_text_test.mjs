// Long texts stay inside their boxes and stay readable: the title bar chip keeps its percentage,
// a huge error toast keeps a bounded height and scrolls, long stream pills end in an ellipsis.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogue, catalogueAnswers } from './support/catalogue.mjs';

usePage();

// Where the last character of the chip's text lands against the label's own box, and the text.
const chipFacts = (page) => page.evaluate(() => {
  const label = document.getElementById('tb-label');
  const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
  let first = null;
  let last = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data.length > 0) { first = first || n; last = n; }
  const name = first.parentElement;
  const range = document.createRange();
  range.setStart(last, last.data.length - 1);
  range.setEnd(last, last.data.length);
  const pct = range.getBoundingClientRect();
  const box = label.getBoundingClientRect();
  return {
    text: label.innerText,
    pctInside: pct.width > 0 && pct.left >= box.left && pct.right <= box.right + 0.5,
    // The label is shortened with an ellipsis only when it has to be.
    labelCut: name !== label && getComputedStyle(name).textOverflow === 'ellipsis' && name.scrollWidth > name.clientWidth,
    chipWidth: Math.round(document.querySelector('.tb-chip').getBoundingClientRect().width),
  };
});

test('the transfer chip keeps its percentage in view and shortens a long label', async () => {
  const version = '2.0.0-release-candidate-for-certification';
  const data = catalogue();
  for (const b of data.builds) if (b.version === '2.0.0') b.version = version;
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data }, fetch: { hold: true } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    const cases = [
      { kind: 'publish', label: 'commit bb6eaf9fcc', done: 42, cut: true },
      { kind: 'stage', label: 'staging Ember Road — final certification candidate build output', done: 100, cut: true },
      { kind: 'stage', label: 'staging out', done: 7, cut: false },
    ];
    for (const c of cases) {
      await page.evaluate((t) => { state.transfer = { ...t, phase: 'upload', total: 100 }; render(); }, c);
      assert.deepEqual(await chipFacts(page), { text: `${c.label} · ${c.done}%`, pctInside: true, labelCut: c.cut, chipWidth: 150 }, c.label);
    }
    await page.evaluate(() => { state.transfer = null; render(); });

    // A running fetch: the animation rewrites the percentage in place, and it stays in view.
    await page.click(`.row[data-key="v:${version}"] [data-action="row-fetch"]`);
    await p.emit('op-progress', { phase: 'download', done: 33, total: 100 });
    await page.waitForFunction(() => state.transfer.shown === 33);
    assert.deepEqual(await chipFacts(page), { text: `${version} · 33%`, pctInside: true, labelCut: true, chipWidth: 150 });
    await p.screenshot('transfer-chip-1280x820.png');
    await p.settle('fetch', { ok: 'ok' });
    await page.waitForFunction(() => !state.transfer && !state.loading);
  });
});

test('a 10 MB error toast keeps a bounded height and scrolls to its full text', async () => {
  for (const viewport of [{ width: 1280, height: 820 }, { width: 900, height: 620 }]) {
    await withPage({ answers: catalogueAnswers(), viewport }, async (p) => {
      const { page } = p;
      await page.waitForSelector('.row');
      const size = await page.evaluate(() => {
        const text = 'could not read manifest: unexpected byte 0x7f at offset 1234 '.repeat(170000);
        toast(text, true);
        return text.length;
      });
      assert.ok(size > 10e6);
      const m = await page.evaluate(() => {
        const t = document.querySelector('.toast');
        const box = t.getBoundingClientRect();
        t.scrollTop = t.scrollHeight;
        return {
          height: box.height,
          inWindow: box.top >= 0 && box.bottom <= innerHeight,
          length: t.textContent.length,
          scrolls: getComputedStyle(t).overflowY === 'auto' && t.scrollHeight > t.clientHeight,
          reachedEnd: Math.abs(t.scrollTop + t.clientHeight - t.scrollHeight) <= 1,
        };
      });
      assert.ok(m.height <= Math.min(200, viewport.height * 0.4), `toast ${m.height} px high at ${viewport.height} px`);
      assert.deepEqual({ ...m, height: undefined }, { height: undefined, inWindow: true, length: size, scrolls: true, reachedEnd: true });
      await page.evaluate(() => toast('Fetched 1,200 files (2.00 GiB) to /home/me/builds/orbit/win64/nightly'));
      await p.screenshot(`toast-${viewport.width}x${viewport.height}.png`);
    });
  }
});

test('long stream pills end in an ellipsis inside their box', async () => {
  const long = `feature-${'x'.repeat(30)}-tail`;
  const data = catalogue();
  for (const r of [...data.streams, ...data.history]) if (r.name === 'live') r.name = long;
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    const pills = async () => page.evaluate((name) => [...document.querySelectorAll('.spill, .fpill')]
      .filter((pill) => pill.textContent === name)
      .map((pill) => {
        // The box that holds the name's text: it must be a block that clips with an ellipsis.
        const walker = document.createTreeWalker(pill, NodeFilter.SHOW_TEXT);
        const box = walker.nextNode().parentElement;
        const s = getComputedStyle(box);
        const clips = !/flex|grid/.test(s.display) && s.overflowX === 'hidden' && s.textOverflow === 'ellipsis' && s.whiteSpace === 'nowrap';
        return { kind: pill.className.split(' ')[0], clips, cut: box.scrollWidth > box.clientWidth, inside: box.getBoundingClientRect().right <= pill.getBoundingClientRect().right + 0.5 };
      }), long);
    const onBuilds = await pills();
    assert.deepEqual([...new Set(onBuilds.map((x) => x.kind))].sort(), ['fpill', 'spill']);
    for (const x of onBuilds) assert.deepEqual(x, { kind: x.kind, clips: true, cut: true, inside: true });
    // The large pills of the detail head.
    await page.click('.row[data-key="v:2.0.0"]');
    const onDetail = await pills();
    assert.ok(onDetail.length > 0);
    for (const x of onDetail) assert.deepEqual(x, { kind: 'spill', clips: true, cut: true, inside: true });
    await page.click('[data-action="back"]');
    await p.screenshot('long-pills-1280x820.png');
  });
});
