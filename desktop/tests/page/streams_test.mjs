// The Streams page: one card per stream name, its tips per platform with what the checkout holds,
// the actions, and the description editor.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogue, catalogueAnswers, IDS, PATHS } from './support/catalogue.mjs';

usePage();

async function openStreams(p) {
  await p.page.waitForSelector('.row');
  await p.page.click('.nav-item[data-page="streams"]');
  await p.page.waitForSelector('.scard');
}
const card = (page, name) => page.locator('.scard').filter({ has: page.locator(`.scard-name[data-stream="${name}"]`) });
const titles = (loc) => loc.locator('.quick button').evaluateAll((bs) => bs.map((b) => b.title));

test('cards: platforms, descriptions, tips, what the checkout holds and the actions', async () => {
  await withPage({ answers: catalogueAnswers({ fetch: { hold: true } }) }, async (p) => {
    const { page } = p;
    await openStreams(p);
    assert.deepEqual(await page.locator('.scard-name').allInnerTexts(), ['nightly', 'live', 'qa']);
    const live = card(page, 'live');
    assert.equal(await live.locator('.scard-head > .dim').innerText(), '2 platforms');
    // The description set only on the second record is the card's.
    assert.equal(await live.locator('.desc > span').innerText(), 'What players run');
    assert.equal(await card(page, 'qa').locator('.scard-head > .dim').innerText(), '1 platform');
    assert.equal(await card(page, 'qa').locator('.desc > span').innerText(), 'no description');

    const [liveWin, liveLinux] = [live.locator('.tip').nth(0), live.locator('.tip').nth(1)];
    assert.match(await liveWin.locator('.have').innerText(), /you have 1\.7\.0\s+1 behind/);
    assert.deepEqual(await titles(liveWin), ['Open folder', 'Get latest — update this checkout', 'Delete checkout']);
    assert.equal(await liveLinux.locator('.have').innerText(), 'not downloaded');
    assert.deepEqual(await titles(liveLinux), ['Get latest']);
    const nightlyLinux = card(page, 'nightly').locator('.tip').nth(1);
    assert.equal(await nightlyLinux.locator('.have').innerText(), 'you have the latest');
    assert.deepEqual(await titles(nightlyLinux), ['Open folder', 'Fetch again — verify and repair', 'Delete checkout']);
    assert.equal(await nightlyLinux.locator('[data-action="delete-checkout"]').getAttribute('data-path'), PATHS.nightlyLinux);
    assert.match(await nightlyLinux.locator('.tip-top').innerText(), /Broken/);

    // A tip outside the feed: its short id, no status, no actions, not clickable.
    const qa = card(page, 'qa').locator('.tip');
    assert.match(await qa.locator('.tip-top').innerText(), new RegExp(`ps5\\s+${IDS.gone.slice(0, 10)}\\s+TIP$`));
    assert.equal(await qa.locator('.status').count(), 0);
    assert.equal(await qa.locator('.quick button').count(), 0);
    assert.equal(await qa.getAttribute('title'), 'build not in the recent list');
    assert.equal(await qa.getAttribute('data-action'), null);

    // Get latest into the live checkout: the card shows the running fetch with Cancel.
    await liveWin.locator('[data-action="chain-fetch"]').click();
    assert.deepEqual((await p.calls()).find((c) => c.name === 'fetch').args, { request: { buildId: IDS.w200, platform: 'win64', stream: 'live' } });
    assert.equal(await page.evaluate(() => state.page), 'streams');
    await page.waitForSelector('.scard .row-fill', { state: 'attached' });
    assert.deepEqual(await titles(card(page, 'live').locator('.tip').nth(0)), ['Cancel']);
    assert.ok(await card(page, 'live').locator('.tip').nth(1).locator('[data-action="chain-fetch"]').isDisabled());
    await p.settle('fetch', { ok: 'ok' });
    await page.waitForFunction(() => !state.transfer && !state.loading);

    // A panel opens the tip's detail on its platform; the name filters the Builds page.
    await card(page, 'live').locator('.tip').nth(1).locator('.tip-meta').click();
    assert.deepEqual(await page.evaluate(() => [state.page, state.detail.key, state.detail.platform]), ['detail', 'v:2.0.0', 'linux']);
    await page.click('.nav-item[data-page="streams"]');
    await page.click('.scard-name[data-stream="nightly"]');
    assert.deepEqual(await page.evaluate(() => [state.page, state.streamFilter]), ['builds', 'nightly']);
  });
});

test('no streams, and data still loading', async () => {
  await withPage({ answers: catalogueAnswers({ refresh: { ok: { ...catalogue(), streams: [] } } }) }, async (p) => {
    await p.page.waitForSelector('.row');
    await p.page.click('.nav-item[data-page="streams"]');
    assert.equal(await p.page.locator('.empty').innerText(), 'no streams yet — publish a build to a stream from the Commit screen or `tavra stream set`');
  });
  await withPage({ answers: catalogueAnswers({ refresh: { hold: true } }) }, async (p) => {
    await p.waitForCall('refresh');
    await p.page.click('.nav-item[data-page="streams"]');
    assert.equal(await p.page.locator('.empty').innerText(), 'loading…');
  });
});

test('the description editor: focus, a redraw keeps what was typed, one editor at a time', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await openStreams(p);
    await card(page, 'nightly').locator('[data-action="edit-desc"]').click();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'desc-input');
    assert.equal(await page.inputValue('#desc-input'), 'Latest green build of main');
    assert.equal(await page.getAttribute('#desc-input', 'placeholder'), 'What is this stream for?');
    await page.fill('#desc-input', 'typed but not saved');
    await page.evaluate(() => toast('a price arrived'));
    assert.equal(await page.inputValue('#desc-input'), 'typed but not saved');
    await card(page, 'qa').locator('[data-action="edit-desc"]').click();
    assert.equal(await page.locator('#desc-input').count(), 1);
    assert.equal(await page.inputValue('#desc-input'), '');
    assert.equal(await card(page, 'qa').locator('#desc-input').count(), 1);
  });
});

test('saving: the text as typed (also empty), a reload after success and after failure', async () => {
  const answers = catalogueAnswers({ describe_stream: [{ ok: null }, { error: 'forbidden: <admin only>' }] });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await openStreams(p);
    const refreshes = async () => (await p.calls()).filter((c) => c.name === 'refresh').length;
    let before = await refreshes();
    await card(page, 'live').locator('[data-action="edit-desc"]').click();
    await page.fill('#desc-input', '');
    await page.press('#desc-input', 'Enter');
    await p.waitForCall('describe_stream');
    assert.deepEqual((await p.calls()).find((c) => c.name === 'describe_stream').args, { name: 'live', description: '' });
    assert.equal(await page.evaluate(() => state.editDesc), null);
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === 'refresh').length > n, before);

    before = await refreshes();
    await card(page, 'qa').locator('[data-action="edit-desc"]').click();
    await page.fill('#desc-input', '  PS5 cert  ');
    await page.click('.desc-form button[type="submit"]');
    await page.waitForSelector('.toast.error');
    assert.equal(await page.locator('.toast').innerText(), 'forbidden: <admin only>');
    assert.deepEqual((await p.calls()).filter((c) => c.name === 'describe_stream')[1].args, { name: 'qa', description: '  PS5 cert  ' });
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === 'refresh').length > n, before);
  });
});
