// The main area stays in place across redraws, and so does its scroll: a redraw of the same page
// keeps where the user scrolled to, Back from a detail returns to where it was opened, while another
// page, a detail or a stream's chain starts at its top.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogueAnswers } from './support/catalogue.mjs';

usePage();

test('another page, detail or chain starts at its top; a redraw of the same page keeps the scroll', async () => {
  // The smallest window, so that every page scrolls.
  await withPage({ viewport: { width: 900, height: 620 }, answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    // Any row drawn at once: the first draw stands in for the rows below the view.
    const key = await (await page.waitForSelector('.row[data-key]')).getAttribute('data-key');
    const scrolled = () => page.evaluate(() => document.querySelector('.main').scrollTop);
    const toBottom = () => page.evaluate(() => {
      const main = document.querySelector('.main');
      main.scrollTop = main.scrollHeight;
      return main.scrollTop;
    });

    // Rows drawn in place of stand-ins near the bottom change the height: scroll down again
    // until every stand-in is drawn and two frames pass with nothing moving.
    const settledAtBottom = () => page.evaluate(() => new Promise((done) => {
      const main = document.querySelector('.main');
      let last = -1;
      const tick = () => {
        main.scrollTop = main.scrollHeight;
        if (main.scrollTop === last && !main.querySelector('.row-stand')) return done(last);
        last = main.scrollTop;
        requestAnimationFrame(() => requestAnimationFrame(tick));
      };
      tick();
    }));
    // Prices answered after the first draw make rows taller: let them all arrive first.
    await page.waitForFunction(() => !document.querySelector('.main').textContent.includes('…'));
    await p.drain();
    await settledAtBottom();
    await p.drain();
    const at = await scrolled();
    assert.ok(at > 0, 'the feed scrolls');
    await page.evaluate(() => { toast('a redraw'); render(); });
    assert.equal(await scrolled(), at, 'a redraw of the feed');

    // Back to builds returns to where the feed was when the row was opened (the row where it was);
    // the rest start at the top.
    const rowAt = () => page.evaluate((k) => document.querySelector(`.row[data-key="${k}"]`).getBoundingClientRect().top -
      document.querySelector('.main').getBoundingClientRect().top, key);

    let openedAt = null;
    const steps = [
      // Clicked where it is, out of view above the bottom of the feed (a pointer click would first
      // scroll it into view).
      { what: 'a feed row opens its detail', step: () => page.evaluate((k) => document.querySelector(`.row[data-key="${k}"] .row-title`).click(), key), shows: 'detail' },
      { what: 'Back to builds', step: () => page.click('[data-action="back"]'), shows: 'builds', back: true },
      { what: 'the sidebar shows Streams', step: () => page.click('.nav-item[data-page="streams"]'), shows: 'streams' },
      { what: 'a stream card shows its chain', step: () => page.click('.scard-name[data-stream="live"]'), shows: 'builds' },
      { what: 'the sidebar shows Commit', step: () => page.click('.nav-item[data-page="commit"]'), shows: 'commit' },
    ];
    for (const { what, step, shows, back } of steps) {
      assert.ok(await toBottom() > 0, `${what}: scrolled before`);
      if (openedAt === null) openedAt = await rowAt();
      await step();
      await page.waitForFunction((name) => state.page === name, shows);
      if (back) {
        await page.waitForFunction(([k, at]) => Math.abs(document.querySelector(`.row[data-key="${k}"]`).getBoundingClientRect().top -
          document.querySelector('.main').getBoundingClientRect().top - at) <= 1, [key, openedAt]);
      }
      else assert.equal(await scrolled(), 0, what);
    }
  });
});
