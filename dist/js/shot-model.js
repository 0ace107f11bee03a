// Screenshot Redactor, the pure part: box geometry, the status line, the
// pixel size and the words that describe a box. No DOM, no storage.

export const STATUS_TEXT = 'You draw the boxes. This tool does not detect text for you. Export re-encodes the pixels, so hidden file details are dropped.';
export const PIXEL_MIN = 4;
export const PIXEL_MAX = 64;
export const PIXEL_DEFAULT = 12;
export const OUTLINE_COLOR = '#f5c56b';
// An image of more pixels than this is refused before it is drawn.
export const MAX_PIXELS = 40000000;
// The smallest box a drag makes, in image pixels.
export const MIN_BOX = 3;

export function statusLine(w, h, n) {
  if (!(w > 0) || !(h > 0)) return 'No image loaded.';
  return `${w}\u00d7${h} px, ${n} ${n === 1 ? 'box' : 'boxes'}`;
}

export function clampPixelSize(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return PIXEL_DEFAULT;
  return Math.min(PIXEL_MAX, Math.max(PIXEL_MIN, Math.round(v)));
}

export function rectOf(a, b) {
  return {
    x: Math.round(Math.min(a.x, b.x)),
    y: Math.round(Math.min(a.y, b.y)),
    w: Math.round(Math.abs(a.x - b.x)),
    h: Math.round(Math.abs(a.y - b.y)),
  };
}

export function keyBox(w, h) {
  const bw = Math.min(w, Math.max(24, Math.round(w / 4)));
  const bh = Math.min(h, Math.max(24, Math.round(h / 4)));
  return { x: Math.round((w - bw) / 2), y: Math.round((h - bh) / 2), w: bw, h: bh };
}

const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);

export function nudgeBox(r, dx, dy, resize, w, h) {
  if (resize) {
    return {
      ...r,
      w: clamp(r.w + dx, MIN_BOX, Math.max(MIN_BOX, w - r.x)),
      h: clamp(r.h + dy, MIN_BOX, Math.max(MIN_BOX, h - r.y)),
    };
  }
  return { ...r, x: clamp(r.x + dx, 0, Math.max(0, w - r.w)), y: clamp(r.y + dy, 0, Math.max(0, h - r.h)) };
}

export const boxText = (b) => `${b.type === 'pix' ? 'Pixelate' : 'Black out'} box at ${b.x}, ${b.y}, ${b.w} by ${b.h} px`;
export const boxesWord = (n) => `${n} ${n === 1 ? 'box' : 'boxes'}`;

// The key step: 8 screen pixels in image pixels, at least 1.
export const keyStep = (scale) => Math.max(1, Math.round(8 / (scale > 0 ? scale : 1)));

// Fit: the display scale for an image in a stage of this inner size; never
// enlarged.
export function fitScale(imgW, imgH, stageW, stageH) {
  const aw = Math.max(40, stageW - 4);
  const ah = Math.max(40, stageH - 4);
  return Math.min(1, aw / imgW, ah / imgH);
}
