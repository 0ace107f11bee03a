import { test } from 'node:test';
import assert from 'node:assert/strict';
import { barText, barTextShort } from '../../dist/js/bar-text.js';

const f = (...sevs) => sevs.map((sev, i) => ({ sev, code: `c${i}` }));

test('barText: the verdict in words with its red and amber counts', () => {
  const cases = [
    [{ verdict: 'ok', findings: [] }, { tone: 'ok', text: 'Read only', short: 'Read only' }],
    [{ verdict: 'ok', findings: f('info', 'info') }, { tone: 'ok', text: 'Read only', short: 'Read only' }],
    [{ verdict: 'warn', findings: [] }, { tone: 'warn', text: 'Cannot verify', short: 'Cannot verify' }],
    [{ verdict: 'warn', findings: f('warn', 'info', 'warn') }, { tone: 'warn', text: 'Cannot verify: 2 amber', short: 'Cannot verify' }],
    [{ verdict: 'block', findings: f('block') }, { tone: 'block', text: 'Not read only: 1 red', short: 'Not read only' }],
    [{ verdict: 'block', findings: f('block', 'warn', 'block', 'info', 'warn', 'warn') },
      { tone: 'block', text: 'Not read only: 2 red, 3 amber', short: 'Not read only' }],
    [{ verdict: 'block', findings: f('warn') }, { tone: 'block', text: 'Not read only: 1 amber', short: 'Not read only' }],
    [{ verdict: 'block', findings: [] }, { tone: 'block', text: 'Not read only', short: 'Not read only' }],
  ];
  for (const [result, want] of cases) {
    assert.deepEqual(barText(result), want, JSON.stringify(result));
    assert.equal(barTextShort(result), want.short);
  }
});

test('barText: faults beyond the plain rules', () => {
  const cases = [
    null, undefined, 'ok', 42, {}, { verdict: 'ok' }, { verdict: 'ok', findings: 'none' },
    { verdict: 'OK', findings: [] }, { verdict: 'info', findings: [] }, { verdict: '__proto__', findings: [] },
    { verdict: 'toString', findings: [] },
  ];
  for (const result of cases) {
    assert.equal(barText(result), null, String(JSON.stringify(result)));
    assert.equal(barTextShort(result), null);
  }
  // Holes and odd entries in the findings are skipped, never thrown on.
  assert.deepEqual(barText({ verdict: 'block', findings: [null, 7, { sev: 'block' }, , { sev: 'warn' }] }),
    { tone: 'block', text: 'Not read only: 1 red, 1 amber', short: 'Not read only' });
});
