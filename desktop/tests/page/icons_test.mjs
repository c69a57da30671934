// The checked-in sprite is exactly what scripts/make-icons.mjs makes from the pinned lucide-static,
// and holds the 19 line icons the page draws.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../../..');
const sprite = join(repo, 'desktop/page/icons.svg');

const NAMES = ['check', 'chevron-left', 'chevron-right', 'clock', 'cog', 'copy', 'download', 'folder', 'layers',
  'link', 'list', 'minus', 'pencil', 'refresh-cw', 'search', 'square', 'upload', 'x', 'zap'];

test('regenerating the sprite reproduces the checked-in file', () => {
  const dir = mkdtempSync(join(tmpdir(), 'tavra-icons-'));
  try {
    const fresh = join(dir, 'icons.svg');
    execFileSync(process.execPath, [join(repo, 'scripts/make-icons.mjs'), fresh]);
    assert.ok(readFileSync(fresh).equals(readFileSync(sprite)),
      'desktop/page/icons.svg differs from a fresh run of scripts/make-icons.mjs: rerun it and commit the result');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the sprite holds the 19 icons as stroked symbols and keeps the licence notice', () => {
  const text = readFileSync(sprite, 'utf8');
  const symbols = [...text.matchAll(/<symbol ([^>]*)>/g)].map((m) => m[1]);
  assert.deepEqual(symbols.map((a) => /id="i-([a-z-]+)"/.exec(a)[1]), NAMES);
  for (const attrs of symbols) {
    for (const a of ['viewBox="0 0 24 24"', 'fill="none"', 'stroke="currentColor"', 'stroke-width="2"',
      'stroke-linecap="round"', 'stroke-linejoin="round"']) assert.ok(attrs.includes(a), `${attrs} lacks ${a}`);
  }
  assert.ok(!/<(path|circle|rect|line|polyline)[^>]*\b(fill|style)=/.test(text), 'a shape carries its own fill or style');
  assert.match(text, /ISC License[\s\S]*Permission to use, copy, modify, and\/or distribute this software/);
});
