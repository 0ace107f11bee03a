// Pasting a screenshot into the Screenshot Redactor of the real page: an
// image put on the X clipboard by another program (xclip, as image/png)
// reaches the page's paste handler as a file on Ctrl+V and loads with its
// own pixels. WebKitGTK's own paste event carries no data for a key press,
// so the shell supplies the image (platform/gtk/image_paste.cpp).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { hasBuilt, harnessPath, root, openSession, closeSession, findWindows, until, x } from './app-helpers.mjs';
import { encodePng, testPixels } from './png-tools.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let session = {};

before(async () => {
  if (!skip) session = await openSession(join(root, 'dist'));
});
after(() => closeSession(session));

// Puts data on the clipboard from xclip, which keeps serving it.
async function xclipIn(display, data, target) {
  const p = spawn('xclip', ['-selection', 'clipboard', '-t', target, '-i'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  p.stdin.end(data);
  await new Promise((r) => p.once('exit', r));
  await until(async () => (await x(display, 'xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o']).catch(() => ''))
    .includes(target), 'xclip to own the clipboard');
}

test('Ctrl+V pastes an image/png from the clipboard into the Screenshot Redactor', { skip }, async () => {
  const { app, display } = session;
  await until(async () => (await app.js('return document.documentElement.dataset.booted || ""')) === 'true', 'the booted page', 30000);
  await app.js(`document.querySelector('.sw[data-tool="shot"]').click(); return true`);
  const status = () => app.js(`return document.querySelector('.sh-status').textContent`);
  assert.equal(await status(), 'No image loaded.');

  // Opaque pixels, so that the page's canvas gives them back exactly.
  const [width, height] = [48, 20];
  const rgba = testPixels(width, height, 3);
  for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
  await xclipIn(display, encodePng(width, height, rgba), 'image/png');

  const [win] = await until(async () => {
    const found = await findWindows(display, 'Zelkwork');
    return found.length === 1 && found;
  }, 'the window');
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  await x(display, 'xdotool', ['key', 'ctrl+v']);
  await until(async () => (await status()) === '48×20 px, 0 boxes', 'the pasted image', 20000);

  const shown = await app.js(`
    const c = document.querySelector('.sh-canvas');
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);`);
  assert.equal(shown.length, rgba.length);
  assert.ok(Buffer.from(shown).equals(rgba), 'the loaded image has other pixels');
});
