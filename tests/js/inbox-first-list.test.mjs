// What the Inbox's first list loads: the hub and the list view, and the
// modules they import statically, never the checks, the open item pane or
// the engines behind them. Those come through literal `import()` calls (a
// bundler follows only literal paths).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist/js');
const DIST = path.dirname(JS);

const STATIC = /^\s*(?:import|export)\s+(?:[^'";]*?\sfrom\s+)?'([^']+)'/gm;
const DYNAMIC = /\bimport\(\s*([^)]*?)\s*\)/g;

// Every module a file imports statically, transitively, as paths below dist/.
function staticGraph(entry) {
  const seen = new Set();
  const walk = (file) => {
    const rel = path.relative(DIST, file);
    if (seen.has(rel)) return;
    seen.add(rel);
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(STATIC)) walk(path.resolve(path.dirname(file), m[1]));
  };
  walk(path.join(JS, entry));
  return seen;
}

const dynamicImports = (file) => [...fs.readFileSync(path.join(JS, file), 'utf8').matchAll(DYNAMIC)].map((m) => m[1]);

// Modules that the first list must not wait for.
const LATE = [
  /^engines\//, /^js\/prerun-/, /^js\/redactor-/, /^js\/grid-/, /^js\/inbox-checks\.js$/, /^js\/inbox-model\.js$/,
  /^js\/inbox-detail/, /^js\/inbox-verdict\.js$/, /^js\/inbox-result\.js$/, /^js\/inbox-gate/, /^js\/inbox-saved\.js$/,
];

test('the first list imports none of the checks, the item pane or the engines', () => {
  const cases = [
    ['inbox-bridge.js', ['js/inbox-normalize.js', 'js/inbox-listing.js']],
    ['inbox-view.js', ['js/inbox-list.js', 'js/inbox-rail.js', 'js/inbox-rows.js']],
    ['inbox-copy.js', []],
    ['edge-strip.js', []],
  ];
  for (const [entry, needed] of cases) {
    const graph = staticGraph(entry);
    for (const n of needed) assert.ok(graph.has(n), `${entry} draws with ${n}`);
    const late = [...graph].filter((f) => LATE.some((re) => re.test(f)));
    assert.deepEqual(late, [], `${entry} loads them before the first list`);
  }
});

test('what loads later is asked for by literal paths that exist', () => {
  const cases = [
    ['inbox-bridge.js', "'./inbox-checks.js'"],
    ['inbox-view.js', "'./inbox-detail.js'"],
  ];
  for (const [file, want] of cases) {
    assert.deepEqual(dynamicImports(file), [want], file);
    assert.ok(fs.existsSync(path.join(JS, want.slice(3, -1))), want);
  }
  // The pane's module graph holds what the first list left out.
  const pane = staticGraph('inbox-detail.js');
  for (const n of ['js/inbox-verdict.js', 'js/inbox-result.js', 'js/inbox-gate.js', 'js/inbox-checks.js', 'engines/prerun.js']) {
    assert.ok(pane.has(n), n);
  }
});
