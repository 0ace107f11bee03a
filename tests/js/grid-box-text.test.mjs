// The grid box's text side: blocks of whole lines that give the text back,
// the nodes a block holds, and the one span two texts differ in.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BLOCK_LINES, splitBlocks, linesIn, nodesOf, changedSpan, lineEnds } from '../../dist/js/grid-box-text.js';

const lines = (n, end = '') => Array.from({ length: n }, (_, i) => `r${i}\t${i}`).join('\n') + end;

test('blocks hold whole lines and join back into the text', () => {
  const cases = [
    ['', []],
    ['a', [1]],
    ['a\n', [2]],
    ['\n', [2]],
    ['\n\n\t\n', [4]],
    [lines(BLOCK_LINES), [BLOCK_LINES]],
    [lines(BLOCK_LINES, '\n'), [BLOCK_LINES, 1]],
    [lines(2 * BLOCK_LINES + 1), [BLOCK_LINES, BLOCK_LINES, 1]],
    ['\t\t\n'.repeat(BLOCK_LINES), [BLOCK_LINES, 1]],
  ];
  for (const [text, want] of cases) {
    const blocks = splitBlocks(text);
    assert.deepEqual(blocks.map(linesIn), want, JSON.stringify(text.slice(0, 12)));
    assert.equal(blocks.join('\n'), text);
  }
});

test('a block holds its text and a line break only after an empty last line', () => {
  assert.deepEqual(['', 'a', 'a\n', 'a\nb', '\n'].map(nodesOf), [1, 1, 2, 1, 2]);
});

test('the span two texts differ in', () => {
  const cases = [
    ['abc', 'abc', null],
    ['', 'x', { start: 0, removed: '', inserted: 'x' }],
    ['abc', 'abXc', { start: 2, removed: '', inserted: 'X' }],
    ['aaa', 'aa', { start: 2, removed: 'a', inserted: '' }],
    ['a\tb\nc', 'a\tB\nc', { start: 2, removed: 'b', inserted: 'B' }],
    ['abc', '', { start: 0, removed: 'abc', inserted: '' }],
  ];
  for (const [was, now, want] of cases) assert.deepEqual(changedSpan(was, now), want, `${was} -> ${now}`);
});

test('line ends read as a text area reads them', () => {
  assert.equal(lineEnds('a\r\nb\rc\n\r\n'), 'a\nb\nc\n\n');
});
