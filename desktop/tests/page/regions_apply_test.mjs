// The apply step on its own (Regions.apply over a scratch element, with crafted HTML): how it reads
// an HTML string into regions, edits a region in place from two strings, keeps typed text and the
// caret, lays out a keyed list, and writes HTML whole when it cannot read it region by region or the
// browser's parser takes it otherwise. Whatever the path, the element ends as a fresh parse of the
// last HTML would be.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage, withPage } from './support/harness.mjs';

usePage();

// Runs body(arg) in the page with helpers on window.scratch(): {scratch (a fresh element in the
// body), matches(html) (the scratch equals a fresh parse of html), first() (its first element)}.
async function inPage(p, body, arg) {
  await p.page.evaluate(() => {
    window.scratch = () => {
      const scratch = document.createElement('div');
      document.body.append(scratch);
      const matches = (html) => {
        const parsed = document.createElement('div');
        parsed.innerHTML = html;
        return scratch.isEqualNode(parsed);
      };
      return { scratch, matches, first: () => scratch.firstElementChild };
    };
  });
  return p.page.evaluate(body, arg);
}

// The page without a bridge: only the missing-bridge card, and the script's sections loaded.
const BARE = { bridge: false };

test('the reader finds regions in containers and lists, and reads nothing from text between regions or unbalanced tags', async () => {
  const cases = [
    ['leaf regions, texts and tags inside them', '<p class="a">x <b>y</b> z</p><p class="a">w</p>', 'p#.a@0 p#.a@1'],
    ['a container and its regions, known by tag, id and class', '<main class="m" data-region><p id="i">y</p>\n  <p>z</p></main>',
      'main#.m@0{p#i.@0 p#.@0}'],
    ['void and self-closed elements', '<input class="i"><br/><div class="d"></div>', 'input#.i@0 br#.@0 div#.d@0'],
    ['a keyed list', '<div data-region><div id="rows" data-list="feed"></div></div>', 'div#.@0{div#rows.@0=feed}'],
    ['text before the first region', 'a<p></p>', null],
    ['text after the last region', '<p></p>b', null],
    ['text between the regions of a container', '<div data-region><p></p>c<p></p></div>', null],
    ['a list with HTML of its own', '<div data-list="feed"><p></p></div>', null],
    ['a self-closed region that is not void', '<div class="a"/><p></p>', null],
    ['a tag never closed', '<div class="a"><p>x</div>', null],
    ['a tag closed twice', '<p>x</p></p>', null],
    ['an element left open at the end', '<div data-region><p>x</p>', null],
  ];
  await withPage(BARE, async (p) => {
    const read = await p.page.evaluate((htmls) => {
      const shape = (nodes) => nodes.map((n) =>
        (n.children ? `${n.key}{${shape(n.children)}}` : n.list ? `${n.key}=${n.list}` : n.key)).join(' ');
      return htmls.map((html) => {
        const nodes = Regions.read(html);
        return nodes && shape(nodes);
      });
    }, cases.map((c) => c[1]));
    cases.forEach(([name, , shape], i) => assert.equal(read[i], shape, name));
  });
});

test('a region is edited in place when only texts and attributes changed, else drawn anew; either way it ends as a fresh parse', async () => {
  const cases = [
    ['a text with the page\'s escapes', '<p class="x">a &amp; b</p>', '<p class="x">c &lt;d&gt; &quot;e&quot; &#039;f&#039;</p>', true],
    ['attributes added, changed and removed', '<p class="x"><b title="t" data-a="1">a</b></p>', '<p class="x"><b data-a="2" data-b="">a</b></p>', true],
    ['line breaks the parser rewrites', '<p class="x">one</p>', '<p class="x">one\r\ntwo\rthree</p>', true],
    ['an entity the page does not write', '<p class="x">a</p>', '<p class="x">a&nbsp;b</p>', false],
    ['a NUL the parser drops', '<p class="x">a</p>', '<p class="x">a\u0000b</p>', false],
    ['one more element', '<p class="x">a</p>', '<p class="x">a<b>b</b></p>', false],
    ['another tag in the same place', '<p class="x"><b>a</b></p>', '<p class="x"><i>a</i></p>', false],
    ['an SVG attribute, whose name keeps its case', '<p class="x"><svg viewBox="0 0 1 1"></svg></p>', '<p class="x"><svg viewBox="0 0 2 2"></svg></p>', false],
    ['a table the parser gave a body the HTML does not have', '<table class="x"><tr><td>a</td></tr></table>', '<table class="x"><tr><td>b</td></tr></table>', false],
    ['a self-closed element the parser leaves open', '<p class="x"><span/>a</p>', '<p class="x"><span/>b</p>', false],
  ];
  await withPage(BARE, async (p) => {
    const results = await inPage(p, (list) => list.map(([name, from, to]) => {
      const { scratch, matches, first } = window.scratch();
      Regions.apply(scratch, from);
      const was = first();
      Regions.apply(scratch, to);
      return { name, kept: first() === was, fresh: matches(to) };
    }), cases);
    cases.forEach(([name, , , kept], i) => assert.deepEqual(results[i], { name, kept, fresh: true }));
  });
});

test('HTML not read region by region, or parsed otherwise than read, is written whole, and the next apply starts from there', async () => {
  const cases = [
    ['text between regions', '<div class="c" data-region><p>a</p></div>', '<div class="c" data-region>loose<p>a</p></div>'],
    ['unbalanced tags', '<div class="c" data-region><p>a</p></div>', '<div class="c" data-region><p>a</div>'],
    ['a region the parser splits in three', '<p class="a">x</p>', '<p class="a">x<div>y</div></p>'],
    ['a self-closed region the parser leaves open', '<p class="b">x</p>', '<div class="a"/><p class="b">x</p>'],
    ['the same inside a container', '<div class="c" data-region><p>x</p></div>', '<div class="c" data-region><p>x<div>y</div></p></div>'],
  ];
  await withPage(BARE, async (p) => {
    const results = await inPage(p, (list) => list.map(([name, from, to]) => {
      const { scratch, matches } = window.scratch();
      Regions.apply(scratch, from);
      Regions.apply(scratch, to);
      const once = matches(to);
      // Changed again after the fallback, and back: drawn from what is on the page, nothing doubled.
      const next = to.replace(/x/g, 'z');
      Regions.apply(scratch, next);
      const again = matches(next);
      Regions.apply(scratch, from);
      return { name, once, again, back: matches(from) };
    }), cases);
    for (const r of results) assert.deepEqual(r, { name: r.name, once: true, again: true, back: true });
  });
});

test('a field keeps the focus, the caret and what was typed; a value, check or choice the draw changed wins', async () => {
  await withPage(BARE, async (p) => {
    const r = await inPage(p, () => {
      const { scratch, matches, first } = window.scratch();
      const form = (v) => '<form class="f">' +
        `<input id="kept" value="drawn"><input id="changed" value="${v.changed}">` +
        `<input id="box" type="checkbox" checked title="${v.title}"><input id="tick" type="checkbox"${v.tick ? ' checked' : ''}>` +
        `<textarea id="note">${v.note}</textarea>` +
        `<select id="pick"><option value="a">a</option><option value="b"${v.b ? ' selected' : ''}>b</option></select>` +
        `<span>${v.text}</span></form>`;
      const base = { changed: 'one', title: 't', tick: false, note: 'n', b: false, text: '1' };
      Regions.apply(scratch, form(base));
      const el = (id) => document.getElementById(id);
      const f = first();
      el('kept').value = 'typed';
      el('changed').value = 'typed too';
      el('box').checked = false;
      el('note').value = 'typed note';
      el('kept').focus();
      el('kept').setSelectionRange(1, 3);
      Regions.apply(scratch, form({ changed: 'two', title: 'u', tick: true, note: 'drawn note', b: true, text: '2' }));
      const inPlace = {
        form: first() === f, focused: document.activeElement === el('kept'), caret: [el('kept').selectionStart, el('kept').selectionEnd],
        kept: el('kept').value, changed: el('changed').value, box: el('box').checked, tick: el('tick').checked,
        note: el('note').value, pick: el('pick').value, text: f.querySelector('span').textContent,
      };
      // Drawn anew (one element more): the typed value comes along, and the focus and caret too.
      el('kept').value = 'typed again';
      el('kept').setSelectionRange(2, 2);
      Regions.apply(scratch, form(base).replace('</form>', '<b>more</b></form>'));
      const anew = {
        form: first() === f, focused: document.activeElement === el('kept'), caret: [el('kept').selectionStart, el('kept').selectionEnd],
        kept: el('kept').value,
      };
      return { inPlace, anew };
    });
    assert.deepEqual(r.inPlace, {
      form: true, focused: true, caret: [1, 3], kept: 'typed', changed: 'two', box: false, tick: true,
      note: 'drawn note', pick: 'b', text: '2',
    });
    assert.deepEqual(r.anew, { form: false, focused: true, caret: [2, 2], kept: 'typed again' });
  });
});

test('a keyed list adds, moves, edits and removes rows by key, keeping each row element while its key stays', async () => {
  await withPage(BARE, async (p) => {
    const steps = await inPage(p, () => {
      const { scratch } = window.scratch();
      const html = '<div class="top" data-region><ul class="l" data-list="items"></ul></div>';
      const li = (key, text) => ({ key, html: `<li data-k="${key}">${text}</li>` });
      const list = () => scratch.querySelector('ul');
      const els = () => new Map(list() ? [...list().children].map((el) => [el.dataset.k ?? el.textContent, el]) : []);
      const step = (rows) => {
        const before = els();
        Regions.apply(scratch, html, { items: { rows } });
        const after = [...list().children];
        const hidden = after.filter((el) => el.hidden);
        hidden.forEach((el) => { el.hidden = false; });
        const parsed = document.createElement('ul');
        parsed.innerHTML = rows.map((r) => r.html).join('');
        parsed.className = 'l';
        parsed.dataset.list = 'items';
        const fresh = list().isEqualNode(parsed);
        hidden.forEach((el) => { el.hidden = true; });
        return {
          order: after.map((el) => el.textContent).join(' '),
          kept: after.filter((el) => before.get(el.dataset.k ?? el.textContent) === el).length,
          fresh,
          hidden: hidden.map((el) => el.textContent).join(' '),
        };
      };
      const out = {};
      out.first = step([li('a', 'A'), li('b', 'B'), li('c', 'C')]);
      out.moved = step([li('c', 'C'), li('a', 'A'), li('b', 'B2'), li('d', 'D')]);
      out.removed = step([li('c', 'C'), li('b', 'B2'), li('d', 'D')]);
      list().querySelector('[data-k="b"]').hidden = true;
      out.redrawn = step([li('c', 'C'), { key: 'b', html: '<li data-k="b"><b>B3</b></li>' }, li('d', 'D')]);
      list().querySelector('[data-k="b"]').hidden = false;
      out.twice = step([li('x', 'X1'), li('x', 'X2')]);
      out.split = step([li('c', 'C'), { key: 's', html: '<p>s<div>t</div></p>' }]);
      out.after = step([li('c', 'C'), li('d', 'D')]);
      out.same = step([li('c', 'C'), li('d', 'D')]);
      return out;
    });
    const row = (order, kept, hidden = '') => ({ order, kept, fresh: true, hidden });
    assert.deepEqual(steps, {
      first: row('A B C', 0),
      moved: row('C A B2 D', 3),
      removed: row('C B2 D', 3),
      // Drawn anew (an element more), hidden as the row it replaces was.
      redrawn: row('C B3 D', 2, 'B3'),
      twice: row('X1 X2', 0),
      // A row the parser splits: the list is written whole, and drawn afresh the next time.
      split: row('C s t ', 0),
      after: row('C D', 0),
      same: row('C D', 2),
    });
  });
});

test('a keyed list row shows or hides as its hidden says, and without one keeps what its element had', async () => {
  await withPage(BARE, async (p) => {
    const steps = await inPage(p, () => {
      const { scratch } = window.scratch();
      const html = '<ul class="l" data-list="items"></ul>';
      const li = (key, hidden) => ({ key, html: `<li data-k="${key}">${key}</li>`, hidden });
      const step = (rows) => {
        Regions.apply(scratch, html, { items: { rows } });
        return [...scratch.querySelector('ul').children].filter((el) => el.hidden).map((el) => el.dataset.k).join(' ');
      };
      return {
        // Hidden from the first draw on, as a new row or as one the list already held.
        first: step([li('a', true), li('b', false), li('c', undefined)]),
        flipped: step([li('a', false), li('b', true), li('c', true)]),
        // No hidden given: each row stays as it was.
        left: step([li('a', undefined), li('b', undefined), li('c', undefined)]),
        moved: step([li('c', false), li('b', undefined), li('a', true)]),
      };
    });
    assert.deepEqual(steps, { first: 'a', flipped: 'b c', left: 'b c', moved: 'b a' });
  });
});
