// Real keys (XTEST, through xdotool) and a real pointer on the product's
// window under openbox: the shortcut popover records chords that are also
// the menu's accelerators and chords with Super, and Shift-click on Sidebar
// docks on the other side, where openbox keeps Alt with a press to itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openProductSession, closeSession, hasBuilt, harnessPath, until, x, findWindows, geometry } from './app-helpers.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let display;
let home;
let app;
let win;

// The float frame lies in the right half of the 1600-pixel screen: Sidebar
// docks on the right, its other side is the left.
const FLOAT = { x: 500, y: 120, width: 1040, height: 680 };
const LEFT = { x: 16, y: 16, width: 460, height: 968 };

before(async () => {
  if (skip) return;
  ({ display, home, app, win } = await openProductSession(FLOAT));
});

after(async () => {
  await closeSession({ display, home, app });
});

const running = () => app.child.exitCode === null && app.child.signalCode === null;
const visible = async () => (await findWindows(display, 'Zelkwork')).length === 1;
const field = () => app.js('return document.getElementById("sc-field").value');
const line = () => app.js('return document.getElementById("sc-msg").textContent');
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function focusPanel() {
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  await until(async () => (await x(display, 'xdotool', ['getactivewindow'])).trim() === win, 'the panel focused');
}

async function openPopover() {
  await focusPanel();
  await app.js(`
    const pop = document.getElementById('sc-pop');
    if (pop.hidden) document.getElementById('sc-btn').click();
    return true;`);
  await until(async () => (await app.js('return document.activeElement && document.activeElement.id')) === 'sc-field',
    'the shortcut field focused');
}

const RESERVED = 'The desktop or this app already uses that key combination. Choose another.';

test('while the popover records, Ctrl+Q and Ctrl+W reach it: the app neither quits nor hides', { skip }, async () => {
  await openPopover();
  await x(display, 'xdotool', ['key', 'ctrl+q']);
  await until(async () => (await field()) === 'Ctrl + Q', 'Ctrl + Q in the field');
  assert.equal(await line(), RESERVED);
  await x(display, 'xdotool', ['key', 'ctrl+w']);
  await until(async () => (await field()) === 'Ctrl + W', 'Ctrl + W in the field');
  assert.equal(await line(), RESERVED);
  assert.ok(running(), 'the app is still running');
  assert.ok(await visible(), 'the panel is still shown');
  assert.equal(await app.js('return document.getElementById("sc-pop").hidden'), false);

  // Closed, the popover no longer takes them: Ctrl+W closes the panel as the
  // footer says, and the keys that follow reach the page again.
  await x(display, 'xdotool', ['key', 'Escape']);
  await until(() => app.js('return document.getElementById("sc-pop").hidden'), 'the popover closed');
  const from = app.lines.length;
  await x(display, 'xdotool', ['key', 'ctrl+w']);
  await until(async () => !(await visible()), 'the panel closed by Ctrl+W');
  assert.ok(running());
  await x(display, 'xdotool', ['key', 'ctrl+shift+h']);
  await until(visible, 'the panel shown again');
  await app.waitFor((m) => m.event === 'shortcut', 'the shortcut press', 10000, from);
  await openPopover();
  await x(display, 'xdotool', ['key', 'ctrl+alt+k']);
  await until(async () => (await field()) === 'Ctrl + Alt + K', 'a key after the accelerator reaches the page');
  await x(display, 'xdotool', ['key', 'Escape']);
});

test('a chord with Super is recorded and saved as the global shortcut', { skip }, async () => {
  await openPopover();
  await x(display, 'xdotool', ['key', 'super+k']);
  await until(async () => (await field()) === 'Super + K', 'Super + K in the field');
  assert.equal(await line(), '');
  await x(display, 'xdotool', ['key', 'Return']);
  await until(() => app.js('return document.getElementById("sc-pop").hidden'), 'the popover closed by Save');
  const state = await app.js('return await window.__ZELK_IPC__.invoke("get_native_state", {})');
  assert.equal(state.shortcut, 'Command+K');
  assert.equal(state.shortcutError, null);
  // The saved chord works: Super+K hides the focused panel.
  await focusPanel();
  await x(display, 'xdotool', ['key', 'super+k']);
  await until(async () => !(await visible()), 'the panel hidden by Super+K');
  await x(display, 'xdotool', ['key', 'super+k']);
  await until(visible, 'the panel shown by Super+K');
});

test('Shift-click on Sidebar docks on the other side, as its hint says', { skip }, async () => {
  await focusPanel();
  assert.equal(await app.js('return document.getElementById("win-dock").title'),
    'Sidebar: dock to the side of this screen. Shift-click for the other side');
  const g = await geometry(display, win);
  const r = await app.js(`const r = document.getElementById('win-dock').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  await x(display, 'xdotool', ['mousemove', String(Math.round(g.x + r.x)), String(Math.round(g.y + r.y))]);
  await x(display, 'xdotool', ['keydown', 'shift', 'click', '1', 'keyup', 'shift']);
  await until(async () => same(await geometry(display, win), LEFT), 'docked on the left', 10000, 100);
  assert.equal(await app.js('return document.getElementById("win-dock").getAttribute("aria-pressed")'), 'true');
});
