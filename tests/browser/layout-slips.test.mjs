// Small slips of layout across the tools: a pane head too narrow for its
// buttons, a replacement in the Text Redactor's output broken over two
// lines, and toasts sitting on buttons. Screenshots are kept in build/.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser, screenshot } from './harness.mjs';
import { openTool, pasteInto, frames, toastSays } from './tool-helpers.mjs';
import { paste } from './prerun-helpers.mjs';

let sb;
before(async () => {
  sb = await openServerAndBrowser();
});
after(() => closeServerAndBrowser(sb));

const DOCK = {
  ok: true, layout: 'dock', prevLayout: 'float', reduceTransparency: false, increaseContrast: false,
  reduceMotion: false, vibrancyActive: false, shortcut: 'Control+Shift+H', shortcutError: null, barEdge: null,
};
const SIZES = [
  { name: 'dock-460', viewport: { width: 460, height: 968 }, cfg: { nativeState: DOCK } },
  { name: '700', viewport: { width: 700, height: 600 }, cfg: {} },
  { name: '800', viewport: { width: 800, height: 600 }, cfg: {} },
  { name: '1040', viewport: { width: 1040, height: 680 }, cfg: {} },
];

const LETTER = 'Call Sarah Jones at 555-201-3344 about the gift. Card 4111 1111 1111 1111 expires 09/27. '
  + 'Email sarah.jones@gracechapel.org or ask Zoë Ångström, 12 Church Lane.';

// Where the buttons of each shown pane head stand against the pane's top
// border and the first thing under the head.
const headFaults = (page) => page.evaluate(() => {
  const out = [];
  for (const ph of document.querySelectorAll('.view:not([hidden]) .pane > .ph')) {
    if (!ph.getClientRects().length) continue;
    const pane = ph.parentElement.getBoundingClientRect();
    let below = ph.nextElementSibling;
    while (below && below.getBoundingClientRect().height === 0) below = below.nextElementSibling;
    const belowTop = below ? below.getBoundingClientRect().top : Infinity;
    for (const b of ph.querySelectorAll('button')) {
      const r = b.getBoundingClientRect();
      if (!r.width) continue;
      const label = b.textContent.trim();
      if (r.top < pane.top + 4) out.push(`${label}: ${Math.round(r.top - pane.top)} px from the pane's top`);
      if (r.bottom > belowTop - 2) out.push(`${label}: its bottom ${Math.round(r.bottom - belowTop)} px into ${below.className}`);
    }
  }
  return out;
});

describe('pane heads', () => {
  for (const size of SIZES) {
    test(`${size.name}: Pre-Run with text from the clipboard keeps Check clipboard and Clear together, clear of the borders`, async () => {
      const { page, context } = await openTool(sb.browser, sb.server, 'prerun', size.cfg, { viewport: size.viewport });
      try {
        await page.evaluate(() => {
          window.__ZELK_BRIDGE__.readClipboardText = async () => ({ ok: true, text: "SELECT name, email FROM people WHERE campus = 'Grace Chapel';" });
        });
        await page.click('.pr-input .ph >> text=Check clipboard');
        await page.waitForSelector('.pr-src:not([hidden])');
        await frames(page);
        assert.deepEqual(await headFaults(page), []);
        const tops = await page.$$eval('.pr-input .ph button', (bs) => bs.map((b) => Math.round(b.getBoundingClientRect().top)));
        assert.equal(new Set(tops).size, 1, `Check clipboard and Clear on one line: ${tops}`);
        await screenshot(page, `prerun-head-${size.name}.png`);
      } finally {
        await context.close();
      }
    });

    test(`${size.name}: the Text Redactor's heads stay clear of their borders`, async () => {
      const { page, context } = await openTool(sb.browser, sb.server, 'text', size.cfg, { viewport: size.viewport });
      try {
        await pasteInto(page, '.tr-ta', LETTER);
        await frames(page);
        assert.deepEqual(await headFaults(page), []);
      } finally {
        await context.close();
      }
    });
  }
});

test('a replacement in the Text Redactor\'s output is never broken over two lines, at any panel width', async () => {
  const { page, context } = await openTool(sb.browser, sb.server, 'text', {}, { viewport: { width: 1040, height: 680 } });
  try {
    await pasteInto(page, '.tr-ta', `${LETTER}\n${LETTER.replace('Sarah', 'Mary')}`);
    await page.waitForSelector('.tr-out .tok');
    const broken = [];
    for (let w = 1040; w >= 460; w -= 6) {
      await page.setViewportSize({ width: w, height: 680 });
      await frames(page);
      const bad = await page.$$eval('.tr-out .tok', (toks) => toks.filter((t) => {
        const rects = t.getClientRects();
        const line = parseFloat(getComputedStyle(t).lineHeight);
        return rects.length !== 1 || rects[0].height > 1.5 * line;
      }).map((t) => t.textContent));
      if (bad.length) broken.push(`${w}: ${bad.join(', ')}`);
    }
    assert.deepEqual(broken, []);
  } finally {
    await context.close();
  }
});

// The controls a toast covers while it shows (their visible parts).
const underToast = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  const tr = t.getBoundingClientRect();
  const hit = [];
  for (const el of document.querySelectorAll('#panel button, #panel input:not([type="hidden"]), #panel select, #panel a[href]')) {
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2 || getComputedStyle(el).visibility !== 'visible') continue;
    let v = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let a = el.parentElement; a; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      v = { left: Math.max(v.left, c.left), top: Math.max(v.top, c.top), right: Math.min(v.right, c.right), bottom: Math.min(v.bottom, c.bottom) };
    }
    if (v.right - v.left < 1 || v.bottom - v.top < 1) continue;
    if (v.left < tr.right - 1 && tr.left < v.right - 1 && v.top < tr.bottom - 1 && tr.top < v.bottom - 1) {
      hit.push(el.textContent.trim() || el.getAttribute('aria-label'));
    }
  }
  const inView = tr.top >= 0 && tr.bottom <= innerHeight && tr.left >= 0 && tr.right <= innerWidth;
  return { hit, inView };
});

// Waits out the toast's pop so it is measured at its full size.
const settledToast = (page) => page.waitForFunction(() => document.getElementById('toast').getAnimations().every((a) => a.playState !== 'running'));

describe('toasts', () => {
  for (const size of SIZES) {
    test(`${size.name}: "Saved the PNG." and "Note copied" sit on no button`, async () => {
      const shot = await openTool(sb.browser, sb.server, 'shot', size.cfg, { viewport: size.viewport });
      try {
        const { page } = shot;
        await page.evaluate(async () => {
          const c = document.createElement('canvas');
          c.width = 1200;
          c.height = 800;
          const g = c.getContext('2d');
          g.fillStyle = '#88aacc';
          g.fillRect(0, 0, 1200, 800);
          const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
          const dt = new DataTransfer();
          dt.items.add(new File([blob], 'sunday-rota.png', { type: 'image/png' }));
          document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
        });
        await page.waitForFunction(() => /boxes?$/.test(document.querySelector('.sh-status').textContent));
        await page.click('.sh-pane .ph >> text=Download PNG');
        await toastSays(page, 'Saved the PNG.');
        await settledToast(page);
        assert.deepEqual(await underToast(page), { hit: [], inView: true });
        await screenshot(page, `toast-png-${size.name}.png`);
      } finally {
        await shot.context.close();
      }

      const sql = await openTool(sb.browser, sb.server, 'prerun', size.cfg, { viewport: size.viewport });
      try {
        const { page } = sql;
        await paste(page, "UPDATE people SET email = 'zoe@gracechapel.org' WHERE id = 4;\nDELETE FROM gifts WHERE amount < 0;");
        await page.click('.sqlv-copy');
        await toastSays(page, 'Note copied');
        await settledToast(page);
        assert.deepEqual(await underToast(page), { hit: [], inView: true });
        await screenshot(page, `toast-note-${size.name}.png`);
      } finally {
        await sql.context.close();
      }
    });
  }
});
