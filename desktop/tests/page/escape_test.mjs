// What the back end or the user supplies shows literally and never becomes markup.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signedIn, usePage, withPage } from './support/harness.mjs';
import { sampleData } from './support/fixtures.mjs';

usePage();

const SCRIPT = '<script>window.__pwned = 1</script>';
const IMG = '<img src=x onerror="window.__pwned = 2">';
const AMP = 'Tom & Jerry\'s "final" <build>';

// No element that a value could have smuggled in, and no handler ran.
async function assertInert(page) {
  const found = await page.evaluate(() => ({
    injected: document.querySelectorAll('#root script, #root img').length,
    pwned: window.__pwned ?? null,
  }));
  assert.deepEqual(found, { injected: 0, pwned: null });
}

test('a stream name, a user name, an event, a game name and an error text show literally in the shell', async () => {
  const data = sampleData();
  data.streams[1].name = IMG;
  data.builds[0].note = AMP;
  data.events[0].who = SCRIPT;
  data.events[0].detail = AMP;
  const answers = signedIn({
    session_info: { ok: { hasToken: true, server: 'https://a.example/?q="x"&y=<z>', buildRoot: '/r', game: AMP } },
    resume: { ok: { user: IMG } },
    list_games: { ok: [AMP, SCRIPT] },
    refresh: { ok: data },
  });
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('.act');
    assert.equal(await p.page.locator('.stream-link >> nth=1').locator('.stream-name').innerText(), IMG);
    assert.equal(await p.page.locator('.stream-link >> nth=1').getAttribute('data-stream'), IMG);
    assert.equal(await p.page.locator('.act b >> nth=0').innerText(), SCRIPT);
    assert.match(await p.page.locator('.act-body >> nth=0').innerText(), new RegExp(AMP.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    assert.equal(await p.page.locator('.foot-user').innerText(), IMG);
    assert.equal(await p.page.locator('.foot-server').getAttribute('title'), 'https://a.example/?q="x"&y=<z>');
    assert.deepEqual(await p.page.locator('.game-select option').allInnerTexts(), [AMP, SCRIPT]);
    assert.equal(await p.page.locator('.game-select').inputValue(), AMP);
    await p.page.evaluate((t) => toast(t, true), SCRIPT + IMG);
    assert.equal(await p.page.locator('.toast').innerText(), SCRIPT + IMG);
    // A build note reaches the page through escape as well.
    assert.equal(await p.page.evaluate((n) => { const d = document.createElement('div'); d.innerHTML = escape(n); return d.textContent; }, AMP), AMP);
    await assertInert(p.page);
  });
});

test('an error text, a typed server and a typed build root show literally on the login form', async () => {
  const answers = signedIn({
    session_info: { ok: { hasToken: true, server: `https://x.example/${IMG}`, buildRoot: `C:\\"builds" & ${SCRIPT}`, game: '' } },
    resume: { error: `${IMG} & "quoted" ${SCRIPT}` },
  });
  await withPage({ answers }, async (p) => {
    await p.page.waitForSelector('#login-error');
    assert.equal(await p.page.locator('#login-error').innerText(), `${IMG} & "quoted" ${SCRIPT}`);
    assert.equal(await p.page.inputValue('#login-server'), `https://x.example/${IMG}`);
    assert.equal(await p.page.inputValue('#login-root'), `C:\\"builds" & ${SCRIPT}`);
    await assertInert(p.page);
  });
});

test('the connecting card shows the server literally', async () => {
  const answers = signedIn({
    session_info: { ok: { hasToken: true, server: IMG, buildRoot: '', game: '' } },
    resume: { hold: true },
  });
  await withPage({ answers }, async (p) => {
    await p.waitForCall('resume');
    await p.page.waitForSelector('.card-line');
    assert.equal(await p.page.locator('.card-line').innerText(), `Connecting to ${IMG}…`);
    await assertInert(p.page);
  });
});
