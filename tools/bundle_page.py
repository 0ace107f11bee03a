#!/usr/bin/env python3
"""Build-time tool: makes the page the app serves from the page's sources.

    bundle_page.py SRC OUT [--shell-src DIR] [--minify]
                   [--set REL_PATH FROM TO]...

SRC holds the page as written (index.html, js/, engines/, styles/, fonts/):
about a hundred ES modules, which a web view fetches, decodes and compiles
one response at a time. OUT gets the same page with its modules bundled by
esbuild (code splitting, ES module output) into js/: one file per module the
page loads at run time and shared chunks beside them, so module paths
relative to `import.meta.url` (workers) keep working.

The modules loaded at run time are found in the sources, not listed here:
  - the module scripts of index.html;
  - every module path written as a string outside a static import, relative
    to the file that writes it (tables of tool views, an importer's paths,
    `new URL('./x-worker.js', import.meta.url)`), when it names a file;
  - `import('./x.js')` with a literal path esbuild follows by itself.

index.html's module preloads are rewritten to the outputs that hold the
modules it preloaded, and the static imports of its module scripts.
Everything of SRC that is not a module is copied as it is, as are the
classic scripts of index.html and the modules native code reads from the
embedded page (`find_asset("/js/...")` in --shell-src). --set replaces text
in a source file before bundling (the build's own settings); a FROM that is
not there fails the build.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

MODULE_SCRIPT = re.compile(r'<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"[^>]*>\s*</script>')
CLASSIC_SCRIPT = re.compile(r'<script\b(?![^>]*\btype="module")[^>]*\bsrc="([^"]+)"[^>]*>\s*</script>')
PRELOAD = re.compile(r'[ \t]*<link\b[^>]*\brel="modulepreload"[^>]*\bhref="([^"]+)"[^>]*>\n?')
STRING_PATH = re.compile(r"""['"](\.{1,2}/[^'"\s]+\.m?js)['"]""")
# What stands before a path that esbuild follows by itself: a static import
# or re-export (`from './x.js'`, `import './x.js'`) or `import('./x.js')`.
FOLLOWED = re.compile(r"""\b(?:from|import)\s*\(?\s*$""")
SHELL_ASSET = re.compile(r'find_asset\(\s*"/([^"]+\.m?js)"\s*\)')


def fail(message):
    sys.stderr.write(f'bundle_page: {message}\n')
    sys.exit(1)


def runtime_entries(src):
    """Source-relative paths of the modules the page loads at run time."""
    html = (src / 'index.html').read_text(encoding='utf-8')
    entries = [m.group(1) for m in MODULE_SCRIPT.finditer(html)]
    for file in sorted(src.rglob('*.js')):
        for line in file.read_text(encoding='utf-8').splitlines():
            code = line.strip()
            if code.startswith(('//', '*', '/*')):
                continue
            for m in STRING_PATH.finditer(code):
                if FOLLOWED.search(code[:m.start()]):
                    continue
                target = (file.parent / m.group(1)).resolve()
                if target.is_file():
                    entries.append(target.relative_to(src.resolve()).as_posix())
    seen = list(dict.fromkeys(entries))
    outside = [e for e in seen if not e.startswith('js/')]
    if outside:
        fail(f'modules loaded at run time must live in js/: {", ".join(outside)}')
    return seen


def shell_modules(shell_src):
    found = set()
    if shell_src:
        for file in Path(shell_src).rglob('*.cpp'):
            found.update(SHELL_ASSET.findall(file.read_text(encoding='utf-8', errors='replace')))
    return sorted(found)


def main(argv):
    parser = argparse.ArgumentParser(prog='bundle_page.py')
    parser.add_argument('src')
    parser.add_argument('out')
    parser.add_argument('--shell-src')
    parser.add_argument('--minify', action='store_true')
    parser.add_argument('--set', nargs=3, action='append', default=[], metavar=('REL_PATH', 'FROM', 'TO'))
    opts = parser.parse_args(argv)
    sets, shell_src, minify = opts.set, opts.shell_src, opts.minify
    src_given, out = Path(opts.src).resolve(), Path(opts.out).resolve()
    esbuild = os.environ.get('ESBUILD', shutil.which('esbuild') or '')
    if not esbuild:
        fail('esbuild not found (Debian package esbuild)')

    with tempfile.TemporaryDirectory(prefix='zelk-page-') as tmp:
        # The sources with the build's settings written in.
        src = Path(tmp) / 'src'
        shutil.copytree(src_given, src)
        for rel, old, new in sets:
            file = src / rel.lstrip('/')
            text = file.read_text(encoding='utf-8')
            if old not in text:
                fail(f'--set: "{old}" is not in {rel}')
            file.write_text(text.replace(old, new), encoding='utf-8')

        entries = runtime_entries(src)
        stage = (Path(tmp) / 'out').resolve()
        meta_path = Path(tmp) / 'meta.json'
        # esbuild's output is ASCII, its other characters escaped: the web
        # view keeps such a script one byte a character (a single accent
        # in a large chunk would make all of it two), which made the start
        # measurably faster.
        command = [esbuild, *entries, '--bundle', '--splitting', '--format=esm',
                   f'--outdir={stage / "js"}', '--outbase=js', '--chunk-names=chunk-[hash]',
                   f'--metafile={meta_path}', '--log-level=warning']
        if minify:
            command += ['--minify-whitespace', '--minify-syntax']
        run = subprocess.run(command, cwd=src, capture_output=True, text=True)
        if run.returncode != 0:
            fail(f'esbuild failed:\n{run.stderr}')
        if run.stderr.strip():
            sys.stderr.write(run.stderr)
        meta = json.loads(meta_path.read_text(encoding='utf-8'))

        # Output of each bundled module, and each output's static imports,
        # as paths of the served page.
        def served(output):
            return (Path(src) / output).resolve().relative_to(stage).as_posix()
        holder, static, entry = {}, {}, {}
        for output, info in meta['outputs'].items():
            if output.endswith('.map'):
                continue
            for module in info.get('inputs', {}):
                holder[module] = served(output)
            if info.get('entryPoint'):
                entry[info['entryPoint']] = served(output)
            static[served(output)] = [served(x['path']) for x in info.get('imports', [])
                                      if x.get('kind') == 'import-statement']

        # Everything else of the page, as it is.
        html = (src / 'index.html').read_text(encoding='utf-8')
        keep = {m.group(1) for m in CLASSIC_SCRIPT.finditer(html)} | set(shell_modules(shell_src))
        for file in sorted(src.rglob('*')):
            rel = file.relative_to(src).as_posix()
            if file.is_file() and (file.suffix not in ('.js', '.mjs') or rel in keep):
                (stage / rel).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(file, stage / rel)
        missing = [k for k in keep if not (src / k).is_file()]
        if missing:
            fail(f'named but not in the page: {", ".join(missing)}')

        # Module preloads: the outputs that hold what the page preloaded (an
        # entry's own file too: its code may sit in a chunk it imports), and
        # every output these and the module scripts import statically.
        wanted = []
        def want(output):
            if output not in wanted:
                wanted.append(output)
                for dep in static.get(output, []):
                    want(dep)
        for href in PRELOAD.findall(html):
            if href not in holder and href not in entry:
                fail(f'index.html preloads {href}, which no module script reaches')
            for output in (entry.get(href), holder.get(href)):
                if output:
                    want(output)
        for script in MODULE_SCRIPT.findall(html):
            want(script)
        scripts = set(MODULE_SCRIPT.findall(html))
        links = [f'<link rel="modulepreload" href="{w}">\n' for w in wanted if w not in scripts]
        first = PRELOAD.search(html)
        if first:
            html = html[:first.start()] + ''.join(links) + PRELOAD.sub('', html[first.start():])
        (stage / 'index.html').write_text(html, encoding='utf-8')

        # Replace OUT whole, so no file of an earlier build stays served.
        if out.exists():
            shutil.rmtree(out)
        out.parent.mkdir(parents=True, exist_ok=True)
        shutil.copytree(stage, out)


if __name__ == '__main__':
    main(sys.argv[1:])
