// The Grid Checker's text box, driven by keys and the clipboard as a person
// would: paste (tabs and line ends kept, CR LF read as "\n"), typing, Enter,
// Backspace across two blocks of lines, select all and delete, undo and
// redo of typing and of the paste, copy and cut, the empty hint, Clear and
// the panel closing, its role and name, and the redraw after typing.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';
import { openTool, toastSays } from './tool-helpers.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

const BOX = '.gv-ta';
const value = (page) => page.$eval(BOX, (b) => b.value);
const readLine = (page, t) => page.waitForFunction((x) => document.querySelector('.gv-read').textContent === x && !document.querySelector('.gv-read').hidden, t);
const blockLines = (page) => page.$$eval(`${BOX} > .gv-box-block`, (els) => els.map((e) => e.textContent.split('\n').length));

async function openBox(opts) {
  const o = await openTool(browser, server, 'grid', {}, opts);
  await o.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  return o;
}

const putOnClipboard = (page, text, html) => page.evaluate(async ([t, m]) => {
  const parts = { 'text/plain': new Blob([t], { type: 'text/plain' }) };
  if (m) parts['text/html'] = new Blob([m], { type: 'text/html' });
  await navigator.clipboard.write([new ClipboardItem(parts)]);
}, [text, html]);
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

// Puts the caret at a text offset of the box (the start of a line here).
const caretAtLine = (page, line) => page.$eval(BOX, (b, n) => {
  let at = 0;
  for (let i = 0; i < n; i++) at = b.value.indexOf('\n', at) + 1;
  const [node, off] = b._pointAt(at);
  document.getSelection().collapse(node, off);
}, line);

// A grid of `n` rows under a header, with CR LF line ends.
const gridText = (n) => {
  const rows = ['PersonId\tGift\tNote'];
  for (let i = 0; i < n; i++) rows.push(`${i}\t${i * 3}\tline ${i}`);
  return rows.join('\r\n');
};

describe('Grid box', () => {
  test('paste, type, Enter, Backspace across blocks, then undo and redo each step', async () => {
    const { page, context, errors } = await openBox();
    const pasted = gridText(450);
    const plain = pasted.replaceAll('\r\n', '\n');
    await putOnClipboard(page, pasted);
    await page.focus(BOX);
    await page.keyboard.press('Control+V');
    await readLine(page, '450 rows and 3 columns read.');
    assert.equal(await value(page), plain);
    assert.deepEqual(await blockLines(page), [200, 200, 51]);

    // Typing at the end, Enter and more typing; the redraw follows the keys.
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\tx');
    await page.keyboard.press('Enter');
    await page.keyboard.insertText('450\t1\tlast');
    await readLine(page, '451 rows and 3 columns read.');
    assert.equal(await value(page), `${plain}\tx\n450\t1\tlast`);
    assert.equal(await page.$eval(BOX, (b) => document.activeElement === b), true);

    // Backspace at the first line of the second block joins it to the line
    // before, across the blocks.
    await caretAtLine(page, 200);
    await page.keyboard.press('Backspace');
    const lines = plain.split('\n');
    const joined = [...lines.slice(0, 199), lines[199] + lines[200], ...lines.slice(201)].join('\n');
    assert.equal(await value(page), `${joined}\tx\n450\t1\tlast`);
    assert.equal((await blockLines(page)).reduce((a, b) => a + b), 451);

    // Undo: the Backspace, the typed line, the Enter, the typed tab and x,
    // the paste; then redo the paste and the typing.
    const undo = async () => page.keyboard.press('Control+Z');
    await undo();
    assert.equal(await value(page), `${plain}\tx\n450\t1\tlast`);
    await undo();
    assert.equal(await value(page), `${plain}\tx\n`);
    await undo();
    assert.equal(await value(page), `${plain}\tx`);
    await undo();
    assert.equal(await value(page), plain);
    await undo();
    assert.equal(await value(page), '');
    await page.waitForFunction(() => document.querySelector('.gv-results').hidden && document.querySelector('.gv-field').classList.contains('is-empty'));
    await page.keyboard.press('Control+Shift+Z');
    assert.equal(await value(page), plain);
    await readLine(page, '450 rows and 3 columns read.');
    await page.keyboard.press('Control+Y');
    assert.equal(await value(page), `${plain}\tx`);
    // A new edit after an undo forgets what could be redone.
    await undo();
    await page.keyboard.type('!');
    await page.keyboard.press('Control+Shift+Z');
    assert.equal(await value(page), `${plain}!`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('select all and delete, the empty hint, Clear, the panel closing, role and name', async () => {
    const { page, context, errors } = await openBox();
    const box = page.getByRole('textbox', { name: 'Vovo grid' });
    assert.equal(await box.getAttribute('aria-multiline'), 'true');
    assert.equal(await page.$eval('.gv-field', (f) => f.classList.contains('is-empty')), true);
    assert.equal(await page.isVisible('.gv-hint'), true);

    // Reached by the keyboard: Shift+Tab from Clear ("Set as previous" is
    // off while the box is empty).
    await page.focus('.gv-in-btns .b:last-child');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Vovo grid');

    await putOnClipboard(page, gridText(300));
    await page.keyboard.press('Control+V');
    await readLine(page, '300 rows and 3 columns read.');
    assert.equal(await page.isVisible('.gv-hint'), false);
    // Select all: copied whole; a move of the caret ends it; typing
    // replaces the whole text.
    await page.keyboard.press('Control+A');
    assert.equal(await page.$eval(BOX, (b) => b.classList.contains('all')), true);
    await page.keyboard.press('Control+C');
    assert.equal(await clipboard(page), gridText(300).replaceAll('\r\n', '\n'));
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Backspace');
    assert.equal(await value(page), gridText(300).replaceAll('\r\n', '\n').slice(0, -1));
    await page.keyboard.press('Control+Z');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Delete');
    assert.equal(await value(page), gridText(300).replaceAll('\r\n', '\n').slice(1));
    await page.keyboard.press('Control+Z');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Id');
    assert.equal(await value(page), 'Id');
    await page.keyboard.press('Control+Z');
    assert.equal(await value(page), gridText(300).replaceAll('\r\n', '\n'));
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Delete');
    assert.equal(await value(page), '');
    assert.equal(await page.$eval(BOX, (b) => b.childNodes.length), 0);
    await page.waitForFunction(() => document.querySelector('.gv-results').hidden);
    assert.equal(await page.isVisible('.gv-hint'), true);
    await page.keyboard.press('Control+Z');
    assert.equal(await value(page), gridText(300).replaceAll('\r\n', '\n'));

    // Typing into the emptied box, then Clear: empty, focused, no results.
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.keyboard.insertText('Id\tEmail\n1\ta@example.org');
    await readLine(page, '1 row and 2 columns read.');
    await page.click('.gv-in-btns .b:last-child');
    assert.equal(await value(page), '');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Vovo grid');
    await page.waitForFunction(() => document.querySelector('.gv-results').hidden);

    await page.keyboard.insertText('Id\tGift\n1\t2');
    await readLine(page, '1 row and 2 columns read.');
    await page.evaluate(() => window.__emit('panel-closed'));
    assert.equal(await value(page), '');
    assert.equal(await page.isVisible('.gv-hint'), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('copy and cut give the exact text; pasted markup stays text; a paste over 8 MiB is refused', async () => {
    const { page, context, errors } = await openBox();
    await putOnClipboard(page, 'Id\tNote\n1\t<img src=x onerror="window.__pwned=1">', '<img src=x onerror="window.__pwned=1"><b>bold</b>');
    await page.focus(BOX);
    await page.keyboard.press('Control+V');
    await readLine(page, '1 row and 2 columns read.');
    assert.equal(await value(page), 'Id\tNote\n1\t<img src=x onerror="window.__pwned=1">');
    assert.deepEqual(await page.$eval(BOX, (b) => [b.querySelectorAll('img,b').length, window.__pwned || 0]), [0, 0]);

    // The first line, tab included, selected by keys.
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('Shift+End');
    await page.keyboard.press('Control+C');
    assert.equal(await clipboard(page), 'Id\tNote');
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Control+X');
    assert.equal(await clipboard(page), 'Id\tNote\n');
    assert.equal(await value(page), '1\t<img src=x onerror="window.__pwned=1">');
    await page.keyboard.press('Control+Z');
    assert.equal(await value(page), 'Id\tNote\n1\t<img src=x onerror="window.__pwned=1">');

    // A paste event carrying no data (WebKitGTK's from the keys) takes the
    // clipboard's text through the bridge; one holding only a file puts in
    // nothing and asks nothing.
    const pasteEvent = (withFile) => page.evaluate((f) => {
      window.__ZELK_BRIDGE__.readClipboardText = async () => {
        window.__reads = (window.__reads || 0) + 1;
        return { ok: true, text: 'Id\tGift\r\n7\t8' };
      };
      const dt = new DataTransfer();
      if (f) dt.items.add(new File(['x'], 'pasted image', { type: 'image/png' }));
      document.querySelector('.gv-ta').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, withFile);
    await page.keyboard.press('Control+A');
    await pasteEvent(true);
    assert.equal(await value(page), 'Id\tNote\n1\t<img src=x onerror="window.__pwned=1">');
    await pasteEvent(false);
    await readLine(page, '1 row and 2 columns read.');
    await page.waitForFunction(() => document.querySelector('.gv-ta').value === 'Id\tGift\n7\t8');
    assert.equal(await page.evaluate(() => window.__reads), 1);
    await page.keyboard.press('Control+Z');
    assert.equal(await value(page), 'Id\tNote\n1\t<img src=x onerror="window.__pwned=1">');

    // Too large: a toast, and the box as it was.
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'x'.repeat(8 * 1024 * 1024 + 1));
      document.querySelector('.gv-ta').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await toastSays(page, 'That text is too large for this tool.');
    assert.equal(await value(page), 'Id\tNote\n1\t<img src=x onerror="window.__pwned=1">');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the page holds a text in blocks with their heights and the break of an empty last line', async () => {
    const { page, context, errors } = await openBox();
    const line = (i) => `r${i}\t${i}`;
    const lines = (n, end = '') => Array.from({ length: n }, (_, i) => line(i)).join('\n') + end;
    // [text, per block: its lines (its height) and whether it ends in a <br>]
    const cases = [
      ['', []],
      ['a\r\nb\rc', [[3, false]]],
      ['x\n', [[2, true]]],
      [lines(400, '\n'), [[200, false], [200, false], [1, true]]],
    ];
    for (const [text, want] of cases) {
      const got = await page.$eval(BOX, (b, t) => {
        b.value = t;
        return [b.value, [...b.children].map((e) => [Number(e.style.getPropertyValue('--lines')), e.lastChild.nodeName === 'BR'])];
      }, text);
      assert.deepEqual(got, [text.replace(/\r\n?/g, '\n'), want], JSON.stringify(text.slice(0, 20)));
    }
    // A large paste lays out only what is in view; the end is reached by
    // keys and shown.
    await page.$eval(BOX, (b, t) => {
      b.value = t;
      b.focus();
    }, lines(10000));
    await page.keyboard.press('Control+End');
    await page.keyboard.type('!');
    assert.ok((await value(page)).endsWith(`${line(9999)}!`));
    const shown = await page.$eval(BOX, (b) => {
      const r = b.getBoundingClientRect();
      const last = b.lastElementChild.getBoundingClientRect();
      return b.scrollTop > 0 && last.bottom > r.top && last.top < r.bottom;
    });
    assert.equal(shown, true);

    // The caret moves by lines and pages into blocks out of view.
    const caretLine = () => page.$eval(BOX, (b) => {
      const [, at] = b._selection();
      return b.value.slice(0, at).split('\n').length - 1;
    });
    const moves = [
      [198, ['ArrowDown', 'ArrowDown', 'ArrowDown'], 201],
      [201, ['ArrowUp', 'ArrowUp'], 199],
      [399, ['ArrowDown'], 400],
      [9999, ['ArrowUp'], 9998],
      [9800, ['ArrowUp'], 9799],
      [5000, ['Control+Home'], 0],
    ];
    for (const [from, keys, want] of moves) {
      // As a click on a line in view puts it.
      await page.$eval(BOX, (b, n) => {
        let at = 0;
        for (let i = 0; i < n; i++) at = b.value.indexOf('\n', at) + 1;
        b._select(at);
      }, from);
      for (const k of keys) await page.keyboard.press(k);
      assert.equal(await caretLine(), want, `${from} ${keys.join(' ')}`);
    }
    await caretAtLine(page, 195);
    await page.keyboard.press('PageDown');
    assert.ok(await caretLine() > 200, 'a page down from near the end of a block goes into the next');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a keystroke edits its block in place, its line count and the break of an empty last line kept right', async () => {
    const { page, context, errors } = await openBox();
    await page.$eval(BOX, (b) => {
      b.value = 'PersonId\tName\n1042\tAnn Müller';
      b.focus();
      b._select(b.value.length);
      window.__block = b.firstElementChild;
      window.__text = b.firstElementChild.firstChild;
    });
    // [value, the same block element, the same text node, its lines, a <br> last]
    const shape = () => page.$eval(BOX, (b) => {
      const el = b.firstElementChild;
      return [b.value, b.children.length === 1 && el === window.__block, el.firstChild === window.__text,
        Number(el.style.getPropertyValue('--lines')), el.lastChild.nodeName === 'BR'];
    });
    await page.keyboard.type('é');
    assert.deepEqual(await shape(), ['PersonId\tName\n1042\tAnn Mülleré', true, true, 2, false]);
    await page.keyboard.press('Enter');
    assert.deepEqual(await shape(), ['PersonId\tName\n1042\tAnn Mülleré\n', true, true, 3, true]);
    await page.keyboard.press('Backspace');
    assert.deepEqual(await shape(), ['PersonId\tName\n1042\tAnn Mülleré', true, true, 2, false]);
    // A block that holds more than its text (as an input method may leave
    // it) is made anew, plain.
    await page.$eval(BOX, (b) => b.firstElementChild.append(document.createElement('span')));
    await page.keyboard.type('!');
    assert.deepEqual(await page.$eval(BOX, (b) => [b.value, b.firstElementChild === window.__block, [...b.firstElementChild.childNodes].map((n) => n.nodeName)]),
      ['PersonId\tName\n1042\tAnn Mülleré!', false, ['#text']]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('text from an input method is read back, redrawn and undone', async () => {
    const { page, context, errors } = await openBox();
    await page.$eval(BOX, (b) => {
      b.value = 'Id\tName\n1\tAnn';
      b.focus();
      b._select(b.value.length);
    });
    const cdp = await context.newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'e', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.imeSetComposition', { text: 'é', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.insertText', { text: 'é' });
    assert.equal(await value(page), 'Id\tName\n1\tAnné');
    await page.waitForFunction(() => document.querySelector('.gv-preview').textContent.includes('Anné'));
    await page.keyboard.type('!');
    assert.equal(await value(page), 'Id\tName\n1\tAnné!');
    await page.keyboard.press('Control+Z');
    await page.keyboard.press('Control+Z');
    assert.equal(await value(page), 'Id\tName\n1\tAnn');
    // Into the empty box, where the browser puts the text straight in it.
    await page.$eval(BOX, (b) => {
      b.value = '';
      b.focus();
    });
    await cdp.send('Input.imeSetComposition', { text: 'か', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.insertText', { text: '仮名' });
    assert.equal(await value(page), '仮名');
    assert.deepEqual(await page.$eval(BOX, (b) => [...b.childNodes].map((n) => n.nodeType === 1 && n.classList.contains('gv-box-block'))), [true]);
    await page.keyboard.type('!');
    assert.equal(await value(page), '仮名!');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
