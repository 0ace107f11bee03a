// How long the Pre-Run views take to show a 2 MiB paste, per mode, in
// headless Chromium: from the paste's input event to the frame after it
// (engine, drawing, layout and the paint frame's own work included). Each
// run opens a fresh panel, so the first paste meets a cold page as a
// person's first paste does; a second paste then lands on its result.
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

// One paste into the panel: from the paste's input event to the frame
// after it, and to the time every row, box and tick is drawn.
async function paste(page, mode, text) {
  return page.evaluate(async ([m, t]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const btn = document.querySelector(`.pr-modes .b[data-mode="${m}"]`);
    if (btn.getAttribute('aria-pressed') !== 'true') {
      btn.click();
      await frame();
    }
    const ta = document.querySelector('.pr-ta');
    const t0 = performance.now();
    ta.value = t;
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
    void document.body.offsetHeight;
    await frame();
    void document.body.offsetHeight;
    const shown = performance.now() - t0;
    // Long results finish a batch per frame after the first.
    const done = () => {
      if (m === 'prompt') return document.querySelectorAll('.pps-tick').length > 0;
      const lists = m === 'sql' ? ['.sqlv-list'] : ['.shv-flagged', '.shv-folded'];
      return lists.every((sel) => {
        const l = document.querySelector(sel);
        return l.hidden || l.dataset.total === undefined || l.querySelectorAll(':scope > .pr-chunk > li').length >= Number(l.dataset.total);
      });
    };
    let frames = 0;
    while (!done() && frames < 2000) {
      await frame();
      frames++;
    }
    const complete = performance.now() - t0;
    return { shown, complete, frames, elements: document.querySelectorAll('.pr-view *').length };
  }, [mode, text]);
}

// The engine alone, and the text box alone (the result pane out of the
// layout): the browser's own cost of holding the text.
async function parts(page, mode, text) {
  return page.evaluate(async ([m, t]) => {
    const engines = await import('/engines/prerun.js');
    const run = { sql: engines.check, shell: engines.checkShell, prompt: engines.checkPrompt }[m];
    let t0 = performance.now();
    run(t);
    const engine = performance.now() - t0;
    document.querySelector(`.pr-modes .b[data-mode="${m}"]`).click();
    document.querySelector('.pr-result').hidden = true;
    const ta = document.querySelector('.pr-ta');
    void document.body.offsetHeight;
    t0 = performance.now();
    ta.value = t;
    void document.body.offsetHeight;
    return { engine, box: performance.now() - t0 };
  }, [mode, text]);
}

// One keystroke in the middle of the text: to the frame that shows it (the
// text box's own layout of the whole text included), and to the end of the
// check that follows the typing pause.
async function keystroke(page) {
  return page.evaluate(async () => {
    const ta = document.querySelector('.pr-ta');
    const at = Math.floor(ta.value.length / 2);
    ta.focus();
    ta.setSelectionRange(at, at);
    await new Promise((r) => setTimeout(r, 1000));
    const counts = document.querySelector('.pr-counts');
    const t0 = performance.now();
    ta.setRangeText('x', at, at, 'end');
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'x' }));
    await new Promise((r) => requestAnimationFrame(() => r()));
    void document.body.offsetHeight;
    const frame = performance.now() - t0;
    // The check after the pause rewrites the counts line.
    await new Promise((r) => {
      const obs = new MutationObserver(() => { obs.disconnect(); r(); });
      obs.observe(counts, { childList: true, characterData: true, subtree: true });
    });
    return { frame, checked: performance.now() - t0 };
  });
}

// The same text with one character changed, so a second paste is checked
// and drawn again.
const again = (t) => `${t.slice(0, 100)}x${t.slice(101)}`;

const fresh = async () => {
  const opened = await openPage(browser, server, {});
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
};

const server = await startServer();
const browser = await launchBrowser();
try {
  const fmt = (n) => `${n.toFixed(0).padStart(6)} ms`;
  console.log(`2 MiB paste per mode, ${runs} runs each, each run in a freshly opened panel.`);
  console.log('  first    = the first paste: from its input event to the frame after it (engine, drawing, layout and that frame)');
  console.log('  again    = a second 2 MiB paste over the first one\'s result');
  console.log('  complete = until every row, tint box and tick of the first paste is drawn (long results finish over later frames;');
  console.log('             in Prompt mode a text of over 2,000 lines gets its marked mirror over the next frames, while the');
  console.log('             text box draws the text itself)');
  console.log('  engine   = the check engine alone on the text;  box = the text box alone taking the text (the browser\'s own cost)');
  for (const mode of ['sql', 'shell', 'prompt']) {
    for (let r = 0; r < runs; r++) {
      let { page, context } = await fresh();
      const first = await paste(page, mode, inputs[mode]);
      const second = await paste(page, mode, again(inputs[mode]));
      await context.close();
      ({ page, context } = await fresh());
      const p = await parts(page, mode, inputs[mode]);
      await context.close();
      console.log(`${mode.padEnd(7)} run ${r + 1}: first ${fmt(first.shown)}  again ${fmt(second.shown)}  complete ${fmt(first.complete)} (${first.frames} frames, ${first.elements} elements)  engine ${fmt(p.engine)}  box ${fmt(p.box)}`);
    }
  }
  const { page, context } = await fresh();
  await paste(page, 'prompt', inputs.prompt);
  const key = [];
  for (let r = 0; r < runs; r++) key.push(await keystroke(page));
  console.log(`prompt, one keystroke in the middle of the 2 MiB text: shown ${key.map((k) => k.frame.toFixed(0)).join(', ')} ms; checked again after the pause ${key.map((k) => k.checked.toFixed(0)).join(', ')} ms`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
