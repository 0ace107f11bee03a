// Cells of the tables the grid engine and the result gate read: kept as spans
// of the text they were read from, with a table reader over them and over
// rows handed in as lists.
// Pure: no DOM, storage, clock or network; never throws; no recursion.

export function asText(v) {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  try { return String(v); } catch { return ''; }
}
export const asList = (v) => (Array.isArray(v) ? v : []);
export const cellAt = (row, i) => asText(asList(row)[i]);

export function isWS(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// The first position at or after `from` that holds `ch`, or the text's
// length; calls come with rising `from`, so the text is searched once.
export function seeker(text, ch) {
  let at = -2;
  return (from) => {
    if (at !== -1 && at < from) at = text.indexOf(ch, from);
    return at === -1 ? text.length : at;
  };
}

// A cell's value as a span of a string, t.slice(s, e), with no string made
// for it: the tables' span(r, c, out) fill one in, trimmed.
export class Span {
  constructor() { this.t = ''; this.s = 0; this.e = 0; }
  // Sets the span to t.slice(s, e) without the white space trim removes.
  trimmed(t, s, e) {
    while (s < e && isWS(t.charCodeAt(s))) s++;
    while (e > s && isWS(t.charCodeAt(e - 1))) e--;
    this.t = t;
    this.s = s;
    this.e = e;
  }
  text() { return this.t.slice(this.s, this.e); }
}

// V8 keeps the hidden class of objects a constructor makes only while some
// object has it. Once none is left, a full collection drops the class and
// with it all code compiled for it, and the next call runs unoptimised until
// that code is compiled again (tens of milliseconds of compiler time for the
// larger loops, paid after every full collection between two calls). So one
// object of each class the engines make in their loops is kept for the life
// of the module.
const KEPT = [];
export function keepShape(obj) {
  KEPT.push(obj);
  return obj;
}

// A list of 32-bit integers that grows as it is filled.
export class IntList {
  constructor(size = 64) { this.a = new Int32Array(Math.max(16, size)); this.n = 0; }
  push(v) {
    if (this.n === this.a.length) { const b = new Int32Array(this.a.length * 2); b.set(this.a); this.a = b; }
    this.a[this.n++] = v;
  }
}
keepShape(new IntList(16));

// A guess at the number of cells and of records of a text read with the
// delimiter `delim`: both counted in its first 8 KiB and scaled to its
// length, with some room. Growing the lists costs more than room left
// unused: they are copied, and new memory is slow to come by when it is
// first written, while memory never written costs nothing.
const SAMPLE = 8192;
export function sizeGuess(text, delim) {
  const n = Math.min(text.length, SAMPLE);
  const D = delim.charCodeAt(0);
  let lines = 0, fields = 0;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) lines++;
    else if (c === D) fields++;
  }
  const scale = (text.length / Math.max(n, 1)) * 1.125;
  return { cells: Math.ceil((lines + fields + 1) * scale) + 64, rows: Math.ceil((lines + 1) * scale) + 16 };
}

// The cells of a table kept as spans of the text they were read from: no
// string is made for a cell until it is read, and the table holds no object
// per cell or row. Cell p is text.slice(cs[p], ce[p]); when cs[p] is -1 it is
// strs[ce[p]], a value that is no span of the text (doubled quotes made
// single, or parts joined).
export class Cells {
  // `size`: the number of cells expected (the lists grow past it).
  constructor(text, size = 64) {
    this.text = text;
    this.cs = new Int32Array(Math.max(16, size));
    this.ce = new Int32Array(Math.max(16, size));
    this.n = 0;
    this.strs = [];
  }
  // Room for m more cells.
  room(m) {
    if (this.n + m <= this.cs.length) return;
    const size = Math.max(this.cs.length * 2, this.n + m);
    const cs = new Int32Array(size), ce = new Int32Array(size);
    cs.set(this.cs.subarray(0, this.n));
    ce.set(this.ce.subarray(0, this.n));
    this.cs = cs;
    this.ce = ce;
  }
  push(s, e) {
    if (this.n === this.cs.length) this.room(1);
    this.cs[this.n] = s;
    this.ce[this.n] = e;
    return this.n++;
  }
  // Pushes src's cells from..to-1 as they are; src shares this list's text
  // and strings.
  copyRange(src, from, to) {
    this.room(to - from);
    this.cs.set(src.cs.subarray(from, to), this.n);
    this.ce.set(src.ce.subarray(from, to), this.n);
    this.n += to - from;
  }
  pushText(v) { return this.push(-1, this.strs.push(v) - 1); }
  // Drops the cells from m on, and those of their strings that end the
  // list of strings (a list may share its strings with another).
  truncate(m) {
    for (let p = this.n - 1; p >= m; p--) if (this.cs[p] === -1 && this.ce[p] === this.strs.length - 1) this.strs.pop();
    this.n = Math.min(this.n, m);
  }
  value(p) {
    const s = this.cs[p];
    return s >= 0 ? this.text.slice(s, this.ce[p]) : this.strs[this.ce[p]];
  }
  // Sets `out` to the trimmed value.
  span(p, out) {
    const s = this.cs[p];
    if (s >= 0) out.trimmed(this.text, s, this.ce[p]);
    else { const v = this.strs[this.ce[p]]; out.trimmed(v, 0, v.length); }
  }
  // Whether the value is blank (trim gives '').
  blank(p) {
    const s = this.cs[p];
    if (s < 0) return this.strs[this.ce[p]].trim() === '';
    for (let i = s, e = this.ce[p]; i < e; i++) if (!isWS(this.text.charCodeAt(i))) return false;
    return true;
  }
  // Whether the value begins with a space.
  spaceFirst(p) {
    const s = this.cs[p];
    return s >= 0 ? s < this.ce[p] && this.text.charCodeAt(s) === 32 : this.strs[this.ce[p]].startsWith(' ');
  }
  // Whether src's cells from..to-1 are spans of this list's text that follow
  // one another with the character `sep` between them.
  spansJoin(src, from, to, sep) {
    if (this.text !== src.text) return false;
    for (let p = from; p < to; p++) {
      if (src.cs[p] < 0) return false;
      if (p > from && (src.cs[p] !== src.ce[p - 1] + 1 || src.text.charCodeAt(src.ce[p - 1]) !== sep)) return false;
    }
    return true;
  }
  // The values of src's cells from..to-1 with the character `sep` between.
  static joined(src, from, to, sep) {
    let v = src.value(from);
    const ch = String.fromCharCode(sep);
    for (let p = from + 1; p < to; p++) v += ch + src.value(p);
    return v;
  }
  // Pushes one cell: src's cells from..to-1 (to > from) joined by the
  // character `sep`. Cells that lie one after another in the text with that
  // character between them make one span again.
  pushJoined(src, from, to, sep) {
    if (this.spansJoin(src, from, to, sep)) return this.push(src.cs[from], src.ce[to - 1]);
    return this.pushText(Cells.joined(src, from, to, sep));
  }
  // Makes this list's cells from on (at least one) one cell, joined by `sep`.
  joinTail(from, sep) {
    if (this.spansJoin(this, from, this.n, sep)) {
      this.ce[from] = this.ce[this.n - 1];
      this.n = from + 1;
      return;
    }
    const v = Cells.joined(this, from, this.n, sep);
    this.truncate(from);
    this.pushText(v);
  }
  // Adds to the last cell the character `sep` and src's cell q.
  appendLast(src, q, sep) {
    const p = this.n - 1;
    if (this.cs[p] >= 0 && this.spansJoin(src, q, q + 1, sep) && src.cs[q] === this.ce[p] + 1 &&
        this.text.charCodeAt(this.ce[p]) === sep) {
      this.ce[p] = src.ce[q];
      return;
    }
    const v = this.value(p) + String.fromCharCode(sep) + src.value(q);
    this.cs[p] = -1;
    this.ce[p] = this.strs.push(v) - 1;
  }
}
const SOME_CELLS = keepShape(new Cells('', 16));

// Tables: a width, a number of rows R, length(r), the number of cells row r
// is written with, cell(r, c), the text of a cell ('' past the end of a
// short row), and span(r, c, out), which sets the Span `out` to the cell's
// trimmed text without making a string.

// Rows of cells in a Cells list: row r's cells are rowAt[r] .. rowAt[r+1]-1,
// and a row with fewer than `width` cells is filled up with empty ones.
export class SpanTable {
  constructor(cells, rowAt, rows, width) { this.cells = cells; this.rowAt = rowAt; this.R = rows; this.W = width; }
  length(r) { return Math.max(this.rowAt[r + 1] - this.rowAt[r], this.W); }
  cell(r, c) {
    const p = this.rowAt[r] + c;
    return p < this.rowAt[r + 1] ? this.cells.value(p) : '';
  }
  // Sets `out` to the cell's trimmed value.
  span(r, c, out) {
    const p = this.rowAt[r] + c;
    if (p < this.rowAt[r + 1]) this.cells.span(p, out);
    else out.trimmed('', 0, 0);
  }
  // A reader of rows as TSV lines, for rows asked for in order: row r's line
  // when it stands so in the text (no cell needs quotes, none is filled
  // up), or null.
  tsvLines() {
    const { text, cs, ce } = this.cells;
    const tab = seeker(text, '\t'), lf = seeker(text, '\n'), quote = seeker(text, '"');
    return (r) => {
      const a = this.rowAt[r], b = this.rowAt[r + 1];
      if (b - a !== this.W || b === a) return null;
      const s = cs[a], e = ce[b - 1];
      // Cells one after another with a tab between, none opened or closed
      // by a quote, with no quote, line feed or other tab.
      if (s < 0 || (s > 0 && text.charCodeAt(s - 1) === 34) || text.charCodeAt(e) === 34) return null;
      if (!this.cells.spansJoin(this.cells, a, b, 9) || quote(s) < e || lf(s) < e) return null;
      let t = tab(s);
      for (let p = a; p < b - 1; p++) {
        if (t !== ce[p]) return null;
        t = tab(t + 1);
      }
      return t < e ? null : text.slice(s, e);
    };
  }
}
const SOME_TABLE = keepShape(new SpanTable(SOME_CELLS, new Int32Array(16), 0, 0));

// Rows as lists of values, as a caller may hand them: any row or value may
// be missing or no string.
class ListTable {
  constructor(rows, width) { this.rows = rows; this.R = rows.length; this.W = width; }
  length(r) { return asList(this.rows[r]).length; }
  cell(r, c) { return cellAt(this.rows[r], c); }
  span(r, c, out) { const v = cellAt(this.rows[r], c); out.trimmed(v, 0, v.length); }
  tsvLines() { return () => null; }
}
keepShape(new ListTable([], 0));

// The columns `keep` of a table, in that order.
export class ColumnsTable {
  constructor(base, keep) {
    this.base = base;
    this.keep = keep;
    this.R = base.R;
    this.W = keep.length;
    // Whether every column is kept, in order, and rows are as wide as kept.
    this.all = keep.length === base.W && keep.every((k, i) => k === i);
  }
  length() { return this.keep.length; }
  cell(r, c) { return this.base.cell(r, this.keep[c]); }
  span(r, c, out) { this.base.span(r, this.keep[c], out); }
  tsvLines() { return this.all ? this.base.tsvLines() : () => null; }
}
keepShape(new ColumnsTable(SOME_TABLE, new Int32Array(16).subarray(0, 0)));

// A table with some cells given other values: `patches` maps a row to a Map
// of its changed columns.
class PatchedTable {
  constructor(base, patches) { this.base = base; this.patches = patches; this.R = base.R; this.W = base.W; }
  length(r) { return this.base.length(r); }
  tsvLines() {
    const line = this.base.tsvLines();
    return (r) => (this.patches.has(r) ? null : line(r));
  }
  cell(r, c) {
    const p = this.patches.get(r);
    const v = p === undefined ? undefined : p.get(c);
    return v === undefined ? this.base.cell(r, c) : v;
  }
  span(r, c, out) {
    const p = this.patches.get(r);
    const v = p === undefined ? undefined : p.get(c);
    if (v === undefined) this.base.span(r, c, out);
    else { const t = asText(v); out.trimmed(t, 0, t.length); }
  }
}
keepShape(new PatchedTable(SOME_TABLE, new Map()));

// Grids the engine makes keep their table here; their `rows` lists are made
// only when a caller reads them. A grid whose rows were read or replaced
// drops its table, since the caller may change the lists it holds.
const TABLES = new WeakMap();

// The table a grid the engine made keeps, or undefined.
export const ownTable = (grid) => TABLES.get(grid);

export function rowsOf(table) {
  const rows = new Array(table.R);
  for (let r = 0; r < table.R; r++) {
    const w = table.length(r);
    const row = new Array(w);
    for (let c = 0; c < w; c++) row[c] = table.cell(r, c);
    rows[r] = row;
  }
  return rows;
}

// Gives `obj` the enumerable property `key`, whose value `make()` gives when
// it is first read; a value set before that is kept instead. `onSet` is
// told either way.
export function lazyProperty(obj, key, make, onSet) {
  const set = (value) => {
    if (onSet) onSet();
    Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
  };
  Object.defineProperty(obj, key, {
    get() { const value = make(); set(value); return value; },
    set,
    enumerable: true,
    configurable: true,
  });
}

// A grid {headers, rows, delimiter} over a table: `rows` is made when read.
export function gridOfTable(headers, table, delimiter) {
  const grid = { headers, rows: null, delimiter };
  lazyProperty(grid, 'rows', () => rowsOf(table), () => TABLES.delete(grid));
  TABLES.set(grid, table);
  return grid;
}

// The table of any grid: its own, or one over the lists it holds.
export function tableOf(grid) {
  const g = grid && typeof grid === 'object' ? grid : {};
  return TABLES.get(g) || new ListTable(asList(g.rows), asList(g.headers).length);
}

// The grid with some cells given other values; `patches` maps a row to a Map
// of its changed columns. Made at once; the grid's rows are not copied.
export function patchedGrid(grid, patches) {
  const g = grid && typeof grid === 'object' ? grid : {};
  return gridOfTable(asList(g.headers), new PatchedTable(tableOf(g), patches), g.delimiter === ',' ? ',' : '\t');
}
