// Screenshot Redactor, painting: the source and the box operations onto a
// drawing surface (the screen and the export alike), the editing outlines on
// the overlay, and the PNG export from a fresh surface.

import { OUTLINE_COLOR } from './shot-model.js';

export function surface(w, h) {
  const c = document.createElement('canvas');
  c.width = Math.max(1, w);
  c.height = Math.max(1, h);
  return c;
}

// Pixelates the box `op` (image pixels) on `g`, whose surface holds the
// image at `k` surface pixels per image pixel (drawn through a transform of
// that scale): one colour per block of op.size image pixels, each the
// average of what is painted there so far.
function pixelate(g, op, scratch, k) {
  const b = op.size;
  const tw = Math.max(1, Math.ceil(op.w / b));
  const th = Math.max(1, Math.ceil(op.h / b));
  scratch.width = tw;
  scratch.height = th;
  const sg = scratch.getContext('2d');
  sg.imageSmoothingEnabled = true;
  sg.imageSmoothingQuality = 'medium';
  sg.clearRect(0, 0, tw, th);
  sg.drawImage(g.canvas, op.x * k, op.y * k, op.w * k, op.h * k, 0, 0, tw, th);
  g.save();
  g.beginPath();
  g.rect(op.x, op.y, op.w, op.h);
  g.clip();
  g.imageSmoothingEnabled = false;
  g.drawImage(scratch, 0, 0, tw, th, op.x, op.y, tw * b, th * b);
  g.restore();
}

// Clears the surface, draws the source at (0, 0) scaled to the surface's
// width, then each operation onto what is painted so far. A surface of the
// image's size (the export) gets its pixels exactly; a smaller one (the
// screen, drawn at the size shown) a likeness of them.
export function paint(target, source, ops) {
  const g = target.getContext('2d');
  const k = target.width / source.width;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, target.width, target.height);
  g.setTransform(k, 0, 0, target.height / source.height, 0, 0);
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = 'medium';
  g.drawImage(source, 0, 0);
  const scratch = document.createElement('canvas');
  for (const op of ops) {
    if (!(op.w > 0 && op.h > 0)) continue;
    if (op.type === 'pix') {
      pixelate(g, op, scratch, k);
    } else {
      g.fillStyle = '#000';
      g.fillRect(op.x, op.y, op.w, op.h);
    }
  }
  g.setTransform(1, 0, 0, 1, 0, 0);
}

// The editing outlines: dashed for every box, solid and thicker for the
// selected one, solid for the rectangle being dragged. Drawn inside boxes,
// in image pixels (the image is w by h) onto an overlay of any size.
export function paintOverlay(overlay, ops, selected, drag, scale, w, h) {
  const g = overlay.getContext('2d');
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, overlay.width, overlay.height);
  if (w > 0 && h > 0) g.setTransform(overlay.width / w, 0, 0, overlay.height / h, 0, 0);
  const lw = Math.max(1, 2 / (scale > 0 ? scale : 1));
  g.strokeStyle = OUTLINE_COLOR;
  const inside = (r, width) => g.strokeRect(r.x + width / 2, r.y + width / 2, Math.max(0, r.w - width), Math.max(0, r.h - width));
  ops.forEach((op, i) => {
    if (i === selected) return;
    g.lineWidth = lw;
    g.setLineDash([4 * lw, 3 * lw]);
    inside(op, lw);
  });
  g.setLineDash([]);
  if (selected !== null && ops[selected]) {
    g.lineWidth = 2 * lw;
    inside(ops[selected], 2 * lw);
  }
  if (drag && drag.rect) {
    g.lineWidth = lw;
    inside(drag.rect, lw);
  }
}

// A data URL's payload: the text after its comma.
const payloadOf = (url) => url.slice(url.indexOf(',') + 1);

// The Base64 text of a PNG blob: its bytes encoded by the engine's own
// Base64 writer where there is one (about a third of the work of a data URL
// for a large image), else read as a data URL.
async function base64Of(blob) {
  if (typeof Uint8Array.prototype.toBase64 === 'function' && typeof blob.arrayBuffer === 'function') {
    return new Uint8Array(await blob.arrayBuffer()).toBase64();
  }
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(payloadOf(String(r.result)));
    r.onerror = () => reject(r.error || new Error('unreadable'));
    r.readAsDataURL(blob);
  });
}

// A fresh surface of the image's size with the boxes painted in: a promise
// of the PNG's Base64 text. The PNG is encoded by toBlob, which lets the
// page go on between parts of the work; by toDataURL where toBlob gives
// nothing.
export async function exportPng(source, ops) {
  const out = surface(source.width, source.height);
  paint(out, source, ops);
  try {
    const blob = typeof out.toBlob === 'function' ? await new Promise((resolve) => out.toBlob(resolve, 'image/png')) : null;
    if (blob) return await base64Of(blob);
    return payloadOf(out.toDataURL('image/png'));
  } finally {
    out.width = 1;
    out.height = 1;
  }
}
