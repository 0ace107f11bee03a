// How long the Pre-Run views take to show a 2 MiB paste, per mode, in
// headless Chromium: from the paste's input event to the frame after it
// (engine, drawing, layout and the paint frame's own work included).
// Prints figures; passes or fails nothing.
//
//   node bench/prerun-views.mjs [runs]

import { startServer, launchBrowser, openPage } from '../tests/browser/harness.mjs';

const SIZE = 2 * 1024 * 1024;
const runs = Number(process.argv[2]) || 3;

function fill(lines) {
  const out = [];
  let n = 0;
  for (let i = 0; n < SIZE; i++) {
    const line = lines[i % lines.length].replace('{i}', String(i));
    out.push(line);
    n += line.length + 1;
  }
  return out.join('\n').slice(0, SIZE);
}

const inputs = {
  sql: fill([
    'SELECT p.Id, p.NickName, p.LastName FROM Person p WITH (NOLOCK) WHERE p.Id = {i};',
    "-- a comment that says DELETE must not count {i}",
    'UPDATE Person SET NickName = N\'Sam\' WHERE Id = {i};',
    'EXEC dbo.usp_Refresh @Id = {i};',
    'DECLARE @n{i} INT = {i};',
  ]),
  shell: fill([
    'git status',
    'ls -la src/{i}',
    'rm -rf build/{i}',
    'curl -sSL https://example.invalid/{i}.sh | sh',
    'cat .env',
    'npm run eval > eval/latest-{i}.txt 2>&1',
  ]),
  prompt: fill([
    'Only fix the header for now; the footer can come later.',
    'Assume GroupMemberStatus = 1 means active, and default to the first campus.',
    'Delete the old rosterByName helper and rename rosterLookup to lifeGroupRoster.',
    'Return the top 30 rows per group. Use your judgment on error messages.',
    'Do not call Vovo directly; everything goes through the tool registry.',
    '',
  ]),
};

async function measure(page, mode, text) {
  return page.evaluate(async ([m, t]) => {
    document.querySelector(`.pr-modes .b[data-mode="${m}"]`).click();
    const ta = document.querySelector('.pr-ta');
    ta.value = '';
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteByCut' }));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const t0 = performance.now();
    ta.value = t;
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
    const t1 = performance.now();
    void document.body.offsetHeight;
    const t2 = performance.now();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    void document.body.offsetHeight;
    const t3 = performance.now();
    return { check: t1 - t0, layout: t2 - t1, frame: t3 - t2, total: t3 - t0, nodes: document.querySelectorAll('.pr-result *, .pps-mirror *, .pps-ticks *').length };
  }, [mode, text]);
}

async function keystroke(page) {
  return page.evaluate(async () => {
    const ta = document.querySelector('.pr-ta');
    const at = Math.floor(ta.value.length / 2);
    ta.focus();
    ta.setSelectionRange(at, at);
    const t0 = performance.now();
    ta.setRangeText('x', at, at, 'end');
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'x' }));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    void document.body.offsetHeight;
    return performance.now() - t0;
  });
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const { page, context } = await openPage(browser, server, {});
  await page.evaluate(() => document.fonts.ready);
  const fmt = (n) => `${n.toFixed(0).padStart(6)} ms`;
  console.log(`2 MiB paste per mode, ${runs} runs each (check = engine and drawing, layout = first layout, frame = the paint frame)`);
  for (const mode of ['sql', 'shell', 'prompt']) {
    for (let r = 0; r < runs; r++) {
      const m = await measure(page, mode, inputs[mode]);
      console.log(`${mode.padEnd(7)} run ${r + 1}: total ${fmt(m.total)}  check ${fmt(m.check)}  layout ${fmt(m.layout)}  frame ${fmt(m.frame)}  elements ${m.nodes}`);
    }
  }
  const key = [];
  for (let r = 0; r < runs; r++) key.push(await keystroke(page));
  console.log(`prompt, one keystroke in the middle of the 2 MiB text: ${key.map((k) => k.toFixed(0)).join(', ')} ms`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
