// Pre-Run engines: character classes, line positions and small helpers
// shared by the SQL, terminal and prompt engines. Pure; see engines/prerun.js.

export function isWS(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}
// Line ends for the shell splitter and the prompt masks: LF, CR, U+2028, U+2029.
export function isEOL(c) { return c === 10 || c === 13 || c === 0x2028 || c === 0x2029; }
export function isDigit(c) { return c >= 48 && c <= 57; }
export function isAlpha(c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }
export function isWordChar(c) { return isAlpha(c) || isDigit(c) || c === 95; }
export const LETTER_RE = /\p{L}/u;

export function asText(v) {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  try { return String(v); } catch { return ''; }
}

export function stableSortByStart(list) {
  // Array.prototype.sort is stable; ties keep the order of making.
  return list.sort((a, b) => a.start - b.start);
}

// Offsets at which lines start: 0 and after every line feed. Counted first
// and then filled, so a text of a million short lines makes one array of its
// final size rather than a list grown a million times.
export function lineStarts(text) {
  let count = 1;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) count++;
  const out = scratchI32(count);
  let k = 1;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) out[k++] = i + 1;
  return out;
}
export function lineAt(starts, pos) {
  let lo = 0, hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid; else hi = mid - 1;
  }
  return lo + 1;
}

// Texts by spelling. A script says the same words again and again
// (keywords, programs, flags, names, variables); each distinct spelling of
// a short word of a text is sliced once, and upper-cased at most once, and
// shared by every token, word and finding that shows it. Open addressing
// over at most SPELL_SLOTS slots (fewer for a short text, which has fewer
// words); a long word, or any word once the table is three quarters full,
// is sliced as before.
const SPELL_SLOTS = 1 << 12;
export const SPELLINGS_MAX = (SPELL_SLOTS >> 2) * 3;
const SPELL_LEN = 32;

export class Spellings {
  constructor(s) {
    let size = 16;
    while (size < SPELL_SLOTS && size < s.length) size <<= 1;
    this.s = s;
    this.mask = size - 1;
    this.max = (size >> 2) * 3;
    this.text = new Array(size).fill(null);
    this.upper = null;
    this.used = 0;
  }

  // The slot of the text [a, b), or -1 when it is not kept.
  slot(a, b) {
    const s = this.s;
    const len = b - a;
    if (len > SPELL_LEN || len <= 0) return -1;
    let h = len;
    for (let i = a; i < b; i++) h = Math.imul(h ^ s.charCodeAt(i), 0x9e3779b1);
    let p = (h ^ (h >>> 15)) & this.mask;
    for (;;) {
      const t = this.text[p];
      if (t === null) {
        if (this.used >= this.max) return -1;
        this.text[p] = s.slice(a, b);
        this.used++;
        return p;
      }
      if (t.length === len) {
        let i = 0;
        while (i < len && t.charCodeAt(i) === s.charCodeAt(a + i)) i++;
        if (i === len) return p;
      }
      p = (p + 1) & this.mask;
    }
  }

  written(a, b) { const p = this.slot(a, b); return p < 0 ? this.s.slice(a, b) : this.text[p]; }

  upperOf(a, b) {
    const p = this.slot(a, b);
    if (p < 0) return this.s.slice(a, b).toUpperCase();
    if (!this.upper) this.upper = new Array(this.mask + 1).fill(null);
    return this.upper[p] || (this.upper[p] = this.text[p].toUpperCase());
  }
}

export const setOf = (s) => new Set(s.split(/\s+/).filter(Boolean));

// Output redirections that write no file, and a cluster of short options.
export const DEV_SINKS = /^\/dev\/(null|stdout|stderr|tty)$/;
export const COMBINED_SHORT = /^-[A-Za-z]{2,}$/;

// Working arrays lent for the length of one check. The engines keep a few
// bytes per character of the text in typed arrays; for a large paste,
// making them afresh on every check costs more than the scans that fill
// them: the allocator hands big blocks back to the system as soon as they
// are freed, and the next check faults every page in again. A check runs
// inside scratchRun; the arrays it takes with scratch*() are given back when
// it ends and lent again to the next check. At most SCRATCH_KEEP bytes are
// kept in between, and lent within one check (past that, arrays are plain
// allocations the collector frees as usual). Outside a check, and for small
// arrays, scratch*() is a plain allocation. A lent array is filled with
// `fill` (0 by default) before it is handed out, as a new one would be, and
// must not outlive its check: none is ever part of a check's answer.
const SCRATCH_MIN = 1 << 16;
const SCRATCH_KEEP = 48 << 20;
const spare = [];
let spareBytes = 0;
let lent = null;
let lentBytes = 0;

export function scratchRun(fn, arg) {
  if (lent) return fn(arg);
  lent = [];
  lentBytes = 0;
  try {
    return fn(arg);
  } finally {
    // the blocks of this check first, then the older ones, up to the cap
    const all = lent.concat(spare);
    lent = null;
    spare.length = 0;
    spareBytes = 0;
    for (const buf of all) {
      if (spareBytes + buf.byteLength > SCRATCH_KEEP) continue;
      spare.push(buf);
      spareBytes += buf.byteLength;
    }
  }
}

// One function per array type, so that a small array is made where it is
// asked for as plainly as by `new`.
export function scratchI32(n, fill = 0) {
  if (!lent || n < SCRATCH_MIN >> 2) return fill ? new Int32Array(n).fill(fill) : new Int32Array(n);
  return lend(Int32Array, n, fill);
}
export function scratchU16(n) {
  if (!lent || n < SCRATCH_MIN >> 1) return new Uint16Array(n);
  return lend(Uint16Array, n, 0);
}
export function scratchU8(n) {
  if (!lent || n < SCRATCH_MIN) return new Uint8Array(n);
  return lend(Uint8Array, n, 0);
}

function lend(Ctor, n, fill) {
  const bytes = n * Ctor.BYTES_PER_ELEMENT;
  if (lentBytes + bytes > SCRATCH_KEEP) return new Ctor(n).fill(fill);
  // the smallest spare block that holds it, if not more than twice as large
  let best = -1;
  for (let i = 0; i < spare.length; i++) {
    const b = spare[i].byteLength;
    if (b >= bytes && b <= 2 * bytes + SCRATCH_MIN && (best < 0 || b < spare[best].byteLength)) best = i;
  }
  let buf;
  if (best >= 0) {
    buf = spare[best];
    spare[best] = spare[spare.length - 1];
    spare.pop();
    spareBytes -= buf.byteLength;
  } else {
    // in whole steps of SCRATCH_MIN, so that arrays of n, n + 1 and n + 2
    // entries take one another's blocks
    buf = new ArrayBuffer(Math.ceil(bytes / SCRATCH_MIN) * SCRATCH_MIN);
  }
  lentBytes += buf.byteLength;
  lent.push(buf);
  const a = new Ctor(buf, 0, n);
  return best >= 0 || fill ? a.fill(fill) : a;
}

// A list of int32 values held in lent arrays (see scratchRun), for lists
// whose length a check learns only as it goes: it doubles its array when
// full. `a` holds the values, `n` counts them.
export class IntList {
  constructor(cap = 256) {
    this.a = scratchI32(cap);
    this.n = 0;
  }

  push(x) {
    if (this.n === this.a.length) this.grow();
    this.a[this.n++] = x;
  }

  grow() {
    const b = scratchI32(this.a.length * 2);
    b.set(this.a);
    this.a = b;
  }
}
// One list lives as long as the module does. Compiled code that works on
// lists is made for their shape, and a shape no object has any more is
// dropped at a collection, throwing that code away; the engines' code would
// then be compiled afresh on every check.
IntList.kept = new IntList(0);
