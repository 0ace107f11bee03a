// Every path the page imports or links must be a file of dist/: the build
// bundles dist/ (the browser tests load it as it is), so a path missing there
// breaks the build or is a 404.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { missingPaths } from './page-paths.mjs';

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');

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
