// Where the memory of the app and of a bare WebKitGTK program goes, side by
// side: each program is started in fresh data, cache, runtime and store
// folders, in strict turns (5 by default); at --at seconds after exec (5 by
// default) the smaps of the program and of each web process it started are
// read, and every mapping is put in a group: the JS and malloc heaps
// (anonymous memory and [heap]), WebKit's code, JavaScriptCore's code, the
// other libraries and the program itself, and shared or GPU buffers. Prints
// per process and group the medians of the proportional set size, of the
// private dirty memory (what only this process wrote) and of the private
// clean memory (mostly library code that only this process has touched),
// then the mappings whose private dirty memory differs the most.
//   node bench/memory-map.mjs [--runs N] [--at S] [--build DIR] [--app FILE] [--base FILE]
// --base adds a third program to each turn (an earlier build of the app,
// say). On a loaded machine the app may still be booting at 5 s: a later
// --at (say 12) compares both at rest. bench/memory-map starts an X display
// under xvfb-run when there is none.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { arg, freshEnv, median, startPrograms } from './cli.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const runsWanted = Math.max(1, Number(arg('--runs', 5)) || 5);
const at = Math.max(1, Number(arg('--at', 5)) || 5);
const { programs, kinds } = startPrograms(root);

// The process kind of a process of the tree: the program itself, or its
// web and network processes (named by WebKit).
function processKind(pid, rootPid) {
  if (pid === rootPid) return 'program';
  const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  return comm;
}

function group(name) {
  if (name === '' || name === '[heap]' || name.startsWith('[anon')) return 'JS and malloc heaps';
  if (name.startsWith('[')) return 'stacks and kernel';
  const base = path.basename(name);
  if (base.startsWith('libwebkit2gtk')) return 'WebKit code';
  if (base.startsWith('libjavascriptcoregtk')) return 'JavaScriptCore code';
  if (name.startsWith('/dev/') || name.startsWith('/memfd:') || base.startsWith('SYSV')) return 'shared and GPU buffers';
  return 'other libraries and the program';
}

// {groups: {group: {pss, dirty, clean}}, maps: {name: dirty}} in KiB.
function readSmaps(pid) {
  const groups = {};
  const maps = {};
  let name = '';
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      name = head[1];
      continue;
    }
    const field = /^(Pss|Private_Dirty|Private_Clean):\s+(\d+) kB/.exec(line);
    if (!field) continue;
    const g = (groups[group(name)] ??= { pss: 0, dirty: 0, clean: 0 });
    const kib = Number(field[2]);
    if (field[1] === 'Pss') g.pss += kib;
    else if (field[1] === 'Private_Dirty') {
      g.dirty += kib;
      const shown = name.startsWith('/') ? path.basename(name) : name || '[anonymous]';
      maps[shown] = (maps[shown] ?? 0) + kib;
    } else g.clean += kib;
  }
  return { groups, maps };
}

function tree(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i += 1) {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${out[i]}/task`);
    } catch {
      continue;
    }
    for (const t of tasks) {
      try {
        const kids = fs.readFileSync(`/proc/${out[i]}/task/${t}/children`, 'utf8').trim();
        if (kids) out.push(...kids.split(/\s+/).map(Number));
      } catch {
        // the thread ended meanwhile
      }
    }
  }
  return out;
}

async function once(kind) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-memory-'));
  const env = freshEnv(tmp);
  const child = spawn(programs[kind], [], { env, stdio: 'ignore', detached: true });
  const closed = new Promise((resolve) => child.on('close', resolve));
  await sleep(at * 1000);
  const result = {};
  for (const pid of tree(child.pid)) {
    try {
      const k = processKind(pid, child.pid);
      const r = readSmaps(pid);
      // A second process of one kind (a spare web process) adds to the first.
      const into = (result[k] ??= { groups: {}, maps: {} });
      for (const [g, v] of Object.entries(r.groups)) {
        const t = (into.groups[g] ??= { pss: 0, dirty: 0, clean: 0 });
        t.pss += v.pss;
        t.dirty += v.dirty;
        t.clean += v.clean;
      }
      for (const [m, v] of Object.entries(r.maps)) into.maps[m] = (into.maps[m] ?? 0) + v;
    } catch {
      // the process ended meanwhile
    }
  }
  process.kill(-child.pid, 'SIGTERM');
  await Promise.race([closed, sleep(5000)]);
  fs.rmSync(tmp, { recursive: true, force: true });
  return result;
}

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`runs: ${runsWanted}, in strict turns; smaps read ${at} s after exec; load at start ${load()}`);
console.log(`app ${programs.app}${programs.base ? `, base ${programs.base}` : ''}`);

// One start of each first, not counted: it warms the disk cache for all.
for (const kind of kinds) await once(kind);
const runs = Object.fromEntries(kinds.map((k) => [k, []]));
for (let i = 0; i < runsWanted; i += 1) {
  const turn = i % 2 ? [...kinds].reverse() : kinds;
  for (const kind of turn) runs[kind].push(await once(kind));
}

const mib = (kib) => (kib / 1024).toFixed(1).padStart(6);
const cell = (kind, proc, get) => median(runs[kind].map((r) => (r[proc] ? get(r[proc]) : 0)));
const procs = [...new Set(kinds.flatMap((k) => runs[k].flatMap((r) => Object.keys(r))))];
const groups = [...new Set(kinds.flatMap((k) => runs[k].flatMap((r) => Object.values(r).flatMap((p) => Object.keys(p.groups)))))].sort();
const cols = kinds.map((k) => k.padStart(6)).join(' ');
console.log(`MiB, medians; each column: ${kinds.join(' / ')}`);
for (const proc of procs) {
  const total = (what) => (p) => Object.values(p.groups).reduce((s, g) => s + g[what], 0);
  const line = (label, get) => console.log(`  ${label.padEnd(46)} ${kinds.map((k) => mib(cell(k, proc, get))).join(' ')}`);
  console.log(`${proc}:${' '.repeat(Math.max(1, 47 - proc.length))}${cols}`);
  line('PSS', total('pss'));
  line('private dirty', total('dirty'));
  line('private clean', total('clean'));
  for (const g of groups) {
    line(`${g}, PSS`, (p) => p.groups[g]?.pss ?? 0);
    line(`${g}, private dirty`, (p) => p.groups[g]?.dirty ?? 0);
  }
  // The mappings whose private dirty memory differs the most from the floor's.
  const names = [...new Set(kinds.flatMap((k) => runs[k].flatMap((r) => Object.keys(r[proc]?.maps ?? {}))))];
  const dirty = (k, n) => cell(k, proc, (p) => p.maps[n] ?? 0);
  const top = names
    .map((n) => [n, dirty('app', n) - dirty('floor', n)])
    .filter(([, d]) => Math.abs(d) >= 256)
    .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]))
    .slice(0, 8);
  for (const [n] of top) line(`  private dirty in ${n.slice(0, 24)}`, (p) => p.maps[n] ?? 0);
}
console.log(`load at end ${load()}`);
