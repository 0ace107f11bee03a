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

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const IHDR = [0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52];
// How many of a file's first bytes pngHeaderSize reads.
export const PNG_HEAD_BYTES = 24;

// The width and height a PNG states in its header (the signature, then an
// IHDR chunk of 13 bytes), read from the file's first bytes: {w, h}, or null
// when they are not a PNG's or state a zero or overlarge side.
export function pngHeaderSize(bytes) {
  if (!bytes || bytes.length < PNG_HEAD_BYTES) return null;
  for (let i = 0; i < 8; i++) if (bytes[i] !== PNG_SIGNATURE[i] || bytes[8 + i] !== IHDR[i]) return null;
  const word = (at) => ((bytes[at] << 24) >>> 0) + (bytes[at + 1] << 16) + (bytes[at + 2] << 8) + bytes[at + 3];
  const w = word(16);
  const h = word(20);
  // The format allows at most 2^31 - 1 per side.
  if (w === 0 || h === 0 || w > 0x7fffffff || h > 0x7fffffff) return null;
  return { w, h };
}
