// Shared steps of the redaction tools' browser tests.

import { openPage } from './harness.mjs';

// Opens the page on one tool (saved as the last tool used).
export function openTool(browser, server, tool, cfg = {}, opts = {}) {
  const storage = { 'zelk-work-v1': JSON.stringify({ tool }), ...(cfg.storage || {}) };
  return openPage(browser, server, { ...cfg, storage }, opts);
}

// Puts text into a text box as a paste does.
export async function pasteInto(page, selector, text) {
  await page.evaluate(([sel, t]) => {
    const ta = document.querySelector(sel);
    ta.focus();
    ta.value = t;
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: null }));
  }, [selector, text]);
}

export const frames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

export const callsOf = (page, name) =>
  page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);

export const toastText = (page) => page.$eval('#toast', (t) => t.textContent);

// Waits for the toast to say exactly this.
export const toastSays = (page, text) =>
  page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout: 3000 });

// Markup that would run if it were ever parsed as markup.
export const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><b>bold</b>';

// Elements that markup in pasted text would make, and what would show that
// it ran: compare a trace taken before the paste with one taken after.
export const hostileTrace = (page) => page.evaluate(() => ({
  imgs: document.querySelectorAll('img').length,
  scripts: document.querySelectorAll('script').length,
  bolds: document.querySelectorAll('b').length,
  pwned: window.__pwned || 0,
  csp: window.__cspViolations.slice(),
}));
