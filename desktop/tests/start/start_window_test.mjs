// The real start-up in a real window: the test build of the program (the product's start-up and
// dispatcher on the test build of the host) driven by WebKitWebDriver. The session comes from the
// environment and the saved files, the page asks for it through the bridge and shows the login
// form, and the dispatcher's answers and refusals reach the page as they are.
// Usage (under a display): node --test start_window_test.mjs PROGRAM ARTIFACTS_DIR
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startWindow } from '../support/window_driver.mjs';

const [program, artifacts] = process.argv.slice(2);
const done = 'const done = arguments[arguments.length - 1];';

test('the start-up of the program in a window driven by WebDriver', async (t) => {
  assert.ok(program && artifacts, 'usage: start_window_test.mjs PROGRAM ARTIFACTS_DIR');
  const home = mkdtempSync(join(tmpdir(), 'tavra-start-window-'));
  const saved = join(home, '.tavra');
  mkdirSync(saved);
  writeFileSync(join(saved, 'settings.json'), '{\n  "build_root": "/srv/builds"\n}');
  writeFileSync(join(saved, 'desktop.json'), '{"game": "Space Game"}');
  // A saved login that TAVRA_SERVER (set, even though empty) keeps from being read.
  writeFileSync(join(saved, 'config.json'), '{"server": "http://saved", "token": "saved-token"}');
  const env = { ...process.env, USERPROFILE: home, TAVRA_SERVER: '', TAVRA_TOKEN: 'env-token', TAVRA_STORE: join(home, 'store') };
  let session = null;
  try {
    // Scripts may wait on the page for long on a loaded machine (the default is 30 s).
    session = await startWindow(program, env, { timeouts: { script: 300000, pageLoad: 300000 } });
    const { driver } = session;
    const run = (script) => driver.executeAsyncScript(done + script);
    const invoke = (name, args = '{}') => run(`tavra.invoke(${JSON.stringify(name)}, ${args}).then((v) => done({ok: v}),`
      + " (e) => done({error: typeof e + ': ' + e}));");
    const check = (label, got, want) => t.test(label, async () => assert.deepEqual(await got(), want));

    await check('the embedded page', () => driver.getCurrentUrl(), 'tavra://app/index.html');
    await check("the window's title", () => driver.getTitle(), 'Tavra');
    await check('the session from start-up', () => invoke('session_info'),
      { ok: { hasToken: false, server: '', buildRoot: '/srv/builds', game: 'Space Game' } });
    // Read in the page: WebDriver's own answer does not keep an object's key order.
    await check('its keys in the order the command wrote them',
      () => run("tavra.invoke('session_info').then((v) => done(Object.keys(v)), (e) => done(String(e)));"),
      ['hasToken', 'server', 'buildRoot', 'game']);
    await check('no token held: the page shows the login form', () => run(`
      const t0 = Date.now();
      const wait = () => document.querySelector('.login') ? done(true)
        : Date.now() - t0 > 150000 ? done(false) : setTimeout(wait, 50);
      wait();`), true);
    await check('a quick command', () => invoke('set_game', "{game: 'Other'}"), { ok: null });
    await check('its change', async () => (await invoke('session_info')).ok.game, 'Other');
    await check('saved at once', () => JSON.parse(readFileSync(join(saved, 'desktop.json'), 'utf8')).game, 'Other');
    await check('a task', () => invoke('resume'), { error: 'string: signed out' });
    await check('a refused argument', () => invoke('set_game', '{game: 5}'),
      { error: 'string: invalid argument `game` for `set_game`: invalid type: integer `5`, expected a string' });
    await check('an unknown name', () => invoke('Session_info'), { error: 'string: unknown command `Session_info`' });
    // The screenshot once the form's entry animations have finished and a frame was painted.
    await run(`
      const settle = () => document.getAnimations().some((a) => a.playState === 'running')
        ? setTimeout(settle, 50) : requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
      settle();`);
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'desktop-start.png'), await driver.takeScreenshot(), 'base64');
  } finally {
    if (session) await session.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
