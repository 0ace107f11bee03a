// The Screenshot Redactor in the real page: a pasted image, black and
// pixelated boxes by pointer and by keys, undo and redo, and the exported
// PNG's pixels under the boxes; refusals; pasted markup doing nothing.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser, screenshot } from './harness.mjs';
import { openTool, frames, callsOf, toastSays, HOSTILE, hostileTrace } from './tool-helpers.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

const W = 200;
const H = 150;

// Pastes a noisy W by H PNG made in the page; keeps its pixels as the source.
async function pasteNoise(page, w = W, h = H) {
  await page.evaluate(async ([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    const img = g.createImageData(w, h);
    let seed = 7;
    for (let i = 0; i < img.data.length; i += 4) {
      for (let k = 0; k < 3; k++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        img.data[i + k] = 40 + (seed % 200);
      }
      img.data[i + 3] = 255;
    }
    g.putImageData(img, 0, 0);
    window.__source = img.data;
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'shot.png', { type: 'image/png' }));
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, [w, h]);
}

const status = (page) => page.textContent('.sh-status');
const waitStatus = (page, t) => page.waitForFunction((x) => document.querySelector('.sh-status').textContent === x, t);

// The pixels of a PNG given in Base64, decoded by the page: its RGBA bytes
// and size.
function pngPixels(page, b64) {
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { d: Array.from(g.getImageData(0, 0, c.width, c.height).data), size: [c.width, c.height] };
  }, b64);
}

// Share of pixels inside the box that equal the source, and that are black,
// in a PNG's Base64.
async function sameShare(page, b64, box) {
  const { d, size } = await pngPixels(page, b64);
  const src = await page.evaluate(() => Array.from(window.__source));
  let same = 0;
  let black = 0;
  for (let y = box.y; y < box.y + box.h; y++) {
    for (let x = box.x; x < box.x + box.w; x++) {
      const i = (y * W + x) * 4;
      if (d[i] === src[i] && d[i + 1] === src[i + 1] && d[i + 2] === src[i + 2]) same += 1;
      if (d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 0) black += 1;
    }
  }
  const n = box.w * box.h;
  return { same: same / n, black: black / n, size };
}

describe('Screenshot Redactor', () => {
  test('a pasted image, boxes by pointer and keys, undo, and an export that hides what is under them', async () => {
    const { page, context, errors } = await openTool(browser, server, 'shot');
    assert.equal(await status(page), 'No image loaded.');
    assert.deepEqual(await page.$$eval('.sh-bar .b, .sh-pane .ph .b', (bs) => bs.filter((b) => b.disabled).map((b) => b.textContent)),
      ['Copy PNG', 'Download PNG', 'Undo', 'Redo', 'Remove all boxes', 'Clear image']);
    await pasteNoise(page);
    await waitStatus(page, `${W}\u00d7${H} px, 0 boxes`);

    // A black box by pointer, from (10, 10) to (60, 50) at scale 1.
    const r = await page.$eval('.sh-overlay', (o) => { const b = o.getBoundingClientRect(); return { x: b.x, y: b.y, w: b.width }; });
    assert.equal(r.w, W);
    await page.mouse.move(r.x + 10, r.y + 10);
    await page.mouse.down();
    await page.mouse.move(r.x + 40, r.y + 30);
    await page.mouse.move(r.x + 60, r.y + 50);
    await page.mouse.up();
    assert.equal(await status(page), `${W}\u00d7${H} px, 1 box`);
    // A drag under 3 by 3 pixels adds nothing.
    await page.mouse.move(r.x + 100, r.y + 100);
    await page.mouse.down();
    await page.mouse.move(r.x + 102, r.y + 102);
    await page.mouse.up();
    assert.equal(await status(page), `${W}\u00d7${H} px, 1 box`);

    // A pixelated box by keys: P, then Enter on the image, then move it.
    await page.keyboard.press('p');
    assert.equal(await page.$eval('.sh-modes .b[data-mode="pix"]', (b) => b.getAttribute('aria-pressed')), 'true');
    await page.focus('.sh-overlay');
    await page.keyboard.press('Enter');
    await frames(page);
    assert.equal(await page.textContent('.sh-pane [role="status"]'),
      'Added. Pixelate box at 75, 56, 50 by 38 px. Arrow keys move it, Shift and arrow keys resize it.');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowDown');
    await frames(page);
    assert.equal(await page.textContent('.sh-pane [role="status"]'), 'Pixelate box at 83, 56, 50 by 46 px');
    assert.equal(await status(page), `${W}\u00d7${H} px, 2 boxes`);
    await screenshot(page, 'screenshot-redactor.png');

    // Undo takes the last box away, Redo puts it back.
    await page.keyboard.press('Control+z');
    assert.equal(await status(page), `${W}\u00d7${H} px, 1 box`);
    await page.keyboard.press('Control+Shift+Z');
    assert.equal(await status(page), `${W}\u00d7${H} px, 2 boxes`);
    // The slider is an input field: Ctrl+Z there does not undo.
    await page.focus('.sh-slider');
    await page.keyboard.press('Control+z');
    assert.equal(await status(page), `${W}\u00d7${H} px, 2 boxes`);

    await page.click('.sh-pane .ph >> text=Download PNG');
    await toastSays(page, 'Saved the PNG.');
    const [[saved]] = await callsOf(page, 'saveFile');
    assert.equal(saved.defaultName, 'redacted-screenshot.png');
    assert.equal(saved.kind, 'png');
    const black = await sameShare(page, saved.base64, { x: 10, y: 10, w: 50, h: 40 });
    assert.deepEqual(black, { same: 0, black: 1, size: [W, H] });
    const pix = await sameShare(page, saved.base64, { x: 83, y: 56, w: 50, h: 46 });
    assert.ok(pix.same < 0.05, `pixelated share equal to the source: ${pix.same}`);
    const outside = await sameShare(page, saved.base64, { x: 150, y: 110, w: 40, h: 30 });
    assert.equal(outside.same, 1);

    await page.click('.sh-pane .ph >> text=Copy PNG');
    await toastSays(page, 'PNG copied with 2 boxes painted in.');
    const [[png]] = await callsOf(page, 'writeClipboardPng');
    assert.equal(png, saved.base64);
    // Where the engine has no Base64 writer the PNG is read as a data URL:
    // the same text.
    await page.evaluate(() => delete Uint8Array.prototype.toBase64);
    await page.click('.sh-pane .ph >> text=Copy PNG');
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.name === 'writeClipboardPng').length === 2);
    const [, [viaUrl]] = await callsOf(page, 'writeClipboardPng');
    assert.equal(viaUrl, saved.base64);

    await page.click('text=Clear image');
    assert.equal(await status(page), 'No image loaded.');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'sh-empty');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a pixelate box keeps its size after the slider moves; the size is saved', async () => {
    const { page, context } = await openTool(browser, server, 'shot', { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'shot', pixelSize: 70 }) } });
    assert.equal(await page.$eval('.sh-slider', (s) => s.value), '12');
    await pasteNoise(page);
    await waitStatus(page, `${W}\u00d7${H} px, 0 boxes`);
    await page.keyboard.press('p');
    await page.focus('.sh-overlay');
    await page.keyboard.press('Enter');
    await page.$eval('.sh-slider', (s) => {
      s.value = '40';
      s.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('zelk-work-v1')).pixelSize === 40);
    assert.equal(await page.$eval('.sh-slider', (s) => s.getAttribute('aria-valuetext')), '40 pixels');
    await page.click('.sh-pane .ph >> text=Download PNG');
    await toastSays(page, 'Saved the PNG.');
    const [[saved]] = await callsOf(page, 'saveFile');
    // Blocks of 12: the pixels of one 12 by 12 block are one colour.
    const { d, size } = await pngPixels(page, saved.base64);
    const block = [];
    for (let y = 56; y < 68; y++) block.push(...d.slice((y * size[0] + 75) * 4, (y * size[0] + 87) * 4));
    const blocky = block.every((v, i) => v === block[i % 4]);
    assert.ok(blocky);
    await context.close();
  });

  test('refusals: not an image, unreadable, too many pixels; a load cleared midway never shows', async () => {
    const { page, context } = await openTool(browser, server, 'shot');
    await page.setInputFiles('.sh-pane input[type="file"]', { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
    await toastSays(page, 'That is not an image.');
    await page.setInputFiles('.sh-pane input[type="file"]', { name: 'b.png', mimeType: 'image/png', buffer: Buffer.from('not a png') });
    await toastSays(page, 'That image could not be read.');
    // A PNG whose header claims 8,000 by 6,000 pixels (48 million).
    const header = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
    const dims = Buffer.alloc(8);
    dims.writeUInt32BE(8000, 0);
    dims.writeUInt32BE(6000, 4);
    const big = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 8000;
      c.height = 6000;
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    });
    assert.deepEqual(Buffer.from(big.slice(0, 16)), header);
    assert.deepEqual(Buffer.from(big.slice(16, 24)), dims);
    await page.setInputFiles('.sh-pane input[type="file"]', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.from(big) });
    await toastSays(page, 'That image is too large for this tool.');
    assert.equal(await status(page), 'No image loaded.');

    // Paste, then close the panel before the image is read: it never shows.
    await pasteNoise(page);
    await page.evaluate(() => window.__emit('panel-closed'));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await status(page), 'No image loaded.');
    await context.close();
  });

  test('a JPEG is sized by the image element, a PNG by its header; a PNG cut after its header is unreadable', async () => {
    const { page, context } = await openTool(browser, server, 'shot');
    const made = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 30;
      c.height = 20;
      c.getContext('2d').fillRect(0, 0, 30, 20);
      const bytes = async (type) => Array.from(new Uint8Array(await (await new Promise((r) => c.toBlob(r, type))).arrayBuffer()));
      return { jpeg: await bytes('image/jpeg'), png: await bytes('image/png') };
    });
    for (const [name, type, bytes, want] of [
      ['a.jpg', 'image/jpeg', made.jpeg, '30×20 px, 0 boxes'],
      ['b.png', 'image/png', made.png, '30×20 px, 0 boxes'],
    ]) {
      await page.setInputFiles('.sh-pane input[type="file"]', { name, mimeType: type, buffer: Buffer.from(bytes) });
      await page.waitForFunction((w) => document.querySelector('.sh-status').textContent === w, want);
      await page.evaluate(() => window.__emit('panel-closed'));
    }
    await page.setInputFiles('.sh-pane input[type="file"]', { name: 'c.png', mimeType: 'image/png', buffer: Buffer.from(made.png.slice(0, 40)) });
    await toastSays(page, 'That image could not be read.');
    assert.equal(await status(page), 'No image loaded.');
    await context.close();
  });

  test('pasting text or markup while the tool is shown does nothing', async () => {
    const { page, context } = await openTool(browser, server, 'shot');
    const before = await hostileTrace(page);
    await page.evaluate((html) => {
      const dt = new DataTransfer();
      dt.setData('text/plain', html);
      dt.setData('text/html', html);
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, HOSTILE);
    await frames(page);
    assert.equal(await status(page), 'No image loaded.');
    assert.deepEqual(await hostileTrace(page), before);
    assert.deepEqual(before.csp, []);
    await context.close();
  });
});
