// Screenshots of every page on the realistic catalogue, at the default and the minimum window
// size, with checks that nothing widens the frame.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signedIn, usePage, withPage } from './support/harness.mjs';
import { catalogue, IDS, plan } from './support/catalogue.mjs';

usePage();

const storage = {
  cache: { chunks: 5120, chunk_bytes: 9663676416, manifests: 7, manifest_bytes: 1048576 },
  cachePath: '/home/me/.tavra/store',
  checkouts: [
    { game: 'orbit', platform: 'win64', name: 'live', path: '/home/me/builds/orbit/win64/live', buildId: IDS.w170, bytes: 2147483648, exists: true },
    { game: 'orbit', platform: 'win64', name: `build:${IDS.bare}`, path: `/home/me/builds/orbit/win64/builds/${IDS.bare.slice(0, 8)}`, buildId: IDS.bare, bytes: 0, exists: false },
  ],
  checkoutBytes: 2147483648,
};

const answers = () => signedIn({
  refresh: { ok: catalogue() },
  preflight: { ok: plan(1010, 120, 251658240) },
  destination: { ok: '/home/me/builds/orbit/win64/live' },
  storage: { ok: storage },
});

async function noHorizontalOverflow(page) {
  const over = await page.evaluate(() => {
    const main = document.querySelector('.main');
    return main.scrollWidth - main.clientWidth;
  });
  assert.ok(over <= 1, `main area overflows by ${over} px`);
  const side = await page.locator('.sidebar').boundingBox();
  assert.equal(Math.round(side.width), 262);
}

for (const viewport of [{ width: 1280, height: 820 }, { width: 900, height: 620 }]) {
  const tag = `${viewport.width}x${viewport.height}`;
  test(`every page drawn at ${tag}`, async () => {
    await withPage({ answers: answers(), viewport }, async (p) => {
      const { page } = p;
      await page.waitForSelector('.featured .pitch');
      await noHorizontalOverflow(page);
      await p.screenshot(`builds-${tag}.png`);
      await page.evaluate(() => document.getElementById('rows').scrollIntoView());
      await p.screenshot(`builds-rows-${tag}.png`);

      await page.click('.fpill[data-stream="live"]');
      await page.waitForSelector('.chain-card.tip');
      await noHorizontalOverflow(page);
      await p.screenshot(`chain-${tag}.png`);

      await page.click('.fpill[data-stream=""]');
      await page.click('.row[data-key="v:2.0.0"]');
      await page.waitForSelector('.dest-path:not(:has-text("…"))');
      await noHorizontalOverflow(page);
      await p.screenshot(`detail-${tag}.png`);

      await page.click('.nav-item[data-page="streams"]');
      await page.waitForSelector('.scard');
      await noHorizontalOverflow(page);
      await p.screenshot(`streams-${tag}.png`);

      await page.click('.nav-item[data-page="commit"]');
      await page.evaluate(() => {
        state.commit.path = '/work/out/Orbit-2.2.0';
        state.commit.staged = { buildId: 'c0ffee00c0ffee00c0ffee00c0ffee00', files: 4012, bytes: 6442450944, chunks: 3100, plan: { total_chunks: 3050, missing_chunks: 410, total_bytes: 6442450944, missing_bytes: 859832320 } };
        state.commit.form.platform = 'win64';
        state.commit.form.stream = 'nightly';
        render();
      });
      await noHorizontalOverflow(page);
      await p.screenshot(`commit-${tag}.png`);

      await page.click('[data-action="open-settings"]');
      await page.waitForSelector('.set-row');
      const dialog = await page.locator('.dialog').boundingBox();
      assert.ok(dialog.width <= 460);
      await p.screenshot(`settings-${tag}.png`);
    });
  });
}

test('transfers drawn: a fetch on the detail, a stage in the drop zone', async () => {
  await withPage({ answers: { ...answers(), fetch: { hold: true }, stage: { hold: true } } }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.click('.row[data-key="v:2.0.0"]');
    await page.click('[data-action="do-fetch"]:not([disabled])');
    await p.emit('op-progress', { phase: 'download', done: 400 * 1048576, total: 1024 * 1048576 });
    await page.waitForFunction(() => document.getElementById('op-bar').style.width !== '0%');
    // The bar eases towards the reported share frame by frame; the picture shows where it lands.
    await page.waitForFunction(() => state.transfer.shown === progressPct(state.transfer));
    await p.screenshot('detail-fetching.png');
    await p.settle('fetch', { ok: 'Fetched 2.0.0' });
    await page.waitForSelector('.toast');
    await page.click('.nav-item[data-page="commit"]');
    await page.evaluate(() => { stageFolder('/work/out/Orbit-2.2.0'); });
    await p.emit('op-progress', { phase: 'chunk', done: 0, total: 0 });
    await p.screenshot('commit-staging.png');
    await p.settle('stage', { cancelled: 'operation cancelled' });
    await page.waitForSelector('.toast');
  });
});
