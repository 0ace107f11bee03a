// The prompt view in the real page: the marked editor over the text box, its
// gutter, ticks and popover, and the score pane.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';
import { paste, modeBtn, visible, frames } from './prerun-helpers.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

async function promptPage(opts) {
  const opened = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ prerunMode: 'prompt' }) } }, opts);
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

// Every tint box: its mark id, group, and its place relative to the mirror.
const boxes = (page) => page.$$eval('.pps-h', (els) => {
  const m = document.querySelector('.pps-inner').getBoundingClientRect();
  return els.map((b) => {
    const r = b.getBoundingClientRect();
    return { id: b.dataset.id, cls: b.className, top: Math.round(r.top - m.top), left: Math.round(r.left - m.left) };
  });
});

describe('prompt view', () => {
  test('marks stay in place while typing; an edit inside a mark drops only that mark', async () => {
    const { page, context, errors } = await promptPage();
    await paste(page, 'Delete the old function.\nOnly fix the header.\nKeep it tidy.');
    await frames(page);
    assert.ok(await page.$eval('.pr-field', (f) => f.classList.contains('pps-on')));
    const first = await boxes(page);
    const red = first.find((b) => b.cls.includes('g-red'));
    const amber = first.find((b) => b.cls.includes('g-amber'));
    assert.ok(red && amber, JSON.stringify(first));
    assert.equal(await page.$eval('.pps-line .pps-ln', (e) => e.textContent), '1');

    // A new line typed above both marks moves their boxes down with their lines, at once.
    await page.focus('.pr-ta');
    await page.evaluate(() => document.querySelector('.pr-ta').setSelectionRange(0, 0));
    await page.keyboard.press('Enter');
    await frames(page);
    const moved = await boxes(page);
    const lh = 25.5;
    for (const b of [red, amber]) {
      const now = moved.find((x) => x.id === b.id);
      assert.ok(now, `mark ${b.id} kept`);
      assert.ok(Math.abs(now.top - b.top - lh) <= 1, `${b.top} -> ${now.top}`);
      assert.equal(now.left, b.left);
    }
    assert.equal(await page.$$eval('.pps-line', (l) => l.length), 4);
    assert.deepEqual(await page.$$eval('.pps-ln', (l) => l.map((e) => e.textContent)), ['1', '2', '3', '4']);

    // Typing inside "Only" drops that mark at once and keeps the other.
    const onlyAt = await page.$eval('.pr-ta', (ta) => ta.value.indexOf('Only') + 2);
    await page.evaluate((at) => document.querySelector('.pr-ta').setSelectionRange(at, at), onlyAt);
    await page.keyboard.type('x');
    const typed = await boxes(page);
    assert.ok(typed.some((b) => b.id === red.id));
    assert.ok(!typed.some((b) => b.id === amber.id));
    // The caret never moved for measuring.
    assert.equal(await page.$eval('.pr-ta', (ta) => ta.selectionStart), onlyAt + 1);
    // After the pause the engine's result comes back, and the red mark keeps its id.
    await page.waitForTimeout(400);
    assert.ok((await boxes(page)).some((b) => b.id === red.id));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the mirror wraps exactly as the text box', async () => {
    const { page, context } = await promptPage();
    const long = Array.from({ length: 30 }, (_, i) => `Line ${i}: ${'only a rather long sentence that wraps more than once in this box, '.repeat(2)}done.`).join('\n');
    await paste(page, long);
    await frames(page);
    const { inner, scroll } = await page.evaluate(() => ({
      inner: document.querySelector('.pps-inner').offsetHeight,
      scroll: document.querySelector('.pr-ta').scrollHeight,
    }));
    assert.ok(Math.abs(inner - scroll) <= 1, `${inner} vs ${scroll}`);
    await context.close();
  });

  test('reaching 100 lines widens the gutter from 36 to 44 pixels and re-measures the marks', async () => {
    const { page, context } = await promptPage();
    const lines = ['Delete the cache.', ...Array.from({ length: 98 }, (_, i) => `plain line ${i}`)];
    await paste(page, lines.join('\n'));
    await frames(page);
    const gw = () => page.evaluate(() => ({
      prop: document.querySelector('.pr-field').style.getPropertyValue('--pps-gw'),
      margin: getComputedStyle(document.querySelector('.pr-ta')).marginLeft,
    }));
    assert.deepEqual(await gw(), { prop: '36px', margin: '36px' });
    const before = (await boxes(page))[0];
    await page.focus('.pr-ta');
    await page.evaluate(() => { const ta = document.querySelector('.pr-ta'); ta.setSelectionRange(ta.value.length, ta.value.length); });
    await page.keyboard.press('Enter');
    await frames(page);
    assert.deepEqual(await gw(), { prop: '44px', margin: '44px' });
    assert.equal(await page.$eval('.pps-lines', (e) => e.textContent), '100 lines');
    const after = (await boxes(page))[0];
    assert.equal(after.id, before.id);
    assert.equal(after.left - before.left, 8);
    await context.close();
  });

  test('a tick click scrolls its mark a third of the way down and opens its popover', async () => {
    const { page, context } = await promptPage();
    const lines = Array.from({ length: 80 }, (_, i) => `plain line ${i}`);
    lines[39] = 'Then delete the old rows.';
    await paste(page, lines.join('\n'));
    await frames(page);
    const tick = await page.$eval('.pps-tick.g-red', (t) => {
      const r = t.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + 1.5 };
    });
    await page.mouse.click(tick.x, tick.y + 3);
    await frames(page);
    assert.ok(await visible(page, '#pps-pop'));
    assert.equal(await page.$eval('.pps-pop-tag', (e) => e.textContent), 'Hard to undo');
    assert.equal(await page.$eval('.pps-pop-line', (e) => e.textContent), 'line 40');
    assert.equal(await page.$eval('.pps-pop-words', (e) => e.textContent), '“delete”');
    const place = await page.evaluate(() => {
      const ta = document.querySelector('.pr-ta');
      const box = document.querySelector('.pps-h.g-red').getBoundingClientRect();
      return { scroll: ta.scrollTop, offset: box.top - ta.getBoundingClientRect().top - 1.5, third: ta.clientHeight / 3 };
    });
    assert.ok(place.scroll > 0);
    assert.ok(Math.abs(place.offset - place.third) < 3, JSON.stringify(place));
    assert.ok(await page.$eval('.pps-h.g-red', (b) => b.classList.contains('is-hot')));
    // Leaving the strip closes the popover its tick opened.
    await page.mouse.move(tick.x - 200, tick.y);
    assert.ok(!(await visible(page, '#pps-pop')));
    await context.close();
  });

  test('a long prompt gets every box and then every tick, the part in view first', async () => {
    const { page, context } = await promptPage();
    const lines = Array.from({ length: 1200 }, (_, i) => `Step ${i}: delete the old rows.`);
    await paste(page, lines.join('\n'));
    await frames(page);
    // The lines in view have their boxes after the first frame.
    assert.ok(await page.$eval('.pps-line', (l) => l.querySelectorAll('.pps-h').length) === 1);
    await page.waitForFunction(() => document.querySelectorAll('.pps-tick').length > 0);
    assert.equal(await page.$$eval('.pps-h', (b) => b.length), 1200);
    // One tick per mark, but those piled exactly under a later tick of the
    // same kind are not drawn: at most one per place and kind.
    const ticks = await page.$$eval('.pps-tick', (t) => t.map((e) => `${e.style.top} ${e.className}`));
    assert.equal(new Set(ticks).size, ticks.length);
    assert.ok(ticks.length >= 100, String(ticks.length));
    // Packed upwards: the last tick ends at the strip's foot, 4 pixels apart.
    const tops = await page.$$eval('.pps-tick', (t) => t.slice(-3).map((e) => parseFloat(e.style.top)));
    const foot = await page.$eval('.pps-strip', (s) => s.clientHeight - 8 - 3 + 4);
    assert.ok(Math.abs(tops[2] - foot) <= 0.1, `${tops} ${foot}`);
    assert.ok(Math.abs(tops[1] - (tops[2] - 4)) <= 0.1);
    await context.close();
  });

  test('a very long prompt shows its own text at once and its marks once the mirror is made', async () => {
    const { page, context, errors } = await promptPage();
    const lines = Array.from({ length: 6000 }, (_, i) => (i % 3 ? `Plain line ${i}.` : `Step ${i}: delete the old rows.`));
    await paste(page, lines.join('\n'));
    // The first frame: the box draws the text itself, never an empty field.
    const first = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => {
      const f = document.querySelector('.pr-field');
      const ta = document.querySelector('.pr-ta');
      r({ building: f.classList.contains('pps-building'), color: getComputedStyle(ta).color, mirror: getComputedStyle(document.querySelector('.pps-mirror')).opacity });
    })));
    assert.equal(first.building, true);
    assert.notEqual(first.color, 'rgba(0, 0, 0, 0)');
    assert.equal(first.mirror, '0');

    // Typing while it is made starts it over on the new text.
    await page.focus('.pr-ta');
    await page.evaluate(() => document.querySelector('.pr-ta').setSelectionRange(0, 0));
    await page.keyboard.type('Only ');
    await page.waitForFunction(() => !document.querySelector('.pr-field').classList.contains('pps-building'), null, { timeout: 20000 });
    await page.waitForFunction(() => document.querySelectorAll('.pps-tick').length > 0, null, { timeout: 20000 });
    assert.equal(await page.$eval('.pr-ta', (ta) => getComputedStyle(ta).color), 'rgba(0, 0, 0, 0)');
    assert.equal(await page.$$eval('.pps-line', (l) => l.length), 6000);
    assert.equal(await page.$eval('.pps-line .pps-tx', (t) => t.textContent), 'Only Step 0: delete the old rows.');
    // Every red mark kept its word through the restarts. Boxes off screen
    // may still be placed a frame at a time, and a placed line's boxes are
    // made anew, so both are read in one task: an element looked up in one
    // call and measured in the next may be gone by then.
    const red = await page.evaluate(() => {
      const boxes = document.querySelectorAll('.pps-h.g-red');
      return { count: boxes.length, wide: boxes.length > 0 && boxes[0].getBoundingClientRect().width > 0 };
    });
    assert.deepEqual(red, { count: 2000, wide: true });
    // The check after the typing pause marks the new word too.
    await page.waitForFunction(() => document.querySelector('.pps-line').querySelectorAll('.pps-h').length === 2, null, { timeout: 20000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the caret opens a mark popover and announces it once', async () => {
    const { page, context } = await promptPage();
    await paste(page, 'Please delete the old logs today.');
    await frames(page);
    const end = await page.$eval('.pr-ta', (ta) => ta.value.indexOf('delete') + 'delete'.length);
    await page.evaluate((at) => document.querySelector('.pr-ta').setSelectionRange(at + 1, at + 1), end);
    await page.keyboard.press('ArrowLeft');
    assert.ok(await visible(page, '#pps-pop'));
    const said = await page.$eval('.pr-input > .sr-only[role="status"]', (e) => e.textContent);
    assert.ok(said.startsWith('Hard to undo, line 1: “delete”. '), said);
    await page.keyboard.press('Escape');
    assert.ok(!(await visible(page, '#pps-pop')));
    await context.close();
  });

  test('score pane, counts line and the filter', async () => {
    const { page, context } = await promptPage();
    await paste(page, 'Delete the old function.');
    assert.equal(await page.$eval('.pr-counts', (e) => e.textContent), '1 mark in 1 line');
    assert.match(await page.getAttribute('.pps-ring', 'aria-label'), /^Scope clarity \d+ of 100$/);
    await page.click('.pps-col.g-red .pps-num');
    assert.equal(await page.getAttribute('.pps-mirror', 'data-f'), 'g-red');
    assert.equal(await page.$eval('.pps-foot', (e) => e.textContent), 'Showing the 1 red mark.');
    assert.ok(await page.$eval('.pps-col.g-amber', (c) => c.classList.contains('pps-dim')));
    await page.click('.pps-col.g-red .pps-num');
    assert.equal(await page.getAttribute('.pps-mirror', 'data-f'), null);
    // Leaving Prompt mode takes the decoration away; coming back rebuilds it.
    await page.click(modeBtn('sql'));
    assert.equal(await page.$$eval('.pps-mirror', (m) => m.length), 0);
    assert.ok(!(await page.$eval('.pr-field', (f) => f.classList.contains('pps-field'))));
    await page.click(modeBtn('prompt'));
    await frames(page);
    assert.equal(await page.$$eval('.pps-h', (b) => b.length), 1);
    await context.close();
  });
});
