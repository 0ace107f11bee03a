// Timing of the Inbox model on the snapshot of 20 inboxes of 1,000 items
// each (tests/js/fixtures/inbox/snapshot.mjs), and of type detection and
// item checks on 1 MiB bodies. Prints one line per figure with the median
// of five runs and its target in node:
//   normalize < 100 ms, a listing < 20 ms, a search < 20 ms,
//   detectType, isSqlText and checkItem on 1 MiB < 1 s each.
// The time is wall time: on a machine busy with other work it is well above
// what the code needs, so the best run is printed beside the median (the
// targets are judged on the median). Run: node bench/inbox-model.mjs
import os from 'node:os';
import v8 from 'node:v8';
import vm from 'node:vm';
import { makeSnapshot } from '../tests/js/fixtures/inbox/snapshot.mjs';
import { normalize, listing, search, detectType, isSqlText, checkItem } from '../dist/js/inbox-model.js';
import { check, checkShell, checkPrompt } from '../dist/engines/prerun.js';

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// The first run is printed as "first" (it includes compiling the code);
// then five more runs warm the code up, as the page's many calls do (the hub
// normalises after every snapshot and every body load), and the median and
// the best of the next five are printed.
function time(fn) {
  const runs = [];
  gc();
  const t = performance.now();
  fn();
  const first = performance.now() - t;
  for (let r = 0; r < 5; r++) fn();
  for (let r = 0; r < 5; r++) {
    gc();
    const t0 = performance.now();
    fn();
    runs.push(performance.now() - t0);
  }
  runs.sort((a, b) => a - b);
  return { first, median: runs[2], best: runs[0] };
}

const rows = [];
let failed = 0;
const fmt = (t) => `${t.median.toFixed(2).padStart(9)} ms (best ${t.best.toFixed(2).padStart(8)}, first ${t.first.toFixed(2).padStart(8)})`;
function info(name, t) {
  rows.push(`${name.padEnd(44)} ${fmt(t)}   the Pre-Run engine alone, for comparison`);
}
function report(name, t, target) {
  const ok = t.median < target;
  if (!ok) failed++;
  const goal = Number.isFinite(target) ? `target < ${target} ms   ${ok ? 'ok' : 'OVER'}` : 'for comparison';
  rows.push(`${name.padEnd(44)} ${fmt(t)}   ${goal}`);
}

const { snapshot, now } = makeSnapshot({ inboxes: 20, items: 1000 });
const json = JSON.stringify(snapshot);
console.log(`snapshot: 20 inboxes x 1,000 items, ${(json.length / 1048576).toFixed(1)} MiB of JSON`);
console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
report('JSON.parse of the snapshot', time(() => JSON.parse(json)), Infinity);

report('normalize', time(() => normalize(snapshot)), 100);
const model = normalize(snapshot);
const big = model.inboxes.reduce((a, b) => (b.items.length > a.items.length ? b : a));
report(`listing of one inbox (${big.items.length} items)`, time(() => listing(big, now)), 20);
report('listing of all 20 inboxes', time(() => { for (const x of model.inboxes) listing(x, now); }), 20 * 20);
report('search "report" (titles)', time(() => search(model, 'report')), 20);
report('search by hash prefix', time(() => search(model, model.inboxes[3].items[500].sha256.slice(0, 6))), 20);
report('search "agent-1" (agent ids)', time(() => search(model, 'agent-1')), 20);

const MIB = 1024 * 1024;
const fill = (unit) => unit.repeat(Math.ceil(MIB / unit.length)).slice(0, MIB);
const BODIES = {
  sql: fill("SELECT p.Id, p.Name FROM dbo.Person p WHERE p.CreatedAt >= '2025-01-01';\n"),
  terminal: fill('git status\nls -la exports | grep -c csv\nnpm run build\n'),
  prose: fill('Read the attendance report and write a short summary for the staff meeting. Keep names out of it.\n'),
  'one long line': `select ${'a'.repeat(MIB - 7)}`,
  'quotes and signs': fill('git "a \'b `c $( "d \' e | f && g\n'),
};
let n = 0;
const ENGINES = { sql: check, terminal: checkShell, prompt: checkPrompt };
for (const [kind, body] of Object.entries(BODIES)) {
  for (const [type, engine] of Object.entries(ENGINES)) info(`  engine ${type} on 1 MiB ${kind}`, time(() => engine(body)));
  report(`detectType on 1 MiB ${kind}`, time(() => detectType(null, body)), 1000);
  report(`isSqlText on 1 MiB ${kind}`, time(() => isSqlText(body)), 1000);
  for (const type of ['sql', 'terminal', 'prompt']) {
    // A fresh hash each run, so that the check cache never answers.
    report(`checkItem ${type} on 1 MiB ${kind}`, time(() => checkItem(type, body, `bench-${n++}`)), 1000);
  }
}

for (const r of rows) console.log(r);
console.log(failed === 0 ? 'all figures within target' : `${failed} figure(s) over target`);
