import fs from 'node:fs';
import path from 'node:path';

// The command-line value after `name` (as in `--runs 7`), or the fallback.
export function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}

// The environment of one start in fresh folders below `tmp`: home, data,
// cache, config and runtime (made 0700), and the store at `store` (by
// default `tmp/inbox`), so no run finds the previous one's web view cache,
// instance lock or store.
export function freshEnv(tmp, store = path.join(tmp, 'inbox')) {
  const runtime = path.join(tmp, 'run');
  fs.mkdirSync(runtime, { mode: 0o700, recursive: true });
  return {
    ...process.env,
    HOME: tmp,
    XDG_DATA_HOME: path.join(tmp, 'data'),
    XDG_CACHE_HOME: path.join(tmp, 'cache'),
    XDG_CONFIG_HOME: path.join(tmp, 'config'),
    XDG_RUNTIME_DIR: runtime,
    AGENT_INBOX_DATA_ROOT: store,
  };
}

// The median of the finite numbers among xs (NaN when there are none: a
// page that never settled, say).
export function median(xs) {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The programs a bench starts in turns: the app of --build (or --app), the
// bare WebKitGTK floor beside it and, with --base, an earlier build; exits
// when one of them, or of `alsoNeeded` (names in the build folder), is not
// built.
export function startPrograms(root, alsoNeeded = []) {
  const build = path.resolve(root, arg('--build', 'build'));
  const programs = { app: path.resolve(arg('--app', path.join(build, 'zelk'))), floor: path.join(build, 'zelk_webkit_floor') };
  if (arg('--base', '')) programs.base = path.resolve(arg('--base', ''));
  for (const file of [...alsoNeeded.map((n) => path.join(build, n)), ...Object.values(programs)]) {
    if (!fs.existsSync(file)) {
      console.error(`no ${file}: build it first (make build)`);
      process.exit(2);
    }
  }
  return { build, programs, kinds: Object.keys(programs) };
}
