// The formatting functions, one table each, evaluated in the page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signedIn, usePage, withPage } from './support/harness.mjs';

usePage();

// Runs fn over each input inside the page and compares with the expected outputs.
async function table(p, fnName, rows) {
  const got = await p.page.evaluate(([name, inputs]) => inputs.map((args) => globalThis[name](...args)),
    [fnName, rows.map((r) => r[0])]);
  assert.deepEqual(got.map((g, i) => [rows[i][0], g]), rows.map((r) => [r[0], r[1]]), fnName);
}

const T = Date.UTC(2026, 2, 1, 12, 0, 0); // the page's clock is fixed here

test('formatting functions', async () => {
  await withPage({ answers: signedIn(), clock: T }, async (p) => {
    await p.page.waitForSelector('.sidebar');
    await p.page.clock.setFixedTime(T);
    const now = T / 1000;

    await table(p, 'size', [
      [[0], '0 B'], [[1023], '1023 B'], [[1024], '1.0 KiB'],
      [[1280], '1.3 KiB'], // an exact tie rounds up
      [[1126], '1.1 KiB'], [[1048575], '1024.0 KiB'], [[1048576], '1.0 MiB'],
      [[1048576 * 2.25], '2.3 MiB'], [[1073741823], '1024.0 MiB'], [[1073741824], '1.00 GiB'],
      [[1073741824 * 1.125], '1.13 GiB'],
    ]);

    await table(p, 'age', [
      [[now], 'just now'], [[now + 90], 'just now'], // in the future
      [[now - 59], 'just now'], [[now - 60], '1m ago'], [[now - 59 * 60 - 59], '59m ago'],
      [[now - 3600], '1h ago'], [[now - 1439 * 60], '23h ago'], [[now - 1440 * 60], '1d ago'],
      [[now - 3 * 86400 - 10], '3d ago'],
    ]);

    await table(p, 'initials', [
      [['build.bot'], 'BB'], [['x'], 'X'], [['   '], '?'], [[''], '?'], [[undefined], '?'],
      [['ada'], 'AD'], [['  grace  hopper '], 'GH'], [['jean-luc_picard'], 'JL'], [['a..b'], 'AB'],
      [['ünal öz'], 'ÜÖ'], [['😀smile'], '😀S'], [['three word name'], 'TW'],
    ]);

    await table(p, 'streamColor', [
      [['live'], '#37d39a'], [['rc'], '#5b8cff'], [['dev'], '#ffae4d'], [['nightly'], '#ffae4d'],
      [['Live'], '#c77dff'], // only the exact names are fixed
      [['alxexlnb'], '#c77dff'], // hashes to −2^31: index 0
      [['main'], '#5b8cff'], [['qa'], '#c77dff'],
      [['release-candidate'], '#37d39a'], // negative hash: its absolute value picks the entry
      [['staging'], '#5b8cff'],
      [['🚀 rocket'], '#c77dff'], // hashed by code point, not by UTF-16 unit
      [['constructor'], '#ff8fb0'], // a name that is also an Object property
    ]);

    await table(p, 'basename', [
      [['/home/me/out/Build_Win64'], 'Build_Win64'], [['C:\\out\\win64\\'], 'win64'], [['D:\\a/b\\c'], 'c'],
      [['single'], 'single'], [['/'], '/'], [['\\\\'], '\\\\'], [[''], ''],
    ]);

    await table(p, 'short', [[['0123456789abcdef0123456789abcdef'], '0123456789'], [['abc'], 'abc'], [[undefined], '']]);
    await table(p, 'serverHost', [
      [['https://builds.example.com'], 'builds.example.com'], [['http://10.0.0.2:8080/'], '10.0.0.2:8080/'],
      [['builds.local'], 'builds.local'], [['ftp://x'], 'ftp://x'],
    ]);
    await table(p, 'escape', [
      [['<b class="x">Tom & Jerry\'s</b>'], '&lt;b class=&quot;x&quot;&gt;Tom &amp; Jerry&#039;s&lt;/b&gt;'],
      [[undefined], ''], [[null], ''], [[42], '42'], [['&amp;'], '&amp;amp;'],
    ]);

    // A clipboard that refuses: the text goes through a temporary text area and the copy command.
    const copy = await p.page.evaluate(async () => {
      const used = [];
      document.execCommand = (command) => { used.push([command, document.activeElement.value]); return true; };
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });
      await copyText('0123abcd');
      return { used, left: document.querySelectorAll('textarea').length };
    });
    assert.deepEqual(copy, { used: [['copy', '0123abcd']], left: 0 });
    const direct = await p.page.evaluate(async () => {
      const used = [];
      document.execCommand = (command) => { used.push(command); return true; };
      const written = [];
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t) => { written.push(t); } } });
      await copyText('tavra fetch 0123');
      return { used, written };
    });
    assert.deepEqual(direct, { used: [], written: ['tavra fetch 0123'] });

    const date = await p.page.evaluate((t) => fmtDate(t), now);
    assert.match(date, /^Mar 1, \d{1,2}:00\s?(AM|PM)?$/);
    assert.equal(await p.page.evaluate(() => icon('copy')), '<svg class="icon" width="17" height="17" aria-hidden="true"><use href="#i-copy"></use></svg>');
    assert.match(await p.page.evaluate(() => icon('x', 12)), /width="12" height="12".*#i-x/);
  });
});
