// A publish past its point of no return: once the back end reports the phase "publish" (the
// manifest on its way), the Cancel button is disabled and says why, also after a redraw.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogueAnswers } from './support/catalogue.mjs';

usePage();

const STAGED = {
  buildId: 'c0ffee00c0ffee00c0ffee00c0ffee00', files: 4012, bytes: 6442450944, chunks: 3100,
  plan: { total_chunks: 3050, missing_chunks: 410, total_bytes: 6442450944, missing_bytes: 859832320 },
};
const MiB = 1024 * 1024;

// The Commit page with a staged build and its platform filled in.
async function stagedForWin64(page) {
  await page.waitForSelector('.row');
  await page.click('.nav-item[data-page="commit"]');
  await page.evaluate(() => { stageFolder('/work/out/Orbit-2.2.0'); });
  await page.waitForSelector('.negotiate');
  await page.fill('[data-field="platform"]', 'win64');
}

test('Cancel stays for the upload and is disabled with "Publishing…" once the publish is past it', async () => {
  await withPage({ answers: catalogueAnswers({ stage: { ok: STAGED }, publish: { hold: true } }) }, async (p) => {
    const { page } = p;
    await stagedForWin64(page);
    await page.locator('[data-field="stream"]').pressSequentially('nightly');
    await page.click('#publish-btn');
    const cancel = page.locator('#op-cancel');
    await p.emit('op-progress', { phase: 'upload', done: 400 * MiB, total: 820 * MiB });
    await p.drain();
    assert.equal(await cancel.innerText(), 'Cancel');
    assert.equal(await cancel.isDisabled(), false);

    await p.emit('op-progress', { phase: 'publish', done: 820 * MiB, total: 820 * MiB });
    await page.waitForSelector('#op-cancel[disabled]');
    assert.equal(await cancel.innerText(), 'Publishing…');
    assert.equal(await cancel.getAttribute('title'), 'The build is being published: it can no longer be cancelled');
    await page.waitForFunction(() => document.getElementById('op-label').textContent.startsWith('Publishing'));
    await cancel.scrollIntoViewIfNeeded();
    await p.screenshot('publish-past-cancel.png');
    // A redraw keeps it so; a click sends nothing.
    await page.evaluate(() => toast('hello'));
    assert.equal(await cancel.innerText(), 'Publishing…');
    await cancel.click({ force: true });
    await p.drain();
    assert.equal((await p.calls()).filter((c) => c.name === 'cancel_op').length, 0);
    await p.settle('publish', { ok: 'Published c0ffee00c0 — uploaded 820.0 MiB, advanced nightly' });
    await page.waitForFunction(() => !state.transfer);
  });
});

test('a Cancel pressed during the upload keeps its own label until the publish passes the point', async () => {
  await withPage({ answers: catalogueAnswers({ stage: { ok: STAGED }, publish: { hold: true }, cancel_op: { ok: null } }) }, async (p) => {
    const { page } = p;
    await stagedForWin64(page);
    await page.click('#publish-btn');
    await p.emit('op-progress', { phase: 'upload', done: 800 * MiB, total: 820 * MiB });
    await page.click('#op-cancel');
    await p.waitForCall('cancel_op');
    assert.equal(await page.locator('#op-cancel').innerText(), 'Cancelling…');
    // Too late: the back end went on with the manifest and says so.
    await p.emit('op-progress', { phase: 'publish', done: 820 * MiB, total: 820 * MiB });
    await page.waitForFunction(() => document.getElementById('op-cancel').textContent === 'Publishing…');
    assert.equal(await page.locator('#op-cancel').isDisabled(), true);
    await p.settle('publish', { ok: 'Published c0ffee00c0 — uploaded 820.0 MiB' });
    await page.waitForFunction(() => !state.transfer);
  });
});

// The chunks that went up before an upload stopped are on the server: the staged build's price is
// asked again, whichever way the upload ended short of publishing.
test('a cancelled or failed upload prices the staged build again', async () => {
  const later = { total_chunks: 3050, missing_chunks: 318, total_bytes: 6442450944, missing_bytes: 245051392 };
  const cases = [
    // [how the upload ends, its toast]
    [{ cancelled: 'operation cancelled' }, 'Upload cancelled — the staged build stays in the local cache'],
    [{ error: 'the server at https://builds.example.com is not responding' }, 'the server at https://builds.example.com is not responding'],
  ];
  for (const [end, toastText] of cases) {
    const answers = catalogueAnswers({ stage: { ok: STAGED }, publish: { hold: true }, upload_price: { ok: later } });
    await withPage({ answers }, async (p) => {
      const { page } = p;
      await stagedForWin64(page);
      assert.equal(await page.locator('#commit-note').innerText(), '820.0 MiB to upload');
      await page.click('#publish-btn');
      await p.waitForCall('publish');
      await p.emit('op-progress', { phase: 'upload', done: 586 * MiB, total: 820 * MiB });
      await p.settle('publish', end);
      await page.waitForFunction(() => document.getElementById('commit-note')?.textContent === '233.7 MiB to upload');
      assert.deepEqual((await p.calls()).filter((c) => c.name === 'upload_price').map((c) => c.args),
        [{ buildId: STAGED.buildId }]);
      assert.match(await page.locator('.negotiate').innerText(), /90% already on the server · 2,732 of 3,050 chunks/);
      assert.match(await page.locator('.negotiate').innerText(), /318 new · 233\.7 MiB to upload/);
      assert.equal(await page.locator('.toast').innerText(), toastText);
    });
  }
});

test('a price that cannot be asked again says so', async () => {
  const answers = catalogueAnswers({ stage: { ok: STAGED }, publish: { cancelled: 'operation cancelled' }, upload_price: { error: 'timed out' } });
  await withPage({ answers }, async (p) => {
    await stagedForWin64(p.page);
    await p.page.click('#publish-btn');
    await p.page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'could not price the upload again: timed out');
  });
});
