// A page loaded again after its view stopped: back on its page, told so, and taking over the long
// command that the host still runs, up to that command's end.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signedIn, usePage, withPage } from './support/harness.mjs';

usePage();

const FETCH_ARGS = JSON.stringify({ request: { buildId: 'b1c2d3e4f5a6b7c8', platform: 'linux', stream: 'main' } });

test('a reload keeps the page it was on', async () => {
  await withPage({ answers: signedIn() }, async (p) => {
    await p.page.waitForSelector('.sidebar');
    await p.page.click('.nav-item[data-page="streams"]');
    await p.page.waitForFunction(() => state.page === 'streams');
    await p.page.evaluate(() => location.reload());
    await p.page.waitForSelector('.sidebar');
    assert.equal(await p.page.evaluate(() => state.page), 'streams');
  });
});

test('the running fetch is taken over after a reload, and its end, whatever it is, reaches the page', async () => {
  const ends = [
    { what: 'done', end: { answer: '"Fetched 2 files"' }, toast: { message: 'Fetched 2 files', error: false } },
    { what: 'cancelled', end: { error: 'cancelled', cancelled: true }, toast: { message: 'Fetch cancelled — downloaded chunks are kept for next time', error: false } },
    { what: 'failed', end: { error: 'connection refused', cancelled: false }, toast: { message: 'connection refused', error: true } },
  ];
  for (const c of ends) {
    await withPage({ answers: signedIn() }, async (p) => {
      await p.page.waitForSelector('.sidebar');
      await p.emit('view-reloaded', { calls: [{ id: 7, name: 'fetch', args: FETCH_ARGS }] });
      await p.page.waitForFunction(() => state.transfer !== null);
      assert.deepEqual(await p.page.evaluate(() => [state.transfer.kind, state.transfer.buildId, state.toast.message]),
        ['fetch', 'b1c2d3e4f5a6b7c8', 'The view stopped unexpectedly and was reloaded'], c.what);
      await p.emit('op-progress', { phase: 'download', done: 5, total: 10 });
      assert.deepEqual(await p.page.evaluate(() => [state.transfer.done, state.transfer.total]), [5, 10], c.what);
      // Another call's answer is not this one's.
      await p.emit('carried-answer', { id: 8, answer: 'null' });
      await p.drain();
      assert.equal(await p.page.evaluate(() => state.transfer !== null), true, c.what);
      const refreshes = (await p.callNames()).filter((n) => n === 'refresh').length;
      await p.emit('carried-answer', { id: 7, ...c.end });
      await p.page.waitForFunction(() => state.transfer === null);
      assert.deepEqual(await p.page.evaluate(() => state.toast), c.toast, c.what);
      await p.waitForCall('refresh', refreshes + 1);
    });
  }
});
