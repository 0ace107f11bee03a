// The desktop services of the shell against a real X server: the clipboard
// (checked with xclip), global hot keys (another X client, xdotool), screens
// with work areas, the accessibility flags and a message dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { until, x, sleep, findWindows, geometry, sessionPerFile, holdKey } from './app-helpers.mjs';

let display;
let home;
let app;
const skip = sessionPerFile((s) => ({ display, home, app } = s));

const xclipOut = (target = 'UTF8_STRING', encoding = 'utf8') =>
  x(display, 'xclip', ['-selection', 'clipboard', '-t', target, '-o'], { encoding });

// Puts text on the clipboard from another client (xclip keeps serving it).
async function xclipIn(text) {
  const p = spawn('xclip', ['-selection', 'clipboard', '-i'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  p.stdin.end(text);
  await new Promise((r) => p.once('exit', r));
  // xclip serves from a child in the background: wait until it owns the
  // selection.
  await until(async () => (await xclipOut().catch(() => null)) === text, 'xclip to own the clipboard');
}

const pageInvoke = (cmd, args) => app.js(`
  try { return await window.__ZELK_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}); }
  catch (e) { return { failed: e }; }`);

test('clipboard text written by the app reads back with xclip, and the other way round', { skip }, async () => {
  const samples = ['plain text', 'ünïcödé ✓ and\nnew lines\ttabs', ' spaced  '];
  for (const text of samples) {
    assert.deepEqual(await app.request('clip-write', { text }), { id: app.nextId - 1, ok: true });
    assert.equal(await xclipOut(), text);
  }
  for (const text of samples) {
    await xclipIn(text);
    const read = await app.request('clip-read');
    assert.deepEqual(read.value, { status: 'text', text, error: '', secret: false });
  }
  // The same through the page's commands, answered from worker threads.
  assert.deepEqual(await pageInvoke('write_clipboard_text', { text: 'from the page' }), { ok: true });
  assert.equal(await xclipOut(), 'from the page');
  await xclipIn('for the page');
  assert.deepEqual(await pageInvoke('read_clipboard_text', {}), { ok: true, text: 'for the page' });
});

test('a PNG image written by the app reads back as PNG', { skip }, async () => {
  assert.equal((await app.request('clip-png')).ok, true);
  const png = await xclipOut('image/png', 'buffer');
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const desc = await new Promise((res, rej) => {
    const p = spawn('convert', ['png:-', '-format', '%w %h %[pixel:p{0,0}] %[fx:p{1,0}.a]', 'info:']);
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.on('exit', (code) => (code === 0 ? res(out) : rej(new Error('convert failed'))));
    p.stdin.end(png);
  });
  const [w, h, first, alpha] = desc.trim().split(' ');
  assert.equal(`${w}x${h}`, '2x1');
  assert.match(first, /^s?rgba?\(255,0,0/);
  assert.ok(Math.abs(Number(alpha) - 128 / 255) < 0.01, `alpha ${alpha}`);
});

test('clearing empties the clipboard, whoever owned it', { skip }, async () => {
  await xclipIn('someone else owns this');
  assert.equal((await app.request('clip-clear')).ok, true);
  await assert.rejects(xclipOut());
  assert.equal((await app.request('clip-read')).value.status, 'empty');
});

test('a hot key held by another X client is reported as taken; a free one works once per press', { skip }, async () => {
  // Control+Alt+K held elsewhere (ControlMask 4 | Mod1Mask 8).
  const release = await holdKey(display, 'k', 12);
  try {
    assert.equal((await app.request('hotkey', { key: 'K', control: true, alt: true })).value, 'taken');
    // The page's way in gives the same answer.
    assert.deepEqual(await pageInvoke('set_shortcut', { accelerator: 'Control+Alt+K' }), { ok: false, error: 'taken' });
  } finally {
    await release();
  }

  assert.equal((await app.request('hotkey', { key: 'J', control: true, shift: true })).value, 'none');
  assert.equal((await app.request('hotkey', { key: 'NoSuchKey', control: true })).value, 'unsupported');
  const from = app.lines.length;
  await x(display, 'xdotool', ['key', 'ctrl+shift+j']);
  await app.waitFor((m) => m.event === 'shortcut' && m.key === 'J', 'the shortcut', 10000, from);
  // With Caps Lock or Num Lock on, the chord still matches.
  for (const [lock, n] of [['Caps_Lock', 2], ['Num_Lock', 3]]) {
    await x(display, 'xdotool', ['key', lock]);
    await x(display, 'xdotool', ['key', 'ctrl+shift+j']);
    await x(display, 'xdotool', ['key', lock]);
    await until(() => app.lines.slice(from).filter((m) => m.event === 'shortcut').length === n, `the press with ${lock}`);
  }
  // Held down long enough to repeat, it still counts once.
  const held = app.lines.length;
  await x(display, 'xdotool', ['keydown', 'ctrl+shift+j']);
  await sleep(1200);
  await x(display, 'xdotool', ['keyup', 'ctrl+shift+j']);
  await sleep(300);
  assert.equal(app.lines.slice(held).filter((m) => m.event === 'shortcut').length, 1);
  // Released, the chord can be taken by others again.
  assert.equal((await app.request('unhotkey', { key: 'J', control: true, shift: true })).value, false);
});

test('screens come with their work areas, and the mouse is where xdotool put it', { skip }, async () => {
  const { value: monitors } = await app.request('monitors');
  assert.equal(monitors.length, 1);
  assert.deepEqual(monitors[0].frame, { x: 0, y: 0, w: 1600, h: 1000 });
  const work = monitors[0].work;
  assert.ok(work.w > 0 && work.w <= 1600 && work.h > 0 && work.h <= 1000, JSON.stringify(work));
  assert.equal(monitors[0].primary, true);
  await x(display, 'xdotool', ['mousemove', '123', '456']);
  assert.deepEqual((await app.request('mouse')).value, { x: 123, y: 456, leftDown: false });
});

test('accessibility flags: no reduced transparency source on Linux', { skip }, async () => {
  const { value } = await app.request('a11y');
  assert.deepEqual(value, { reduceMotion: false, increaseContrast: false, reduceTransparency: false });
});

test('a message dialog answers with the pressed button, the first being the default', { skip }, async () => {
  const answer = app.request('message', { title: 'Install the update', message: 'Zelkwork restarts.', buttons: ['Install', 'Later'] }, 20000);
  const [id] = await until(async () => {
    const out = await x(display, 'xdotool', ['search', '--onlyvisible', '--name', '^Install the update$']).catch(() => '');
    return out.trim() ? out.trim().split('\n') : null;
  }, 'the dialog');
  await x(display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await x(display, 'xdotool', ['key', 'Return']);
  assert.equal((await answer).value, 0);
});

test('the window theme decides the page\'s colour scheme', { skip }, async () => {
  const dark = `return matchMedia('(prefers-color-scheme: dark)').matches`;
  assert.deepEqual(await app.request('theme', { theme: 'dark' }), { id: app.nextId - 1, ok: true, value: true });
  await until(async () => (await app.js(dark)) === true, 'a dark page');
  assert.deepEqual(await app.request('theme', { theme: 'light' }), { id: app.nextId - 1, ok: true, value: false });
  await until(async () => (await app.js(dark)) === false, 'a light page');
  // Following the system again: this desktop has no dark preference.
  assert.equal((await app.request('theme', { theme: 'system' })).value, false);
});

test('asking again for the theme the window has keeps it, and each change still reaches the page', { skip }, async () => {
  const dark = `return matchMedia('(prefers-color-scheme: dark)').matches`;
  // This desktop has no dark preference: "system" is light.
  const steps = [['dark', true], ['dark', true], ['light', false], ['light', false], ['system', false], ['dark', true], ['system', false], ['system', false]];
  for (const [theme, isDark] of steps) {
    assert.equal((await app.request('theme', { theme })).value, isDark, `${theme} after the step before`);
    await until(async () => (await app.js(dark)) === isDark, `the page ${isDark ? 'dark' : 'light'} after ${theme}`);
  }
});

test('the save dialog gives the chosen path, or cancelled', { skip }, async () => {
  const dialog = async (title) => until(async () => {
    const out = await x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch(() => '');
    return out.trim() ? out.trim().split('\n')[0] : null;
  }, 'the save dialog');
  const cancelled = app.request('save', { title: 'Save the grid', name: 'grid.txt' }, 20000);
  await x(display, 'xdotool', ['windowactivate', '--sync', await dialog('Save the grid')]).catch(() => {});
  await x(display, 'xdotool', ['key', 'Escape']);
  assert.deepEqual((await cancelled).value, { cancelled: true, path: null });

  const chosen = app.request('save', { title: 'Save the text', name: 'notes.txt' }, 20000);
  await x(display, 'xdotool', ['windowactivate', '--sync', await dialog('Save the text')]).catch(() => {});
  await sleep(300);
  await x(display, 'xdotool', ['key', 'Return']);
  const { value } = await chosen;
  assert.equal(value.cancelled, false);
  assert.match(value.path, /\/notes\.txt$/);
});

test('set_frame places the window, keeps the minimum size, and the place survives hide and show', { skip }, async () => {
  const real = async () => {
    const [id] = await findWindows(display, 'Zelkwork');
    return geometry(display, id);
  };
  assert.equal((await app.request('set-frame', { x: 100, y: 120, w: 700, h: 600 })).ok, true);
  await until(async () => {
    const g = await real();
    return g.x === 100 && g.y === 120 && g.width === 700 && g.height === 600;
  }, 'the new frame');
  assert.deepEqual((await app.request('frame')).value, { x: 100, y: 120, w: 700, h: 600 });
  assert.equal((await app.request('hide')).visible, false);
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 0, 'the hidden window');
  assert.equal((await app.request('show')).visible, true);
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 1, 'the shown window');
  await sleep(300);
  assert.deepEqual(await real(), { x: 100, y: 120, width: 700, height: 600 });
  // Smaller than the minimum: held at 460 by 480.
  await app.request('set-frame', { x: 100, y: 120, w: 200, h: 100 });
  await until(async () => {
    const g = await real();
    return g.width === 460 && g.height === 480;
  }, 'the minimum size');
});

test('window events: moves, resizes and focus reach the program; a close request does not destroy', { skip }, async () => {
  const from = app.lines.length;
  const seen = (kind, test = () => true) =>
    app.waitFor((m) => m.event === 'window' && m.kind === kind && test(m.frame), `a ${kind} event`, 10000, from);
  await app.request('set-frame', { x: 150, y: 90, w: 800, h: 640 });
  await seen('moved', (f) => f.x === 150 && f.y === 90);
  await seen('resized', (f) => f.w === 800 && f.h === 640);
  // Set-up showed and focused it.
  await app.waitFor((m) => m.event === 'window' && m.kind === 'focused', 'a focused event', 10000, 0);
  const [id] = await findWindows(display, 'Zelkwork');
  await x(display, 'python3', [join(import.meta.dirname, 'tools', 'wm.py'), 'close', id]);
  await seen('close-requested');
  // The program hid it; it is still there to show again.
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 0, 'the hidden window');
  assert.equal((await app.request('show')).visible, true);
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 1, 'the window again');
});
