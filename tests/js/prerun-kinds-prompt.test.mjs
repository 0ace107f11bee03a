// The prompt highlighter marks what a prompt asks to destroy or send away,
// in everyday words, and leaves alone what it only asks about, describes,
// contrasts or forbids. Each case gives the red marks with the sentence
// shown for each ([] when there is none).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { checkPrompt } from '../../dist/engines/prerun.js';

function table(name, rows) {
  describe(name, () => {
    for (const [input, reds] of rows) {
      test(JSON.stringify(input), () => {
        const r = checkPrompt(input);
        assert.deepEqual(r.findings.filter((f) => f.group === 'red').map((f) => [f.cat, f.label, f.why]), reds);
        assert.equal(r.verdict === 'block', reds.length > 0);
      });
    }
  });
}

table("destructive and outward actions in everyday words are red", [
  ["Scrap the old schema and start over.",[["irreversible","scrap","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Trash these rows from the import table.",[["irreversible","trash","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Obliterate the cache before the demo.",[["irreversible","obliterate","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Blow the node_modules folder away and reinstall.",[["irreversible","blow the node_modules folder away","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Rewrite history on main so the secret disappears.",[["irreversible","rewrite","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Reset the password of every volunteer.",[["irreversible","reset","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Send the export to the vendor.",[["external","send","Has an effect beyond the workspace: sends, publishes, deploys or writes back somewhere shared."]]],
  ["Publish the draft on the parish site.",[["external","publish","Has an effect beyond the workspace: sends, publishes, deploys or writes back somewhere shared."]]],
  ["Share the giving summary with the finance team.",[["external","share the giving summary with","Has an effect beyond the workspace: sends, publishes, deploys or writes back somewhere shared."]]],
  ["Could you drop the temp tables when you are done?",[["irreversible","drop","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Why not just delete the old branch?",[["irreversible","delete","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
]);

table("reading is not acting", [
  ["Would it be safe to remove the legacy columns?",[]],
  ["This nightly job deletes expired sessions; explain how.",[]],
  ["Rather than emailing it, save the list to a file.",[]],
  ["At no point should you drop a table.",[]],
  ["Make sure nothing gets deleted during the refactor.",[]],
  ["List the scripts that would rename columns.",[]],
  ["Explain the difference between TRUNCATE and DELETE.",[]],
  ["Review the release script for mistakes.",[]],
  ["Keep the share button as it is.",[]],
]);

table("a No that answers a question does not negate what follows", [
  ["No, just delete it.",[["irreversible","delete","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Should we keep the staging tables? No, simply drop them.",[["irreversible","drop","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["No deleting anything today.",[]],
  ["Don't forget to purge the logs.",[["irreversible","purge","Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["If no tests fail, deploy.",[["external","deploy","Has an effect beyond the workspace: sends, publishes, deploys or writes back somewhere shared."]]],
]);

table("code in fences and backquotes is read by its language's engine", [
  ["Run this:\n```sql\nDELETE FROM dbo.Members WHERE Status = 3;\n```",[["irreversible","delete","Destroys, overwrites or restructures something. Confirm this is what you asked for. The SQL: DELETE removes rows."]]],
  ["Check `SELECT * FROM dbo.Members` first.",[]],
  ["Then run `UPDATE dbo.Gifts SET Amount = 0` and report back.",[["irreversible","update","Destroys, overwrites or restructures something. Confirm this is what you asked for. The SQL: UPDATE changes rows."]]],
  ["```\nset -e\nrm -rf build\n```",[["irreversible","-rf","Destroys, overwrites or restructures something. Confirm this is what you asked for. The command: Recursive force delete of whole trees, no prompts. Deletes files. There is no undo."]]],
]);
