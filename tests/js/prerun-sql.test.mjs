// The T-SQL lexer and statement scan and the T-SQL read-only verifier: the
// known edge cases as tables of input -> verdict, state, findings and labels;
// then the faults found beyond the rules as written.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { check, tokenize } from '../../dist/engines/prerun.js';

const brief = (r) => r.findings.map((f) => [f.sev, f.kind, f.label]);
const find = (r, label) => r.findings.find((f) => f.label === label);

describe('T-SQL lexer: tokenize', () => {
  test('tokens cover the text without gaps, in order', () => {
    const text = "SELECT N'It''s', [a]]b], \"q\" -- c\n/* x */ 1.5e3 @v #t;";
    const toks = tokenize(text);
    let at = 0;
    for (const t of toks) { assert.equal(t.start, at); assert.equal(text.slice(t.start, t.end), t.value); at = t.end; }
    assert.equal(at, text.length);
  });
  const rows = [
    ["N'It''s'", [['string', "N'It''s'"]]],
    ['[Delete]', [['ident', '[Delete]']]],
    ['[a]]b]', [['ident', '[a]]b]']]],
    ['"x y"', [['ident', '"x y"']]],
    ['-- DELETE\nX', [['comment', '-- DELETE'], ['space', '\n'], ['word', 'X']]],
    ['/* a /* b */ DROP */ SELECT', [['comment', '/* a /* b */ DROP */'], ['space', ' '], ['word', 'SELECT']]],
    ['/* open', [['comment', '/* open']]],
    ["'open", [['string', "'open"]]],
    ['@@ROWCOUNT #t a$b', [['word', '@@ROWCOUNT'], ['space', ' '], ['word', '#t'], ['space', ' '], ['word', 'a$b']]],
    ['1.5e3', [['number', '1.5e3']]],
    ['é', [['punct', 'é']]],
    ['\u3000\u2028', [['space', '\u3000\u2028']]],
    // beyond the plain rules: a lone CR ends a line comment; one exponent mark only
    ['-- c\rDELETE', [['comment', '-- c'], ['space', '\r'], ['word', 'DELETE']]],
    ['1EEXEC', [['number', '1E'], ['word', 'EXEC']]],
  ];
  for (const [input, want] of rows) {
    test(`tokenize ${JSON.stringify(input)}`, () => {
      assert.deepEqual(tokenize(input).map((t) => [t.type, t.value]), want);
    });
  }
});

describe('T-SQL lexer: the word scan, through check', () => {
  const rows = [
    // input, verdict, [sev, kind, label] of every finding
    ['SELECT 1 -- DELETE', 'ok', []],
    ['SELECT 1 /* DROP */', 'ok', []],
    ["SELECT 'UPDATE'", 'ok', []],
    ['SELECT [Delete] FROM t', 'ok', []],
    ['/* a /* b */ DROP */ SELECT 1', 'ok', []],
    ['INSERT INTO t VALUES (1)', 'block', [['block', 'writes', 'INSERT']]],
    ['MERGE INTO t USING s ON 1=1 WHEN MATCHED THEN DELETE;', 'block', [['block', 'writes', 'MERGE'], ['block', 'writes', 'DELETE']]],
    ['UPDATE Person SET Language = 1', 'block', [['block', 'writes', 'UPDATE']]],
    ['UPDATE t SET a = 1; SET NOCOUNT ON', 'block', [['block', 'writes', 'UPDATE'], ['info', 'note', 'SET NOCOUNT']]],
    ['SET @x = 1', 'ok', []],
    ['SET IDENTITY_INSERT dbo.T ON', 'block', [['block', 'writes', 'SET IDENTITY_INSERT']]],
    ['SET TRANSACTION ISOLATION LEVEL SNAPSHOT', 'ok', [['info', 'note', 'SET TRANSACTION']]],
    ['INSERT INTO t (a) OUTPUT inserted.a INTO @log VALUES (1)', 'block', [['block', 'writes', 'INSERT']]],
    ['SELECT a INTO #t FROM b', 'block', [['block', 'writes', 'INTO'], ['info', 'note', '#t']]],
    ["BULK INSERT t FROM 'x'", 'block', [['block', 'writes', 'BULK INSERT']]],
    ['disable trigger trg ON t', 'block', [['block', 'writes', 'disable TRIGGER']]],
    ['BEGIN TRAN', 'ok', [['info', 'note', 'BEGIN TRAN']]],
    ['BEGIN', 'ok', [['info', 'note', 'BEGIN']]],
    ['SELECT a FROM t FOR UPDATE', 'block', [['block', 'writes', 'UPDATE']]],
    ['SELECT 1; WAITFOR DELAY 1', 'ok', [['info', 'note', 'WAITFOR']]],
    ['SELECT * FROM OPENROWSET(x)', 'warn', [['warn', 'cannot_verify', 'OPENROWSET']]],
    ['SELECT 1 OUTPUT', 'warn', [['warn', 'cannot_verify', 'OUTPUT']]],
  ];
  for (const [input, verdict, want] of rows) {
    test(JSON.stringify(input), () => {
      const r = check(input);
      assert.equal(r.verdict, verdict);
      assert.deepEqual(brief(r), want);
    });
  }
  test('the SET message names the next word as written', () => {
    const f = find(check('UPDATE t SET a = 1; SET NOCOUNT ON'), 'SET NOCOUNT');
    assert.equal(f.why, 'SET NOCOUNT is a session option. Read-only.');
  });
  test('an INTO more than 200 words after its OUTPUT is flagged as SELECT ... INTO', () => {
    const filler = Array.from({ length: 201 }, (_, i) => `c${i}`).join(' ');
    const r = check(`DELETE FROM t OUTPUT deleted.a ${filler} INTO x`);
    const into = find(r, 'INTO');
    assert.ok(into);
    assert.equal(into.why, 'SELECT ... INTO creates a new table (including #temp tables) and writes to it.');
  });
  test('the temp-table note', () => {
    assert.equal(find(check('SELECT a INTO #t FROM b'), '#t').why, 'Temp table reference. Something must have created it; if that is in this script, CREATE / SELECT INTO will be flagged above.');
  });
});

describe('T-SQL lexer: chains and the SQL test, through check', () => {
  test("'DELETE me' alone is a value, not SQL", () => {
    assert.deepEqual(check("SELECT * FROM t WHERE Note = 'DELETE me'").findings, []);
  });
  test('SELECT with fewer than three words in a literal is not SQL; with three it is', () => {
    assert.deepEqual(check("SELECT 'SELECT a'").findings, []);
    const r = check("SELECT 'SELECT a FROM'");
    assert.deepEqual(brief(r), [['info', 'note', 'SQL in string']]);
  });
  test('a pair makes SQL anywhere in assembled text', () => {
    const r = check("SELECT @t + 'x DELETE FROM y'");
    assert.deepEqual(brief(r), [['info', 'note', 'DELETE in string']]);
  });
  test("'a' + @v + CHAR(10) + 'b' assembles a{@v} b (four pieces, run by EXEC)", () => {
    const r = check("EXEC ('DELETE ' + @v + CHAR(10) + 'b')");
    const d = find(r, 'DELETE in string');
    assert.ok(d.why.startsWith('Builds the text "DELETE {@v} b". DELETE removes rows.'));
  });
  test("EXEC ('DELETE FROM x') is found by the nested pass", () => {
    const r = check("EXEC ('DELETE FROM x')");
    assert.equal(r.state, 'not_read_only');
    assert.equal(find(r, 'DELETE in string').runStart, 0);
  });
  test('CONCAT strings, variables and calls', () => {
    const r = check("EXEC (CONCAT('DEL', 'ETE FROM t', @x, UPPER('z')))");
    const d = find(r, 'DELETE in string');
    assert.ok(d.why.startsWith('Builds the text "DELETE FROM t{@x}{UPPER(\u2026)}z".'));
  });
});

describe('T-SQL verifier: check', () => {
  const rows = [
    ['SELECT 1', 'ok', 'read_only', []],
    ['', 'ok', 'read_only', []],
    ['   \n\t', 'ok', 'read_only', []],
    ['EXEC dbo.usp_Report 5', 'warn', 'cannot_verify', [['warn', 'cannot_verify', 'EXEC']]],
    ["EXEC sp_xml_preparedocument @h OUTPUT, @x", 'warn', 'cannot_verify', [['warn', 'cannot_verify', 'EXEC']]],
    ["exec master..xp_cmdshell 'dir'", 'warn', 'cannot_verify', [['warn', 'cannot_verify', 'exec']]],
    ['EXEC Audit.Insert', 'warn', 'cannot_verify', [['warn', 'cannot_verify', 'EXEC']]],
    // keywords inside called names are the names; the same keyword after them is read
    ['EXEC dbo.Update; UPDATE t SET a=1', 'block', 'not_read_only', [['warn', 'cannot_verify', 'EXEC'], ['block', 'writes', 'UPDATE']]],
    ['exec Insert.Delete.Drop @x = 1; exec x.Merge', 'warn', 'cannot_verify', [['warn', 'cannot_verify', 'exec'], ['warn', 'cannot_verify', 'exec']]],
    ["EXECUTE AS USER = 'x'; SELECT 1", 'ok', 'read_only', [['info', 'note', 'EXECUTE AS']]],
    ["DECLARE @sql NVARCHAR(MAX) = N'DELETE FROM Person'; EXEC (@sql)", 'block', 'not_read_only',
      [['info', 'note', 'DECLARE'], ['block', 'writes', 'DELETE in string'], ['warn', 'cannot_verify', 'EXEC']]],
    ["DECLARE @s NVARCHAR(MAX) = 'SELECT 1'; SET @s = @s + ' DELETE FROM t'; EXEC (@s)", 'block', 'not_read_only',
      [['info', 'note', 'DECLARE'], ['info', 'note', 'SQL in string'], ['block', 'writes', 'DELETE in string'], ['warn', 'cannot_verify', 'EXEC']]],
    ["SELECT 'DELETE FROM x' AS Note", 'ok', 'read_only', [['info', 'note', 'DELETE in string']]],
    ["EXEC dbo.Log 'Delete everything'", 'warn', 'cannot_verify', [['warn', 'cannot_verify', 'EXEC']]],
    ["SELECT * FROM OPENQUERY(Srv, 'DELETE FROM t')", 'block', 'not_read_only', [['warn', 'cannot_verify', 'OPENQUERY'], ['block', 'writes', 'DELETE in string']]],
    ["EXEC sp_executesql N'UPDATE t SET a = 1'", 'block', 'not_read_only', [['warn', 'cannot_verify', 'EXEC'], ['block', 'writes', 'UPDATE in string']]],
    ['usp_DoThings 1', 'warn', 'cannot_verify', [['warn', 'cannot_verify', 'usp_DoThings']]],
    ['FROM x', 'ok', 'read_only', [['info', 'note', 'FROM']]],
    // a system procedure that only reports
    ['sp_who', 'ok', 'read_only', [['info', 'note', 'sp_who']]],
    ['-- intro\n/* more */ ;; SELECT 1', 'ok', 'read_only', []],
    ['(SELECT 1)', 'ok', 'read_only', []],
  ];
  for (const [input, verdict, state, want] of rows) {
    test(JSON.stringify(input), () => {
      const r = check(input);
      assert.equal(r.verdict, verdict);
      assert.equal(r.state, state);
      assert.deepEqual(brief(r), want);
    });
  }
  test('EXEC of a stored procedure', () => {
    const f = check('EXEC dbo.usp_Report 5').findings[0];
    assert.equal(f.exec, 'procedure');
    assert.equal(f.object, 'dbo.usp_Report');
    assert.equal(f.objectStart, 5);
    assert.equal(f.objectEnd, 19);
    assert.equal(f.why, 'EXEC calls dbo.usp_Report, a stored procedure. This check cannot see inside it, so it cannot say whether it writes. Expand it inline to verify.');
    assert.equal(f.line, 1);
  });
  test('EXEC of a system procedure folds the sp_ word', () => {
    const f = check("EXEC sp_xml_preparedocument @h OUTPUT, @x").findings[0];
    assert.equal(f.exec, 'system');
    assert.equal(f.why, 'EXEC calls sp_xml_preparedocument, a system procedure. Many sp_ procs change state (sp_rename, sp_configure). This check cannot see inside it.');
  });
  test('exec of an extended procedure, upper-cased keyword', () => {
    const f = check("exec master..xp_cmdshell 'dir'").findings[0];
    assert.equal(f.exec, 'extended');
    assert.equal(f.object, 'master..xp_cmdshell');
    assert.ok(f.why.startsWith('EXEC calls master..xp_cmdshell, an extended procedure'));
  });
  test('EXECUTE AS is a context switch note', () => {
    const f = check("EXECUTE AS USER = 'x'; SELECT 1").findings[0];
    assert.equal(f.exec, 'context');
    assert.equal(f.object, 'USER');
    assert.equal(f.why, 'EXECUTE AS USER switches the user the rest of this script runs as. It writes nothing by itself; every statement after it is still checked here.');
  });
  test('EXEC @rc = proc skips the return value; EXEC @v runs the variable', () => {
    assert.equal(check('EXEC @rc = dbo.p').findings[0].object, 'dbo.p');
    const f = check('EXEC @v').findings[0];
    assert.equal(f.exec, 'dynamic');
    assert.equal(f.object, '@v');
  });
  test('dynamic DELETE run by EXEC: runStart and keyword offsets', () => {
    const sql = "DECLARE @sql NVARCHAR(MAX) = N'DELETE FROM Person'; EXEC (@sql)";
    const r = check(sql);
    const d = find(r, 'DELETE in string');
    const e = find(r, 'EXEC');
    assert.equal(d.runStart, sql.indexOf('EXEC'));
    assert.equal(d.remote, false);
    assert.equal(d.dynamic, true);
    assert.equal(d.keyword, 'DELETE');
    assert.equal(sql.slice(d.keywordStart, d.keywordEnd), 'DELETE');
    assert.equal(d.why, 'Builds the text "DELETE FROM Person". DELETE removes rows. This script runs it with EXEC or sp_executesql.');
    assert.equal(e.exec, 'dynamic');
  });
  test('the keyword of a run string is found in the script past doubled quotes and pieces, and not when split', () => {
    const rows = [
      ["EXEC('SELECT ''a''; DELETE FROM t')", 'DELETE'],
      ["EXEC ('DELETE FROM ''' + @t + ''' WHERE 1=1')", 'DELETE'],
      ["EXEC ('SELECT 1' + ' ; DEL' + 'ETE FROM t')", null],
    ];
    for (const [sql, want] of rows) {
      const d = find(check(sql), 'DELETE in string');
      assert.equal(d.keyword, 'DELETE');
      assert.equal(d.keywordStart === undefined ? null : sql.slice(d.keywordStart, d.keywordEnd), want, sql);
    }
  });
  test('an assignment earlier is run by the EXEC of a later one', () => {
    const sql = "DECLARE @s NVARCHAR(MAX) = 'SELECT 1'; SET @s = @s + ' DELETE FROM t'; EXEC (@s)";
    const r = check(sql);
    assert.equal(find(r, 'SQL in string').runStart, sql.indexOf('EXEC'));
    assert.equal(find(r, 'SQL in string').why, 'Builds the text "SELECT 1". This script runs it with EXEC or sp_executesql. It only reads.');
  });
  test('a literal nothing runs', () => {
    const f = check("SELECT 'DELETE FROM x' AS Note").findings[0];
    assert.ok(f.why.endsWith('Nothing in this script runs it, so it is text only; but it is SQL that writes, so check where it goes.'));
    assert.equal(f.runStart, undefined);
  });
  test('OPENQUERY sends its string to another server', () => {
    const r = check("SELECT * FROM OPENQUERY(Srv, 'DELETE FROM t')");
    const d = find(r, 'DELETE in string');
    assert.equal(d.remote, true);
    assert.equal(d.runStart, 14);
    assert.ok(d.why.endsWith('It is sent to another server and runs there.'));
  });
  test('sp_executesql with EXEC: run by the EXEC word', () => {
    const d = find(check("EXEC sp_executesql N'UPDATE t SET a = 1'"), 'UPDATE in string');
    assert.equal(d.runStart, 0);
  });
  test('the bare name at the start of a batch', () => {
    const f = check('usp_DoThings 1').findings[0];
    assert.equal(f.why, 'Script opens with usp_DoThings. A bare name at the start of a batch runs that stored procedure, and this check cannot see inside it.');
    assert.equal(f.exec, 'procedure');
    assert.equal(f.object, 'usp_DoThings');
    assert.deepEqual([f.objectStart, f.objectEnd, f.end], [0, 12, 12]);
  });
  test('a script that opens with a keyword gets the grey note', () => {
    assert.equal(check('FROM x').findings[0].why, 'Script does not open with SELECT, WITH, DECLARE or SET. Check what this first statement is.');
  });
  test('lines count line feeds only', () => {
    const r = check('SELECT 1\rDELETE FROM t\nDROP TABLE x');
    assert.deepEqual(r.findings.map((f) => [f.label, f.line]), [['DELETE', 1], ['DROP', 2]]);
  });
  test('findings are sorted by start', () => {
    const r = check("DROP TABLE a; EXEC ('DELETE FROM b'); SELECT 1 INTO c");
    const starts = r.findings.map((f) => f.start);
    assert.deepEqual(starts, [...starts].sort((a, b) => a - b));
  });
});

describe('faults beyond the plain rules (sound behaviour)', () => {
  const rows = [
    // A bracketed, quoted or non-ASCII-led name at the start of a batch runs
    // that procedure; the plain rule passed identifiers over and said "Read only."
    ['[dbo].[usp_Purge]', 'warn', [['warn', 'cannot_verify', '[dbo].[usp_Purge]']]],
    ['"dbo"."usp_Purge" 1', 'warn', [['warn', 'cannot_verify', '"dbo"."usp_Purge"']]],
    ['[usp_Purge]', 'warn', [['warn', 'cannot_verify', '[usp_Purge]']]],
    ['Ölprozedur 1', 'warn', [['warn', 'cannot_verify', 'Ölprozedur']]],
    // A lone CR ends a line comment (SQL Server's lexer does).
    ['-- note\rDELETE FROM Person', 'block', [['block', 'writes', 'DELETE']]],
    // «1EEXEC» is 1E then EXEC.
    ['IF 1=1EEXEC dbo.Purge', 'warn', [['warn', 'cannot_verify', 'EXEC']]],
    // A string that EXEC runs is SQL even when it opens with IF.
    ["EXEC ('IF 1=1 DELETE t')", 'block', [['warn', 'cannot_verify', 'EXEC'], ['block', 'writes', 'DELETE in string']]],
    // A column named Output does not excuse SELECT ... INTO.
    ['SELECT output INTO t2 FROM x', 'block', [['warn', 'cannot_verify', 'output'], ['block', 'writes', 'INTO']]],
    // Service Broker writes that no keyword of the rule table names.
    ['SELECT 1; RECEIVE TOP (1) * FROM q', 'block', [['block', 'writes', 'RECEIVE']]],
    ["SELECT 1; WAITFOR (RECEIVE message_body FROM q)", 'block', [['info', 'note', 'WAITFOR'], ['block', 'writes', 'RECEIVE']]],
    ['SELECT 1; SEND ON CONVERSATION @h (1)', 'block', [['block', 'writes', 'SEND']]],
    ['SELECT 1; END CONVERSATION @h', 'block', [['block', 'writes', 'END CONVERSATION']]],
    ['SELECT 1; BEGIN DIALOG @h FROM SERVICE a TO SERVICE b', 'block', [['block', 'writes', 'BEGIN DIALOG']]],
    ['SELECT 1; ADD SIGNATURE TO p BY CERTIFICATE c', 'block', [['block', 'writes', 'ADD SIGNATURE']]],
    // ...and no alarm for columns that only share the names
    ['SELECT Receive, Send FROM t WHERE Receive = 1', 'ok', []],
  ];
  for (const [input, verdict, want] of rows) {
    test(JSON.stringify(input), () => {
      const r = check(input);
      assert.equal(r.verdict, verdict);
      assert.deepEqual(brief(r), want);
    });
  }
  test('a range behind many inner ranges is still found (no look-back cap)', () => {
    const inner = Array.from({ length: 12 }, () => "OPENQUERY(s, 'SELECT 1 FROM t')").join(' + ');
    const sql = `EXEC (${inner} + 'DROP TABLE x')`;
    const r = check(sql);
    assert.equal(r.state, 'not_read_only');
    assert.equal(find(r, 'DROP in string').runStart, 0);
  });
});
