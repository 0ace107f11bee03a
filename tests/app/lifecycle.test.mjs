// The life of the test program: quitting, local storage across a restart,
// the data and cache folders, a second launch, the menu's keys and popup, and
// a crashing web process.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { statSync, readdirSync, readFileSync, mkdirSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, startHarness, tempHome, hasBuilt, harnessPath, until, x, findWindows, geometry, sleep, startBus, gdbus, dismissAbout } from './app-helpers.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let display;

before(async () => {
  if (!skip) display = await startDisplay();
});
after(async () => {
  if (display) await display.stop();
});

const runEvents = (app) => app.lines.filter((m) => m.event === 'run').map((m) => m.kind);

test('local storage survives a restart; website data lives in the private data folder, the cache in the cache folder', { skip }, async () => {
  const home = tempHome();
  try {
    // A data folder others may read is closed to them at the start.
    const dataDir = join(home.dir, 'data', 'app.zelkwork.apptest');
    mkdirSync(dataDir, { recursive: true });
    chmodSync(dataDir, 0o755);
    const first = startHarness(display, home.dir);
    await first.loaded();
    await first.js(`localStorage.setItem('zelk-work-v1', JSON.stringify({ pixelSize: 17 })); return true`);
    assert.deepEqual(await first.stop(), { code: 0, signal: null });
    assert.deepEqual(runEvents(first), ['ready', 'exit-requested', 'exit']);

    const second = startHarness(display, home.dir);
    await second.loaded();
    assert.equal(await second.js(`return localStorage.getItem('zelk-work-v1')`), '{"pixelSize":17}');
    await second.stop();

    assert.equal(statSync(dataDir).mode & 0o777, 0o700);
    assert.equal(statSync(join(dataDir, 'webview')).mode & 0o777, 0o700);
    assert.ok(readdirSync(join(dataDir, 'webview')).length > 0);
    assert.deepEqual(readdirSync(dataDir).filter((f) => f.includes('cache')), []);
    assert.equal(statSync(join(home.dir, 'cache', 'app.zelkwork.apptest')).mode & 0o777, 0o700);
  } finally {
    await home.remove();
  }
});

test('a termination signal quits through the Exit run event', { skip }, async () => {
  const home = tempHome();
  try {
    const app = startHarness(display, home.dir);
    await app.loaded();
    app.child.kill('SIGTERM');
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.deepEqual(runEvents(app), ['ready', 'exit-requested', 'exit']);
  } finally {
    await home.remove();
  }
});

test('Ctrl+W reaches the menu handler as close-window and Ctrl+Q quits', { skip }, async () => {
  const home = tempHome();
  try {
    const app = startHarness(display, home.dir);
    await app.loaded();
    const [id] = await until(async () => (await findWindows(display, 'Zelkwork')).slice(0, 1).filter(Boolean).length && findWindows(display, 'Zelkwork'), 'the window');
    await x(display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
    await app.js('document.getElementById("field").focus(); return true');
    await x(display, 'xdotool', ['key', 'ctrl+w']);
    await app.waitFor((m) => m.event === 'menu' && m.id === 'close-window', 'close-window', 10000);
    // The editing keys stay with the page: Ctrl+A selects the field's text.
    await x(display, 'xdotool', ['key', 'ctrl+a']);
    await until(async () => (await app.js('const f = document.getElementById("field"); return f.selectionEnd - f.selectionStart')) === 5, 'the selection');
    await x(display, 'xdotool', ['key', 'ctrl+q']);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.ok(runEvents(app).includes('exit'));
  } finally {
    await home.remove();
  }
});

test('without a session bus a second launch reaches the running one, and a killed one does not block a start', { skip }, async () => {
  const home = tempHome();
  try {
    const first = startHarness(display, home.dir);
    await first.loaded();
    const from = first.lines.length;
    const second = startHarness(display, home.dir);
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    assert.deepEqual(runEvents(second), []);
    await first.waitFor((m) => m.event === 'run' && m.kind === 'reopen', 'the Reopen event', 10000, from);
    // Only this user's folder: mode 0700, the lock and the socket inside.
    const folder = join(home.dir, 'app.zelkwork.apptest');
    assert.equal(statSync(folder).mode & 0o777, 0o700);
    assert.deepEqual(readdirSync(folder).sort(), ['instance.lock', 'instance.sock']);

    // Killed, the first leaves its socket behind; a new start runs anyway,
    // and answers the next one.
    first.child.kill('SIGKILL');
    await first.exited;
    const third = startHarness(display, home.dir);
    await third.loaded();
    const fourth = startHarness(display, home.dir);
    assert.deepEqual(await fourth.exited, { code: 0, signal: null });
    await third.waitFor((m) => m.event === 'run' && m.kind === 'reopen', 'the Reopen event', 10000);
    await third.stop();
  } finally {
    await home.remove();
  }
});

test('a second launch of the program reaches the running one as Reopen', { skip }, async () => {
  const home = tempHome();
  const bus = await startBus();
  try {
    const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    const first = startHarness(display, home.dir, env);
    await first.loaded();
    const second = startHarness(display, home.dir, env);
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    assert.deepEqual(runEvents(second), []);
    await first.waitFor((m) => m.event === 'run' && m.kind === 'reopen', 'the Reopen event', 10000);
    await first.stop();
  } finally {
    bus.stop();
    await home.remove();
  }
});

test('the application menu pops up from a right-click outside a text field and from F10', { skip }, async () => {
  const home = tempHome();
  try {
    const app = startHarness(display, home.dir);
    await app.loaded();
    const [id] = await until(async () => {
      const found = await findWindows(display, 'Zelkwork');
      return found.length === 1 && found;
    }, 'the window');
    await x(display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
    const aboutShows = async () => {
      await dismissAbout(display);
      await x(display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
    };
    // Keys typed while the popup is open, each after the menu has had time
    // to take them.
    const keys = async (...names) => {
      for (const name of names) {
        await sleep(250);
        await x(display, 'xdotool', ['key', name]);
      }
    };

    // A right-click on the header: the first submenu's first item is About.
    const r = await app.js(`const r = document.getElementById('drag').getBoundingClientRect(); return [r.x + 5, r.y + r.height / 2]`);
    const g = await geometry(display, id);
    await x(display, 'xdotool', ['mousemove', String(Math.round(g.x + r[0])), String(Math.round(g.y + r[1])), 'click', '3']);
    await keys('Down', 'Right', 'Return');
    await aboutShows();

    // F10 opens it with its first item chosen.
    await app.js('document.getElementById("btn").focus(); return true');
    await keys('F10', 'Right', 'Return');
    await aboutShows();

    // The program's own items reach its handler: Window, then Close Window.
    const from = app.lines.length;
    await keys('F10', 'Down', 'Down', 'Right', 'Up', 'Return');
    await app.waitFor((m) => m.event === 'menu' && m.id === 'close-window', 'close-window', 10000, from);
    await app.stop();
  } finally {
    await home.remove();
  }
});

test('the application menu: its model, own items to the handler, About, Hide', { skip }, async () => {
  const home = tempHome();
  const bus = await startBus();
  const path = '/app/zelkwork/apptest';
  const call = (objectPath, method, ...args) =>
    gdbus(bus.address, ['call', '--session', '--dest', 'app.zelkwork.apptest', '--object-path', objectPath, '--method', method, ...args]);
  try {
    const app = startHarness(display, home.dir, { DBUS_SESSION_BUS_ADDRESS: bus.address });
    await app.loaded();
    const model = await call(`${path}/menus/menubar`, 'org.gtk.Menus.Start', '[0,1,2,3]');
    const labels = [...model.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]);
    // Hide Others and Show All mean nothing on Linux: they are left out.
    assert.deepEqual(labels, ['Zelkwork', 'Edit', 'Window', 'About Zelkwork', 'Check for Updates…', 'Hide Zelkwork',
      'Quit Zelkwork', 'Undo', 'Redo', 'Cut', 'Copy', 'Paste', 'Select All',
      'Dock Left', 'Dock Right', 'Close Window']);
    assert.match(model, /\{'action': <'app.menu-item'>, 'accel': <'<Primary>w'>, 'target': <'close-window'>, 'label': <'Close Window'>\}/);
    assert.match(model, /\{'action': <'app.hide'>, 'accel': <'<Primary>h'>, 'label': <'Hide Zelkwork'>\}/);
    assert.match(model, /\{'action': <'app.quit'>, 'accel': <'<Primary>q'>, 'label': <'Quit Zelkwork'>\}/);
    // Separators are section breaks: three in the app menu, two in Edit and in Window.
    assert.equal((model.match(/':section'/g) || []).length, 7);

    for (const id of ['dock-left', 'dock-right', 'check-updates']) {
      await call(path, 'org.gtk.Actions.Activate', 'menu-item', `[<"${id}">]`, '{}');
      await app.waitFor((m) => m.event === 'menu' && m.id === id, `menu event ${id}`, 10000);
    }
    assert.equal((await app.request('frame')).visible, true);

    // Hide hides the window; the application keeps running.
    await call(path, 'org.gtk.Actions.Activate', 'hide', '[]', '{}');
    await until(async () => (await app.request('frame')).visible === false, 'the hidden window');
    assert.equal((await app.request('show')).visible, true);

    await call(path, 'org.gtk.Actions.Activate', 'about', '[]', '{}');
    await until(async () => (await findWindows(display, 'About Zelkwork')).length === 1, 'the About dialog');
    await app.stop();
  } finally {
    bus.stop();
    await home.remove();
  }
});

test('reduced motion and the dark look follow the desktop\'s settings, with change notices', { skip }, async () => {
  const home = tempHome();
  const settings = spawn('python3', [join(import.meta.dirname, 'tools', 'xsettings.py'), '1', 'Adwaita'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const next = () => new Promise((r) => settings.stdout.once('data', (d) => r(d.toString().trim())));
  try {
    assert.equal(await next(), 'ready');
    const app = startHarness(display, home.dir);
    await app.loaded();
    assert.equal((await app.request('a11y')).value.reduceMotion, false);
    let from = app.lines.length;
    settings.stdin.write('animations 0\n');
    await next();
    const notice = await app.waitFor((m) => m.event === 'display-options', 'the change notice', 10000, from);
    assert.equal(notice.reduceMotion, true);
    assert.equal((await app.request('a11y')).value.reduceMotion, true);

    // Following the system, the window turns dark with a dark desktop theme.
    assert.equal((await app.request('theme', { theme: 'system' })).value, false);
    from = app.lines.length;
    settings.stdin.write('theme Adwaita-dark\n');
    await next();
    await app.waitFor((m) => m.event === 'window' && m.kind === 'theme', 'the theme event', 10000, from);
    assert.equal((await app.request('theme', { theme: 'system' })).value, true);
    await app.stop();
  } finally {
    settings.stdin.end();
    await home.remove();
  }
});

// The web process of a running test program.
async function webProcessOf(pid) {
  return until(() => {
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
        if (ppid === pid && cmd.includes('WebKitWebProcess')) return Number(entry);
      } catch {
        // gone meanwhile
      }
    }
    return null;
  }, 'the web process');
}

test('a crashed web process reloads the page once; a second crash shows a plain message', { skip }, async () => {
  const home = tempHome();
  try {
    const app = startHarness(display, home.dir);
    await app.loaded();
    let from = app.lines.length;
    process.kill(await webProcessOf(app.child.pid), 'SIGKILL');
    await app.loaded(from);
    await until(async () => (await app.js('return window.moduleValue')) === 'static import ok', 'the reloaded page');

    from = app.lines.length;
    process.kill(await webProcessOf(app.child.pid), 'SIGKILL');
    await app.event('page-failed', 20000, from);
    await sleep(300);
    // Still running, with its window.
    assert.equal(app.child.exitCode, null);
    const frame = await app.request('frame');
    assert.equal(frame.visible, true);
    assert.equal((await app.request('js', { code: 'return 1' })).ok, false);
    assert.deepEqual(await app.stop(), { code: 0, signal: null });
  } finally {
    await home.remove();
  }
});
