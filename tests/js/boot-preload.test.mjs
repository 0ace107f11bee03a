// The page names up front, as module preloads, exactly the modules its first
// paint runs: the boot, the panel and the tool it opens on, with everything
// they import. A module missing from the list is fetched only once the one
// importing it has arrived (one more round trip before the paint); one that
// is listed but not needed competes with those that are.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { TOOL_MODULES } from '../../dist/js/constants.js';
import { initialState } from '../../dist/js/panel-state.js';

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const JS = path.join(DIST, 'js');

// The static imports and re-exports of a module's text (not import()).
function staticImports(text) {
  const re = /(?:^|[;\n])[ \t]*(?:import|export)\b[ \t]*(?:[^'"();]*?\bfrom[ \t]*)?['"]([^'"\n]+)['"]/g;
  return [...text.matchAll(re)].map((m) => m[1]);
}

// Every module that `entries` load before any of them runs, as paths
// relative to dist/.
function closure(entries) {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const spec of staticImports(fs.readFileSync(file, 'utf8'))) visit(path.resolve(path.dirname(file), spec));
  };
  entries.forEach(visit);
  return [...seen].map((f) => path.relative(DIST, f));
}

function preloads(html) {
  return [...html.matchAll(/<link\b[^>]*\brel="modulepreload"[^>]*>/g)].map((m) => /\bhref="([^"]+)"/.exec(m[0])[1]);
}

test('static imports are read the way modules are written', () => {
  const text = [
    "import { a, b } from './a.js';",
    'import {',
    '  c,',
    "  d } from '../engines/c.js';",
    "import * as e from './e.js'; import './side.js';",
    "export { f } from './f.js';",
    "export * from './g.js';",
    "const later = () => import('./lazy.js');",
    "const TABLE = { x: './table.js' };",
    "// import nothing from './comment.js'",
    "export const h = 'from';",
  ].join('\n');
  assert.deepEqual(staticImports(text), ['./a.js', '../engines/c.js', './e.js', './side.js', './f.js', './g.js']);
});

test('the page preloads exactly the modules of its first paint', () => {
  const firstTool = TOOL_MODULES[initialState(undefined).tool];
  assert.ok(firstTool, 'the panel opens on a tool of its own');
  const needed = closure([path.join(JS, 'app.js'), path.join(JS, 'panel.js'), path.resolve(JS, firstTool)])
    .filter((f) => f !== 'js/app.js') // the page's own module script
    .sort();
  const listed = preloads(fs.readFileSync(path.join(DIST, 'index.html'), 'utf8'));
  assert.equal(new Set(listed).size, listed.length, 'a module is listed twice');
  assert.deepEqual([...listed].sort(), needed);
});
