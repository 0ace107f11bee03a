// The Screenshot Redactor reads a PNG's size from its header before any
// pixel is decoded: a table of headers, well formed and not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pngHeaderSize, PNG_HEAD_BYTES } from '../../dist/js/shot-model.js';

const SIG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const be = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const head = (w, h, { sig = SIG, len = 13, type = 'IHDR' } = {}) =>
  Uint8Array.from([...sig, ...be(len), ...Buffer.from(type, 'latin1'), ...be(w), ...be(h)]);

test('a PNG header gives its size; anything else gives none', () => {
  const cases = [
    ['4000 x 3000', head(4000, 3000), { w: 4000, h: 3000 }],
    ['one pixel', head(1, 1), { w: 1, h: 1 }],
    ['100,000 x 100,000 (refused later by its pixel count)', head(100000, 100000), { w: 100000, h: 100000 }],
    ['largest side the format allows', head(0x7fffffff, 1), { w: 0x7fffffff, h: 1 }],
    ['a side over the format\'s limit', head(0x80000000, 1), null],
    ['zero width', head(0, 10), null],
    ['zero height', head(10, 0), null],
    ['wrong signature', head(10, 10, { sig: [0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46] }), null],
    ['first chunk not IHDR', head(10, 10, { type: 'IDAT' }), null],
    ['IHDR of the wrong length', head(10, 10, { len: 12 }), null],
    ['cut short', head(10, 10).slice(0, PNG_HEAD_BYTES - 1), null],
    ['empty', new Uint8Array(0), null],
    ['nothing', null, null],
  ];
  for (const [name, bytes, want] of cases) assert.deepEqual(pngHeaderSize(bytes), want, name);
});
