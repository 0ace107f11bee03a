// make install and make uninstall for one user, in temporary folders: the
// release archive in the updater's format, the install folder that the
// updater replaces in place, the desktop entry and the icon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  mkdtempSync, rmSync, readFileSync, statSync, writeFileSync, mkdirSync, existsSync, readdirSync, symlinkSync, chmodSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, dirname } from 'node:path';
import { root, buildDir, productPath } from './app-helpers.mjs';

const run = promisify(execFile);
const skip = !existsSync(productPath) && `no product binary at ${productPath}`;

function files(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(relative(dir, p));
    }
  };
  if (existsSync(dir)) walk(dir);
  return out.sort();
}

const script = (name, env) => run('bash', [join(root, 'scripts', name), buildDir], { env: { ...process.env, ...env } });

// Every file and folder under `dir` (folders end in "/").
function entries(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      out.push(relative(dir, p) + (e.isDirectory() ? '/' : ''));
      if (e.isDirectory()) walk(p);
    }
  };
  if (existsSync(dir)) walk(dir);
  return out.sort();
}

// A PATH of the tools the scripts use and nothing else: without the desktop
// database's update-desktop-database, or with it.
function toolPath(withDesktopDatabase) {
  const bin = mkdtempSync(join(tmpdir(), 'zelk-tools-'));
  const tools = ['bash', 'env', 'mktemp', 'tar', 'gzip', 'install', 'cat', 'chmod', 'mv', 'rm', 'rmdir', 'dirname',
    'basename', 'realpath', 'head', 'grep', 'sed', 'uname', 'mkdir', 'sleep', 'kill'];
  if (withDesktopDatabase) tools.push('update-desktop-database');
  for (const t of tools) {
    const found = process.env.PATH.split(':').map((d) => join(d, t)).find((p) => existsSync(p));
    if (found) symlinkSync(found, join(bin, t));
  }
  return bin;
}
const hasDesktopDatabase = process.env.PATH.split(':').some((d) => existsSync(join(d, 'update-desktop-database')));

for (const withDb of [false, true]) {
  const how = withDb ? 'with update-desktop-database' : 'without update-desktop-database';
  test(`install puts the release in place with a launcher entry; uninstall takes exactly that away (${how})`, {
    skip: skip || (withDb && !hasDesktopDatabase && 'update-desktop-database is not installed'),
  }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'zelk-install-'));
  const bin = toolPath(withDb);
  try {
    const env = { HOME: home, XDG_DATA_HOME: '', PREFIX: '', PATH: bin };
    const mine = join(home, '.local', 'share', 'mine.txt');
    mkdirSync(join(home, '.local', 'share'), { recursive: true });
    writeFileSync(mine, 'kept');
    const before = entries(home);
    await script('install.sh', env);
    // The desktop database's cache, where the tool made one.
    const cache = '.local/share/applications/mimeinfo.cache';
    assert.equal(existsSync(join(home, cache)), withDb);
    const prefix = join(home, '.local', 'opt', 'zelkwork');
    assert.deepEqual(files(home).filter((f) => f !== cache), [
      '.local/opt/zelkwork/.zelkwork-root',
      '.local/opt/zelkwork/bin/zelk',
      '.local/opt/zelkwork/share/icons/hicolor/scalable/apps/app.zelkwork.svg',
      '.local/share/applications/app.zelkwork.desktop',
      '.local/share/icons/hicolor/scalable/apps/app.zelkwork.svg',
      '.local/share/mine.txt',
    ]);
    assert.equal(statSync(join(prefix, 'bin', 'zelk')).mode & 0o7777, 0o755);
    const { stdout } = await run(join(prefix, 'bin', 'zelk'), ['--version']);
    assert.match(stdout, /^Zelkwork \d+\.\d+\.\d+\n$/);
    const entry = readFileSync(join(home, '.local/share/applications/app.zelkwork.desktop'), 'utf8');
    assert.match(entry, new RegExp(`^Exec="${prefix}/bin/zelk"$`, 'm'));
    assert.match(entry, /^Icon=app\.zelkwork$/m);

    // The archive holds one folder "zelkwork/" of folders and regular files.
    const archive = (await run('bash', [join(root, 'scripts', 'install-archive.sh'), buildDir])).stdout.trim();
    const listing = (await run('tar', ['-tvzf', archive])).stdout.trim().split('\n');
    for (const line of listing) assert.match(line, /^[-d]r[-w][-x]r-[-x]r-[-x] 0\/0 .* zelkwork\//, line);

    // Installing again replaces the release as a whole.
    writeFileSync(join(prefix, 'stray'), 'x');
    await script('install.sh', env);
    assert.equal(existsSync(join(prefix, 'stray')), false);
    assert.deepEqual(readdirSync(join(home, '.local', 'opt')), ['zelkwork']);

    await script('uninstall.sh', env);
    assert.deepEqual(entries(home), before);
    assert.deepEqual(files(home), ['.local/share/mine.txt']);

    // A new user's home is left as empty as it was.
    rmSync(join(home, '.local'), { recursive: true });
    await script('install.sh', env);
    await script('uninstall.sh', env);
    assert.deepEqual(entries(home), []);
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(bin, { recursive: true, force: true });
  }
  });
}

test('a PREFIX that is not an install folder is left alone', { skip }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'zelk-install-'));
  try {
    const prefix = join(home, 'documents');
    mkdirSync(prefix);
    writeFileSync(join(prefix, 'letter.txt'), 'hello');
    const env = { HOME: home, XDG_DATA_HOME: '', PREFIX: prefix };
    await assert.rejects(script('install.sh', env), /not a Zelkwork install folder/);
    await assert.rejects(script('uninstall.sh', env), /not a Zelkwork install folder/);
    await assert.rejects(script('install.sh', { ...env, PREFIX: 'relative/place' }), /absolute path/);
    assert.deepEqual(files(home), ['documents/letter.txt']);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('two installs share the launcher entry: an uninstall takes it only while it starts its own install', { skip }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'zelk-install-'));
  try {
    const a = join(home, '.local', 'opt', 'zelkwork');
    const b = join(home, 'Programme für Gemeinden', 'zelkwork-zweite');
    const entry = join(home, '.local/share/applications/app.zelkwork.desktop');
    const icon = join(home, '.local/share/icons/hicolor/scalable/apps/app.zelkwork.svg');
    const startsIn = (prefix) => readFileSync(entry, 'utf8').includes(`Exec="${prefix}/bin/zelk"`);
    await script('install.sh', { HOME: home, XDG_DATA_HOME: '', PREFIX: a });
    await script('install.sh', { HOME: home, XDG_DATA_HOME: '', PREFIX: b });
    assert.ok(startsIn(b));
    // A's uninstall leaves B's launcher and icon.
    const { stderr } = await script('uninstall.sh', { HOME: home, XDG_DATA_HOME: '', PREFIX: a });
    assert.match(stderr, /starts another install/);
    assert.equal(existsSync(a), false);
    assert.ok(startsIn(b));
    assert.ok(existsSync(icon));
    assert.ok(existsSync(join(b, 'bin', 'zelk')));
    await script('uninstall.sh', { HOME: home, XDG_DATA_HOME: '', PREFIX: b });
    assert.deepEqual(entries(home), []);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// A stand-in for mv that stops install.sh between its two moves, as the new
// release is moved into the install folder: with Ctrl+C (SIGINT), or with a
// kill that leaves no time to clean up.
function stoppingMv(signal) {
  const bin = mkdtempSync(join(tmpdir(), 'zelk-mv-'));
  const realMv = process.env.PATH.split(':').map((d) => join(d, 'mv')).find((p) => existsSync(p));
  writeFileSync(join(bin, 'mv'), `#!/bin/bash
if [ "$1 $2" = "-T --" ] && [[ $3 == */.zelkwork-install-??????/zelkwork ]]; then
    kill -${signal} $PPID
    exit 1
fi
exec ${realMv} "$@"
`);
  chmodSync(join(bin, 'mv'), 0o755);
  return bin;
}

for (const signal of ['INT', 'KILL']) {
  test(`install stopped by SIG${signal} between its moves leaves the previous release installed`, { skip }, async () => {
    const home = mkdtempSync(join(tmpdir(), 'zelk-install-'));
    const bin = stoppingMv(signal);
    try {
      const env = { HOME: home, XDG_DATA_HOME: '', PREFIX: '' };
      const prefix = join(home, '.local', 'opt', 'zelkwork');
      await script('install.sh', env);
      writeFileSync(join(prefix, 'from the previous release – ünïcode.txt'), 'old');
      const installed = entries(join(home, '.local'));
      await assert.rejects(script('install.sh', { ...env, PATH: `${bin}:${process.env.PATH}` }));
      if (signal === 'INT') {
        // The exit trap put it back at once.
        assert.deepEqual(entries(join(home, '.local')), installed);
      } else {
        // Killed: the kept release waits beside the missing folder, and the
        // next install puts it back before it replaces it.
        assert.equal(existsSync(prefix), false);
        const [kept] = readdirSync(dirname(prefix)).filter((n) => n.startsWith('.zelkwork-install-'));
        assert.ok(existsSync(join(dirname(prefix), kept, 'previous', 'from the previous release – ünïcode.txt')));
        await script('install.sh', env);
        assert.deepEqual(readdirSync(dirname(prefix)), ['zelkwork']);
        assert.ok(existsSync(join(prefix, 'bin', 'zelk')));
      }
      await script('uninstall.sh', env);
      assert.deepEqual(entries(home), []);
    } finally {
      rmSync(home, { recursive: true, force: true });
      rmSync(bin, { recursive: true, force: true });
    }
  });
}

test('what a killed install or update left beside the install folder is put back or removed', { skip }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'zelk-install-'));
  try {
    const env = { HOME: home, XDG_DATA_HOME: '', PREFIX: '' };
    const opt = join(home, '.local', 'opt');
    const prefix = join(opt, 'zelkwork');
    await script('install.sh', env);
    const program = readFileSync(join(prefix, 'bin', 'zelk'));
    // An update killed between its renames: the install folder is missing
    // and the old release is kept; a staging copy of an older build (no
    // record); and one of another install beside this one.
    const kept = join(opt, '.zelkwork-update-Ab3dE9');
    mkdirSync(kept);
    writeFileSync(join(kept, 'target'), 'zelkwork');
    await run('mv', ['-T', prefix, join(kept, 'previous')]);
    mkdirSync(join(opt, '.zelkwork-update-0ld0ne', 'zelkwork', 'bin'), { recursive: true });
    writeFileSync(join(opt, '.zelkwork-update-0ld0ne', 'zelkwork', 'bin', 'zelk'), Buffer.alloc(20 << 20));
    mkdirSync(join(opt, '.zelkwork-update-0thEr1', 'previous'), { recursive: true });
    writeFileSync(join(opt, '.zelkwork-update-0thEr1', 'target'), 'zelkwork-other');

    // Uninstall finds the kept release and removes it with the rest.
    await script('uninstall.sh', env);
    assert.deepEqual(readdirSync(opt), ['.zelkwork-update-0thEr1']);

    // Install puts a kept release back before it replaces it, and clears
    // what is left.
    await script('install.sh', env);
    mkdirSync(kept);
    writeFileSync(join(kept, 'target'), 'zelkwork');
    await run('mv', ['-T', prefix, join(kept, 'previous')]);
    mkdirSync(join(opt, '.zelkwork-update-0ld0ne'));
    await script('install.sh', env);
    assert.deepEqual(readdirSync(opt).sort(), ['.zelkwork-update-0thEr1', 'zelkwork']);
    assert.deepEqual(readFileSync(join(prefix, 'bin', 'zelk')), program);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('PREFIX=/, /usr and the home folder itself are refused at once with a clear line', { skip }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'zelk-install-'));
  try {
    writeFileSync(join(home, 'letter – für Anna.txt'), 'hello');
    const cases = [
      ['/', /PREFIX=\/ holds your home folder/],
      ['/usr', /PREFIX=\/usr is a system folder/],
      ['/usr/local/zelkwork', /PREFIX=\/usr\/local\/zelkwork is a system folder, which the updater cannot update/],
      [home, /is your home folder itself/],
      [`${home}/`, /is your home folder itself/],
      [`${home}/.local/..`, /is your home folder itself/],
      [dirname(home), /holds your home folder/],
    ];
    for (const [prefix, said] of cases) {
      for (const name of ['install.sh', 'uninstall.sh']) {
        const env = { HOME: home, XDG_DATA_HOME: '', PREFIX: prefix };
        await assert.rejects(script(name, env), (e) => said.test(e.stderr) || assert.fail(`${name} ${prefix}: ${e.stderr}`));
      }
    }
    assert.deepEqual(entries(home), ['letter – für Anna.txt']);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
