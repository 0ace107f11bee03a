// The Grid Checker's text box in the real page on WebKitGTK, driven by the
// keyboard: a grid put on the X clipboard by another program (xclip) pasted
// with Ctrl+V (WebKitGTK's paste event carries no text for a key press; the
// box reads the clipboard through the bridge), typing, Enter, Backspace
// across two blocks of lines, undo and redo (the menu's Undo and Redo reach
// the box; a text field keeps WebKit's own), select all and delete.
// Select All reaches the box as Ctrl+A.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { hasBuilt, harnessPath, root, openSession, closeSession, findWindows, until, x } from './app-helpers.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let session = {};

before(async () => {
  if (!skip) session = await openSession(join(root, 'dist'));
});
after(() => closeSession(session));

async function xclipIn(display, text) {
  const p = spawn('xclip', ['-selection', 'clipboard', '-i'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  p.stdin.end(text);
  await new Promise((r) => p.once('exit', r));
  await until(async () => (await x(display, 'xclip', ['-selection', 'clipboard', '-o']).catch(() => '')) === text, 'xclip to own the clipboard');
}

test('the grid box pastes, edits, undoes and clears by the keys in WebKitGTK', { skip }, async () => {
  const { app, display } = session;
  await until(async () => (await app.js('return document.documentElement.dataset.booted || ""')) === 'true', 'the booted page', 30000);
  await app.js(`document.querySelector('.sw[data-tool="grid"]').click(); return true`);
  await until(() => app.js('return !!document.querySelector(".gv-ta")'), 'the Grid Checker');
  const value = () => app.js('return document.querySelector(".gv-ta").value');
  const read = () => app.js('const r = document.querySelector(".gv-read"); return r.hidden ? "" : r.textContent');
  const key = (...keys) => x(display, 'xdotool', ['key', '--delay', '30', ...keys]);

  const rows = ['PersonId\tGift\tNote'];
  for (let i = 0; i < 450; i++) rows.push(`${i}\t${i * 3}\tline ${i}`);
  const plain = rows.join('\n');
  await xclipIn(display, rows.join('\r\n'));

  const [win] = await until(async () => {
    const found = await findWindows(display, 'Zelkwork');
    return found.length === 1 && found;
  }, 'the window');
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  await app.js('document.querySelector(".gv-ta").focus(); return true');
  await key('ctrl+v');
  await until(async () => (await read()) === '450 rows and 3 columns read.', 'the pasted grid read', 20000);
  assert.equal(await value(), plain);

  // The caret moves by lines into the next block of lines.
  await app.js(`const b = document.querySelector('.gv-ta');
    const first = b.children[0].firstChild;
    document.getSelection().collapse(first, first.data.lastIndexOf('\\n') + 1);
    return true`);
  await key('Down', 'Down');
  const caretLine = () => app.js(`const b = document.querySelector('.gv-ta');
    const [, at] = b._selection();
    return b.value.slice(0, at).split('\\n').length - 1`);
  await until(async () => (await caretLine()) === 201, 'the caret two lines down, in the second block');

  await key('ctrl+End', 'x', 'Return', 'y');
  await until(async () => (await value()) === `${plain}x\ny`, 'the typed text');
  await until(async () => (await read()) === '451 rows and 3 columns read.', 'the redraw after typing');

  // Backspace at the first line of the second block of lines.
  await app.js(`const b = document.querySelector('.gv-ta');
    const second = b.children[1].firstChild;
    document.getSelection().collapse(second, 0);
    return true`);
  await key('BackSpace');
  const lines = `${plain}x\ny`.split('\n');
  const joined = [...lines.slice(0, 199), lines[199] + lines[200], ...lines.slice(201)].join('\n');
  await until(async () => (await value()) === joined, 'the two lines joined');

  await key('ctrl+z');
  await until(async () => (await value()) === `${plain}x\ny`, 'the Backspace undone');
  await key('ctrl+z', 'ctrl+z', 'ctrl+z');
  await until(async () => (await value()) === plain, 'the typing undone');
  await key('ctrl+z');
  await until(async () => (await value()) === '', 'the paste undone');
  await key('ctrl+shift+z');
  await until(async () => (await value()) === plain, 'the paste redone');

  // Select All reaches the box too: the whole text is selected without
  // selecting every block of lines.
  await key('ctrl+a');
  await until(() => app.js('return document.querySelector(".gv-ta").classList.contains("all")'), 'the whole text selected');
  await key('Delete');
  await until(async () => (await value()) === '' && (await read()) === '', 'the box emptied');
  assert.equal(await app.js('return document.activeElement === document.querySelector(".gv-ta")'), true);

  // A text field still undoes by WebKit's own history (the menu's Undo
  // offers itself to the grid box only).
  await app.js('document.querySelector("#gv-terms").focus(); return true');
  await key('a', 'b', 'c');
  await until(async () => (await app.js('return document.querySelector("#gv-terms").value')) === 'abc', 'the typed terms');
  await key('ctrl+z');
  await until(async () => (await app.js('return document.querySelector("#gv-terms").value')) === '', 'the terms undone');
  await key('ctrl+shift+z');
  await until(async () => (await app.js('return document.querySelector("#gv-terms").value')) === 'abc', 'the terms redone');
});
