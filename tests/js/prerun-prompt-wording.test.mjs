// The prompt highlighter on destructive scope said in other words, on
// commands in code read for what they do, and on negations that cover a
// whole span: each case gives the verdict and every red mark with the
// sentence shown for it.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { checkPrompt } from '../../dist/engines/prerun.js';

function table(name, rows) {
  describe(name, () => {
    for (const [input, verdict, reds] of rows) {
      test(JSON.stringify(input), () => {
        const r = checkPrompt(input);
        assert.equal(r.verdict, verdict);
        assert.deepEqual(r.findings.filter((f) => f.group === 'red').map((f) => [f.cat, f.label, f.why]), reds);
      });
    }
  });
}

table('destructive scope in other words is marked', [
  ["Clean up the old tables.", "block", [["irreversible", "clean up", "Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Get rid of the legacy module.", "block", [["irreversible", "get rid of", "Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Tear down the staging stack.", "block", [["irreversible", "tear down", "Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Update all rows in users.", "block", [["irreversible", "update all rows", "Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
  ["Clear out the cache folder.", "block", [["irreversible", "clear out", "Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
]);

table('a command in backquotes or a fence is read for what it does', [
  ["Run `rm -rf build` before starting.", "block", [["irreversible", "-rf", "Destroys, overwrites or restructures something. Confirm this is what you asked for. The command: Recursive force delete of whole trees, no prompts. Deletes files. There is no undo."]]],
  ["Then run:\n```\ngit push --force origin main\n```\n", "block", [["external", "--force", "Has an effect beyond the workspace: sends, publishes, deploys or writes back somewhere shared. The command: Force push rewrites the remote branch. Anyone else on it loses commits. Publishes commits to the remote. Others see them."]]],
  ["Run `ls -la` first.", "ok", []],
]);

table('a negation claims the whole span it covers', [
  ["Never force-push to main.", "ok", []],
  ["Do not delete, rename, or move any file.", "ok", []],
  ["Avoid deleting the logs.", "ok", []],
  ["Under no circumstances drop the users table.", "ok", []],
  ["Delete the temp files, but never rename them.", "block", [["irreversible", "delete", "Destroys, overwrites or restructures something. Confirm this is what you asked for."]]],
]);

test('a mark from code points at the command in the prompt', () => {
  const text = 'Run `rm -rf build` before starting.';
  const f = checkPrompt(text).findings[0];
  assert.equal(text.slice(f.start, f.end), '-rf');
  assert.deepEqual(f.spans, [{ start: f.start, end: f.end }]);
  assert.equal(f.line, 1);
  assert.equal(f.sentence, 'rm -rf build');
});
