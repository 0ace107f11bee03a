// The tools' heavy steps in the real web view (WebKitGTK and its
// JavaScriptCore, in the app's test program under a private Xvfb), the way
// a person meets them: each run is a freshly started page, and each step is
// its first run in that page, so the script engine's warm-up is in it.
//   - Text Redactor: a 1 MiB paste, from the input event to the frame after
//     the count of findings is shown, the box focused 300 ms before (a click
//     in the box, then Ctrl+V); beside it, the floor: a bare text box of the
//     same size in the same page, the same text put in, to the frame after;
//   - the Inbox's item check (`checkItem`) on a 1 MiB terminal body of
//     quotes and signs, and on a 1 MiB prose prompt;
//   - the redaction engine alone on the same 1 MiB of notes.
// Wall time (a busy machine waits for the processor): prints the median of
// the runs per step. --env "A=1 B=2" adds a configuration of environment
// settings, run in strict turns with the plain one (repeatable), to compare
// script engine settings under the same load; --against DIR adds another
// page folder (another checkout's dist/) the same way.
//   node bench/webkit-tools.mjs [runs] [--env "JSC_name=value ..."]... [--against DIR]
import { join, resolve } from 'node:path';
import { arg, median } from './cli.mjs';
import { root, harnessPath, hasBuilt, startDisplay, tempHome, startHarness, until } from '../tests/app/app-helpers.mjs';

const runs = Number(process.argv[2]) || 5;
const page = join(root, 'dist');
const configs = [{ name: 'this page', env: {}, page }];
process.argv.forEach((a, i) => {
  if (a !== '--env' || !process.argv[i + 1]) return;
  const text = process.argv[i + 1];
  configs.push({ name: text, env: Object.fromEntries(text.split(/\s+/).filter(Boolean).map((kv) => kv.split('='))), page });
});
const against = arg('--against', null);
if (against) configs.push({ name: `the page of ${against}`, env: {}, page: resolve(against) });
if (!hasBuilt(harnessPath)) {
  console.error(`no ${harnessPath}: build it first (cmake --build build --target zelk_app_test)`);
  process.exit(2);
}

// Runs in the page: every step once, in a page that has done nothing else.
const STEPS = String.raw`
  const MIB = 1024 * 1024;
  const fill = (unit) => unit.repeat(Math.ceil(MIB / unit.length)).slice(0, MIB);
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const out = {};
  const lines = [
    'Met Sarah Jones on Tuesday about the kids check-in; her email is sarah.jones{i}@example.org.',
    'Call 555-123-{i4} or visit https://example.org/people/{i} before the service.',
    'The roster moved to 12{i3} N Oak Street Apt 4, and PersonId: {i} needs a follow up.',
    'Nothing private in this line, only notes about chairs, coffee and the sound desk {i} — café.',
  ];
  const notes = [];
  for (let i = 0, n = 0; n < MIB; i++) {
    const line = lines[i % 4].replaceAll('{i4}', String(1000 + (i % 9000))).replaceAll('{i3}', String(i % 1000)).replaceAll('{i}', String(i));
    notes.push(line);
    n += line.length + 1;
  }
  const text = notes.join('\n').slice(0, MIB);

  document.querySelector('.sw[data-tool="text"]').click();
  await frame();
  const ta = document.querySelector('.tr-ta');
  const count = document.querySelector('.tr-count');
  const size = ta.getBoundingClientRect();
  const bare = document.createElement('textarea');
  bare.style.cssText = 'position:fixed;left:0;top:0;z-index:9;width:' + size.width + 'px;height:' + size.height + 'px';
  document.body.append(bare);
  await frame();
  let t0 = performance.now();
  bare.value = text;
  void bare.clientWidth;
  await frame();
  out['bare text box, the same 1 MiB (floor)'] = performance.now() - t0;
  bare.remove();
  await new Promise((r) => setTimeout(r, 500));

  ta.focus();
  await new Promise((r) => setTimeout(r, 300));
  t0 = performance.now();
  ta.value = text;
  ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  while (count.textContent === '0 found') await new Promise((r) => setTimeout(r, 5));
  await frame();
  out['Text Redactor, 1 MiB paste'] = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 500));

  const model = await import('./js/inbox-model.js');
  t0 = performance.now();
  model.checkItem('terminal', fill('git "a \'b \u0060c $( "d \' e | f && g\n'), 'bench-terminal');
  out['checkItem terminal, 1 MiB quotes and signs'] = performance.now() - t0;
  t0 = performance.now();
  model.checkItem('prompt', fill('Read the attendance report and write a short summary for the staff meeting. Keep names out of it.\n'), 'bench-prompt');
  out['checkItem prompt, 1 MiB prose'] = performance.now() - t0;

  const { Redactor } = await import('./engines/redactor.js');
  t0 = performance.now();
  Redactor.redact(text + ' ', { customList: ['Smith', 'Grace Church'], toggles: { vovoId: true } });
  out['redaction engine, 1 MiB notes (its second text)'] = performance.now() - t0;
  return out;
`;

async function oneRun({ env, page: folder }) {
  const display = await startDisplay();
  const home = tempHome();
  const app = startHarness(display, home.dir, env, folder);
  try {
    await app.loaded();
    await until(async () => (await app.js('return document.documentElement.dataset.booted || ""')) === 'true', 'the booted page', 30000);
    await new Promise((r) => setTimeout(r, 1000));
    return await app.js(STEPS, 120000);
  } finally {
    await app.stop();
    await display.stop();
    await home.remove();
  }
}

const results = configs.map(() => ({}));
for (let r = 0; r < runs; r++) {
  // Strict turns, the first configuration changing from run to run.
  const order = configs.map((_, i) => (i + r) % configs.length);
  for (const i of order) {
    const got = await oneRun(configs[i]);
    for (const [k, v] of Object.entries(got)) (results[i][k] ??= []).push(v);
  }
}
console.log(`runs: ${runs}, in strict turns; median wall milliseconds of each step's first run in a fresh page`);
const steps = Object.keys(results[0]);
const width = Math.max(...steps.map((s) => s.length)) + 2;
configs.forEach((c, i) => {
  console.log(`${c.name}:`);
  for (const s of steps) console.log(`  ${s.padEnd(width)}${median(results[i][s]).toFixed(0).padStart(7)}`);
});
