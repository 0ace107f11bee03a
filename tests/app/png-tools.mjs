// PNG files for the app tests: made here (8-bit RGBA, no filter), and read
// back into raw RGBA with ImageMagick, whatever program wrote them.
import { deflateSync, crc32 } from 'node:zlib';
import { execFile } from 'node:child_process';

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

// A PNG of `rgba` (width * height * 4 bytes, straight alpha).
export function encodePng(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The first 33 bytes of a PNG whose header claims width by height, with a
// little data after it.
export function pngClaiming(width, height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.alloc(64))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// {width, height, rgba} of any PNG file, through ImageMagick.
export async function decodePng(png) {
  const run = (args) => new Promise((res, rej) => {
    const p = execFile('convert', args, { encoding: 'buffer', maxBuffer: 256 * 1024 * 1024 },
      (err, out) => (err ? rej(err) : res(out)));
    p.stdin.end(png);
  });
  const [width, height] = (await run(['png:-', '-format', '%w %h', 'info:-'])).toString().trim().split(' ').map(Number);
  const rgba = await run(['png:-', '-depth', '8', 'rgba:-']);
  return { width, height, rgba };
}

// Pixels that tell a lost alpha, a premultiplied colour, swapped channels or
// a shifted row from the right image.
export function testPixels(width, height, seed = 7) {
  const rgba = Buffer.alloc(width * height * 4);
  let s = seed;
  for (let i = 0; i < rgba.length; i++) {
    s = (s * 1103515245 + 12345) >>> 0;
    rgba[i] = s >>> 24;
  }
  // A few known ones: opaque red, half-transparent blue, fully transparent.
  rgba.set([255, 0, 0, 255, 0, 0, 255, 128, 10, 20, 30, 0], 0);
  return rgba;
}

// The shape of the one mark drawn on a plain ground in `img` ({width,
// height, rgba}, the ground taken from its top-left pixel): "ring" (hollow
// in the middle), "square", "circle" or "diamond" (told apart by how much
// of the mark's bounding box it fills: all of it, about 79 %, about half),
// or "none" when nothing stands out.
export function markShape({ width, height, rgba }) {
  const px = (x, y) => rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 3);
  const ground = px(0, 0);
  const ink = (x, y) => {
    const p = px(x, y);
    return Math.abs(p[0] - ground[0]) + Math.abs(p[1] - ground[1]) + Math.abs(p[2] - ground[2]) > 120;
  };
  let left = width;
  let right = -1;
  let top = height;
  let bottom = -1;
  let area = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!ink(x, y)) continue;
      area++;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  if (area === 0) return { shape: 'none', area, box: null };
  const box = { w: right - left + 1, h: bottom - top + 1 };
  const cx = Math.round((left + right) / 2);
  const cy = Math.round((top + bottom) / 2);
  const fill = area / (box.w * box.h);
  let shape;
  if (!ink(cx, cy)) shape = 'ring';
  else if (fill > 0.9) shape = 'square';
  else if (fill > 0.65) shape = 'circle';
  else shape = 'diamond';
  return { shape, area, box, fill: Math.round(fill * 100) / 100 };
}
