// Typing while the page redraws: price answers, toasts, progress events, reloads and finished
// operations arrive between keystrokes in the search box, the login form and the publish form.
// Every character lands, and the focus, caret and selection stay where the user left them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { catalogueAnswers, plan } from './support/catalogue.mjs';
import { emptyData, usePage, withPage } from './support/harness.mjs';

usePage();

const PRICE = { ok: plan(1010, 120, 251658240) };

// What may arrive between two keystrokes; each one redraws the page (or, for progress, animates it).
const ARRIVALS = {
  price: async (p) => { if (await p.held('preflight') > 0) await p.settle('preflight', PRICE); },
  toast: (p) => p.page.evaluate(() => toast('a build finished')),
  errorToast: (p) => p.page.evaluate(() => toast('could not load builds: <timed out>', true)),
  progress: (p) => p.emit('op-progress', { phase: 'chunk', done: 400, total: 1000 }),
  reload: (p) => p.page.evaluate(() => loadDashboard()),
  render: (p) => p.page.evaluate(() => render()),
};

// Types text one key at a time into the focused field, one arrival after each key (in turn).
async function typeAmid(p, text, arrivals) {
  for (let i = 0; i < text.length; i++) {
    await p.page.keyboard.type(text[i]);
    await ARRIVALS[arrivals[i % arrivals.length]](p);
  }
}

function field(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    return el && { value: el.value, focused: document.activeElement === el, start: el.selectionStart, end: el.selectionEnd };
  }, selector);
}

test('the search box keeps every character, the caret and a selection while prices, toasts and a reload arrive', async () => {
  await withPage({ answers: catalogueAnswers({ preflight: { hold: true } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.featured');
    await p.waitForCall('preflight');
    await page.focus('#search');
    await typeAmid(p, 'nightly', ['price', 'toast', 'price', 'reload', 'price', 'errorToast', 'price']);
    assert.deepEqual(await field(page, '#search'), { value: 'nightly', focused: true, start: 7, end: 7 });
    assert.equal(await page.evaluate(() => state.q), 'nightly');

    // The caret moved back, then a selection: both survive a redraw, and typing replaces the selection.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await ARRIVALS.price(p);
    await ARRIVALS.toast(p);
    assert.deepEqual(await field(page, '#search'), { value: 'nightly', focused: true, start: 5, end: 5 });
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Shift+ArrowLeft');
    await ARRIVALS.render(p);
    assert.deepEqual(await field(page, '#search'), { value: 'nightly', focused: true, start: 3, end: 5 });
    await typeAmid(p, 'GH', ['toast', 'price']);
    assert.deepEqual(await field(page, '#search'), { value: 'nigGHly', focused: true, start: 5, end: 5 });
    assert.equal(await page.evaluate(() => state.q), 'nigGHly');
  });
});

test('the login form keeps the typed server and token through redraws and a chosen folder', async () => {
  const answers = {
    session_info: { ok: { hasToken: false, server: '', buildRoot: '', game: '' } },
    list_games: { ok: ['orbit'] }, refresh: { ok: emptyData() }, set_game: { ok: null },
  };
  await withPage({ answers, dialogs: { pickFolder: { ok: '/data/builds' } } }, async (p) => {
    const { page } = p;
    await page.waitForSelector('#login-token');
    await page.focus('#login-server');
    await typeAmid(p, 'https://b.example', ['toast', 'render', 'errorToast']);
    await page.focus('#login-token');
    await typeAmid(p, 'sec', ['render', 'toast']);
    assert.deepEqual(await field(page, '#login-token'), { value: 'sec', focused: true, start: 3, end: 3 });
    // A redraw that changes the form while nothing in it has the focus (WebKit does not focus a
    // clicked button) replaces it: the token is carried over.
    await page.evaluate(() => { document.activeElement.blur(); keepLoginFields(); state.loginError = 'token rejected'; render(); });
    assert.equal(await page.inputValue('#login-token'), 'sec');
    await page.click('[data-action="choose-login-root"]');
    await page.waitForFunction(() => document.getElementById('login-root').value === '/data/builds');
    await page.focus('#login-token');
    await typeAmid(p, 'ret', ['toast', 'render', 'toast']);
    assert.deepEqual(await field(page, '#login-token'), { value: 'secret', focused: true, start: 6, end: 6 });
    assert.equal(await page.inputValue('#login-server'), 'https://b.example');
    assert.equal(await page.inputValue('#login-root'), '/data/builds');
  });
});

test('the publish form keeps what is typed while a folder stages, its progress arrives and staging finishes', async () => {
  const staged = {
    buildId: 'c0ffee00c0ffee00c0ffee00c0ffee00', files: 12, bytes: 4096, chunks: 3,
    plan: { total_chunks: 3, missing_chunks: 1, total_bytes: 4096, missing_bytes: 1024 },
  };
  await withPage({ answers: catalogueAnswers({ stage: { hold: true } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.featured');
    await page.click('[data-action="page"][data-page="commit"]');
    await page.evaluate(() => { stageFolder('/out/game'); });
    await p.waitForCall('stage');
    await page.focus('[data-field="version"]');
    await typeAmid(p, '2.2.0', ['progress', 'toast', 'progress', 'render', 'progress']);
    await p.settle('stage', { ok: staged });
    await page.waitForSelector('#publish-btn');
    await typeAmid(p, '-rc1', ['progress', 'toast', 'render', 'reload']);
    assert.deepEqual(await field(page, '[data-field="version"]'), { value: '2.2.0-rc1', focused: true, start: 9, end: 9 });

    await page.focus('[data-field="note"]');
    await typeAmid(p, 'a <b> & c', ['toast', 'render', 'errorToast']);
    assert.deepEqual(await field(page, '[data-field="note"]'), { value: 'a <b> & c', focused: true, start: 9, end: 9 });
    assert.deepEqual(await page.evaluate(() => [state.commit.form.version, state.commit.form.note]), ['2.2.0-rc1', 'a <b> & c']);
  });
});
