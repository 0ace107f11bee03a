// A SQL grid in a result that goes back to an agent, read leniently:
// records, rows fitted to the header width, cells that may hold another
// column's value. Fields are kept as cells of the result's text.
// Pure: no DOM, storage, clock or network; never throws on a string; linear;
// no recursion.

import { trimmedBody, blankLineAt } from './grid.js';
import { Cells, IntList, SpanTable, gridOfTable, rowsOf, sizeGuess, lazyProperty, seeker, keepShape } from './grid-cells.js';

const ID_RE = /^\s*-?\d+\s*$/;

// --- records ---------------------------------------------------------------------

// Quote runs of a text, and for each run the closing quote of the first run at
// or after it with an odd length (a scan over doubled quotes stops there).
function quoteRuns(text) {
  const starts = [], ends = [];
  let i = text.indexOf('"');
  while (i !== -1) {
    let j = i + 1;
    while (text[j] === '"') j++;
    starts.push(i);
    ends.push(j);
    i = text.indexOf('"', j);
  }
  const oddClose = new Array(starts.length + 1).fill(-1);
  for (let k = starts.length - 1; k >= 0; k--) {
    oddClose[k] = (ends[k] - starts[k]) % 2 === 1 ? ends[k] - 1 : oddClose[k + 1];
  }
  return { starts, ends, oddClose, k: 0 };
}

// The closing quote of a quoted field opened at `open`: the first quote after it
// that is not doubled, or -1. Calls come with rising `open`.
function closingQuote(runs, open) {
  const s = open + 1;
  while (runs.k < runs.starts.length && runs.ends[runs.k] <= s) runs.k++;
  const k = runs.k;
  if (k >= runs.starts.length) return -1;
  if (runs.starts[k] <= s) return (runs.ends[k] - s) % 2 === 1 ? runs.ends[k] - 1 : runs.oddClose[k + 1];
  return runs.oddClose[k];
}


// Records of a result, read like the grid engine reads a grid except that
// nothing is cut or padded and a field that begins with a double quote is
// quoted only when its closing quote ends the field (and, with tabs, the
// quoted part does not hold both a line feed and a tab). The fields are kept
// as cells of the text: record k's are cells recAt[k] .. recAt[k + 1] - 1.
export function scanRecords(text) {
  const body = trimmedBody(text);
  const nl = body.indexOf('\n');
  const delimiter = body.slice(0, nl === -1 ? body.length : nl).includes('\t') ? '\t' : ',';
  const guess = sizeGuess(body, delimiter);
  const cells = new Cells(body, guess.cells);
  const recAt = new IntList(guess.rows);
  if (body === '') return recordScan(cells, recAt, '\t');
  const runs = quoteRuns(body);
  const nextLF = seeker(body, '\n'), nextTab = seeker(body, '\t');
  // Every record but the first that is one blank field is dropped.
  let first = 0;
  const keep = () => {
    if (recAt.n === 0 || !(cells.n - first === 1 && cells.blank(first))) recAt.push(first);
    else cells.truncate(first);
    first = cells.n;
  };
  let open = true;
  let i = 0;
  const n = body.length;
  const D = delimiter.charCodeAt(0);
  for (;;) {
    // A blank line after the first is a record of one blank field: dropped.
    if (cells.n === first && recAt.n > 0 && blankLineAt(body, i, delimiter)) {
      const next = body.indexOf('\n', i);
      if (next === -1) { open = false; break; }
      i = next + 1;
      continue;
    }
    // At the start of a field.
    let quotedTo = -1;
    if (body[i] === '"') {
      const q = closingQuote(runs, i);
      const after = body[q + 1];
      if (q !== -1 && (q + 1 >= n || after === delimiter || after === '\n') &&
          !(delimiter === '\t' && nextLF(i + 1) < q && nextTab(i + 1) < q)) quotedTo = q;
    }
    if (quotedTo !== -1) {
      // Doubled quotes made single by split and join, as the grid engine
      // reads them: a global replace slows down sharply on a long run of them.
      // Only doubled quotes lie between the quotes.
      if (body.indexOf('"', i + 1) === quotedTo) cells.push(i + 1, quotedTo);
      else cells.pushText(body.slice(i + 1, quotedTo).split('""').join('"'));
      i = quotedTo + 1;
    } else {
      let j = i;
      while (j < n) { const c = body.charCodeAt(j); if (c === D || c === 10) break; j++; }
      cells.push(i, j);
      i = j;
    }
    if (i >= n) break;
    if (body.charCodeAt(i) === 10) keep();
    i++;
  }
  if (open) keep();
  return recordScan(cells, recAt, delimiter);
}

function recordScan(cells, recAt, delimiter) {
  const count = recAt.n;
  recAt.push(cells.n);
  return { cells, recAt: recAt.a, count, delimiter, headers: null };
}

// The first record's fields, trimmed: the headers of a grid read from the
// scan. Made once per scan.
export function scanHeaders(scan) {
  if (scan.headers === null) {
    const { cells, recAt } = scan;
    const headers = [];
    if (scan.count > 0) for (let p = recAt[0]; p < recAt[1]; p++) headers.push(cells.value(p).trim());
    scan.headers = headers;
  }
  return scan.headers;
}

// Records handed in as lists of fields, as a scan.
function scanOfLists(records, delimiter) {
  const cells = new Cells('');
  const recAt = new IntList();
  for (const r of records) {
    recAt.push(cells.n);
    for (const f of r) cells.pushText(f);
  }
  return recordScan(cells, recAt, delimiter);
}

function recordsOf({ cells, recAt, count }) {
  const records = new Array(count);
  for (let k = 0; k < count; k++) {
    const r = new Array(recAt[k + 1] - recAt[k]);
    for (let f = 0; f < r.length; f++) r[f] = cells.value(recAt[k] + f);
    records[k] = r;
  }
  return records;
}

// The records of a result as lists of fields (see scanRecords).
export function readRecords(text) {
  const scan = scanRecords(text);
  return { records: recordsOf(scan), delimiter: scan.delimiter };
}

// --- rows ---------------------------------------------------------------------------

// Rows over the records' cells. While every row so far is one record as it
// stands, the rows are the records themselves and no cell is copied; the
// first row that changes starts a list of its own, sharing the records'
// strings.
class RowList {
  constructor(src, recAt, first, count) {
    this.src = src;
    this.recAt = recAt;
    this.first = first;
    this.count = count;
    this.out = null;
    this.rowAt = null;
    this.rows = 0;
  }
  // Row `rows` is record j as it stands.
  same(j) {
    if (this.out) {
      this.rowAt.push(this.out.n);
      this.out.copyRange(this.src, this.recAt[this.first + j], this.recAt[this.first + j + 1]);
    }
    this.rows++;
  }
  // Starts row `rows`, which record j begins and which changes; gives the
  // list its cells are pushed to.
  begin(j) {
    const { src, recAt, first } = this;
    if (!this.out) {
      const base = recAt[first];
      this.out = new Cells(src.text, src.n - base);
      this.out.strs = src.strs;
      this.out.copyRange(src, base, recAt[first + j]);
      this.rowAt = new IntList(this.count + 1);
      for (let k = 0; k < this.rows; k++) this.rowAt.push(recAt[first + k] - base);
    }
    this.rowAt.push(this.out.n);
    this.rows++;
    return this.out;
  }
  table(width) {
    if (!this.out) return new SpanTable(this.src, this.recAt.subarray(this.first, this.first + this.rows + 1), this.rows, width);
    this.rowAt.push(this.out.n);
    return new SpanTable(this.out, this.rowAt.a, this.rows, width);
  }
}
keepShape(new RowList(new Cells('', 16), new Int32Array(16), 0, 0));

// Rows of `width` cells from records firstRecord .. count-1 of a scan: a
// record that needs no change is its row; short records are filled up with
// empty cells when read; with tabs a long record stays as it is.
function fitTable(scan, firstRecord, width, delimiter) {
  const { stop, grow } = takeJoinLists(scan.count - firstRecord + 1);
  try {
    return fitWith(scan, firstRecord, width, delimiter, stop, grow);
  } finally {
    putJoinLists(stop, grow);
  }
}

// Lists of the joins of one fit, kept between calls up to 256K records
// (2 MiB): new lists cost more than their size, since the system hands
// over their memory a page at a time as it is first written.
let keptJoins = null;
const KEEP_JOINS = 1 << 18;
function takeJoinLists(n) {
  const kept = keptJoins;
  keptJoins = null;
  if (kept && kept.stop.length >= n) return kept;
  return { stop: new Int32Array(n), grow: new Int32Array(n) };
}
function putJoinLists(stop, grow) {
  if (stop.length <= KEEP_JOINS) keptJoins = { stop, grow };
}

// fitTable with `stop` and `grow`, lists of at least R + 1 numbers.
function fitWith(scan, firstRecord, width, delimiter, stop, grow) {
  const { cells: src, recAt } = scan;
  const W = width;
  const R = scan.count - firstRecord;
  const at0 = (j) => recAt[firstRecord + j];
  const len = (j) => recAt[firstRecord + j + 1] - recAt[firstRecord + j];
  const isId = (j) => ID_RE.test(src.value(at0(j)));
  let someFit = false, idsFit = true;
  for (let j = 0; j < R; j++) if (len(j) === W) { someFit = true; if (idsFit && !isId(j)) idsFit = false; }
  const idColumn = W >= 2 && someFit && idsFit;
  // A record that may join the one before it: fewer than W fields and no
  // id that starts a row. stop[j] is the first record at or after j that may
  // not; grow[j] the fields joining records 0..j-1 would add (each adds its
  // count less one, its first field going into the cell before). Each record
  // then finds how far it joins by one search instead of a walk over the
  // records after it, which was quadratic on many short records.
  grow[0] = 0;
  stop[R] = R;
  for (let j = 0; j < R; j++) grow[j + 1] = grow[j] + len(j) - 1;
  for (let j = R - 1; j >= 0; j--) stop[j] = len(j) < W && !(idColumn && isId(j)) ? stop[j + 1] : j;
  const rows = new RowList(src, recAt, firstRecord, R);
  const spill = [];
  let fixed = 0;
  let i = 0;
  while (i < R) {
    const L = len(i);
    const at = rows.rows;
    if (L <= W) {
      // Joining the records i+1..j makes L + grow[j+1] - grow[i+1] fields,
      // which never falls as j grows: the furthest join within W ends at
      // the last j before stop[i+1] with grow[j+1] <= limit, and it is a
      // row when it makes exactly W.
      const limit = W - L + grow[i + 1];
      let lo = i, hi = stop[i + 1] - 1;
      // When every record up to the stop joins within W, the last one is
      // the furthest (as with many short records that add no field).
      if (grow[hi + 1] <= limit) lo = hi;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (grow[mid + 1] <= limit) lo = mid; else hi = mid - 1;
      }
      const last = lo > i && grow[lo + 1] === limit ? lo : -1;
      if (last > i) {
        const out = rows.begin(i);
        const start = out.n;
        out.copyRange(src, at0(i), at0(i) + L);
        for (let k = i + 1; k <= last; k++) {
          const q = at0(k);
          const col = out.n - start - 1;
          out.appendLast(src, q, 10);
          if (!idColumn && col !== 0) spill.push({ row: at, col, owner: 0 });
          for (let f = 1; f < len(k); f++) {
            out.copyRange(src, q + f, q + f + 1);
            if (!idColumn && out.n - start - 1 !== f) spill.push({ row: at, col: out.n - start - 1, owner: f });
          }
        }
        fixed++;
        i = last + 1;
        continue;
      }
      if (L < W) fixed++;
      rows.same(i);
      i++;
      continue;
    }
    if (delimiter !== ',') {
      rows.same(i);
      i++;
      continue;
    }
    // From the right, while the row is too wide, a field that begins with
    // a space goes into the one before it, which then may go on. Built in
    // one pass: the field at k is the record's fields k..last joined by
    // commas, made once it is done; the fields after it wait in `after`
    // (last first, as pairs of their first and last field), the fields
    // before it are the record's own.
    const p0 = at0(i);
    const out = rows.begin(i);
    const start = out.n;
    let folded = false;
    let count = L, k = L - 1, last = k;
    const after = [];
    for (; k >= 1 && count > W; k--) {
      if (src.spaceFirst(p0 + k)) {
        count--;
        folded = true;
      } else {
        after.push(k, last);
        last = k - 1;
      }
    }
    out.copyRange(src, p0, p0 + k);
    out.pushJoined(src, p0 + k, p0 + last + 1, 44);
    for (let a = after.length - 2; a >= 0; a -= 2) out.pushJoined(src, p0 + after[a], p0 + after[a + 1] + 1, 44);
    const E = out.n - start - W;
    if (E > 0) {
      // Each column may hold the value of any of the E columns before it:
      // one entry for the row, not one per pair of columns.
      if (W >= 2) spill.push({ row: at, width: W, extra: E });
      out.joinTail(W >= 1 ? start + W - 1 : out.n - 1, 44);
    }
    if (folded || E > 0) fixed++;
    i++;
  }
  return { table: rows.table(W), spill, fixed };
}

// The spilled cells of a fitted grid, one {row, col, owner} each: a cell of
// `row` in column `col` that may hold the value of column `owner`. A row too
// wide by `extra` fields is kept as one entry {row, width, extra}, which
// stands for every col with owner before it, at most `extra` columns away:
// listed out here, the pairs grow with the square of the row's width.
export function spillCells(list) {
  if (!list.some((s) => s.extra !== undefined)) return list;
  const out = [];
  for (const s of list) {
    if (s.extra === undefined) { out.push(s); continue; }
    for (let c = 0; c < s.width; c++) {
      for (let d = c + 1; d <= Math.min(c + s.extra, s.width - 1); d++) out.push({ row: s.row, col: d, owner: c });
    }
  }
  return out;
}

export function fitRows(records, width, delimiter) {
  const { table, spill, fixed } = fitTable(scanOfLists(records, delimiter), 0, width, delimiter);
  return { rows: rowsOf(table), spill: spillCells(spill), fixed };
}

// readGrid's spilled cells with wide rows kept as one entry each (see
// spillCells), while the result's `spill` has not been read or set.
const SPILLS = new WeakMap();
export const spillList = (result) => SPILLS.get(result) || result.spill;

// `read`, when given, is what scanRecords or readRecords gave for this text.
// The grid's rows are read from the text's cells, and `spill` listed out,
// when a caller asks for them.
export function readGrid(text, read) {
  const scan = read && read.cells instanceof Cells ? read
    : read && Array.isArray(read.records) ? scanOfLists(read.records, read.delimiter) : scanRecords(text);
  const { delimiter } = scan;
  const result = { grid: null, spill: [], fixed: 0, records: null };
  lazyProperty(result, 'records', () => recordsOf(scan));
  if (scan.count === 0) {
    result.grid = { headers: [], rows: [], delimiter };
    return result;
  }
  const headers = scanHeaders(scan).slice();
  const { table, spill, fixed } = fitTable(scan, 1, headers.length, delimiter);
  result.grid = gridOfTable(headers, table, delimiter);
  lazyProperty(result, 'spill', () => spillCells(spill), () => SPILLS.delete(result));
  SPILLS.set(result, spill);
  result.fixed = fixed;
  return result;
}
