// Timing of the Pre-Run engines on realistic and hostile input at 64 KiB,
// 256 KiB and 1 MiB. Prints one line per engine and input with the times and
// the 1 MiB / 256 KiB ratio (linear is about 4). Targets: every 1 MiB input
// under 1 s in node, every ratio under 6.
// Run: node bench/prerun.mjs [filter] [--runs N]
//
// The targets are judged on the process's CPU time, the least of several runs
// at each size. On a machine busy with other work the wall time waits for the
// processor, a single run can meet a collection or a burst of load, and load
// that changes between the sizes bends their ratio; so the runs of the three
// sizes take turns (each round runs every size once) and each size keeps its
// least CPU time. The collector works on the engine's thread only (the bench
// starts itself again with --single-threaded-gc), so that helper threads
// waiting for a processor add no time. The least wall time is printed beside.
import { spawnSync } from 'node:child_process';
import os from 'node:os';
import { check, checkShell, checkPrompt } from '../dist/engines/prerun.js';
import { EXAMPLES } from '../dist/engines/prerun-copy.js';
import { INPUTS, fill } from '../tests/js/fixtures/prerun/inputs.mjs';
import { arg } from './cli.mjs';

const FLAGS = ['--single-threaded-gc', '--expose-gc'];
if (typeof globalThis.gc !== 'function' || !process.execArgv.includes(FLAGS[0])) {
  const r = spawnSync(process.execPath, [...FLAGS, ...process.execArgv, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}
const gc = globalThis.gc;

const ENGINES = { sql: check, shell: checkShell, prompt: checkPrompt };
const SIZES = [64 * 1024, 256 * 1024, 1024 * 1024];
const filter = process.argv[2] && !process.argv[2].startsWith('--') ? process.argv[2] : '';
const RUNS = Math.max(1, Number(arg('--runs', 7)) || 7);

// The least CPU time and the least wall time at each size over RUNS rounds,
// each run after a full collection (one round first, not counted).
function time(fn, texts) {
  const best = texts.map(() => ({ wall: Infinity, cpu: Infinity }));
  for (const t of texts) fn(t);
  for (let r = 0; r < RUNS; r++) {
    texts.forEach((t, i) => {
      gc();
      const c0 = process.cpuUsage();
      const t0 = performance.now();
      fn(t);
      const wall = performance.now() - t0;
      const c = process.cpuUsage(c0);
      best[i].wall = Math.min(best[i].wall, wall);
      best[i].cpu = Math.min(best[i].cpu, (c.user + c.system) / 1000);
    });
  }
  return best;
}

const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
console.log(`load average at start: ${load()} on ${os.cpus().length} cores`);

const rows = [];
let failed = 0;
const realistic = { sql: EXAMPLES.sqlRead + '\n' + EXAMPLES.sqlDynamic + '\n', shell: EXAMPLES.shellBranch + '\n' + EXAMPLES.shellCleanup + '\n', prompt: EXAMPLES.promptAgent + '\n\n' };
for (const [mode, fn] of Object.entries(ENGINES)) {
  const inputs = [['realistic', (n) => fill(realistic[mode], n)], ...Object.entries(INPUTS).map(([k, g]) => ['hostile:' + k, g])];
  for (const [name, gen] of inputs) {
    if (filter && !(`${mode} ${name}`).includes(filter)) continue;
    const times = time(fn, SIZES.map((n) => gen(n)));
    const cpu = times.map((x) => x.cpu);
    // below 2 ms of CPU time at 256 KiB, what a busy machine adds to a run
    // is as large as the run, and the ratio is noise
    const ratio = cpu[1] >= 2 ? cpu[2] / cpu[1] : 4;
    const ok = cpu[2] < 1000 && ratio < 6;
    if (!ok) failed++;
    rows.push(`${ok ? '  ' : '!!'} ${mode.padEnd(6)} ${name.padEnd(26)} cpu 64K ${cpu[0].toFixed(1).padStart(7)} ms  256K ${cpu[1].toFixed(1).padStart(7)} ms  1M ${cpu[2].toFixed(1).padStart(7)} ms  1M/256K ${ratio.toFixed(2)}   wall 1M ${times[2].wall.toFixed(1).padStart(7)} ms`);
    console.log(rows[rows.length - 1]);
  }
}
console.log(`load average at end: ${load()}`);
console.log(failed ? `${failed} input(s) missed a target (1 MiB under 1 s, ratio under 6).` : 'All inputs met the targets.');
