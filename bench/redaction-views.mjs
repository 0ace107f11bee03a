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
// the least of the runs. The text boxes' own share (the browser laying out
// the pasted text) is measured alone in a fresh panel and in the keystroke's
// panel; a keystroke's target is on the tool's work beyond it. A second
// keystroke is measured in two parts in the same panel, the box's frame and
// then the tool's redraw (which waits for a pause in typing), so that the
// tool's share is read without subtracting figures of two panels.
// Prints figures; passes or fails nothing.
//
//   node bench/redaction-views.mjs [runs] [text|shot|grid]
//
// A tool's name as the second argument runs only that tool's steps.

import os from 'node:os';
import { startServer, launchBrowser, openPage } from '../tests/browser/harness.mjs';

const runs = Number(process.argv[2]) || 3;
const only = process.argv[3] || null;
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
  });
}

async function textBench(page, text) {
  await installHelpers(page);
  const read = await counters(page);
  const paste = await measure(page, read, async (t) => {
    const ta = document.querySelector('.tr-ta');
    const count = document.querySelector('.tr-count');
    ta.focus();
    const t0 = performance.now();
    ta.value = t;
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
    await window.__until(() => count.textContent !== '0 found');
    await window.__frame();
    return performance.now() - t0;
  }, text);
  // The text box scrolled to its end, where the keystrokes go, as a paste
  // leaves it in the panel (setting the value here does not scroll).
  await page.evaluate(() => {
    const ta = document.querySelector('.tr-ta');
    ta.scrollTop = ta.scrollHeight;
    return new Promise((r) => setTimeout(r, 500));
  });
  // The text box alone: one character typed without telling the tool, and
  // the frame that lays the box out again. The tool's own share of a
  // keystroke is its work beyond this.
  const box = await measure(page, read, async () => {
    const ta = document.querySelector('.tr-ta');
    const t0 = performance.now();
    ta.setRangeText('y', ta.value.length, ta.value.length, 'end');
    void ta.clientWidth;
    await window.__frame();
    return performance.now() - t0;
  });
  const key = await measure(page, read, async () => {
    const ta = document.querySelector('.tr-ta');
    // The redraw makes the mirror's last block anew.
    const before = document.querySelector('.tr-mirror').lastChild;
    const t0 = performance.now();
    ta.setSelectionRange(ta.value.length, ta.value.length);
    ta.setRangeText('x', ta.value.length, ta.value.length, 'end');
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'x' }));
    await window.__until(() => document.querySelector('.tr-mirror').lastChild !== before);
    await window.__frame();
    return performance.now() - t0;
  });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  // A second keystroke in two parts, in the same panel: the text box's
  // frame (the tool only notes the input, its redraw waiting for a pause
  // in typing once one was slow), then the tool's redraw alone.
  const keyFrame = await measure(page, read, async () => {
    const ta = document.querySelector('.tr-ta');
    window.__before = document.querySelector('.tr-mirror').lastChild;
    const t0 = performance.now();
    ta.setRangeText('z', ta.value.length, ta.value.length, 'end');
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'z' }));
    await window.__frame();
    return performance.now() - t0;
  });
  const keyTool = await measure(page, read, async () => {
    const t0 = performance.now();
    await window.__until(() => document.querySelector('.tr-mirror').lastChild !== window.__before);
    await window.__frame();
    return performance.now() - t0;
  });
  return { paste, box, key, keyFrame, keyTool };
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
// The least of each counter over the runs.
const least = (list) => Object.fromEntries(Object.keys(list[0]).map((k) => [k, Math.min(...list.map((x) => x[k]))]));
const beyond = (a, b) => Math.max(0, a.main - b.main);

async function inPanel(browser, server, tool, fn) {
  const o = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool }) } });
  try {
    return await fn(o.page);
  } finally {
    await o.context.close();
  }
}

const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
console.log(`load average at start: ${load()} on ${os.cpus().length} cores`);
const server = await startServer();
const browser = await launchBrowser();
const all = [];
try {
  const text = textInput();
  const grid = gridInput();
  for (let r = 1; r <= runs; r++) {
    const row = {};
    if (want('text')) {
      const t = await inPanel(browser, server, 'text', (p) => textBench(p, text));
      const tb = await inPanel(browser, server, 'text', (p) => boxBench(p, '.tr-ta', text));
      Object.assign(row, { paste: t.paste, pasteBox: tb.box, key: t.key, keyBox: t.box, keyFrame: t.keyFrame, keyTool: t.keyTool });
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
    for (const [k, c] of Object.entries(row)) console.log(`  ${k.padEnd(9)} ${fig(c)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
const m = Object.fromEntries(Object.keys(all[0]).map((k) => [k, least(all.map((x) => x[k]))]));
const verdict = (v, limit) => `${ms(v)} ${v < limit ? 'under' : 'OVER'} ${limit} ms`;
console.log(`least of ${runs} runs, CPU time; load average at end: ${load()}`);
if (m.paste) {
  console.log(`  Text Redactor, 1 MiB paste:     main ${verdict(m.paste.main, 1000)} (the text box alone: main ${ms(m.pasteBox.main)}; beyond it ${ms(beyond(m.paste, m.pasteBox))})`);
  console.log(`  Text Redactor, one keystroke:   beyond the text box ${verdict(beyond(m.key, m.keyBox), 200)} (main ${ms(m.key.main)}, the box alone ${ms(m.keyBox.main)})`);
  console.log(`    measured in one panel:         the redraw after the box's frame: main ${ms(m.keyTool.main)}, process ${ms(m.keyTool.process)} (the box's frame: main ${ms(m.keyFrame.main)})`);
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
