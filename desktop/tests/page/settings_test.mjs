// The Settings dialog and its actions: the storage report, clearing the cache, deleting and opening
// checkouts, the build root and signing out; every confirmation answered no calls nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogueAnswers, IDS, PATHS } from './support/catalogue.mjs';

usePage();

const STORAGE = {
  cache: { chunks: 5120, chunk_bytes: 9663676416, manifests: 7, manifest_bytes: 1048576 },
  cachePath: '/home/me/.tavra/store',
  checkouts: [
    { game: 'orbit', platform: 'win64', name: 'live', path: PATHS.liveWin, buildId: IDS.w170, bytes: 2147483648, exists: true },
    { game: 'orbit', platform: 'win64', name: `build:${IDS.bare}`, path: PATHS.pinned, buildId: IDS.bare, bytes: 0, exists: false },
  ],
  checkoutBytes: 2147483648,
};

const ready = (p) => p.page.waitForSelector('.row');
const names = async (p) => (await p.calls()).map((c) => c.name);
// Calls since the n-th, without the price questions that every redraw may ask.
const after = async (p, n) => (await names(p)).slice(n).filter((x) => x !== 'preflight');

test('the dialog: sign-in line, build root, storage report and checkout rows', async () => {
  await withPage({ answers: catalogueAnswers({ storage: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('[data-action="open-settings"]');
    assert.match(await page.locator('.dialog').innerText(), /Calculating local storage…/);
    await p.settle('storage', { ok: STORAGE });
    await page.waitForSelector('.set-row');
    const text = await page.locator('.dialog').innerText();
    assert.match(text, /Signed in to builds\.example\.com as ada\.lovelace\./);
    assert.match(text, /\/home\/me\/builds/);
    assert.match(text, /Cache: 9\.00 GiB · 5120 chunks · 7 builds/);
    assert.match(text, /Checkouts: 2\.00 GiB · 1 local build\n/);
    const rows = page.locator('.set-row');
    assert.match(await rows.nth(0).innerText(), /orbit\/win64\/live[\s\S]*2\.00 GiB[\s\S]*Open[\s\S]*Delete/);
    assert.match(await rows.nth(1).innerText(), /missing/);
    assert.equal(await rows.nth(1).locator('[data-action="open-checkout"]').count(), 0);
    assert.deepEqual(await page.locator('.dialog-foot button').allInnerTexts(), ['Sign out', 'Change build root', 'Done']);
    await page.click('.dialog-foot [data-action="close-settings"]');
    assert.equal(await page.locator('.dialog').count(), 0);
  });
});

test('no build root, no checkouts, and a storage report that fails', async () => {
  const answers = catalogueAnswers({
    session_info: { ok: { hasToken: true, server: 'http://127.0.0.1:9', buildRoot: '', game: 'orbit' } },
    storage: [{ ok: { ...STORAGE, checkouts: [], checkoutBytes: 0 } }, { error: 'no home directory available for the local cache' }],
  });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-checkouts');
    const text = await page.locator('.dialog').innerText();
    assert.match(text, /Not set\s+Choose where fetched builds are materialized\./);
    assert.match(text, /No managed checkouts\./);
    assert.match(text, /Signed in to 127\.0\.0\.1:9 as/);
    assert.equal(await page.locator('[data-action="change-root"]').innerText(), 'Choose build root');
    await page.click('.dialog-foot [data-action="close-settings"]');
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.toast.error');
    assert.equal(await page.locator('.toast').innerText(), 'no home directory available for the local cache');
    assert.equal(await page.evaluate(() => state.storage), null);
    assert.match(await page.locator('.dialog').innerText(), /Calculating local storage…/);
  });
});

test('confirmations answered no call nothing', async () => {
  await withPage({ answers: catalogueAnswers({ storage: { ok: STORAGE } }), dialogs: { confirm: { ok: false } } }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    const n = (await names(p)).length;
    await page.click('[data-action="clear-cache"]');
    await page.locator('.set-row [data-action="delete-checkout"]').first().click();
    await page.click('.dialog-foot [data-action="close-settings"]');
    await page.locator('.row [data-action="delete-checkout"]').first().click();
    await page.waitForFunction((k) => window.__fake.calls.length >= k + 3, n);
    await p.drain();
    const calls = (await p.calls()).slice(n);
    assert.deepEqual(calls.map((c) => c.name), ['dialog.confirm', 'dialog.confirm', 'dialog.confirm']);
    assert.equal(calls[0].args.message, 'Clear every cached chunk and manifest? Your downloaded checkouts stay on disk, but builds will download again when needed.');
    assert.equal(calls[1].args.message, `Delete the checkout ${PATHS.liveWin} (2.00 GiB)? This removes its files from disk.`);
  });
});

test('clear cache on yes: the toast and a fresh storage report, no reload of the data', async () => {
  const answers = catalogueAnswers({ storage: { ok: STORAGE }, clear_cache: { ok: { manifests_removed: 7, chunks_removed: 5120, bytes_freed: 9663676416, bytes_kept: 0 } } });
  await withPage({ answers, dialogs: { confirm: { ok: true } } }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    const n = (await names(p)).length;
    await page.click('[data-action="clear-cache"]');
    await p.waitForCall('storage', 2);
    assert.deepEqual(await after(p, n), ['dialog.confirm', 'clear_cache', 'storage']);
    assert.deepEqual(await page.evaluate(() => state.toast), { message: 'Cleared 9.00 GiB of cached downloads', error: false });
  });
});

test('clear cache is off while a transfer runs, with a title that says why', async () => {
  const answers = catalogueAnswers({ storage: { ok: STORAGE }, fetch: { hold: true } });
  await withPage({ answers, dialogs: { confirm: { ok: true } } }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:1.9.0"] [data-action="row-fetch"]');
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    const button = page.locator('[data-action="clear-cache"]');
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.getAttribute('title'), 'Wait for the running fetch to finish before clearing the cache.');
    await page.evaluate(() => clearCache());
    await p.settle('fetch', { ok: 'ok' });
    await page.waitForFunction(() => !state.transfer && !state.loading);
    assert.equal(await button.isDisabled(), false);
    assert.equal(await button.getAttribute('title'), null);
    await p.drain();
    assert.equal((await names(p)).filter((x) => x === 'dialog.confirm' || x === 'clear_cache').length, 0);
  });
});

test('clearing: the dialog says so and the prices wait until the new figures come', async () => {
  const emptied = { ...STORAGE, cache: { chunks: 0, chunk_bytes: 0, manifests: 0, manifest_bytes: 0 } };
  const answers = catalogueAnswers({
    storage: [{ ok: STORAGE }, { hold: true }],
    clear_cache: { hold: true },
  });
  await withPage({ answers, dialogs: { confirm: { ok: true } } }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    await page.click('[data-action="clear-cache"]');
    await p.waitForCall('clear_cache');
    await page.waitForSelector('.set-cache:has-text("Cache: clearing cached downloads…")');
    const button = page.locator('[data-action="clear-cache"]');
    assert.equal(await button.innerText(), 'Clearing…');
    assert.equal(await button.isDisabled(), true);
    // No price that counted the old chunks is shown while they go.
    assert.equal(await page.evaluate(() => [...state.plans.values()].some((v) => v !== 'loading')), false);
    await p.settle('clear_cache', { ok: { manifests_removed: 7, chunks_removed: 5120, bytes_freed: 9663676416, bytes_kept: 0 } });
    await p.waitForCall('storage', 2);
    assert.match(await page.locator('.set-cache').innerText(), /clearing cached downloads…/);
    await p.settle('storage', { ok: emptied });
    await page.waitForSelector('.set-cache:has-text("Cache: 0 B · 0 chunks · 0 builds")');
    assert.equal(await button.innerText(), 'Clear cached downloads');
    assert.equal(await button.isDisabled(), false);
  });
});

test('clear cache on yes drops a staged build: its chunks went with the cache', async () => {
  const staged = { buildId: 'c0ffee00c0ffee00c0ffee00c0ffee00', files: 3, bytes: 4096, chunks: 2, plan: { missing_bytes: 4096 } };
  const answers = catalogueAnswers({
    storage: { ok: STORAGE }, stage: { ok: staged },
    clear_cache: { ok: { manifests_removed: 1, chunks_removed: 2, bytes_freed: 4096, bytes_kept: 0 } },
  });
  await withPage({ answers, dialogs: { confirm: { ok: true } } }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.nav-item[data-page="commit"]');
    await page.evaluate(() => { stageFolder('/out/game'); });
    await page.waitForSelector('.zone-button .mono');
    assert.equal(await page.locator('.zone-button .mono').innerText(), staged.buildId);
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    await page.click('[data-action="clear-cache"]');
    await p.waitForCall('storage', 2);
    await page.click('.dialog-foot [data-action="close-settings"]');
    await page.waitForSelector('.zone-button:not(:has(.mono))');
    assert.equal(await page.evaluate(() => state.commit.staged), null);
    assert.match(await page.locator('.zone-button').innerText(), /Drop the build output folder here/);
  });
});

test('delete checkout on yes: from a feed row reloads the data only; from the dialog the report too; a failure only toasts', async () => {
  const answers = catalogueAnswers({ storage: { ok: STORAGE }, delete_checkout: [{ ok: 2147483648 }, { ok: 1280 }, { error: 'unknown managed checkout' }] });
  await withPage({ answers, dialogs: { confirm: { ok: true } } }, async (p) => {
    const { page } = p;
    await ready(p);
    let n = (await names(p)).length;
    await page.locator('.row[data-key="v:1.7.0"] [data-action="delete-checkout"]').click();
    await p.waitForCall('refresh', 2);
    assert.deepEqual(await after(p, n), ['dialog.confirm', 'delete_checkout', 'refresh']);
    assert.deepEqual((await p.calls()).find((c) => c.name === 'delete_checkout').args, { path: PATHS.liveWin });
    assert.deepEqual(await page.evaluate(() => state.toast), { message: 'Deleted checkout (2.00 GiB)', error: false });

    await page.waitForFunction(() => !state.loading);
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    n = (await names(p)).length;
    await page.locator('.set-row [data-action="delete-checkout"]').nth(1).click();
    await p.waitForCall('refresh', 3);
    assert.deepEqual((await after(p, n)).sort(), ['delete_checkout', 'dialog.confirm', 'refresh', 'storage']);
    assert.equal(await page.evaluate(() => state.toast.message), 'Deleted checkout (1.3 KiB)');

    await page.waitForFunction(() => !state.loading);
    n = (await names(p)).length;
    await page.locator('.set-row [data-action="delete-checkout"]').first().click();
    await page.waitForSelector('.toast.error');
    assert.equal(await page.locator('.toast').innerText(), 'unknown managed checkout');
    await p.drain();
    assert.deepEqual(await after(p, n), ['dialog.confirm', 'delete_checkout']);
  });
});

test('change build root, open a checkout, and sign out', async () => {
  const answers = catalogueAnswers({
    storage: { ok: STORAGE },
    set_build_root: [{ ok: '/data/builds' }, { error: 'could not save settings.json: read-only file system' }],
    open_checkout: { error: 'unknown managed checkout' },
    logout: [{ error: 'could not save config.json: disk full' }, { ok: null }],
  });
  const dialogs = { pickFolder: [{ ok: null }, { ok: '  /data/builds ' }, { ok: '/ro' }] };
  await withPage({ answers, dialogs }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    await page.click('[data-action="change-root"]');
    await p.waitForCall('dialog.pickFolder');
    assert.ok(!(await names(p)).includes('set_build_root'));
    await page.click('[data-action="change-root"]');
    await page.waitForFunction(() => state.toast);
    assert.deepEqual((await p.calls()).find((c) => c.name === 'set_build_root').args, { buildRoot: '  /data/builds ' });
    assert.deepEqual(await page.evaluate(() => [state.buildRoot, state.toast.message]), ['/data/builds', 'Build root is now /data/builds']);
    await page.click('[data-action="change-root"]');
    await page.waitForSelector('.toast.error');
    assert.equal(await page.evaluate(() => state.buildRoot), '/data/builds');

    await page.locator('.set-row [data-action="open-checkout"]').click();
    await p.waitForCall('open_checkout');
    assert.deepEqual((await p.calls()).find((c) => c.name === 'open_checkout').args, { path: PATHS.liveWin });
    await page.waitForFunction(() => state.toast.message === 'unknown managed checkout');

    await page.click('[data-action="logout"]');
    await page.waitForFunction(() => state.toast.message.startsWith('could not save config.json'));
    assert.deepEqual(await page.evaluate(() => [state.view, state.settingsOpen]), ['shell', true]);
    await page.click('[data-action="logout"]');
    await page.waitForSelector('form[data-submit="login"]');
    assert.deepEqual(await page.evaluate(() => [state.user, state.settingsOpen, state.loginError]), ['', false, '']);
    assert.equal(await page.inputValue('#login-server'), 'https://builds.example.com');
    assert.equal(await page.inputValue('#login-root'), '/data/builds');
  });
});

test('a build root changed with a detail open: the detail asks again where its fetch lands', async () => {
  const answers = catalogueAnswers({
    storage: { ok: STORAGE },
    set_build_root: { ok: '/data/builds' },
    destination: [{ ok: PATHS.liveWin }, { ok: '/data/builds/orbit/win64/live' }],
  });
  await withPage({ answers, dialogs: { pickFolder: { ok: '/data/builds' } } }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"] .row-title');
    await page.waitForFunction((path) => state.detail.destPath === path, PATHS.liveWin);
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.set-row');
    await page.click('[data-action="change-root"]');
    await page.waitForFunction(() => state.toast && state.toast.message === 'Build root is now /data/builds');
    await p.drain();
    assert.equal(await page.evaluate(() => state.detail.destPath), '/data/builds/orbit/win64/live');
    const asked = (await p.calls()).filter((c) => c.name === 'destination').map((c) => c.args);
    assert.deepEqual(asked, [{ platform: 'win64', name: 'live' }, { platform: 'win64', name: 'live' }]);
    await page.keyboard.press('Escape');
    assert.match(await page.locator('.main').innerText(), /→ \/data\/builds\/orbit\/win64\/live/);
  });
});
