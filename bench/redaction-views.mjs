// How long the redaction tools take in headless Chromium, each in a fresh
// panel: the Text Redactor's output after a 1 MiB paste and after one
// keystroke in it, the Screenshot Redactor's load and PNG export of a
// 4,000 by 3,000 image, and the Vovo Grid Checker on 10,000 rows by 20
// columns. Each step runs from the input event to the frame after the tool
// drew its result.
//
// The figures are CPU time, read from the browser's own counters (the
// DevTools performance metrics in thread time) before and after each step:
// the page's main thread ("main"; of it, "script" is the page's scripts and
// "layout" the browser's style and layout work), and the whole page process
// ("process", which holds the image decoding and PNG encoding done off the
// main thread). On a machine busy with other work the wall time, printed
// last, waits for the processor; the CPU time does not. The summary gives
// the median of the runs.
//
// The Text Redactor's floor: a bare text box (a one-line page, the box at
// the tool's box's size, the browser's own styles) takes the same paste and
// keystroke in each run, in turn with the tool (which goes first alternates),
// so that the figures can be read as ratios on a shared, busy machine. The
// tool's own text box is measured alone too (the text put in without telling
// the tool). A keystroke is measured in two parts in the same panel: the
// text box's frame, then the tool's redraw, which waits for a pause in
// typing once one redraw was slow; the tool's redraw is its cost beyond the
// box: the mirror at once, the output pane once typing pauses, both waited
// for. (A keystroke's box frame alone varies by hundreds of milliseconds
// from one keystroke to the next, so the tool's share is not read as a
// difference of two keystrokes.)
// Prints figures; passes or fails nothing.
//
//   node bench/redaction-views.mjs [runs] [text|shot|grid] [--against DIR]
//
// A tool's name runs only that tool's steps. --against DIR runs the Text
// Redactor of another page folder (another checkout's dist/) in each run
// too, beside this one, to compare two versions under the same load.

import os from 'node:os';
import fs from 'node:fs';
import path from 'node:path';
import { arg } from './cli.mjs';
import { startServer, launchBrowser, openPage } from '../tests/browser/harness.mjs';

const against = arg('--against', null);
const positional = process.argv.slice(2).filter((a, i, all) => !a.startsWith('--') && all[i - 1] !== '--against');
const runs = Number(positional[0]) || 7;
const only = positional[1] || null;
const want = (tool) => only === null || only === tool;
const MIB = 1024 * 1024;

function textInput() {
  const lines = [
    'Met Sarah Jones on Tuesday about the kids check-in; her email is sarah.jones{i}@example.org.',
    'Call 555-123-{i4} or visit https://example.org/people/{i} before the service.',
    'The roster moved to 12{i3} N Oak Street Apt 4, and PersonId: {i} needs a follow up.',
    'Nothing private in this line, only notes about chairs, coffee and the sound desk {i}.',
  ];
  const out = [];
  let n = 0;
  for (let i = 0; n < MIB; i++) {
    const line = lines[i % lines.length].replaceAll('{i4}', String(1000 + (i % 9000))).replaceAll('{i3}', String(i % 1000)).replaceAll('{i}', String(i));
    out.push(line);
    n += line.length + 1;
  }
  return out.join('\n').slice(0, MIB);
}

function gridInput() {
  const headers = ['PersonId', 'FirstName', 'LastName', 'Email', 'Mobile', 'Campus', 'Group', 'Gift', 'Count', 'Status',
    'Joined', 'Street', 'City', 'Zip', 'Note', 'A', 'B', 'C', 'D', 'E'];
  const rows = [headers.join('\t')];
  for (let i = 0; i < 10000; i++) {
    rows.push([i, 'Ann', `Lee${i}`, `a${i}@example.org`, `555-123-${String(1000 + (i % 9000))}`, 'North', 'Youth Group',
      (i % 97) + 0.5, i % 13, 'Active', '2024-01-02', `${i} Oak Street`, 'Springfield', '12345', 'ok', i, i * 2, 'x', 'y', 'z'].join('\t'));
  }
  return rows.join('\n');
}

// Counters of the page's process, in thread time.
async function counters(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const read = async () => {
    const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
    return { main: m.ThreadTime, process: m.ProcessTime, script: m.ScriptDuration, layout: m.LayoutDuration + m.RecalcStyleDuration };
  };
  return read;
}

// Runs `step` in the page (an async function of `arg`) and gives its cost:
// CPU milliseconds by counter, and the wall time the page measured.
async function measure(page, read, step, arg) {
  const a = await read();
  const wall = await page.evaluate(step, arg);
  const b = await read();
  const out = { wall };
  for (const k of Object.keys(a)) out[k] = (b[k] - a[k]) * 1000;
  return out;
}

// Helpers every step uses, put in the page once.
function installHelpers(page) {
  return page.evaluate(() => {
    window.__frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    window.__until = async (fn) => { while (!fn()) await window.__frame(); };
    window.__waitFor = async (fn) => { while (!fn()) await new Promise((r) => setTimeout(r, 20)); };
  });
}

// The tool's box, where the floor's box takes its size from.
async function boxSize(page) {
  return page.evaluate(() => {
    const r = document.querySelector('.tr-ta').getBoundingClientRect();
    return { width: Math.round(r.width), height: Math.round(r.height) };
  });
}

// The text put into the text box at `sel` as a paste puts it (the tool, when
// told, waited for by a timer, as its redraw is below), then the box
// scrolled to its end, where the keystrokes go, as a paste leaves it in the
// panel (setting the value here does not scroll). `tell` says whether the
// tool hears of it (an input event) and is waited for.
async function pasteStep(page, read, sel, text, tell) {
  const paste = await measure(page, read, async ([s, t, told]) => {
    const ta = document.querySelector(s);
    const count = document.querySelector('.tr-count');
    ta.focus();
    const t0 = performance.now();
    ta.value = t;
    if (told) {
      ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
      await window.__waitFor(() => count.textContent !== '0 found');
    } else {
      void ta.clientWidth;
    }
    await window.__frame();
    return performance.now() - t0;
  }, [sel, text, tell]);
  await page.evaluate((s) => {
    const ta = document.querySelector(s);
    ta.scrollTop = ta.scrollHeight;
    return new Promise((r) => setTimeout(r, 500));
  }, sel);
  return paste;
}

// One character typed at the end of the box at `sel`, up to the frame after
// it; the tool, when `tell`, hears of it and its redraw is left pending.
function keyStep(page, read, sel, tell) {
  return measure(page, read, async ([s, told]) => {
    const ta = document.querySelector(s);
    const mirror = document.querySelector('.tr-mirror');
    const out = document.querySelector('.tr-out');
    window.__before = mirror && [mirror.lastChild, out.lastChild];
    window.__redrawn = () => mirror.lastChild !== window.__before[0] && out.lastChild !== window.__before[1];
    const t0 = performance.now();
    ta.setRangeText('x', ta.value.length, ta.value.length, 'end');
    if (told) ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'x' }));
    else void ta.clientWidth;
    await window.__frame();
    return performance.now() - t0;
  }, [sel, tell]);
}

async function textBench(page, text) {
  await installHelpers(page);
  const read = await counters(page);
  const paste = await pasteStep(page, read, '.tr-ta', text, true);
  // A first keystroke: its redraw is the one that finds the redraws slow.
  await keyStep(page, read, '.tr-ta', true);
  await page.evaluate(() => window.__waitFor(window.__redrawn));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  const keyFrame = await keyStep(page, read, '.tr-ta', true);
  // Waited for by a timer, not frame by frame: a frame asked for while the
  // tool waits for the pause in typing would be counted as the tool's.
  const keyTool = await measure(page, read, async () => {
    const t0 = performance.now();
    await window.__waitFor(window.__redrawn);
    await window.__frame();
    return performance.now() - t0;
  });
  return { paste, keyFrame, keyTool };
}

// The floor: the same paste and keystroke in a bare text box.
async function floorBench(page, text) {
  await installHelpers(page);
  const read = await counters(page);
  const paste = await pasteStep(page, read, 'textarea', text, false);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  const key = await keyStep(page, read, 'textarea', false);
  return { paste, key };
}

// A folder holding the floor's page: a bare text box of `size`.
function floorFolder(size) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-floor-'));
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><html><head><meta charset="utf-8"><title>floor</title></head>'
    + `<body><textarea style="width:${size.width}px;height:${size.height}px"></textarea></body></html>`);
  return dir;
}

async function shotBench(page) {
  await installHelpers(page);
  const bytes = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 4000;
    c.height = 3000;
    const g = c.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 4000, 3000);
    grad.addColorStop(0, '#204060');
    grad.addColorStop(1, '#f0c080');
    g.fillStyle = grad;
    g.fillRect(0, 0, 4000, 3000);
    g.fillStyle = '#111';
    g.font = '28px sans-serif';
    for (let y = 40; y < 3000; y += 36) g.fillText(`Row ${y}: sarah.jones@example.org 555-123-4567 and more text to read`, 20, y);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    window.__png = new File([blob], 'big.png', { type: 'image/png' });
    return blob.size;
  });
  const read = await counters(page);
  const load = await measure(page, read, async () => {
    const dt = new DataTransfer();
    dt.items.add(window.__png);
    const status = document.querySelector('.sh-status');
    const t0 = performance.now();
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    await window.__until(() => status.textContent.startsWith('4000'));
    await window.__frame();
    return performance.now() - t0;
  });
  await page.evaluate(() => {
    const overlay = document.querySelector('.sh-overlay');
    overlay.focus();
    for (const mode of ['b', 'p']) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: mode, bubbles: true }));
      overlay.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      overlay.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    }
    return window.__frame();
  });
  const exp = await measure(page, read, async () => {
    const calls = window.__bridgeCalls;
    const before = calls.length;
    const t0 = performance.now();
    [...document.querySelectorAll('.sh-pane .ph .b')].find((b) => b.textContent === 'Download PNG').click();
    await window.__until(() => calls.slice(before).some((x) => x.name === 'saveFile'));
    return performance.now() - t0;
  });
  return { load, exp, bytes };
}

// The Grid Checker: the grid pasted into its box (a paste event carrying the
// text, which the box itself puts in), up to the frame after the read line
// and the results were drawn. Then, in the same panel, a new line begun
// at the end (the box's edit and frame, then the tool's redraw after the
// pause in typing), and select all with delete.
async function gridBench(page, text) {
  await installHelpers(page);
  const read = await counters(page);
  const grid = await measure(page, read, async (t) => {
    const box = document.querySelector('.gv-ta');
    box.focus();
    const t0 = performance.now();
    const dt = new DataTransfer();
    dt.setData('text/plain', t);
    box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    await window.__until(() => document.querySelector('.gv-read').textContent.startsWith('10,000'));
    await window.__frame();
    return performance.now() - t0;
  }, text);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  const keyFrame = await measureKeys(page, read, async () => {
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Enter');
    await page.keyboard.press('1');
    await page.evaluate(() => window.__frame());
  });
  const keyTool = await measure(page, read, async () => {
    const t0 = performance.now();
    await window.__until(() => document.querySelector('.gv-read').textContent.startsWith('10,001'));
    await window.__frame();
    return performance.now() - t0;
  });
  const clear = await measureKeys(page, read, async () => {
    await page.keyboard.press('Control+A');
    await page.evaluate(() => window.__frame());
    await page.keyboard.press('Delete');
    await page.evaluate(() => window.__until(() => document.querySelector('.gv-results').hidden).then(window.__frame));
  });
  return { grid, keyFrame, keyTool, clear };
}

// Keys pressed as a person would (trusted input events); the wall time is
// the bench's own.
async function measureKeys(page, read, fn) {
  const a = await read();
  const t0 = performance.now();
  await fn();
  const wall = performance.now() - t0;
  const b = await read();
  const out = { wall };
  for (const k of Object.keys(a)) out[k] = (b[k] - a[k]) * 1000;
  return out;
}

// The text box alone, in a fresh panel: the text put into the tool's box
// without telling the tool, and the frame that lays the box out. A paste's
// figure less this is the tool's own share.
async function boxBench(page, selector, text) {
  await installHelpers(page);
  const read = await counters(page);
  const box = await measure(page, read, async ([sel, t]) => {
    const ta = document.querySelector(sel);
    ta.focus();
    const t0 = performance.now();
    ta.value = t;
    void ta.clientWidth;
    await window.__frame();
    return performance.now() - t0;
  }, [selector, text]);
  return { box };
}

// The bench's own share of a step: the text handed into the page (the
// DevTools protocol's message read on the page's main thread) and a frame.
// It is counted in every step above that hands a text over, and printed for
// reference only.
async function handoverBench(page, text) {
  await installHelpers(page);
  const read = await counters(page);
  const handover = await measure(page, read, async (t) => {
    const t0 = performance.now();
    window.__handed = t;
    await window.__frame();
    return performance.now() - t0;
  }, text);
  return { handover };
}

const ms = (n) => `${Math.round(n)} ms`;
const fig = (c) => `main ${ms(c.main)} (script ${ms(c.script)}, layout ${ms(c.layout)}), process ${ms(c.process)}; wall ${ms(c.wall)}`;
const mid = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
// The median of each counter over the runs (of plain numbers: their median).
const median = (list) => (typeof list[0] === 'number' ? mid(list)
  : Object.fromEntries(Object.keys(list[0]).map((k) => [k, mid(list.map((x) => x[k]))])));
const beyond = (a, b) => Math.max(0, a.main - b.main);

async function inPanel(browser, server, tool, fn) {
  const o = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool }) } });
  try {
    return await fn(o.page);
  } finally {
    await o.context.close();
  }
}

async function bare(browser, server, fn) {
  const o = await openPage(browser, server, { injectBridge: false }, { booted: false });
  try {
    return await fn(o.page);
  } finally {
    await o.context.close();
  }
}

const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
console.log(`load average at start: ${load()} on ${os.cpus().length} cores`);
const server = await startServer();
const other = against ? await startServer(path.resolve(against)) : null;
const browser = await launchBrowser();
const all = [];
let floorDir = null;
try {
  const text = textInput();
  const grid = gridInput();
  let floor = null;
  if (want('text')) {
    floorDir = floorFolder(await inPanel(browser, server, 'text', boxSize));
    floor = await startServer(floorDir);
  }
  for (let r = 1; r <= runs; r++) {
    const row = {};
    if (want('text')) {
      // The tool and the floor take turns at going first.
      const steps = [
        async () => {
          const t = await inPanel(browser, server, 'text', (p) => textBench(p, text));
          Object.assign(row, { paste: t.paste, keyFrame: t.keyFrame, keyTool: t.keyTool });
        },
        async () => {
          const f = await bare(browser, floor, (p) => floorBench(p, text));
          Object.assign(row, { floorPaste: f.paste, floorKey: f.key });
        },
      ];
      if (other) {
        steps.push(async () => {
          const t = await inPanel(browser, other, 'text', (p) => textBench(p, text));
          Object.assign(row, { paste2: t.paste, keyFrame2: t.keyFrame, keyTool2: t.keyTool });
        });
      }
      if (r % 2 === 0) steps.reverse();
      for (const step of steps) await step();
      row.pasteBox = (await inPanel(browser, server, 'text', (p) => boxBench(p, '.tr-ta', text))).box;
    }
    if (want('shot')) {
      const s = await inPanel(browser, server, 'shot', (p) => shotBench(p));
      Object.assign(row, { load: s.load, exp: s.exp });
      row.pngBytes = s.bytes;
    }
    if (want('grid')) {
      const g = await inPanel(browser, server, 'grid', (p) => gridBench(p, grid));
      const gb = await inPanel(browser, server, 'grid', (p) => boxBench(p, '.gv-ta', grid));
      const gh = await inPanel(browser, server, 'grid', (p) => handoverBench(p, grid));
      Object.assign(row, { grid: g.grid, gridBox: gb.box, gridKey: g.keyFrame, gridKeyTool: g.keyTool, gridClear: g.clear, handover: gh.handover });
    }
    const bytes = row.pngBytes;
    delete row.pngBytes;
    all.push(row);
    console.log(`run ${r}${bytes ? ` (PNG of ${(bytes / MIB).toFixed(1)} MiB)` : ''}`);
    for (const [k, c] of Object.entries(row)) console.log(`  ${k.padEnd(10)} ${fig(c)}`);
  }
  if (floor) await floor.close();
} finally {
  await browser.close();
  await server.close();
  if (other) await other.close();
  if (floorDir) fs.rmSync(floorDir, { recursive: true, force: true });
}
const m = Object.fromEntries(Object.keys(all[0]).map((k) => [k, median(all.map((x) => x[k]))]));
const verdict = (v, limit) => `${ms(v)} ${v < limit ? 'under' : 'OVER'} ${limit} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
console.log(`median of ${runs} runs, CPU time; load average at end: ${load()}`);
if (m.paste) {
  console.log(`  Text Redactor, 1 MiB paste:     main ${verdict(m.paste.main, 1000)}; ${ratio(m.paste.main, m.floorPaste.main)} the bare text box's ${ms(m.floorPaste.main)}`);
  console.log(`    the tool's own text box alone: main ${ms(m.pasteBox.main)}; the tool beyond it ${ms(beyond(m.paste, m.pasteBox))}`);
  console.log(`  Text Redactor, one keystroke:   the tool's redraw beyond the text box: main ${verdict(m.keyTool.main, 100)} (process ${ms(m.keyTool.process)})`);
  console.log(`    the text box's frame: main ${ms(m.keyFrame.main)}; the bare text box's: main ${ms(m.floorKey.main)}`);
  if (m.paste2) {
    console.log(`  against ${against}: paste main ${ms(m.paste2.main)}, the redraw after a keystroke main ${ms(m.keyTool2.main)} (process ${ms(m.keyTool2.process)})`);
    console.log(`    this one against it, median of the runs' ratios: paste ${ratio(median(all.map((x) => x.paste.main / x.paste2.main)), 1)}, the redraw ${ratio(median(all.map((x) => x.keyTool.main / x.keyTool2.main)), 1)}`);
  }
}
if (m.load) {
  console.log(`  Screenshot, 4000x3000 load:     process ${verdict(m.load.process, 1000)} (main ${ms(m.load.main)})`);
  console.log(`  Screenshot, PNG export:         process ${verdict(m.exp.process, 1000)} (main ${ms(m.exp.main)})`);
}
if (m.grid) {
  console.log(`  Grid Checker, 10,000 x 20:      main ${verdict(m.grid.main, 1000)} (the text box alone: main ${ms(m.gridBox.main)}; beyond it ${ms(beyond(m.grid, m.gridBox))})`);
  console.log(`    of each, the text handed into the page by the bench (and a frame): main ${ms(m.handover.main)}`);
  console.log(`    after it: a line begun at the end, the box's frames: main ${ms(m.gridKey.main)}; the tool's redraw: main ${ms(m.gridKeyTool.main)}; select all and delete: main ${ms(m.gridClear.main)}`);
}
