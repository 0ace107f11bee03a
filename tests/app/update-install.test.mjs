// make install and make uninstall for one user, in temporary folders: the
// release archive in the updater's format, the install folder that the
// updater replaces in place, the desktop entry and the icon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync, readFileSync, statSync, writeFileSync, mkdirSync, existsSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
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

test('install puts the release in place with a launcher entry; uninstall takes exactly that away', { skip }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'zelk-install-'));
  try {
    const env = { HOME: home, XDG_DATA_HOME: '', PREFIX: '' };
    const mine = join(home, '.local', 'share', 'mine.txt');
    mkdirSync(join(home, '.local', 'share'), { recursive: true });
    writeFileSync(mine, 'kept');
    await script('install.sh', env);
    const prefix = join(home, '.local', 'opt', 'zelkwork');
    assert.deepEqual(files(home), [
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
    assert.deepEqual(files(home), ['.local/share/mine.txt']);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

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
