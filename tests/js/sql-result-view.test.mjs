import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sqlLines, noteMarks, MAX_LINES, GLYPHS } from '../../dist/js/prerun-sql-view.js';

const seg = (text, kind = null, why = null) => ({ text, kind, why });

test('sqlLines splits into lines of segments under the winning mark', () => {
  const cases = [
    ['empty text', '', [], [[]], 1],
    ['plain lines', 'a\nb', [], [[seg('a')], [seg('b')]], 2],
    ['a final line feed gives an empty last line', 'a\n', [], [[seg('a')], []], 2],
    ['Windows line ends draw no carriage return', 'a\r\nb\r\n', [], [[seg('a')], [seg('b')], []], 3],
    ['a write inside a cannot-verify span wins there',
      'abcdefghij',
      [{ start: 2, end: 8, kind: 'cannot_verify', why: 'cv' }, { start: 4, end: 6, kind: 'writes', why: 'w' }],
      [[seg('ab'), seg('cd', 'cannot_verify', 'cv'), seg('ef', 'writes', 'w'), seg('gh', 'cannot_verify', 'cv'), seg('ij')]], 1],
    ['a note loses to a write', 'abcd',
      [{ start: 0, end: 4, kind: 'note', why: 'n' }, { start: 1, end: 2, kind: 'writes', why: 'w' }],
      [[seg('a', 'note', 'n'), seg('b', 'writes', 'w'), seg('cd', 'note', 'n')]], 1],
    ['on equal priority the first mark in the list wins', 'abcd',
      [{ start: 2, end: 4, kind: 'writes', why: 'second' }, { start: 0, end: 4, kind: 'writes', why: 'first' }],
      [[seg('ab', 'writes', 'first'), seg('cd', 'writes', 'second')]], 1],
    ['neighbouring marks with the same kind and reason merge', 'abcd',
      [{ start: 0, end: 2, kind: 'writes', why: 'w' }, { start: 2, end: 4, kind: 'writes', why: 'w' }],
      [[seg('abcd', 'writes', 'w')]], 1],
    ['a mark across a line break is tinted on both lines', 'ab\ncd',
      [{ start: 1, end: 4, kind: 'writes', why: 'w' }],
      [[seg('a'), seg('b', 'writes', 'w')], [seg('c', 'writes', 'w'), seg('d')]], 2],
    ['marks outside the text are clipped or dropped', 'abc',
      [{ start: -5, end: 1, kind: 'writes', why: 'w' }, { start: 3, end: 9, kind: 'writes', why: 'x' },
        { start: 2, end: 2, kind: 'writes', why: 'y' }, { start: 1, end: 2, kind: 'other', why: 'z' }],
      [[seg('a', 'writes', 'w'), seg('bc')]], 1],
    ['a mark ending past the text is clipped', 'abc', [{ start: 1, end: 99, kind: 'note', why: '' }],
      [[seg('a'), seg('bc', 'note', '')]], 1],
  ];
  for (const [name, text, marks, lines, total] of cases) {
    assert.deepEqual(sqlLines(text, marks), { lines, total }, name);
  }
});

test('sqlLines draws at most the given number of lines and still counts all', () => {
  const text = Array.from({ length: 4001 }, (_, i) => `SELECT ${i};`).join('\n');
  const { lines, total } = sqlLines(text, [{ start: text.length - 3, end: text.length, kind: 'writes', why: 'w' }]);
  assert.equal(MAX_LINES, 4000);
  assert.equal(total, 4001);
  assert.equal(lines.length, 4000);
  assert.deepEqual(lines[3999], [seg('SELECT 3999;')]);
  assert.deepEqual(sqlLines('a\nb\nc', [], 2), { lines: [[seg('a')], [seg('b')]], total: 3 });
});

test('sqlLines keeps every character of the drawn lines but carriage returns', () => {
  const text = 'x\r\nDELETE FROM t; -- é\n\nEXEC p';
  const marks = [{ start: 3, end: 9, kind: 'writes', why: 'w' }, { start: 22, end: 26, kind: 'cannot_verify', why: 'c' }];
  const { lines } = sqlLines(text, marks);
  assert.equal(lines.map((l) => l.map((s) => s.text).join('')).join('\n'), text.replace(/\r/g, ''));
});

test('noteMarks gives one grey mark per note finding', () => {
  const result = {
    findings: [
      { kind: 'note', sev: 'info', start: 0, end: 7, why: 'declares' },
      { kind: 'writes', sev: 'block', start: 8, end: 14, why: 'w' },
      { sev: 'info', start: 20, end: 22, why: 'no kind, grey' },
      { sev: 'warn', start: 30, end: 31, why: 'no kind, amber' },
    ],
  };
  assert.deepEqual(noteMarks(result), [
    { start: 0, end: 7, kind: 'note', why: 'declares' },
    { start: 20, end: 22, kind: 'note', why: 'no kind, grey' },
  ]);
  assert.deepEqual(noteMarks(null), []);
  assert.deepEqual(Object.keys(GLYPHS), ['green', 'red', 'amber']);
});
