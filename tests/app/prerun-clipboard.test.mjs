// What the clipboard reading rule of Pre-Run Checks (read_clipboard) needs
// from the real X clipboard: text put there by other programs comes whole
// and exact, a NUL included (the rule, not the backend, decides blank and too
// large, up to the 64 MiB that the backend reads at most), a clipboard
// holding only an image has no text, and an entry a password
// manager marks as secret is reported as secret. The reads are made off the
// main thread, as the page's command does. The rule itself is tested on the
// fake platform (tests/cpp/clipboard).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until, x, sessionPerFile, startClipOwner, stopChild } from './app-helpers.mjs';

let display;
let home;
let app;
const skip = sessionPerFile((s) => ({ display, home, app } = s));

const env = () => ({ ...process.env, DISPLAY: display.name });
const xclipOut = (target = 'UTF8_STRING') =>
  x(display, 'xclip', ['-selection', 'clipboard', '-t', target, '-o']);

// Puts data on the clipboard from xclip, which keeps serving it.
async function xclipIn(data, target) {
  const args = ['-selection', 'clipboard', '-i', ...(target ? ['-t', target] : [])];
  const p = spawn('xclip', args, { env: env(), stdio: ['pipe', 'ignore', 'ignore'] });
  p.stdin.end(data);
  await new Promise((r) => p.once('exit', r));
  await until(async () => {
    const out = await x(display, 'xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o']).catch(() => '');
    return target ? out.includes(target) : (await xclipOut().catch(() => null)) === data;
  }, 'xclip to own the clipboard');
}

const read = async () => (await app.request('clip-read', {}, 30000)).value;
// The product's read_clipboard_text, called the way the page calls it.
const pageRead = () => app.js(`
  try { return await window.__ZELK_IPC__.invoke('read_clipboard_text', {}); }
  catch (e) { return { failed: String(e) }; }`);

test('text comes whole and exact; an image-only clipboard has no text', { skip }, async () => {
  for (const text of ['  SELECT 1;\n', ' \t\n \n', 'ünïcödé ✓\r\n\ttabbed']) {
    await xclipIn(text);
    assert.deepEqual(await read(), { status: 'text', text, error: '', secret: false }, JSON.stringify(text));
  }
  // Through the product's command: a blank entry reads as empty.
  await xclipIn(' \t\n \n');
  assert.deepEqual(await pageRead(), { ok: false, reason: 'empty' });
  await xclipIn('SELECT name FROM people;');
  assert.deepEqual(await pageRead(), { ok: true, text: 'SELECT name FROM people;' });
  // Over the 2 MiB limit the text still arrives whole, so the rule can
  // count its bytes and refuse it.
  const big = 'é'.repeat(1_048_577);
  await xclipIn(big);
  const got = await read();
  assert.equal(got.status, 'text');
  assert.equal(Buffer.byteLength(got.text), 2_097_154);
  assert.deepEqual(await pageRead(), { ok: false, reason: 'too_large' });

  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
  await xclipIn(png, 'image/png');
  assert.equal((await read()).status, 'empty');
});

test('an entry a password manager marks as secret is reported as secret', { skip }, async () => {
  const owner = await startClipOwner(display, 'secret_clip.py', ['hunter2-secret']);
  try {
    assert.equal(await xclipOut(), 'hunter2-secret');
    assert.equal((await read()).secret, true);
    // The product's command never shows it.
    assert.deepEqual(await pageRead(), { ok: false, reason: 'empty' });
  } finally {
    await stopChild(owner);
  }
  // A plain entry afterwards is not secret.
  await xclipIn('SELECT 2;');
  assert.deepEqual(await read(), { status: 'text', text: 'SELECT 2;', error: '', secret: false });
});

test('a NUL is read as part of the text; more than the reader takes answers too_large', { skip }, async () => {
  const withNul = 'SELECT 1;\u0000 -- after';
  await xclipIn(withNul);
  assert.deepEqual(await read(), { status: 'text', text: withNul, error: '', secret: false });
  assert.deepEqual(await pageRead(), { ok: true, text: withNul });
  // An owner announces 65 MiB: the read answers at once and keeps nothing
  // (the parts that follow are dropped as they come).
  const file = join(home.dir, 'big.txt');
  writeFileSync(file, 'a'.repeat(65 * 1024 * 1024));
  const owner = await startClipOwner(display, 'incr_clip.py', [file]);
  try {
    assert.deepEqual(await pageRead(), { ok: false, reason: 'too_large' });
  } finally {
    await stopChild(owner);
  }
});
