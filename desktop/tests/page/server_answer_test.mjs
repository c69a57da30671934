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
    assert.equal(await control.getAttribute('aria-busy'), 'true');
    assert.equal(await control.locator('.icon').evaluate((e) => getComputedStyle(e).animationName), 'spin');
    await p.settle('list_games', { ok: ['orbit'] });
    await p.waitForCall('refresh', 2);
    assert.equal(await control.locator('.icon').evaluate((e) => getComputedStyle(e).animationName), 'spin');
    await p.settle('refresh', { ok: sampleData() });
    await p.page.waitForSelector('.titlebar [data-action="refresh"]:not([aria-busy])');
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

test('the status turns at the first request left unanswered and back at any answer', async () => {
  const MiB = 1024 * 1024;
  // [what fails first, then what answers]
  const cases = [
    ['the games list', 'a price'],
    ['the builds', 'a transfer\'s chunk'],
  ];
  for (const [failing, answering] of cases) {
    const answers = signedIn({
      list_games: failing === 'the games list' ? [{ ok: ['orbit'] }, { error: NOT_RESPONDING }] : { ok: ['orbit'] },
      refresh: failing === 'the games list' ? [{ ok: sampleData() }, { hold: true }] : [{ ok: sampleData() }, { error: NOT_RESPONDING }],
      preflight: { hold: true },
      fetch: { hold: true },
    });
    await withPage({ answers }, async (p) => {
      const chip = p.page.locator('.tb-connected');
      await p.page.waitForSelector('.stream-link');
      await p.waitForCall('preflight');
      assert.equal(await chip.innerText(), 'connected');
      if (answering === 'a transfer\'s chunk') {
        await p.page.evaluate(() => { runTransfer({ kind: 'fetch', label: '2.2.0', phase: 'download' }, 'fetch', {}, 'cancelled'); });
      }
      await p.page.click('.titlebar [data-action="refresh"]');
      // Said at the first unanswered request, while the builds may still be waiting.
      await p.page.waitForFunction(() => document.querySelector('.tb-connected')?.textContent === 'server not answering');
      if (answering === 'a price') {
        await p.settle('preflight', { ok: { total_chunks: 4, missing_chunks: 1, total_bytes: 40, missing_bytes: 10 } });
      } else {
        await p.emit('op-progress', { phase: 'download', done: 0, total: 300 * MiB });
        await p.drain();
        assert.equal(await chip.innerText(), 'server not answering', 'no byte has moved yet');
        await p.emit('op-progress', { phase: 'download', done: 8 * MiB, total: 300 * MiB });
      }
      await p.page.waitForFunction(() => document.querySelector('.tb-connected')?.textContent === 'connected');
    });
  }
});

test('a transfer whose bytes stand still says it is waiting for the server until they move', async () => {
  const MiB = 1024 * 1024;
  const T = new Date('2026-03-01T12:00:00Z');
  const kinds = [
    ['fetch', 'download', 'Downloading'],
    ['publish', 'upload', 'Uploading'],
  ];
  for (const [kind, phase, word] of kinds) {
    await withPage({ answers: signedIn({ [kind]: { hold: true } }), clock: T }, async (p) => {
      const { page } = p;
      await page.waitForSelector('.sidebar');
      // Installed time flows with the wall clock; pause it so only the test moves it.
      await page.clock.pauseAt(new Date('2026-03-01T12:10:00Z'));
      await page.evaluate(([k, ph]) => { runTransfer({ kind: k, label: 'x', phase: ph }, k, {}, 'cancelled'); }, [kind, phase]);
      await p.emit('op-progress', { phase, done: 40 * MiB, total: 300 * MiB });
      const chip = page.locator('.tb-connected');
      const label = () => page.evaluate(() => progressLabel(state.transfer));
      // Events keep coming every 150 ms with the same count: that is no movement.
      for (let i = 0; i < 4; i++) {
        await page.clock.runFor(1000);
        await p.emit('op-progress', { phase, done: 40 * MiB, total: 300 * MiB });
      }
      await p.drain();
      assert.equal(await chip.innerText(), 'connected');
      assert.doesNotMatch(await label(), /waiting/);
      await page.clock.runFor(1000);
      await page.waitForFunction(() => document.querySelector('.tb-connected')?.textContent === 'waiting for the server');
      assert.match(await label(), new RegExp(`^${word} · \\d+% — waiting for the server$`));
      await p.emit('op-progress', { phase, done: 41 * MiB, total: 300 * MiB });
      await page.waitForFunction(() => document.querySelector('.tb-connected')?.textContent === 'connected');
      assert.doesNotMatch(await label(), /waiting/);
      await p.settle(kind, { error: 'stopped' });
      await page.waitForFunction(() => !state.transfer);
    });
  }
});
