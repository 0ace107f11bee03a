// Screenshot Redactor: the person pastes, drops or opens an image, draws
// boxes over anything private with the pointer or the keys, and exports a
// new PNG to the clipboard or a file. Nothing is detected for them. The
// image lives only in memory; the export is painted from the source pixels
// and the boxes on a fresh surface, so the editing outlines never reach it
// and re-encoding drops the source's hidden file details.
//
// The functions below share one record `s`: the tool context, the source,
// the operations and the undone ones, the drag, the selection, the mode, the
// pixel size, the display scale and the view's elements.

import { h, debounce, acceptFileDrops } from './dom.js';
import {
  STATUS_TEXT, PIXEL_MIN, PIXEL_MAX, PIXEL_DEFAULT, OUTLINE_COLOR, MAX_PIXELS, statusLine, clampPixelSize, rectOf,
  keyBox, nudgeBox, boxesWord, fitScale, pngHeaderSize, PNG_HEAD_BYTES,
} from './shot-model.js';
import { surface, paint, paintOverlay, exportPng } from './shot-paint.js';
import {
  onPointerDown, onPointerMove, onPointerEnd, onImageKey, onPageKey, undo, redoOp, removeAll,
} from './shot-edit.js';

export { STATUS_TEXT, PIXEL_MIN, PIXEL_MAX, PIXEL_DEFAULT, OUTLINE_COLOR, statusLine, clampPixelSize, rectOf, keyBox, nudgeBox };

const PIXEL_SAVE_MS = 250;
const IMAGE_LABEL = 'Image being redacted. Drag on it to draw a box, or press Enter to add a box, arrow keys to move it, Shift and arrow keys to resize it, Delete to remove it.';

function buildPane(s) {
  s.fileInput = h('input', { type: 'file', accept: 'image/*', hidden: true, tabindex: '-1' });
  s.openBtn = h('button', { class: 'b', type: 'button', text: 'Open image', onClick: () => s.fileInput.click() });
  s.copyBtn = h('button', { class: 'b', type: 'button', text: 'Copy PNG', onClick: () => copyPng(s) });
  s.saveBtn = h('button', { class: 'b bp', type: 'button', text: 'Download PNG', onClick: () => savePng(s) });
  s.emptyBtn = h('button', { class: 'sh-empty', type: 'button', onClick: () => s.fileInput.click() },
    h('span', { class: 'sh-empty-title', text: 'Paste, drop or open an image' }),
    h('span', { class: 'sh-empty-line', text: 'Ctrl + V pastes a screenshot. Then drag boxes over anything private.' }));
  s.canvas = surface(1, 1);
  s.canvas.classList.add('sh-canvas');
  s.canvas.setAttribute('aria-hidden', 'true');
  s.overlay = surface(1, 1);
  s.overlay.className = 'sh-overlay';
  for (const [k, v] of Object.entries({ tabindex: '0', role: 'img', 'aria-label': IMAGE_LABEL })) s.overlay.setAttribute(k, v);
  s.frameEl = h('div', { class: 'sh-frame', hidden: true }, s.canvas, s.overlay);
  s.stage = h('div', { class: 'sh-stage' }, s.emptyBtn, s.frameEl);
  s.status = h('p', { class: 'sh-status', text: statusLine(0, 0, 0) });
  s.live = h('span', { class: 'sr-only', role: 'status', 'aria-live': 'polite' });
  s.pane = h('section', { class: 'pane sh-pane', 'aria-label': 'Image' },
    h('div', { class: 'ph' }, h('span', { class: 'lab', text: 'Image' }), h('span', { class: 'sp' }), s.openBtn, s.copyBtn, s.saveBtn),
    s.stage, s.status, s.live, s.fileInput);
}

function buildBar(s) {
  s.modeBtns = [['black', 'Black out', 'B'], ['pix', 'Pixelate', 'P']].map(([mode, label, key]) =>
    h('button', { class: 'b', type: 'button', 'aria-pressed': 'false', 'aria-keyshortcuts': key, dataset: { mode }, onClick: () => setMode(s, mode) },
      label, h('span', { class: 'sh-key', 'aria-hidden': 'true', text: key })));
  s.slider = h('input', {
    type: 'range', class: 'sh-slider', id: 'sh-pixel', min: String(PIXEL_MIN), max: String(PIXEL_MAX), step: '1',
  });
  s.slider.value = String(s.pixelSize);
  s.sizeOut = h('span', { class: 'sh-size mono', 'aria-hidden': 'true' });
  s.undoBtn = h('button', { class: 'b', type: 'button', text: 'Undo', 'aria-keyshortcuts': 'Control+Z', onClick: () => undo(s) });
  s.redoBtn = h('button', { class: 'b', type: 'button', text: 'Redo', 'aria-keyshortcuts': 'Control+Shift+Z', onClick: () => redoOp(s) });
  s.removeBtn = h('button', { class: 'b', type: 'button', text: 'Remove all boxes', onClick: () => removeAll(s) });
  s.clearBtn = h('button', { class: 'b', type: 'button', text: 'Clear image', onClick: () => clearImage(s, true) });
  s.bar = h('div', { class: 'sh-bar' },
    h('div', { class: 'sh-modes', role: 'group', 'aria-label': 'New boxes' }, s.modeBtns),
    h('label', { class: 'sh-pixel', for: 'sh-pixel' }, h('span', { text: 'Pixel size' }), s.slider, s.sizeOut),
    s.undoBtn, s.redoBtn, s.removeBtn, s.clearBtn);
}

// --- drawing ------------------------------------------------------------------

function refresh(s) {
  const has = !!s.source;
  s.undoBtn.disabled = !s.ops.length;
  s.removeBtn.disabled = !s.ops.length;
  s.redoBtn.disabled = !s.redo.length;
  s.copyBtn.disabled = !has;
  s.saveBtn.disabled = !has;
  s.clearBtn.disabled = !has;
  s.status.textContent = has ? statusLine(s.w, s.h, s.ops.length) : statusLine(0, 0, 0);
  for (const b of s.modeBtns) {
    const on = b.dataset.mode === s.mode;
    b.setAttribute('aria-pressed', String(on));
    b.classList.toggle('on', on);
  }
  s.sizeOut.textContent = String(s.pixelSize);
  s.slider.setAttribute('aria-valuetext', `${s.pixelSize} pixels`);
}

function repaintOverlay(s) {
  if (s.source) paintOverlay(s.overlay, s.ops, s.selected, s.drag, s.scale, s.w, s.h);
}

function repaint(s) {
  if (s.source) paint(s.canvas, s.source, s.ops);
  repaintOverlay(s);
  refresh(s);
}

function fit(s) {
  if (!s.source) return;
  const cs = getComputedStyle(s.stage);
  const iw = s.stage.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const ih = s.stage.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
  const scale = fitScale(s.w, s.h, iw, ih);
  const w = Math.max(1, Math.floor(s.w * scale));
  const hgt = Math.max(1, Math.floor(s.h * scale));
  for (const c of [s.canvas, s.overlay]) {
    c.style.width = `${w}px`;
    c.style.height = `${hgt}px`;
  }
  // The outlines are drawn at the size shown, not the image's: a large
  // image's drag then repaints a screenful of pixels, not all of its own.
  const dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const ow = Math.max(1, Math.round(w * dpr));
  const oh = Math.max(1, Math.round(hgt * dpr));
  // The image on screen is drawn at that size too (never above the
  // image's own): the browser then hands a screenful of pixels to the
  // screen at each change, not the whole image.
  const cw = Math.min(s.w, ow);
  const ch = Math.min(s.h, oh);
  const resized = s.overlay.width !== ow || s.overlay.height !== oh;
  if (resized) {
    s.overlay.width = ow;
    s.overlay.height = oh;
  }
  if (s.canvas.width !== cw || s.canvas.height !== ch) {
    s.canvas.width = cw;
    s.canvas.height = ch;
    paint(s.canvas, s.source, s.ops);
  }
  if (scale !== s.scale || resized) {
    s.scale = scale;
    repaintOverlay(s);
  }
}

// --- loading --------------------------------------------------------------------

// Reads the image's size from its header before any pixel is drawn, so an
// image too large for the tool is refused before it takes memory.
function openImage(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => resolve({ img, url });
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('unreadable'));
    };
    img.src = url;
  });
}

// The image's pixels, once its size (w by hgt) is known to fit: decoded by
// createImageBitmap off the page's main thread where the browser has it
// and it succeeds, else drawn from an image element (`opened`, or one
// opened now) onto a surface of its size. Null when the pixels do not have
// the size the header stated.
async function decodeImage(file, opened, w, hgt) {
  if (typeof createImageBitmap === 'function') {
    let bitmap = null;
    try {
      bitmap = await createImageBitmap(file);
    } catch (e) {
      bitmap = null;
    }
    if (bitmap && bitmap.width === w && bitmap.height === hgt) return bitmap;
    if (bitmap) bitmap.close();
  }
  const { img, url } = opened || await openImage(file);
  try {
    if (img.naturalWidth !== w || img.naturalHeight !== hgt) return null;
    await img.decode();
    const c = surface(w, hgt);
    c.getContext('2d').drawImage(img, 0, 0);
    return c;
  } finally {
    if (!opened) URL.revokeObjectURL(url);
  }
}

// A PNG's size from its header; null for another kind of file, or one that
// cannot be read.
async function headerSize(file) {
  try {
    return pngHeaderSize(new Uint8Array(await file.slice(0, PNG_HEAD_BYTES).arrayBuffer()));
  } catch (e) {
    return null;
  }
}

async function loadFile(s, file) {
  if (!file) return;
  if (file.type && !/^image\//i.test(file.type)) {
    s.ctx.toast('That is not an image.');
    return;
  }
  const n = ++s.loadNo;
  const unreadable = () => {
    if (n === s.loadNo) s.ctx.toast('That image could not be read.');
  };
  // A PNG's size is read from its header; another image's from an image
  // element, which reads its header too.
  let opened = null;
  let size = await headerSize(file);
  if (!size) {
    try {
      opened = await openImage(file);
    } catch (e) {
      unreadable();
      return;
    }
    size = { w: opened.img.naturalWidth, h: opened.img.naturalHeight };
  }
  try {
    if (n !== s.loadNo) return;
    const { w, h: hgt } = size;
    if (!(w > 0 && hgt > 0)) {
      s.ctx.toast('That image could not be read.');
      return;
    }
    if (w * hgt > MAX_PIXELS) {
      s.ctx.toast('That image is too large for this tool.');
      return;
    }
    let source;
    try {
      source = await decodeImage(file, opened, w, hgt);
    } catch (e) {
      source = null;
    }
    if (n !== s.loadNo) {
      if (source && typeof source.close === 'function') source.close();
      return;
    }
    if (!source) {
      unreadable();
      return;
    }
    setSource(s, source);
  } finally {
    if (opened) URL.revokeObjectURL(opened.url);
  }
}

// Lets go of the image's pixels (a decoded bitmap at once; an export in
// progress has painted its own copy already).
function dropSource(s) {
  if (s.source && typeof s.source.close === 'function') s.source.close();
  s.source = null;
}

function setSource(s, source) {
  const hadFocus = document.activeElement === s.emptyBtn;
  dropSource(s);
  s.source = source;
  s.w = source.width;
  s.h = source.height;
  s.ops = [];
  s.redo = [];
  s.selected = null;
  s.drag = null;
  // No size yet: fit gives the one shown and paints the image into it.
  s.canvas.width = 0;
  s.canvas.height = 0;
  s.emptyBtn.hidden = true;
  s.frameEl.hidden = false;
  s.scale = 0;
  fit(s);
  repaintOverlay(s);
  refresh(s);
  if (hadFocus) s.overlay.focus({ preventScroll: true });
}

function clearImage(s, moveFocus) {
  s.loadNo += 1;
  dropSource(s);
  s.ops = [];
  s.redo = [];
  s.drag = null;
  s.selected = null;
  s.w = 0;
  s.h = 0;
  for (const c of [s.canvas, s.overlay]) {
    c.width = 1;
    c.height = 1;
  }
  s.frameEl.hidden = true;
  s.emptyBtn.hidden = false;
  refresh(s);
  if (moveFocus) s.emptyBtn.focus();
}

// --- export -----------------------------------------------------------------------

async function copyPng(s) {
  if (!s.source) return;
  const n = s.ops.length;
  let a = null;
  try {
    a = await s.ctx.bridge.writeClipboardPng(await exportPng(s.source, s.ops));
  } catch (e) {
    a = null;
  }
  s.ctx.toast(a && a.ok === true ? `PNG copied with ${boxesWord(n)} painted in.` : 'The PNG could not be copied.');
}

async function savePng(s) {
  if (!s.source) return;
  let a = null;
  try {
    a = await s.ctx.bridge.saveFile({ defaultName: 'redacted-screenshot.png', kind: 'png', base64: await exportPng(s.source, s.ops) });
  } catch (e) {
    a = null;
  }
  if (a && a.ok === true) s.ctx.toast('Saved the PNG.');
  else if (!(a && a.cancelled === true)) s.ctx.toast('The PNG could not be saved.');
}

// --- wiring -----------------------------------------------------------------------

function setMode(s, mode) {
  s.mode = mode;
  refresh(s);
}

function onPaste(s, e) {
  const items = e.clipboardData ? Array.from(e.clipboardData.items || []) : [];
  const item = items.find((it) => it.kind === 'file' && /^image\//i.test(it.type));
  if (!item) return;
  e.preventDefault();
  loadFile(s, item.getAsFile());
}


function wire(s) {
  s.fileInput.addEventListener('change', () => {
    const file = s.fileInput.files && s.fileInput.files[0];
    s.fileInput.value = '';
    loadFile(s, file);
  });
  s.overlay.addEventListener('pointerdown', (e) => onPointerDown(s, e));
  s.overlay.addEventListener('pointermove', (e) => onPointerMove(s, e));
  s.overlay.addEventListener('pointerup', (e) => onPointerEnd(s, e));
  s.overlay.addEventListener('pointercancel', (e) => onPointerEnd(s, e));
  s.overlay.addEventListener('keydown', (e) => onImageKey(s, e));
  s.overlay.addEventListener('blur', () => {
    if (s.selected === null) return;
    s.selected = null;
    repaintOverlay(s);
  });
  s.slider.addEventListener('input', () => {
    s.pixelSize = clampPixelSize(Number(s.slider.value));
    refresh(s);
    s.savePixel();
  });
  acceptFileDrops(s.pane, 'sh-drag', (files) => loadFile(s, files.find((f) => /^image\//i.test(f.type)) || files[0]));
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => fit(s)).observe(s.stage);
  s.ctx.onLayout(() => requestAnimationFrame(() => fit(s)));
}

export function createView(ctx) {
  const shell = (ctx.settings && ctx.settings.shell) || {};
  const s = {
    ctx, source: null, w: 0, h: 0, ops: [], redo: [], drag: null, selected: null, mode: 'black',
    pixelSize: clampPixelSize(shell.pixelSize), scale: 1, shown: false, loadNo: 0, sayFrame: 0,
  };
  s.repaint = () => repaint(s);
  s.repaintOverlay = () => repaintOverlay(s);
  s.setMode = (m) => setMode(s, m);
  s.savePixel = debounce(() => ctx.saveSettings({ shell: { pixelSize: s.pixelSize } }), PIXEL_SAVE_MS);
  s.onPaste = (e) => onPaste(s, e);
  s.onKey = (e) => onPageKey(s, e);
  buildPane(s);
  buildBar(s);
  s.el = h('section', { class: 'sh-view', 'aria-label': 'Screenshot Redactor' }, s.pane, s.bar);
  wire(s);
  refresh(s);
  return {
    el: s.el,
    show() {
      if (!s.shown) {
        document.addEventListener('paste', s.onPaste);
        document.addEventListener('keydown', s.onKey);
      }
      s.shown = true;
      requestAnimationFrame(() => fit(s));
    },
    hide() {
      s.shown = false;
      document.removeEventListener('paste', s.onPaste);
      document.removeEventListener('keydown', s.onKey);
      if (s.drag) {
        s.drag = null;
        repaintOverlay(s);
      }
    },
    clearInput() {
      s.loadNo += 1;
      if (s.source) clearImage(s, false);
    },
    barInfo: () => null,
    statusText: () => STATUS_TEXT,
  };
}
