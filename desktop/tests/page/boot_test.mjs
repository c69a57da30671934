// Boot: missing bridge, no token, resume succeeding and failing, session_info failing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { emptyData, signedIn, usePage, withPage } from './support/harness.mjs';

usePage();

const rootText = (page) => page.locator('#root').innerText();

test('without the bridge only the missing-bridge card shows and nothing is asked of anyone', async () => {
  await withPage({ bridge: false }, async (p) => {
    await p.page.waitForSelector('.card');
    assert.match(await rootText(p.page), /bridge was not injected.*only works inside the Tavra desktop application/s);
    assert.equal(await p.page.locator('.titlebar, form, .sidebar').count(), 0);
    // The sprite is loaded only after the bridge check.
    assert.deepEqual(p.requests().filter((r) => r !== '/favicon.ico'), ['/index.html', '/app.js']);
  });
});

test('without a token the login form shows what session_info holds, and the sprite and listeners are in place', async () => {
  const answers = { session_info: { ok: { hasToken: false, server: 'https://b.example', buildRoot: 'D:/builds', game: 'orbit' } } };
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('form[data-submit="login"]');
    assert.equal(await p.page.inputValue('#login-server'), 'https://b.example');
    assert.equal(await p.page.inputValue('#login-root'), 'D:/builds');
    assert.deepEqual(await p.callNames(), ['session_info']);
    const sprite = await p.page.evaluate(() => {
      const first = document.body.firstElementChild;
      return { holder: first.className, symbols: first.querySelectorAll('symbol[id^="i-"]').length };
    });
    assert.deepEqual(sprite, { holder: 'sprite', symbols: 19 });
    const listening = await p.page.evaluate(() =>
      ['op-progress', 'drag-enter', 'drag-leave', 'drag-drop'].map((e) => window.__fake.listeners(e)));
    assert.deepEqual(listening, [1, 1, 1, 1]);
    // An icon drawn from the sprite has a size: its symbol resolved.
    const box = await p.page.locator('.logo-mark').boundingBox();
    assert.equal(Math.round(box.width), 22);
  });
});

test('a held token shows the connecting card, then resume opens the shell and loads games and builds', async () => {
  const answers = signedIn({ resume: { hold: true } });
  await withPage({ answers }, async (p) => {
    await p.waitForCall('resume');
    await p.page.waitForSelector('.card-line');
    assert.equal(await p.page.locator('.card-line').innerText(), 'Connecting to https://builds.example.com…');
    assert.equal(await p.page.locator('.titlebar [data-action="refresh"]').count(), 0);
    await p.settle('resume', { ok: { user: 'ada.lovelace' } });
    await p.page.waitForSelector('.sidebar');
    await p.waitForCall('refresh');
    assert.deepEqual(await p.callNames(), ['session_info', 'resume', 'list_games', 'refresh']);
    assert.equal(await p.page.locator('.foot-user').innerText(), 'ada.lovelace');
    assert.equal(await p.page.locator('.game-select').inputValue(), 'orbit');
  });
});

test('resume failing shows the login form with its error and the server and build root filled in', async () => {
  const answers = signedIn({ resume: { error: 'token rejected by server (401)' } });
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('#login-error');
    assert.equal(await p.page.locator('#login-error').innerText(), 'token rejected by server (401)');
    assert.equal(await p.page.inputValue('#login-server'), 'https://builds.example.com');
    assert.equal(await p.page.inputValue('#login-root'), '/home/me/builds');
    assert.deepEqual(await p.callNames(), ['session_info', 'resume']);
  });
});

test('session_info failing stops boot before anything is drawn', async () => {
  await withPage({ answers: { session_info: { error: 'session lock poisoned' } } }, async (p) => {
    await p.waitForCall('session_info');
    await p.drain();
    assert.equal(await p.page.locator('#root').innerHTML(), '');
    assert.deepEqual(await p.callNames(), ['session_info']);
  });
});

test('the dashboard survives a list_games failure with its toast', async () => {
  const answers = signedIn({ list_games: { error: 'connection refused' }, refresh: { ok: emptyData() } });
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('.toast.error');
    assert.equal(await p.page.locator('.toast').innerText(), 'could not load games: connection refused');
    await p.waitForCall('refresh');
    assert.equal(await p.page.locator('.sidebar .game-empty').innerText(), 'no games on the server yet');
  });
});
