// The login form: its texts in both methods, both sign-in calls with the busy state and the error
// line, fields kept on failure and the token dropped, the folder picker, the browser's validation.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { emptyData, usePage, withPage } from './support/harness.mjs';

usePage();

const loggedOut = (extra = {}) => ({
  session_info: { ok: { hasToken: false, server: '', buildRoot: '', game: '' } },
  list_games: { ok: ['orbit'] },
  refresh: { ok: emptyData() },
  set_game: { ok: null },
  ...extra,
});

async function fill(page, server, root, token) {
  await page.fill('#login-server', server);
  await page.fill('#login-root', root);
  if (token !== undefined) await page.fill('#login-token', token);
}

const submitButton = (page) => page.locator('form button[type="submit"]');

test('the form carries every text of both methods', async () => {
  await withPage({ answers: loggedOut() }, async (p) => {
    await p.page.waitForSelector('form[data-submit="login"]');
    const common = [
      'tavra', 'Connect to build distribution', 'Sign in once; every fetched build lands below one library folder.',
      'Access token', 'Perforce', 'Server URL', 'Build root', 'Choose',
      'Builds are organized by game, platform, and stream. Builds stay here; the shared local cache is managed separately.',
    ];
    const token = await p.page.locator('form').innerText();
    for (const t of [...common, 'Sign in']) assert.ok(token.includes(t), `token mode lacks "${t}"`);
    assert.equal(await p.page.getAttribute('#login-token', 'type'), 'password');
    assert.equal(await p.page.getAttribute('#login-token', 'autocomplete'), 'off');
    assert.equal(await p.page.getAttribute('#login-server', 'type'), 'url');
    assert.match(await p.page.getAttribute('#login-server', 'placeholder'), /^https:\/\//);
    assert.equal(await p.page.getAttribute('#login-root', 'placeholder'), 'Where fetched builds should live');
    assert.equal(await p.page.locator('[data-method="token"]').getAttribute('class'), 'on');

    await p.page.click('[data-method="p4"]');
    const p4 = await p.page.locator('form').innerText();
    for (const t of [...common, 'Perforce login',
      'Uses the live ticket from your local p4 login session. Your Perforce password and ticket are never stored.',
      'Sign in with Perforce']) assert.ok(p4.includes(t), `Perforce mode lacks "${t}"`);
    assert.equal(await p.page.locator('form code').innerText(), 'p4 login');
    assert.equal(await p.page.locator('#login-token').count(), 0);
    assert.equal(await p.page.locator('[data-method="p4"]').getAttribute('class'), 'on');
  });
});

test('a token sign-in is busy while in flight, then opens the shell', async () => {
  await withPage({ answers: loggedOut({ login: { hold: true } }) }, async (p) => {
    await p.page.waitForSelector('#login-token');
    await fill(p.page, ' https://builds.example.com ', ' /srv/builds ', 'tok-123');
    await submitButton(p.page).click();
    await p.waitForCall('login');
    const busy = await p.page.evaluate(() => ({
      label: document.querySelector('form button[type="submit"]').textContent,
      disabled: [...document.querySelectorAll('form input, [data-action="choose-login-root"], form button[type="submit"]')]
        .map((e) => e.disabled),
      switchDisabled: [...document.querySelectorAll('[data-action="method"]')].map((e) => e.disabled),
    }));
    assert.deepEqual(busy, { label: 'Signing in…', disabled: [true, true, true, true, true], switchDisabled: [false, false] });
    const login = (await p.calls()).find((c) => c.name === 'login');
    // Sent as typed: the back end trims.
    assert.deepEqual(login.args, { request: { server: ' https://builds.example.com ', token: 'tok-123', buildRoot: ' /srv/builds ' } });
    await p.settle('login', { ok: { user: 'grace' } });
    await p.page.waitForSelector('.sidebar');
    await p.waitForCall('refresh');
    assert.deepEqual(await p.callNames(), ['session_info', 'login', 'list_games', 'set_game', 'refresh']);
    assert.equal(await p.page.locator('.foot-user').innerText(), 'grace');
  });
});

test('a failed token sign-in shows the error, keeps server and build root, and empties the token', async () => {
  await withPage({ answers: loggedOut({ login: { error: 'token rejected by server (401)' } }) }, async (p) => {
    await p.page.waitForSelector('#login-token');
    await fill(p.page, 'https://typed.example', 'C:/typed', 'secret');
    await submitButton(p.page).click();
    await p.page.waitForSelector('#login-error');
    assert.equal(await p.page.locator('#login-error').innerText(), 'token rejected by server (401)');
    assert.equal(await p.page.inputValue('#login-server'), 'https://typed.example');
    assert.equal(await p.page.inputValue('#login-root'), 'C:/typed');
    assert.equal(await p.page.inputValue('#login-token'), '');
    assert.equal(await submitButton(p.page).innerText(), 'Sign in');
    assert.equal(await submitButton(p.page).isDisabled(), false);
  });
});

test('a Perforce sign-in sends server and build root only, and shows its error', async () => {
  await withPage({ answers: loggedOut({ p4_login: { hold: true } }) }, async (p) => {
    await p.page.waitForSelector('#login-token');
    await p.page.click('[data-method="p4"]');
    await fill(p.page, 'https://p4.example', '/data/builds');
    await submitButton(p.page).click();
    await p.waitForCall('p4_login');
    assert.equal(await submitButton(p.page).innerText(), 'Signing in…');
    const call = (await p.calls()).find((c) => c.name === 'p4_login');
    assert.deepEqual(call.args, { request: { server: 'https://p4.example', buildRoot: '/data/builds' } });
    await p.settle('p4_login', { error: 'p4 login against https://p4.example: no live ticket' });
    await p.page.waitForSelector('#login-error');
    assert.equal(await p.page.locator('#login-error').innerText(), 'p4 login against https://p4.example: no live ticket');
    assert.equal(await p.page.inputValue('#login-server'), 'https://p4.example');
    assert.equal(await submitButton(p.page).innerText(), 'Sign in with Perforce');
  });
});

test('switching the method while a sign-in is in flight keeps server and build root', async () => {
  await withPage({ answers: loggedOut({ login: { hold: true } }) }, async (p) => {
    await p.page.waitForSelector('#login-token');
    await fill(p.page, 'https://keep.example', '/keep', 'tok');
    await submitButton(p.page).click();
    await p.waitForCall('login');
    await p.page.click('[data-method="p4"]');
    assert.equal(await p.page.inputValue('#login-server'), 'https://keep.example');
    assert.equal(await p.page.inputValue('#login-root'), '/keep');
    assert.equal(await submitButton(p.page).innerText(), 'Signing in…');
    await p.page.click('[data-method="token"]');
    assert.equal(await p.page.inputValue('#login-token'), '');
    await p.settle('login', { error: 'nope' });
    await p.page.waitForSelector('#login-error');
    assert.equal(await p.page.inputValue('#login-server'), 'https://keep.example');
  });
});

test('switching the method clears the error line', async () => {
  await withPage({ answers: loggedOut({ login: { error: 'bad token' } }) }, async (p) => {
    await p.page.waitForSelector('#login-token');
    await fill(p.page, 'https://a.example', '/r', 't');
    await submitButton(p.page).click();
    await p.page.waitForSelector('#login-error');
    await p.page.click('[data-method="p4"]');
    assert.equal(await p.page.locator('#login-error').count(), 0);
  });
});

test('the browser stops a submit with an empty field or a malformed URL before any call', async () => {
  await withPage({ answers: loggedOut({ login: { error: 'should not be called' } }) }, async (p) => {
    await p.page.waitForSelector('#login-token');
    const cases = [
      ['https://a.example', '/r', ''],
      ['', '/r', 'tok'],
      ['https://a.example', '', 'tok'],
      ['not a url', '/r', 'tok'],
    ];
    for (const [server, root, token] of cases) {
      await fill(p.page, server, root, token);
      await submitButton(p.page).click();
    }
    assert.deepEqual(await p.callNames(), ['session_info']);
  });
});

test('a URL without a scheme, after a failed sign-in: the browser bubble replaces the old error line', async () => {
  const refused = 'the server refused this token — http 401: {"error":"invalid or missing token"}';
  await withPage({ answers: loggedOut({ login: { error: refused } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('#login-token');
    await fill(page, 'https://a.example', '/r', 'wrong');
    await submitButton(page).click();
    await page.waitForSelector('#login-error');
    assert.equal(await page.locator('#login-error').innerText(), refused);
    await fill(page, 'builds.example.com', '/r', 'tok');
    await submitButton(page).click();
    assert.equal(await page.locator('#login-error').count(), 0);
    assert.equal(await page.evaluate(() => state.loginError), '');
    // The field the bubble points at keeps the focus and what was typed; nothing was sent again.
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.value]), ['login-server', 'builds.example.com']);
    assert.equal((await p.callNames()).filter((n) => n === 'login').length, 1);
    // A redraw afterwards draws the form without the line, the typing kept.
    await page.evaluate(() => render());
    assert.equal(await page.locator('#login-error').count(), 0);
    assert.equal(await page.inputValue('#login-token'), 'tok');
  });
});

test('a sign-in that could not be saved opens the shell and says why', async () => {
  const why = 'no Secret Service keyring is reachable on this desktop (Failed to execute child process “dbus-launch” (No such file or directory))';
  await withPage({ answers: loggedOut({ login: { ok: { user: 'ada', notSaved: why } } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('#login-token');
    await fill(page, 'https://a.example', '/r', 'tok');
    await submitButton(page).click();
    await page.waitForSelector('.shell');
    await page.waitForSelector('.toast');
    assert.deepEqual(await page.evaluate(() => state.toast), {
      message: `Signed in for this session only — the login could not be saved: ${why}`, error: true,
    });
  });
  // A saved sign-in says nothing.
  await withPage({ answers: loggedOut({ login: { ok: { user: 'ada', notSaved: '' } } }) }, async (p) => {
    await p.page.waitForSelector('#login-token');
    await fill(p.page, 'https://a.example', '/r', 'tok');
    await submitButton(p.page).click();
    await p.page.waitForSelector('.shell');
    await p.page.waitForFunction(() => state.data !== null);
    await p.drain();
    assert.equal(await p.page.evaluate(() => state.toast), null);
  });
});

test('Choose puts the picked folder into the build root and keeps the typed server; a cancelled pick changes nothing; a failed one shows its error', async () => {
  const dialogs = { pickFolder: [{ ok: '/picked/folder' }, { ok: null }, { error: 'no folder picker available' }] };
  await withPage({ answers: loggedOut(), dialogs }, async (p) => {
    await p.page.waitForSelector('#login-token');
    await fill(p.page, 'https://typed.example', '/old');
    await p.page.click('[data-action="choose-login-root"]');
    await p.page.waitForFunction(() => document.getElementById('login-root').value === '/picked/folder');
    assert.equal(await p.page.inputValue('#login-server'), 'https://typed.example');
    await p.page.fill('#login-server', 'https://typed-again.example');
    await p.page.click('[data-action="choose-login-root"]');
    await p.waitForCall('dialog.pickFolder', 2);
    assert.equal(await p.page.inputValue('#login-root'), '/picked/folder');
    assert.equal(await p.page.inputValue('#login-server'), 'https://typed-again.example');
    // A picker that fails says so on the form's error line.
    await p.page.click('[data-action="choose-login-root"]');
    await p.page.waitForSelector('#login-error');
    assert.equal(await p.page.locator('#login-error').innerText(), 'no folder picker available');
    assert.equal(await p.page.inputValue('#login-server'), 'https://typed-again.example');
  });
});
