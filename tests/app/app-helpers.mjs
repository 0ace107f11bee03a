// Helpers of the app tests: a private X server with a window manager per
// test file, and the test program (or the product) started on it with
// temporary data folders.
import { before, after } from 'node:test';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '../..');
export const buildDir = resolve(root, process.env.ZELK_BUILD_DIR || 'build');
export const harnessPath = join(buildDir, 'zelk_app_test');
export const productPath = join(buildDir, 'zelk');
export const pagePath = join(here, 'page');

const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs a program on the display and gives its output; rejects on failure.
export async function x(display, cmd, args, options = {}) {
  const { stdout } = await run(cmd, args, {
    env: { ...process.env, DISPLAY: display.name },
    encoding: options.encoding || 'utf8',
    timeout: options.timeout || 10000,
    maxBuffer: 64 * 1024 * 1024,
  });
  return stdout;
}

// Waits until `check` returns a truthy value (polling), or fails.
export async function until(check, what, timeout = 15000, every = 100) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// A private Xvfb with openbox.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((res, rej) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) res(text.trim());
    });
    xvfb.on('exit', (code) => rej(new Error(`Xvfb ended with ${code}`)));
  });
  const display = { name: `:${number}`, xvfb, wm: null };
  display.stop = async () => {
    display.wm?.kill('SIGTERM');
    xvfb.kill('SIGTERM');
    await new Promise((r) => (xvfb.exitCode !== null ? r() : xvfb.once('exit', r)));
  };
  const wmReady = async () => (await x(display, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('window id');
  try {
    // On a busy machine openbox can be slow to take the screen, or miss it:
    // a second one is started if the first has not shown itself.
    for (let attempt = 1; ; attempt++) {
      display.wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' });
      try {
        await until(wmReady, 'the window manager', 30000);
        break;
      } catch (e) {
        display.wm.kill('SIGTERM');
        if (attempt === 2) throw e;
      }
    }
  } catch (e) {
    // Never leave a server behind: it would keep the test process alive.
    await display.stop();
    throw e;
  }
  return display;
}

export function tempHome() {
  const dir = mkdtempSync(join(tmpdir(), 'zelk-app-'));
  // The web view's helper processes of a stopped app may still write for a
  // moment; what cannot be removed in time stays in the temporary folder.
  const remove = async () => {
    for (let i = 0; i < 20; i++) {
      try {
        rmSync(dir, { recursive: true, force: true });
        return;
      } catch {
        await sleep(250);
      }
    }
  };
  return { dir, remove };
}

// The environment of a started program: temporary data folders, no session
// bus unless one is given.
function appEnv(display, home, extra = {}) {
  return {
    ...process.env,
    DISPLAY: display.name,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: home,
    AGENT_INBOX_DATA_ROOT: join(home, 'inbox'),
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zelk-test-bus',
    GSETTINGS_BACKEND: 'memory',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

// The test program: requests go in as JSON lines, reports come out the same
// way. `wrapper` is a command line that the program is started through (it
// must end by running the program in its own place).
export function startHarness(display, home, extraEnv = {}, page = pagePath, wrapper = []) {
  const [cmd, ...args] = [...wrapper, harnessPath, page];
  const child = spawn(cmd, args, {
    env: appEnv(display, home, extraEnv),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const app = {
    child,
    lines: [],
    stderr: '',
    nextId: 1,
    waiters: [],
    exited: new Promise((r) => child.once('exit', (code, signal) => r({ code, signal }))),
  };
  child.stderr.on('data', (d) => { app.stderr += d.toString(); });
  createInterface({ input: child.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;  // console output of the page
    }
    app.lines.push(msg);
    for (const w of [...app.waiters]) {
      if (w.test(msg)) {
        app.waiters.splice(app.waiters.indexOf(w), 1);
        w.resolve(msg);
      }
    }
  });
  // The first report matching `test`, from the start of the run or later.
  app.waitFor = (test, what = 'a report', timeout = 20000, from = 0) => {
    const seen = app.lines.slice(from).find(test);
    if (seen) return Promise.resolve(seen);
    return new Promise((res, rej) => {
      const w = { test, resolve: res };
      app.waiters.push(w);
      setTimeout(() => {
        const i = app.waiters.indexOf(w);
        if (i >= 0) {
          app.waiters.splice(i, 1);
          rej(new Error(`timed out waiting for ${what}; stderr: ${app.stderr.slice(-2000)}`));
        }
      }, timeout);
    });
  };
  app.event = (name, timeout, from = 0) => app.waitFor((m) => m.event === name, `event ${name}`, timeout, from);
  app.request = async (op, fields = {}, timeout = 15000) => {
    const id = app.nextId++;
    const reply = app.waitFor((m) => m.id === id && m.event === undefined, `reply to ${op}`, timeout);
    child.stdin.write(JSON.stringify({ id, op, ...fields }) + '\n');
    return reply;
  };
  // Runs an async function body in the page and gives its result.
  app.js = async (code, timeout) => {
    const r = await app.request('js', { code }, timeout);
    if (!r.ok) throw new Error(`page code failed: ${r.error}`);
    return r.value;
  };
  app.loaded = (from = 0) => app.event('loaded', 30000, from);
  app.stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return app.exited;
    try {
      child.stdin.end(JSON.stringify({ id: 0, op: 'quit' }) + '\n');
    } catch {
      // already gone
    }
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    const result = await app.exited;
    clearTimeout(timer);
    return result;
  };
  return app;
}

// The product binary, with no way in but the window.
export function startProduct(display, home, extraEnv = {}) {
  const child = spawn(productPath, [], { env: appEnv(display, home, extraEnv), stdio: ['ignore', 'pipe', 'pipe'] });
  const app = { child, stderr: '', exited: new Promise((r) => child.once('exit', (code, signal) => r({ code, signal }))) };
  child.stderr.on('data', (d) => { app.stderr += d.toString(); });
  child.stdout.on('data', () => {});
  app.stop = async (signal = 'SIGTERM') => {
    if (child.exitCode !== null || child.signalCode !== null) return app.exited;
    child.kill(signal);
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    const result = await app.exited;
    clearTimeout(timer);
    return result;
  };
  return app;
}

// The visible top-level windows named `name`.
export async function findWindows(display, name) {
  try {
    const out = await x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]);
    return out.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Waits for the About dialog to show, then closes it with Escape.
export async function dismissAbout(display) {
  const [about] = await until(async () => {
    const found = await findWindows(display, 'About Zelkwork');
    return found.length === 1 && found;
  }, 'the About dialog');
  await x(display, 'xdotool', ['windowactivate', '--sync', about]).catch(() => {});
  await x(display, 'xdotool', ['key', 'Escape']);
  await until(async () => (await findWindows(display, 'About Zelkwork')).length === 0, 'the About dialog to close');
}

// Geometry of a window: {x, y, width, height}.
export async function geometry(display, id) {
  const out = await x(display, 'xdotool', ['getwindowgeometry', '--shell', id]);
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

// Number of distinct colours in a region of the screen.
export async function colours(display, rect) {
  const png = await x(display, 'import', ['-window', 'root', '-crop',
    `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, 'png:-'], { encoding: 'buffer' });
  const { stdout } = await new Promise((res, rej) => {
    const p = execFile('identify', ['-format', '%k', 'png:-'], (err, out) => (err ? rej(err) : res({ stdout: out })));
    p.stdin.end(png);
  });
  return Number(stdout.trim());
}

export const hasBuilt = (path) => existsSync(path);

// A private session bus: {address, stop()}.
export async function startBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((res, rej) => {
    bus.stdout.once('data', (d) => res(d.toString().trim()));
    bus.once('exit', (code) => rej(new Error(`dbus-daemon ended with ${code}`)));
  });
  return { address, stop: () => bus.kill('SIGTERM') };
}

// gdbus on the given bus; gives its output.
export async function gdbus(address, args) {
  const { stdout } = await run('gdbus', args, {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    encoding: 'utf8',
    timeout: 10000,
  });
  return stdout;
}

// One display, home folder and running test program for a test file.
export async function openSession(page = pagePath) {
  const display = await startDisplay();
  const home = tempHome();
  const app = startHarness(display, home.dir, {}, page);
  try {
    await app.loaded();
  } catch (e) {
    // A program that did not load must not keep the test process alive.
    await closeSession({ display, home, app });
    throw e;
  }
  return { display, home, app };
}

// The product's own hooks and page in the test program, its window saved as
// floating at `frame` ({x, y, width, height}); resolves with the session and
// its one window once set-up has run and the page has booted.
export async function openProductSession(frame) {
  const display = await startDisplay();
  const home = tempHome();
  const dataDir = join(home.dir, 'data', 'app.zelkwork.apptest');
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dataDir, 'window-state.json'), JSON.stringify({
    layout: 'float', prevLayout: 'float', floatFrame: { x: frame.x, y: frame.y, w: frame.width, h: frame.height },
  }));
  const app = startHarness(display, home.dir, { ZELK_TEST_PRODUCT: '1' }, join(root, 'dist'));
  try {
    await app.event('setup', 30000);
    const [win] = await until(async () => {
      const found = await findWindows(display, 'Zelkwork');
      return found.length === 1 && found;
    }, 'the window', 30000);
    await until(async () => (await app.js('return document.documentElement.dataset.booted || ""')) === 'true',
      'the booted page', 30000);
    return { display, home, app, win };
  } catch (e) {
    await closeSession({ display, home, app });
    throw e;
  }
}

export async function closeSession({ display, home, app }) {
  if (app) await app.stop();
  if (display) await display.stop();
  if (home) await home.remove();
}

// Another X client, one of the clipboard owners in tools/ (secret_clip.py:
// a password manager's secret-marked entry; incr_clip.py: answers sent in
// incremental parts). Resolves once it owns the clipboard; the caller stops
// it with stopChild.
export async function startClipOwner(display, tool, args) {
  const owner = spawn('python3', [join(here, 'tools', tool), ...args], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const said = await new Promise((r) => {
    owner.stdout.once('data', (d) => r(d.toString().trim()));
    owner.once('exit', () => r('exited'));
  });
  if (said !== 'owned') {
    owner.kill();
    throw new Error(`${tool} said ${said}`);
  }
  return owner;
}

// Another X client that grabs one key chord (tools/grab_key.py: key name,
// X modifier mask) and holds it until its standard input closes. Resolves
// with a release function once the grab is held.
export async function holdKey(display, key, mask) {
  const holder = spawn('python3', [join(here, 'tools', 'grab_key.py'), key, String(mask)], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const said = await new Promise((r) => {
    holder.stdout.once('data', (d) => r(d.toString().trim()));
    holder.once('exit', () => r('exited'));
  });
  const release = async () => {
    holder.stdin.end();
    await new Promise((r) => (holder.exitCode !== null ? r() : holder.once('exit', r)));
  };
  if (said !== 'held') {
    await release();
    throw new Error(`grab_key.py said ${said}`);
  }
  return release;
}

// Stops a helper process and waits until it has gone.
export async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await gone;
}

// One test program for a whole test file: started before its first test
// and stopped after its last. `set` receives {display, home, app}. Answers
// the reason to skip the file's tests when the program is not built.
export function sessionPerFile(set) {
  const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
  let session = {};
  before(async () => {
    if (skip) return;
    session = await openSession();
    set(session);
  });
  after(() => closeSession(session));
  return skip;
}
