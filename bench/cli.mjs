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
