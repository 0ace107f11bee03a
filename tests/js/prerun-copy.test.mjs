// verdict texts and agent notes, with the exact sentences.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { check, checkShell, checkPrompt } from '../../dist/engines/prerun.js';
import { verdictCopy, sqlNote, sqlState, PROMPT_GROUPS, promptScoreCopy, EXAMPLES, EXAMPLE_LABELS, MODES } from '../../dist/engines/prerun-copy.js';

describe('verdict texts: data', () => {
  test('idle texts', () => {
    assert.deepEqual(verdictCopy('sql', null), { tone: 'idle', title: 'Waiting for SQL.', text: 'Green means read only. Red means it writes. Amber means it runs something this check cannot see, like EXEC.' });
    assert.deepEqual(verdictCopy('shell', null), { tone: 'idle', title: 'Waiting for commands.', text: 'Each command gets rated. Red is destructive or reaches outside the machine; amber changes local state or prints secrets; grey only reads.' });
    assert.deepEqual(verdictCopy('prompt', undefined), { tone: 'idle', title: 'Waiting for a prompt.', text: 'Every sentence where the prompt decides something for you gets listed. Red is hard to undo; amber is scope, assumption, choice or open discretion.' });
    assert.deepEqual(Object.keys(MODES), ['sql', 'shell', 'prompt']);
  });
  test('prompt groups', () => {
    assert.deepEqual(PROMPT_GROUPS, [
      { id: 'red', label: 'hard to undo or reaches outside', cats: ['external', 'irreversible'] },
      { id: 'amber', label: 'decides for you', cats: ['scope', 'decision', 'assumption', 'discretion', 'quantity'] },
      { id: 'grey', label: 'rules you set', cats: ['constraint'] },
    ]);
  });
  test('examples and their buttons', () => {
    assert.deepEqual(EXAMPLE_LABELS, {
      sql: [['sqlRead', 'Example: plain read'], ['sqlDynamic', 'Example: dynamic SQL']],
      prompt: [['promptAgent', 'Example: agent-written prompt']],
      shell: [['shellBranch', 'Example: branch and push'], ['shellCleanup', 'Example: cleanup script']],
    });
    const lines = (k) => EXAMPLES[k].split('\n');
    assert.deepEqual([lines('sqlRead').length, lines('sqlDynamic').length, lines('shellBranch').length, lines('shellCleanup').length, lines('promptAgent').length], [16, 8, 8, 8, 14]);
    assert.ok(!EXAMPLES.sqlRead.endsWith('\n'));
    assert.equal(lines('sqlRead')[15], '-- SELECT g.Id INTO #Scratch FROM [Group] g WHERE g.GroupTypeId = 25;');
    assert.equal(lines('sqlDynamic')[7], 'EXEC sp_executesql @sql;');
    assert.equal(lines('shellBranch')[6], 'git commit -m "ask: life group roster macro route"');
    assert.match(lines('shellCleanup')[6], /^curl -sSL \S+\.sh \| sh$/);
    assert.equal(lines('promptAgent')[13], 'Keep thinking budget under 1024 tokens. Use your judgment on error messages.');
  });
});

describe('verdict texts: SQL texts', () => {
  test('the sqlRead example: one note', () => {
    const r = check(EXAMPLES.sqlRead);
    assert.deepEqual(verdictCopy('sql', r), { tone: 'ok', title: 'Read only.', text: 'Nothing in this script writes. There is 1 note.' });
    assert.equal(sqlNote(r), '');
  });
  test('the sqlDynamic example', () => {
    const r = check(EXAMPLES.sqlDynamic);
    assert.equal(sqlState(r), 'not_read_only');
    assert.deepEqual(verdictCopy('sql', r), { tone: 'block', title: 'Not read only.', text: 'Line 6 builds a DELETE. Line 8 runs it.' });
    assert.equal(sqlNote(r), 'Line 6 builds a DELETE. Line 8 runs it. Send a version that only reads.');
    const line5 = r.findings.filter((f) => f.line === 5);
    assert.deepEqual(line5.map((f) => [f.sev, f.label]), [['info', 'SQL in string']]);
  });
  test('three DELETEs on line 1 and a procedure on line 2', () => {
    const r = check('DELETE FROM a; DELETE FROM b; DELETE FROM c\nEXEC dbo.usp_X');
    assert.equal(verdictCopy('sql', r).text, 'Line 1 runs 3 DELETEs. Line 2 calls a stored procedure this check cannot see.');
    assert.equal(sqlNote(r), 'Line 1 runs 3 DELETEs. Line 2 calls dbo.usp_X. Send a version that only reads.');
  });
  test('five flagged findings on five lines: two sentences and 3 more', () => {
    const r = check('DELETE FROM a\nUPDATE b SET x = 1\nDROP TABLE c\nTRUNCATE TABLE d\nINSERT INTO e VALUES (1)');
    assert.equal(verdictCopy('sql', r).text, 'Line 1 runs a DELETE. Line 2 runs an UPDATE, and 3 more.');
  });
  test('a lone EXEC of a procedure: the note', () => {
    const r = check('EXEC dbo.usp_X');
    assert.equal(sqlNote(r), 'Line 1 calls dbo.usp_X. Does that procedure write anything? If so, send a plain SELECT.');
    assert.deepEqual(verdictCopy('sql', r), { tone: 'warn', title: 'Cannot verify.', text: 'Line 1 calls a stored procedure this check cannot see.' });
  });
  const cv = [
    ['EXEC (@sql)', 'Line 1 runs dynamic SQL this check cannot read.', 'Line 1 runs dynamic SQL. Does that SQL write anything? If so, send a plain SELECT.'],
    ["EXEC sp_xml_preparedocument @h OUTPUT, @x", 'Line 1 calls a system procedure this check cannot see.', 'Line 1 calls sp_xml_preparedocument. Does that procedure write anything? If so, send a plain SELECT.'],
    ["EXEC xp_cmdshell 'dir'", 'Line 1 calls an extended procedure that works outside the database.', 'Line 1 calls xp_cmdshell. Does that procedure write anything? If so, send a plain SELECT.'],
    ['SELECT * FROM OPENQUERY(s, @q)', 'Line 1 uses OPENQUERY, which runs a query on another server.', 'Line 1 uses OPENQUERY. Does it write anything? If so, send a plain SELECT.'],
    ['SELECT * FROM OPENROWSET(x)', 'Line 1 uses OPENROWSET, which reaches outside the database.', 'Line 1 uses OPENROWSET. Does it write anything? If so, send a plain SELECT.'],
    ['SELECT 1 OUTPUT', 'Line 1 uses OUTPUT, which only appears with a write or a procedure call.', 'Line 1 uses OUTPUT. Does it write anything? If so, send a plain SELECT.'],
    ['SELECT 1; EXEC', 'Line 1 runs EXEC, whose body this check cannot see.', 'Line 1 runs EXEC. Does it write anything? If so, send a plain SELECT.'],
    // a sentence already said is not said again: its finding counts among the rest
    ['EXEC (@a); EXEC (@b)', 'Line 1 runs dynamic SQL this check cannot read, and 1 more.', 'Line 1 runs dynamic SQL, and 1 more. Does any of that SQL write anything? If so, send a plain SELECT.'],
    ['EXEC dbo.a\nEXEC dbo.b\nEXEC dbo.c', 'Line 1 calls a stored procedure this check cannot see. Line 2 calls a stored procedure this check cannot see, and 1 more.', 'Line 1 calls dbo.a. Line 2 calls dbo.b, and 1 more. Do those procedures write anything? If so, send a plain SELECT.'],
    ['EXEC dbo.a; EXEC dbo.b', 'Line 1 calls a stored procedure this check cannot see, and 1 more.', 'Line 1 calls dbo.a. Line 1 calls dbo.b. Do those procedures write anything? If so, send a plain SELECT.'],
  ];
  for (const [sql, text, note] of cv) {
    test(`cannot verify: ${JSON.stringify(sql)}`, () => {
      const r = check(sql);
      assert.equal(r.state, 'cannot_verify');
      assert.equal(verdictCopy('sql', r).text, text);
      assert.equal(sqlNote(r), note);
    });
  }
  test('a dynamic write run on its own line, remote and local', () => {
    assert.equal(verdictCopy('sql', check("SELECT * FROM OPENQUERY(s, 'DELETE FROM t')")).text, 'Line 1 runs a DELETE on another server.');
    assert.equal(verdictCopy('sql', check("EXEC ('DROP TABLE t')")).text, 'Line 1 runs a DROP built in a string.');
  });
  test('writes phrases: INTO and SET IDENTITY_INSERT', () => {
    assert.equal(verdictCopy('sql', check('SELECT a INTO x FROM b; SELECT a INTO y FROM b')).text, 'Line 1 runs 2 SELECT INTOs.');
    assert.equal(verdictCopy('sql', check('SET IDENTITY_INSERT a ON')).text, 'Line 1 runs SET IDENTITY_INSERT.');
    assert.equal(verdictCopy('sql', check('SET IDENTITY_INSERT a ON; SET IDENTITY_INSERT b ON')).text, 'Line 1 runs SET IDENTITY_INSERT 2 times.');
  });
  test('sqlState without a state field', () => {
    assert.equal(sqlState(null), undefined);
    assert.equal(sqlState({ verdict: 'block' }), 'not_read_only');
    assert.equal(sqlState({ verdict: 'warn' }), 'cannot_verify');
    assert.equal(sqlState({ verdict: 'ok' }), 'read_only');
  });
  test('notes count', () => {
    assert.equal(verdictCopy('sql', check('DECLARE @a INT; DECLARE @b INT')).text, 'Nothing in this script writes. There are 2 notes.');
    assert.equal(verdictCopy('sql', check('SELECT 1')).text, 'Nothing in this script writes.');
  });
});

describe('verdict texts: terminal texts', () => {
  const vc = (src) => verdictCopy('shell', checkShell(src));
  test('only reads', () => {
    assert.deepEqual(vc('ls -la'), { tone: 'ok', title: 'Only reads.', text: 'Every command here reads, lists or inspects. Nothing changes on disk, in git, or anywhere else.' });
  });
  test('prints secrets', () => {
    assert.deepEqual(vc('cat .env'), { tone: 'warn', title: 'Prints secrets.', text: "1 command prints secrets into this session's output. Nothing is changed, destroyed or sent anywhere." });
    assert.equal(vc('cat .env\nprintenv').text, "2 commands print secrets into this session's output. Nothing is changed, destroyed or sent anywhere.");
  });
  test('changes local state and prints secrets', () => {
    assert.deepEqual(vc('cat .env\nmkdir x'), { tone: 'warn', title: 'Changes local state and prints secrets.', text: "1 command writes to this machine or repository, and 1 command prints secrets into this session's output. Nothing is destroyed or sent anywhere." });
  });
  test('changes local state', () => {
    assert.deepEqual(vc('mkdir x; touch y'), { tone: 'warn', title: 'Changes local state.', text: '2 commands write to this machine or repository, but nothing is destroyed or sent anywhere.' });
    assert.equal(vc('echo a >> log').text, '1 command writes to this machine or repository, but nothing is destroyed or sent anywhere.');
  });
  test('a pipeline of two red commands is one red item', () => {
    assert.deepEqual(vc('rm -rf x | git push -f'), { tone: 'block', title: 'Destructive or reaches outside.', text: '1 command deletes something, rewrites history, overwrites a file, or goes to another machine. Read those first.' });
    assert.equal(vc('rm a; rm b').text, '2 commands delete something, rewrite history, overwrite a file, or go to another machine. Read those first.');
  });
  test('where the secrets go', () => {
    const r = (findings) => verdictCopy('shell', { verdict: 'warn', findings });
    const s = (cmdStart, secretsTo) => ({ sev: 'warn', kind: 'sensitive', cmdStart, secretsTo });
    assert.match(r([s(0, 'a.txt')]).text, /secrets into a file\./);
    assert.match(r([s(0, 'a.txt'), s(5, 'b.txt')]).text, /secrets into files\./);
    assert.match(r([s(0, 'a.txt'), s(5, 'output')]).text, /secrets into this session's output or a file\./);
    assert.match(vc('cat .env > x').text, /1 command deletes something/);
  });
});

describe('verdict texts: prompt texts', () => {
  test('only explicit rules', () => {
    assert.deepEqual(verdictCopy('prompt', checkPrompt('You must use tabs.')), { tone: 'ok', title: 'Nothing decided for you.', text: 'No scope cuts, assumptions, choices, limits or open discretion matched. Read it anyway; this only sees phrasing.' });
  });
  test('two amber and one red', () => {
    const r = checkPrompt('Only fix the header. Assume it is fine. Delete the old one.');
    assert.deepEqual(verdictCopy('prompt', r), { tone: 'block', title: '3 places where it decides for you.', text: 'One of them is hard to undo or reach outside the workspace. Confirm those before anything else.' });
  });
  test('amber only, and several red', () => {
    assert.deepEqual(verdictCopy('prompt', checkPrompt('Only fix the header.')), { tone: 'warn', title: '1 place where it decides for you.', text: 'Each one is a scope cut, an assumption, a choice, a limit, or discretion left to the agent. Re-read those sentences against what you expected.' });
    assert.equal(verdictCopy('prompt', checkPrompt('Delete it. Deploy it.')).text, '2 of them are hard to undo or reach outside the workspace. Confirm those before anything else.');
  });
  test('promptScoreCopy', () => {
    assert.deepEqual(promptScoreCopy(null), { title: 'Scope clarity', description: 'Nothing is left for the agent to decide, as far as the wording shows.' });
    assert.equal(promptScoreCopy({ open: 0, scopeCuts: 0, red: 1 }).description, 'Nothing is left open. 1 step is hard to undo or reaches outside.');
    assert.equal(promptScoreCopy({ open: 0, scopeCuts: 0, red: 3 }).description, 'Nothing is left open. 3 steps are hard to undo or reach outside.');
    assert.equal(promptScoreCopy({ open: 1, scopeCuts: 0, red: 0 }).description, 'How much of this prompt is pinned down, and how much is left for the agent to decide.');
  });
});
