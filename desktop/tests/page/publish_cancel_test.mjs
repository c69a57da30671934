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
