// Start-up of the app against a bare WebKitGTK program (build/zelk_webkit_floor:
// a window of the app's first size, compositing off, a one-line page, no
// set-up), in strict turns, 9 pairs by default. Each start runs under
// build/zelk_paint_probe, which times exec to the first frame on the X
// screen that shows the page's content, sums the proportional set size and
// the private dirty memory of the program and its web processes at 5 s, and
// their CPU time and context switches over the following idle time (30 s
// by default; with --idle-from it starts that many seconds after exec
// instead, when a loaded machine
// stretches the app's start past 5 s and the window would hold its tail
// rather than the program at rest). Prints the
// medians, the ratios app / floor, and the ratio against each mode of the
// floor when its times fall into two groups (its web and network processes
// sometimes start slowly).
//   node bench/startup.mjs [--pairs N] [--idle S] [--idle-from S] [--build DIR] [--app FILE] [--base FILE]
// --app runs another build of the app in place of DIR/zelk; --base adds a
// third program to each turn (an earlier build of the app, say), so that a
// change is measured against the one before it in the same run.
// Needs an X display; bench/startup starts one under xvfb-run when there is
// none. The app's own start, step by step: ZELK_PROBE_TIMELINE=1
// build/zelk_startup_probe app 2>&1 >/dev/null | sort -n
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { arg, freshEnv, median, startPrograms } from './cli.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const pairs = Math.max(1, Number(arg('--pairs', 9)) || 9);
const idle = Math.max(0, Number(arg('--idle', 30)));
const idleFrom = Math.max(5, Number(arg('--idle-from', 5)) || 5);
const { build, programs, kinds } = startPrograms(root, ['zelk_paint_probe']);
const probe = path.join(build, 'zelk_paint_probe');

// One start in fresh data, cache, runtime and store folders, so no run finds
// the previous one's web view cache or instance lock.
function once(kind, idleSeconds) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-startup-'));
  const env = freshEnv(tmp);
  const args = ['--pss-at', '5', '--idle', String(idleSeconds), '--idle-from', String(idleFrom), '--', programs[kind]];
  return new Promise((resolve, reject) => {
    const child = spawn(probe, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.on('error', reject);
    child.on('close', () => {
      fs.rmSync(tmp, { recursive: true, force: true });
      const line = out.split('\n').find((l) => l.startsWith('{'));
      const r = line ? JSON.parse(line) : {};
      if (typeof r.paint_ms !== 'number') reject(new Error(`${kind}: no content on screen`));
      else resolve(r);
    });
  });
}

// Two groups when the sorted times jump by more than 1.4× somewhere: the
// times below the largest jump and those above it.
function modes(xs) {
  const s = [...xs].sort((a, b) => a - b);
  let at = -1;
  let jump = 1.4;
  for (let i = 0; i + 1 < s.length; i += 1) {
    if (s[i + 1] / s[i] > jump) {
      jump = s[i + 1] / s[i];
      at = i;
    }
  }
  return at < 0 ? [s] : [s.slice(0, at + 1), s.slice(at + 1)];
}

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`pairs: ${pairs}, in strict turns; idle window ${idle} s from ${idleFrom} s; load at start ${load()}`);
if (programs.base) console.log(`app ${programs.app}, base ${programs.base}`);

// One start of each first, not counted: it warms the disk cache for both.
for (const kind of kinds) await once(kind, 0);
const runs = Object.fromEntries(kinds.map((k) => [k, []]));
for (let i = 0; i < pairs; i += 1) {
  const turn = i % 2 ? [...kinds].reverse() : kinds;
  for (const kind of turn) runs[kind].push(await once(kind, idle));
}

const f0 = (x) => x.toFixed(0);
const list = (xs) => `(${xs.map(f0).join(' ')})`;
const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
const pick = (kind, get) => runs[kind].map(get);
function section(title, get, unit, target) {
  const app = pick('app', get);
  const floor = pick('floor', get);
  console.log(title);
  console.log(`  app    median ${f0(median(app))} ${unit}  ${list(app)}`);
  console.log(`  floor  median ${f0(median(floor))} ${unit}  ${list(floor)}`);
  console.log(`  ratio app / floor: ${ratio(median(app), median(floor))}${typeof target === 'number' ? `  (target ≤ ${target}×)` : ''}`);
  if (programs.base) {
    const base = pick('base', get);
    console.log(`  base   median ${f0(median(base))} ${unit}  ${list(base)}; base / floor: ${ratio(median(base), median(floor))}`);
  }
  return { app, floor };
}

const paint = section('exec to the page content on screen:', (r) => r.paint_ms, 'ms', 1.2);
const floorModes = modes(paint.floor);
if (floorModes.length === 2) {
  const names = ['fast', 'slow'];
  floorModes.forEach((m, i) => {
    console.log(`  floor ${names[i]} mode: ${m.length} of ${paint.floor.length}, median ${f0(median(m))} ms; app / it: ${ratio(median(paint.app), median(m))}`);
  });
  const appModes = modes(paint.app);
  if (appModes.length === 2)
    console.log(`  the app's own fast mode: ${appModes[0].length} of ${paint.app.length}, median ${f0(median(appModes[0]))} ms; against the floor's fast mode: ${ratio(median(appModes[0]), median(floorModes[0]))}`);
} else {
  console.log('  the floor showed one mode in this run');
}
console.log(`  pair by pair, median of app / floor: ${median(paint.app.map((a, i) => a / paint.floor[i])).toFixed(2)}×`);
section('exec to the screen settled (no change for 300 ms after; "NaN": still changing at 5 s):', (r) => r.settled_ms ?? NaN, 'ms', '-');

const mib = (kib) => kib / 1024;
// A memory figure (`key` of the probe's line, in KiB) in all, then by process.
function memorySection(title, key, target) {
  section(title, (r) => mib(r[key].total), 'MiB', target);
  for (const name of new Set(Object.keys(runs.app[0][key]).concat(Object.keys(runs.floor[0][key])))) {
    if (name === 'total') continue;
    const of = (kind) => median(pick(kind, (r) => mib(r[key][name] ?? 0))).toFixed(1);
    const b = programs.base ? `  base ${of('base')}` : '';
    console.log(`    ${name.padEnd(18)} app ${of('app')}  floor ${of('floor')}${b}`);
  }
}
memorySection('PSS at 5 s, the program and its web processes (MiB):', 'pss_kib', 1.15);
// PSS splits a library's pages among every process on the machine that maps
// them (other WebKit programs of a busy machine halve the floor's), so the
// pages only the program wrote are printed too: they do not move with the rest.
memorySection('Private dirty memory at 5 s, the program and its web processes (MiB):', 'dirty_kib', '-');
section('CPU time to 5 s, main process (ms):', (r) => r.cpu_ms_to_pss.main, 'ms', '-');
section('CPU time to 5 s, with the web processes (ms):', (r) => r.cpu_ms_to_pss.total, 'ms', '-');
if (idle > 0) {
  const pct = (r) => (r.idle.cpu_ms / (r.idle.seconds * 1000)) * 100;
  const a = pick('app', pct);
  const f = pick('floor', pct);
  console.log(`idle CPU over ${idle} s from ${idleFrom} s, % of one core:`);
  console.log(`  app    median ${median(a).toFixed(3)} %  (${a.map((x) => x.toFixed(3)).join(' ')})`);
  console.log(`  floor  median ${median(f).toFixed(3)} %  (${f.map((x) => x.toFixed(3)).join(' ')})`);
  console.log(`  ratio app / floor: ${ratio(median(a), median(f))}  (target ≤ 1.2×)`);
  if (programs.base) {
    const b = pick('base', pct);
    console.log(`  base   median ${median(b).toFixed(3)} %  (${b.map((x) => x.toFixed(3)).join(' ')}); base / floor: ${ratio(median(b), median(f))}`);
  }
  section('context switches over the idle time:', (r) => r.idle.ctxsw, '', '-');
  // Thread by thread ("process/thread"), the busiest first. The probe counts
  // each thread's exact run time (schedstat); "process/(ended threads)" is
  // the time of threads that ended in the window, from the process's own
  // CPU clock (their switches went with them). Both programs alike.
  const names = new Set(kinds.flatMap((k) => runs[k]).flatMap((r) => Object.keys(r.idle.by)));
  const g = (kind, name, key) => median(pick(kind, (r) => r.idle.by[name]?.[key] ?? 0));
  const rows = [...names].map((name) => [name, g('app', name, 'ctxsw'), g('floor', name, 'ctxsw')]);
  rows.sort((a, b) => Math.max(b[1], b[2]) - Math.max(a[1], a[2]));
  const baseCell = (name) =>
    programs.base ? `   base ${f0(g('base', name, 'ctxsw')).padStart(5)} switches ${g('base', name, 'cpu_ms').toFixed(1).padStart(6)} ms` : '';
  const busy = (name) => kinds.some((k) => g(k, name, 'ctxsw') > 0 || g(k, name, 'cpu_ms') > 0);
  for (const [name, a, f] of rows.filter((r) => busy(r[0])).slice(0, 12))
    console.log(`    ${name.padEnd(34)} app ${f0(a).padStart(5)} switches ${g('app', name, 'cpu_ms').toFixed(1).padStart(6)} ms   floor ${f0(f).padStart(5)} switches ${g('floor', name, 'cpu_ms').toFixed(1).padStart(6)} ms${baseCell(name)}`);
}
console.log(`load at end ${load()}`);
