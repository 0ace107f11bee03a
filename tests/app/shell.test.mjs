// The window shell with the test page: scheme, policy, IPC, events and the
// navigation rule, in one running test program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, findWindows, sessionPerFile } from './app-helpers.mjs';

let display;
let home;
let app;
const skip = sessionPerFile((s) => ({ display, home, app } = s));

const invoke = (cmd, args) => `
  try {
    return { ok: true, value: await window.__ZELK_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}) };
  } catch (e) {
    return { ok: false, error: e };
  }`;

test('the window exists hidden when set-up runs, then shows the page of the app scheme', { skip }, async () => {
  const setup = await app.event('setup');
  assert.deepEqual([setup.window, setup.hiddenBefore], [true, true]);
  const loaded = await app.loaded();
  assert.equal(loaded.uri, 'zelk://localhost/index.html');
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 1, 'the window');
});

test('an ES module and a dynamic import load from zelk://localhost', { skip }, async () => {
  assert.equal(await app.js('return window.moduleValue'), 'static import ok');
  assert.equal(await app.js('return await window.dynamicImport'), 'dynamic import ok');
  assert.equal(await app.js('return location.origin + location.pathname'), 'zelk://localhost/index.html');
});

test('the policy header blocks an inline script, and an unknown path is not found', { skip }, async () => {
  // The test page declares no policy of its own: what blocks is the header.
  assert.equal(await app.js('return window.inlineRan === true'), false);
  assert.equal(await app.js('return typeof window.moduleValue'), 'string');
  const seen = await app.js(`
    const violation = new Promise((r) => document.addEventListener('securitypolicyviolation',
      (e) => r({ directive: e.effectiveDirective, policy: e.originalPolicy }), { once: true }));
    let fetched;
    try { await fetch('/main.js'); fetched = 'loaded'; } catch (e) { fetched = 'refused'; }
    return { fetched, ...(await violation) };`);
  assert.equal(seen.fetched, 'refused');
  assert.equal(seen.directive, 'connect-src');
  assert.equal(seen.policy, "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; " +
    "font-src 'self'; connect-src ipc:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'");
  assert.match(await app.js(`
    try { await import('/no-such-module.js'); return 'loaded'; } catch (e) { return 'failed: ' + e; }`), /^failed/);
});

test('the IPC object is frozen and cannot be replaced by the page', { skip }, async () => {
  const r = await app.js(`
    const before = window.__ZELK_IPC__;
    try { window.__ZELK_IPC__ = { invoke: () => 'fake' }; } catch (e) {}
    try { before.invoke = () => 'fake'; } catch (e) {}
    return {
      same: window.__ZELK_IPC__ === before,
      frozen: Object.isFrozen(before),
      keys: Object.keys(before).sort(),
      handle: typeof before.transformCallback(() => {}),
    };`);
  assert.deepEqual(r, { same: true, frozen: true, keys: ['invoke', 'transformCallback'], handle: 'number' });
});

test('calls of allowed commands are answered, each exactly once', { skip }, async () => {
  // Answered at once on the main thread, with the arguments as sent.
  assert.deepEqual(await app.js(invoke('get_native_state', { a: 1, s: 'ü "q"' })),
    { ok: true, value: { ok: true, args: { a: 1, s: 'ü "q"' } } });
  // Answered later from a worker thread (a second answer is dropped).
  assert.deepEqual(await app.js(invoke('check_for_updates', {})),
    { ok: true, value: { ok: true, started: true } });
  // A call the program drops unanswered is still answered, with an error.
  assert.deepEqual(await app.js(invoke('close_panel', {})),
    { ok: false, error: 'command close_panel was dropped without an answer' });
  // Allowed but unknown to the program.
  assert.deepEqual(await app.js(invoke('set_layout', {})), { ok: false, error: 'command set_layout not found' });
});

test('names outside the 37 are refused before they reach the program', { skip }, async () => {
  const from = app.lines.length;
  const names = ['open_devtools', 'plugin:clipboard|read_text', 'GET_NATIVE_STATE', 'get_native_state ', 'agent_inbox_', ''];
  for (const name of names) {
    assert.deepEqual(await app.js(invoke(name, {})), { ok: false, error: `command ${name} not allowed` }, name);
  }
  assert.equal(app.lines.slice(from).filter((m) => m.event === 'command').length, 0);
});

test('a refused name is shown cut short, with control characters escaped', { skip }, async () => {
  const cases = [
    ['bad\u0000name', 'bad\\u0000name'],
    ['a\nb\u001b[31m\u007f', 'a\\u000ab\\u001b[31m\\u007f'],
    ['x'.repeat(500), 'x'.repeat(64) + '\u2026'],
    // Cut at a character boundary: 1 + 31 two-byte characters fill 63 bytes.
    ['a' + '\u00e9'.repeat(40), 'a' + '\u00e9'.repeat(31) + '\u2026'],
  ];
  for (const [name, shown] of cases) {
    assert.deepEqual(await app.js(invoke(name, {})), { ok: false, error: `command ${shown} not allowed` }, JSON.stringify(name));
  }
});

test('a message over the size cap is refused before parsing, and the app keeps answering', { skip }, async () => {
  const from = app.lines.length;
  const r = await app.js(`
    const text = 'a'.repeat(161 * 1024 * 1024);
    try { await window.__ZELK_IPC__.invoke('write_clipboard_text', { text }); return 'answered'; }
    catch (e) { return e; }`, 60000);
  assert.equal(r, 'invalid IPC message');
  assert.equal(app.lines.slice(from).filter((m) => m.event === 'command').length, 0);
  assert.deepEqual(await app.js(invoke('get_native_state', { after: true })),
    { ok: true, value: { ok: true, args: { after: true } } });
});

test('navigation away from zelk://localhost leaves the page where it was', { skip }, async () => {
  await app.js('window.marker = "still here"; return true');
  const targets = ['https://example.com/', 'file:///etc/passwd', 'http://localhost:8080/', 'zelk://LOCALHOST/index.html', 'about:blank'];
  for (const url of targets) {
    await app.js(`location.href = ${JSON.stringify(url)}; return true`);
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(await app.js('return location.href + " " + window.marker'), 'zelk://localhost/index.html still here', url);
  }
  // A new window is refused as well.
  assert.equal(await app.js('return window.open("zelk://localhost/index.html") === null'), true);
});

test('an event reaches its listener with the payload, and none arrives after unlisten', { skip }, async () => {
  const id = await app.js(`
    window.got = [];
    const handler = window.__ZELK_IPC__.transformCallback((d) => window.got.push(d));
    window.listenId = await window.__ZELK_IPC__.invoke('shell_event_listen', { event: 'test-event', handler });
    return window.listenId;`);
  assert.equal(typeof id, 'number');
  const payload = { text: '</script><b>"x"</b>\u2028', n: 5, list: [1, null] };
  assert.deepEqual(await app.request('emit', { event: 'test-event', payload: JSON.stringify(payload) }), { id: app.nextId - 1, ok: true });
  await app.request('emit', { event: 'other-event', payload: '1' });
  const got = await until(async () => {
    const g = await app.js('return window.got');
    return g.length >= 1 && g;
  }, 'the event');
  assert.deepEqual(got, [{ event: 'test-event', id, payload }]);

  assert.equal(await app.js(`return await window.__ZELK_IPC__.invoke('shell_event_unlisten', { event: 'test-event', eventId: window.listenId })`), null);
  await app.request('emit', { event: 'test-event', payload: '2' });
  await app.js('return await window.__ZELK_IPC__.invoke("get_native_state", {})');  // a round trip after the emit
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await app.js('return window.got')).length, 1);
  // Invalid JSON is not sent at all.
  assert.equal((await app.request('emit', { event: 'test-event', payload: '{oops' })).ok, false);
});

test('a listen call with bad arguments is refused', { skip }, async () => {
  for (const args of [{}, { event: 'x y', handler: 1 }, { event: 'e', handler: -1 }, { event: 'e', handler: 'h' }]) {
    const r = await app.js(invoke('shell_event_listen', args));
    assert.equal(r.ok, false, JSON.stringify(args));
    assert.match(r.error, /^invalid args `(event|handler)` for command shell_event_listen$/);
  }
});

test('a reload rejects the calls still pending', { skip }, async () => {
  await app.js(`window.__ZELK_IPC__.invoke('anim_ready', { gen: 1 }).catch(() => {}); return true`);
  await app.waitFor((m) => m.event === 'command' && m.name === 'anim_ready', 'the held call');
  assert.deepEqual((await app.request('held')).value, [false]);
  const from = app.lines.length;
  await app.js('location.reload(); return true');
  await app.loaded(from);
  assert.deepEqual((await app.request('held')).value, [true]);
  await until(async () => (await app.js('return window.moduleValue')) === 'static import ok', 'the new page');
});

test('permission requests are refused and downloads do not happen', { skip }, async () => {
  assert.equal(await app.js('return await Notification.requestPermission()'), 'denied');
  const geo = await app.js(`
    return await new Promise((r) => navigator.geolocation.getCurrentPosition(() => r('granted'), (e) => r(e.code)));`);
  assert.equal(geo, 1);  // PERMISSION_DENIED
  await app.js(`
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['data'], { type: 'application/octet-stream' }));
    a.download = 'file.bin';
    document.body.append(a);
    a.click();
    return true;`);
  await new Promise((r) => setTimeout(r, 800));
  const { readdirSync, existsSync } = await import('node:fs');
  const { join } = await import('node:path');
  const downloads = join(home.dir, 'Downloads');
  assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], []);
  assert.equal(await app.js('return location.href'), 'zelk://localhost/index.html');
});
