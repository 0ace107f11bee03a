// Start-up time: the product against a minimal page in the same shell and web
// view settings (build/zelk_startup_probe app | page), run in turns, each at
// least five times. Prints, for both, the median time from exec to the
// page's content painted (its "panel-painted" mark) and their ratio, and
// the page's own part: from its navigation to the mark.
//   node bench/startup.mjs [--runs N] [--build DIR]
// Needs an X display; bench/startup starts one under xvfb-run when there is
// none.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { arg } from './cli.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const runs = Math.max(5, Number(arg('--runs', 7)) || 7);
const probe = path.resolve(root, arg('--build', 'build'), 'zelk_startup_probe');

if (!fs.existsSync(probe)) {
  console.error(`no ${probe}: build it first (make build, or cmake --build build --target zelk_startup_probe)`);
  process.exit(2);
}

// One start: fresh data, cache and store folders, so no run finds the
// previous one's web view cache.
function once(mode) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-startup-'));
  const env = {
    ...process.env,
    HOME: tmp,
    XDG_DATA_HOME: path.join(tmp, 'data'),
    XDG_CACHE_HOME: path.join(tmp, 'cache'),
    XDG_CONFIG_HOME: path.join(tmp, 'config'),
    AGENT_INBOX_DATA_ROOT: path.join(tmp, 'inbox'),
  };
  return new Promise((resolve, reject) => {
    const started = performance.timeOrigin + performance.now();
    const child = spawn(probe, [mode], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.on('error', reject);
    child.on('close', () => {
      clearTimeout(timer);
      fs.rmSync(tmp, { recursive: true, force: true });
      const line = out.split('\n').find((l) => l.startsWith('{') && l.includes('"painted"'));
      const r = line ? JSON.parse(line) : {};
      if (typeof r.painted !== 'number') reject(new Error(`${mode}: no paint reported`));
      else resolve({ exec: r.painted - started, page: r.sinceNavigation });
    });
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// One start of each first, not counted: it warms the disk cache for both.
await once('app');
await once('page');
const times = { app: [], page: [] };
for (let i = 0; i < runs; i += 1) {
  for (const mode of i % 2 ? ['page', 'app'] : ['app', 'page']) times[mode].push(await once(mode));
}
const ms = (x) => `${x.toFixed(0)} ms`;
const row = (name, xs) => `${name.padEnd(16)}median ${ms(median(xs)).padStart(8)}  (${xs.map((x) => x.toFixed(0)).join(' ')})`;
const pick = (mode, key) => times[mode].map((t) => t[key]);
console.log(`runs: ${runs} each, in turns`);
console.log('exec to content painted:');
console.log(row('  app', pick('app', 'exec')));
console.log(row('  minimal page', pick('page', 'exec')));
console.log(`  ratio app / minimal page: ${(median(pick('app', 'exec')) / median(pick('page', 'exec'))).toFixed(2)}`);
console.log('the page alone, from its navigation to content painted:');
console.log(row('  app', pick('app', 'page')));
console.log(row('  minimal page', pick('page', 'page')));
