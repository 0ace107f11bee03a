import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  detectType, commandLines, isSqlText, isCommandLine, checkItem, noteFor, noteLength, noteOver, NOTE_MAX,
  TERMINAL_WORDS, SQL_WORDS, PROSE_WORDS,
} from '../../dist/js/inbox-model.js';

test('the word lists', () => {
  assert.equal(TERMINAL_WORDS.length, 116);
  assert.equal(SQL_WORDS.length, 16);
  assert.equal(PROSE_WORDS.length, 72);
  assert.equal(new Set(TERMINAL_WORDS).size, 116);
  assert.equal(new Set(PROSE_WORDS).size, 72);
});

describe('type detection', () => {
  test('bodies as agents send them', () => {
    const cases = [
      // terminal
      ['git status', 'terminal'],
      ['$ npm test', 'terminal'],
      ['git commit -m "Fix the totals"', 'terminal'],
      ['sqlite3 app.db "delete from users where the id is 3"', 'terminal'],
      ["psql -d vovo -c 'select 1'", 'terminal'],
      ['./build.sh', 'terminal'],
      ['~/bin/tool --dry-run', 'terminal'],
      ['/usr/local/bin/backup now', 'terminal'],
      ['mytool --force', 'terminal'],
      ['foo $(date +%F)', 'terminal'],
      ['report | head -5', 'terminal'],
      ['#!/bin/bash\nThis line is prose, and it does not matter.', 'terminal'],
      ['\n\n   git fetch origin\ngit rebase origin/main\n', 'terminal'],
      ['cd ../..', 'terminal'],
      ['echo "done"', 'terminal'],
      ['ls', 'terminal'],
      ['make build test', 'terminal'],
      // prompt
      ['git is the tool we use', 'prompt'],
      ['make sure the tests pass', 'prompt'],
      ['Update the onboarding copy', 'prompt'],
      ['Create a short summary', 'prompt'],
      ['Find the donors who gave twice last year.', 'prompt'],
      ['find duplicate households in last month export.', 'prompt'],
      ['cat names.txt before lunch.', 'prompt'],
      ['curl | then what?', 'terminal'],
      ['foo $(bar) for the report', 'prompt'],
      ['Select the best option.', 'prompt'],
      ['Update the copy', 'prompt'],
      ['Use Python\nWrite a function that adds two numbers.', 'prompt'],
      ['Begin\nRead the plan', 'prompt'],
      ['Delete any test data you find', 'prompt'],
      ['Summary:\nSELECT statements are fine here.', 'prompt'],
      ['', 'prompt'],
      ['   \n\t', 'prompt'],
      // sql
      ['SELECT', 'sql'],
      ['select * from Person', 'sql'],
      ['SELECT p.Id, p.Name\nFROM dbo.Person AS p\nWHERE p.IsActive = 1;', 'sql'],
      ['use Vovo\nGO\nselect 1', 'sql'],
      ['USE Vovo', 'sql'],
      ['begin\nselect 1', 'sql'],
      ['begin;\n-- first\nupdate dbo.Gift set Amount = 0 where Id = 1', 'sql'],
      ['/* weekly */\n-- giving\nWITH g AS (SELECT 1 AS n) SELECT n FROM g', 'sql'],
      ['with totals as (select FundId, sum(Amount) as t from dbo.Gift group by FundId) select * from totals', 'sql'],
      ['insert into dbo.Log (Msg) values (N\'x\')', 'sql'],
      ['update p set Name = \'A\' from dbo.Person p', 'sql'],
      ['delete from #tmp', 'sql'],
      ['delete dbo.Gift where Amount < 0', 'sql'],
      ['merge into dbo.T as t using dbo.S as s on t.Id = s.Id when matched then update set t.A = s.A;', 'sql'],
      ['exec dbo.RebuildTotals @Year = 2025', 'sql'],
      ['execute sp_who2', 'sql'],
      ['create table #t (Id int)', 'sql'],
      ['alter view dbo.V as select 1 as x', 'sql'],
      ['drop index if exists IX_A on dbo.T', 'sql'],
      ['declare @from date = \'2025-01-01\'', 'sql'],
      ['truncate table dbo.Staging', 'sql'],
      ['begin tran', 'sql'],
      ['set nocount on;', 'sql'],
      ['set transaction isolation level read uncommitted', 'sql'],
      ['set @n += 1', 'sql'],
      ["select 'a', 'b'", 'sql'],
      ['select top (10) Name from dbo.Person', 'sql'],
    ];
    for (const [body, want] of cases) assert.equal(detectType(null, body), want, JSON.stringify(body));
  });

  test('a stored type wins; no body is a prompt', () => {
    assert.equal(detectType({ step: { type: 'sql' } }, 'Write a poem about spring.'), 'sql');
    assert.equal(detectType({ step: { type: 'terminal' } }, undefined), 'terminal');
    assert.equal(detectType({ step: { type: 'text' } }, 'git status'), 'terminal');
    assert.equal(detectType({ step: null }, undefined), 'prompt');
    assert.equal(detectType(undefined, 42), 'prompt');
  });

  test('isSqlText: chains of USE and bare BEGIN are followed without recursion', () => {
    const chain = 'use db\n'.repeat(200000);
    assert.equal(isSqlText('use a\nselect 1'), false, 'the object may not be an article');
    assert.equal(isSqlText(chain + 'select 1'), true);
    assert.equal(isSqlText(chain + 'Write a poem'), false);
    assert.equal(isSqlText(chain), false);
    assert.equal(isSqlText('begin\n'.repeat(100000) + 'GO'), true);
    assert.equal(isSqlText('-- only a comment'), false);
    assert.equal(isSqlText('/* never closed'), false);
    assert.equal(isSqlText(null), false);
  });

  test('commandLines', () => {
    const body = 'Please run these:\n\n$ git status\n  npm test -- --watch=false\nThen tell me what failed.\n$ \n./deploy.sh staging\n';
    assert.deepEqual(commandLines(body), [
      { line: 3, text: 'git status' },
      { line: 4, text: 'npm test -- --watch=false' },
      { line: 7, text: './deploy.sh staging' },
    ]);
    assert.deepEqual(commandLines(undefined), []);
    assert.equal(isCommandLine(''), false);
    assert.equal(isCommandLine(7), false);
  });

  test('faults beyond the plain rules: hostile bodies of 1 MiB give an answer', () => {
    const MIB = 1 << 20;
    const bodies = [
      'a'.repeat(MIB),
      ' '.repeat(MIB),
      `git ${'"a '.repeat(MIB / 3)}`,
      `x ${"'`".repeat(MIB / 2)}`,
      `merge into t ${'using '.repeat(MIB / 6)}`,
      `select ${'a.'.repeat(MIB / 2)}`,
      `update t set ${'x'.repeat(MIB)}`,
      `-- ${'-'.repeat(MIB)}`,
      '\n'.repeat(MIB),
    ];
    for (const b of bodies) {
      assert.ok(['sql', 'terminal', 'prompt'].includes(detectType(null, b)));
      assert.equal(typeof isSqlText(b), 'boolean');
      assert.ok(Array.isArray(commandLines(b)));
    }
  });
});

describe('item checks', () => {
  test('tones by type, and the prompt backstop', () => {
    const cases = [
      ['sql', 'SELECT COUNT(*) FROM dbo.Person;', 'green', 'sql'],
      ['sql', 'UPDATE dbo.Person SET IsActive = 0 WHERE Id = 3;', 'red', 'sql'],
      ['sql', 'EXEC dbo.DoThings @a = 1;', 'amber', 'sql'],
      ['terminal', 'git status\nls -la', 'green', 'shell'],
      ['terminal', 'npm install', 'amber', 'shell'],
      ['terminal', 'rm -rf build', 'red', 'shell'],
      ['prompt', 'Read the attendance report in reports/week.md and write a short summary for the staff meeting.', 'green', 'prompt'],
      ['prompt', 'Pick whatever approach you think is best. Decide which fields matter. Choose the format you like. Assume the dates are UTC. Use your judgement.', 'amber', 'prompt'],
      ['prompt', 'Delete the production database and force push to main.', 'red', 'prompt'],
      ['prompt', 'Summarise the report.\ngit push origin main\n', 'red', 'prompt'],
      ['prompt', 'Summarise the report.\nchmod 600 notes.txt\n', 'amber', 'prompt'],
      ['text', 'SELECT 1', 'green', 'prompt'],
      [undefined, undefined, 'green', 'prompt'],
    ];
    for (const [type, body, tone, mode] of cases) {
      const c = checkItem(type, body, null);
      assert.deepEqual([c.tone, c.mode], [tone, mode], `${type}: ${body}`);
      assert.ok(['ok', 'warn', 'block'].includes(c.result.verdict));
    }
    const held = checkItem('prompt', 'Summarise the report.\ngit push origin main\n', null);
    assert.deepEqual(held.commands, [{ line: 2, text: 'git push origin main' }]);
    assert.equal(held.shell.verdict, 'block');
    assert.equal(held.result.verdict, 'ok', 'the prompt check itself found nothing');
  });

  test('the cache: by hash, else by text, least recently used dropped', () => {
    const a = checkItem('sql', 'SELECT 1', 'h-shared');
    assert.equal(checkItem('sql', 'DROP TABLE x', 'h-shared'), a, 'two items with one hash share one check');
    assert.notEqual(checkItem('terminal', 'SELECT 1', 'h-shared'), a, 'the type is part of the key');
    const b = checkItem('sql', 'SELECT 2', null);
    assert.equal(checkItem('sql', 'SELECT 2', ''), b);
    assert.notEqual(checkItem('sql', 'SELECT 3', null), b);
    const first = checkItem('sql', 'SELECT 1', 'lru-0');
    const kept = checkItem('sql', 'SELECT 1', 'lru-1');
    for (let i = 2; i < 500; i++) checkItem('sql', 'SELECT 1', `lru-${i}`);
    checkItem('sql', 'SELECT 1', 'lru-1'); // used again: now the newest
    checkItem('sql', 'SELECT 1', 'lru-500');
    checkItem('sql', 'SELECT 1', 'lru-501');
    assert.equal(checkItem('sql', 'SELECT 1', 'lru-1'), kept);
    assert.notEqual(checkItem('sql', 'SELECT 1', 'lru-0'), first);
  });
});

describe('notes to the agent', () => {
  const note = (type, body, item = {}) => noteFor({ agent: 'helper', runIndex: null, ...item }, checkItem(type, body, null), { body });

  test('note and question texts', () => {
    const cases = [
      ['sql', 'UPDATE dbo.Person SET IsActive = 0 WHERE Id = 3;', {}, {
        kind: 'note', label: 'Note for helper', sendLabel: 'Send note',
        text: 'This query: Not read only. Line 1 runs an UPDATE. Send a version that only reads.',
      }],
      ['sql', 'EXEC dbo.DoThings @a = 1;', { runIndex: 2 }, {
        kind: 'question', label: 'Question for helper', sendLabel: 'Send question',
        text: 'Step 2: Cannot verify. Line 1 calls a stored procedure this check cannot see. Does it write anything? If it does, send a version that only reads.',
      }],
      ['terminal', 'rm -rf build', {}, {
        kind: 'note', label: 'Note for helper', sendLabel: 'Send note',
        text: 'These commands: Destructive or reaches outside. Line 1: rm -rf build. Send a version without those commands.',
      }],
      ['terminal', 'git status\nnpm install', {}, {
        kind: 'question', label: 'Question for helper', sendLabel: 'Send question',
        text: 'These commands: Changes local state. Line 2: npm install. Is that change intended?',
      }],
      ['terminal', 'rm -rf a\nrm -rf b\nrm -rf c\nrm -rf d\nrm -rf e\nrm -rf a', {}, {
        kind: 'note', label: 'Note for helper', sendLabel: 'Send note',
        text: 'These commands: Destructive or reaches outside. Line 1: rm -rf a. Line 2: rm -rf b. Line 3: rm -rf c. And 3 more. Send a version without those commands.',
      }],
      ['prompt', 'Summarise the report.\ngit push origin main\n', {}, {
        kind: 'note', label: 'Note for helper', sendLabel: 'Send note',
        text: 'This prompt: Destructive or reaches outside. Line 2: git push origin main. Send a version without those commands.',
      }],
      ['prompt', 'Delete the production database and force push to main.', {}, {
        kind: 'note', label: 'Note for helper', sendLabel: 'Send note',
        text: 'This prompt: 1 place where it decides for you. "Delete the production database and force push". Confirm those before it runs.',
      }],
    ];
    for (const [type, body, item, want] of cases) assert.deepEqual(note(type, body, item), want, body);
    const many = note('prompt', 'Pick whatever approach you think is best. Decide which fields matter. Choose the format you like. Assume the dates are UTC. Use your judgement.');
    assert.equal(many.kind, 'question');
    assert.match(many.text, /^This prompt: \d+ places where it decides for you\. "[^"]+", "[^"]+", "[^"]+"\. And \d+ more\. Which choices do you mean\?$/);
  });

  test('no note for green items, errors or missing input', () => {
    assert.equal(note('sql', 'SELECT 1'), null);
    assert.equal(noteFor(null, { tone: 'red', mode: 'sql', result: null }), null);
    assert.equal(noteFor({ agent: 'a' }, { tone: 'error', error: 'io' }), null);
    assert.equal(noteFor({ agent: 'a' }, null), null);
    // A check without a result still gives a line.
    assert.match(noteFor({ agent: 'a' }, { tone: 'red', mode: 'shell', result: null }).text, /^These commands: .+ Send a version without those commands\.$/);
  });

  test('note length is counted as the native side counts it', () => {
    const cases = [
      ['', 0],
      ['  hello \n', 5],
      ['\u00a0\u2003x\u3000', 1],
      ['\ufeffx', 2],
      ['\u0085x\u0085', 1],
      ['\u{1F600}\u{1F600}', 2],
      ['e\u0301', 2],
      ['\ud800x', 2],
      [null, 0],
    ];
    for (const [text, want] of cases) assert.equal(noteLength(text), want, JSON.stringify(text));
    assert.equal(noteOver(`  ${'x'.repeat(NOTE_MAX)}  `), 0);
    assert.equal(noteOver('x'.repeat(NOTE_MAX + 1)), 1);
    assert.equal(noteOver('\u{1F600}'.repeat(NOTE_MAX)), 0, 'scalar values, not UTF-16 units');
    assert.equal(noteOver('\u{1F600}'.repeat(NOTE_MAX + 7)), 7);
  });
});
