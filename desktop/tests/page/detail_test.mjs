// The build detail: opening it, the destination rules on a platform switch, destination answers
// for a replaced detail, the fetch part's states, the "newer" banner and the copy buttons.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogue, catalogueAnswers, IDS, PATHS, plan } from './support/catalogue.mjs';

usePage();

const ready = (p) => p.page.waitForSelector('.row');
const detail = (page) => page.evaluate(() => state.detail && { ...state.detail });

test('opening: a row shows its first build, a featured platform button its platform, the first stream as destination', async () => {
  await withPage({ answers: catalogueAnswers({ destination: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"] .row-title');
    assert.deepEqual(await detail(page), { key: 'v:2.0.0', platform: 'win64', dest: 'live', destPath: '' });
    assert.equal(await page.locator('.dest-path').innerText(), '→ …');
    assert.deepEqual((await p.calls()).filter((c) => c.name === 'destination').at(-1).args, { platform: 'win64', name: 'live' });
    await p.settle('destination', { ok: PATHS.liveWin });
    await page.waitForFunction(() => state.detail.destPath !== '');
    assert.equal(await page.locator('.dest-path').innerText(), `→ ${PATHS.liveWin}`);
    await page.click('[data-action="back"]');
    await page.click('.fplat[data-platform="linux"]');
    assert.deepEqual(await detail(page), { key: 'v:2.1.0', platform: 'linux', dest: 'nightly', destPath: '' });
    assert.equal(await page.locator('.dplat.on .ptag').innerText(), 'linux');
    assert.equal(await page.locator('.dplat.on .dim').innerText(), 'flagged broken');
    // A build on no stream: only the pinned copy, asked for as "build:{id}".
    await page.click('[data-action="back"]');
    await page.click('.row[data-key="v:1.9.0"]');
    assert.equal((await detail(page)).dest, '');
    assert.deepEqual(await page.locator('.dest-select option').allInnerTexts(), [`pinned copy — builds/${IDS.w190.slice(0, 8)}`]);
    assert.deepEqual((await p.calls()).filter((c) => c.name === 'destination').at(-1).args, { platform: 'win64', name: `build:${IDS.w190}` });
    // Nothing happens for a group that is not there.
    await page.evaluate(() => openDetail('v:0.0.0'));
    assert.equal((await detail(page)).key, 'v:1.9.0');
  });
});

test('platform switch: the destination follows the streams of the new build', async () => {
  const data = catalogue();
  // 2.0.0 on ps5 sits on its own stream "cert"; on linux it is on live like win64.
  data.streams.push({ name: 'cert', platform: 'ps5', build_id: IDS.p200, updated_at: 5, description: '' });
  const cases = [
    // [group, from platform, chosen dest, to platform, dest after]
    ['v:2.0.0', 'win64', 'live', 'linux', 'live'], // same stream: kept
    ['v:2.0.0', 'win64', 'live', 'ps5', 'cert'], // only on another stream: that one
    ['v:2.1.0', 'win64', 'nightly', 'linux', 'nightly'],
    ['v:1.8.0', 'linux', 'nightly', 'linux', 'nightly'],
    ['v:2.0.0', 'ps5', '', 'win64', ''], // a chosen pinned copy stays pinned
  ];
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    for (const [key, from, dest, to, after] of cases) {
      await page.evaluate(([k, f]) => openDetail(k, f), [key, from]);
      if (dest === '') await page.selectOption('.dest-select', '');
      assert.equal((await detail(page)).dest, dest, `${key} ${from}`);
      await page.click(`[data-action="platform"][data-platform="${to}"]`);
      const d = await detail(page);
      assert.deepEqual([d.platform, d.dest], [to, after], `${key} ${from}→${to}`);
    }
    // Switching to a build on no stream chooses the pinned copy.
    data.streams = data.streams.filter((s) => s.name !== 'cert');
    await page.evaluate((d) => { state.data = d; openDetail('v:2.0.0', 'win64'); }, data);
    await page.click('[data-action="platform"][data-platform="ps5"]');
    assert.equal((await detail(page)).dest, '');
  });
});

test('a destination answer for a replaced detail is dropped', async () => {
  await withPage({ answers: catalogueAnswers({ destination: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"]');
    // The same group on another platform is another detail too.
    await page.click('[data-action="platform"][data-platform="linux"]');
    await page.selectOption('.dest-select', '');
    await p.settle('destination', { ok: '/stale/win64/live' });
    await p.settle('destination', { ok: '/stale/linux/live' });
    await p.drain();
    assert.equal((await detail(page)).destPath, '');
    await p.settle('destination', { ok: '/home/me/builds/orbit/linux/builds/b0400000' });
    await page.waitForFunction(() => state.detail.destPath !== '');
    assert.equal(await page.locator('.dest-path').innerText(), '→ /home/me/builds/orbit/linux/builds/b0400000');
    // A failed answer leaves the path unknown.
    await page.click('[data-action="platform"][data-platform="ps5"]');
    await p.settle('destination', { error: 'choose a build root first' });
    await p.drain();
    assert.equal(await page.locator('.dest-path').innerText(), '→ …');
  });
});

test('fetch part: replacing an older checkout with the tip, the price, and the fetch request', async () => {
  await withPage({ answers: catalogueAnswers({ fetch: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"]');
    await page.waitForFunction(() => state.detail.destPath !== '');
    const text = await page.locator('.fetch-row').innerText();
    assert.match(text, /240\.0 MiB to transfer/);
    assert.match(text, /Only missing chunks are downloaded, then the checkout is staged and swapped in\./);
    // The checkout's build by its version.
    assert.match(text, /Your live checkout has 1\.7\.0 — fetching replaces it with the tip\./);
    // A build without a version by its short id.
    await page.evaluate((id) => { state.data.targets[0].build_id = id; render(); }, IDS.rev5521);
    assert.match(await page.locator('.fetch-row').innerText(), new RegExp(`Your live checkout has ${IDS.rev5521.slice(0, 10)} — fetching`));
    await page.evaluate((id) => { state.data.targets[0].build_id = id; render(); }, IDS.w170);
    assert.equal(await page.locator('[data-action="do-fetch"]').innerText(), 'Update');
    assert.match(await page.locator('.share').innerText(), /88% already local · 890 of 1,010 chunks/);
    assert.match(await page.locator('.manifest').innerText(), /Streams\s+live/);
    assert.equal(await page.locator('.cmd-text').innerText(), 'tavra fetch --version 2.0.0 --game orbit --platform win64');
    await page.click('[data-action="do-fetch"]');
    assert.deepEqual((await p.calls()).find((c) => c.name === 'fetch').args, { request: { buildId: IDS.w200, platform: 'win64', stream: 'live' } });
    // While it runs: the list is disabled and the progress row replaces the button.
    assert.equal(await page.locator('.dest-select').isDisabled(), true);
    assert.equal(await page.locator('#op-cancel').count(), 1);
    // Another build's detail says another fetch runs and offers no fetch.
    await page.click('[data-action="back"]');
    await page.click('.row[data-key="r:cl-5521"]');
    assert.match(await page.locator('.fetch-row').innerText(), /Another fetch is running — wait for it to finish\./);
    assert.equal(await page.locator('[data-action="do-fetch"]').isDisabled(), true);
    assert.equal(await page.locator('.cmd-text').innerText(), `tavra fetch ${IDS.rev5521}`);
    assert.match(await page.locator('.manifest').innerText(), /Streams\s+live \(past\), nightly \(past\)/);
    await p.settle('fetch', { ok: 'ok' });
  });
});

// Ways in which what the local store holds changes under the shown prices: each asks them again.
const STORE_CHANGES = [
  {
    what: 'a cache clear',
    answers: { storage: { ok: { cache: { chunks: 0, chunk_bytes: 0, manifests: 0, manifest_bytes: 0 }, cachePath: '/c', checkouts: [], checkoutBytes: 0 } },
      clear_cache: { ok: { manifests_removed: 1, chunks_removed: 1010, bytes_freed: 2117074944, bytes_kept: 0 } } },
    run: async (p) => {
      await p.page.click('[data-action="open-settings"]');
      await p.page.click('[data-action="clear-cache"]');
      await p.waitForCall('clear_cache');
      await p.page.click('.dialog-foot [data-action="close-settings"]');
    },
  },
  ...[['finished', { ok: 'Fetched 2.0.0' }], ['failed', { error: 'io: Connection reset by peer' }], ['cancelled', { cancelled: 'fetch cancelled' }]].map(([how, reply]) => ({
    what: `a ${how} fetch`,
    answers: { fetch: { hold: true } },
    run: async (p) => {
      await p.page.click('[data-action="do-fetch"]');
      await p.settle('fetch', reply);
      await p.page.waitForFunction(() => !state.transfer && !state.loading);
    },
  })),
];

test('a cache clear and a finished, failed or cancelled fetch ask the shown prices again', async () => {
  for (const c of STORE_CHANGES) {
    const answers = catalogueAnswers({ preflight: { ok: plan(1010, 0, 0) }, ...c.answers });
    await withPage({ answers, dialogs: { confirm: { ok: true } } }, async (p) => {
      const { page } = p;
      await ready(p);
      await page.click('.row[data-key="v:2.0.0"]');
      await page.waitForSelector('.share');
      assert.match(await page.locator('.share').innerText(), /100% already local/, c.what);
      // From now on the store lacks every chunk.
      await p.answer('preflight', { ok: plan(1010, 1010, 314572800) });
      await c.run(p);
      await page.waitForFunction(() => /0% already local · 0 of 1,010 chunks/.test(document.querySelector('.share').innerText), null);
      assert.match(await page.locator('.share').innerText(), /1,010 new · 300\.0 MiB/, c.what);
      assert.match(await page.locator('.fetch-price').innerText(), /300\.0 MiB to transfer/, c.what);
      await page.click('[data-action="back"]');
      await page.waitForFunction(() => /300\.0 MiB/.test(document.querySelector('.row[data-key="v:2.0.0"] .row-price').innerText));
    });
  }
});

test('the two-part bar: the local share green, the new share grey, each figure beside its colour', async () => {
  await withPage({ answers: catalogueAnswers({ preflight: { ok: plan(1010, 1010, 314572800) } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    const colours = async () => page.evaluate(() => {
      const bg = (sel) => getComputedStyle(document.querySelector(sel)).backgroundColor;
      const local = document.createElement('span');
      local.className = 'local';
      document.body.appendChild(local);
      const ok = getComputedStyle(local).color;
      local.remove();
      return {
        have: bg('.share-have'), fresh: bg('.share-new'), haveSwatch: bg('.swatch.have'), newSwatch: bg('.swatch.new'), ok,
        haveWidth: document.querySelector('.share-have').getBoundingClientRect().width,
        legend: [...document.querySelectorAll('.share-legend > span')].map((s) => [s.querySelector('.swatch').className, s.innerText]),
      };
    });
    // Nothing local yet: the whole bar is the new share's grey, not the green of "local".
    await page.click('.row[data-key="v:2.0.0"]');
    await page.waitForSelector('.share');
    let c = await colours();
    assert.equal(c.haveWidth, 0);
    assert.equal(c.have, c.ok);
    assert.notEqual(c.fresh, c.ok);
    assert.deepEqual([c.haveSwatch, c.newSwatch], [c.have, c.fresh]);
    assert.deepEqual(c.legend, [['swatch have', '0% already local · 0 of 1,010 chunks'], ['swatch new', '1,010 new · 300.0 MiB']]);
    await p.screenshot('detail-nothing-local.png');
    // The Commit page's bar reads the same way: green is already on the server.
    await page.evaluate((staged) => {
      state.page = 'commit';
      state.commit.path = '/out/game';
      state.commit.staged = staged;
      render();
    }, { buildId: 'c0ffee00c0ffee00c0ffee00c0ffee00', files: 3, bytes: 4096, chunks: 4, plan: plan(4, 1, 1024) });
    c = await colours();
    assert.deepEqual([c.have, c.haveSwatch, c.newSwatch], [c.ok, c.ok, c.fresh]);
    assert.deepEqual(c.legend, [['swatch have', '75% already on the server · 3 of 4 chunks'], ['swatch new', '1 new · 1.0 KiB to upload']]);
    await p.screenshot('commit-share-bar.png');
  });
});

test('fetch part while pricing and after a failed price', async () => {
  await withPage({ answers: catalogueAnswers({ preflight: { hold: true } }) }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.evaluate(() => openDetail('v:1.9.0'));
    assert.equal(await page.locator('.dedup-wait').innerText(), 'checking local store…');
    assert.equal(await page.locator('[data-action="do-fetch"]').isDisabled(), true);
    assert.equal(await page.locator('.fetch-price').innerText(), '…');
    await page.evaluate(() => { state.plans.set(state.data.builds[5].id, { error: 'server said 500' }); render(); });
    assert.equal(await page.locator('.panel .error').innerText(), 'server said 500');
    assert.equal(await page.locator('[data-action="do-fetch"]').isDisabled(), true);
  });
});

test('up to date on a stream that moved on: the note leads to the tip; the newer banner', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:1.7.0"]');
    await page.waitForFunction(() => state.detail.destPath !== '');
    const row = await page.locator('.fetch-row').innerText();
    assert.match(row, /Up to date/);
    assert.match(row, /This destination already has this build\. Fetch again to verify and repair its files\./);
    assert.match(row, /A newer build is on live — open the tip to update\./);
    assert.deepEqual(await page.locator('.fetch-buttons button').allInnerTexts(), ['Open folder', 'Fetch again', 'Delete']);
    assert.equal(await page.locator('.fetch-buttons [data-action="delete-checkout"]').getAttribute('data-path'), PATHS.liveWin);
    assert.equal(await page.locator('.newer').innerText().then((t) => t.replace(/\s+/g, ' ').trim()), '1 build behind live. Tip is 2.0.0 — fetch ~240.0 MiB to catch up.');
    // The tip is priced for the banner.
    assert.ok((await p.calls()).some((c) => c.name === 'preflight' && c.args.buildId === IDS.w200));
    await page.click('.fetch-row [data-action="detail"]');
    const d = await detail(page);
    assert.deepEqual([d.key, d.platform, d.dest], ['v:2.0.0', 'win64', 'live']);
    // The tip itself has no banner; two behind reads in the plural.
    assert.equal(await page.locator('.newer').count(), 0);
    await page.evaluate(() => openDetail('r:cl-5521'));
    assert.match(await page.locator('.newer').innerText(), /2 builds behind live\./);
  });
});

test('a reload without the open group; the copy buttons toast even when the clipboard refuses', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"]');
    await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); document.execCommand = () => false; });
    await page.click('[data-action="copy-id"]');
    assert.deepEqual(await page.evaluate(() => state.toast), { message: 'Build ID copied', error: false });
    await page.click('[data-action="copy-cmd"]');
    assert.deepEqual(await page.evaluate(() => state.toast), { message: 'Command copied', error: false });
    const data = catalogue();
    data.builds = data.builds.filter((b) => b.version !== '2.0.0');
    await page.evaluate((d) => { state.data = d; render(); }, data);
    assert.equal(await page.locator('.content').innerText(), 'Back to builds\n\nthis build is gone — refresh the feed');
    // The way back from there.
    await page.click('[data-action="back"]');
    assert.deepEqual(await page.evaluate(() => [state.page, state.detail]), ['builds', null]);
    await page.waitForSelector('.row');
  });
});

test('the copied command line quotes a value with a blank or a shell metacharacter; a shell reads back every word', async () => {
  const cases = [
    { game: 'orbit', version: '2.0.0', platform: 'win64', shown: 'tavra fetch --version 2.0.0 --game orbit --platform win64' },
    { game: 'Ember Road', version: '2.0.0', platform: 'win64', shown: "tavra fetch --version 2.0.0 --game 'Ember Road' --platform win64" },
    { game: "Rook's Gambit", version: '1.0 (rc)', platform: 'ps5;x', shown: "tavra fetch --version '1.0 (rc)' --game 'Rook'\\''s Gambit' --platform 'ps5;x'" },
    { game: '$HOME', version: '`id`', platform: 'a|b&c*', shown: "tavra fetch --version '`id`' --game '$HOME' --platform 'a|b&c*'" },
    { game: '~', version: 'v"2"', platform: '', shown: "tavra fetch --version 'v\"2\"' --game '~' --platform ''" },
  ];
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"]');
    await page.evaluate(() => { window.__copied = []; navigator.clipboard.writeText = (t) => { window.__copied.push(t); return Promise.resolve(); }; });
    for (const c of cases) {
      await page.evaluate((x) => {
        // The open group, renamed: its builds take the version, the shown one the platform.
        const group = findGroup(state.detail.key);
        for (const b of group.builds) b.version = x.version;
        group.builds[0].platform = x.platform;
        state.game = x.game;
        state.detail = { ...state.detail, key: `v:${x.version}`, platform: x.platform };
        render();
      }, c);
      const cmd = await page.locator('.cmd-text').innerText();
      assert.equal(cmd, c.shown);
      await page.click('[data-action="copy-cmd"]');
      assert.equal(await page.evaluate(() => window.__copied.at(-1)), c.shown);
      // What a POSIX shell makes of the pasted line: exactly the intended words.
      const words = execFileSync('/bin/sh', ['-c', `printf '%s\\n' ${cmd}`], { encoding: 'utf8' }).split('\n').slice(0, -1);
      assert.deepEqual(words, ['tavra', 'fetch', '--version', c.version, '--game', c.game, '--platform', c.platform], c.shown);
    }
  });
});

test('the toast of a copied command line never covers the command line and its copy button', async () => {
  for (const viewport of [{ width: 900, height: 620 }, { width: 1280, height: 820 }]) {
    await withPage({ answers: catalogueAnswers(), viewport }, async (p) => {
      const { page } = p;
      await ready(p);
      await page.click('.row[data-key="v:2.0.0"]');
      // The command line at the foot of the window, where the toast's corner is.
      await page.evaluate(() => document.querySelector('.cmd').scrollIntoView({ block: 'end' }));
      await page.click('.cmd');
      await page.waitForSelector('.toast');
      const [toastBox, cmdBox] = await page.evaluate(() => ['.toast', '.cmd'].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      }));
      const overlap = toastBox.left < cmdBox.right && cmdBox.left < toastBox.right && toastBox.top < cmdBox.bottom && cmdBox.top < toastBox.bottom;
      assert.equal(overlap, false, `${viewport.width}×${viewport.height}: ${JSON.stringify({ toastBox, cmdBox })}`);
      assert.equal(await page.locator('.toast').innerText(), 'Command copied');
      await p.screenshot(`detail-copied-${viewport.width}x${viewport.height}.png`);
    });
  }
});

test('a failed fetch stays on its detail until the next attempt, and a failed reload does not hide it', async () => {
  const failure = 'fetch failed: nothing answers at https://builds.example.com — io: Connection refused (os error 111)';
  const answers = catalogueAnswers({
    fetch: [{ error: failure }, { hold: true }],
    refresh: [{ ok: catalogue() }, { error: 'io: Connection refused (os error 111)' }],
  });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await ready(p);
    await page.click('.row[data-key="v:2.0.0"]');
    await page.waitForSelector('[data-action="do-fetch"]:not([disabled])');
    await page.click('[data-action="do-fetch"]');
    await page.waitForSelector('.fetch-failed');
    await page.waitForFunction(() => !state.transfer && !state.loading);
    assert.equal(await page.locator('.fetch-failed').innerText(), failure);
    assert.deepEqual(await page.evaluate(() => ({ ...state.toast })), { message: failure, error: true });
    await p.screenshot('detail-fetch-failed.png');
    // Still there after leaving the detail and coming back, on that build only.
    await page.click('[data-action="back"]');
    await page.click('.row[data-key="v:1.9.0"]');
    await page.waitForSelector('[data-action="do-fetch"]');
    assert.equal(await page.locator('.fetch-failed').count(), 0);
    await page.click('[data-action="back"]');
    await page.click('.row[data-key="v:2.0.0"]');
    await page.waitForSelector('.fetch-failed');
    // The next attempt clears it.
    await page.click('[data-action="do-fetch"]');
    await p.waitForCall('fetch', 2);
    await p.settle('fetch', { ok: 'Fetched 3 files (1.0 KiB) to /home/me/builds/orbit/win64/live' });
    await page.waitForFunction(() => !state.transfer && !state.loading);
    assert.equal(await page.locator('.fetch-failed').count(), 0);
  });
});
