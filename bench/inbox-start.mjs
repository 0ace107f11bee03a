// The product started on a large Agent Inbox store (20 inboxes x 1,000 items,
// the newest 30 waiting in each) and on a small one (1 inbox x 40 items), in
// turns: from exec to the first Inbox list drawn, whether the page opened the
// Inbox by itself, and, at each size, from a drop file's rename to its row
// drawn in the list. Prints medians and the large / small ratio.
//   node bench/inbox-start.mjs [--runs 7] [--drop-after MS] [--build DIR] [--against DIR]
// --against: a second build (another branch's) started in the same turns on
// the same stores, its figures printed beside the first's.
// Needs an X display; bench/inbox-start starts one under xvfb-run when there
// is none.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { arg, freshEnv, median } from './cli.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const runs = Math.max(1, Number(arg('--runs', 7)) || 7);
const build = path.resolve(root, arg('--build', 'build'));
const probe = path.join(build, 'zelk_inbox_probe');
const againstDir = arg('--against', null);
const against = againstDir ? path.join(path.resolve(root, againstDir), 'zelk_inbox_probe') : null;
const gen = path.join(build, 'bench_inbox_store_gen');
const SETTLE_MS = 2200; // the store's files at rest, as a store is between starts
// The drop comes this long after the first list: 0 times it against the
// page's start-up work (every listed body being read); a few seconds, as a
// drop usually arrives, against a page at rest.
const DROP_AFTER_MS = Number(arg('--drop-after', 5000));

for (const f of [probe, gen, ...(against ? [against] : [])]) {
  if (!fs.existsSync(f)) {
    console.error(`no ${f}: build it first (cmake --build build --target zelk_inbox_probe bench_inbox_store_gen)`);
    process.exit(2);
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-inbox-start-'));
const SIZES = { large: [20, 1000], small: [1, 40] };
const templates = {};
for (const [name, [inboxes, items]] of Object.entries(SIZES)) {
  templates[name] = path.join(work, `template-${name}`);
  execFileSync(gen, [templates[name], String(inboxes), String(items)], { stdio: 'inherit' });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One start on a fresh copy of the store, with fresh data and cache folders.
async function once(size, program = probe) {
  const tmp = fs.mkdtempSync(path.join(work, 'run-'));
  const store = path.join(tmp, 'inbox');
  execFileSync('cp', ['-a', templates[size], store]);
  await sleep(SETTLE_MS);
  const env = freshEnv(tmp, store);
  return new Promise((resolve, reject) => {
    const started = performance.timeOrigin + performance.now();
    const child = spawn(program, ['agent-0', String(DROP_AFTER_MS)], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 120000);
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.on('error', reject);
    child.on('close', () => {
      clearTimeout(timer);
      fs.rmSync(tmp, { recursive: true, force: true });
      const lines = out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
      const list = lines.find((l) => 'listed' in l) || {};
      const dropLine = lines.find((l) => 'dropped' in l) || {};
      if (typeof list.listed !== 'number') return reject(new Error(`${size}: no list drawn`));
      resolve({
        list: list.listed - started,
        navigation: typeof list.navigation === 'number' ? list.navigation - started : NaN,
        painted: typeof list.painted === 'number' ? list.painted - started : NaN,
        opened: list.opened,
        drop: typeof dropLine.drawn === 'number' ? dropLine.drawn - dropLine.dropped : NaN,
      });
    });
  });
}

const row = (name, xs) =>
  `${name.padEnd(24)}median ${median(xs).toFixed(0).padStart(6)} ms  (${xs.map((x) => x.toFixed(0)).join(' ')})`;

function report(t) {
  console.log('exec to the first Inbox list drawn:');
  console.log(row('  20 x 1,000', t.large.map((r) => r.list)));
  console.log(row('  1 x 40', t.small.map((r) => r.list)));
  console.log(`  ratio large / small: ${(median(t.large.map((r) => r.list)) / median(t.small.map((r) => r.list))).toFixed(2)} (target <= 1.5)`);
  // Where the time goes: exec to the page's navigation, navigation to its
  // panel painted, panel painted to the list drawn.
  for (const [name, size] of [['20 x 1,000', 'large'], ['1 x 40', 'small']]) {
    const m = (f) => median(t[size].map(f)).toFixed(0);
    console.log(`  ${name}: exec to navigation ${m((r) => r.navigation)}, to painted ${m((r) => r.painted - r.navigation)}, to listed ${m((r) => r.list - r.painted)} ms (medians)`);
  }
  const opened = (xs) => `${xs.filter((r) => r.opened === 'itself').length} of ${xs.length}`;
  console.log(`the page opened the Inbox by itself: 20 x 1,000 ${opened(t.large)}, 1 x 40 ${opened(t.small)}`);
  console.log(`drop file renamed to its row drawn, ${DROP_AFTER_MS} ms after the first list:`);
  console.log(row('  20 x 1,000', t.large.map((r) => r.drop)) + '  (target <= 1000)');
  console.log(row('  1 x 40', t.small.map((r) => r.drop)));
}

try {
  const programs = against ? [probe, against] : [probe];
  // One start of each first, not counted: it warms the disk cache for both.
  for (const program of programs) {
    await once('large', program);
    await once('small', program);
  }
  const t = programs.map(() => ({ large: [], small: [] }));
  const loads = [];
  for (let i = 0; i < runs; i += 1) {
    for (const size of i % 2 ? ['small', 'large'] : ['large', 'small']) {
      const order = i % 2 ? [...programs.keys()].reverse() : [...programs.keys()];
      for (const k of order) t[k][size].push(await once(size, programs[k]));
    }
    loads.push(Number(fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]));
  }
  console.log(`runs: ${runs} of each size, in turns; load average during the runs ${Math.min(...loads).toFixed(1)}..${Math.max(...loads).toFixed(1)} on ${os.cpus().length} cores`);
  programs.forEach((program, k) => {
    if (against) console.log(`\n${program}:`);
    report(t[k]);
  });
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
