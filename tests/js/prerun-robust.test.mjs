// Robustness: every engine gets every hostile input at 1 MiB and must give a
// well-formed result without throwing (and without falling back to its
// "could not finish" result). Nothing here is about time; bench/prerun.mjs is.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { check, checkShell, checkPrompt } from '../../dist/engines/prerun.js';
import { verdictCopy } from '../../dist/engines/prerun-copy.js';
import { verdictView, sqlView, shellGroups, promptScore } from '../../dist/js/prerun-model.js';
import { INPUTS } from './fixtures/prerun/inputs.mjs';

const SIZE = 1024 * 1024;
const ENGINES = [['sql', check], ['shell', checkShell], ['prompt', checkPrompt]];

function wellFormed(mode, r, text) {
  assert.ok(r && typeof r === 'object');
  assert.ok(['ok', 'warn', 'block'].includes(r.verdict));
  assert.ok(Array.isArray(r.findings));
  assert.ok(!r.findings.some((f) => f.label === 'Not checked' || f.label === 'not checked'), 'the engine fell back');
  let prev = -Infinity;
  for (const f of r.findings) {
    assert.ok(['block', 'warn', 'info'].includes(f.sev));
    assert.ok(Number.isInteger(f.start) && Number.isInteger(f.end) && f.start >= 0 && f.end <= text.length && f.start <= f.end);
    assert.ok(f.start >= prev, 'findings sorted by start');
    prev = f.start;
  }
  if (mode === 'prompt') assert.ok(Number.isInteger(r.marks) && Number.isInteger(r.lines));
}

for (const [mode, fn] of ENGINES) {
  describe(`${mode} engine on hostile input of 1 MiB`, () => {
    for (const [name, gen] of Object.entries(INPUTS)) {
      test(name, () => {
        const text = gen(SIZE);
        const r = fn(text);
        wellFormed(mode, r, text);
      });
    }
  });
}

describe('hostile inputs that hold a write are never rated as only reading', () => {
  test('nested substitutions around rm are not grey', () => {
    assert.notEqual(checkShell(INPUTS.nestedSubsts(SIZE)).verdict, 'ok');
    assert.notEqual(checkShell(INPUTS.nestedGroups(SIZE)).verdict, 'ok');
    assert.notEqual(checkShell(INPUTS.shDashC(SIZE)).verdict, 'ok');
  });
  test('a megabyte sentence of deletes is red', () => {
    assert.equal(checkPrompt(INPUTS.oneLongSentence(SIZE)).verdict, 'block');
  });
  test('EXEC ( repeated and deeply nested calls are amber at least', () => {
    assert.notEqual(check(INPUTS.execParenRepeated(SIZE)).verdict, 'ok');
    assert.notEqual(check(INPUTS.nestedCalls(SIZE)).verdict, 'ok');
    assert.equal(check('EXEC (' + INPUTS.nestedCalls(SIZE) + ')').state, 'not_read_only');
  });
});

describe('the texts and the view model take the big results', () => {
  test('verdicts, SQL view, shell groups and prompt score', () => {
    const sql = INPUTS.execParenRepeated(SIZE);
    assert.equal(typeof verdictCopy('sql', check(sql)).text, 'string');
    assert.ok(Array.isArray(sqlView(check(sql), sql).marks));
    const sh = INPUTS.pipes(SIZE);
    const g = shellGroups(checkShell(sh), sh);
    assert.ok(g.flagged.length + g.folded.length > 0);
    assert.equal(typeof verdictView('shell', checkShell(sh)).title, 'string');
    assert.ok(promptScore(checkPrompt(INPUTS.oneLongSentence(SIZE))).score <= 100);
  });
  test('shell groups of a megabyte of short commands, one item per command', () => {
    const text = INPUTS.crLines(SIZE);
    const g = shellGroups(checkShell(text), text);
    assert.equal(g.flagged.length + g.folded.length, Math.ceil(SIZE / 3));
    assert.equal(g.folded[g.folded.length - 1].line, 1); // a lone CR starts no line
  });
});
