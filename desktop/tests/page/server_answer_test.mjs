// A server that stops answering: the refresh control shows the wait from the click on, and the
// title bar's status says when the last refresh got no answer, until the next good one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { emptyData, signedIn, usePage, withPage } from './support/harness.mjs';
import { sampleData } from './support/fixtures.mjs';

usePage();

const NOT_RESPONDING = 'the server at https://builds.example.com is not responding';

test('the refresh control spins while the games list waits, not only while the builds do', async () => {
  const answers = signedIn({ list_games: [{ ok: ['orbit'] }, { hold: true }], refresh: [{ ok: sampleData() }, { hold: true }] });
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('.stream-link');
    const control = p.page.locator('.titlebar [data-action="refresh"]');
    await control.click();
    await p.waitForCall('list_games', 2);
    await p.drain();
    assert.equal(await control.isDisabled(), true);
    assert.equal(await control.locator('.icon').evaluate((e) => getComputedStyle(e).animationName), 'spin');
    await p.settle('list_games', { ok: ['orbit'] });
    await p.waitForCall('refresh', 2);
    assert.equal(await control.locator('.icon').evaluate((e) => getComputedStyle(e).animationName), 'spin');
    await p.settle('refresh', { ok: sampleData() });
    await p.page.waitForSelector('.titlebar [data-action="refresh"]:not([disabled])');
  });
});

test('the status says the server is not answering after a refresh it left unanswered, and connected after the next good one', async () => {
  const cases = [
    // [the failed refresh's error, what the status says after it]
    [NOT_RESPONDING, 'server not answering'],
    ['io: Connection refused (os error 111)', 'server not answering'],
    // A status is the server's own answer.
    ['http 502: bad gateway', 'connected'],
  ];
  for (const [error, status] of cases) {
    const answers = signedIn({ refresh: [{ ok: emptyData() }, { error }, { ok: emptyData() }] });
    await withPage({ answers }, async (p) => {
      const chip = p.page.locator('.tb-connected');
      await p.waitForCall('refresh');
      await p.drain();
      assert.equal(await chip.innerText(), 'connected');
      await p.page.click('.titlebar [data-action="refresh"]');
      await p.waitForCall('refresh', 2);
      await p.drain();
      assert.equal(await p.page.locator('.toast').innerText(), `could not load builds: ${error}`);
      assert.equal(await chip.innerText(), status, error);
      await p.page.click('.titlebar [data-action="refresh"]');
      await p.waitForCall('refresh', 3);
      await p.drain();
      assert.equal(await chip.innerText(), 'connected', error);
    });
  }
});
