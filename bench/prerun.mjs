// Timing of the Pre-Run engines on realistic and hostile input at 64 KiB,
// 256 KiB and 1 MiB. Prints one line per engine and input with the times and
// the 1 MiB / 256 KiB ratio (linear is about 4). Targets: every 1 MiB input
// under 1 s in node, every ratio under 6. Run: node bench/prerun.mjs [filter]
// Beside the wall time, the process's CPU time of the same run at 1 MiB and
// its ratio: on a machine busy with other work the wall time waits for the
// processor, and the CPU time still shows whether the work grows linearly.
import os from 'node:os';
import v8 from 'node:v8';
import vm from 'node:vm';
import { check, checkShell, checkPrompt } from '../dist/engines/prerun.js';
import { EXAMPLES } from '../dist/engines/prerun-copy.js';
import { INPUTS, fill } from '../tests/js/fixtures/prerun/inputs.mjs';

const ENGINES = { sql: check, shell: checkShell, prompt: checkPrompt };
const SIZES = [64 * 1024, 256 * 1024, 1024 * 1024];
const filter = process.argv[2] || '';

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// The median of five runs, each after a full collection, so that neither a
// collection left over from the previous input nor one lucky run decides the
// number. The time is wall time; on a machine busy with other work it can be
// well above what the engine needs, and the ratio of two medians is noisy
// there too (run it again on a quiet machine before trusting a ratio).
function time(fn, text) {
  const runs = [];
  gc();
  fn(text); // one run at this size first, not counted
  for (let r = 0; r < 5; r++) {
    gc();
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    fn(text);
    const wall = performance.now() - t0;
    const c = process.cpuUsage(c0);
    runs.push({ wall, cpu: (c.user + c.system) / 1000 });
  }
  runs.sort((a, b) => a.wall - b.wall);
  const cpus = runs.map((x) => x.cpu).sort((a, b) => a - b);
  return { wall: runs[2].wall, cpu: cpus[2] };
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
    const times = SIZES.map((n) => time(fn, gen(n)));
    const ms = times.map((x) => x.wall);
    const ratio = ms[1] > 0.5 ? ms[2] / ms[1] : 4; // below half a millisecond the ratio is noise
    const cpuRatio = times[1].cpu > 0.5 ? times[2].cpu / times[1].cpu : 4;
    const ok = ms[2] < 1000 && ratio < 6;
    if (!ok) failed++;
    rows.push(`${ok ? '  ' : '!!'} ${mode.padEnd(6)} ${name.padEnd(26)} 64K ${ms[0].toFixed(1).padStart(7)} ms  256K ${ms[1].toFixed(1).padStart(7)} ms  1M ${ms[2].toFixed(1).padStart(7)} ms  1M/256K ${ratio.toFixed(2)}   cpu 1M ${times[2].cpu.toFixed(1).padStart(7)} ms  1M/256K ${cpuRatio.toFixed(2)}`);
    console.log(rows[rows.length - 1]);
  }
}
console.log(`load average at end: ${load()}`);
console.log(failed ? `${failed} input(s) missed a target (1 MiB under 1 s, ratio under 6).` : 'All inputs met the targets.');
