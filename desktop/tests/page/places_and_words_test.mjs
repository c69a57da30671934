// Things that must stay where the user looks and say what they mean: feed rows during a fetch,
// the upload's progress in a short window, the sign-in card when a sign-in fails, the staged
// folder's chunk counts and the delete question. Screenshots at both window sizes for review.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogueAnswers, PATHS } from './support/catalogue.mjs';

usePage();

const SIZES = [
  { width: 1280, height: 820 },
  { width: 900, height: 620 },
];

const STAGED = {
  buildId: 'c0ffee00c0ffee00c0ffee00c0ffee00', files: 4012, bytes: 6442450944, chunks: 3100,
  plan: { total_chunks: 3050, missing_chunks: 410, total_bytes: 6442450944, missing_bytes: 859832320 },
};

const loggedOut = {
  session_info: { ok: { hasToken: false, server: 'https://builds.example.com', buildRoot: '/home/me/builds', game: '' } },
  login: { error: 'http 401: the access token was not accepted by the server at https://builds.example.com' },
};

// Every drawn feed row is laid out and painted as drawn, wherever it sits: none is left an
// empty card by the browser skipping its content.
const skippedRows = (page) => page.evaluate(() => [...document.querySelectorAll('#rows > .row:not([hidden])')]
  .filter((row) => !row.querySelector('.row-main').checkVisibility({ contentVisibilityAuto: true }))
  .map((row) => row.dataset.key));

for (const viewport of SIZES) {
  const tag = `${viewport.width}x${viewport.height}`;

  test(`a fetch from a row leaves every row drawn, before and after its cancel, at ${tag}`, async () => {
    await withPage({ answers: catalogueAnswers({ fetch: { hold: true }, cancel_op: { ok: null } }), viewport }, async (p) => {
      const { page } = p;
      await page.waitForSelector('.row');
      await page.click('.row[data-key="v:2.0.0"] [data-action="row-fetch"]');
      await p.waitForCall('fetch');
      await p.emit('op-progress', { phase: 'download', done: 40, total: 100 });
      await page.waitForSelector('.row[data-key="v:2.0.0"] .mini-bar');
      assert.deepEqual(await skippedRows(page), []);
      await p.screenshot(`row-fetch-${tag}.png`);
      await page.click('.row[data-key="v:2.0.0"] [data-action="cancel-op"]');
      await p.settle('fetch', { cancelled: 'operation cancelled' });
      await page.waitForFunction(() => !state.transfer && !state.loading);
      assert.deepEqual(await skippedRows(page), []);
    });
  });

  test(`an upload's progress and its Cancel come into view as it starts, at ${tag}`, async () => {
    await withPage({ answers: catalogueAnswers({ stage: { ok: STAGED }, publish: { hold: true } }), viewport }, async (p) => {
      const { page } = p;
      await page.waitForSelector('.row');
      await page.click('.nav-item[data-page="commit"]');
      await page.evaluate(() => { stageFolder('/out/game'); });
      await page.waitForSelector('.negotiate');
      await page.fill('[data-field="platform"]', 'win64');
      await page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
      await page.click('#publish-btn');
      await p.waitForCall('publish');
      const place = await page.evaluate(() => {
        const view = document.querySelector('.main').getBoundingClientRect();
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        const inView = (r) => r.top >= view.top && r.bottom <= view.bottom;
        return { bar: inView(box('#op-bar')), cancel: inView(box('.commit-foot [data-action="cancel-op"]')) };
      });
      assert.deepEqual(place, { bar: true, cancel: true });
      await p.screenshot(`upload-${tag}.png`);
      await p.settle('publish', { cancelled: 'operation cancelled' });
    });
  });

  test(`the sign-in card keeps its fields in place when an error line appears, at ${tag}`, async () => {
    await withPage({ answers: loggedOut, viewport }, async (p) => {
      const { page } = p;
      await page.waitForSelector('#login-token');
      // Where the fields sit on the sign-in screen: a small window may scroll to show the error
      // line, which moves them in the view but not on the screen's content.
      const places = () => page.evaluate(() => ['#login-server', '#login-token', '#login-root', 'form button[type="submit"]']
        .map((sel) => Math.round(document.querySelector(sel).getBoundingClientRect().top + document.querySelector('.login').scrollTop)));
      const before = await places();
      await page.fill('#login-token', 'tok-123');
      await page.click('form button[type="submit"]');
      await page.waitForSelector('#login-error');
      assert.deepEqual(await places(), before);
      // The whole line is in the window.
      const line = await page.evaluate(() => {
        const view = document.querySelector('.login').getBoundingClientRect();
        const r = document.querySelector('#login-error').getBoundingClientRect();
        return r.height > 0 && r.top >= view.top && r.bottom <= view.bottom + 0.5;
      });
      assert.equal(line, true);
      await p.screenshot(`login-error-${tag}.png`);
    });
  });
}

test('the staged folder names its chunk count beside the distinct count the price uses, once when they agree', async () => {
  const cases = [
    { staged: STAGED, facts: '4,012 files · 6.00 GiB · 3,100 chunks, 3,050 distinct' },
    { staged: { ...STAGED, chunks: 3050 }, facts: '4,012 files · 6.00 GiB · 3,050 chunks' },
  ];
  await withPage({ answers: catalogueAnswers({ stage: cases.map((c) => ({ ok: c.staged })) }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.click('.nav-item[data-page="commit"]');
    for (const [i, c] of cases.entries()) {
      await page.evaluate(() => { stageFolder('/out/game'); });
      await p.waitForCall('stage', i + 1);
      await page.waitForFunction((n) => document.querySelectorAll('.zone-lines > *')[1]?.textContent === n, c.facts);
    }
  });
});

test('the staged folder says how many links and hidden names it left out, and nothing when none', async () => {
  const cases = [
    { skipped: { skippedLinks: 3, skippedHidden: 12 }, note: 'left out 3 links and 12 hidden files or folders' },
    { skipped: { skippedLinks: 1, skippedHidden: 0 }, note: 'left out 1 link' },
    { skipped: { skippedLinks: 0, skippedHidden: 1 }, note: 'left out 1 hidden file or folder' },
    { skipped: { skippedLinks: 0, skippedHidden: 0 }, note: STAGED.buildId },
  ];
  await withPage({ answers: catalogueAnswers({ stage: cases.map((c) => ({ ok: { ...STAGED, ...c.skipped } })) }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.click('.nav-item[data-page="commit"]');
    for (const [i, c] of cases.entries()) {
      await page.evaluate(() => { stageFolder('/out/game'); });
      await p.waitForCall('stage', i + 1);
      // The line after the folder's facts.
      await page.waitForFunction((n) => document.querySelectorAll('.zone-lines > *')[2]?.textContent === n, c.note);
    }
  });
});

test('the delete question names the checkout by its folder and its size', async () => {
  const storage = {
    cache: { chunks: 0, chunk_bytes: 0, manifests: 0, manifest_bytes: 0 }, cachePath: '/c', checkoutBytes: 1280,
    checkouts: [{ game: 'orbit', platform: 'win64', name: 'live', path: PATHS.liveWin, buildId: 'x', bytes: 1280, exists: true }],
  };
  await withPage({ answers: catalogueAnswers({ storage: { ok: storage } }), dialogs: { confirm: { ok: false } } }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    const asked = async () => (await p.calls()).filter((c) => c.name === 'dialog.confirm').map((c) => c.args.message);
    // From a feed row before any storage report: the size of the build the checkout holds.
    await page.locator('.row[data-key="v:1.7.0"] [data-action="delete-checkout"]').click();
    await p.waitForCall('dialog.confirm');
    // From Settings: the size the storage report measured on disk.
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    await page.locator('.set-row [data-action="delete-checkout"]').first().click();
    await p.waitForCall('dialog.confirm', 2);
    assert.deepEqual(await asked(), [
      `Delete the checkout ${PATHS.liveWin} (2.00 GiB)? This removes its files from disk.`,
      `Delete the checkout ${PATHS.liveWin} (1.3 KiB)? This removes its files from disk.`,
    ]);
  });
});

test('Open folder without a file manager to answer says so and gives the folder to copy', async () => {
  const answers = catalogueAnswers({
    open_checkout: [{ ok: null }, { error: 'No such file or directory (os error 2)' }, { error: 'unknown managed checkout' }],
  });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    const open = '.row[data-key="v:1.7.0"] [data-action="open-checkout"]';
    const toastSays = (text) => page.waitForFunction((t) => document.querySelector('.toast.error')?.textContent === t, text);
    // xdg-open started and then failed: the host tells the page later.
    await page.click(open);
    await p.waitForCall('open_checkout');
    await p.emit('open-failed', { path: PATHS.liveWin, message: 'xdg-open exited with status 3' });
    await toastSays(`no file manager answered — the folder is ${PATHS.liveWin}`);
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.querySelector('.toast')).userSelect), 'none');
    // xdg-open could not be started at all.
    await page.click(open);
    await p.waitForCall('open_checkout', 2);
    await toastSays(`could not start the file manager: No such file or directory (os error 2) — the folder is ${PATHS.liveWin}`);
    // No such checkout: there is no folder to name.
    await page.click(open);
    await p.waitForCall('open_checkout', 3);
    await toastSays('unknown managed checkout');
  });
});
