// The Text Redactor in the real page: redaction as the person types, keeping
// a phrase, switching style, copying and saving through the bridge, files,
// closing the panel, and pasted markup staying text.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser, screenshot } from './harness.mjs';
import { openTool, pasteInto, frames, callsOf, toastSays, HOSTILE, hostileTrace } from './tool-helpers.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));

// What the engine makes of `text` with the default allowlist: the output,
// the count and the chips (each distinct finding by type and text, in text
// order).
function expected(page, text) {
  return page.evaluate(async (t) => {
    const { Redactor } = await import('/engines/redactor.js');
    const r = Redactor.redact(t, { allowlist: Redactor.DEFAULT_ALLOWLIST });
    const seen = new Set();
    const chips = [];
    for (const m of r.matches.slice().sort((a, b) => a.start - b.start)) {
      const matched = t.slice(m.start, m.end);
      if (seen.has(`${m.type}\n${matched}`)) continue;
      seen.add(`${m.type}\n${matched}`);
      chips.push(matched);
    }
    return { text: r.text, count: r.count, chips };
  }, text);
}

after(() => closeServerAndBrowser({ server, browser }));

const outText = (page) => page.$eval('.tr-out', (el) => el.textContent);
const countText = (page) => page.$eval('.tr-count', (el) => el.textContent);
// Redraws wait for a pause in typing once one was slow (as on a busy
// machine), so the checks wait for the output rather than for frames.
const outSays = (page, text) =>
  page.waitForFunction((t) => document.querySelector('.tr-out').textContent === t, text, { timeout: 5000 });
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('zelk-text-redactor-v1') || 'null'));

describe('Text Redactor', () => {
  test('redacts as the person types, keeps a phrase, switches style, copies and saves', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    assert.equal(await page.textContent('#foot-status'), 'Redacts as you type. Nothing to press.');
    assert.equal(await countText(page), '0 found');
    assert.ok(await page.$eval('.tr-ta', (ta) => ta.closest('.pane').querySelector('.b').disabled === false));
    assert.equal(await page.$eval('.tr-outpane .bp', (b) => b.disabled), true);

    await page.click('.tr-ta');
    await page.keyboard.type('Mail sarah@example.com or call 555-123-4567.');
    await page.waitForFunction(() => document.querySelector('.tr-count').textContent === '2 found');
    assert.equal(await outText(page), 'Mail Email A or call Phone A.');
    // The mirror shows the same text with the findings marked.
    assert.deepEqual(await page.$$eval('.tr-mirror .hl', (m) => m.map((x) => x.textContent)), ['sarah@example.com', '555-123-4567']);

    // Keystrokes that leave the count as it was do not touch the status
    // region, which a screen reader would read out again.
    await page.evaluate(() => {
      window.__statusChanges = 0;
      new MutationObserver((r) => { window.__statusChanges += r.length; })
        .observe(document.querySelector('.tr-count'), { childList: true, characterData: true, subtree: true });
    });
    await page.keyboard.type(' ');
    await outSays(page, 'Mail Email A or call Phone A. ');
    await page.keyboard.press('Backspace');
    await outSays(page, 'Mail Email A or call Phone A.');
    assert.equal(await page.evaluate(() => window.__statusChanges), 0);

    // Keep a person for the session: the chip and the token turn kept.
    await page.keyboard.type(' Sarah Jones met Sarah Jones.');
    await page.waitForFunction(() => document.querySelector('.tr-ta').value.endsWith('Jones.')
      && [...document.querySelectorAll('.tr-out .tok')].filter((x) => x.dataset.key === 'Sarah Jones').length === 2, null, { timeout: 5000 });
    assert.equal(await page.$$eval('.tr-out .tok', (t) => t.filter((x) => x.dataset.key === 'Sarah Jones').length), 2);
    assert.equal(await page.$$eval('button.tr-chip', (c) => c.filter((x) => x.dataset.key === 'Sarah Jones').length), 1);
    await page.click('button.tr-chip[data-key="Sarah Jones"]');
    assert.equal(await countText(page), '2 found, 1 kept');
    assert.match(await outText(page), /Sarah Jones met Sarah Jones\.$/);
    assert.equal(await page.$eval('button.tr-chip.kept', (c) => c.getAttribute('aria-pressed')), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'Sarah Jones');
    assert.equal(await stored(page), null, 'keeping stores nothing');

    // Switch style in the Rules sheet; the rules are stored, the keep list is not.
    await page.click('.tr-in .ph button[aria-controls="tr-rules"]');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Done');
    await page.click('.tr-styles .b[data-style="tags"]');
    assert.equal(await outText(page), 'Mail [EMAIL] or call [PHONE]. Sarah Jones met Sarah Jones.');
    const rec = await stored(page);
    assert.equal(rec.style, 'tags');
    assert.ok(!JSON.stringify(rec).includes('Sarah'));
    await page.uncheck('.tr-toggle input[data-key="phone"]');
    assert.equal(await outText(page), 'Mail [EMAIL] or call 555-123-4567. Sarah Jones met Sarah Jones.');
    assert.equal(await page.textContent('.tr-rules-n'), '9 of 11');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#tr-rules', (el) => el.hidden), true);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-controls')), 'tr-rules');

    await page.click('.tr-outpane .ph .b:not(.bp)');
    await toastSays(page, 'Copied. 1 replaced, 1 kept.');
    assert.deepEqual(await callsOf(page, 'writeClipboardText'), [['Mail [EMAIL] or call 555-123-4567. Sarah Jones met Sarah Jones.']]);

    await page.click('.tr-outpane .bp');
    await toastSays(page, 'Saved the redacted text.');
    assert.deepEqual(await callsOf(page, 'saveFile'), [[{ defaultName: 'redacted.txt', kind: 'text', text: 'Mail [EMAIL] or call 555-123-4567. Sarah Jones met Sarah Jones.' }]]);
    await screenshot(page, 'text-redactor.png');

    // Closing the panel empties the input and forgets kept words; the rules stay.
    await page.evaluate(() => window.__emit('panel-closed'));
    assert.equal(await page.$eval('.tr-ta', (ta) => ta.value), '');
    await pasteInto(page, '.tr-ta', 'Sarah Jones called.');
    await outSays(page, '[NAME] called.');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('words typed in the Rules sheet while the box is empty leave the empty output as it is', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    await page.click('.tr-in .ph button[aria-controls="tr-rules"]');
    const emptyLine = () => page.evaluate(() => {
      const el = document.querySelector('.tr-out .tr-empty');
      const same = el !== null && el === window.__empty;
      window.__empty = el;
      return { shown: el !== null, same };
    });
    assert.deepEqual(await emptyLine(), { shown: true, same: false });
    await page.focus('#tr-custom');
    await page.keyboard.type('Grace Chapel\nÉglise Saint-Étienne');
    await frames(page);
    assert.deepEqual(await emptyLine(), { shown: true, same: true });
    // The words apply to text, and an emptied box says so again.
    await page.keyboard.press('Escape');
    await pasteInto(page, '.tr-ta', 'Coffee after the service at Grace Chapel on Sunday.');
    await page.waitForFunction(() => !document.querySelector('.tr-out').textContent.includes('Grace Chapel')
      && document.querySelector('.tr-out').textContent.includes('Coffee'), null, { timeout: 5000 });
    await page.fill('.tr-ta', '');
    await page.waitForSelector('.tr-out .tr-empty');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a keystroke shows in the mirror at once and in the output after a pause; Copy takes the new text at once', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    // The view makes keystrokes wait for a pause while its redraws are slow,
    // and on a loaded machine even this short text's redraw can pass that
    // mark. The clock it reads runs twenty times slower here, so what is
    // checked is the fast path: a keystroke after a fast redraw.
    await page.evaluate(() => {
      const real = performance.now.bind(performance);
      const t0 = real();
      performance.now = () => t0 + (real() - t0) / 20;
    });
    await pasteInto(page, '.tr-ta', 'Write to José Núñez at jose.nunez@example.org');
    // A paste draws the output at once.
    await frames(page);
    assert.equal(await outText(page), 'Write to Person A at Email A');
    // A keystroke, and Copy pressed before the output pane follows it.
    const copied = await page.evaluate(async () => {
      const ta = document.querySelector('.tr-ta');
      ta.setRangeText(' or 555-123-4567', ta.value.length, ta.value.length, 'end');
      ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: ' or 555-123-4567' }));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const mirror = [...document.querySelectorAll('.tr-mirror .hl')].map((m) => m.textContent);
      const before = window.__bridgeCalls.length;
      [...document.querySelectorAll('.tr-outpane .ph .b')].find((b) => b.textContent === 'Copy').click();
      await new Promise((r) => setTimeout(r, 0));
      return { mirror, calls: window.__bridgeCalls.slice(before).map((c) => c.args) };
    });
    assert.deepEqual(copied.mirror, ['José Núñez', 'jose.nunez@example.org', '555-123-4567']);
    assert.deepEqual(copied.calls, [['Write to Person A at Email A or Phone A']]);
    await outSays(page, 'Write to Person A at Email A or Phone A');
    assert.equal(await countText(page), '3 found');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('failed copy, cancelled and failed saves', async () => {
    const { page, context } = await openTool(browser, server, 'text');
    await pasteInto(page, '.tr-ta', 'sarah@example.com');
    await outSays(page, 'Email A');
    for (const [copy, save, copyToast, saveToast] of [
      [{ ok: false }, { ok: false, cancelled: true }, 'The text could not be copied.', null],
      [undefined, { ok: false }, 'The text could not be copied.', 'The file could not be saved.'],
    ]) {
      await page.evaluate(([c, sv]) => {
        window.__saves = 0;
        window.__ZELK_BRIDGE__.writeClipboardText = async () => c;
        window.__ZELK_BRIDGE__.saveFile = async () => { window.__saves += 1; return sv; };
      }, [copy, save]);
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.click('.tr-outpane .ph .b:not(.bp)');
      await toastSays(page, copyToast);
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.click('.tr-outpane .bp');
      if (saveToast) await toastSays(page, saveToast);
      else {
        await page.waitForFunction(() => window.__saves === 1);
        await frames(page);
        assert.equal(await page.textContent('#toast'), '');
      }
    }
    await context.close();
  });

  test('opening files: text, another type, and one too large for the tool', async () => {
    const { page, context } = await openTool(browser, server, 'text');
    await page.setInputFiles('.tr-in input[type="file"]', { name: 'notes.md', mimeType: '', buffer: Buffer.from('Call 555-123-4567') });
    await page.waitForFunction(() => document.querySelector('.tr-ta').value === 'Call 555-123-4567');
    assert.equal(await outText(page), 'Call Phone A');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'tr-ta');

    await page.setInputFiles('.tr-in input[type="file"]', { name: 'pic.png', mimeType: 'image/png', buffer: Buffer.from('x') });
    await toastSays(page, 'Opens .txt and .md files only.');
    // The large file is made in the page: handing 8 MiB through the driver
    // is slow on a busy machine.
    await page.evaluate(() => {
      const input = document.querySelector('.tr-in input[type="file"]');
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(8 * 1024 * 1024 + 1).fill(97)], 'big.txt', { type: 'text/plain' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await toastSays(page, 'That file is too large for this tool.');
    assert.equal(await page.$eval('.tr-ta', (ta) => ta.value), 'Call 555-123-4567');
    await context.close();
  });

  test('what is copied and saved keeps the space after a card number, as the output shows it', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    const text = 'Pledge for the roof fund from Zoë: Card 4111 1111 1111 1111 expires 09/27.\nCard 5500\t0000\t0000\t0004\tdeclined twice, please call.';
    const want = 'Pledge for the roof fund from Zoë: Card Card A expires 09/27.\nCard Card B\tdeclined twice, please call.';
    await pasteInto(page, '.tr-ta', text);
    await outSays(page, want);
    await page.click('.tr-outpane .ph .b:not(.bp)');
    await toastSays(page, 'Copied. 2 replaced.');
    assert.deepEqual(await callsOf(page, 'writeClipboardText'), [[want]]);
    await page.click('.tr-outpane .bp');
    await toastSays(page, 'Saved the redacted text.');
    assert.deepEqual(await callsOf(page, 'saveFile'), [[{ defaultName: 'redacted.txt', kind: 'text', text: want }]]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('pasted markup stays text in the mirror, the output and the chips', async () => {
    const { page, context } = await openTool(browser, server, 'text');
    const before = await hostileTrace(page);
    await pasteInto(page, '.tr-ta', `${HOSTILE} from Sarah Jones`);
    await page.waitForFunction(() => document.querySelector('.tr-out').textContent.startsWith('<img src=x onerror='));
    assert.deepEqual(await hostileTrace(page), before);
    assert.deepEqual(before.csp, []);
    await context.close();
  });

  test('a long text is redacted off the page thread, drawn near the view first, and copied whole', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    const lines = [];
    for (let i = 0; lines.join('\n').length < 200 * 1024; i++) {
      lines.push(`Line ${i}: write to person${i}@example.org or call 555-123-${String(1000 + (i % 9000))} about the chairs.`);
    }
    const text = lines.join('\n');
    await pasteInto(page, '.tr-ta', text);
    await page.waitForFunction(() => document.querySelector('.tr-count').textContent !== '0 found', null, { timeout: 20000 });
    const want = await expected(page, text);
    assert.equal(await countText(page), `${want.count} found`);
    assert.ok(await page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/js/redactor-worker.js'))),
      'the worker was loaded under the page policy');
    // Blocks far below the view wait empty; scrolled to, they are drawn.
    const firstFull = await page.$eval('.tr-out', (el) => el.firstChild.textContent);
    assert.ok(firstFull.length > 0 && want.text.startsWith(firstFull));
    assert.equal(await page.$eval('.tr-out', (el) => el.lastChild.textContent), '');
    await page.$eval('.tr-out', (el) => { el.scrollTop = el.scrollHeight; });
    await page.waitForFunction(() => document.querySelector('.tr-out').lastChild.textContent !== '', null, { timeout: 5000 });
    const last = await page.$eval('.tr-out', (el) => el.lastChild.textContent);
    assert.ok(want.text.endsWith(last));
    // So are the chips, whose list the worker found: the first ones drawn at
    // once, the last group when scrolled to, every chip once.
    const chipTexts = (sel) => page.$$eval(sel, (els) => els.map((el) => el.textContent));
    const shownFirst = await chipTexts('.tr-chips > .tr-chip-group:first-child .tr-chip-text');
    assert.deepEqual(shownFirst, want.chips.slice(0, shownFirst.length));
    assert.ok(shownFirst.length > 0 && shownFirst.length < want.chips.length);
    assert.equal(await page.$eval('.tr-chips', (el) => el.lastChild.textContent), '');
    await page.$eval('.tr-matches', (el) => { el.scrollTop = el.scrollHeight; });
    await page.waitForFunction(() => document.querySelector('.tr-chips').lastChild.textContent !== '', null, { timeout: 5000 });
    const shownLast = await chipTexts('.tr-chips > .tr-chip-group:last-child .tr-chip-text');
    assert.deepEqual(shownLast, want.chips.slice(want.chips.length - shownLast.length));
    await page.click('.tr-outpane .ph .b:not(.bp)');
    await toastSays(page, `Copied. ${want.count} replaced.`);
    assert.ok((await callsOf(page, 'writeClipboardText'))[0][0] === want.text, 'the copy is the whole redacted text');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the worker is made when the box takes focus; a pasted long text goes to it in the paste itself, a second one once it answers', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    await page.evaluate(() => {
      window.__made = 0;
      window.__posted = [];
      const Made = window.Worker;
      window.Worker = class extends Made {
        constructor(...args) {
          super(...args);
          window.__made += 1;
        }
        postMessage(m, ...rest) {
          window.__posted.push(m && m.job ? m.job.text.length : -1);
          return super.postMessage(m, ...rest);
        }
      };
    });
    assert.equal(await page.evaluate(() => window.__made), 0, 'no worker before the box is used');
    await page.focus('.tr-ta');
    assert.equal(await page.evaluate(() => window.__made), 1, 'focus makes the worker ahead of a paste');
    const line = (i) => `Zeile ${i}: schreib an person${i}@example.org oder ruf 555-123-${String(1000 + (i % 9000))} an, wegen der Stühle.`;
    const block = (from, n) => Array.from({ length: n }, (_, k) => line(from + k)).join('\n');
    const first = block(0, 900);
    const second = block(5000, 1200);
    const seen = await page.evaluate(([a, b]) => {
      const ta = document.querySelector('.tr-ta');
      const paste = (t) => {
        ta.value = t;
        ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: null }));
        return window.__posted.slice();
      };
      // Read before any frame: the first paste's job is already posted; the
      // second waits while the first is away.
      return [paste(a), paste(b)];
    }, [first, second]);
    assert.deepEqual(seen, [[first.length], [first.length]]);
    const want = await expected(page, second);
    await page.waitForFunction((n) => document.querySelector('.tr-count').textContent === `${n} found`, want.count, { timeout: 20000 });
    assert.ok(await page.evaluate(() => window.__posted.length) <= 2, 'no job is posted for a text already replaced');
    assert.equal(await page.evaluate(() => window.__made), 1);
    assert.equal(await page.$eval('.tr-out', (el) => el.firstChild.textContent.slice(0, 40)), want.text.slice(0, 40));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('typing in the middle of a long text redraws the blocks it touched; every block then shows the new text', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    const lines = [];
    for (let i = 0; lines.join('\n').length < 120 * 1024; i++) {
      lines.push(i % 5 === 2 ? '' : `Line ${i}: write to person${i}@example.org, Sarah Jones or call 555-123-${String(1000 + (i % 9000))}.`);
    }
    await pasteInto(page, '.tr-ta', lines.join('\n'));
    await page.waitForFunction(() => document.querySelector('.tr-count').textContent !== '0 found', null, { timeout: 20000 });
    // Five letters halfway down written over in one edit: the blocks stay
    // where they were, and only the one holding the edit is made anew.
    await page.evaluate(() => {
      const ta = document.querySelector('.tr-ta');
      const at = ta.value.indexOf('write', ta.value.length >> 1);
      ta.scrollTop = (ta.scrollHeight - ta.clientHeight) / 2;
      ta.dispatchEvent(new Event('scroll'));
      window.__kept = new Set([...document.querySelector('.tr-out').children, ...document.querySelector('.tr-mirror').children]);
      ta.setRangeText('ZZZZZ', at, at + 5, 'end');
      ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'ZZZZZ' }));
    });
    // The mirror shows a keystroke at once, the output once typing pauses.
    await page.waitForFunction(() => document.querySelector('.tr-mirror').textContent.includes('ZZZZZ')
      && [...document.querySelector('.tr-out').children].some((k) => !window.__kept.has(k)), null, { timeout: 20000 });
    const made = await page.evaluate(() => ['.tr-out', '.tr-mirror'].map((sel) => {
      const kids = [...document.querySelector(sel).children];
      return [kids.filter((k) => !window.__kept.has(k)).length, kids.length];
    }));
    assert.deepEqual(made.map(([n]) => n), [1, 1], `blocks made anew (of all): ${JSON.stringify(made)}`);
    assert.ok(made.every(([, of]) => of > 10));
    // Then typed: the tail shifts and a finding is added.
    await page.keyboard.type(' and ann@example.com');
    const text = await page.$eval('.tr-ta', (ta) => ta.value);
    assert.ok(text.includes('ZZZZZ and ann@example.com'));
    const want = await expected(page, text);
    await page.waitForFunction((n) => document.querySelector('.tr-count').textContent === `${n} found`
      && document.querySelector('.tr-mirror').textContent.includes('ZZZZZ and ann@example.com'), want.count, { timeout: 20000 });
    // Every block drawn (both boxes walked through), then read whole.
    const whole = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const out = document.querySelector('.tr-out');
      for (let y = 0; y < out.scrollHeight + 1000; y += 1000) {
        out.scrollTop = y;
        await frame();
      }
      const ta = document.querySelector('.tr-ta');
      for (let y = 0; y < ta.scrollHeight + 1000; y += 1000) {
        ta.scrollTop = y;
        ta.dispatchEvent(new Event('scroll'));
      }
      return { out: out.textContent, mirror: document.querySelector('.tr-mirror').textContent };
    });
    assert.ok(whole.out === want.text, 'the output is the whole redacted text');
    assert.ok(whole.mirror === `${text} `, 'the mirror is the whole text');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the mirror sets the text as the box does: the same type settings, every paragraph wrapped into as many lines', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    // What decides where a glyph stands and where a line wraps.
    const looks = await page.evaluate(() => {
      const props = ['font-family', 'font-size', 'font-weight', 'font-style', 'font-stretch', 'font-kerning', 'font-variant-ligatures',
        'font-feature-settings', 'font-variation-settings', 'font-optical-sizing', 'text-rendering', 'letter-spacing', 'word-spacing',
        'line-height', 'padding-top', 'padding-left', 'padding-right', 'white-space', 'overflow-wrap', 'word-break', 'tab-size',
        'text-transform', 'direction'];
      const [ta, mirror] = ['.tr-ta', '.tr-mirror'].map((sel) => getComputedStyle(document.querySelector(sel)));
      return props.map((p) => [p, ta.getPropertyValue(p), mirror.getPropertyValue(p)]);
    });
    for (const [prop, box, mirror] of looks) assert.equal(mirror, box, prop);
    // Paragraphs full of pairs a font kerns or joins (AV, Ty, Yo, fi), some
    // multi-byte text, each long enough to wrap many times: a glyph set a
    // little wider in one than in the other moves a line's end.
    const paragraphs = [
      'Tyra AWAY: Vow, Wyatt, LTA Yvette T. Young, "Avo" P.A. V.W. Ty Ty Te Te To To. ',
      'AVATAR WAVE Toyota, Yolanda Tavares and Fay Vaughan at the office, fine flowers. ',
      'Gemeindehaus — Café am Sonntag 📅 mit Zoë Weiß, Tel. 555-123-4567, straße Nr. 7; ',
    ];
    for (const p of paragraphs) {
      for (const times of [23, 41]) {
        const text = p.repeat(times).trim();
        await pasteInto(page, '.tr-ta', text);
        await page.waitForFunction((t) => document.querySelector('.tr-mirror').textContent === `${t} `, text, { timeout: 5000 });
        const [box, mirror] = await page.evaluate(() => ['.tr-ta', '.tr-mirror'].map((sel) => document.querySelector(sel).scrollHeight));
        assert.ok(box > await page.$eval('.tr-ta', (ta) => ta.clientHeight), `${times} times "${p.slice(0, 20)}" is taller than the box`);
        assert.equal(mirror, box, `${times} times "${p.slice(0, 20)}"`);
      }
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a long mirror is laid out from the view to the nearer end, its marks where a whole mirror puts them', async () => {
    const { page, context, errors } = await openTool(browser, server, 'text');
    const lines = [];
    for (let i = 0; lines.join('\n').length < 150 * 1024; i++) {
      // Lines of different lengths, some wrapping, some blank.
      lines.push(i % 7 === 3 ? '' : `${'word '.repeat(i % 23)}mail person${i}@example.org then ${'more '.repeat(i % 11)}`);
    }
    await pasteInto(page, '.tr-ta', lines.join('\n'));
    await page.waitForFunction(() => document.querySelector('.tr-count').textContent !== '0 found', null, { timeout: 20000 });
    // Where the marks in view sit, with the text box scrolled to `at` (a
    // share of its whole scroll); `whole` draws every block (the text box
    // walked through its whole height) and lays every block out first.
    const marksAt = (at, whole) => page.evaluate(async ([share, all]) => {
      const ta = document.querySelector('.tr-ta');
      const mirror = document.querySelector('.tr-mirror');
      if (all) {
        for (let y = 0; y < ta.scrollHeight + 1000; y += 1000) {
          ta.scrollTop = y;
          ta.dispatchEvent(new Event('scroll'));
        }
        if (![...mirror.children].every((b) => b.textContent !== '')) throw new Error('a block of the mirror was never drawn');
        for (const b of mirror.children) b.classList.add('tr-laid');
      }
      ta.scrollTop = Math.round((ta.scrollHeight - ta.clientHeight) * share);
      ta.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const box = ta.getBoundingClientRect();
      const laid = [...mirror.children].filter((b) => b.classList.contains('tr-laid')).length;
      const drawn = [...mirror.children].filter((b) => b.firstChild).length;
      const marks = [...mirror.querySelectorAll('.hl')].map((m) => [m.textContent, m.getBoundingClientRect()])
        .filter(([, r]) => r.bottom > box.top && r.top < box.bottom).map(([t, r]) => `${t}@${Math.round(r.left)},${Math.round(r.top)}`);
      return { laid, drawn, of: mirror.children.length, marks };
    }, [at, whole]);
    const shares = [0, 0.4, 0.65, 1];
    const seen = [];
    for (const at of shares) seen.push(await marksAt(at, false));
    assert.ok(seen[0].laid < seen[0].of / 4, `at the start only the first blocks are laid out: ${seen[0].laid} of ${seen[0].of}`);
    // Blocks far from the view and the nearer end are not even drawn.
    assert.ok(seen[0].drawn < seen[0].of / 4, `at the start only the first blocks are drawn: ${seen[0].drawn} of ${seen[0].of}`);
    for (const [i, at] of shares.entries()) {
      const want = await marksAt(at, true);
      assert.ok(want.marks.length > 0);
      assert.deepEqual(seen[i].marks, want.marks, `scrolled to ${at}`);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
});
