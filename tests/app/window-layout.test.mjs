// The window layer of the real program under openbox: the global shortcut
// hides and shows the panel, a chord another X client holds is refused as
// taken, and the panel shrinks to a bar on the top edge and comes back to
// its float frame when the bar is clicked. The test program runs with the
// product's own hooks and page, so every step goes through the real
// dispatcher, set-up and window code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  openProductSession, closeSession, hasBuilt, harnessPath, root, buildDir, until, x, sleep, findWindows, geometry, colours, holdKey } from './app-helpers.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let display;
let home;
let app;
let win;

// Xvfb's screen is 1600 by 1000 and openbox keeps no panel. The float frame
// touches the top edge, so the panel shrinks to the top.
const FLOAT = { x: 280, y: 0, width: 1040, height: 680 };
const BAR = { x: 550, y: 0, width: 500, height: 60 };

before(async () => {
  if (skip) return;
  ({ display, home, app, win } = await openProductSession(FLOAT));
});

after(async () => {
  await closeSession({ display, home, app });
});

const visible = async () => (await findWindows(display, 'Zelkwork')).length === 1;
const invoke = (cmd, args = {}) => app.js(`
  try { return await window.__ZELK_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}); }
  catch (e) { return { failed: String(e) }; }`);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function settled(timeout = 10000) {
  let last = null;
  return until(async () => {
    const g = await geometry(display, win);
    const done = last && same(g, last);
    last = g;
    return done && g;
  }, 'the window to settle', timeout, 200);
}

test('Ctrl+Shift+H hides the focused panel and shows it again, focused', { skip }, async () => {
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  await until(async () => (await x(display, 'xdotool', ['getactivewindow'])).trim() === win, 'the panel focused');
  const from = app.lines.length;
  await x(display, 'xdotool', ['key', 'ctrl+shift+h']);
  await until(async () => !(await visible()), 'the panel hidden');
  await app.waitFor((m) => m.event === 'shortcut', 'the first press', 10000, from);
  // Nothing asked the page to clear its inputs: the shortcut hides quietly.
  await x(display, 'xdotool', ['key', 'ctrl+shift+h']);
  await until(visible, 'the panel shown again');
  await until(async () => (await x(display, 'xdotool', ['getactivewindow']).catch(() => '')).trim() === win,
    'the shown panel focused');
  assert.equal(app.lines.slice(from).filter((m) => m.event === 'shortcut').length, 2);
  // A third press, with the panel in front again, hides it again.
  await x(display, 'xdotool', ['key', 'ctrl+shift+h']);
  await until(async () => !(await visible()), 'the panel hidden again');
  await x(display, 'xdotool', ['key', 'ctrl+shift+h']);
  await until(visible, 'the panel back');
});

test('a chord another X client holds answers "taken"; the old shortcut stays', { skip }, async () => {
  // Control+Alt+K held elsewhere (ControlMask 4 | Mod1Mask 8).
  const release = await holdKey(display, 'k', 12);
  try {
    assert.deepEqual(await invoke('set_shortcut', { accelerator: 'Control+Alt+K' }), { ok: false, error: 'taken' });
    assert.deepEqual(await invoke('set_shortcut', { accelerator: 'Control+Q' }), { ok: false, error: 'reserved' });
    const state = await invoke('get_native_state');
    assert.equal(state.shortcut, 'Control+Shift+H');
    assert.equal(state.shortcutError, null);
    assert.equal(state.vibrancyActive, false);
  } finally {
    await release();
  }
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  await x(display, 'xdotool', ['key', 'ctrl+shift+h']);
  await until(async () => !(await visible()), 'the old shortcut still hides the panel');
  await x(display, 'xdotool', ['key', 'ctrl+shift+h']);
  await until(visible, 'and shows it');
});

test('shrunk to the top edge, a click on the bar brings the float frame back', { skip }, async () => {
  assert.deepEqual(await settled(), FLOAT);
  await until(async () => (await colours(display, FLOAT)) > 50, 'the painted page', 30000, 250);
  const answer = await invoke('set_layout', { layout: 'shrink' });
  assert.equal(answer.layout, 'shrink');
  assert.equal(answer.deferred, true);
  assert.equal(answer.barEdge, 'top');
  await until(async () => same(await geometry(display, win), BAR), 'the bar on the top edge', 10000, 100);
  await until(async () => (await app.js('return document.getElementById("panel").classList.contains("layout-shrink")')),
    'the page shrunk');
  await sleep(400);
  const shot = join(buildDir, 'app-bar-top.png');
  await x(display, 'import', ['-window', 'root', '-crop', `${BAR.width}x${BAR.height}+${BAR.x}+${BAR.y}`, '+repage', shot]);
  assert.ok(statSync(shot).size > 1000);
  assert.ok((await colours(display, BAR)) > 20, 'the bar is drawn');

  // A plain click: native code follows the press, finds no drag and opens
  // the panel where the bar was.
  await x(display, 'xdotool', ['mousemove', String(BAR.x + 200), String(BAR.y + 30)]);
  await sleep(100);
  await x(display, 'xdotool', ['click', '1']);
  await until(async () => same(await geometry(display, win), FLOAT), 'the float frame again', 10000, 100);
  assert.deepEqual(await settled(), FLOAT);
  const state = await invoke('get_native_state');
  assert.deepEqual([state.layout, state.prevLayout, state.barEdge], ['float', 'shrink', 'top']);
  await until(async () => !(await app.js('return document.getElementById("panel").classList.contains("layout-shrink")')),
    'the page open again');
});

test('a drag moves the bar to another edge', { skip }, async () => {
  await invoke('set_layout', { layout: 'shrink' });
  await until(async () => same(await geometry(display, win), BAR), 'the bar on the top edge', 10000, 100);
  await sleep(300);
  await x(display, 'xdotool', ['mousemove', String(BAR.x + 200), String(BAR.y + 30)]);
  await x(display, 'xdotool', ['mousedown', '1']);
  for (let i = 1; i <= 15; i++) {
    await x(display, 'xdotool', ['mousemove', String(BAR.x + 200 - i * 40), String(BAR.y + 30 + i * 50)]);
    await sleep(40);
  }
  await x(display, 'xdotool', ['mouseup', '1']);
  // Released at (150, 780): the nearest edge of the bar there is the left.
  const g = await until(async () => {
    const now = await geometry(display, win);
    return now.x === 0 && now.width === 44 && now;
  }, 'the bar on the left edge', 10000, 100);
  assert.equal(g.height, 156);
  await sleep(300);
  await x(display, 'import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', join(buildDir, 'app-bar-left.png')]);
  assert.equal((await invoke('get_native_state')).barEdge, 'left');
  assert.equal(await app.js('return document.getElementById("panel").dataset.barEdge'), 'left');
});

test('with two active inboxes the shrunk panel is the edge strip, sized for them', { skip }, async () => {
  // Two agent inboxes appear in the store; the watcher passes them on and
  // the page mounts the Inbox.
  const store = join(home.dir, 'inbox');
  for (const agent of ['helper', 'docs']) mkdirSync(join(store, 'inboxes', agent, 'history'), { recursive: true });
  writeFileSync(join(store, 'config.json'), JSON.stringify({ hotkeys: { inboxes: {}, pins: {} }, inboxes: ['helper', 'docs'] }));
  await until(async () => (await app.js('return !!document.querySelector(\'#switcher [data-tool="inbox"]\')')),
    'the Inbox in the page', 20000, 250);
  // The strip is on the left edge (the last drag put the bar there): 44
  // wide, 109 + 42 per inbox high.
  await until(async () => (await app.js('const s = document.getElementById("edge-strip"); return !!s && !s.hidden')),
    'the strip shown', 20000, 250);
  const g = await until(async () => {
    const now = await geometry(display, win);
    return now.width === 44 && now.height === 109 + 2 * 42 && now;
  }, 'the window sized for two inboxes', 20000, 100);
  await sleep(300);
  const shot = join(buildDir, 'app-strip-left.png');
  await x(display, 'import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', shot]);
  assert.ok((await colours(display, g)) > 10, 'the strip is drawn');
  assert.deepEqual(await app.js('return [...document.querySelectorAll("#edge-strip .es-sq")].map((e) => e.dataset.agent)'),
    ['helper', 'docs']);
});

test('Sidebar docks the window by the bar, the other side moves it, Float brings the float frame back', { skip }, async () => {
  // Out of the strip on the left edge, docked on the left.
  const left = { x: 16, y: 16, width: 460, height: 968 };
  const right = { x: 1124, y: 16, width: 460, height: 968 };
  assert.equal((await invoke('set_layout', { layout: 'dock' })).layout, 'dock');
  await until(async () => same(await geometry(display, win), left), 'docked on the left', 10000, 100);
  const moved = await invoke('set_layout', { layout: 'dock', otherSide: true });
  assert.deepEqual([moved.layout, moved.animGen], ['dock', null]);
  await until(async () => same(await geometry(display, win), right), 'docked on the right', 10000, 100);
  await invoke('set_layout', { layout: 'float' });
  const g = await settled();
  assert.deepEqual([g.width, g.height], [1040, 680]);
  assert.equal((await invoke('get_native_state')).layout, 'float');
});
