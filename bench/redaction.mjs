// Timing of the text redaction engine, the grid engine and the result gate on
// realistic and hostile input at 64 KiB, 256 KiB and 1 MiB, and for the gate,
// which takes results up to 2 MiB, at 2 MiB too. Prints one line per engine and
// input with the times and the 1 MiB / 256 KiB ratio (linear is about 4).
// Targets: 1 MiB under 1 s, 2 MiB in the gate under 2 s, every ratio under 6.
// Run: node bench/redaction.mjs [filter]
import v8 from 'node:v8';
import vm from 'node:vm';
import { Redactor } from '../dist/engines/redactor.js';
import { GridEngine } from '../dist/engines/grid.js';
import { makeGate, defaultIncluded, gateOutput } from '../dist/js/inbox-gate.js';
import { TEXT_INPUTS, GRID_INPUTS } from '../tests/js/redact-inputs.mjs';

const KiB = 1024;
const filter = process.argv[2] || '';
v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// The median of three runs, each after a full collection (one run first, not
// counted): wall time, and the process's CPU time beside it. On a machine busy
// with other work the wall time can be far above what the engine needs (the
// CPU time is not, though it counts the collector's helper threads too); run
// it again on a quiet machine before trusting a ratio.
function time(fn, text) {
  gc();
  fn(text);
  const wall = [], cpu = [];
  for (let r = 0; r < 3; r++) {
    gc();
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    fn(text);
    wall.push(performance.now() - t0);
    const c = process.cpuUsage(c0);
    cpu.push((c.user + c.system) / 1000);
  }
  const mid = (a) => a.sort((x, y) => x - y)[1];
  return { wall: mid(wall), cpu: mid(cpu) };
}

const settings = { allow: Redactor.DEFAULT_ALLOWLIST, custom: ['Smith', 'Grace Church'] };
const ENGINES = {
  redactor: { inputs: TEXT_INPUTS, sizes: [64, 256, 1024], fn: (t) => Redactor.redact(t, { customList: settings.custom, toggles: { vovoId: true } }) },
  grid: { inputs: GRID_INPUTS, sizes: [64, 256, 1024], fn: (t) => { const g = GridEngine.parseGrid(t); const a = GridEngine.analyzeGrid(g); GridEngine.diffGrids({ grid: g, analysis: a }, { grid: g, analysis: a }); return GridEngine.toTSV(g); } },
  gateText: { inputs: TEXT_INPUTS, sizes: [64, 256, 1024, 2048], fn: (t) => { const g = makeGate('prompt', t, settings); return gateOutput(g, t, defaultIncluded(g), true, 'agent'); } },
  gateGrid: { inputs: GRID_INPUTS, sizes: [64, 256, 1024, 2048], fn: (t) => { const g = makeGate('sql', t, settings); return gateOutput(g, t, defaultIncluded(g), true, 'agent'); } },
};

// How busy the machine is, printed before and after the figures: the time to
// make 175,000 small objects with a slice of text each, work much like the
// engines' on inputs with many findings. Compare it between runs: when it is
// high the figures say more about the machine than about the engines.
function machineCheck() {
  const t = 'Smith '.repeat(175000);
  gc();
  const t0 = performance.now();
  const out = [];
  for (let p = 0; p < t.length; p += 6) out.push({ start: p, end: p + 5, text: t.slice(p, p + 5) });
  return `machine check: 175,000 small objects in ${(performance.now() - t0).toFixed(0)} ms`;
}
console.log(machineCheck());

let failed = 0;
for (const [engine, { inputs, sizes, fn }] of Object.entries(ENGINES)) {
  for (const [name, gen] of Object.entries(inputs)) {
    if (filter && !`${engine} ${name}`.includes(filter)) continue;
    const t = sizes.map((k) => time(fn, gen(k * KiB)));
    const ms = t.map((x) => x.wall);
    const ratio = ms[1] > 0.5 ? ms[2] / ms[1] : 4; // below half a millisecond the ratio is noise
    const ok = ms[2] < 1000 && ratio < 6 && (ms.length < 4 || ms[3] < 2000);
    if (!ok) failed++;
    const cols = sizes.map((k, i) => `${(k >= 1024 ? k / 1024 + 'M' : k + 'K').padStart(4)} ${ms[i].toFixed(1).padStart(7)} ms`).join('  ');
    const cpu = t.map((x) => x.cpu.toFixed(0)).join('/');
    console.log(`${ok ? '  ' : '!!'} ${engine.padEnd(8)} ${name.padEnd(17)} ${cols}  1M/256K ${ratio.toFixed(2)}  cpu ms ${cpu}`);
  }
}
console.log(machineCheck());
console.log(failed ? `${failed} input(s) missed a target (1 MiB under 1 s, 2 MiB in the gate under 2 s, ratio under 6).` : 'All inputs met the targets.');
