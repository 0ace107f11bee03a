// the prompt scope highlighter, as tables of input -> verdict,
// findings (category, group, label, spans) and counts; then the faults found.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { checkPrompt, PROMPT_CATEGORIES } from '../../dist/engines/prerun.js';

const brief = (r) => r.findings.map((f) => [f.cat, f.label]);

describe('prompt highlighter: categories', () => {
  test('eight categories in order, with names, severities and reasons', () => {
    assert.deepEqual(PROMPT_CATEGORIES.map((c) => [c.id, c.name, c.sev]), [
      ['irreversible', 'Hard to undo', 'block'], ['external', 'Reaches outside', 'block'], ['scope', 'Scope cut', 'warn'],
      ['assumption', 'Assumption', 'warn'], ['decision', 'Decision made', 'warn'], ['discretion', 'Open discretion', 'warn'],
      ['quantity', 'Number or limit', 'warn'], ['constraint', 'Explicit rule', 'info'],
    ]);
    assert.equal(PROMPT_CATEGORIES[0].why, 'Destroys, overwrites or restructures something. Confirm this is what you asked for.');
    assert.equal(PROMPT_CATEGORIES[7].why, 'A stated must or must-not. Explicit, which is good; listed so you can see the whole set.');
    for (const c of PROMPT_CATEGORIES) assert.ok(c.re instanceof RegExp);
  });
});

describe('prompt highlighter: edge cases', () => {
  const rows = [
    ['Delete the old function.', 'block', [['irreversible', 'delete']]],
    ['Do not delete the old function.', 'ok', [['constraint', 'do not']]],
    ["Don't rename or remove files.", 'ok', [['constraint', "don't"]]],
    ["Don't forget to delete the logs.", 'block', [['constraint', "don't"], ['irreversible', 'delete']]],
    ['No prod deploys.', 'ok', []],
    ['If no tests fail deploy', 'block', [['external', 'deploy']]],
    ['Never, ever deploy', 'ok', [['constraint', 'never']]],
    ['Do not, under any circumstances, delete', 'ok', [['constraint', 'do not']]],
    ['Only fix the header, just the header.', 'warn', [['scope', 'only, just']]],
    ['The SQL must stay read-only.', 'ok', [['constraint', 'must']]],
    ['read only', 'ok', []],
    ['Keep it SQL read only.', 'ok', []],
    // quoted words are not marked, but a command in backquotes is read for what it does
    ['Run `rm -rf build` and "delete all" then “purge it”.', 'block', [['irreversible', '-rf']]],
    ['```\nDelete everything\n```\nThen stop.', 'ok', []],
    ['# Delete the table\nThen stop.', 'ok', []],
    ['##\nThen stop.', 'ok', []],
    ['A 5" screen. Delete it.', 'block', [['irreversible', 'delete']]],
    ['e.g. the first file', 'ok', []],
    ['Return the top 30 rows.', 'warn', [['quantity', 'top 30']]],
    ['Use v1.2', 'ok', []],
    ['ship v1.', 'warn', [['scope', 'v1']]],
    // a contrast names what not to do
    ['Instead of deleting it, archive it.', 'warn', [['decision', 'instead of']]],
    ['', 'ok', []],
    ['Never deploy or rename.', 'ok', [['constraint', 'never']]],
    ['Do not directly send emails.', 'ok', [['constraint', 'do not']]],
  ];
  for (const [input, verdict, want] of rows) {
    test(JSON.stringify(input), () => {
      const r = checkPrompt(input);
      assert.equal(r.verdict, verdict);
      assert.deepEqual(brief(r), want);
    });
  }
  test('a finding carries its spans, sentence, line and group', () => {
    const text = 'Intro line.\nOnly fix the header, just the header.';
    const f = checkPrompt(text).findings[0];
    assert.deepEqual(f.spans, [{ start: 12, end: 16 }, { start: 33, end: 37 }]);
    assert.deepEqual([f.start, f.end, f.line, f.group, f.catName, f.sev], [12, 37, 2, 'amber', 'Scope cut', 'warn']);
    assert.equal(f.sentence, 'Only fix the header, just the header.');
    assert.equal(f.why, 'Narrows what gets done. Check the cut matches what you agreed.');
  });
  test('sentences: a line break ends one; «Use src/app.js. Then stop.» is two; a line of 1. is none', () => {
    const r = checkPrompt('Use src/app.js for now. Then skip it.\n1.\nDelete\nit');
    assert.deepEqual(r.findings.map((f) => f.sentence), ['Use src/app.js for now.', 'Then skip it.', 'Delete']);
  });
  test('each category gives one finding per sentence; an earlier category takes a span first', () => {
    const r = checkPrompt('Skip the tests and skip the docs.');
    assert.deepEqual(r.findings.map((f) => [f.cat, f.spans.length]), [['scope', 2]]);
  });
  test('counts', () => {
    const r = checkPrompt('Only fix the header.\nDelete the rest and just deploy.');
    assert.equal(r.lines, 2);
    assert.equal(r.marks, 4);
    assert.equal(r.markLines, 2);
    const e = checkPrompt('');
    assert.deepEqual([e.lines, e.marks, e.markLines, e.findings.length, e.verdict], [0, 0, 0, 0, 'ok']);
  });
  test('a command shown twice is marked at each place it is shown', () => {
    const r = checkPrompt('Run `rm -rf build` then `rm -rf build`.');
    assert.equal(r.verdict, 'block');
    assert.deepEqual(r.findings.map((f) => [f.cat, f.label, f.start, f.end, f.sentence]),
      [['irreversible', '-rf', 8, 11, 'rm -rf build'], ['irreversible', '-rf', 28, 31, 'rm -rf build']]);
  });
  test('labels are the distinct lower-cased phrases of the input', () => {
    assert.equal(checkPrompt('DELETE it and delete that.').findings[0].label, 'delete');
  });
});

// Each sentence is marked as if it stood alone, however the text around it
// runs: a pattern that could reach across a line end («top⏎5», «5⏎rows»)
// marks only what lies inside one sentence.
describe('prompt highlighter: marks at the edges of sentences', () => {
  const rows = [
    ['keep the top\n5 rows. Delete it.', 'block', [['quantity', '5 rows', 13, 19, '5 rows.'], ['irreversible', 'delete', 21, 27, 'Delete it.']]],
    ['top\n\n5 rows and top 5\nrows. then 3\n%', 'warn', [['quantity', '5 rows, top 5', 5, 21, '5 rows and top 5']]],
    ['we assume\nthe top 5 rows\u2028 at most\u20295 files', 'warn',
      [['assumption', 'assume', 3, 9, 'we assume'], ['quantity', 'top 5', 14, 19, 'the top 5 rows'], ['quantity', '5 files', 34, 41, '5 files']]],
    ['Return the top 3 rows, top\n4 rows.\nDo not delete the top\n5 rows or drop.', 'block', [
      ['quantity', 'top 3', 11, 16, 'Return the top 3 rows, top'], ['quantity', '4 rows', 27, 33, '4 rows.'],
      ['constraint', 'do not', 35, 41, 'Do not delete the top'], ['quantity', '5 rows', 57, 63, '5 rows or drop.'], ['irreversible', 'drop', 67, 71, '5 rows or drop.'],
    ]],
    ['Delete. Delete it\nnow. Never delete.', 'block', [['irreversible', 'delete', 0, 6, 'Delete.'], ['irreversible', 'delete', 8, 14, 'Delete it'], ['constraint', 'never', 23, 28, 'Never delete.']]],
  ];
  for (const [input, verdict, want] of rows) {
    test(JSON.stringify(input), () => {
      const r = checkPrompt(input);
      assert.equal(r.verdict, verdict);
      assert.deepEqual(r.findings.map((f) => [f.cat, f.label, f.start, f.end, f.sentence]), want);
    });
  }
});

describe('faults beyond the plain rules (sound behaviour)', () => {
  const rows = [
    // a heading or a curly quote never runs past a CR or U+2028 line end
    ['# title\rDelete everything.', 'block', [['irreversible', 'delete']]],
    ['# title\u2028Delete everything.', 'block', [['irreversible', 'delete']]],
    ['\u201cquote\u2028Delete it\u201d', 'block', [['irreversible', 'delete']]],
    ['\u201cquote\rDelete it\u201d', 'block', [['irreversible', 'delete']]],
    // a lone CR ends a sentence, so a negation cannot reach across it
    ['Do not\rdelete the database.', 'block', [['constraint', 'do not'], ['irreversible', 'delete']]],
    // an unclosed fence masks only its own line
    ['```\nDelete the production database.', 'block', [['irreversible', 'delete']]],
  ];
  for (const [input, verdict, want] of rows) {
    test(JSON.stringify(input), () => {
      const r = checkPrompt(input);
      assert.equal(r.verdict, verdict);
      assert.deepEqual(brief(r), want);
    });
  }
});
