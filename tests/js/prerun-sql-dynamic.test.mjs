// Dynamic SQL however the call is spelled, and the statements that look
// like reads but are not (or look like writes but are not): each case gives
// the verdict, the sentence of the finding it turns on and the verdict text.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { check } from '../../dist/engines/prerun.js';
import { verdictCopy } from '../../dist/engines/prerun-copy.js';

const RANK = { block: 2, warn: 1, info: 0 };
// The finding a case turns on: the worst string, sequence or INTO finding.
function turning(r) {
  const fs = r.findings.filter((f) => f.dynamic || f.label === 'NEXT VALUE FOR' || f.label === 'INTO');
  fs.sort((a, b) => RANK[b.sev] - RANK[a.sev]);
  return fs.length ? fs[0].why : null;
}

function table(name, rows) {
  describe(name, () => {
    for (const [input, verdict, why, text] of rows) {
      test(input, () => {
        const r = check(input);
        assert.equal(r.verdict, verdict);
        assert.equal(turning(r), why);
        assert.equal(verdictCopy('sql', r).text, text);
      });
    }
  });
}

table('a statement run through dynamic SQL is rated by what it runs', [
  ["EXEC [sp_executesql] N'DELETE FROM t'", "block", "Builds the text \"DELETE FROM t\". DELETE removes rows. This script runs it with EXEC or sp_executesql.", "Line 1 runs a DELETE built in a string."],
  ["EXEC [sys].[sp_executesql] N'DELETE FROM t'", "block", "Builds the text \"DELETE FROM t\". DELETE removes rows. This script runs it with EXEC or sp_executesql.", "Line 1 runs a DELETE built in a string."],
  ["EXEC \"sp_executesql\" N'UPDATE t SET a = 1'", "block", "Builds the text \"UPDATE t SET a = 1\". UPDATE changes rows. This script runs it with EXEC or sp_executesql.", "Line 1 runs an UPDATE built in a string."],
  ["EXEC('EXEC(''DELETE FROM t'')')", "block", "Builds the text \"EXEC('DELETE FROM t')\". This script runs it with EXEC or sp_executesql. It runs the text \"DELETE FROM t\" in turn. DELETE removes rows.", "Line 1 runs a DELETE built in a string."],
  ["EXEC('EXEC(''EXEC(''''DROP TABLE t'''')'')')", "block", "Builds the text \"EXEC('EXEC(''DROP TABLE t'')')\". This script runs it with EXEC or sp_executesql. It runs the text \"DROP TABLE t\" in turn. DROP removes an object.", "Line 1 runs a DROP built in a string."],
  ["EXEC sp_MSforeachtable 'TRUNCATE TABLE ?'", "block", "Builds the text \"TRUNCATE TABLE ?\". TRUNCATE empties a table. This script runs it with EXEC or sp_executesql.", "Line 1 runs a TRUNCATE built in a string."],
  ["EXEC sp_MSforeachdb @command1 = N'USE ?; DELETE FROM t'", "block", "Builds the text \"USE ?; DELETE FROM t\". DELETE removes rows. This script runs it with EXEC or sp_executesql.", "Line 1 runs a DELETE built in a string."],
]);

table('the note beside a string never says it only reads, or that nothing runs it, when something does', [
  ["EXEC('EXEC dbo.cleanup')", "warn", "Builds the text \"EXEC dbo.cleanup\". This script runs it with EXEC or sp_executesql. EXEC runs a procedure or dynamic SQL whose body this check cannot see. Expand it inline to verify.", "Line 1 runs dynamic SQL this check cannot read. Line 1 uses SQL in string, which this check cannot see into."],
  ["EXEC dbo.RunSql 'DELETE FROM t'", "warn", "Builds the text \"DELETE FROM t\". DELETE removes rows. It is passed to a procedure, which may run it; this check cannot see whether it does.", "Line 1 calls a stored procedure this check cannot see. Line 1 uses DELETE in string, which this check cannot see into."],
  // the text run is all shown here, and it only reads
  ["EXEC('SELECT 1')", "ok", "Builds the text \"SELECT 1\". This script runs it with EXEC or sp_executesql. It only reads.", "Nothing in this script writes. There are 2 notes."],
  ["SELECT 'DELETE FROM t' AS Example", "ok", "Builds the text \"DELETE FROM t\". DELETE removes rows. Nothing in this script runs it, so it is text only; but it is SQL that writes, so check where it goes.", "Nothing in this script writes. There is 1 note."],
]);

table('sequences and cursors', [
  ["SELECT NEXT VALUE FOR dbo.seq", "block", "NEXT VALUE FOR advances a sequence: every call changes its current value.", "Line 1 runs a NEXT VALUE FOR."],
  ["DECLARE c CURSOR FOR SELECT id FROM t; OPEN c; FETCH NEXT FROM c INTO @id; CLOSE c; DEALLOCATE c;", "ok", null, "Nothing in this script writes. There are 2 notes."],
  ["FETCH NEXT FROM c INTO @id; SELECT * INTO #t FROM t", "block", "SELECT ... INTO creates a new table (including #temp tables) and writes to it.", "Line 1 runs a SELECT INTO."],
]);
