import { test } from 'node:test';
import assert from 'node:assert/strict';
import { promptMarks } from '../../dist/js/prerun-prompt-view.js';

test('promptMarks gives one mark per span, grouped and sorted', () => {
  const result = {
    findings: [
      { cat: 'scope', group: 'amber', start: 10, end: 30, spans: [{ start: 25, end: 30 }, { start: 10, end: 14 }, { start: 18, end: 18 }] },
      { cat: 'irreversible', start: 2, end: 8 },
      { cat: 'constraint', start: 10, end: 12, spans: [] },
      { cat: 'mystery', start: 40, end: 44 },
    ],
  };
  assert.deepEqual(promptMarks(result), [
    { start: 2, end: 8, cat: 'irreversible', group: 'red' },
    { start: 10, end: 12, cat: 'constraint', group: 'grey' },
    { start: 10, end: 14, cat: 'scope', group: 'amber' },
    { start: 25, end: 30, cat: 'scope', group: 'amber' },
    { start: 40, end: 44, cat: 'mystery', group: 'grey' },
  ]);
  assert.deepEqual(promptMarks(null), []);
});
