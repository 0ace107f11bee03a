// Typing in the real window: the product's page in the app's test program
// (build/zelk_app_test) under a private Xvfb, a text box of a tool focused,
// and a line typed with xdotool as fast as the X server takes it. Prints
// how many of the typed characters reached the page's text box as input
// events and over how long, and the page's frame intervals meanwhile
// (requestAnimationFrame), and how long each typed character took to show:
// from its input event to the end of the frame after it (a timer set in
// that frame's requestAnimationFrame fires once the frame is done). Beside
// the same for a one-line page with a bare text box in the same program:
// the floor.
//   node bench/typing.mjs [runs] [--tool text|rules|prerun|grid|terms|search|saved] [--mode sql|prompt|shell] [--no-styles]
// text, prerun and grid type into each tool's main box; rules into the Text
// Redactor's list of words to redact, terms into the Grid Checker's Church
// terms, search into the Inbox search and saved into the text of a new
// saved item. The Inbox boxes need the product's own set-up (its store), so
// those runs start the test program with it.
// --mode picks the Pre-Run Checks mode typed into (sql by default).
// --no-styles turns the page's stylesheets off before typing, to tell the
// page's style and paint cost from its scripts'.
import os from 'node:os';
import fs from 'node:fs';
import path from 'node:path';
import { arg } from './cli.mjs';
import { root, harnessPath, openSession, openProductSession, closeSession, findWindows, until, x, sleep } from '../tests/app/app-helpers.mjs';

const runs = Number(process.argv[2]) || 3;
const tool = arg('--tool', 'text');
const prerunMode = arg('--mode', 'sql');
const noStyles = process.argv.includes('--no-styles');
const LINE = 'Met Sarah Jones on Tuesday about the kids check-in and the roster';
const wait = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
const click = (sel) => `document.querySelector(${JSON.stringify(sel)}).click();`;
// Each box: its tool's tab, what opens the box, and whether the product's
// set-up is needed.
const BOXES = {
  text: { tab: 'text', box: '.tr-ta' },
  rules: { tab: 'text', box: '#tr-custom', open: `${click('[aria-controls="tr-rules"]')} ${wait(300)}` },
  prerun: { tab: 'prerun', box: '.pr-ta', open: click(`.pr-view [data-mode="${prerunMode}"]`) },
  grid: { tab: 'grid', box: '.gv-ta' },
  terms: { tab: 'grid', box: '.gv-terms-box' },
  search: { tab: 'inbox', box: '.ib-search', product: true },
  saved: {
    tab: 'inbox', box: '.ibd-edit-body', product: true,
    open: `${wait(500)} ${click('.ib-more')} ${wait(300)}
      [...document.querySelectorAll('.ib-menu-item')].find((e) => e.textContent.includes('New saved item')).click();`,
  },
};
const target = BOXES[tool];
if (!target) {
  console.error(`--tool: one of ${Object.keys(BOXES).join(', ')}`);
  process.exit(2);
}

if (!fs.existsSync(harnessPath)) {
  console.error(`no ${harnessPath}: build it first (cmake --build build --target zelk_app_test)`);
  process.exit(2);
}

// The floor's page: one text box, marked booted as the product's page is.
function floorPage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-typing-'));
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><html><head><meta charset="utf-8"><title>Zelkwork</title>'
    + '<script type="module" src="/main.js"></script></head><body><textarea class="box" rows="10" cols="60"></textarea></body></html>');
  fs.writeFileSync(path.join(dir, 'main.js'), 'document.documentElement.dataset.booted = "true";');
  return dir;
}

async function once(page, prepare, box, product = false) {
  const { display, home, app } = product
    ? await openProductSession({ x: 40, y: 40, width: 1040, height: 680 })
    : await openSession(page);
  try {
    await until(async () => (await app.js('return document.documentElement.dataset.booted || ""')) === 'true', 'the booted page', 30000);
    const [win] = await until(async () => {
      const found = await findWindows(display, 'Zelkwork');
      return found.length === 1 && found;
    }, 'the window');
    await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
    await app.js(`${prepare}
      await new Promise((r) => setTimeout(r, 1000));
      const ta = document.querySelector(${JSON.stringify(box)});
      ta.focus();
      window.__inputs = [];
      window.__frames = [];
      window.__shown = [];
      ta.addEventListener('input', () => {
        const t = performance.now();
        window.__inputs.push(t);
        requestAnimationFrame(() => setTimeout(() => window.__shown.push(performance.now() - t), 0));
      });
      let last = performance.now();
      const loop = (t) => { window.__frames.push(t - last); last = t; requestAnimationFrame(loop); };
      requestAnimationFrame(loop);`);
    await x(display, 'xdotool', ['type', '--delay', '5', LINE]);
    // What arrives within three seconds of the last key.
    await sleep(3000);
    const r = await app.js('return { inputs: window.__inputs, frames: window.__frames, shown: window.__shown }');
    const f = r.frames.slice(1).sort((a, b) => a - b);
    const l = r.shown.slice().sort((a, b) => a - b);
    return {
      shown: l.length ? l[l.length >> 1] : NaN,
      arrived: r.inputs.length,
      span: r.inputs.length > 1 ? r.inputs.at(-1) - r.inputs[0] : 0,
      frame: f.length ? f[f.length >> 1] : NaN,
      frame90: f.length ? f[Math.floor(f.length * 0.9)] : NaN,
    };
  } finally {
    await closeSession({ display, home, app });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');
console.log(`load average at start: ${load()} on ${os.cpus().length} cores; ${LINE.length} characters typed`);
const floor = floorPage();
const off = noStyles ? 'for (const s of document.styleSheets) s.disabled = true;' : '';
const product = `${click(`.sw[data-tool="${target.tab}"]`)} ${target.open || ''} ${off}`;
const rows = { app: [], floor: [] };
try {
  for (let i = 0; i < runs; i++) {
    for (const mode of i % 2 ? ['floor', 'app'] : ['app', 'floor']) {
      const r = mode === 'app' ? await once(path.join(root, 'dist'), product, target.box, target.product) : await once(floor, '', '.box');
      rows[mode].push(r);
      console.log(`  ${mode.padEnd(5)} ${r.arrived}/${LINE.length} characters arrived over ${r.span.toFixed(0)} ms; frames median ${r.frame.toFixed(0)} ms, 90th ${r.frame90.toFixed(0)} ms; a character shown after ${r.shown.toFixed(0)} ms (median)`);
    }
  }
} finally {
  fs.rmSync(floor, { recursive: true, force: true });
}
for (const mode of ['app', 'floor']) {
  const xs = rows[mode];
  console.log(`${mode === 'app' ? `${tool}${tool === 'prerun' ? ` ${prerunMode}` : ''} box${noStyles ? ' (no styles)' : ''}` : 'bare text box'}: median ${median(xs.map((r) => r.arrived))}/${LINE.length} characters, `
    + `${median(xs.map((r) => r.arrived / Math.max(1, r.span) * 1000)).toFixed(0)} characters a second, frames median ${median(xs.map((r) => r.frame)).toFixed(0)} ms, `
    + `a character shown after ${median(xs.map((r) => r.shown)).toFixed(0)} ms`);
}
console.log(`load average at end: ${load()}`);
