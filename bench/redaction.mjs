// Timing of the text redaction engine, the grid engine and the result gate on
// realistic and hostile input at 64 KiB, 256 KiB and 1 MiB, and for the gate,
// which takes results up to 2 MiB, at 2 MiB too. Prints one line per engine and
// input with the times and the 1 MiB / 256 KiB ratio (linear is about 4).
// Targets: 1 MiB under 1 s, 2 MiB in the gate under 2 s, every ratio under 6.
// Run: node bench/redaction.mjs [filter] [--runs N]
//
// The figures judged are CPU time, the least of several runs: on a machine
// busy with other work the wall time waits for the processor, and one run can
// be slowed by a neighbour, but the least CPU time of several runs is close
// to the work the engine does. Each smaller size is run again and again, back
// to back, for as much text as the largest size, and its time is the span's
// share per run: every span measured lasts about as long, so a busy machine
// weighs on the sizes alike and the ratio shows how the work grows. The
// collector runs on the main thread (the bench starts itself again with
// --single-threaded-gc), so its work is counted once and not spread over
// helper threads that wait on a busy machine.
import os from 'node:os';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Redactor } from '../dist/engines/redactor.js';
import { GridEngine } from '../dist/engines/grid.js';
import { makeGate, defaultIncluded, gateOutput } from '../dist/js/inbox-gate.js';
import { TEXT_INPUTS, GRID_INPUTS } from '../tests/js/redact-inputs.mjs';
import { arg } from './cli.mjs';

const FLAGS = ['--expose-gc', '--single-threaded-gc'];
if (!FLAGS.every((f) => process.execArgv.includes(f))) {
  const r = spawnSync(process.execPath, [...FLAGS, fileURLToPath(import.meta.url), ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}

const KiB = 1024;
const filter = process.argv.slice(2).find((a, i, all) => !a.startsWith('--') && all[i - 1] !== '--runs') || '';
const RUNS = Math.max(1, Number(arg('--runs', 3)) || 3);
const gc = globalThis.gc;

// The least CPU time per run of RUNS spans of `reps` runs each, each span
// after a full collection, and the least wall time per run beside it. One
// run of the size goes first, not counted: a larger input can take paths a
// smaller one never reached (a sum past 2^31, a cell that ends in white
// space, a quote left open at the end), and the first pass through them
// compiles code again on helper threads, whose time the process's CPU time
// counts; that is the compiler's one-time work, not the engine's.
function time(fn, text, reps) {
  fn(text);
  let cpu = Infinity, wall = Infinity;
  for (let r = 0; r < RUNS; r++) {
    gc();
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    for (let i = 0; i < reps; i++) fn(text);
    wall = Math.min(wall, (performance.now() - t0) / reps);
    const c = process.cpuUsage(c0);
    cpu = Math.min(cpu, (c.user + c.system) / 1000 / reps);
  }
  return { wall, cpu };
}

const settings = { allow: Redactor.DEFAULT_ALLOWLIST, custom: ['Smith', 'Grace Church'] };
const ENGINES = {
  redactor: { inputs: TEXT_INPUTS, sizes: [64, 256, 1024], fn: (t) => Redactor.redact(t, { customList: settings.custom, toggles: { vovoId: true } }) },
  grid: { inputs: GRID_INPUTS, sizes: [64, 256, 1024], fn: (t) => { const g = GridEngine.parseGrid(t); const a = GridEngine.analyzeGrid(g); GridEngine.diffGrids({ grid: g, analysis: a }, { grid: g, analysis: a }); return GridEngine.toTSV(g); } },
  gateText: { inputs: TEXT_INPUTS, sizes: [64, 256, 1024, 2048], fn: (t) => { const g = makeGate('prompt', t, settings); return gateOutput(g, t, defaultIncluded(g), true, 'agent'); } },
  gateGrid: { inputs: GRID_INPUTS, sizes: [64, 256, 1024, 2048], fn: (t) => { const g = makeGate('sql', t, settings); return gateOutput(g, t, defaultIncluded(g), true, 'agent'); } },
};

// How busy the machine is, printed before and after the figures: the load
// average, and the CPU time to make 175,000 small objects with a slice of text
// each, work much like the engines' on inputs with many findings. Compare them
// between runs: when they are high the figures say more about the machine
// than about the engines.
function machineCheck() {
  const t = 'Smith '.repeat(175000);
  const one = () => {
    const out = [];
    for (let p = 0; p < t.length; p += 6) out.push({ start: p, end: p + 5, text: t.slice(p, p + 5) });
    return out;
  };
  const { cpu } = time(one, t, 1);
  const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
  return `machine check: 175,000 small objects in ${cpu.toFixed(0)} ms CPU; load average ${load} on ${os.cpus().length} cores`;
}
console.log(machineCheck());
console.log(`CPU time per run, the least of ${RUNS} spans (the least wall time after each row)`);

let failed = 0;
for (const [engine, { inputs, sizes, fn }] of Object.entries(ENGINES)) {
  for (const [name, gen] of Object.entries(inputs)) {
    if (filter && !`${engine} ${name}`.includes(filter)) continue;
    const largest = sizes[sizes.length - 1];
    const t = sizes.map((k) => time(fn, gen(k * KiB), largest / k));
    const ms = t.map((x) => x.cpu);
    const ratio = ms[1] > 0.5 ? ms[2] / ms[1] : 4; // below half a millisecond the ratio is noise
    const ok = ms[2] < 1000 && ratio < 6 && (ms.length < 4 || ms[3] < 2000);
    if (!ok) failed++;
    const cols = sizes.map((k, i) => `${(k >= 1024 ? k / 1024 + 'M' : k + 'K').padStart(4)} ${ms[i].toFixed(1).padStart(7)} ms`).join('  ');
    const wall = t.map((x) => x.wall.toFixed(0)).join('/');
    console.log(`${ok ? '  ' : '!!'} ${engine.padEnd(8)} ${name.padEnd(17)} ${cols}  1M/256K ${ratio.toFixed(2)}  (wall ms ${wall})`);
  }
}
console.log(machineCheck());
console.log(failed ? `${failed} input(s) missed a target (1 MiB under 1 s, 2 MiB in the gate under 2 s, ratio under 6).` : 'All inputs met the targets.');
