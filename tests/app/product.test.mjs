// The product binary itself, driven only from outside, with no session bus:
// its window, its page (a screenshot is kept in the build folder), dragging
// by the page's drag region, the application menu from the header, Close
// Window and a second launch, its process name, and quitting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, startProduct, tempHome, hasBuilt, productPath, buildDir, until, x, sleep, findWindows, geometry, colours, dismissAbout } from './app-helpers.mjs';

const skip = !hasBuilt(productPath) && `no product binary at ${productPath}`;
let display;
let home;
const env = {};
let app;
let win;

before(async () => {
  if (skip) return;
  display = await startDisplay();
  home = tempHome();
  app = startProduct(display, home.dir, env);
  [win] = await until(async () => {
    const found = await findWindows(display, 'Zelkwork');
    return found.length === 1 && found;
  }, 'the Zelkwork window', 30000);
});

after(async () => {
  if (app) await app.stop('SIGKILL');
  if (display) await display.stop();
  if (home) await home.remove();
});

test('the window shows the page; a screenshot is kept in the build folder', { skip }, async () => {
  const g = await geometry(display, win);
  assert.deepEqual([g.width, g.height], [1040, 680]);
  // The page has painted once the window holds more than a few colours.
  await until(async () => (await colours(display, g)) > 50, 'the painted page', 30000, 250);
  const shot = join(buildDir, 'app-window.png');
  await x(display, 'import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', shot]);
  assert.ok(statSync(shot).size > 10000);
});

test('once started, the app has not loaded the updater\'s web client or archive reader', { skip }, async () => {
  // Right after the first paint, before any other test drives the app: they
  // and what they pull in are mapped once an update check needs them, never
  // by the start.
  const { readFileSync } = await import('node:fs');
  const maps = readFileSync(`/proc/${app.child.pid}/maps`, 'utf8');
  const libraries = new Set(maps.split('\n').map((l) => l.split(/\s+/)[5]).filter((f) => f && f.includes('.so')).map((f) => f.split('/').pop()));
  assert.ok([...libraries].some((f) => f.startsWith('libwebkit2gtk-4.1.so')), 'the web view\'s library is mapped');
  const cases = [['libcurl', '.so'], ['libarchive', '.so'], ['libgnutls', '.so'], ['libldap', '-'], ['libssh2', '.so']];
  for (const [name, after] of cases)
    assert.equal([...libraries].filter((f) => f.startsWith(name + after)).join(' '), '', `${name} is mapped`);
});

test('the window is undecorated, not maximisable, and no smaller than 460 by 480', { skip }, async () => {
  const hints = await x(display, 'xprop', ['-id', win, 'WM_NORMAL_HINTS', '_MOTIF_WM_HINTS']);
  assert.match(hints, /program specified minimum size: 460 by 480/);
  // Motif hints: functions and decorations given; no maximise function
  // (0x10), no decorations.
  const [flags, functions, decorations] = hints.match(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/)[1].split(', ').map(Number);
  assert.deepEqual([flags & 3, functions & 0x10, decorations], [3, 0, 0]);
  // A maximise request that the window manager grants anyway is undone.
  const before = await geometry(display, win);
  await x(display, 'python3', [join(import.meta.dirname, 'tools', 'wm.py'), 'maximize', win]);
  await sleep(800);
  const after = await geometry(display, win);
  assert.deepEqual([after.width, after.height], [before.width, before.height]);

  await x(display, 'xdotool', ['windowsize', '--sync', win, '200', '200']).catch(() => {});
  await sleep(300);
  const g = await geometry(display, win);
  assert.ok(g.width >= 460 && g.height >= 480, JSON.stringify(g));
  await x(display, 'xdotool', ['windowsize', '--sync', win, '1040', '680']).catch(() => {});
});

test('a press on the drag region moves the window with the pointer', { skip }, async () => {
  const before = await geometry(display, win);
  // The wordmark at the left of the header is part of the drag region.
  await x(display, 'xdotool', ['mousemove', String(before.x + 20), String(before.y + 24)]);
  await x(display, 'xdotool', ['mousedown', '1']);
  // The page asks the shell to start the move; give the call time to land
  // while the button is still down.
  await sleep(700);
  for (let i = 1; i <= 10; i++) {
    await x(display, 'xdotool', ['mousemove', String(before.x + 20 + i * 15), String(before.y + 24 + i * 8)]);
    await sleep(30);
  }
  await x(display, 'xdotool', ['mouseup', '1']);
  const after = await until(async () => {
    const g = await geometry(display, win);
    return (g.x !== before.x || g.y !== before.y) && g;
  }, 'the window to move', 5000);
  assert.ok(Math.abs(after.x - before.x - 150) <= 20 && Math.abs(after.y - before.y - 80) <= 20,
    `${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
});

test('a right-click on the header opens the application menu, whose first item shows About', { skip }, async () => {
  const g = await geometry(display, win);
  await x(display, 'xdotool', ['mousemove', String(g.x + 20), String(g.y + 24), 'click', '3']);
  for (const key of ['Down', 'Right', 'Return']) {
    await sleep(250);
    await x(display, 'xdotool', ['key', key]);
  }
  await dismissAbout(display);
});

test('Close Window (Ctrl+W) hides the window; a second launch shows it again', { skip }, async () => {
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  await x(display, 'xdotool', ['key', 'ctrl+w']);
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 0, 'the window to hide', 10000);
  assert.equal(app.child.exitCode, null);
  const second = startProduct(display, home.dir, env);
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 1, 'the window to come back', 10000);
});

test('the process keeps its program\'s name', { skip }, async () => {
  const { readFileSync } = await import('node:fs');
  assert.equal(readFileSync(`/proc/${app.child.pid}/comm`, 'utf8').trim(), 'zelk');
});

test('a termination signal ends the app through its exit, which writes the window state', { skip }, async () => {
  const state = join(home.dir, 'data', 'app.zelkwork', 'window-state.json');
  assert.deepEqual(await app.stop('SIGTERM'), { code: 0, signal: null });
  assert.ok(existsSync(state));
  assert.equal(statSync(join(home.dir, 'data', 'app.zelkwork')).mode & 0o777, 0o700);
});

test('without a display the start fails with the build error', { skip }, async () => {
  const { DISPLAY, WAYLAND_DISPLAY, ...rest } = process.env;
  const child = spawn(productPath, [], {
    env: { ...rest, HOME: home.dir, XDG_DATA_HOME: join(home.dir, 'data'), XDG_RUNTIME_DIR: home.dir },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const [code, signal] = await new Promise((r) => child.once('exit', (c, s) => r([c, s])));
  assert.equal(signal, 'SIGABRT', `exit ${code}`);
  assert.match(stderr, /^error while building the Zelkwork app: cannot open the X display ""$/m);
});
