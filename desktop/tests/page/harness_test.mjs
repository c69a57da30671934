// The harness itself: a test through withPage fails on a policy violation, an uncaught page error
// and an unhandled rejection, and the server sends the policy and fills the style nonce.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signedIn, usePage, withPage } from './support/harness.mjs';
import { CSP } from './support/server.mjs';

usePage();

const login = { session_info: { ok: { hasToken: false, server: '', buildRoot: '', game: '' } } };

test('the page is served with the policy header and a filled nonce', async () => {
  await withPage({ answers: login }, async (p) => {
    const reply = await p.page.request.get(p.page.url());
    assert.equal(reply.headers()['content-security-policy'], CSP);
    const nonce = await p.page.evaluate(() => document.querySelector('style').nonce);
    assert.match(nonce, /^[A-Za-z0-9+/]{22}==$/);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('style').length), 1);
    assert.equal(await p.page.evaluate(() => document.head.innerHTML.includes('__TAVRA_STYLE_NONCE__')), false);
  });
});

const faults = [
  ['an inline script blocked by the policy', /policy violation: script-src/, () => {
    const s = document.createElement('script');
    s.textContent = 'window.ran = 1';
    document.body.appendChild(s);
  }],
  ['an uncaught page error', /page error: .*boom/, () => setTimeout(() => { throw new Error('boom'); })],
  ['an unhandled rejection', /rejection|page error/, () => { Promise.reject(new Error('nobody caught me')); }],
];

for (const [what, pattern, fault] of faults) {
  test(`withPage fails on ${what}`, async () => {
    await assert.rejects(
      withPage({ answers: signedIn() }, async (p) => {
        await p.page.waitForSelector('.sidebar');
        // Seen once the page reports it, in either of the two ways the harness collects.
        const pageError = new Promise((resolve) => p.page.once('pageerror', resolve));
        const watched = p.page.waitForFunction(() => window.__watch.violations.length + window.__watch.rejections.length > 0);
        await p.page.evaluate(fault);
        await Promise.race([pageError, watched]);
      }),
      (err) => pattern.test(String(err.message) + JSON.stringify(err.actual ?? '')));
  });
}
