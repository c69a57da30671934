// The Commit page around staging: the form stays where it was while a folder stages, the staged
// folder is named by its path, an empty folder is said to be empty and its publish is asked about,
// and a disabled Upload & commit says why beside it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { emptyData, usePage, withPage } from './support/harness.mjs';
import { catalogueAnswers, plan } from './support/catalogue.mjs';

usePage();

const STAGED = {
  buildId: 'c0ffee00c0ffee00c0ffee00c0ffee00', files: 4012, bytes: 6442450944, chunks: 3100,
  plan: { total_chunks: 3050, missing_chunks: 410, total_bytes: 6442450944, missing_bytes: 859832320 },
};
const EMPTY = { buildId: 'e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0', files: 0, bytes: 0, chunks: 0, plan: plan(0, 0, 0) };

const countOf = async (p, name) => (await p.calls()).filter((c) => c.name === name).length;

// Where the form's fields are on screen (the Platform field, the first one a user aims at, and the
// release notes below it).
const formPlace = (page) => page.evaluate(() => {
  const box = (sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width)];
  };
  return { platform: box('[data-field="platform"]'), note: box('[data-field="note"]') };
});

for (const viewport of [{ width: 1280, height: 820 }, { width: 900, height: 620 }]) {
  const tag = `${viewport.width}x${viewport.height}`;
  test(`at ${tag} the form keeps its place from the empty zone through staging to a staged folder; at 1280×820 Upload & commit is in view`, async () => {
    await withPage({ answers: catalogueAnswers({ stage: { hold: true } }), viewport }, async (p) => {
      const { page } = p;
      await page.waitForSelector('.row');
      await page.click('.nav-item[data-page="commit"]');
      await page.fill('[data-field="platform"]', 'win64');
      const before = await formPlace(page);
      const places = { before };
      for (const [state, reply] of [['staged', STAGED], ['empty', EMPTY]]) {
        await page.evaluate(() => { stageFolder('/work/out/Orbit-2.2.0/bin'); });
        await p.emit('op-progress', { phase: 'chunk', done: 3 * 1048576, total: 10 * 1048576 });
        await page.waitForSelector('#op-bar');
        places[`staging → ${state}`] = await formPlace(page);
        if (state === 'staged') await p.screenshot(`commit-staging-${tag}.png`);
        await p.settle('stage', { ok: reply });
        await page.waitForSelector('.zone-button.staged');
        places[state] = await formPlace(page);
        await p.screenshot(`commit-${state}-${tag}.png`);
      }
      for (const [when, place] of Object.entries(places)) assert.deepEqual(place, before, when);

      // The staged folder by its path, whole, not by its last name.
      assert.equal(await page.evaluate(() => document.querySelector('.zone-path').textContent), 'No files in /work/out/Orbit-2.2.0/bin');
      await page.evaluate(() => { state.commit.staged = { ...state.commit.staged, files: 4012 }; render(); });
      assert.equal(await page.evaluate(() => document.querySelector('.zone-path').textContent), '/work/out/Orbit-2.2.0/bin');
      if (viewport.height === 820) {
        const main = await page.evaluate(() => document.querySelector('.main').scrollTop);
        const button = await page.locator('#publish-btn').boundingBox();
        assert.equal(main, 0);
        assert.ok(button.y + button.height <= viewport.height, `Upload & commit ends at ${button.y + button.height}`);
      }
    });
  });
}

test('an empty folder: the zone says it holds no files and that hidden ones are skipped; publishing it asks first', async () => {
  const answers = catalogueAnswers({ stage: { ok: EMPTY }, publish: { ok: 'Published e0e0e0e0e0 — uploaded 0 B' } });
  await withPage({ answers, dialogs: { confirm: [{ ok: false }, { ok: true }] } }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.click('.nav-item[data-page="commit"]');
    await page.evaluate(() => { stageFolder('/root'); });
    await page.waitForSelector('.zone-button.empty');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.zone-lines > *')].map((el) => el.textContent)), [
      'No files in /root', 'Hidden files and folders (names starting with ".") are skipped.', EMPTY.buildId, 'Click to stage a different folder.',
    ]);
    // No tick of a good result: the folder icon, in the warning colour.
    assert.equal(await page.evaluate(() => document.querySelector('.zone-icon use').getAttribute('href')), '#i-folder');

    await page.fill('[data-field="platform"]', 'win64');
    await page.fill('[data-field="stream"]', 'nightly ');
    await page.click('#publish-btn');
    await p.waitForCall('dialog.confirm');
    await p.drain();
    assert.deepEqual((await p.calls()).find((c) => c.name === 'dialog.confirm').args, {
      message: 'Publish an empty build and move nightly to it? The staged folder holds no files (hidden files are skipped).',
      title: 'Publish empty build',
    });
    assert.equal(await countOf(p, 'publish'), 0);
    assert.equal(await page.evaluate(() => state.transfer), null);
    await page.fill('[data-field="stream"]', '');
    await page.click('#publish-btn');
    await p.waitForCall('publish');
    assert.equal((await p.calls()).filter((c) => c.name === 'dialog.confirm')[1].args.message,
      'Publish an empty build? The staged folder holds no files (hidden files are skipped).');
    await page.waitForSelector('.committed');
  });
});

test('a folder with files publishes without a question', async () => {
  await withPage({ answers: catalogueAnswers({ stage: { ok: STAGED }, publish: { ok: 'Published' } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.click('.nav-item[data-page="commit"]');
    await page.evaluate(() => { stageFolder('/out/game'); });
    await page.waitForSelector('.zone-button.staged:not(.empty)');
    await page.fill('[data-field="platform"]', 'win64');
    await page.click('#publish-btn');
    await page.waitForSelector('.committed');
    assert.equal(await countOf(p, 'dialog.confirm'), 0);
  });
});

test('Upload & commit says beside it why it is disabled, and follows what is typed', async () => {
  await withPage({ answers: catalogueAnswers({ stage: { ok: STAGED }, fetch: { hold: true } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.click('.nav-item[data-page="commit"]');
    const foot = () => page.evaluate(() => ({
      note: document.getElementById('commit-note').textContent,
      why: document.getElementById('publish-why').textContent,
      disabled: document.getElementById('publish-btn').disabled,
    }));
    // Without a staged build the note says what to do.
    assert.deepEqual(await foot(), { note: 'Stage a folder first.', why: '', disabled: true });
    await page.evaluate(() => { stageFolder('/out/game'); });
    await page.waitForSelector('.zone-button.staged');
    assert.deepEqual(await foot(), { note: '820.0 MiB to upload', why: 'Enter a platform to upload.', disabled: true });
    await page.fill('[data-field="platform"]', 'ps5');
    assert.deepEqual(await foot(), { note: '820.0 MiB to upload', why: '', disabled: false });
    await page.fill('[data-field="platform"]', '  ');
    assert.deepEqual(await foot(), { note: '820.0 MiB to upload', why: 'Enter a platform to upload.', disabled: true });
    // A fetch started elsewhere holds the upload back.
    await page.fill('[data-field="platform"]', 'ps5');
    await page.evaluate(() => { startFetch(allGroups()[1], allGroups()[1].builds[0], 'live'); });
    await page.click('.nav-item[data-page="commit"]');
    assert.deepEqual(await foot(), { note: '820.0 MiB to upload', why: 'Wait for the running transfer to finish.', disabled: true });
    await p.settle('fetch', { ok: 'Fetched' });
    await page.waitForFunction(() => !state.transfer && !state.loading);
    assert.deepEqual(await foot(), { note: '820.0 MiB to upload', why: '', disabled: false });
  });
});

test('the Platform placeholder offers the platforms the server knows', async () => {
  for (const [answers, want] of [
    [catalogueAnswers(), 'e.g. win64, linux, ps5'],
    [catalogueAnswers({ refresh: { ok: emptyData() } }), 'e.g. win64'],
  ]) {
    await withPage({ answers }, async (p) => {
      const { page } = p;
      await page.waitForFunction(() => state.data && !state.loading);
      await page.click('.nav-item[data-page="commit"]');
      assert.equal(await page.getAttribute('[data-field="platform"]', 'placeholder'), want);
    });
  }
});
