import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { parseChord, shortcutRule, shortcutErrorLine } from '../../dist/js/shortcut-rules.js';

// The cases are shared with the native rules' test.
const TABLE = JSON.parse(readFileSync(new URL('../cases/shortcut-rules.json', import.meta.url), 'utf8'));

test('shortcutRule', () => {
  for (const c of TABLE.cases) {
    const want = Object.prototype.hasOwnProperty.call(c, 'page') ? c.page : c.error;
    assert.equal(shortcutRule(c.text), want, JSON.stringify(c.text));
  }
  assert.equal(shortcutRule(42), 'invalid', 'not a text');
  assert.deepEqual(parseChord('alt+keyh'), { mods: new Set(['alt']), key: 'KeyH' });
});

test('shortcutErrorLine', () => {
  const cases = [
    ['taken', { atStart: false, hasOld: true }, 'Another app already has that shortcut. Your old shortcut still works. Choose another.'],
    ['taken', { atStart: false, hasOld: false }, 'Another app already has that shortcut. Choose another.'],
    ['taken', { atStart: true }, 'Another app already has the saved shortcut, so it is not set. Choose another.'],
    ['invalid', { atStart: true }, 'The saved shortcut cannot be used as a shortcut. Choose another.'],
    ['failed', {}, 'That shortcut could not be set. Choose another.'],
    ['reserved', { atStart: true }, 'The desktop or this app already uses the saved shortcut. Choose another.'],
    ['reserved', {}, 'The desktop or this app already uses that key combination. Choose another.'],
  ];
  for (const [code, opts, line] of cases) assert.equal(shortcutErrorLine(code, opts), line);
});
