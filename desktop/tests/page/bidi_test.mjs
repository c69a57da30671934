// Names from the server are isolated for bidirectional text: a right-to-left override inside one
// reverses that name only, never the text that stands after it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogue, catalogueAnswers, IDS } from './support/catalogue.mjs';

usePage();

const RLO = '\u202e'; // right-to-left override, never closed
const STREAM = `${RLO}nightly`;
const WHO = `${RLO}build.bot`;
const GAME = `${RLO}orbit`;
const REV = `${RLO}cl-5600`;

function data() {
  const d = catalogue();
  for (const r of [...d.streams, ...d.history]) if (r.name === 'nightly') r.name = STREAM;
  for (const e of d.events) e.who = WHO;
  d.builds.find((b) => b.id === IDS.w210).rev = REV;
  return d;
}

// In the first element of the selector: where the name is drawn, and where the text that follows
// it in the source is drawn. Isolated, the follower starts at or after the name's right edge.
const follows = (page, selector, name, follower) => page.evaluate(([sel, n, f]) => {
  const el = document.querySelector(sel);
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let nameRange = null;
  let afterNode = null;
  let afterFrom = 0;
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (!nameRange) {
      const i = t.data.indexOf(n);
      if (i < 0) continue;
      nameRange = document.createRange();
      nameRange.setStart(t, i + 1); // after the override itself, which draws nothing
      nameRange.setEnd(t, i + n.length);
      afterNode = t;
      afterFrom = i + n.length;
    } else {
      afterNode = t;
      afterFrom = 0;
    }
    const j = afterNode.data.indexOf(f, afterFrom);
    if (j >= 0) {
      const r = document.createRange();
      r.setStart(afterNode, j);
      r.setEnd(afterNode, j + f.length);
      const a = nameRange.getBoundingClientRect();
      const b = r.getBoundingClientRect();
      return { found: true, after: b.left >= a.right - 0.5 };
    }
  }
  return { found: false };
}, [selector, name, follower]);

test('a right-to-left override in a stream, user, game or revision name reorders nothing after it', async () => {
  const answers = catalogueAnswers({
    refresh: { ok: data() },
    storage: { ok: {
      cachePath: '/home/me/.tavra', checkoutBytes: 1024,
      cache: { chunks: 1, chunk_bytes: 1, manifests: 1, manifest_bytes: 1 },
      checkouts: [{ game: GAME, platform: 'win64', name: 'live', path: '/b/o/win64/live', exists: true, bytes: 10 }],
    } },
  });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    const spots = [
      ['featured card tag', '.featured-tag', STREAM, ' tip'],
      ['activity', '.act-body', WHO, 'moved'],
    ];
    for (const [what, sel, name, after] of spots) assert.deepEqual(await follows(page, sel, name, after), { found: true, after: true }, what);

    await page.evaluate((s) => setStreamFilter(s), STREAM);
    await page.waitForSelector('.chain-facts');
    assert.deepEqual(await follows(page, '.chain-card.tip .chain-facts', REV, 'shipping'), { found: true, after: true }, 'chain facts');
    assert.equal(await page.locator('.chain-card.tip [data-action="chain-fetch"]').getAttribute('title'),
      `Fetch this version into the \u2068${STREAM}\u2069 checkout`);

    // The detail of a build that was once on the stream: the newer banner and the destination list.
    await page.evaluate((k) => { setStreamFilter(''); openDetail(k); }, `id:${IDS.bare}`);
    await page.waitForSelector('.newer');
    assert.deepEqual(await follows(page, '.newer', STREAM, '.'), { found: true, after: true }, 'newer banner');
    assert.equal(await page.locator('.dest-select option').first().innerText(), `\u2068${STREAM}\u2069 checkout — updated in place`);
    await page.click('[data-action="back"]');
    assert.equal(await page.locator('.row[data-key="r:cl-5521"] .spill.past').nth(1).getAttribute('title'),
      `previously the tip of \u2068${STREAM}\u2069`);

    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row-name');
    assert.deepEqual(await follows(page, '.set-row-name', GAME, '/'), { found: true, after: true }, 'settings checkout');
    await p.screenshot('bidi-1280x820.png');
  });
});
