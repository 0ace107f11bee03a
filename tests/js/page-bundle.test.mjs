// The page the app embeds is dist/ bundled by tools/bundle_page.py. Every
// module it can load at run time (the tool views of the panel's table, the
// Inbox's views, the workers, the chunks) must be a file of that tree, and
// the tree must hold nothing the page no longer loads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { TOOL_MODULES } from '../../dist/js/constants.js';
import { missingPaths, references, walk } from './page-paths.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const TOOL = path.join(ROOT, 'tools', 'bundle_page.py');

let tmp;
before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'page-bundle-'));
});
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function bundle(src, out, ...extra) {
  return spawnSync('python3', [TOOL, src, out, ...extra], { encoding: 'utf8' });
}

function put(root, files) {
  for (const [rel, body] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), body);
  }
}

test('the bundled page holds every module it can load, and only what it loads', () => {
  const out = path.join(tmp, 'page');
  const run = bundle(path.join(ROOT, 'dist'), out, '--shell-src', path.join(ROOT, 'src'));
  assert.equal(run.status, 0, run.stderr);

  // Every import, chunk, worker URL, tool table entry, link and url().
  assert.deepEqual(missingPaths(out).missing, []);
  for (const [id, rel] of Object.entries(TOOL_MODULES)) {
    assert.ok(fs.existsSync(path.join(out, 'js', rel)), `${id}: ${rel} is not in the bundle`);
  }
  // The files native code reads from the embedded page.
  const shellReads = [];
  for (const file of walk(path.join(ROOT, 'src')).filter((f) => f.endsWith('.cpp'))) {
    for (const m of fs.readFileSync(file, 'utf8').matchAll(/find_asset\(\s*"\/([^"]+)"\s*\)/g)) shellReads.push(m[1]);
  }
  for (const rel of shellReads) assert.ok(fs.existsSync(path.join(out, rel)), `${rel}, read by the shell, is not in the bundle`);

  // No module left that nothing loads: each is named by the page, by
  // another module or by the shell.
  const named = new Set(references(out).map(([, , target]) => target));
  const orphans = walk(out)
    .filter((f) => f.endsWith('.js') && !named.has(f) && !shellReads.includes(path.relative(out, f)))
    .map((f) => path.relative(out, f));
  assert.deepEqual(orphans, []);
  assert.ok(!fs.existsSync(path.join(out, 'engines')), 'the engines are bundled, not served alone');

  // The page still boots from app.js and preloads only files of the tree.
  const html = fs.readFileSync(path.join(out, 'index.html'), 'utf8');
  assert.match(html, /<script type="module" src="js\/app\.js"><\/script>/);
  assert.match(html, /<script src="js\/theme-boot\.js"><\/script>/);
  const preloads = [...html.matchAll(/rel="modulepreload" href="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(preloads.length > 0);
  assert.equal(new Set(preloads).size, preloads.length, 'a module is preloaded twice');
  for (const p of preloads) assert.match(p, /^js\/[\w-]+\.js$/);
});

// A small page with each way a module is loaded at run time, run in node:
// the bundled tree must load every one and share one instance of a module
// between the chunks and entries that import it.
test('run-time loads are found in the sources and keep working bundled', async () => {
  const src = path.join(tmp, 'small-src');
  const out = path.join(tmp, 'small-out');
  put(src, {
    'index.html': '<!doctype html>\n<script src="js/early.js"></script>\n<script type="module" src="js/app.js"></script>\n'
      + '<link rel="modulepreload" href="js/state.js">\n<link rel="modulepreload" href="js/app-part.js">\n',
    'styles/app.css': 'body { font-family: "Funnel Sans"; } /* Café ☕ */\n',
    'js/early.js': "document.documentElement.dataset.theme = 'dark';\n",
    'js/state.js': 'export const seen = [];\nexport const note = (x) => { seen.push(x); return seen.length; };\n',
    'js/app-part.js': "export const GREETING = 'Grüße aus der Gemeinde ⛪';\n",
    'js/views.js': "// './commented-out.js' is only mentioned here\nexport const VIEWS = Object.freeze({\n  notes: './notes-view.js',\n  lists: './lists-view.js',\n});\n",
    'js/app.js': "import { note, seen } from './state.js';\nimport {\n  GREETING,\n} from './app-part.js';\nimport { VIEWS } from './views.js';\n"
      + 'export async function boot(load = (p) => import(p)) {\n  note(GREETING);\n  for (const p of Object.values(VIEWS)) (await load(p)).mount();\n'
      + "  const lazy = await import('../engines/engine.js');\n  return { seen, worker: new URL('./count-worker.js', import.meta.url).href, lazy: lazy.rate('Überweisung für Sébastien') };\n}\n",
    'js/notes-view.js': "import { note } from './state.js';\nexport const mount = () => note('notes: Pfarrbüro');\n",
    'js/lists-view.js': "import { note } from './state.js';\nimport { GREETING } from './app-part.js';\nexport const mount = () => note(`lists: ${GREETING.length}`);\n",
    'js/count-worker.js': "import { rate } from '../engines/engine.js';\nexport const answer = (t) => rate(t);\n",
    'js/commented-out.js': 'export const never = true;\n',
    'engines/engine.js': 'export const rate = (t) => [...t].length;\n',
  });
  const run = bundle(src, out);
  assert.equal(run.status, 0, run.stderr);

  const js = fs.readdirSync(path.join(out, 'js')).sort();
  const named = js.filter((f) => !f.startsWith('chunk-'));
  assert.deepEqual(named, ['app.js', 'count-worker.js', 'early.js', 'lists-view.js', 'notes-view.js']);
  assert.deepEqual(missingPaths(out).missing, []);
  assert.equal(fs.readFileSync(path.join(out, 'styles', 'app.css'), 'utf8'), fs.readFileSync(path.join(src, 'styles', 'app.css'), 'utf8'));

  const app = await import(pathToFileURL(path.join(out, 'js', 'app.js')).href);
  const result = await app.boot();
  assert.deepEqual(result.seen, ['Grüße aus der Gemeinde ⛪', 'notes: Pfarrbüro', `lists: ${'Grüße aus der Gemeinde ⛪'.length}`]);
  assert.equal(result.lazy, [...'Überweisung für Sébastien'].length);
  const worker = await import(result.worker);
  assert.equal(worker.answer('Größe 🎉'), 7);

  // Multi-byte text is written as escapes (and read back whole above): a
  // script of ASCII alone is kept at one byte a character by the engine,
  // where one accent in a large chunk would double the whole chunk.
  const text = fs.readdirSync(path.join(out, 'js')).map((f) => fs.readFileSync(path.join(out, 'js', f), 'utf8')).join('\n');
  assert.deepEqual(text.match(/[^\x00-\x7f]/g), null);

  // The preloads name the outputs that hold what the page preloaded.
  const html = fs.readFileSync(path.join(out, 'index.html'), 'utf8');
  const preloads = [...html.matchAll(/rel="modulepreload" href="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(preloads.every((p) => fs.existsSync(path.join(out, p))), preloads.join(' '));
  assert.ok(!preloads.includes('js/state.js') && !preloads.includes('js/app-part.js'));
});

test('a setting that is not in its file, or a page that loads a missing module, fails the build', () => {
  const cases = [
    {
      name: 'setting not found',
      files: { 'index.html': '<script type="module" src="js/app.js"></script>\n', 'js/app.js': "export const HOST = 'updates.example.invalid';\n" },
      extra: ['--set', 'js/app.js', "const HOST = 'other.invalid';", "const HOST = 'x';"],
      error: /is not in js\/app\.js/,
    },
    {
      name: 'static import of a missing file',
      files: { 'index.html': '<script type="module" src="js/app.js"></script>\n', 'js/app.js': "import { gone } from './gone-module.js';\ngone();\n" },
      extra: [],
      error: /esbuild failed/,
    },
    {
      name: 'run-time module outside js/',
      files: { 'index.html': '<script type="module" src="js/app.js"></script>\n', 'js/app.js': "export const VIEWS = { a: '../views/a-view.js' };\n", 'views/a-view.js': 'export {};\n' },
      extra: [],
      error: /must live in js\//,
    },
  ];
  for (const c of cases) {
    const src = path.join(tmp, `fail-${c.name.replace(/\W+/g, '-')}`);
    put(src, c.files);
    const run = bundle(src, path.join(src + '-out'), ...c.extra);
    assert.notEqual(run.status, 0, c.name);
    assert.match(run.stderr, c.error, c.name);
    assert.ok(!fs.existsSync(src + '-out'), `${c.name}: no tree left behind`);
  }
});
