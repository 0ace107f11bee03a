// The result redaction gate's text path: the matches of a text, found in
// chunks of about 64 KiB by the text redaction engine, with the flagged
// columns of tables inside the text, kept as offsets in flat lists.
// Pure: no DOM, storage, clock or network; never throws; linear in the text
// (but for sorting a table's matches); no recursion.

import { Redactor } from '../engines/redactor.js';
import { GridEngine } from '../engines/grid.js';
import { scanTextTables } from '../engines/result-tables.js';
import { keepShape } from '../engines/grid-cells.js';

const FLAG_HINT = { name: 'person names', email: 'name@domain', phone: 'phone numbers', address: 'street addresses', ssn: 'SSN shaped', birthdate: 'birth dates' };
const FLAG_TAG = { name: '[NAME]', email: '[EMAIL]', phone: '[PHONE]', address: '[ADDRESS]', ssn: '[SSN]', birthdate: '[DOB]' };
export const LOW_KINDS = ['ip', 'url', 'vovoId'];
export const CHUNK = 65536;
export const OVERLAP = 2048;

export const own = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
export const flagHint = (f) => (own(FLAG_HINT, f) ? FLAG_HINT[f] : f);
export const flagTag = (f) => (own(FLAG_TAG, f) ? FLAG_TAG[f] : '[REDACTED]');
export const isNullText = (t) => t.length === 4 && t.toLowerCase() === 'null';

// --- text matches ---------------------------------------------------------------

function lineEndAt(text, pos) {
  if (pos >= text.length) return text.length;
  const i = text.indexOf('\n', pos);
  return i === -1 ? text.length : i + 1;
}

// The matches of a text kept as offsets: `start` and `end` lists, one entry
// per match in order, type(i), the kind of match i, and `col`, the index in
// `cols` of the table column a match was found in, or -1. The lists are
// typed and doubled as they fill: list objects that grow past the size the
// collector keeps young cost much more, in copies and in new memory, than
// the numbers they hold. Matches a caller hands in keep their values as
// given, in plain lists. An object per match is made only when a caller
// asks for the list (textMatches, gate.matches).
export class Spans {
  constructor(plain = false) {
    this.start = plain ? [] : new Int32Array(16);
    this.end = plain ? [] : new Int32Array(16);
    this.kind = plain ? [] : new Int32Array(16);
    this.col = plain ? [] : new Int32Array(16);
    this.plain = plain;
    this.kinds = [];
    this.kindOf = new Map();
    this.cols = [];
    this.n = 0;
  }
  push(s, e, type, col) {
    const n = this.n;
    if (!this.plain && n === this.start.length) this.grow();
    let k = this.kindOf.get(type);
    if (k === undefined) { k = this.kinds.push(type) - 1; this.kindOf.set(type, k); }
    this.start[n] = s; this.end[n] = e; this.kind[n] = k; this.col[n] = col;
    this.n = n + 1;
  }
  grow() {
    const more = (a) => { const b = new Int32Array(a.length * 2); b.set(a); return b; };
    this.start = more(this.start); this.end = more(this.end); this.kind = more(this.kind); this.col = more(this.col);
  }
  type(i) { return this.kinds[this.kind[i]]; }
  // Match i of `from`, with its column, added.
  take(from, i) { this.push(from.start[i], from.end[i], from.type(i), from.col[i]); }
  tag(i) {
    const c = this.col[i];
    if (c >= 0) return this.cols[c].tag;
    const t = this.type(i);
    return own(Redactor.TAG_FOR, t) ? Redactor.TAG_FOR[t] : '[REDACTED]';
  }
  objects(text) {
    const out = new Array(this.n);
    for (let i = 0; i < this.n; i++) {
      const s = this.start[i], e = this.end[i], c = this.col[i];
      out[i] = c < 0 ? { start: s, end: e, text: text.slice(s, e), type: this.type(i) } : { start: s, end: e, text: text.slice(s, e), ...this.cols[c] };
    }
    return out;
  }
  // Matches given as objects ({start, end, type, tag?}), in their order.
  static of(list) {
    const sp = new Spans(true);
    for (const m of list) {
      if (!m || typeof m !== 'object') continue;
      let c = -1;
      if (typeof m.tag === 'string' && m.tag) { c = sp.cols.length; sp.cols.push({ type: m.type, tag: m.tag }); }
      sp.push(m.start, m.end, m.type, c);
    }
    return sp;
  }
}
keepShape(new Spans());
keepShape(new Spans(true));

// Matches of the flagged columns of tables inside the text, into `out`'s
// columns, in order of start (then the longer first). Each table's cells are
// read from their spans: a text is made once per cell, for the grid the
// table is examined as.
function tableSpans(text, out) {
  const found = new Spans();
  found.cols = out.cols;
  let sorted = true;
  const colOf = new Map();
  scanTextTables(text, false, ({ cs, ce, at }) => {
    const W = at[0];
    const headers = [];
    for (let i = 0; i < W; i++) headers.push(text.slice(cs[i], ce[i]));
    const rows = [];
    for (let r = 0; r + 1 < at.length; r++) {
      const row = [];
      for (let i = 0, p = at[r]; i < W; i++, p++) row.push(p < at[r + 1] ? text.slice(cs[p], ce[p]) : '');
      rows.push(row);
    }
    for (const col of GridEngine.analyzeGrid({ headers, rows, delimiter: '\t' }).flagged) {
      const h = headers[col.index];
      const type = 'col:' + h;
      // Columns of the same header and first flag share one entry: a text
      // of many small tables repeats its headers.
      const same = h + '\u0000' + col.flags[0];
      let c = colOf.get(same);
      if (c === undefined) {
        c = out.cols.length;
        colOf.set(same, c);
        out.cols.push({ type, tag: flagTag(col.flags[0]), hint: flagHint(col.flags[0]), name: `${h} column` });
      }
      for (let r = 0; r < rows.length; r++) {
        const p = at[r] + col.index;
        const v = rows[r][col.index];
        if (p >= at[r + 1] || v === '' || isNullText(v)) continue;
        if (found.n && !precedes(found, found.n - 1, cs[p], ce[p])) sorted = false;
        found.push(cs[p], ce[p], type, c);
      }
    }
  });
  if (sorted) return found;
  // Several flagged columns: put the matches in order through a list of
  // their indices.
  const order = new Int32Array(found.n);
  for (let i = 0; i < found.n; i++) order[i] = i;
  order.sort((a, b) => (found.start[a] - found.start[b]) || (found.end[b] - found.end[a]) || (a - b));
  const inOrder = new Spans();
  inOrder.cols = out.cols;
  for (let k = 0; k < order.length; k++) inOrder.take(found, order[k]);
  return inOrder;
}

// Whether match i of `a` comes before the match (s, e): earlier start
// first, then the longer.
const precedes = (a, i, s, e) => a.start[i] < s || (a.start[i] === s && a.end[i] > e);

// The matches of the text as Spans: each chunk's findings, then the tables'.
export function textSpans(text, allow, custom) {
  const toggles = (on) => Object.fromEntries(Object.keys(Redactor.DEFAULT_TOGGLES).map((k) => [k, on(k)]));
  const high = { toggles: toggles((k) => !LOW_KINDS.includes(k)), allowlist: allow, customList: custom };
  const low = { toggles: toggles((k) => LOW_KINDS.includes(k)), allowlist: allow, customList: [] };
  // Each chunk's matches start inside it, so the chunks' lists, each in
  // order, follow one another in order.
  const found = new Spans();
  let start = 0, lastEnd = 0;
  while (start < text.length) {
    const end = text.length <= CHUNK && start === 0 ? text.length : lineEndAt(text, start + CHUNK);
    const reach = end >= text.length ? text.length : lineEndAt(text, end + OVERLAP);
    const chunk = start === 0 && reach === text.length ? text : text.slice(start, reach);
    const a = Redactor.findSpans(chunk, high), b = Redactor.findSpans(chunk, low);
    // A match that starts inside this chunk is kept unless it lies wholly
    // under what the chunks before it kept: one that reaches past that
    // would otherwise leave its tail in sight. The two lists are merged as
    // they are read; of two equal matches, the high one's first.
    const keeps = (sp, k) => start + sp.start[k] < end && start + sp.end[k] > lastEnd;
    let far = lastEnd;
    let i = 0, j = 0;
    const na = a.start.length, nb = b.start.length;
    while (i < na || j < nb) {
      while (i < na && !keeps(a, i)) i++;
      while (j < nb && !keeps(b, j)) j++;
      let from, k;
      if (i < na && (j >= nb || !precedes(b, j, a.start[i], a.end[i]))) { from = a; k = i++; }
      else if (j < nb) { from = b; k = j++; }
      else break;
      const s = start + from.start[k], e = start + from.end[k];
      found.push(s, e, from.type[k], -1);
      if (e > far) far = e;
    }
    lastEnd = far;
    start = end;
  }
  const tables = tableSpans(text, found);
  if (tables.n === 0) return found;
  // Both lists in order, as one; of two equal matches, the text's first.
  const out = new Spans();
  out.cols = found.cols;
  let i = 0, j = 0;
  while (i < found.n && j < tables.n) {
    if (precedes(found, i, tables.start[j], tables.end[j]) || (found.start[i] === tables.start[j] && found.end[i] === tables.end[j])) out.take(found, i++);
    else out.take(tables, j++);
  }
  while (i < found.n) out.take(found, i++);
  while (j < tables.n) out.take(tables, j++);
  return out;
}

export function textMatches(text, allow, custom) {
  return textSpans(text, allow, custom).objects(text);
}
