// The paths a page tree's files name (module specifiers, relative module
// paths in strings, links and scripts, style sheets' url() and @import), and
// which of them name no file of the tree.
import fs from 'node:fs';
import path from 'node:path';

// The references a file makes, as written: module specifiers and every
// relative module path in a string (tables of modules loaded later), links
// and scripts of the page, and the style sheets' url() and @import.
const PATTERNS = {
  '.js': [/(?<![\w'"$.])from\s*['"]([^'"]+)['"]/g, /(?<![\w'"$.])import\s*\(?\s*['"]([^'"]+)['"]/g, /['"](\.{1,2}\/[^'"\s]+\.m?js)['"]/g],
  '.html': [/\b(?:src|href)\s*=\s*"([^"]+)"/g],
  '.css': [/url\(\s*['"]?([^'")]+)['"]?\s*\)/g, /@import\s+['"]([^'"]+)['"]/g],
};

export function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]));
}

// [file, written, target] for each reference of the tree's files (target:
// the absolute path it names).
export function references(root) {
  const out = [];
  for (const file of walk(root)) {
    const patterns = PATTERNS[path.extname(file)];
    if (!patterns) continue;
    const text = fs.readFileSync(file, 'utf8');
    const refs = new Set(patterns.flatMap((re) => [...text.matchAll(re)].map((m) => m[1])));
    for (const written of refs) {
      const ref = written.split(/[?#]/)[0];
      if (/^(?:[a-z][a-z0-9+.-]*:|#|$)/i.test(ref)) continue; // data:, blob:, fragments
      const target = ref.startsWith('/') ? path.join(root, ref) : path.resolve(path.dirname(file), ref);
      out.push([file, written, target]);
    }
  }
  return out;
}

// [file, reference] for each reference of the page that names no file of root.
export function missingPaths(root) {
  const refs = references(root);
  const missing = refs
    .filter(([, , target]) => !target.startsWith(root + path.sep) || !fs.existsSync(target) || !fs.statSync(target).isFile())
    .map(([file, written]) => [path.relative(root, file), written]);
  return { missing, seen: refs.length };
}
