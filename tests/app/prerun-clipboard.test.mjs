// The clipboard reading rule of Pre-Run Checks against a real X clipboard:
// text put there by other programs (xclip, and a password manager's way of
// marking a secret) read through the page's read_clipboard_text command.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { startDisplay, startHarness, tempHome, hasBuilt, harnessPath, until, x } from './app-helpers.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let display;
let home;
let app;

before(async () => {
  if (skip) return;
  display = await startDisplay();
  home = tempHome();
  app = startHarness(display, home.dir);
  await app.loaded();
});

after(async () => {
  if (app) await app.stop();
  if (display) await display.stop();
  if (home) home.remove();
});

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

const readCommand = () => app.js(`
  try { return await window.__ZELK_IPC__.invoke('read_clipboard_text', {}); }
  catch (e) { return { failed: String(e) }; }`, 30000);

test('read_clipboard_text answers text, blank, too large and image-only clipboards', { skip }, async () => {
  const cases = [
    ['  SELECT 1;\n', { ok: true, text: '  SELECT 1;\n' }],
    ['ünïcödé ✓\r\n\ttabbed', { ok: true, text: 'ünïcödé ✓\r\n\ttabbed' }],
    [' \t\n \n', { ok: false, reason: 'empty' }],
    ['a'.repeat(2_097_153), { ok: false, reason: 'too_large' }],
    ['é'.repeat(1_048_577), { ok: false, reason: 'too_large' }],
  ];
  for (const [text, answer] of cases) {
    await xclipIn(text);
    assert.deepEqual(await readCommand(), answer, JSON.stringify(text.slice(0, 20)));
  }
  const whole = 'b'.repeat(2_097_152);
  await xclipIn(whole);
  const read = await readCommand();
  assert.equal(read.ok, true);
  assert.equal(read.text.length, whole.length);

  // Only an image on the clipboard: no text to check.
  const png = join(home.dir, 'one.png');
  writeFileSync(png, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'));
  await xclipIn(await import('node:fs').then((fs) => fs.readFileSync(png)), 'image/png');
  assert.deepEqual(await readCommand(), { ok: false, reason: 'empty' });
});

test('an entry a password manager marks as secret is never shown', { skip }, async () => {
  const owner = spawn('python3', [join(import.meta.dirname, 'tools', 'secret_clip.py'), 'hunter2-secret'], {
    env: env(),
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const said = await new Promise((r) => owner.stdout.once('data', (d) => r(d.toString().trim())));
    assert.equal(said, 'owned');
    // The text itself is there for anyone who asks for it...
    assert.equal(await xclipOut(), 'hunter2-secret');
    // ...but the page is told the clipboard is empty.
    assert.deepEqual(await readCommand(), { ok: false, reason: 'empty' });
  } finally {
    owner.kill('SIGTERM');
    await new Promise((r) => (owner.exitCode !== null || owner.signalCode !== null ? r() : owner.once('exit', r)));
  }
  // A plain entry afterwards reads again.
  await xclipIn('SELECT 2;');
  assert.deepEqual(await readCommand(), { ok: true, text: 'SELECT 2;' });
});
