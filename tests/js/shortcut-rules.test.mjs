import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseChord, shortcutRule, shortcutErrorLine } from '../../dist/js/shortcut-rules.js';

test('shortcutRule', () => {
  const cases = [
    ['  Control+Shift+K  ', null],
    ['Command+Shift+Q', null],
    ['Control+Option+2', null],
    ['ctrl+shift+h', null],
    ['Shift+K', 'invalid'],
    ['K', 'invalid'],
    ['Control+', 'invalid'],
    ['Control+A+B', 'invalid'],
    ['Control+Shift', 'invalid'],
    [`Control+${'x'.repeat(57)}`, 'invalid'],
    [42, 'invalid'],
    ['Command+Q', 'reserved'],
    ['Cmd+Space', 'reserved'],
    ['Control+2', 'reserved'],
    ['Control+Up', 'reserved'],
    ['Option+Digit5', 'reserved'],
    ['Command+Shift+3', 'reserved'],
    ['Command+Option+Esc', 'reserved'],
  ];
  for (const [acc, want] of cases) assert.equal(shortcutRule(acc), want, String(acc));
  assert.equal(shortcutRule(`Control+Shift+${'K'.repeat(51)}`), 'invalid', 'over 64 characters');
  assert.deepEqual(parseChord('alt+keyh'), { mods: new Set(['alt']), key: 'KeyH' });
});

test('shortcutErrorLine', () => {
  const cases = [
    ['taken', { atStart: false, hasOld: true }, 'Another app already has that shortcut. Your old shortcut still works. Choose another.'],
    ['taken', { atStart: false, hasOld: false }, 'Another app already has that shortcut. Choose another.'],
    ['taken', { atStart: true }, 'Another app already has the saved shortcut, so it is not set. Choose another.'],
    ['invalid', { atStart: true }, 'The saved shortcut cannot be used as a shortcut. Choose another.'],
    ['failed', {}, 'That shortcut could not be set. Choose another.'],
  ];
  for (const [code, opts, line] of cases) assert.equal(shortcutErrorLine(code, opts), line);
});
