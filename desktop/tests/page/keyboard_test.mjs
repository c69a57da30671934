// The page without a mouse: rows and cards reached with Tab and opened with Enter or Space, the
// buttons inside them keeping their own keys, and Escape out of the description editor and Settings.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';
import { catalogue, catalogueAnswers } from './support/catalogue.mjs';

usePage();

// Presses Tab from where the focus is until an element matching the selector has it; answers what
// the focused element looks like then.
async function tabTo(page, selector) {
  for (let i = 0; i < 120; i++) {
    if (await page.evaluate((s) => document.activeElement.matches(s), selector)) {
      return page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        return { visible: el.matches(':focus-visible') && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1 };
      });
    }
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached ${selector}`);
}

const CARDS = [
  { what: 'a feed row', show: async () => {}, selector: '.row[data-key="v:2.0.0"]', opens: ['v:2.0.0', 'win64'] },
  {
    what: 'a chain card',
    show: (page) => page.click('.fpill[data-stream="live"]'),
    selector: '.chain-card[data-key="v:1.7.0"]',
    opens: ['v:1.7.0', 'win64'],
  },
  {
    what: 'a stream card tip',
    show: (page) => page.click('.nav-item[data-page="streams"]'),
    selector: '.tip[data-key="v:2.0.0"][data-platform="linux"]',
    opens: ['v:2.0.0', 'linux'],
  },
];

test('rows, chain cards and stream card tips: reached with Tab, a visible focus, opened with Enter and with Space, the focus then on the way back', async () => {
  await withPage({ answers: catalogueAnswers() }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    for (const c of CARDS) {
      for (const key of ['Enter', 'Space']) {
        await page.click('.nav-item[data-page="builds"]');
        await page.evaluate(() => { state.streamFilter = ''; render(); });
        await c.show(page);
        await page.waitForSelector(c.selector);
        await page.evaluate(() => document.activeElement.blur());
        assert.deepEqual(await tabTo(page, c.selector), { visible: true }, `${c.what}: focus`);
        await page.keyboard.press(key);
        assert.deepEqual(await page.evaluate(() => [state.page, state.detail && state.detail.key, state.detail && state.detail.platform]),
          ['detail', ...c.opens], `${c.what} with ${key}`);
        assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'back', `${c.what} with ${key}: the focus`);
      }
    }
  });
});

test('Enter and Space on a button inside a row run that button, not the row', async () => {
  await withPage({ answers: catalogueAnswers({ fetch: { hold: true }, open_checkout: { ok: null } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.focus('.row[data-key="v:2.0.0"]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.title), 'Update your stream checkout to this build');
    await page.keyboard.press('Enter');
    await p.waitForCall('fetch');
    await page.focus('.row[data-key="v:1.7.0"]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.title), 'Open folder');
    await page.keyboard.press('Space');
    await p.waitForCall('open_checkout');
    assert.equal(await page.evaluate(() => state.page), 'builds');
    await p.settle('fetch', { ok: 'ok' });
    await page.waitForFunction(() => !state.transfer && !state.loading);
  });
});

test('Escape leaves the description editor without saving, and closes Settings; the focus goes back to the opener', async () => {
  await withPage({ answers: catalogueAnswers({ describe_stream: { ok: null }, storage: { hold: true } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    await page.click('.nav-item[data-page="streams"]');
    await page.click('[data-action="edit-desc"][data-stream="nightly"]');
    await page.fill('#desc-input', 'typed, then thought better of it');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => state.editDesc), null);
    assert.equal(await page.locator('#desc-input').count(), 0);
    assert.equal(await page.locator('.scard').first().locator('.desc > span').innerText(), 'Latest green build of main');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.action, document.activeElement.dataset.stream]), ['edit-desc', 'nightly']);
    // Enter still saves.
    await page.keyboard.press('Enter');
    await page.fill('#desc-input', 'kept');
    await page.keyboard.press('Enter');
    await p.waitForCall('describe_stream');
    assert.deepEqual((await p.calls()).filter((c) => c.name === 'describe_stream').map((c) => c.args), [{ name: 'nightly', description: 'kept' }]);

    // Settings, with the focus on the body after the redraw that opened it.
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.dialog');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => state.settingsOpen), false);
    assert.equal(await page.locator('.dialog').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'open-settings');
    // With nothing open, Escape changes nothing.
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [state.page, state.settingsOpen, state.editDesc]), ['streams', false, null]);
  });
});

// Where the focus is: the tag and what names the element.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return [el.tagName, el.id || el.dataset.action || '', el.dataset.stream || ''];
});

test('the focus never falls to the body: a saved description, a failed sign-in, the Settings dialog', async () => {
  const answers = catalogueAnswers({ describe_stream: { ok: null }, storage: { hold: true }, logout: { ok: null }, login: { error: 'http 401: bad token' } });
  await withPage({ answers }, async (p) => {
    const { page } = p;
    await page.waitForSelector('.row');
    // Enter saves the description; the focus goes back to that stream's pencil.
    await page.click('.nav-item[data-page="streams"]');
    await page.click('[data-action="edit-desc"][data-stream="nightly"]');
    await page.fill('#desc-input', 'saved with Enter');
    await page.keyboard.press('Enter');
    await p.waitForCall('describe_stream');
    await page.waitForFunction(() => !state.loading);
    assert.deepEqual(await focused(page), ['BUTTON', 'edit-desc', 'nightly'], 'after the save');

    // Settings takes the focus in, and Tab and Shift+Tab go round its buttons, never behind it.
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('.dialog');
    const inDialog = () => page.evaluate(() => document.querySelector('.dialog').contains(document.activeElement));
    assert.deepEqual(await focused(page), ['BUTTON', 'close-settings', ''], 'on opening');
    const stops = await page.evaluate(() => document.querySelectorAll('.dialog button:not([disabled])').length);
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i <= stops; i++) {
        await page.keyboard.press(key);
        assert.ok(await inDialog(), `${key} ${i + 1}: ${JSON.stringify(await focused(page))}`);
      }
    }
    // With the report in, the dialog is drawn again and the focus stays inside.
    await page.focus('.dialog button[data-action="close-settings"]');
    await p.settle('storage', { ok: { cache: { chunks: 0, chunk_bytes: 0, manifests: 0, manifest_bytes: 0 }, cachePath: '/c', checkoutBytes: 0, checkouts: [] } });
    await page.waitForSelector('.dialog [data-action="clear-cache"]');
    assert.deepEqual(await focused(page), ['BUTTON', 'close-settings', ''], 'after the report');

    // A failed sign-in, sent with Enter from the token field or with the button: the emptied field
    // has the focus, to type the token again.
    await page.click('.dialog [data-action="logout"]');
    await page.waitForSelector('#login-token');
    const sends = [['Enter', () => page.press('#login-token', 'Enter')], ['the button', () => page.click('form button[type="submit"]')]];
    for (const [n, [how, send]] of sends.entries()) {
      await page.fill('#login-token', 'wrong');
      await send();
      await p.waitForCall('login', n + 1);
      await page.waitForFunction(() => !state.busy);
      assert.deepEqual(await focused(page), ['INPUT', 'login-token', ''], `after a failed sign-in sent with ${how}`);
      assert.equal(await page.inputValue('#login-token'), '');
    }
    // In the smallest window the error line sits below the button: it is scrolled into view.
    await page.setViewportSize({ width: 900, height: 620 });
    await page.evaluate(() => { document.querySelector('.login').scrollTop = 0; });
    await page.fill('#login-token', 'wrong');
    await page.press('#login-token', 'Enter');
    await p.waitForCall('login', 3);
    await page.waitForFunction(() => !state.busy);
    assert.ok(await page.evaluate(() => document.getElementById('login-error').getBoundingClientRect().bottom <= innerHeight + 1),
      'the error line is in view');
  });
});

test('Tab from the last drawn row of a long feed goes on to the next row, not out of the feed', async () => {
  const data = catalogue();
  for (let i = 0; i < 80; i++) {
    data.builds.push({ ...data.builds[0], id: i.toString(16).padStart(32, '7'), version: `0.${i}.0`, created_at: data.builds[0].created_at - 90000 - i * 600 });
  }
  await withPage({ answers: catalogueAnswers({ refresh: { ok: data } }) }, async (p) => {
    const { page } = p;
    await page.waitForSelector('#rows > .row + .row-stand');
    // The last focusable element of the last drawn row, focused without scrolling, so that nothing
    // else draws the stand-in after it.
    const next = await page.evaluate(() => {
      const row = document.querySelector('#rows > .row:has(+ .row-stand)');
      const inside = row.querySelectorAll('button:not([disabled])');
      (inside.length > 0 ? inside[inside.length - 1] : row).focus({ preventScroll: true });
      return row.nextElementSibling.dataset.key;
    });
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.evaluate(() => {
      const el = document.activeElement;
      return [el.className, el.dataset.key];
    }), ['row', next]);
    // And on from there, row after row.
    for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.getElementById('rows').contains(document.activeElement)), 'still in the feed');
  });
});
