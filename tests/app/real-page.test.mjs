// The product's page (dist/) in the test program: it boots on the shell's
// IPC object and makes its first native calls through it. Only that much is
// relied on here; the page's own behaviour is tested in the browser tests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { hasBuilt, harnessPath, root, openSession, closeSession } from './app-helpers.mjs';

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
