// Text from outside (pastes, files, grids) only ever enters the page as text
// nodes: no file of dist/ may use an API that parses a string as markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const SINKS = /\b(?:innerHTML|outerHTML|insertAdjacentHTML|document\s*\.\s*write(?:ln)?|createContextualFragment|srcdoc)\b|\bDOMParser\b/;

function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]));
}

function markupSinks(files) {
  const found = [];
  for (const [name, text] of files) {
    text.split('\n').forEach((line, i) => {
      if (SINKS.test(line)) found.push(`${name}:${i + 1}`);
    });
  }
  return found;
}

test('no file of dist/ parses strings as markup', () => {
  const files = walk(DIST).filter((f) => /\.(?:m?js|html)$/.test(f))
    .map((f) => [path.relative(DIST, f), fs.readFileSync(f, 'utf8')]);
  assert.ok(files.length > 20);
  assert.deepEqual(markupSinks(files), []);
});

test('each markup sink is caught', () => {
  const cases = ['el.innerHTML = t;', 'el.outerHTML=t', "el.insertAdjacentHTML('beforeend', t)", 'document.write(t)',
    'document .writeln(t)', 'range.createContextualFragment(t)', 'new DOMParser()'];
  for (const line of cases) assert.deepEqual(markupSinks([['x.js', line]]), ['x.js:1'], line);
  assert.deepEqual(markupSinks([['x.js', 'el.textContent = t; const innerHTMLish = 1;']]), []);
});
