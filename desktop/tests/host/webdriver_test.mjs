// WebKitWebDriver drives the test build of the host: a session opens our own window on its page,
// scripts reach the bridge, and the dialogs answer from the environment.
// Usage (under a display): node --test webdriver_test.mjs HOST ARTIFACTS_DIR
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { startWindow } from '../support/window_driver.mjs';

const [host, artifacts] = process.argv.slice(2);
const done = 'const done = arguments[arguments.length - 1];';

test('the test host in a window driven by WebDriver', async (t) => {
  assert.ok(host && artifacts, 'usage: webdriver_test.mjs HOST ARTIFACTS_DIR');
  const env = { ...process.env, TAVRA_TEST_PICK_FOLDER: '/tmp/picked folder', TAVRA_TEST_CONFIRM: 'yes' };
  // Scripts may wait on the page for long on a loaded machine (the default is 30 s).
  const session = await startWindow(host, env, { timeouts: { script: 300000, pageLoad: 300000 } });
  try {
    const { driver } = session;
    const run = (script) => driver.executeAsyncScript(done + script);
    const cases = [
      ['the page under our scheme', () => driver.getCurrentUrl(), 'tavra://app/index.html'],
      ["the page's title", () => driver.getTitle(), 'Tavra test host'],
      ['a command through the bridge',
        () => run("tavra.invoke('echo', {a: [1, 'ü']}).then(done, (e) => done('rejected: ' + e));"), { a: [1, 'ü'] }],
      ['an unknown command',
        () => run("tavra.invoke('nope').then(done, (e) => done(typeof e + ': ' + e));"), 'string: unknown command `nope`'],
      ["the folder picker's test answer", () => run('tavra.dialog.pickFolder().then(done);'), '/tmp/picked folder'],
      ["the confirmation's test answer", () => run("tavra.dialog.confirm('Sure?', 'Tavra').then(done);"), true],
      ['an event round trip', () => run(`
        const stop = tavra.listen('test-event', (p) => { stop(); done(p); });
        tavra.invoke('emit', {n: 7});`), { n: 7 }],
    ];
    for (const [label, got, want] of cases) await t.test(label, async () => assert.deepEqual(await got(), want));
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'webdriver-host.png'), await driver.takeScreenshot(), 'base64');
  } finally {
    await session.stop();
  }
});
