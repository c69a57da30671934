// Shared set-up of the page tests: one Chromium per test file, one fresh browser context per test,
// the page served by the test server with the fake bridge injected before it loads. Every test run
// through withPage fails on a content security policy violation, an uncaught page error or an
// unhandled promise rejection.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { installFakeBridge, installWatch } from './fake_bridge.mjs';
import { startPageServer } from './server.mjs';

export const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '../../../../build/artifacts');

const LAUNCH_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

export const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
export const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0';

// Every wait's limit (Playwright's default is 30 s): a loaded machine is slow, never wrong, and the
// limit only keeps a broken test from hanging.
const WAIT_MS = 120000;

let browser;
let server;

// Registers the file's browser and server; call once at the top level of a test file.
export function usePage() {
  before(async () => {
    server = await startPageServer();
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: LAUNCH_ARGS });
  });
  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });
}

// Answers every boot call for a user who is signed in with games and data (handy default table).
export function signedIn(overrides = {}) {
  return {
    session_info: { ok: { hasToken: true, server: 'https://builds.example.com', buildRoot: '/home/me/builds', game: 'orbit' } },
    resume: { ok: { user: 'ada.lovelace' } },
    list_games: { ok: ['orbit', 'tundra'] },
    refresh: { ok: emptyData() },
    set_game: { ok: null },
    ...overrides,
  };
}

export function emptyData() {
  return { streams: [], history: [], builds: [], targets: [], events: [] };
}

// Opens the page and runs body(p), p = { page, calls(), callNames(), emit(), settle(), held(),
// answer(), waitForCall(), drain(), rowsDrawn(), requests }. Options: answers and dialogs (the
// fake's tables, see fake_bridge.mjs), bridge: false to load without any bridge, viewport {width,
// height} (default 1280 × 820), userAgent (default a Linux one), clock: a time to install
// Playwright's fake clock at before load.
export async function withPage(options, body) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1280, height: 820 },
    userAgent: options.userAgent || LINUX_UA,
  });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.stack || err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && /Content Security Policy|Refused to/i.test(msg.text())) {
      problems.push(`console: ${msg.text()}`);
    }
  });
  await page.addInitScript(installWatch);
  if (options.bridge !== false) {
    await page.addInitScript(installFakeBridge, { answers: options.answers || {}, dialogs: options.dialogs || {} });
  }
  if (options.clock !== undefined) await page.clock.install({ time: options.clock });
  const requestsBefore = server.requests.length;
  const p = {
    page,
    requests: () => server.requests.slice(requestsBefore),
    calls: () => page.evaluate(() => window.__fake.calls),
    callNames: async () => (await p.calls()).map((c) => c.name),
    emit: (event, payload) => page.evaluate(([e, d]) => window.__fake.emit(e, d), [event, payload]),
    settle: (name, reply) => page.evaluate(([n, s]) => window.__fake.settle(n, s), [name, reply]),
    held: (name) => page.evaluate((n) => window.__fake.held(n), name),
    answer: (name, reply) => page.evaluate(([n, s]) => window.__fake.answer(n, s), [name, reply]),
    // Waits until the fake has seen at least count calls of name.
    waitForCall: (name, count = 1) => page.waitForFunction(
      ([n, c]) => window.__fake.calls.filter((x) => x.name === n).length >= c, [name, count]),
    // Waits until the page has handled every answer and event already given to it: one task turn
    // after the current one, by which time their promise continuations have all run. The way to
    // check that something did not happen, however loaded the machine (MessageChannel, which the
    // fake clock leaves alone).
    drain: () => page.evaluate(() => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    })),
    // Waits until no feed stand-in is shown within the observer's reach (the feed's view and a
    // quarter of its height below): the observer draws those a search brings near in a later
    // frame than the keystroke's, later still on a loaded machine.
    rowsDrawn: () => page.waitForFunction(() => {
      const main = document.querySelector('.main');
      if (!main) return true;
      const view = main.getBoundingClientRect();
      const bottom = view.bottom + view.height / 4;
      return [...document.querySelectorAll('#rows > .row-stand')].every((el) => {
        if (el.hidden) return true;
        const box = el.getBoundingClientRect();
        return box.top > bottom || box.bottom < view.top;
      });
    }),
    // Headless Chromium on a loaded machine now and then has no frame to capture yet ("Unable to
    // capture screenshot"): wait for the next frame and take it again.
    screenshot: async (file) => {
      mkdirSync(ARTIFACTS, { recursive: true });
      for (let attempt = 1; ; attempt++) {
        try {
          return await page.screenshot({ path: join(ARTIFACTS, file) });
        } catch (error) {
          if (attempt === 5 || !String(error && error.message).includes('Unable to capture screenshot')) throw error;
          await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        }
      }
    },
  };
  try {
    await page.goto(server.url);
    await body(p);
    const watch = await page.evaluate(() => window.__watch);
    problems.push(...watch.violations.map((v) => `policy violation: ${v}`));
    problems.push(...watch.rejections.map((r) => `unhandled rejection: ${r}`));
    assert.deepEqual(problems, [], 'the page reported problems');
  } finally {
    await context.close();
  }
}
