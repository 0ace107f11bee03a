// Cell values compared by their characters, with no string made for them:
// a hash of a trimmed cell and a set of a column's rows keyed by their
// trimmed values. The grid engine counts distinct values and matches the
// rows of two grids with them.
// Pure: no DOM, storage, clock or network; never throws; linear in the
// characters read; no recursion.

import { Span, keepShape } from './grid-cells.js';

// The hash is seeded once per load, so that no text can be made whose cells
// all fall on one slot. Only the speed depends on it, never a result.
const SEED = (Math.random() * 0x100000000) | 0;

// What spanHash saw besides the hash: a digit and an at sign.
export const HAS_DIGIT = 1, HAS_AT = 2;
export let seen = 0;

// A hash of t.slice(s, e); `seen` tells whether it holds a digit or "@".
export function spanHash(t, s, e) {
  let h = SEED ^ (e - s);
  let flags = 0;
  for (let i = s; i < e; i++) {
    const c = t.charCodeAt(i);
    if (c <= 64) {
      if (c >= 48 && c <= 57) flags |= HAS_DIGIT;
      else if (c === 64) flags |= HAS_AT;
    }
    h = Math.imul(h ^ c, 0x5bd1e995);
    h ^= h >>> 15;
  }
  seen = flags;
  return h;
}

// Whether a.slice(as, ae) equals b.slice(bs, be). Long values are compared
// as slices, which the engine compares faster than a loop does and makes
// without a copy.
const LONG = 32;
export function sameText(a, as, ae, b, bs, be) {
  if (ae - as !== be - bs) return false;
  if (ae - as > LONG) return a.slice(as, ae) === b.slice(bs, be);
  for (let i = as, j = bs; i < ae; i++, j++) if (a.charCodeAt(i) !== b.charCodeAt(j)) return false;
  return true;
}

// The rows of one column of a table, at most one per trimmed value: an open
// addressing table of row numbers with their hashes. An entry counts only
// when its stamp is the set's generation, so emptying the set for the next
// column costs nothing, and the lists only grow.
export class SpanSet {
  constructor() {
    this.rows = new Int32Array(16);
    this.hashes = new Int32Array(16);
    this.stamps = new Int32Array(16);
    this.mask = 15;
    this.gen = 1;
    this.n = 0;
    this.table = null;
    this.col = 0;
    this.other = new Span();
    this.byRow = new Int32Array(16);
  }
  // A list of at least `rows` numbers, one per row of the table, for the
  // caller's use (a row's hash, kept for look-ups in another set).
  rowHashes(rows) {
    if (this.byRow.length < rows) this.byRow = new Int32Array(Math.max(rows, this.byRow.length * 2));
    return this.byRow;
  }
  // Empties the set, for rows of column `col` of `table`, with room for
  // `rows` values at once.
  reset(table, col, rows = 0) {
    this.table = table;
    this.col = col;
    this.n = 0;
    if (rows * 2 > this.mask) this.resize(rows);
    else if (++this.gen === 0x7fffffff) { this.stamps.fill(0); this.gen = 1; }
  }
  // New lists, empty, with room for `rows` values.
  resize(rows) {
    let size = 16;
    while (size <= rows * 2) size *= 2;
    this.rows = new Int32Array(size);
    this.hashes = new Int32Array(size);
    this.stamps = new Int32Array(size);
    this.mask = size - 1;
    this.gen = 1;
  }
  // The slot that holds the row whose value is t.slice(s, e) (hash h), or
  // the empty slot where it would go.
  slot(h, t, s, e) {
    const { rows, hashes, stamps, gen, mask, other } = this;
    let i = h & mask;
    while (stamps[i] === gen) {
      if (hashes[i] === h) {
        this.table.span(rows[i], this.col, other);
        if (sameText(other.t, other.s, other.e, t, s, e)) return i;
      }
      i = (i + 1) & mask;
    }
    return i;
  }
  // The row of the value t.slice(s, e) (hash h), or -1.
  find(h, t, s, e) {
    const i = this.slot(h, t, s, e);
    return this.stamps[i] === this.gen ? this.rows[i] : -1;
  }
  // Adds row r, whose value is t.slice(s, e) (hash h), unless the value is
  // in the set: gives the row that holds it then, else -1.
  add(r, h, t, s, e) {
    const i = this.slot(h, t, s, e);
    if (this.stamps[i] === this.gen) return this.rows[i];
    this.rows[i] = r;
    this.hashes[i] = h;
    this.stamps[i] = this.gen;
    if (++this.n * 2 > this.mask) this.grow();
    return -1;
  }
  grow() {
    const { rows, hashes, stamps, gen } = this;
    const size = (this.mask + 1) * 2, mask = size - 1;
    this.rows = new Int32Array(size);
    this.hashes = new Int32Array(size);
    this.stamps = new Int32Array(size);
    for (let k = 0; k < stamps.length; k++) {
      if (stamps[k] !== gen) continue;
      let i = hashes[k] & mask;
      while (this.stamps[i] === gen) i = (i + 1) & mask;
      this.rows[i] = rows[k];
      this.hashes[i] = hashes[k];
      this.stamps[i] = gen;
    }
    this.mask = mask;
  }
}
keepShape(new SpanSet());

// Two sets kept between calls (a diff uses two), up to this many slots each
// (12 bytes a slot, at most 3 MiB a set: 128K distinct values) and as many
// row hashes (1 MiB); larger lists are let go. New lists cost more than
// their size: the system hands over their memory a page at a time as it is
// first written.
const KEEP_SLOTS = 1 << 18;
const FREE = [];

// A set to use until it is handed back with putSet: a kept one when one is
// free (the engine may be called again from inside a value's conversion to
// text, so a set in use is never handed out twice).
export const takeSet = () => FREE.pop() || new SpanSet();
export function putSet(set) {
  set.table = null;
  if (set.byRow.length > KEEP_SLOTS) set.byRow = new Int32Array(16);
  if (set.mask < KEEP_SLOTS && FREE.length < 2) FREE.push(set);
}
