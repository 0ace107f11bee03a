// The product's page (dist/) in the test program: it boots on the shell's
// IPC object and makes its first native calls through it. Only that much is
// relied on here; the page's own behaviour is tested in the browser tests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { hasBuilt, harnessPath, root, openSession, closeSession, findWindows, until, x } from './app-helpers.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let display;
let home;
let app;

before(async () => {
  if (!skip) ({ display, home, app } = await openSession(join(root, 'dist')));
});
after(() => closeSession({ display, home, app }));

test('the product page boots on the IPC object and asks for the native state', { skip }, async () => {
  await app.waitFor((m) => m.event === 'command' && m.name === 'get_native_state', 'the page\'s get_native_state', 20000);
  assert.equal(await app.js('return typeof window.__ZELK_IPC__.invoke'), 'function');
});

test('Ctrl+2 and Alt+1 switch tools as the footer says', { skip }, async () => {
  await until(async () => (await app.js('return document.documentElement.dataset.booted || ""')) === 'true', 'the booted page', 20000);
  const pressed = () => app.js('const t = document.querySelector(\'.sw[aria-pressed="true"]\'); return t ? t.dataset.tool : ""');
  const [win] = await until(async () => {
    const found = await findWindows(display, 'Zelkwork');
    return found.length === 1 && found;
  }, 'the window');
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  const first = await pressed();
  await x(display, 'xdotool', ['key', 'ctrl+2']);
  const second = await until(async () => {
    const now = await pressed();
    return now !== first && now;
  }, 'another tool after Ctrl+2');
  await x(display, 'xdotool', ['key', 'alt+1']);
  await until(async () => (await pressed()) === first, 'the first tool again after Alt+1');
  assert.notEqual(second, first);
});

// Long texts and large grids are worked on by module workers; they must
// start under the app's own scheme and security policy, not only in Chromium.
// `job` is page code for the job's value; `summary` sums up the answer `a`.
const askWorker = async (file, job, summary) => JSON.parse(await app.js(`
  const w = new Worker(new URL('js/${file}', location.href), { type: 'module' });
  const a = await new Promise((resolve) => {
    const t = setTimeout(() => resolve({ timeout: true }), 15000);
    w.onmessage = (e) => { clearTimeout(t); resolve(e.data); };
    w.onerror = (e) => { clearTimeout(t); resolve({ error: String(e.message || 'error') }); };
    w.postMessage({ id: 7, job: ${job} });
  });
  w.terminate();
  return JSON.stringify({ id: a.id, error: a.error || null, timeout: !!a.timeout, ...(${summary}) });
`, 30000));

test('the redaction workers start in the web view and answer', { skip }, async () => {
  await until(async () => (await app.js('return document.documentElement.dataset.booted || ""')) === 'true', 'the booted page', 20000);
  const text = await askWorker('redactor-worker.js',
    "{ text: 'Write to ann.lee@example.org please. ' + 'x '.repeat(40000), options: {} }",
    "{ count: a.result ? a.result.count : null, clean: a.result ? !a.result.text.includes('ann.lee@') : null }");
  assert.deepEqual(text, { id: 7, count: 1, clean: true, error: null, timeout: false });
  const grid = await askWorker('grid-worker.js',
    "{ text: 'Name\\tEmail\\n' + 'Ann\\tann@example.org\\n'.repeat(3000), terms: [] }",
    '{ answered: !!a.result, failed: !!a.failed }');
  assert.deepEqual(grid, { id: 7, answered: true, failed: false, error: null, timeout: false });
});
