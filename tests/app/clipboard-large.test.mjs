// Large clipboard entries (over 2 MiB, which X11 owners send in incremental
// parts) read again and again: every read must give the owner's exact text,
// or fail — never a shortened text reported as whole. The owners are another
// GTK program (a second test program), the reading program itself and xclip;
// after them, an entry a password manager marks as secret is still reported
// as secret. The reads are made off the main thread, as the page's commands
// do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, tempHome, until, x, sessionPerFile, startClipOwner, stopChild } from './app-helpers.mjs';

let display;
let home;
let app;
const skip = sessionPerFile((s) => ({ display, home, app } = s));

const env = () => ({ ...process.env, DISPLAY: display.name });
const READS = 5;

// Over 2 MiB of numbered lines with multi-byte characters, so that a missing,
// repeated or reordered part changes the text.
function bigText(tag) {
  const lines = [];
  let bytes = 0;
  for (let i = 0; bytes <= 2 * 1024 * 1024 + 4096; i++) {
    const line = `${tag} ${String(i).padStart(6, '0')}: DELETE FROM accounts WHERE id = ${i}; -- ünï ✓\n`;
    lines.push(line);
    bytes += Buffer.byteLength(line);
  }
  return lines.join('') + `${tag} end`;
}

const read = async () => (await app.request('clip-read', {}, 30000)).value;

// One read must give exactly `text` (compared without printing megabytes).
function assertExact(got, text, what, secret = false) {
  assert.equal(got.status, 'text', `${what}: ${got.status} ${got.error}`);
  assert.equal(got.error, '', what);
  assert.equal(got.secret, secret, what);
  assert.equal(Buffer.byteLength(got.text), Buffer.byteLength(text), `${what}: byte length`);
  if (got.text !== text) {
    let i = 0;
    while (got.text[i] === text[i]) i++;
    assert.fail(`${what}: the text differs from character ${i} on`);
  }
}

const xclipTargets = () => x(display, 'xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o']);

test('a large entry owned by another GTK program reads whole every time', { skip }, async () => {
  const ownerHome = tempHome();
  const owner = startHarness(display, ownerHome.dir);
  try {
    await owner.loaded();
    const text = bigText('gtk');
    assert.equal((await owner.request('clip-write', { text }, 30000)).ok, true);
    for (let i = 1; i <= READS; i++) assertExact(await read(), text, `read ${i}`);
    // xclip agrees on what the owner offers.
    assert.equal(await x(display, 'xclip', ['-selection', 'clipboard', '-o'], { timeout: 20000 }), text);
    // A small entry afterwards reads as it is.
    assert.equal((await owner.request('clip-write', { text: 'SELECT 1;' })).ok, true);
    assertExact(await read(), 'SELECT 1;', 'small read');
  } finally {
    await owner.stop();
    await ownerHome.remove();
  }
});

test('a large entry this program owns itself reads whole every time', { skip }, async () => {
  const text = bigText('self');
  assert.equal((await app.request('clip-write', { text }, 30000)).ok, true);
  for (let i = 1; i <= READS; i++) assertExact(await read(), text, `read ${i}`);
  assert.equal(await x(display, 'xclip', ['-selection', 'clipboard', '-o'], { timeout: 20000 }), text);
});

test('a large entry owned by xclip reads whole every time', { skip }, async () => {
  const text = bigText('xclip');
  const p = spawn('xclip', ['-selection', 'clipboard', '-i'], { env: env(), stdio: ['pipe', 'ignore', 'ignore'] });
  p.stdin.end(text);
  await new Promise((r) => p.once('exit', r));
  // xclip serves from a child in the background: wait until it owns the
  // selection.
  await until(async () => (await xclipTargets()).includes('UTF8_STRING'), 'xclip to own the clipboard');
  for (let i = 1; i <= READS; i++) assertExact(await read(), text, `read ${i}`);
});

test('after large reads, an entry marked secret is reported as secret every time', { skip }, async () => {
  const owner = await startClipOwner(display, 'secret_clip.py', ['hunter2-secret']);
  try {
    for (let i = 1; i <= 3; i++) {
      const got = await read();
      assert.deepEqual(got, { status: 'text', text: 'hunter2-secret', error: '', secret: true }, `read ${i}`);
    }
  } finally {
    await stopChild(owner);
  }
});

// An owner (tools/incr_clip.py) that sends its target list, its hint and its
// text in many small incremental parts.
async function incrOwner(text, ...modes) {
  const file = join(home.dir, 'incr-text');
  writeFileSync(file, text);
  const owner = await startClipOwner(display, 'incr_clip.py', [file, ...modes]);
  return () => stopChild(owner);
}

test('target list, hint and text all sent in parts: the text is whole and secret', { skip }, async () => {
  const text = bigText('parts');
  const stop = await incrOwner(text, 'secret');
  try {
    for (let i = 1; i <= 3; i++) assertExact(await read(), text, `read ${i}`, true);
  } finally {
    await stop();
  }
});

test('a text that ends before the size its owner announced is a failure, not a shorter text', { skip }, async () => {
  const text = bigText('short');
  const stop = await incrOwner(text, 'short');
  try {
    for (let i = 1; i <= 3; i++) {
      const got = await read();
      assert.equal(got.status, 'failed', `read ${i}`);
      assert.equal(got.text, '', `read ${i}`);
    }
  } finally {
    await stop();
  }
  // A whole entry afterwards reads as it is.
  const whole = bigText('after');
  const stopWhole = await incrOwner(whole);
  try {
    assertExact(await read(), whole, 'read after');
  } finally {
    await stopWhole();
  }
});
