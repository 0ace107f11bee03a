// Grid engine: reads a table copied out of Vovo (tab- or comma-separated),
// finds the columns that hold personal data, drops columns, writes TSV and
// Markdown and compares two versions of a table. It holds the page's one
// allow-word list, which the Vovo Grid Checker fills from the Church terms and
// the result redaction gate reads.
// Pure: no DOM, storage, clock or network; never throws; linear in the text;
// no recursion. Maps keyed by pasted data are Maps, so a header or key such as
// "__proto__" is data like any other.

import {
  asText, asList, cellAt, isWS, IntList, Cells, cellGuess, SpanTable, ColumnsTable, gridOfTable, tableOf, ownTable,
} from './grid-cells.js';

export { isWS };

const GENERIC_TOKENS = new Set(('group groups team service services campus life church ministry ministries class ' +
  'event events weekend connect kids youth serve men women mens womens sunday monday tuesday wednesday thursday ' +
  'friday saturday january february march april may june july august september october november december first ' +
  'time guest guests care next steps welcome small adults students nursery worship prayer bible study recovery ' +
  'post real').split(' '));

const PHONE_RE = /(?:\+1[\s.-]?)?(?:\(\d{3}\)\s*|\d{3}[\s.-])\d{3}[\s.-]\d{4}/;
const BARE_PHONE_RE = /^\s*\+?1?\d{10}\s*$/;
const SSN_RE = /\b\d{3}-\d{2}-\d{4}\b/;
const ADDRESS_RE = /\b\d{1,6}\s+(?:[NSEW]\.?\s+)?[A-Z0-9][A-Za-z0-9.'-]*(?:\s+[A-Z][A-Za-z0-9.'-]*){0,3}\s+(?:Street|St|Avenue|Ave|Road|Rd|Drive|Dr|Lane|Ln|Court|Ct|Way|Boulevard|Blvd|Place|Pl|Terrace|Ter|Circle|Cir|Highway|Hwy|Parkway|Pkwy|Trail|Trl|Loop)\b/;
const DIGIT_RE = /\d/;
const NAME_RE = /^[A-Z][a-z]+(?:['\u2019-][A-Z][a-z]+)?(?:\s+[A-Z]\.?)?\s+[A-Z][a-z]+(?:['\u2019-][A-Z][a-z]+)*$/;
const DATE_RE = /^\s*(?:\d{1,2}[/.-]\d{1,2}[/.-]\d{2,4}|\d{4}-\d{2}-\d{2}(?:[ T]\d{1,2}:\d{2}(?::\d{2})?(?:\s?[AP]M)?)?|[A-Z][a-z]{2,8}\.?\s+\d{1,2},?\s+\d{4})/;

const NAME_HEADER_PARTS = ['firstname', 'lastname', 'nickname', 'fullname', 'middlename', 'givenname', 'surname',
  'personname', 'membername', 'guestname', 'leadername', 'parentname', 'childname', 'spousename'];

let allowWords = [];
let allowSet = new Set();

const isAlpha = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

// Anywhere in the cell: characters other than white space, "@", "," and ";",
// the at sign, more such characters, a full stop and two ASCII letters. Read
// by hand: the pattern form scans every start again on a long cell.
export function hasEmail(s) {
  const ok = (c) => !isWS(c) && c !== 64 && c !== 44 && c !== 59;
  let at = s.indexOf('@');
  while (at !== -1) {
    if (at > 0 && ok(s.charCodeAt(at - 1))) {
      let i = at + 1;
      while (i < s.length && ok(s.charCodeAt(i))) {
        if (i >= at + 2 && s.charCodeAt(i) === 46 && isAlpha(s.charCodeAt(i + 1)) && isAlpha(s.charCodeAt(i + 2))) return true;
        i++;
      }
      at = s.indexOf('@', i);
    } else {
      at = s.indexOf('@', at + 1);
    }
  }
  return false;
}

// --- reading -------------------------------------------------------------------

// The text with line ends made line feeds and blank lines dropped from both
// ends (no line feed before the first line or after the last).
export function trimmedBody(text) {
  const t = asText(text).replace(/\r\n?/g, '\n');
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

// Reads the records of `text` into `cells` and hands each to
// `onRecord(first, count)`: its fields are the cells first .. first+count-1;
// the caller may drop them again (Cells.truncate). A record of one blank line
// is skipped after the first record. A field that begins with a double quote
// runs to the first quote that is not doubled, and text after that quote
// joins it.
function readFields(text, delim, cells, onRecord) {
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
      onRecord(first, cells.n - first);
      records++;
      first = cells.n;
    }
    i = j + 1;
  }
  onRecord(first, cells.n - first);
}

// The grid's rows are kept as spans of the text (rows longer than the
// header cut, shorter ones filled up with empty cells when read).
function parseGrid(text) {
  const body = trimmedBody(text);
  if (body === '') return { headers: [], rows: [], delimiter: '\t' };
  const nl = body.indexOf('\n');
  const delimiter = body.slice(0, nl === -1 ? body.length : nl).includes('\t') ? '\t' : ',';
  const cells = new Cells(body, cellGuess(body));
  const rowAt = new IntList(cellGuess(body) >> 2);
  let headers = null;
  let width = 0;
  readFields(body, delimiter, cells, (first, count) => {
    if (headers === null) {
      headers = [];
      for (let i = 0; i < count; i++) headers.push(cells.value(first + i).trim());
      width = count;
      cells.truncate(first);
      return;
    }
    if (count === 1 && cells.blank(first)) { cells.truncate(first); return; }
    if (count > width) cells.truncate(first + width);
    rowAt.push(first);
  });
  const rows = rowAt.n;
  rowAt.push(cells.n);
  return gridOfTable(headers, new SpanTable(cells, rowAt.a, rows, width), delimiter);
}

// --- analysis --------------------------------------------------------------------

// What a header says of its column, as bits: the header lower-cased with
// everything but ASCII letters and digits left out, read by hand.
const HINT_NAME = 1, HINT_EMAIL = 2, HINT_PHONE = 4, HINT_ADDRESS = 8, HINT_BIRTH = 16;
function headerHints(header) {
  let n = '';
  for (let i = 0; i < header.length; i++) {
    const c = header.charCodeAt(i);
    if ((c >= 97 && c <= 122) || (c >= 48 && c <= 57)) n += header[i];
    else if (c >= 65 && c <= 90) n += String.fromCharCode(c + 32);
    else if (c > 127) {
      // Lower-casing may turn a character outside ASCII into ASCII letters
      // (the Kelvin sign into k): that case takes the general form.
      return headerHintsOf(header.toLowerCase().replace(/[^a-z0-9]/g, ''));
    }
  }
  return headerHintsOf(n);
}
function headerHintsOf(n) {
  let name = n === 'name' || n === 'names';
  for (let k = 0; !name && k < NAME_HEADER_PARTS.length; k++) name = n.includes(NAME_HEADER_PARTS[k]);
  return (name ? HINT_NAME : 0) |
    (n.includes('email') ? HINT_EMAIL : 0) |
    (n.includes('phone') || n.includes('mobile') ? HINT_PHONE : 0) |
    ((n.includes('address') && !n.includes('ipaddress') && !n.includes('emailaddress')) || n.includes('street') ? HINT_ADDRESS : 0) |
    (n.includes('birth') || n === 'dob' ? HINT_BIRTH : 0);
}

function isPersonName(trimmed) {
  if (!NAME_RE.test(trimmed)) return false;
  const lower = trimmed.toLowerCase();
  if (allowSet.has(lower)) return false;
  const words = lower.replace(/[^a-z' ]/g, '').split(/\s+/);
  return !words.some((w) => GENERIC_TOKENS.has(w));
}

// Whether the trimmed cell reads as a number: /^-?\d+(\.\d+)?$/.
function isNumber(t) {
  let i = t.charCodeAt(0) === 45 ? 1 : 0;
  const d0 = i;
  while (i < t.length && isDigit(t.charCodeAt(i))) i++;
  if (i === d0) return false;
  if (i === t.length) return true;
  if (t.charCodeAt(i) !== 46) return false;
  const f0 = ++i;
  while (i < t.length && isDigit(t.charCodeAt(i))) i++;
  return i > f0 && i === t.length;
}
const isDigit = (c) => c >= 48 && c <= 57;
const isNullText = (t) => t.length === 4 && t.toLowerCase() === 'null';

// Flags and reasons of a column that raises nothing: one shared pair.
const NONE = Object.freeze([]);

function analyzeColumn(table, header, index) {
  let nulls = 0, blanks = 0, nonEmpty = 0, email = 0, phone = 0, bare = 0, ssn = 0, address = 0, names = 0, dates = 0;
  // Distinct values: a set only once a second value shows up, since most
  // columns of a wide grid with few rows never need one.
  let first = null;
  let distinct = null;
  let numeric = true;
  let sum = 0;
  for (let r = 0; r < table.R; r++) {
    const cell = table.cell(r, index);
    const t = cell.trim();
    if (t === '') { blanks++; continue; }
    if (isNullText(t)) { nulls++; continue; }
    nonEmpty++;
    if (first === null) first = t;
    else if (distinct !== null) distinct.add(t);
    else if (t !== first) distinct = new Set([first, t]);
    if (numeric) { if (isNumber(t)) sum += Number(t); else numeric = false; }
    if (cell.indexOf('@') !== -1 && hasEmail(cell)) email++;
    // Every pattern but the name's needs a digit and six characters; the
    // name's a capital first.
    if (cell.length >= 6 && DIGIT_RE.test(cell)) {
      if (PHONE_RE.test(cell)) phone++;
      if (BARE_PHONE_RE.test(cell)) bare++;
      if (SSN_RE.test(cell)) ssn++;
      if (ADDRESS_RE.test(cell)) address++;
      if (DATE_RE.test(cell)) dates++;
    } else if (t.charCodeAt(0) >= 65 && t.charCodeAt(0) <= 90 && isPersonName(t)) names++;
  }
  numeric = numeric && nonEmpty > 0;
  const found = { flags: NONE, reasons: NONE };
  const h = headerHints(header);
  if (h !== 0) {
    if (h & HINT_NAME) raise(found, 'name', 'header looks like a name');
    if (h & HINT_EMAIL) raise(found, 'email', 'header looks like an email');
    if (h & HINT_PHONE) raise(found, 'phone', 'header looks like a phone');
    if (h & HINT_ADDRESS) raise(found, 'address', 'header looks like an address');
    if (h & HINT_BIRTH) raise(found, 'birthdate', 'header looks like a birth date');
  }
  if (nonEmpty > 0 && names * 2 >= nonEmpty) raise(found, 'name', `${names} of ${nonEmpty} values look like person names`);
  if (email > 0) raise(found, 'email', `${email} value(s) look like emails`);
  if (phone > 0) raise(found, 'phone', `${phone} value(s) look like phone numbers`);
  if ((h & HINT_PHONE) && bare > 0) raise(found, 'phone', `${bare} value(s) are 10-digit numbers`);
  if (address > 0) raise(found, 'address', `${address} value(s) look like street addresses`);
  if (ssn > 0) raise(found, 'ssn', `${ssn} value(s) look like SSNs`);
  if ((h & HINT_BIRTH) && dates > 0) raise(found, 'birthdate', `${dates} date value(s) under a birth header`);
  const { flags, reasons } = found;
  return {
    index, header, nulls, blanks, nonEmpty, distinct: distinct !== null ? distinct.size : first === null ? 0 : 1,
    numeric, sum: numeric ? sum : null, flags, reasons, flagged: flags.length > 0,
  };
}

function raise(found, kind, reason) {
  if (found.flags === NONE) { found.flags = []; found.reasons = []; }
  if (!found.flags.includes(kind)) found.flags.push(kind);
  found.reasons.push(reason);
}

function analyzeGrid(grid) {
  const g = grid && typeof grid === 'object' ? grid : {};
  const headers = asList(g.headers);
  const table = tableOf(g);
  const columns = new Array(headers.length);
  for (let i = 0; i < headers.length; i++) columns[i] = analyzeColumn(table, asText(headers[i]), i);
  return { rowCount: table.R, colCount: headers.length, columns, flagged: columns.filter((c) => c.flagged) };
}

// --- writing ----------------------------------------------------------------------

// The indexes of the columns kept when `indexes` are dropped, in order.
function keptColumns(g, indexes) {
  const drop = new Set(asList(indexes));
  const keep = [];
  const n = asList(g.headers).length;
  for (let i = 0; i < n; i++) if (!drop.has(i)) keep.push(i);
  return keep;
}

// The grid without the columns `indexes`. The rows of a grid the engine
// read are not copied: the smaller grid reads its cells from the larger.
function dropColumns(grid, indexes) {
  const g = grid && typeof grid === 'object' ? grid : {};
  const keep = keptColumns(g, indexes);
  const headers = keep.map((i) => asText(g.headers[i]));
  const delimiter = g.delimiter === ',' ? ',' : '\t';
  const table = ownTable(g);
  if (table) return gridOfTable(headers, new ColumnsTable(table, keep), delimiter);
  return { headers, rows: asList(g.rows).map((row) => keep.map((i) => cellAt(row, i))), delimiter };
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
// between them, and `post`. Parts are joined by concatenation: far quicker
// than Array join for many rows. A TSV line that stands in the text as it is
// written is taken from the text.
function joinLines(headerLine, table, cell, sep, pre = '', post = '') {
  const tsv = cell === tsvCell;
  let out = headerLine;
  for (let r = 0; r < table.R; r++) {
    const same = tsv ? table.tsvLine(r) : null;
    out += '\n' + pre + (same !== null ? same : rowLine(table, r, cell, sep)) + post;
  }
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
  return joinLines(tsvLine(keep.map((i) => asText(g.headers[i]))), new ColumnsTable(tableOf(g), keep), tsvCell, '\t');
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
  for (const col of asList(analysis && analysis.columns)) {
    if (col && col.numeric) m.set(asText(asList(grid.headers)[col.index]), col.sum);
  }
  return m;
}

// Each row's key (its cell in column `col`, trimmed) to the row's number,
// or null when a key is blank or repeated.
function keyMap(table, col) {
  if (table.R === 0) return null;
  const m = new Map();
  for (let r = 0; r < table.R; r++) {
    const k = table.cell(r, col).trim();
    if (k === '' || m.has(k)) return null;
    m.set(k, r);
  }
  return m;
}

function diffGrids(prev, next) {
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
  const pk = keyMap(PT, pFirst.get(key)), nk = keyMap(NT, 0);
  if (!pk || !nk) return diff;
  diff.keyed = true;
  diff.keyHeader = key;
  const nOrder = orderedKeys(nk);
  diff.added = nOrder.filter((k) => !pk.has(k));
  diff.removed = orderedKeys(pk).filter((k) => !nk.has(k));
  // The columns both have, as two typed lists of indexes: next's and prev's.
  const sharedN = new Int32Array(nh.length), sharedP = new Int32Array(nh.length);
  let shared = 0;
  for (let j = 1; j < nh.length; j++) {
    if (!blocked.has(nh[j]) && pHas.has(nh[j])) { sharedN[shared] = j; sharedP[shared] = pFirst.get(nh[j]); shared++; }
  }
  for (const k of nOrder) {
    if (!pk.has(k)) continue;
    const prow = pk.get(k), nrow = nk.get(k);
    for (let s = 0; s < shared; s++) {
      const j = sharedN[s], i = sharedP[s];
      const from = PT.cell(prow, i).trim(), to = NT.cell(nrow, j).trim();
      if (from === to) continue;
      const ch = { key: k, column: nh[j], from, to };
      if (isNumber(from) && isNumber(to)) ch.delta = Number(to) - Number(from);
      diff.changed.push(ch);
    }
  }
  return diff;
}

function setAllowWords(list) {
  allowWords = asList(list).map((w) => asText(w).trim().toLowerCase()).filter((w) => w !== '');
  allowSet = new Set(allowWords);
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
  getAllowWords: () => [...allowWords],
  rowCount: (grid) => tableOf(grid).R,
});

export default GridEngine;
