// How long the redaction tools take in headless Chromium, each in a fresh
// panel: the Text Redactor's output after a 1 MiB paste and after one
// keystroke in it, the Screenshot Redactor's load and PNG export of a
// 4,000 by 3,000 image, and the Vovo Grid Checker on 10,000 rows by 20
// columns. Times run from the input event to the frame after the tool drew
// its result; main-thread work is the sum of the long tasks in that time.
// The text boxes' own share (the browser laying out the pasted text) is
// printed beside each (a keystroke's target is on the tool's work beyond it).
// Prints figures; passes or fails nothing.
//
//   node bench/redaction-views.mjs [runs]

import { startServer, launchBrowser, openPage } from '../tests/browser/harness.mjs';

const runs = Number(process.argv[2]) || 3;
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

// Puts window.__longTasks() in the page: long tasks observed from then on;
// its read() gives their sum and the longest.
function installLongTasks(page) {
  return page.evaluate(() => {
    window.__longTasks = () => {
      const seen = [];
      const obs = new PerformanceObserver((l) => { for (const e of l.getEntries()) seen.push(e.duration); });
      obs.observe({ type: 'longtask' });
      return { read: () => { obs.disconnect(); return { sum: seen.reduce((a, b) => a + b, 0), max: Math.max(0, ...seen) }; } };
    };
  });
}

async function textBench(page, text) {
  await installLongTasks(page);
  return page.evaluate(async ([t]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const until = async (fn) => { while (!fn()) await frame(); };
    const ta = document.querySelector('.tr-ta');
    const count = document.querySelector('.tr-count');
    ta.focus();
    let tasks = window.__longTasks();
    let t0 = performance.now();
    ta.value = t;
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
    await until(() => count.textContent !== '0 found');
    await frame();
    const paste = performance.now() - t0;
    const pasteWork = tasks.read();
    await new Promise((r) => setTimeout(r, 500));
    // The text box alone: one character typed without telling the tool, and
    // the frame that lays the box out again. The tool's own share of a
    // keystroke is its work beyond this.
    tasks = window.__longTasks();
    ta.setRangeText('y', ta.value.length, ta.value.length, 'end');
    void ta.clientWidth;
    await frame();
    const boxWork = tasks.read();
    const before = document.querySelector('.tr-out').lastChild.textContent;
    tasks = window.__longTasks();
    t0 = performance.now();
    ta.setSelectionRange(ta.value.length, ta.value.length);
    ta.setRangeText('x', ta.value.length, ta.value.length, 'end');
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'x' }));
    await until(() => document.querySelector('.tr-out').lastChild.textContent !== before);
    await frame();
    const key = performance.now() - t0;
    return { paste, pasteWork, key, keyWork: tasks.read(), boxWork };
  }, [text]);
}

async function shotBench(page) {
  await installLongTasks(page);
  return page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const until = async (fn) => { while (!fn()) await frame(); };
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
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'big.png', { type: 'image/png' }));
    const status = document.querySelector('.sh-status');
    let tasks = window.__longTasks();
    let t0 = performance.now();
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    await until(() => status.textContent.startsWith('4000'));
    await frame();
    const load = performance.now() - t0;
    const loadWork = tasks.read();
    const overlay = document.querySelector('.sh-overlay');
    overlay.focus();
    for (const mode of ['b', 'p']) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: mode, bubbles: true }));
      overlay.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      overlay.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    }
    const calls = window.__bridgeCalls;
    const before = calls.length;
    tasks = window.__longTasks();
    t0 = performance.now();
    [...document.querySelectorAll('.sh-pane .ph .b')].find((b) => b.textContent === 'Download PNG').click();
    await until(() => calls.slice(before).some((x) => x.name === 'saveFile'));
    const exp = performance.now() - t0;
    return { load, loadWork, exp, expWork: tasks.read(), bytes: blob.size };
  });
}

async function gridBench(page, text) {
  await installLongTasks(page);
  return page.evaluate(async ([t]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const until = async (fn) => { while (!fn()) await frame(); };
    const ta = document.querySelector('.gv-ta');
    ta.focus();
    const tasks = window.__longTasks();
    const t0 = performance.now();
    ta.value = t;
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
    await until(() => document.querySelector('.gv-read').textContent.startsWith('10,000'));
    await frame();
    return { grid: performance.now() - t0, work: tasks.read() };
  }, [text]);
}

// The text box alone, in a fresh panel: the text put into the tool's box
// without telling the tool, and the frame that lays the box out. A paste's
// figure less this is the tool's own share.
async function boxBench(page, selector, text) {
  await installLongTasks(page);
  return page.evaluate(async ([sel, t]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const ta = document.querySelector(sel);
    ta.focus();
    const tasks = window.__longTasks();
    // In a task of its own, so that the observer sees it.
    await new Promise((r) => setTimeout(r, 0));
    const t0 = performance.now();
    ta.value = t;
    void ta.clientWidth;
    await frame();
    return { box: performance.now() - t0, work: tasks.read() };
  }, [selector, text]);
}

const ms = (n) => `${Math.round(n)} ms`;
const work = (w) => `work ${ms(w.sum)}, longest task ${ms(w.max)}`;

const server = await startServer();
const browser = await launchBrowser();
try {
  const text = textInput();
  const grid = gridInput();
  for (let r = 1; r <= runs; r++) {
    let o = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'text' }) } });
    const t = await textBench(o.page, text);
    await o.context.close();
    o = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'shot' }) } });
    const s = await shotBench(o.page);
    await o.context.close();
    o = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'grid' }) } });
    const g = await gridBench(o.page, grid);
    await o.context.close();
    o = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'text' }) } });
    const tb = await boxBench(o.page, '.tr-ta', text);
    await o.context.close();
    o = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'grid' }) } });
    const gb = await boxBench(o.page, '.gv-ta', grid);
    await o.context.close();
    console.log(`run ${r}`);
    console.log(`  Text Redactor, 1 MiB paste:     ${ms(t.paste)} (${work(t.pasteWork)})`);
    console.log(`    the text box alone:           ${ms(tb.box)} (${work(tb.work)})`);
    console.log(`  Text Redactor, one keystroke:   ${ms(t.key)} (${work(t.keyWork)}; includes the wait for a pause in typing once redraws are slow)`);
    console.log(`    the text box alone:           ${work(t.boxWork)}; the tool's work beyond it: ${ms(Math.max(0, t.keyWork.sum - t.boxWork.sum))}`);
    console.log(`  Screenshot, 4000x3000 load:     ${ms(s.load)} (${work(s.loadWork)}; PNG of ${(s.bytes / MIB).toFixed(1)} MiB)`);
    console.log(`  Screenshot, PNG export:         ${ms(s.exp)} (${work(s.expWork)})`);
    console.log(`  Grid Checker, 10,000 x 20:      ${ms(g.grid)} (${work(g.work)})`);
    console.log(`    the text box alone:           ${ms(gb.box)} (${work(gb.work)})`);
  }
} finally {
  await browser.close();
  await server.close();
}
