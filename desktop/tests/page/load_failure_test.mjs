// A catalogue that could not be loaded says so where its builds would be, with a way to try again,
// and the Refresh control sends a fresh request even while an earlier one is still unanswered.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { emptyData, signedIn, usePage, withPage } from './support/harness.mjs';
import { sampleData } from './support/fixtures.mjs';

usePage();

const NOT_RESPONDING = 'the server at https://builds.example.com is not responding';
const EMPTY_TEXT = 'no builds yet — publish one from the Commit screen or `tavra push`';

const refreshCount = async (p) => (await p.callNames()).filter((n) => n === 'refresh').length;

test('a game whose load failed shows the failure and a retry, never the empty catalogue', async () => {
  const answers = signedIn({ refresh: [{ ok: sampleData() }, { error: NOT_RESPONDING }, { hold: true }] });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.stream-link');
    await page.selectOption('[data-change="game"]', 'tundra');
    const failure = page.locator('#rows .load-error');
    await failure.waitFor();
    assert.equal(await failure.locator('p').innerText(), `could not load tundra: ${NOT_RESPONDING}`);
    assert.equal(await page.locator('.toast').innerText(), `could not load builds: ${NOT_RESPONDING}`);
    await p.screenshot('load-failure-retry.png');

    // The retry spins the Refresh control; the failure stays until an answer replaces it.
    await failure.locator('button', { hasText: 'Try again' }).click();
    await p.waitForCall('refresh', 3);
    await p.drain();
    assert.equal(await failure.count(), 1);
    assert.notEqual(await page.locator('#rows').innerText(), EMPTY_TEXT);
    await p.screenshot('load-failure-retrying.png');
    await p.settle('refresh', { ok: sampleData() });
    await page.waitForSelector('#rows .row');
    assert.equal(await failure.count(), 0);
  });
});

test('a game that really has no builds still says so after a retry that answers', async () => {
  const answers = signedIn({ refresh: [{ error: 'http 502: bad gateway' }, { ok: emptyData() }] });
  await withPage({ answers }, async (p) => {
    await p.page.locator('#rows .load-error').waitFor();
    assert.equal(await p.page.locator('#rows .load-error p').innerText(), 'could not load orbit: http 502: bad gateway');
    await p.page.click('#rows [data-action="refresh"]');
    await p.page.waitForFunction((t) => document.getElementById('rows')?.innerText === t, EMPTY_TEXT);
  });
});

test('Refresh and F5 send a fresh refresh while one is unanswered; the stale answer is dropped', async () => {
  const answers = signedIn({ refresh: [{ ok: sampleData() }, { hold: true }] });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.stream-link');
    await page.selectOption('[data-change="game"]', 'tundra');
    await p.waitForCall('refresh', 2);
    await p.drain();
    assert.equal(await page.locator('#rows').innerText(), 'loading…');

    const control = page.locator('.titlebar [data-action="refresh"]');
    await control.click();
    await p.waitForCall('refresh', 3);
    await page.keyboard.press('F5');
    await p.waitForCall('refresh', 4);
    assert.equal(await refreshCount(p), 4);
    assert.equal(await control.locator('.icon').evaluate((e) => getComputedStyle(e).animationName), 'spin');

    // The older two (the game switch's and the click's) answer first, a failure and a stale
    // catalogue: only the latest one's answer is kept.
    const tundra = { ...emptyData(), builds: sampleData().builds.slice(0, 1) };
    assert.equal(await p.held('refresh'), 3);
    await p.settle('refresh', { error: NOT_RESPONDING });
    await p.settle('refresh', { ok: emptyData() });
    await p.settle('refresh', { ok: tundra });
    await page.waitForSelector('#rows .row');
    await p.drain();
    assert.equal(await page.locator('#rows .load-error').count(), 0);
    assert.equal(await page.locator('.toast').count(), 0);
    assert.equal(await page.evaluate(() => state.loading), false);
  });
});
