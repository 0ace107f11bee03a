// The Pre-Run Checks panel in the real page: modes and drafts, Check
// clipboard, the shortcut's clipboard, closing the panel, a failing engine.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';
import { paste, modeBtn, visible } from './prerun-helpers.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

const boxText = (page) => page.$eval('.pr-ta', (ta) => ta.value);
const modeOf = (page) => page.$eval('.pr-modes .b.on', (b) => b.dataset.mode);
const clipLine = (page) => page.$eval('.pr-clipmsg', (el) => el.textContent);
const savedMode = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('zelk-work-v1') || '{}').prerunMode);

async function setClipboard(page, answer) {
  await page.evaluate((a) => {
    window.__clipAnswer = a;
    window.__ZELK_BRIDGE__.readClipboardText = async () => {
      window.__bridgeCalls.push({ name: 'readClipboardText', args: [] });
      if (window.__clipAnswer === 'throw') throw new Error('gone');
      return window.__clipAnswer;
    };
  }, answer);
}

describe('Pre-Run panel', () => {
  test('switching modes keeps each draft and saves the mode', async () => {
    const { page, context, errors } = await openPage(browser, server, {});
    assert.equal(await modeOf(page), 'sql');
    assert.equal(await page.textContent('.pr-banner-title'), 'Waiting for SQL.');
    assert.equal(await page.$eval('.pr-ex-n', (e) => e.textContent), ' 1/2');
    await page.click('.pr-ex-btn');
    assert.equal(await page.$eval('.pr-ex-n', (e) => e.textContent), ' 2/2');
    const sqlDraft = 'SELECT Id FROM Person;\n  -- kept as typed  ';
    await paste(page, sqlDraft);
    assert.ok(await visible(page, '.pr-sqlv'));

    await page.click(modeBtn('prompt'));
    assert.equal(await modeOf(page), 'prompt');
    assert.equal(await boxText(page), '');
    assert.equal(await savedMode(page), 'prompt');
    assert.equal(await page.getAttribute('.pr-ta', 'aria-label'), 'Prompt to check');
    assert.ok(await page.$eval('.pr-ta', (ta) => ta.classList.contains('sans')));
    assert.equal(await page.textContent('.pr-result > .ph .lab'), 'Prompt score');
    assert.equal(await page.$eval('.pr-ex-n', (e) => e.textContent), '');
    await paste(page, 'Only fix the header.');

    await page.click(modeBtn('shell'));
    assert.equal(await boxText(page), '');
    await paste(page, 'ls -la');

    await page.click(modeBtn('sql'));
    assert.equal(await boxText(page), sqlDraft);
    assert.equal(await page.$eval('.pr-ex-n', (e) => e.textContent), ' 1/2');
    assert.equal(await page.textContent('.sqlv-title'), 'Read only');
    await page.click(modeBtn('prompt'));
    assert.equal(await boxText(page), 'Only fix the header.');
    await page.click(modeBtn('shell'));
    assert.equal(await boxText(page), 'ls -la');
    assert.equal(await savedMode(page), 'shell');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a box of spaces checks nothing and keeps the idle banner', async () => {
    const { page, context } = await openPage(browser, server, {});
    await paste(page, '   ');
    assert.ok(!(await page.$eval('.pr-field', (f) => f.classList.contains('is-empty'))));
    assert.equal(await page.textContent('.pr-banner-title'), 'Waiting for SQL.');
    assert.ok(await visible(page, '.pr-empty'));
    await context.close();
  });

  test('Check clipboard with text, empty, unreadable and too large answers', async () => {
    const { page, context, errors } = await openPage(browser, server, { storage: { 'zelk-work-v1': JSON.stringify({ prerunMode: 'prompt' }) } });
    assert.equal(await modeOf(page), 'prompt');
    await paste(page, 'Keep this prompt.');

    await setClipboard(page, { ok: true, text: 'DELETE FROM Person;' });
    await page.click('text=Check clipboard');
    await page.waitForFunction(() => document.querySelector('.pr-ta').value === 'DELETE FROM Person;');
    assert.equal(await modeOf(page), 'sql');
    assert.equal(await savedMode(page), 'sql');
    assert.ok(await visible(page, '.pr-src'));
    assert.equal(await page.textContent('.sqlv-title'), 'Not read only');
    // Editing the text hides the note.
    await page.type('.pr-ta', ' ');
    assert.ok(!(await visible(page, '.pr-src')));
    // The prompt draft was kept.
    await page.click(modeBtn('prompt'));
    assert.equal(await boxText(page), 'Keep this prompt.');
    await page.click(modeBtn('sql'));

    const before = await boxText(page);
    const lines = [
      [{ ok: false, reason: 'empty' }, 'The clipboard has no text to check.'],
      [{ ok: false, reason: 'unreadable' }, 'The clipboard could not be read.'],
      [{ ok: false, reason: 'too_large' }, 'The clipboard text is larger than 2 MB, so it was not checked.'],
      [{ ok: false, reason: 'something new' }, 'The clipboard could not be read.'],
      ['throw', 'The clipboard could not be read.'],
    ];
    for (const [answer, line] of lines) {
      // An edit clears the line between answers.
      await page.evaluate(() => document.querySelector('.pr-ta').dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' })));
      await setClipboard(page, answer);
      await page.click('text=Check clipboard');
      await page.waitForFunction((l) => document.querySelector('.pr-clipmsg').textContent === l, line);
      assert.equal(await boxText(page), before, JSON.stringify(answer));
      assert.ok(!(await visible(page, '.pr-src')));
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the shortcut brings clipboard text or its problem, but not an empty clipboard', async () => {
    const { page, context } = await openPage(browser, server, {});
    await paste(page, 'SELECT 1;');
    await page.evaluate(() => window.__emit('shortcut-show', { clip: { ok: false, reason: 'empty' } }));
    assert.equal(await clipLine(page), '');
    assert.equal(await boxText(page), 'SELECT 1;');
    await page.evaluate(() => window.__emit('shortcut-show', { clip: { ok: false, reason: 'too_large' } }));
    assert.equal(await clipLine(page), 'The clipboard text is larger than 2 MB, so it was not checked.');
    await page.evaluate(() => window.__emit('shortcut-show', { clip: { ok: true, text: 'UPDATE t SET a = 1;' } }));
    assert.equal(await boxText(page), 'UPDATE t SET a = 1;');
    assert.equal(await clipLine(page), '');
    assert.ok(await visible(page, '.pr-src'));
    await context.close();
  });

  test('closing the panel while Check clipboard waits leaves the box empty', async () => {
    const { page, context } = await openPage(browser, server, {});
    await paste(page, 'SELECT 1;');
    await page.evaluate(() => {
      window.__ZELK_BRIDGE__.readClipboardText = () => new Promise((resolve) => { window.__release = () => resolve({ ok: true, text: 'SELECT 2;' }); });
    });
    await page.click('text=Check clipboard');
    await page.evaluate(() => window.__emit('panel-closed'));
    assert.equal(await boxText(page), '');
    await page.evaluate(() => window.__release());
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await boxText(page), '');
    assert.equal(await page.textContent('.pr-banner-title'), 'Waiting for SQL.');
    // Every draft went with it.
    await page.click(modeBtn('shell'));
    assert.equal(await boxText(page), '');
    await context.close();
  });

  test('leaving the tool within the typing pause still checks the whole text', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.click('.pr-ta');
    await page.keyboard.type('DELETE FROM t;');
    // Switch away at once, well inside the 250 ms pause, and look before it ends.
    const title = await page.evaluate(() => {
      document.querySelector('#switcher .sw[data-tool="text"]').click();
      const t = document.querySelector('.sqlv-title');
      return t && !document.querySelector('.pr-sqlv').hidden ? t.textContent : null;
    });
    assert.equal(title, 'Not read only');
    await context.close();
  });

  test('the "i" popover opens, closes on Escape to its button and on a click elsewhere', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.click('.pr-info');
    assert.ok(await visible(page, '#pr-info-pop'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pr-info-pop');
    assert.equal(await page.getAttribute('.pr-info', 'aria-expanded'), 'true');
    await page.keyboard.press('Escape');
    assert.ok(!(await visible(page, '#pr-info-pop')));
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('pr-info')));
    await page.click('.pr-info');
    await page.click('.pr-ta');
    assert.ok(!(await visible(page, '#pr-info-pop')));
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('pr-ta')));
    await context.close();
  });

  // The engines load after the panel's first paint.
  const painted = (page) => page.waitForFunction(() => performance.getEntriesByName('panel-painted').length === 1);
  const bannerTitle = (page) => page.textContent('.pr-banner-title');

  // Opening on Pre-Run Checks (built before the paint) and on another tool
  // (Pre-Run Checks built after it): either way the engines come after the
  // paint and the boot ends once they are here.
  const openings = [
    ['opening on Pre-Run Checks', {}],
    ['opening on another tool', { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'text' }) } }],
  ];
  for (const [name, cfg] of openings) {
    test(`the engines load after the first paint; a check asked for before they arrive runs when they do (${name})`, async () => {
      let arrive;
      const gate = new Promise((resolve) => {
        arrive = resolve;
      });
      const { page, context, errors } = await openPage(browser, server, cfg, { gates: { '/engines/prerun.js': gate }, booted: false });
      await painted(page);
      await page.waitForSelector('.pr-ta', { state: 'attached' });
      const idle = await bannerTitle(page);
      // A paste checks at once when the engines are here; now it waits.
      await paste(page, 'SELECT 1;\nDELETE FROM Person WHERE Id = 3;');
      assert.equal(await bannerTitle(page), idle, 'no result before the engines are here');
      assert.equal(await page.getAttribute('.pr-sqlv', 'hidden'), '');
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-booted')), null,
        'the boot ends once the engines are loaded');
      arrive();
      await page.waitForFunction(() => document.documentElement.getAttribute('data-booted') === 'true');
      await page.waitForFunction(() => !document.querySelector('.pr-sqlv').hidden);
      assert.equal(await page.getAttribute('.pr-sqlv', 'class'), 'pr-sqlv tone-red');
      // Once here, a check answers at once again.
      await paste(page, 'SELECT 1;');
      assert.equal(await page.getAttribute('.pr-sqlv', 'data-state'), 'read_only');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('engines that fail to load: the tool stays and each check shows the incomplete state', async () => {
    const { page, context } = await openPage(browser, server, {}, { routes: { '/engines/prerun.js': 'export const check = ;' } });
    assert.ok(await visible(page, '.pr-ta'));
    for (const [mode, text] of [['sql', 'SELECT 1;'], ['shell', 'ls'], ['prompt', 'Delete the old function.']]) {
      if (mode !== 'sql') await page.click(modeBtn(mode));
      await paste(page, text);
      await page.waitForFunction(() => document.querySelector('.pr-banner-title').textContent === 'Could not be checked in full.');
      assert.equal(await page.getAttribute('.pr-banner', 'class'), 'pr-banner tone-amber', mode);
    }
    await context.close();
  });

  test('an engine that throws shows the amber incomplete state, never the idle banner', async () => {
    const failing = "export * from './prerun.js?real';\nexport function check() { throw new Error('stuck'); }\nexport function checkShell() { throw new Error('stuck'); }\n";
    const { page, context } = await openPage(browser, server, {}, { routes: { '/engines/prerun.js': failing } });
    await paste(page, 'SELECT 1;');
    assert.ok(await visible(page, '.pr-banner'));
    assert.equal(await page.getAttribute('.pr-banner', 'class'), 'pr-banner tone-amber');
    assert.equal(await page.textContent('.pr-banner-title'), 'Could not be checked in full.');
    assert.ok(!(await visible(page, '.pr-empty')));
    assert.ok(!(await visible(page, '.pr-sqlv')));
    await page.click(modeBtn('shell'));
    await paste(page, 'ls');
    assert.equal(await page.textContent('.pr-banner-title'), 'Could not be checked in full.');
    // Another mode's engine still works.
    await page.click(modeBtn('prompt'));
    await paste(page, 'Delete the old function.');
    assert.ok(await visible(page, '.pps'));
    await context.close();
  });
});
