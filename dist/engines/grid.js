// Grid engine: reads a table copied out of Vovo (tab- or comma-separated),
// finds the columns that hold personal data, drops columns, writes TSV and
// Markdown and compares two versions of a table. Its column checks, with the
// page's one allow-word list, are in grid-columns.js.
// Pure: no DOM, storage, clock or network; never throws; linear in the text;
// no recursion. Maps keyed by pasted data are Maps, so a header or key such as
// "__proto__" is data like any other.

import {
  asText, asList, cellAt, isWS, IntList, Cells, sizeGuess, SpanTable, ColumnsTable, gridOfTable, tableOf, ownTable,
  keepShape, Span,
} from './grid-cells.js';
import { spanHash, sameText, takeSet, putSet } from './grid-keys.js';

import {
  GENERIC_TOKENS, hasEmail, isNumber, analyzeGrid, setAllowWords, getAllowWords, eachSum,
} from './grid-columns.js';

export { isWS, hasEmail };

// --- reading -------------------------------------------------------------------

// The text with line ends made line feeds and blank lines dropped from both
// ends (no line feed before the first line or after the last).
export function trimmedBody(text) {
  const raw = asText(text);
  // Most texts hold no carriage return: those are not copied.
  const t = raw.indexOf('\r') === -1 ? raw : raw.replace(/\r\n?/g, '\n');
  // The first line that is not blank, and the end of the last one.
  let a = 0;
  for (let i = 0; i <= t.length; i++) {
    if (i === t.length || t[i] === '\n') { if (t.slice(a, i).trim() !== '') break; a = i + 1; continue; }
    if (!isWS(t.charCodeAt(i))) { const nl = t.indexOf('\n', i); i = (nl === -1 ? t.length : nl) - 1; }
  }
  if (a >= t.length) return '';
  let b = t.length;
  for (let i = t.length - 1; i >= a; i--) {
    if (t[i] === '\n') { b = i; continue; }
    if (!isWS(t.charCodeAt(i))) break;
  }
  return t.slice(a, b);
}

// Whether the line that starts at `i` is blank and holds no delimiter: a
// record of one blank field, which a reader drops.
export function blankLineAt(text, i, delim) {
  for (; i < text.length && text[i] !== '\n'; i++) {
    if (text[i] === delim || !isWS(text.charCodeAt(i))) return false;
  }
  return true;
}

// Reads the records of `text` into `rows.cells` and hands each to
// `rows.record(first, count)`: its fields are the cells first ..
// first+count-1; the rows may drop them again (Cells.truncate). A record of one blank line
// is skipped after the first record. A field that begins with a double quote
// runs to the first quote that is not doubled, and text after that quote
// joins it.
function readFields(text, delim, rows) {
  const { cells } = rows;
  const n = text.length;
  const D = delim.charCodeAt(0);
  let first = cells.n;
  let records = 0;
  let i = 0;
  for (;;) {
    if (cells.n === first && records > 0 && i < n && blankLineAt(text, i, delim)) {
      const nl = text.indexOf('\n', i);
      if (nl === -1) return;
      i = nl + 1;
      continue;
    }
    let j;
    if (text.charCodeAt(i) === 34) {
      let q = text.indexOf('"', i + 1);
      let doubled = false;
      while (q !== -1 && text.charCodeAt(q + 1) === 34) { doubled = true; q = text.indexOf('"', q + 2); }
      if (q === -1) {
        // An unclosed quote runs to the end.
        if (doubled) cells.pushText(text.slice(i + 1).split('""').join('"'));
        else cells.push(i + 1, n);
        break;
      }
      j = q + 1;
      while (j < n) { const d = text.charCodeAt(j); if (d === D || d === 10) break; j++; }
      if (!doubled && j === q + 1) cells.push(i + 1, q);
      else cells.pushText((doubled ? text.slice(i + 1, q).split('""').join('"') : text.slice(i + 1, q)) + text.slice(q + 1, j));
    } else {
      j = i;
      while (j < n) { const d = text.charCodeAt(j); if (d === D || d === 10) break; j++; }
      cells.push(i, j);
    }
    if (j >= n) break;
    if (text.charCodeAt(j) === 10) {
      rows.record(first, cells.n - first);
      records++;
      first = cells.n;
    }
    i = j + 1;
  }
  rows.record(first, cells.n - first);
}

// The header and rows of a grid as its records are read: rows longer than
// the header are cut, shorter ones filled up with empty cells when read,
// and a row of one blank field is dropped.
class GridRows {
  constructor(body, delimiter) {
    const guess = sizeGuess(body, delimiter);
    this.cells = new Cells(body, guess.cells);
    this.rowAt = new IntList(guess.rows);
    this.headers = null;
    this.width = 0;
  }
  record(first, count) {
    const { cells } = this;
    if (this.headers === null) {
      this.headers = new Array(count);
      for (let i = 0; i < count; i++) this.headers[i] = cells.value(first + i).trim();
      this.width = count;
      cells.truncate(first);
      return;
    }
    if (count === 1 && cells.blank(first)) { cells.truncate(first); return; }
    if (count > this.width) cells.truncate(first + this.width);
    this.rowAt.push(first);
  }
}
keepShape(new GridRows('', '\t'));

// The grid's rows are kept as spans of the text.
function parseGrid(text) {
  const body = trimmedBody(text);
  if (body === '') return { headers: [], rows: [], delimiter: '\t' };
  const nl = body.indexOf('\n');
  const delimiter = body.slice(0, nl === -1 ? body.length : nl).includes('\t') ? '\t' : ',';
  const read = new GridRows(body, delimiter);
  readFields(body, delimiter, read);
  const { cells, rowAt } = read;
  const rows = rowAt.n;
  rowAt.push(cells.n);
  return gridOfTable(read.headers, new SpanTable(cells, rowAt.a, rows, read.width), delimiter);
}

// --- writing ----------------------------------------------------------------------

// The indexes of the columns kept when `indexes` are dropped, in order, as
// a typed list.
function keptColumns(g, indexes) {
  const drop = new Set(asList(indexes));
  const n = asList(g.headers).length;
  const keep = new Int32Array(n);
  let k = 0;
  for (let i = 0; i < n; i++) if (!drop.has(i)) keep[k++] = i;
  return keep.subarray(0, k);
}
const keptHeaders = (g, keep) => Array.from(keep, (i) => asText(g.headers[i]));

// The grid without the columns `indexes`. The rows of a grid the engine
// read are not copied: the smaller grid reads its cells from the larger.
function dropColumns(grid, indexes) {
  const g = grid && typeof grid === 'object' ? grid : {};
  const keep = keptColumns(g, indexes);
  const headers = keptHeaders(g, keep);
  const delimiter = g.delimiter === ',' ? ',' : '\t';
  const table = ownTable(g);
  if (table) return gridOfTable(headers, new ColumnsTable(table, keep), delimiter);
  return { headers, rows: asList(g.rows).map((row) => Array.from(keep, (i) => cellAt(row, i))), delimiter };
}

const TSV_QUOTE_RE = /[\t\n"]/;
const tsvCell = (v) => {
  const s = asText(v);
  if (!TSV_QUOTE_RE.test(s)) return s;
  return '"' + (s.indexOf('"') === -1 ? s : s.split('"').join('""')) + '"';
};
// A line of many cells is made by one join, which copies each cell once;
// a short line by concatenation.
const WIDE = 32;
// One line of cells, each written by `cell`, with `sep` between them.
// Each cell is added with its separator as one short part: half as many
// joins in the growing line as adding the two one after the other.
function lineOf(cells, cell, sep) {
  if (cells.length === 0) return '';
  if (cells.length > WIDE) {
    const parts = new Array(cells.length);
    for (let i = 0; i < cells.length; i++) parts[i] = cell(cells[i]);
    return parts.join(sep);
  }
  let out = cell(cells[0]);
  for (let i = 1; i < cells.length; i++) out += sep + cell(cells[i]);
  return out;
}
// Row r of the table written by `cell` with `sep` between the cells.
function rowLine(table, r, cell, sep) {
  const w = table.length(r);
  if (w === 0) return '';
  if (w > WIDE) {
    const parts = new Array(w);
    for (let c = 0; c < w; c++) parts[c] = cell(table.cell(r, c));
    return parts.join(sep);
  }
  let line = cell(table.cell(r, 0));
  for (let c = 1; c < w; c++) line += sep + cell(table.cell(r, c));
  return line;
}
// The header line and then one line per row of the table, joined by line
// feeds: each line is `pre`, the row's cells written by `cell` with `sep`
// between them, and `post`. A TSV line that stands in the text as it is
// written is taken from the text. Lines are joined a block at a time and the
// blocks added one after another: each line is copied once, and the chain
// of joined parts is one link per block, not per row.
const BLOCK = 1024;
function joinLines(headerLine, table, cell, sep, pre = '', post = '') {
  const same = cell === tsvCell ? table.tsvLines() : () => null;
  let out = headerLine;
  let lines = [];
  for (let r = 0; r < table.R; r++) {
    const line = same(r);
    lines.push(pre + (line !== null ? line : rowLine(table, r, cell, sep)) + post);
    if (lines.length === BLOCK) { out += '\n' + lines.join('\n'); lines = []; }
  }
  if (lines.length) out += '\n' + lines.join('\n');
  return out;
}
const tsvLine = (cells) => lineOf(cells, tsvCell, '\t');
function toTSV(grid) {
  const g = grid && typeof grid === 'object' ? grid : {};
  return joinLines(tsvLine(asList(g.headers)), tableOf(g), tsvCell, '\t');
}

// toTSV(dropColumns(grid, indexes)), without the rows of the smaller grid
// made in between.
function tsvWithout(grid, indexes) {
  const g = grid && typeof grid === 'object' ? grid : {};
  const keep = keptColumns(g, indexes);
  const table = new ColumnsTable(tableOf(g), keep);
  return joinLines(tsvLine(table.all ? asList(g.headers) : keptHeaders(g, keep)), table, tsvCell, '\t');
}

const mdCell = (v) => {
  const s = asText(v);
  return s.indexOf('|') === -1 && s.indexOf('\n') === -1 ? s : s.replace(/\|/g, '\\|').replace(/\n/g, ' ');
};
const mdLine = (cells) => '| ' + lineOf(cells, mdCell, ' | ') + ' |';
function toMarkdown(grid) {
  const g = grid && typeof grid === 'object' ? grid : {};
  const headers = asList(g.headers);
  if (headers.length === 0) return '';
  return mdLine(headers) + '\n' + joinLines(mdLine(headers.map(() => '---')), tableOf(g), mdCell, ' | ', '| ', ' |');
}

// --- diff ---------------------------------------------------------------------------

// Canonical array indices first, ascending, then the other keys in the order
// of their first appearance: the order in which an object's keys are listed.
const INDEX_RE = /^(?:0|[1-9]\d*)$/;
const isIndexKey = (k) => INDEX_RE.test(k) && Number(k) <= 4294967294;
export function orderedKeys(map) {
  const idx = [], other = [];
  for (const k of map.keys()) (isIndexKey(k) ? idx : other).push(k);
  idx.sort((a, b) => Number(a) - Number(b));
  return [...idx, ...other];
}

function sumMap(grid, analysis) {
  const m = new Map();
  const headers = asList(grid.headers);
  eachSum(analysis, (i, sum) => m.set(asText(headers[i]), sum));
  return m;
}

// The rows of the table keyed by their cells in column `col`, trimmed, in
// `set`, with each row's hash in set.byRow; false when a key is blank or
// repeated.
function keyRows(table, col, set, span) {
  if (table.R === 0) return false;
  set.reset(table, col, table.R);
  const byRow = set.rowHashes(table.R);
  for (let r = 0; r < table.R; r++) {
    table.span(r, col, span);
    const { t, s, e } = span;
    const h = spanHash(t, s, e);
    byRow[r] = h;
    if (s === e || set.add(r, h, t, s, e) !== -1) return false;
  }
  return true;
}

// The row of `set` whose key is row r's key in column `col` of `table`, or
// -1; `own` is the set that keyed the table's rows, with their hashes.
function rowOfKey(set, own, table, r, col, span) {
  table.span(r, col, span);
  return set.find(own.byRow[r], span.t, span.s, span.e);
}

// The value of a key that is a canonical array index, or -1.
function indexValue(t, s, e) {
  if (e - s > 10 || (e - s > 1 && t.charCodeAt(s) === 48)) return -1;
  let v = 0;
  for (let i = s; i < e; i++) {
    const c = t.charCodeAt(i);
    if (c < 48 || c > 57) return -1;
    v = v * 10 + (c - 48);
  }
  return v <= 4294967294 ? v : -1;
}

// The rows of a table with distinct keys in the order orderedKeys gives
// their keys: array-index keys ascending, then the others in row order.
// Index keys out of order are sorted as numbers that hold the key's value
// and the row (value * 2^21 + row) by the typed list's own sort, which
// calls no function per comparison; a table of more rows sorts its rows
// by value with a comparison.
const ROW_BITS = 2 ** 21;
// A list of key values kept between calls (one not in use), up to 256K
// rows (2 MiB).
let keptValues = new Float64Array(16);
const KEEP_VALUES = 1 << 18;
function keyOrder(table, col, span) {
  const R = table.R;
  const order = new Int32Array(R);
  let value = keptValues;
  keptValues = null;
  if (value === null || value.length < R) value = new Float64Array(R);
  try {
    return orderRows(table, col, span, order, value);
  } finally {
    if (value.length <= KEEP_VALUES) keptValues = value;
  }
}
function orderRows(table, col, span, order, value) {
  const R = table.R;
  value.fill(-1, 0, R);
  let n = 0, sorted = true, last = -1;
  for (let r = 0; r < R; r++) {
    table.span(r, col, span);
    const v = indexValue(span.t, span.s, span.e);
    if (v < 0) continue;
    value[r] = v;
    order[n++] = r;
    if (v < last) sorted = false;
    last = v;
  }
  if (!sorted && R <= ROW_BITS) {
    const keyed = new Float64Array(n);
    for (let i = 0; i < n; i++) keyed[i] = value[order[i]] * ROW_BITS + order[i];
    keyed.sort();
    for (let i = 0; i < n; i++) order[i] = keyed[i] % ROW_BITS;
  } else if (!sorted) {
    order.subarray(0, n).sort((a, b) => value[a] - value[b]);
  }
  for (let r = 0; r < R; r++) if (value[r] < 0) order[n++] = r;
  return order;
}

// Keys are compared by their characters in kept sets; a string is made
// only for a key or a value the diff lists.

// The keys of column `col` of `table`, rows taken in `order`, that `other`
// does not hold, onto `out`.
function keysMissing(table, col, order, own, other, out, key) {
  for (let i = 0; i < order.length; i++) {
    if (rowOfKey(other, own, table, order[i], col, key) === -1) out.push(key.text());
  }
}

// The changed cells of the rows of next (NT, in `order`, keyed in nSet)
// whose key prev (PT, keyed in pSet) holds, in the columns sharedN of next
// and sharedP of prev, onto `out`.
function changedCells(PT, NT, order, pSet, nSet, sharedN, sharedP, shared, nh, out) {
  const key = new Span(), A = new Span(), B = new Span();
  for (let o = 0; o < order.length; o++) {
    const nrow = order[o];
    const prow = rowOfKey(pSet, nSet, NT, nrow, 0, key);
    if (prow === -1) continue;
    let k = null;
    for (let q = 0; q < shared; q++) {
      const j = sharedN[q], i = sharedP[q];
      PT.span(prow, i, A);
      NT.span(nrow, j, B);
      if (sameText(A.t, A.s, A.e, B.t, B.s, B.e)) continue;
      if (k === null) { NT.span(nrow, 0, key); k = key.text(); }
      const from = A.text(), to = B.text();
      const ch = { key: k, column: nh[j], from, to };
      if (isNumber(from) && isNumber(to)) ch.delta = Number(to) - Number(from);
      out.push(ch);
    }
  }
}

function diffGrids(prev, next) {
  const pSet = takeSet(), nSet = takeSet();
  try {
    return diffWith(prev, next, pSet, nSet);
  } finally {
    putSet(pSet);
    putSet(nSet);
  }
}

function diffWith(prev, next, pSet, nSet) {
  const P = (prev && prev.grid) || {}, N = (next && next.grid) || {};
  const PT = tableOf(P), NT = tableOf(N);
  const pa = (prev && prev.analysis) || {}, na = (next && next.analysis) || {};
  const ph = asList(P.headers).map(asText), nh = asList(N.headers).map(asText);
  const blocked = new Set();
  for (const a of [pa, na]) for (const c of asList(a.flagged)) blocked.add(asText(c && c.header));
  const pFirst = new Map();
  ph.forEach((h, i) => { if (!pFirst.has(h)) pFirst.set(h, i); });
  const pHas = pFirst, nHas = new Set(nh);
  const diff = {
    rowsFrom: PT.R, rowsTo: NT.R,
    colsAdded: [...new Set(nh.filter((h) => !pHas.has(h) && !blocked.has(h)))],
    colsRemoved: [...new Set(ph.filter((h) => !nHas.has(h) && !blocked.has(h)))],
    sumDeltas: [], keyed: false, keyHeader: null, added: [], removed: [], changed: [],
  };
  const ps = sumMap(P, pa), ns = sumMap(N, na);
  for (const h of orderedKeys(ns)) {
    if (blocked.has(h) || !ps.has(h)) continue;
    const from = ps.get(h), to = ns.get(h);
    if (from !== to) diff.sumDeltas.push({ column: h, from, to, delta: to - from });
  }
  const key = nh[0];
  if (key === undefined || blocked.has(key) || !pHas.has(key)) return diff;
  const pKey = pFirst.get(key);
  // The diff's own span (a cell read may call the engine again).
  const span = new Span();
  if (!keyRows(PT, pKey, pSet, span) || !keyRows(NT, 0, nSet, span)) return diff;
  diff.keyed = true;
  diff.keyHeader = key;
  const nOrder = keyOrder(NT, 0, span);
  keysMissing(NT, 0, nOrder, nSet, pSet, diff.added, span);
  keysMissing(PT, pKey, keyOrder(PT, pKey, span), pSet, nSet, diff.removed, span);
  // The columns both have, as two typed lists of indexes: next's and prev's.
  const sharedN = new Int32Array(nh.length), sharedP = new Int32Array(nh.length);
  let shared = 0;
  for (let j = 1; j < nh.length; j++) {
    if (!blocked.has(nh[j]) && pHas.has(nh[j])) { sharedN[shared] = j; sharedP[shared] = pFirst.get(nh[j]); shared++; }
  }
  changedCells(PT, NT, nOrder, pSet, nSet, sharedN, sharedP, shared, nh, diff.changed);
  return diff;
}

export const GridEngine = Object.freeze({
  GENERIC_TOKENS: Object.freeze([...GENERIC_TOKENS]),
  parseGrid: (text) => parseGrid(text),
  analyzeGrid,
  dropColumns,
  toTSV,
  tsvWithout,
  toMarkdown,
  diffGrids,
  setAllowWords,
  getAllowWords,
  rowCount: (grid) => tableOf(grid).R,
});

export default GridEngine;
