// Every path the page imports or links must be a file of dist/: the build
// embeds dist/ as it is, so a path missing there is a 404 in the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');

// The references a file makes, as written: module specifiers and every
// relative module path in a string (tables of modules loaded later), links
// and scripts of the page, and the style sheets' url() and @import.
const PATTERNS = {
  '.js': [/(?<![\w'"$.])from\s*['"]([^'"]+)['"]/g, /(?<![\w'"$.])import\s*\(?\s*['"]([^'"]+)['"]/g, /['"](\.{1,2}\/[^'"\s]+\.m?js)['"]/g],
  '.html': [/\b(?:src|href)\s*=\s*"([^"]+)"/g],
  '.css': [/url\(\s*['"]?([^'")]+)['"]?\s*\)/g, /@import\s+['"]([^'"]+)['"]/g],
};

function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]));
}

// [file, reference] for each reference of the page that names no file of root.
function missingPaths(root) {
  const missing = [];
  let seen = 0;
  for (const file of walk(root)) {
    const patterns = PATTERNS[path.extname(file)];
    if (!patterns) continue;
    const text = fs.readFileSync(file, 'utf8');
    const refs = new Set(patterns.flatMap((re) => [...text.matchAll(re)].map((m) => m[1])));
    for (const written of refs) {
      const ref = written.split(/[?#]/)[0];
      if (/^(?:[a-z][a-z0-9+.-]*:|#|$)/i.test(ref)) continue; // data:, blob:, fragments
      seen += 1;
      const target = ref.startsWith('/') ? path.join(root, ref) : path.resolve(path.dirname(file), ref);
      const inside = target.startsWith(root + path.sep);
      if (!inside || !fs.existsSync(target) || !fs.statSync(target).isFile()) {
        missing.push([path.relative(root, file), written]);
      }
    }
  }
  return { missing, seen };
}

test('every path the page imports or links is in dist/', () => {
  const { missing, seen } = missingPaths(DIST);
  assert.ok(seen > 50, `only ${seen} references found`);
  assert.deepEqual(missing, []);
});

test('a missing module, script, style sheet or font is caught', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'dist-paths-'));
  try {
    const put = (rel, body) => {
      fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
      fs.writeFileSync(path.join(root, rel), body);
    };
    put('index.html', '<link rel="stylesheet" href="styles/a.css"><script type="module" src="js/app.js"></script><script src="js/gone.js"></script>');
    put('styles/a.css', '@font-face { src: url("../fonts/x.woff2"); } .i { background: url(data:image/png;base64,AA==); }');
    put('js/app.js', "import { a } from './a.js';\nexport * from '../engines/e.js';\nconst VIEWS = { x: './late.js' };\nimport('./lazy.js');\n");
    put('js/a.js', 'export const a = 1;');
    put('js/late.js', '');
    const { missing } = missingPaths(root);
    assert.deepEqual(missing.sort(), [
      ['index.html', 'js/gone.js'],
      ['js/app.js', '../engines/e.js'],
      ['js/app.js', './lazy.js'],
      ['styles/a.css', '../fonts/x.woff2'],
    ]);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
