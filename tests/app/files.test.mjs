// The file and image commands on the real desktop: write_clipboard_png puts
// the very pixels it was given on the X clipboard (another program reads
// them back as image/png), a refused image leaves the clipboard alone, and
// save_file shows GTK's save dialog, modal to the window, and writes the
// chosen file or answers cancelled. The commands' rules are tested on the
// fake platform (tests/cpp/files).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { until, x, sleep, sessionPerFile, findWindows } from './app-helpers.mjs';
import { encodePng, decodePng, pngClaiming, testPixels } from './png-tools.mjs';

let display;
let home;
let app;
const skip = sessionPerFile((s) => ({ display, home, app } = s));

// The product's command, called the way the page calls it.
const invoke = (name, args) => app.js(`
  try { return await window.__ZELK_IPC__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}); }
  catch (e) { return { failed: String(e) }; }`, 60000);

const clipTargets = () => x(display, 'xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o']).catch(() => '');
const clipPng = () => x(display, 'xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { encoding: 'buffer', timeout: 30000 });

test('write_clipboard_png: another program reads back the same pixels', { skip }, async () => {
  // A small image with known pixels, then one large enough that the owner
  // sends it in incremental parts.
  for (const [width, height] of [[3, 2], [640, 480]]) {
    const rgba = testPixels(width, height);
    const base64Png = encodePng(width, height, rgba).toString('base64');
    assert.deepEqual(await invoke('write_clipboard_png', { base64Png }), { ok: true }, `${width}x${height}`);
    await until(async () => (await clipTargets()).includes('image/png'), 'an image on the clipboard');
    const got = await decodePng(await clipPng());
    assert.equal(got.width, width);
    assert.equal(got.height, height);
    assert.ok(got.rgba.equals(rgba), `${width}x${height}: the pixels differ`);
  }
  // A data URL under the fallback key serves as well.
  const rgba = testPixels(5, 1, 99);
  const url = `data:image/png;base64,${encodePng(5, 1, rgba).toString('base64')}`;
  assert.deepEqual(await invoke('write_clipboard_png', { base64: url }), { ok: true });
  await until(async () => (await decodePng(await clipPng())).rgba.equals(rgba), 'the second image');
});

test('a refused image answers ok false and leaves the clipboard as it was', { skip }, async () => {
  assert.equal((await app.request('clip-write', { text: 'kept' })).ok, true);
  for (const base64Png of [
    pngClaiming(100_000, 100_000).toString('base64'),
    Buffer.from('GIF89a, not a PNG').toString('base64'),
    'iVBORw0KGgo',
  ]) {
    assert.deepEqual(await invoke('write_clipboard_png', { base64Png }), { ok: false });
  }
  assert.equal((await app.request('clip-read')).value.text, 'kept');
  // A malformed call is rejected, as the shell rejects its own.
  const bad = await invoke('write_clipboard_png', { base64Png: 42 });
  assert.match(bad.failed || '', /write_clipboard_png/);
});

// The save dialog, found by its title once shown.
async function saveDialog() {
  const [id] = await until(async () => {
    const found = await findWindows(display, 'Save');
    return found.length === 1 && found;
  }, 'the save dialog', 20000);
  return id;
}

test('save_file: GTK\'s dialog, modal to the window, writes the chosen file or answers cancelled', { skip }, async () => {
  // Started in the page, answered once the person acts in the dialog.
  const start = (args) => app.request('js', { code: `
    return await window.__ZELK_IPC__.invoke('save_file', ${JSON.stringify(args)});` }, 60000);

  const cancelled = start({ defaultName: 'redacted.txt', kind: 'text', text: 'a', base64: null });
  let dialog = await saveDialog();
  // Modal and attached: transient for the main window.
  const [main] = await findWindows(display, 'Zelkwork');
  const transient = await x(display, 'xprop', ['-id', dialog, 'WM_TRANSIENT_FOR', '_NET_WM_STATE']);
  assert.match(transient, new RegExp(`window id # 0x0*${Number(main).toString(16)}\\b`));
  assert.match(transient, /_NET_WM_STATE_MODAL/);
  await x(display, 'xdotool', ['windowactivate', '--sync', dialog]).catch(() => {});
  await x(display, 'xdotool', ['key', 'Escape']);
  assert.deepEqual((await cancelled).value, { ok: false, cancelled: true });
  await until(async () => (await findWindows(display, 'Save')).length === 0, 'the dialog to close');

  // The proposed name is typed over with a full path, and saved.
  const target = join(home.dir, 'grid-out.tsv');
  const saved = start({ defaultName: 'kept-columns.csv', kind: 'tsv', text: 'Id\tGift\n1\t15\n', base64: null });
  dialog = await saveDialog();
  await x(display, 'xdotool', ['windowactivate', '--sync', dialog]).catch(() => {});
  await sleep(300);
  await x(display, 'xdotool', ['key', 'ctrl+a']);
  await x(display, 'xdotool', ['type', '--delay', '20', target]);
  await sleep(300);
  await x(display, 'xdotool', ['key', 'Return']);
  assert.deepEqual((await saved).value, { ok: true });
  assert.equal(readFileSync(target, 'utf8'), 'Id\tGift\n1\t15\n');

  // Content that fails its check never opens a dialog.
  const before = (await findWindows(display, 'Save')).length;
  assert.deepEqual((await start({ kind: 'png', base64: Buffer.from('not a png').toString('base64') })).value, { ok: false });
  assert.equal((await findWindows(display, 'Save')).length, before);
  assert.equal(existsSync(join(home.dir, 'screenshot-redacted.png')), false);
});
