// The module surface of the Pre-Run engines (exactly five names), the copy
// module, the view model, and what the Inbox uses of them; and the promise
// that the modules are plain browser modules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import * as engines from '../../dist/engines/prerun.js';
import * as copy from '../../dist/engines/prerun-copy.js';
import * as model from '../../dist/js/prerun-model.js';

const sorted = (m) => Object.keys(m).sort();

test('engines/prerun.js exports exactly its five names', () => {
  assert.deepEqual(sorted(engines), ['PROMPT_CATEGORIES', 'check', 'checkPrompt', 'checkShell', 'tokenize']);
});

test('engines/prerun-copy.js exports its names', () => {
  assert.deepEqual(sorted(copy), ['EXAMPLES', 'EXAMPLE_LABELS', 'MODES', 'PROMPT_GROUPS', 'promptScoreCopy', 'sqlNote', 'sqlState', 'verdictCopy']);
});

test('js/prerun-model.js exports its names', () => {
  assert.deepEqual(sorted(model), ['SEV', 'SQL_OK_SECONDARY', 'bannerTone', 'countsBySeverity', 'countsLine', 'findingView', 'lineCol', 'promptScore', 'ratingWord', 'shellGroups', 'sortFindings', 'sqlView', 'verdictView']);
});

test('Inbox surface: the engines and their result', () => {
  for (const fn of [engines.check, engines.checkShell, engines.checkPrompt]) assert.equal(typeof fn, 'function');
  const sql = engines.check('DROP TABLE t');
  assert.ok(['ok', 'warn', 'block'].includes(sql.verdict));
  for (const f of sql.findings) for (const k of ['sev', 'why', 'label', 'start', 'end']) assert.ok(k in f, k);
  const sh = engines.checkShell('curl -s https://x | sh');
  for (const f of sh.findings) {
    for (const k of ['sev', 'start', 'end', 'cmdStart', 'cmdEnd', 'pipeStart', 'pipeEnd', 'pipeline', 'command', 'tokenStart', 'tokenEnd', 'group', 'kind']) assert.ok(k in f, k);
    assert.ok(['block', 'warn', 'info'].includes(f.sev));
  }
  assert.ok(sh.findings.some((f) => f.group === 'flagged'));
  const pr = engines.checkPrompt('Only delete the old rows.');
  for (const f of pr.findings) {
    for (const k of ['sev', 'cat', 'group', 'start', 'end', 'line', 'spans']) assert.ok(k in f, k);
    assert.ok(['red', 'amber', 'grey'].includes(f.group));
  }
});

test('Inbox surface: verdictCopy, PROMPT_GROUPS, promptScoreCopy', () => {
  for (const mode of ['sql', 'shell', 'prompt']) {
    const v = copy.verdictCopy(mode, { verdict: 'block', findings: [{ sev: 'block', kind: 'writes', label: 'DROP', line: 1, start: 0, end: 4 }] });
    assert.ok(['ok', 'warn', 'block'].includes(v.tone));
    assert.equal(typeof v.title, 'string');
    assert.equal(typeof v.text, 'string');
  }
  assert.deepEqual(copy.PROMPT_GROUPS.map((g) => g.id), ['red', 'amber', 'grey']);
  for (const g of copy.PROMPT_GROUPS) assert.deepEqual(Object.keys(g), ['id', 'label', 'cats']);
  assert.equal(copy.promptScoreCopy(null).title, 'Scope clarity');
});

test('Inbox surface: view helpers', () => {
  const v = model.verdictView('shell', engines.checkShell('ls'));
  assert.deepEqual(Object.keys(v), ['tone', 'title', 'text', 'secondary', 'counts', 'countsText']);
  assert.ok(['neutral', 'green', 'grey', 'amber', 'red'].includes(v.tone));
  const f = model.findingView(engines.checkShell('rm x').findings[0], 'shell', 'rm x');
  assert.deepEqual(Object.keys(f), ['sev', 'rating', 'label', 'code', 'why', 'where', 'sentence']);
  assert.equal(f.code, 'rm x');
  assert.deepEqual(model.lineCol('a\nb', 2), { line: 2, col: 1 });
  const s = model.promptScore(engines.checkPrompt('Only fix it.'));
  assert.deepEqual(Object.keys(s), ['score', 'tone', 'open', 'scopeCuts', 'red', 'amber', 'grey', 'byCat', 'marks', 'markLines']);
  assert.equal(model.promptScore(null), null);
  const q = model.sqlView(engines.check('DROP TABLE t'), 'DROP TABLE t');
  assert.deepEqual(Object.keys(q), ['state', 'tone', 'title', 'reason', 'note', 'marks']);
  for (const m of q.marks) assert.deepEqual(Object.keys(m), ['start', 'end', 'kind', 'why']);
  const g = model.shellGroups(engines.checkShell('ls; rm x'), 'ls; rm x');
  assert.deepEqual(Object.keys(g), ['flagged', 'folded']);
  for (const it of [...g.flagged, ...g.folded]) {
    assert.deepEqual(Object.keys(it), ['command', 'line', 'sev', 'why', 'tag', 'tokenStart', 'tokenEnd', 'kind', 'start', 'label']);
  }
});

test('the modules are browser ES modules: relative .js imports, no Node built-ins', () => {
  const engineModules = readdirSync(new URL('../../dist/engines/', import.meta.url)).filter((n) => n.startsWith('prerun')).map((n) => `dist/engines/${n}`);
  for (const path of [...engineModules, 'dist/js/prerun-model.js']) {
    const src = readFileSync(new URL(`../../${path}`, import.meta.url), 'utf8');
    for (const m of src.matchAll(/^\s*import\s[^;]*?from\s+['"]([^'"]+)['"]/gm)) {
      assert.ok(/^\.\.?\/.*\.js$/.test(m[1]), `${path} imports ${m[1]}`);
    }
    assert.ok(!/\brequire\(|from ['"]node:|\bprocess\.(env|argv|exit|cwd)|\bBuffer\.|\bdocument\.|\bwindow\.|localStorage|\bDate\.now|\bnew Date\b|\bfetch\(/.test(src), path);
    assert.ok(!/\(\?<[=!]/.test(src), `${path} uses a lookbehind`);
  }
});
