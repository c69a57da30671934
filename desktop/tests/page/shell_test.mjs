// The signed-in shell: loading games and builds, the game change, toasts, the title bar, the
// sidebar, the page heads and the routing of clicks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { emptyData, signedIn, usePage, withPage, WINDOWS_UA } from './support/harness.mjs';
import { ID_A, ID_B, sampleData } from './support/fixtures.mjs';

usePage();

const state = (page, expr) => page.evaluate(expr);

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

test('a game change clears the filter, search, detail and commit result, then sends set_game before refresh', async () => {
  const answers = signedIn({ refresh: [{ ok: sampleData() }, { hold: true }] });
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('.stream-link');
    await p.page.evaluate(() => {
      state.streamFilter = 'live';
      state.q = 'x';
      state.page = 'detail';
      state.detail = { key: 'v:1', platform: 'win64', dest: '', destPath: '' };
      state.commit.path = '/out';
      state.commit.staged = { buildId: 'b' };
      state.commit.done = { message: 'm' };
      state.commit.form.platform = 'win64';
      render();
    });
    await p.page.selectOption('.game-select', 'tundra');
    await p.waitForCall('refresh', 2);
    const names = await p.callNames();
    assert.deepEqual(names.slice(-2), ['set_game', 'refresh']);
    assert.deepEqual((await p.calls()).at(-2).args, { game: 'tundra' });
    const after = await state(p.page, () => ({
      game: state.game, filter: state.streamFilter, q: state.q, page: state.page, detail: state.detail, data: state.data,
      commit: [state.commit.path, state.commit.staged, state.commit.done, state.commit.form.platform],
    }));
    assert.deepEqual(after, { game: 'tundra', filter: '', q: '', page: 'builds', detail: null, data: null, commit: ['', null, null, 'win64'] });
    assert.equal(await p.page.locator('#rows').innerText(), 'loading…');
    // The data of the old game are gone from the sidebar while the new ones load.
    assert.equal(await p.page.locator('.stream-link').count(), 0);
  });
});

test('a failed set_game after a game change shows its error as a toast', async () => {
  // The stored game is on the server, so the game change sends the only set_game.
  const answers = signedIn({ set_game: { error: 'could not save desktop.json: disk full' } });
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('.game-select');
    await p.page.selectOption('.game-select', 'tundra');
    await p.page.waitForSelector('.toast.error');
    assert.equal(await p.page.locator('.toast').innerText(), 'could not save desktop.json: disk full');
  });
});

test('a stored game that is gone from the server gives way to the first game, saved without waiting', async () => {
  const answers = signedIn({
    session_info: { ok: { hasToken: true, server: 'https://b.example', buildRoot: '/r', game: 'retired' } },
    list_games: { ok: ['orbit', 'tundra'] },
    // Its failure is ignored: no toast.
    set_game: { error: 'disk full' },
  });
  await withPage({ answers }, async (p) => {
    await p.waitForCall('refresh');
    await p.page.waitForSelector('.game-select');
    const calls = await p.calls();
    assert.deepEqual(calls.map((c) => c.name), ['session_info', 'resume', 'list_games', 'set_game', 'refresh']);
    assert.deepEqual(calls[3].args, { game: 'orbit' });
    assert.equal(await p.page.locator('.game-select').inputValue(), 'orbit');
    assert.equal(await p.page.locator('.toast').count(), 0);
  });
});

test('a server with no games reads "no games on the server yet" and the selected game stays', async () => {
  const answers = signedIn({ list_games: { ok: [] } });
  await withPage({ answers }, async (p) => {
    await p.waitForCall('refresh');
    await p.page.waitForSelector('.game-empty');
    assert.equal(await p.page.locator('.game-empty').innerText(), 'no games on the server yet');
    assert.equal(await state(p.page, () => state.game), 'orbit');
    assert.ok(!(await p.callNames()).includes('set_game'));
  });
});

test('a failed reload keeps the old data, toasts, and the refresh icon spins only while loading', async () => {
  const answers = signedIn({ refresh: [{ ok: sampleData() }, { hold: true }] });
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('.stream-link');
    await p.page.click('.titlebar [data-action="refresh"]');
    await p.waitForCall('refresh', 2);
    // Refresh reloads the game list first.
    // Prices asked as rows are drawn are left out.
    assert.deepEqual((await p.callNames()).filter((n) => n !== 'preflight'), ['session_info', 'resume', 'list_games', 'refresh', 'list_games', 'refresh']);
    const spinning = p.page.locator('.titlebar [data-action="refresh"]');
    assert.equal(await spinning.getAttribute('aria-busy'), 'true');
    assert.equal(await spinning.locator('.icon').evaluate((e) => getComputedStyle(e).animationName), 'spin');
    // The reload keeps the old data on screen.
    assert.equal(await p.page.locator('.stream-link').count(), 3);
    await p.settle('refresh', { error: 'server answered 502' });
    await p.page.waitForSelector('.toast.error');
    assert.equal(await p.page.locator('.toast').innerText(), 'could not load builds: server answered 502');
    assert.equal(await p.page.locator('.stream-link').count(), 3);
    assert.equal(await spinning.getAttribute('aria-busy'), null);
    assert.equal(await spinning.locator('.icon').evaluate((e) => getComputedStyle(e).animationName), 'none');
  });
});

test('a first load that fails leaves empty lists and says so rather than a page stuck loading', async () => {
  await withPage({ answers: signedIn({ refresh: { error: 'timed out' } }) }, async (p) => {
    await p.page.waitForSelector('.toast.error');
    assert.deepEqual(await state(p.page, () => state.data), { streams: [], history: [], builds: [], targets: [], events: [] });
    assert.equal(await p.page.locator('#rows .load-error p').innerText(), 'could not load orbit: timed out');
  });
});

test('a second toast replaces the first and keeps the full 5 seconds from its own start', async () => {
  await withPage({ answers: signedIn(), clock: new Date('2026-03-01T12:00:00Z') }, async (p) => {
    await p.page.waitForSelector('.sidebar');
    // Installed time flows with the wall clock; pause it so a slow machine cannot run the timers.
    await p.page.clock.pauseAt(new Date('2026-03-01T12:10:00Z'));
    await p.page.evaluate(() => toast('first'));
    await p.page.clock.runFor(4000);
    await p.page.evaluate(() => toast('second', true));
    assert.equal(await p.page.locator('.toast').innerText(), 'second');
    assert.equal(await p.page.locator('.toast').getAttribute('class'), 'toast error');
    await p.page.clock.runFor(4000); // the first toast's timer would have fired by now
    assert.equal(await p.page.locator('.toast').innerText(), 'second');
    await p.page.clock.runFor(1001);
    assert.equal(await p.page.locator('.toast').count(), 0);
  });
});

test('the title bar is the drag region; only its buttons take the pointer', async () => {
  await withPage({ answers: signedIn() }, async (p) => {
    await p.page.waitForSelector('.sidebar');
    const hits = await p.page.evaluate(() => {
      const bar = document.querySelector('.titlebar');
      const at = (el) => {
        const r = el.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      };
      return {
        marked: bar.hasAttribute('data-tavra-drag-region'),
        title: at(document.querySelector('.tb-title')) === bar,
        connected: at(document.querySelector('.tb-connected')) === bar,
        refresh: at(document.querySelector('[data-action="refresh"]')).dataset.action,
        text: document.querySelector('.tb-title').textContent,
        height: bar.getBoundingClientRect().height,
      };
    });
    assert.deepEqual(hits, { marked: true, title: true, connected: true, refresh: 'refresh', text: 'Tavra — Build Distribution', height: 38 });
    assert.equal(await p.page.locator('.tb-right').innerText(), 'connected');
    // Pressing the title text drags the window; pressing the refresh button does not.
    await p.page.mouse.move(...await centre(p.page, '.tb-title'));
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.page.mouse.move(...await centre(p.page, '.titlebar [data-action="refresh"]'));
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.page.mouse.click(640, 30, { button: 'right' });
    assert.deepEqual((await p.callNames()).filter((n) => n.startsWith('window.')), ['window.startDragging']);
    // No window buttons when the user agent does not name Windows.
    assert.equal(await p.page.locator('.win-btn').count(), 0);
  });
});

test('with a Windows user agent the window buttons show in every view and call the window', async () => {
  const answers = signedIn({ resume: { error: 'expired' } });
  await withPage({ answers, userAgent: WINDOWS_UA }, async (p) => {
    await p.page.waitForSelector('#login-error');
    assert.deepEqual(await p.page.locator('.win-btn').evaluateAll((b) => b.map((e) => e.title)), ['Minimize', 'Maximize', 'Close']);
    for (const action of ['win-min', 'win-max', 'win-close']) await p.page.click(`[data-action="${action}"]`);
    await p.waitForCall('window.close');
    assert.deepEqual((await p.callNames()).slice(-3), ['window.minimize', 'window.toggleMaximize', 'window.close']);
    const hit = await p.page.evaluate(() => {
      const r = document.querySelector('.win-btn.close').getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).title;
    });
    assert.equal(hit, 'Close');
  });
});

test('a running transfer shows its chip with the rounded-down percentage and a bar of that width', async () => {
  await withPage({ answers: signedIn() }, async (p) => {
    await p.page.waitForSelector('.sidebar');
    await p.page.evaluate(() => {
      state.transfer = { kind: 'fetch', label: '1.4.0', phase: 'download', done: 2, total: 3 };
      render();
    });
    const chip = p.page.locator('.tb-chip');
    assert.equal(await chip.getAttribute('title'), 'Show this transfer');
    assert.equal(await chip.getAttribute('data-action'), 'goto-transfer');
    assert.equal(await p.page.locator('#tb-label').innerText(), '1.4.0 · 66%');
    assert.match(await p.page.locator('#tb-fill').getAttribute('style'), /^width:66\.66/);
    assert.equal(Math.round((await chip.boundingBox()).width), 150);
    // A progress event lands in the transfer.
    await p.emit('op-progress', { phase: 'install', done: 5, total: 10 });
    assert.deepEqual(await state(p.page, () => [state.transfer.phase, state.transfer.done, state.transfer.total]), ['install', 5, 10]);
  });
});

test('the sidebar lists streams, activity with short ids, the Builds badge and the foot', async () => {
  await withPage({ answers: signedIn({ refresh: { ok: sampleData() } }) }, async (p) => {
    await p.page.waitForSelector('.act');
    const links = await p.page.locator('.stream-link').evaluateAll((ls) => ls.map((l) => [
      l.dataset.stream, l.querySelector('.stream-name').textContent, l.querySelector('.stream-plat').textContent,
      getComputedStyle(l.querySelector('.stream-dot')).backgroundColor,
    ]));
    assert.deepEqual(links, [
      ['live', 'live', 'win64', 'rgb(55, 211, 154)'],
      ['nightly', 'nightly', 'win64', 'rgb(255, 174, 77)'],
      ['nightly', 'nightly', 'linux', 'rgb(255, 174, 77)'],
    ]);
    const acts = await p.page.locator('.act').evaluateAll((as) => as.map((a) => a.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(acts, [
      `BB build.bot pushed ${ID_B.slice(0, 10)} (win64) 10m ago`,
      `AD ada moved live to ${ID_A.slice(0, 10)} 1h ago`,
    ]);
    // Two groups: 1.4.0 on two platforms, and 1.3.2.
    assert.equal(await p.page.locator('[data-page="builds"] .badge').innerText(), '2');
    assert.equal(await p.page.locator('.nav-item.on').innerText(), 'Builds\n2');
    assert.equal(await p.page.locator('.foot .avatar').innerText(), 'AL');
    assert.equal(await p.page.locator('.foot-server').innerText(), 'builds.example.com');
    assert.equal(await p.page.locator('.foot-server').getAttribute('title'), 'https://builds.example.com');
    assert.equal(await p.page.locator('.foot [data-action="open-settings"]').getAttribute('title'), 'Settings');

    await p.page.click('.stream-link >> nth=1');
    assert.deepEqual(await state(p.page, () => [state.page, state.streamFilter]), ['builds', 'nightly']);
  });
});

test('without streams or events the sidebar has neither section, and no badge without builds', async () => {
  await withPage({ answers: signedIn() }, async (p) => {
    await p.waitForCall('refresh');
    await p.page.waitForFunction(() => state.data !== null && !state.loading);
    const labels = await p.page.locator('.section-label').allInnerTexts();
    assert.deepEqual(labels, ['GAME']);
    assert.equal(await p.page.locator('.badge').count(), 0);
  });
});

test('the page heads: titles, sub-titles, and "Commit build" everywhere but the Commit page', async () => {
  await withPage({ answers: signedIn() }, async (p) => {
    await p.page.waitForSelector('.page-head');
    const heads = [];
    for (const page of ['builds', 'streams', 'commit']) {
      await p.page.click(`.nav-item[data-page="${page}"]`);
      heads.push(await p.page.evaluate(() => [
        document.querySelector('.page-title').textContent,
        document.querySelector('.page-sub').textContent,
        document.querySelector('.page-head .btn.primary')?.textContent ?? null,
        document.querySelector('.nav-item.on').dataset.page,
      ]));
    }
    assert.deepEqual(heads, [
      ['Builds', 'Every build on the server, newest first.', 'Commit build', 'builds'],
      ['Streams', 'Mutable named pointers to a build ID. Sharing a build is sharing a stream.', 'Commit build', 'streams'],
      ['Commit', 'Chunk locally · upload only what the server doesn\'t have · move a stream pointer.', null, 'commit'],
    ]);
    await p.page.click('.nav-item[data-page="streams"]');
    await p.page.click('.page-head .btn.primary');
    assert.equal(await state(p.page, () => state.page), 'commit');
    // The detail page counts as Builds in the navigation.
    await p.page.evaluate(() => { state.page = 'detail'; render(); });
    assert.equal(await p.page.locator('.nav-item.on').getAttribute('data-page'), 'builds');
    assert.equal(await p.page.locator('.page-head').count(), 0);
  });
});

test('a click inside an element with its own action runs only the inner action; unknown names do nothing', async () => {
  await withPage({ answers: signedIn() }, async (p) => {
    await p.page.waitForSelector('.page-head');
    await p.page.evaluate(() => {
      document.querySelector('.content').insertAdjacentHTML('beforeend',
        '<div id="row" data-action="page" data-page="streams" style="padding:20px">row ' +
        '<button id="inner" data-action="stream-filter" data-stream="rc"><span id="deep">filter</span></button>' +
        '<button id="unknown" data-action="no-such-action">x</button>' +
        '<button id="proto" data-action="toString">y</button></div>');
    });
    await p.page.click('#deep');
    assert.deepEqual(await state(p.page, () => [state.page, state.streamFilter]), ['builds', 'rc']);
    await p.page.evaluate(() => {
      document.querySelector('.content').insertAdjacentHTML('beforeend',
        '<div data-action="page" data-page="streams"><button id="unknown" data-action="no-such-action">x</button>' +
        '<button id="proto" data-action="toString">y</button></div>');
    });
    await p.page.click('#unknown');
    await p.page.click('#proto');
    assert.equal(await state(p.page, () => state.page), 'builds');
  });
});

test('the actions table holds the thirty actions', async () => {
  await withPage({ answers: signedIn() }, async (p) => {
    await p.page.waitForSelector('.sidebar');
    const names = await p.page.evaluate(() => Object.keys(actions).sort());
    assert.deepEqual(names, [
      'back', 'cancel-op', 'chain-fetch', 'chain-plat', 'change-root', 'choose-commit-folder', 'choose-login-root',
      'clear-cache', 'close-settings', 'commit-another', 'copy-cmd', 'copy-id', 'delete-checkout', 'detail', 'do-fetch',
      'do-publish', 'edit-desc', 'goto-transfer', 'logout', 'method', 'open-checkout', 'open-settings', 'page',
      'platform', 'refresh', 'row-fetch', 'stream-filter', 'win-close', 'win-max', 'win-min',
    ]);
  });
});

test('dropped paths reach staging only on the Commit page of the shell with no transfer', async () => {
  await withPage({ answers: signedIn() }, async (p) => {
    await p.page.waitForSelector('.sidebar');
    await p.page.evaluate(() => {
      window.staged = [];
      stageFolder = (path) => window.staged.push(path);
      document.querySelector('.content').insertAdjacentHTML('beforeend', '<div id="dropzone"></div>');
    });
    await p.emit('drag-enter', { paths: ['/a'] });
    assert.equal(await p.page.locator('#dropzone').getAttribute('class'), 'dropzone--over');
    await p.emit('drag-leave', null);
    assert.equal(await p.page.locator('#dropzone').getAttribute('class'), '');
    await p.emit('drag-drop', { paths: ['/on/builds'] });
    await p.page.click('.nav-item[data-page="commit"]');
    await p.emit('drag-drop', { paths: [] });
    await p.emit('drag-drop', { paths: ['/first', '/second'] });
    await p.page.evaluate(() => { state.transfer = { kind: 'stage', label: 'x', phase: 'chunk', done: 0, total: 0 }; });
    await p.emit('drag-drop', { paths: ['/while/busy'] });
    assert.deepEqual(await p.page.evaluate(() => window.staged), ['/first']);
  });
});
