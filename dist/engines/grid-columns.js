// Column checks of the grid engine: which columns of a grid hold personal
// data, with counts, distinct values and sums. It holds the page's one
// allow-word list, which the Vovo Grid Checker fills from the Church terms and
// the result redaction gate reads.
// Pure: no DOM, storage, clock or network; never throws; linear in the
// cells; no recursion.

import { asText, asList, isWS, tableOf, lazyProperty, keepShape, Span } from './grid-cells.js';
import { spanHash, seen, HAS_DIGIT, HAS_AT, takeSet, putSet } from './grid-keys.js';

export const GENERIC_TOKENS = new Set(('group groups team service services campus life church ministry ministries class ' +
  'event events weekend connect kids youth serve men women mens womens sunday monday tuesday wednesday thursday ' +
  'friday saturday january february march april may june july august september october november december first ' +
  'time guest guests care next steps welcome small adults students nursery worship prayer bible study recovery ' +
  'post real').split(' '));

const PHONE_RE = /(?:\+1[\s.-]?)?(?:\(\d{3}\)\s*|\d{3}[\s.-])\d{3}[\s.-]\d{4}/;
const BARE_PHONE_RE = /^\s*\+?1?\d{10}\s*$/;
const SSN_RE = /\b\d{3}-\d{2}-\d{4}\b/;
const ADDRESS_RE = /\b\d{1,6}\s+(?:[NSEW]\.?\s+)?[A-Z0-9][A-Za-z0-9.'-]*(?:\s+[A-Z][A-Za-z0-9.'-]*){0,3}\s+(?:Street|St|Avenue|Ave|Road|Rd|Drive|Dr|Lane|Ln|Court|Ct|Way|Boulevard|Blvd|Place|Pl|Terrace|Ter|Circle|Cir|Highway|Hwy|Parkway|Pkwy|Trail|Trl|Loop)\b/;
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
export function isNumber(t) {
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

// isNumber of t.slice(s, e).
function isNumberSpan(t, s, e) {
  let i = s < e && t.charCodeAt(s) === 45 ? s + 1 : s;
  const d0 = i;
  while (i < e && isDigit(t.charCodeAt(i))) i++;
  if (i === d0) return false;
  if (i === e) return true;
  if (t.charCodeAt(i) !== 46) return false;
  const f0 = ++i;
  while (i < e && isDigit(t.charCodeAt(i))) i++;
  return i > f0 && i === e;
}
// Number(t.slice(s, e)) of a span isNumberSpan accepts. Up to 15 digits
// and no fraction, the digits are summed exactly, as Number reads them.
function numberOfSpan(t, s, e) {
  const neg = t.charCodeAt(s) === 45;
  const d0 = neg ? s + 1 : s;
  if (e - d0 > 15) return Number(t.slice(s, e));
  let v = 0;
  for (let i = d0; i < e; i++) {
    const c = t.charCodeAt(i);
    if (c === 46) return Number(t.slice(s, e));
    v = v * 10 + (c - 48);
  }
  return neg ? -v : v;
}
// Whether t.slice(s, e) is "null" in any case: only ASCII letters lower-case
// to those four.
function isNullSpan(t, s, e) {
  return e - s === 4 && (t.charCodeAt(s) | 32) === 110 && (t.charCodeAt(s + 1) | 32) === 117 &&
    (t.charCodeAt(s + 2) | 32) === 108 && (t.charCodeAt(s + 3) | 32) === 108;
}


// Each column's counts, read in one pass over its cells, are kept in lists
// of numbers, and the record of a column (an object with its flags and
// reasons) is made from them: for a grid of many columns only when a caller
// reads it. The counts of values that look like personal data are kept
// apart, their list made only once a column has one.
const NULLS = 0, BLANKS = 1, NON_EMPTY = 2, DISTINCT = 3, COUNTS = 4;
const EMAIL = 0, PHONE = 1, BARE = 2, SSN = 3, ADDRESS = 4, NAMES = 5, DATES = 6, FOUND = 7;
const NUMERIC = 32, FLAGGED = 64; // beside the header's hint bits

// A few columns' counts are kept in plain lists, which cost less to make
// than typed arrays; many columns' in typed arrays, which the collector
// need not read.
const FEW = 256;
const numbers = (st, n, Typed) => (st.headers.length > FEW ? new Typed(n) : new Array(n).fill(0));
// Sums in a plain list are held as floating-point numbers from the start: a
// list of small integers changes its kind at the first large or fractional
// sum, and code compiled for one kind is thrown away when it meets the other.
const sumList = (st, n) => (st.headers.length > FEW ? new Float64Array(n) : new Array(n).fill(0.5).fill(0));

class ColumnStats {
  constructor(headers) {
    this.headers = headers;
    this.counts = numbers(this, headers.length * COUNTS, Int32Array);
    this.found = null;
    this.sums = sumList(this, headers.length);
    this.bits = numbers(this, headers.length, Uint8Array);
    this.records = new Array(headers.length);
  }
  at(i, slot) { return this.counts[i * COUNTS + slot]; }
  foundAt(i, slot) { return this.found === null ? 0 : this.found[i * FOUND + slot]; }
  hints(i) { return this.bits[i] & 31; }
  flagged(i) { return (this.bits[i] & FLAGGED) !== 0; }
  numeric(i) { return (this.bits[i] & NUMERIC) !== 0; }
  distinct(i) { return this.at(i, DISTINCT); }
  // The column's record, made once.
  record(i) {
    let rec = this.records[i];
    if (rec === undefined) rec = this.records[i] = columnRecord(this, i);
    return rec;
  }
}
keepShape(new ColumnStats([]));

// Flags and reasons of a column that raises nothing: one shared pair.
const NONE = Object.freeze([]);

// What the column's counts and header raise, in order: a list of kinds
// (each once) and a list of reasons.
function findings(st, i) {
  const c = (slot) => st.foundAt(i, slot);
  const found = { flags: NONE, reasons: NONE };
  const raise = (kind, reason) => {
    if (found.flags === NONE) { found.flags = []; found.reasons = []; }
    if (!found.flags.includes(kind)) found.flags.push(kind);
    found.reasons.push(reason);
  };
  const h = st.hints(i), names = c(NAMES), nonEmpty = st.at(i, NON_EMPTY);
  if (h & HINT_NAME) raise('name', 'header looks like a name');
  if (h & HINT_EMAIL) raise('email', 'header looks like an email');
  if (h & HINT_PHONE) raise('phone', 'header looks like a phone');
  if (h & HINT_ADDRESS) raise('address', 'header looks like an address');
  if (h & HINT_BIRTH) raise('birthdate', 'header looks like a birth date');
  if (nonEmpty > 0 && names * 2 >= nonEmpty) raise('name', `${names} of ${nonEmpty} values look like person names`);
  if (c(EMAIL) > 0) raise('email', `${c(EMAIL)} value(s) look like emails`);
  if (c(PHONE) > 0) raise('phone', `${c(PHONE)} value(s) look like phone numbers`);
  if ((h & HINT_PHONE) && c(BARE) > 0) raise('phone', `${c(BARE)} value(s) are 10-digit numbers`);
  if (c(ADDRESS) > 0) raise('address', `${c(ADDRESS)} value(s) look like street addresses`);
  if (c(SSN) > 0) raise('ssn', `${c(SSN)} value(s) look like SSNs`);
  if ((h & HINT_BIRTH) && c(DATES) > 0) raise('birthdate', `${c(DATES)} date value(s) under a birth header`);
  return found;
}

// Whether findings() raises anything, with no list made.
function raisesAny(st, i) {
  const c = (slot) => st.foundAt(i, slot);
  const nonEmpty = st.at(i, NON_EMPTY);
  return st.hints(i) !== 0 || (nonEmpty > 0 && c(NAMES) * 2 >= nonEmpty) || c(EMAIL) > 0 || c(PHONE) > 0 ||
    c(ADDRESS) > 0 || c(SSN) > 0;
}

function columnRecord(st, index) {
  const { flags, reasons } = findings(st, index);
  const numeric = st.numeric(index);
  return {
    index, header: st.headers[index], nulls: st.at(index, NULLS), blanks: st.at(index, BLANKS),
    nonEmpty: st.at(index, NON_EMPTY), distinct: st.distinct(index), numeric, sum: numeric ? st.sums[index] : null,
    flags, reasons, flagged: flags.length > 0,
  };
}

// Counts column `index` of the table into `st`. Cells are read as trimmed
// spans: a string is made only for a cell a pattern reads, and distinct
// values are counted in `set` by their characters.
function countColumn(table, st, index, set, span) {
  let nulls = 0, blanks = 0, nonEmpty = 0, email = 0, phone = 0, bare = 0, ssn = 0, address = 0, names = 0, dates = 0;
  let numeric = true;
  let sum = 0;
  set.reset(table, index);
  for (let r = 0; r < table.R; r++) {
    table.span(r, index, span);
    const { t, s, e } = span;
    if (s === e) { blanks++; continue; }
    if (isNullSpan(t, s, e)) { nulls++; continue; }
    nonEmpty++;
    const h = spanHash(t, s, e);
    const has = seen;
    set.add(r, h, t, s, e);
    if (numeric) { if (isNumberSpan(t, s, e)) sum += numberOfSpan(t, s, e); else numeric = false; }
    // The patterns read the trimmed value: none of them matches white space
    // at either end. Every pattern but the name's needs a digit and six
    // characters; the name's a capital first.
    const c0 = t.charCodeAt(s);
    const long = e - s >= 6 && (has & HAS_DIGIT) !== 0;
    if (!(has & HAS_AT) && !long && !(c0 >= 65 && c0 <= 90)) continue;
    const v = t.slice(s, e);
    if ((has & HAS_AT) && hasEmail(v)) email++;
    if (long) {
      if (PHONE_RE.test(v)) phone++;
      if (BARE_PHONE_RE.test(v)) bare++;
      if (SSN_RE.test(v)) ssn++;
      if (ADDRESS_RE.test(v)) address++;
      if (DATE_RE.test(v)) dates++;
    } else if (c0 >= 65 && c0 <= 90 && isPersonName(v)) names++;
  }
  const o = index * COUNTS, c = st.counts;
  c[o + NULLS] = nulls;
  c[o + BLANKS] = blanks;
  c[o + NON_EMPTY] = nonEmpty;
  c[o + DISTINCT] = set.n;
  if (email + phone + bare + ssn + address + names + dates > 0) {
    if (st.found === null) st.found = numbers(st, st.headers.length * FOUND, Int32Array);
    const f = st.found, q = index * FOUND;
    f[q + EMAIL] = email; f[q + PHONE] = phone; f[q + BARE] = bare; f[q + SSN] = ssn; f[q + ADDRESS] = address;
    f[q + NAMES] = names; f[q + DATES] = dates;
  }
  st.sums[index] = sum;
  st.bits[index] = headerHints(st.headers[index]) | (numeric && nonEmpty > 0 ? NUMERIC : 0);
  if (raisesAny(st, index)) st.bits[index] |= FLAGGED;
}

// The analysis of a grid, {rowCount, colCount, columns, flagged}; for a grid
// of many columns `columns` and `flagged` are made when read, from counts
// kept for each column.
const STATS = new WeakMap();
const SPAN = new Span();

export function analyzeGrid(grid) {
  const g = grid && typeof grid === 'object' ? grid : {};
  const given = asList(g.headers);
  const headers = new Array(given.length);
  for (let i = 0; i < given.length; i++) headers[i] = asText(given[i]);
  const table = tableOf(g);
  const st = new ColumnStats(headers);
  const set = takeSet();
  try {
    for (let i = 0; i < headers.length; i++) countColumn(table, st, i, set, SPAN);
  } finally {
    putSet(set);
  }
  const columns = () => headers.map((_, i) => st.record(i));
  const flagged = () => {
    const out = [];
    for (let i = 0; i < headers.length; i++) if (st.flagged(i)) out.push(st.record(i));
    return out;
  };
  if (headers.length <= FEW) return { rowCount: table.R, colCount: headers.length, columns: columns(), flagged: flagged() };
  const analysis = { rowCount: table.R, colCount: headers.length, columns: null, flagged: null };
  lazyProperty(analysis, 'columns', columns);
  lazyProperty(analysis, 'flagged', flagged);
  STATS.set(analysis, st);
  return analysis;
}

// What the result gate reads of an analysis's columns: flagged(i),
// numeric(i), distinct(i) and record(i), the column's record. Read from the
// kept counts when the analysis is the engine's own, else from its records.
export function columnView(analysis) {
  const st = STATS.get(analysis);
  if (st) return st;
  const cols = asList(analysis && analysis.columns);
  const rec = (i) => cols[i] || {};
  return { flagged: (i) => !!rec(i).flagged, numeric: (i) => !!rec(i).numeric, distinct: (i) => rec(i).distinct, record: rec };
}

// Hands `each` the index and sum of every numeric column, in order: from
// the counts kept while the analysis's column records have not been made
// (a grid of many columns), else from its records.
export function eachSum(analysis, each) {
  const st = STATS.get(analysis);
  const columns = st && Object.getOwnPropertyDescriptor(analysis, 'columns');
  if (columns && columns.get) {
    for (let i = 0; i < st.headers.length; i++) if (st.numeric(i)) each(i, st.sums[i]);
    return;
  }
  for (const col of asList(analysis && analysis.columns)) if (col && col.numeric) each(col.index, col.sum);
}

export function setAllowWords(list) {
  allowWords = asList(list).map((w) => asText(w).trim().toLowerCase()).filter((w) => w !== '');
  allowSet = new Set(allowWords);
}

export const getAllowWords = () => [...allowWords];
