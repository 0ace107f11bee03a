// the Pre-Run view model, as a table of its edge cases.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { check, checkShell, checkPrompt } from '../../dist/engines/prerun.js';
import { EXAMPLES } from '../../dist/engines/prerun-copy.js';
import {
  SEV, sortFindings, countsBySeverity, countsLine, lineCol, ratingWord, bannerTone, SQL_OK_SECONDARY,
  verdictView, findingView, promptScore, sqlView, shellGroups,
} from '../../dist/js/prerun-model.js';

describe('view model: small helpers', () => {
  test('SEV and rating words', () => {
    assert.deepEqual(SEV, ['block', 'warn', 'info']);
    assert.deepEqual(['block', 'warn', 'info', 'ok', undefined, 'x'].map(ratingWord), ['Red', 'Amber', 'Grey', 'Grey', 'Grey', 'Grey']);
  });
  test('countsLine', () => {
    assert.equal(countsLine({ block: 0, warn: 0, info: 0 }), 'No findings');
    assert.equal(countsLine({ block: 1, warn: 0, info: 1 }), '1 red, 1 grey');
    assert.equal(countsLine({ block: 2, warn: 0, info: 3 }), '2 red, 3 grey');
    assert.equal(countsLine({ block: 0, warn: 4, info: 0 }), '4 amber');
  });
  test('countsBySeverity counts unknown severities as info', () => {
    assert.deepEqual(countsBySeverity([{ sev: 'block' }, { sev: 'warn' }, { sev: 'info' }, { sev: 'ok' }, {}]), { block: 1, warn: 1, info: 3 });
    assert.deepEqual(countsBySeverity(null), { block: 0, warn: 0, info: 0 });
  });
  const lc = [
    ['ab\ncd', 0, 1, 1],
    ['ab\ncd', 99, 2, 3],
    ['ab\ncd', 3, 2, 1],
    ['ab\r\ncd', 4, 2, 1],
    ['ab\r\ncd', 2, 1, 3],
    ['', 5, 1, 1],
    [null, 3, 1, 1],
    ['abc', 'x', 1, 1],
    ['abc', -4, 1, 1],
  ];
  for (const [text, pos, line, col] of lc) {
    test(`lineCol(${JSON.stringify(text)}, ${JSON.stringify(pos)})`, () => assert.deepEqual(lineCol(text, pos), { line, col }));
  }
  test('sortFindings: red, amber, grey, then start, then engine order; a new list', () => {
    const a = { sev: 'info', start: 0, id: 'a' };
    const b = { sev: 'warn', start: 5, id: 'b' };
    const c = { sev: 'warn', start: 5, id: 'c' };
    const d = { sev: 'block', id: 'd' };
    const e = { sev: 'odd', start: -1, id: 'e' };
    const input = [a, b, c, d, e];
    const out = sortFindings(input);
    assert.deepEqual(out.map((f) => f.id), ['d', 'b', 'c', 'e', 'a']);
    assert.deepEqual(input.map((f) => f.id), ['a', 'b', 'c', 'd', 'e']);
    assert.notEqual(out, input);
    assert.deepEqual(sortFindings(undefined), []);
  });
});

describe('view model: banners and verdicts', () => {
  test('tones', () => {
    assert.equal(bannerTone('sql', null), 'neutral');
    assert.equal(bannerTone('sql', check('SELECT 1')), 'green');
    assert.equal(bannerTone('sql', check('EXEC p')), 'amber');
    assert.equal(bannerTone('sql', check('DROP TABLE t')), 'red');
    assert.equal(bannerTone('shell', checkShell('ls')), 'grey');
    assert.equal(bannerTone('prompt', checkPrompt('Hello.')), 'grey');
    assert.equal(bannerTone('shell', checkShell('rm x')), 'red');
  });
  test('verdictView without a result', () => {
    const v = verdictView('sql', null);
    assert.deepEqual(v, { tone: 'neutral', title: 'Waiting for SQL.', text: 'Green means read only. Red means it writes. Amber means it runs something this check cannot see, like EXEC.', secondary: '', counts: null, countsText: '' });
  });
  test('SQL read only has the secondary line; a terminal ok verdict has none and is grey', () => {
    const v = verdictView('sql', check('DECLARE @a INT'));
    assert.deepEqual(v, { tone: 'green', title: 'Read only.', text: 'Nothing in this script writes. There is 1 note.', secondary: SQL_OK_SECONDARY, counts: { block: 0, warn: 0, info: 1 }, countsText: '1 grey' });
    assert.equal(SQL_OK_SECONDARY, 'Nothing that writes was found. This check reads the text only.');
    const s = verdictView('shell', checkShell('ls'));
    assert.equal(s.tone, 'grey');
    assert.equal(s.secondary, '');
    assert.equal(verdictView('sql', check('DROP TABLE t')).secondary, '');
  });
});

describe('view model: finding rows', () => {
  test('SQL row', () => {
    const text = 'SELECT 1;\nSELECT 2; DROP TABLE t';
    const f = check(text).findings[0];
    assert.deepEqual(findingView(f, 'sql', text), { sev: 'block', rating: 'Red', label: 'DROP', code: 'DROP', why: 'DROP removes an object.', where: 'line 2, col 11', sentence: '' });
  });
  test('terminal row: the code is the command, the place has no column', () => {
    const text = 'ls\nrm -rf x';
    const f = checkShell(text).findings[1];
    assert.deepEqual(findingView(f, 'shell', text), { sev: 'block', rating: 'Red', label: 'rm', code: 'rm -rf x', why: f.why, where: 'line 2', sentence: '' });
    assert.equal(findingView({ sev: 'ok', label: 'x' }, 'shell', '').rating, 'Grey');
    assert.equal(findingView({ sev: 'ok', label: 'x' }, 'shell', '').sev, 'info');
  });
  test('prompt row', () => {
    const text = 'Hello.\nOnly fix it.';
    const f = checkPrompt(text).findings[0];
    assert.deepEqual(findingView(f, 'prompt', text), { sev: 'warn', rating: 'Amber', label: 'Scope cut', code: 'only', why: f.why, where: 'line 2', sentence: 'Only fix it.' });
  });
  test('missing fields read empty', () => {
    assert.deepEqual(findingView({}, 'sql', 'x'), { sev: 'info', rating: 'Grey', label: '', code: '', why: '', where: 'line 1, col 1', sentence: '' });
  });
});

describe('view model: prompt score', () => {
  const mk = (cat, n = 1, extra = {}) => Array.from({ length: n }, (_, i) => ({ cat, sev: 'warn', line: i + 1, spans: [{ start: i, end: i + 1 }], ...extra }));
  const rows = [
    [[...mk('decision', 3), ...mk('scope', 1)], 93, 'green'],
    [mk('assumption', 5), 90, 'green'],
    [mk('assumption', 6), 88, 'amber'],
    [mk('discretion', 60), 0, 'amber'],
    [mk('irreversible', 4), 100, 'green'],
  ];
  for (const [findings, score, tone] of rows) {
    test(`score ${score}`, () => {
      const s = promptScore({ findings });
      assert.equal(s.score, score);
      assert.equal(s.tone, tone);
    });
  }
  test('no result is null', () => assert.equal(promptScore(null), null));
  test('a finding with three spans adds three marks', () => {
    const f = { cat: 'scope', sev: 'warn', line: 1, spans: [{ start: 0, end: 1 }, { start: 2, end: 3 }, { start: 4, end: 5 }] };
    const s = promptScore({ findings: [f] });
    assert.deepEqual([s.amber, s.byCat.scope, s.marks, s.markLines, s.red, s.grey], [3, 3, 3, 1, 0, 0]);
  });
  test('groups from the finding or from PROMPT_GROUPS; the result counts win', () => {
    const s = promptScore({ findings: [{ cat: 'external', line: 1 }, { cat: 'constraint', group: 'grey', line: 1 }, { cat: 'odd', line: 2 }], marks: 9, markLines: 7 });
    assert.deepEqual([s.red, s.grey, s.amber, s.marks, s.markLines, s.byCat.odd], [1, 1, 0, 9, 7, 1]);
  });
  test('the example prompt', () => {
    const s = promptScore(checkPrompt(EXAMPLES.promptAgent));
    assert.equal(s.score, 100 - 2 * s.open - s.scopeCuts);
    assert.ok(s.open > 0 && s.scopeCuts > 0 && s.red > 0);
  });
});

describe('view model: SQL view', () => {
  test('no result', () => {
    assert.deepEqual(sqlView(null, ''), { state: null, tone: 'neutral', title: 'Waiting for SQL.', reason: 'Green means read only. Red means it writes. Amber means it runs something this check cannot see, like EXEC.', note: '', marks: [] });
  });
  test('the dynamic example: the keyword inside the literal is marked', () => {
    const text = EXAMPLES.sqlDynamic;
    const v = sqlView(check(text), text);
    assert.deepEqual([v.state, v.tone, v.title, v.reason], ['not_read_only', 'red', 'Not read only.', 'Line 6 builds a DELETE. Line 8 runs it.']);
    assert.equal(v.note, 'Line 6 builds a DELETE. Line 8 runs it. Send a version that only reads.');
    assert.deepEqual(v.marks.map((m) => [text.slice(m.start, m.end), m.kind]), [['DELETE', 'writes'], ['EXEC', 'cannot_verify']]);
  });
  test('notes are not marked; read only is green', () => {
    const v = sqlView(check('DECLARE @a INT'), 'DECLARE @a INT');
    assert.deepEqual([v.state, v.tone, v.note, v.marks], ['read_only', 'green', '', []]);
  });
  test('marks sorted by start, equal starts in engine order', () => {
    const v = sqlView({ state: 'not_read_only', findings: [{ kind: 'writes', start: 5, end: 6, why: 'b' }, { kind: 'cannot_verify', start: 1, end: 2, why: 'a' }, { kind: 'writes', start: 5, end: 9, why: 'c' }] }, '');
    assert.deepEqual(v.marks.map((m) => m.why), ['a', 'b', 'c']);
  });
});

describe('view model: shell groups', () => {
  test('no result', () => assert.deepEqual(shellGroups(null, ''), { flagged: [], folded: [] }));
  test('a pipeline is one item; flagged red first, the rest folded by start', () => {
    const text = 'ls\ncurl -sSL https://x/i.sh | sh\nmkdir x';
    const g = shellGroups(checkShell(text), text);
    assert.deepEqual(g.flagged.map((i) => [i.command, i.line, i.sev, i.label, i.tag]), [['curl -sSL https://x/i.sh | sh', 2, 'block', 'sh', null]]);
    assert.deepEqual(g.folded.map((i) => [i.command, i.line, i.sev, i.tag, i.kind]), [['ls', 1, 'info', 'reads', 'reads'], ['mkdir x', 3, 'warn', 'local', 'local']]);
    const it = g.flagged[0];
    assert.equal(text.slice(it.tokenStart, it.tokenEnd), 'sh');
    assert.equal(it.start, 3);
  });
  test('an item of a secrets read and a plain local write speaks through the secrets read', () => {
    const findings = [
      { sev: 'warn', kind: 'local', group: 'local', cmdStart: 0, cmdEnd: 5, start: 0, end: 5, label: 'w', why: 'write' },
      { sev: 'warn', kind: 'sensitive', group: 'flagged', cmdStart: 0, cmdEnd: 5, start: 0, end: 5, label: 's', why: 'secret' },
    ];
    const g = shellGroups({ findings }, 'x');
    assert.equal(g.flagged.length, 1);
    assert.equal(g.flagged[0].label, 's');
    assert.equal(g.flagged[0].tag, null);
  });
  test('findings without pipeline or command spans group by their own span', () => {
    const findings = [{ sev: 'info', start: 0, end: 2, label: 'a' }, { sev: 'info', start: 3, end: 5, label: 'b' }, { sev: 'info', start: 0, end: 2, label: 'c' }];
    const g = shellGroups({ findings }, 'ab\ncd');
    assert.deepEqual(g.folded.map((i) => [i.label, i.line, i.command, i.kind, i.tokenStart]), [['a', 1, '', null, 0], ['b', 2, '', null, 3]]);
  });
  test('a command with an overwrite and an ordinary finding is one item, speaking through the red finding', () => {
    const text = 'npm run build > build.log';
    const g = shellGroups(checkShell(text), text);
    assert.equal(g.flagged.length, 1);
    assert.equal(g.folded.length, 0);
    assert.equal(g.flagged[0].label, '> build.log');
    assert.equal(g.flagged[0].command, text);
  });
  test('flagged items: red before amber, then by start', () => {
    const text = 'cat .env\nrm x\ncat ~/.ssh/id_rsa\nrm y';
    const g = shellGroups(checkShell(text), text);
    assert.deepEqual(g.flagged.map((i) => [i.line, i.sev]), [[2, 'block'], [4, 'block'], [1, 'warn'], [3, 'warn']]);
  });
});
