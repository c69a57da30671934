// The frame at the window's default and minimum sizes, with screenshots for review.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signedIn, usePage, withPage } from './support/harness.mjs';
import { sampleData } from './support/fixtures.mjs';

usePage();

const SIZES = [
  { width: 1280, height: 820 },
  { width: 900, height: 620 },
];

const loggedOut = {
  session_info: { ok: { hasToken: false, server: 'https://builds.example.com', buildRoot: '/home/me/builds', game: '' } },
};

for (const viewport of SIZES) {
  const tag = `${viewport.width}x${viewport.height}`;

  test(`login form at ${tag}`, async () => {
    await withPage({ answers: loggedOut, viewport }, async (p) => {
      await p.page.waitForSelector('form[data-submit="login"]');
      const card = await p.page.locator('.login-card').boundingBox();
      assert.ok(card.width <= 430, `card ${card.width} px wide`);
      assert.ok(Math.abs(card.x + card.width / 2 - viewport.width / 2) < 2, 'card centred');
      await p.screenshot(`login-${tag}.png`);
    });
  });

  test(`shell at ${tag}`, async () => {
    const data = sampleData();
    // Long texts are cut or wrapped inside the sidebar, never widening it.
    data.streams.push({ name: 'feature-' + 'x'.repeat(80), platform: 'playstation5-devkit-' + 'y'.repeat(30), build_id: data.builds[0].id, updated_at: 0, description: '' });
    data.events.push({ at: 0, who: 'z'.repeat(60), action: 'push', game: 'orbit', detail: 'q'.repeat(200) });
    // Enough activity to overflow the sidebar's list, and a long name in the foot.
    for (let i = 0; i < 30; i++) data.events.push({ at: Math.floor(Date.now() / 1000) - 7200 * i, who: 'build.bot', action: 'push', game: 'orbit', detail: `pushed build ${i} to nightly on win64` });
    const answers = signedIn({
      resume: { ok: { user: 'a.very.long.user.name.from.the.directory.service@studio.example.com' } },
      refresh: { ok: data },
      list_games: { ok: ['orbit', 'a-game-with-a-name-far-too-long-for-any-sidebar-' + 'g'.repeat(40)] },
    });
    await withPage({ answers, viewport }, async (p) => {
      await p.page.waitForSelector('.act');
      const m = await p.page.evaluate(() => {
        const main = document.querySelector('.main');
        const activity = document.querySelector('.activity');
        // A tall page: the main area scrolls inside itself, the body never does.
        document.querySelector('.content').insertAdjacentHTML('beforeend', '<div style="height:2000px"></div>');
        return {
          sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
          mainScrolls: main.scrollHeight > main.clientHeight && getComputedStyle(main).overflowY === 'auto',
          activityScrolls: activity.scrollHeight > activity.clientHeight && getComputedStyle(activity).overflowY === 'auto',
          bodyScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
          footFits: document.querySelector('.foot').getBoundingClientRect().right <= 262,
          nothingWider: [...document.querySelectorAll('.sidebar *')].every((e) => e.getBoundingClientRect().right <= 262),
          userCut: getComputedStyle(document.querySelector('.foot-user')).textOverflow,
          // The stream links fit their list at both sizes.
          streamsShown: [...document.querySelectorAll('.stream-link')].every((l) =>
            l.getBoundingClientRect().bottom <= document.querySelector('.streams').getBoundingClientRect().bottom + 0.5),
        };
      });
      assert.deepEqual(m, { sidebar: 262, mainScrolls: true, activityScrolls: true, bodyScrolls: false, footFits: true, nothingWider: true, userCut: 'ellipsis', streamsShown: true });
      await p.page.evaluate(() => {
        // The screenshot shows ordinary data: without the over-long texts above.
        state.data.streams.pop();
        state.data.events.splice(2, 1);
        state.games.pop();
        state.user = 'ada.lovelace';
        toast('Fetched 1,200 files (2.00 GiB) to /home/me/builds/orbit/win64/nightly');
      });
      await p.screenshot(`shell-${tag}.png`);
    });
  });
}

test('a long feed scrolled to its end draws its last rows in full', async () => {
  const data = sampleData();
  const now = Math.floor(Date.now() / 1000);
  for (let i = 0; i < 60; i++) {
    data.builds.push({ id: i.toString(16).padStart(32, '9'), game: 'orbit', platform: 'win64', version: `0.${i}.0`, rev: '', config: '',
      size: 1e9, files: 10, chunks: 10, uploaded_by: 'build.bot', created_at: now - 90000 - i * 600, broken: false, note: '' });
  }
  await withPage({ answers: signedIn({ refresh: { ok: data } }) }, async (p) => {
    await p.page.waitForSelector('.row');
    const m = await p.page.evaluate(async () => {
      const main = document.querySelector('.main');
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      // Rows laid out on the way down may differ from their estimate: scroll until the end holds.
      for (let last = -1; main.scrollTop !== last;) {
        last = main.scrollTop;
        main.scrollTop = main.scrollHeight;
        await frame();
      }
      // Rows skipped on the way down may still stand in; the feed holds one entry per group.
      const rows = [...document.querySelectorAll('#rows > .row, #rows > .row-stand')];
      const row = rows.at(-1);
      const box = row.getBoundingClientRect();
      const view = main.getBoundingClientRect();
      return {
        rows: rows.length,
        drawn: rows.slice(-5).every((r) => r.querySelector('.row-age').checkVisibility({ contentVisibilityAuto: true })),
        inView: box.top >= view.top && box.bottom <= view.bottom,
        ageShown: row.querySelector('.row-age').getBoundingClientRect().width > 0,
        // Below the last row: its margin and the content's bottom padding, nothing cut, nothing extra.
        below: Math.round(view.bottom - box.bottom),
      };
    });
    assert.deepEqual(m, { rows: 62, drawn: true, inView: true, ageShown: true, below: 67 });
  });
});
