// Result redaction gate: examines a result before it goes back to an agent.
// A SQL grid is examined by the grid engine, one row per column; anything
// else by the text redaction engine, one row per kind of finding. High rows
// start stripped, Low rows included; the person may switch any row or switch
// redaction off. The gate gives the text that is attached and the redaction
// record stored with it.
// Pure: no DOM, storage, clock or network; never throws; linear in the result
// (searched in chunks of about 64 KiB); no recursion. The included map is a
// Map, since its keys are column headers taken from the result.

import { Redactor } from '../engines/redactor.js';
import { GridEngine, isWS } from '../engines/grid.js';
import { tableOf, patchedGrid, lazyProperty } from '../engines/grid-cells.js';
import { columnView } from '../engines/grid-columns.js';
import { scanRecords, scanHeaders, readGrid, spillList, spillCells } from '../engines/result-records.js';
import { scanTextTables } from '../engines/result-tables.js';
import { HIGH, LOW, rowKey, rowsOf, keepGridRows } from './inbox-gate-rows.js';
import { Spans, textSpans, textMatches, CHUNK, OVERLAP, own, flagHint, flagTag, isNullText } from './inbox-gate-text.js';

export { HIGH, LOW, rowKey, textMatches, CHUNK, OVERLAP };

const HIGH_KINDS = new Set(['email', 'phone', 'card', 'iban', 'ssn', 'address', 'dob', 'name', 'custom']);
const KIND_ORDER = Object.keys(Redactor.TYPE_LABEL);

const noun = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
function asText(v) {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  try { return String(v); } catch { return ''; }
}

// --- gates --------------------------------------------------------------------------

function listsOf(settingsRedactor) {
  const allow = own(settingsRedactor, 'allow') && Array.isArray(settingsRedactor.allow) ? settingsRedactor.allow.map(asText) : Redactor.DEFAULT_ALLOWLIST;
  const custom = own(settingsRedactor, 'custom') && Array.isArray(settingsRedactor.custom) ? settingsRedactor.custom.map(asText) : [];
  return { allow, custom };
}

// The lines of the text without its trailing line feeds. Read by hand: the
// pattern /\n+$/ tries every line feed of a long blank run to its end.
export function lineCount(text) {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 10) end--;
  if (end === 0) return 0;
  let n = 1;
  for (let i = text.indexOf('\n'); i !== -1 && i < end; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

// A gate row: a kind of finding (`type`) or a column (`index`).
const textRow = (name, key, hint, high, type) => ({ name, key, hint, sensitivity: high ? HIGH : LOW, defaultIncluded: !high, type });

function textGate(type, text, lists) {
  const spans = textSpans(text, lists.allow, lists.custom);
  const counts = new Map();
  for (let i = 0; i < spans.n; i++) counts.set(spans.type(i), (counts.get(spans.type(i)) || 0) + 1);
  const rows = [];
  for (const k of KIND_ORDER) {
    if (!counts.get(k)) continue;
    const label = Redactor.TYPE_LABEL[k];
    rows.push(textRow(label, label, `${counts.get(k)} found`, HIGH_KINDS.has(k), k));
  }
  // A row for each table column, named as its first match's column.
  if (spans.cols.length) {
    const columns = new Set();
    for (let i = 0; i < spans.n; i++) {
      const c = spans.col[i] >= 0 ? spans.cols[spans.col[i]] : null;
      if (c === null || columns.has(c.type)) continue;
      columns.add(c.type);
      rows.push(textRow(c.name, c.name, c.hint, true, c.type));
    }
  }
  const gate = { kind: 'text', type, rows, unit: 'lines', n: lineCount(text), allow: lists.allow, custom: lists.custom, text, matches: null };
  lazyProperty(gate, 'matches', () => spans.objects(text), () => GATE_SPANS.delete(gate));
  GATE_SPANS.set(gate, spans);
  return gate;
}

// A text gate's matches as Spans, while the gate's `matches` has not been
// read or set.
const GATE_SPANS = new WeakMap();

// One pass over the column's values, with no list of them.
function columnHint(table, view, i) {
  if (view.flagged(i)) return flagHint(view.record(i).flags[0]);
  const numeric = view.numeric(i), distinct = view.distinct(i);
  let count = 0, dates = true, ints = numeric;
  for (let r = 0; r < table.R && (dates || ints); r++) {
    const t = table.cell(r, i).trim();
    if (t === '' || isNullText(t)) continue;
    count++;
    // A date starts with ten characters, yyyy-mm-dd.
    if (dates && (t.length < 10 || !DATE_START_RE.test(t))) dates = false;
    if (ints && !INT_RE.test(t)) ints = false;
  }
  if (count === 0) return 'empty';
  if (dates) return 'yyyy-mm-dd';
  if (numeric) {
    if (ints) return count > 1 && distinct === count ? 'unique' : 'integer';
    return 'number';
  }
  return distinct === 1 ? '1 value' : `${distinct} values`;
}
const DATE_START_RE = /^\d{4}-\d{2}-\d{2}/;
const INT_RE = /^-?\d+$/;

// `read` is what scanRecords gave for the text, when it was read already.
function gridGate(type, text, read) {
  const fitted = readGrid(text, read);
  const { grid, fixed } = fitted;
  const spill = spillList(fitted);
  const analysis = GridEngine.analyzeGrid(grid);
  const view = columnView(analysis);
  const table = tableOf(grid);
  // How many times each header stands, counted in one look-up per header.
  const seen = new Map();
  for (const h of grid.headers) {
    const c = seen.get(h);
    if (c === undefined) seen.set(h, { n: 1 });
    else c.n++;
  }
  // A repeated header's key is "<header> #<column number>", with "#" added
  // while it equals a header that is not repeated or a key made before. Only
  // the headers can be met: without its added "#" a key ends in its column
  // number after " #", which gives back its header and column, so no two
  // columns ever try the same key; and only a header that holds " #" can.
  const hashes = grid.headers.some((h) => h.includes(' #'));
  const W = grid.headers.length;
  const keys = new Array(W), hints = new Array(W);
  for (let i = 0; i < W; i++) {
    const h = grid.headers[i];
    let key = h;
    if (seen.get(h).n > 1) {
      key = `${h} #${i + 1}`;
      if (hashes) for (let c = seen.get(key); c !== undefined && c.n === 1; c = seen.get(key)) key += '#';
    }
    keys[i] = key;
    hints[i] = columnHint(table, view, i);
  }
  const gate = { kind: 'grid', type, grid, analysis, rows: null, unit: 'rows', n: table.R, columns: W, fixed, spill: null };
  lazyProperty(gate, 'spill', () => spillCells(spill), () => GATE_SPILL.delete(gate));
  GATE_SPILL.set(gate, spill);
  keepGridRows(gate, grid.headers, keys, hints, view);
  return gate;
}


const SQL_NAME_RES = [/^\[[^\]\n]{1,128}\]$/, /^"[^"\n]{1,128}"$/, /^[\p{L}_@#][\p{L}\p{Nd}_@#$]{0,127}$/u];
const isSqlName = (h) => h === '(No column name)' || SQL_NAME_RES.some((re) => re.test(h));
// The words of a header: runs of characters other than white space.
function words(h) {
  let n = 0;
  for (let i = 0, inWord = false; i < h.length; i++) {
    const w = !isWS(h.charCodeAt(i));
    if (w && !inWord) n++;
    inWord = w;
  }
  return n;
}
const shortLabel = (h) => h.length >= 1 && h.length <= 64 && words(h) <= 4;
const flaggedByName = (h) => GridEngine.analyzeGrid({ headers: [h], rows: [] }).columns[0].flagged;

// Whether the header record's fields, cells from..to of `cells`, read as
// labels; each field is read only until one does not.
function readsAsLabels(cells, from, to) {
  for (let p = from; p < to; p++) {
    const f = cells.value(p);
    const h = f.trim();
    if (!shortLabel(h)) return false;
    if (p > from && f !== '' && f.trimStart() !== f) return false;
    if (words(h) >= 3 && /[.!?:]$/.test(h)) return false;
  }
  return true;
}

// The first line that is not blank, or ''.
function firstLine(text) {
  for (let s = 0; s < text.length;) {
    let e = text.indexOf('\n', s);
    if (e === -1) e = text.length;
    for (let i = s; i < e; i++) if (!isWS(text.charCodeAt(i))) return text.slice(s, e);
    s = e + 1;
  }
  return '';
}

// Whether the result reads as a grid: true, false or 'ask' (the text gate
// decides). `read` is filled with the records read, for the grid gate.
function isGridResult(text, read) {
  if (scanTextTables(text, true).length > 0) return false;
  read.scan = scanRecords(text);
  const { cells, recAt, count } = read.scan;
  if (count < 2) return false;
  const headers = scanHeaders(read.scan);
  const W = headers.length;
  let fits = true;
  for (let k = 1; fits && k < count; k++) fits = recAt[k + 1] - recAt[k] === W;
  if (W >= 2) {
    if (fits && readsAsLabels(cells, recAt[0], recAt[1])) return true;
    if (/[.!?:]$/.test(firstLine(text).trim())) return false;
    return fits || headers.every(isSqlName) || (headers.every(shortLabel) && headers.some(flaggedByName));
  }
  if (!isSqlName(headers[0])) return false;
  if (flaggedByName(headers[0])) return true;
  if (!fits) return false;
  return 'ask';
}

export function makeGate(type, text, settingsRedactor) {
  const t = asText(text);
  const kind = asText(type);
  const lists = listsOf(settingsRedactor);
  if (kind !== 'sql') return textGate(kind, t, lists);
  const read = {};
  const grid = isGridResult(t, read);
  if (grid === 'ask') {
    const tg = textGate(kind, t, lists);
    return tg.rows.some((r) => r.sensitivity === HIGH) ? tg : gridGate(kind, t, read.scan);
  }
  return grid ? gridGate(kind, t, read.scan) : textGate(kind, t, lists);
}

// --- switches --------------------------------------------------------------------------


function isIncluded(rows, i, included) {
  const k = rows.key(i);
  let v;
  if (included instanceof Map) v = included.get(k);
  else if (own(included, k)) v = included[k];
  return typeof v === 'boolean' ? v : rows.byDefault(i);
}

export function defaultIncluded(gate) {
  const m = new Map();
  const rows = rowsOf(gate);
  for (let i = 0; i < rows.n; i++) m.set(rows.key(i), rows.byDefault(i));
  return m;
}

export function toggleIncluded(gate, included, key) {
  const rows = rowsOf(gate);
  let i = 0;
  while (i < rows.n && rows.key(i) !== key) i++;
  if (i === rows.n) return included;
  const next = included instanceof Map ? new Map(included) : new Map(Object.entries(included || {}));
  next.set(key, !isIncluded(rows, i, included));
  return next;
}

// The redaction record's rows: each gate row as the record stores it.
function recordRows(gate, included) {
  const rows = rowsOf(gate);
  const out = new Array(rows.n);
  for (let i = 0; i < rows.n; i++) {
    out[i] = { name: rows.name(i), hint: rows.hint(i), sensitivity: rows.sensitivity(i), included: isIncluded(rows, i, included) };
  }
  return out;
}

export function gateRows(gate, included) {
  const rows = rowsOf(gate);
  const out = new Array(rows.n);
  for (let i = 0; i < rows.n; i++) {
    out[i] = { name: rows.name(i), key: rows.key(i), hint: rows.hint(i), sensitivity: rows.sensitivity(i), included: isIncluded(rows, i, included) };
  }
  return out;
}

export const riskyRows = (gate, included) => gateRows(gate, included).filter((r) => r.included && r.sensitivity === HIGH);

export function nothingKept(gate, included, redactionOn) {
  return !!redactionOn && !!gate && gate.kind === 'grid' && !gateRows(gate, included).some((r) => r.included);
}

// --- texts --------------------------------------------------------------------------------

export function summary(gate, included, agent) {
  return summaryOf(gate, gateRows(gate, included), agent);
}

// The number of rows included, counted with no list of them.
function keptCount(rows) {
  let n = 0;
  for (const r of rows) if (r.included) n++;
  return n;
}

// The summary line from the gate's rows as gateRows gives them.
function summaryOf(gate, rows, agent) {
  const grid = gate && gate.kind === 'grid';
  const risky = rows.filter((r) => r.included && r.sensitivity === HIGH);
  const kept = keptCount(rows);
  const out = rows.length - kept;
  if (risky.length) {
    const what = grid ? (risky.length === 1 ? 'column goes' : 'columns go') : (risky.length === 1 ? 'kind stays' : 'kinds stay');
    return `${risky.length} high sensitivity ${what} to ${agent}: ${risky.map((r) => r.name).join(', ')}.`;
  }
  const stripped = out ? ` ${out} stripped.` : '';
  if (grid) {
    if (rows.length && kept === 0) return `No column goes to ${agent}. ${out} stripped.`;
    return `${kept} of ${rows.length} ${rows.length === 1 ? 'column goes' : 'columns go'} to ${agent}.${stripped}`;
  }
  return out ? `${out} of ${rows.length} kinds replaced before it goes to ${agent}.` : 'Nothing replaced.';
}

export function metaLine(source, gate) {
  const word = source === 'file' ? 'from file' : (source && source !== 'pasted' ? asText(source) : 'pasted');
  if (gate && gate.kind === 'grid') return `${word}, ${noun(gate.n, 'row')}, ${noun(gate.columns, 'column')}`;
  return `${word}, ${noun(gate ? gate.n : 0, 'line')}`;
}

export function gateVariant(gate, included, redactionOn) {
  if (!redactionOn) return 'raw';
  return riskyRows(gate, included).length ? 'copy' : 'clean';
}

export function attachedCard(gate, included, redactionOn, agent) {
  const grid = gate && gate.kind === 'grid';
  const rows = gateRows(gate, included);
  const risky = rows.some((r) => r.included && r.sensitivity === HIGH);
  const title = !redactionOn ? 'Attached without redaction'
    : risky ? `Copy attached, with sensitive ${grid ? 'columns' : 'kinds'}` : 'Clean copy attached';
  let line;
  if (grid) {
    const keptRows = rows.filter((r) => r.included);
    const out = rows.length - keptRows.length;
    const stripped = out ? ` ${out} stripped.` : '';
    line = `${noun(gate.n, 'row')}, `;
    if (!redactionOn) line += `${noun(rows.length, 'column')}: ${rows.map((r) => r.name).join(', ')}.`;
    else if (keptRows.length === 0) line += `no columns.${stripped}`;
    else line += `${noun(keptRows.length, 'column')}: ${keptRows.map((r) => r.name).join(', ')}.${stripped}`;
  } else {
    line = `${noun(gate ? gate.n : 0, 'line')}. ${redactionOn ? summary(gate, included, agent) : 'Not checked.'}`;
  }
  return { title, line, stripe: redactionOn && !risky ? 'green' : 'amber' };
}

// --- output ---------------------------------------------------------------------------------

// `record` is recordRows of the gate: the rows' switches in the gate's order.
const strippedOf = (gate, record, field) => {
  const out = new Set();
  const rows = rowsOf(gate);
  for (let i = 0; i < rows.n; i++) if (!record[i].included) out.add(rows.field(i, field));
  return out;
};

function spansFor(gate, text) {
  if (gate.text === text) {
    const kept = GATE_SPANS.get(gate);
    if (kept) return kept;
    if (Array.isArray(gate.matches)) return Spans.of(gate.matches);
  }
  return textSpans(text, gate.allow || [], gate.custom || []);
}

// Parts of an output are joined a block at a time, and the blocks once at
// the end.
const BLOCK = 4096;

function redactText(gate, text, record) {
  const stripped = strippedOf(gate, record, 'type');
  const sp = spansFor(gate, text);
  const parts = new Array(Math.min(BLOCK, 2 * sp.n + 1));
  const blocks = [];
  let np = 0;
  const put = (part) => {
    parts[np++] = part;
    if (np === parts.length) { blocks.push(parts.join('')); np = 0; }
  };
  let at = 0;
  // The run of stripped matches being replaced: from `cs` to `ce`, with the
  // first one's tag; -1 when there is none.
  let cs = -1, ce = -1, tag = '';
  for (let i = 0; i < sp.n; i++) {
    if (!stripped.has(sp.type(i))) continue;
    const s = sp.start[i], e = sp.end[i];
    if (cs >= 0 && s < ce) { if (e > ce) ce = e; continue; }
    if (cs >= 0) { put(text.slice(at, cs)); put(tag); at = ce; }
    cs = s; ce = e; tag = sp.tag(i);
  }
  if (cs >= 0) { put(text.slice(at, cs)); put(tag); at = ce; }
  if (at === 0 && blocks.length === 0 && np === 0) return text;
  put(text.slice(at));
  parts.length = np;
  blocks.push(parts.join(''));
  return blocks.length === 1 ? blocks[0] : blocks.join('');
}

// A grid gate's spilled cells with wide rows kept as one entry each, while
// the gate's `spill` has not been read or set.
const GATE_SPILL = new WeakMap();

function redactGrid(gate, record) {
  const out = strippedOf(gate, record, 'index');
  // A spilled cell that may hold a stripped column's value is given that
  // column's tag (the last such column's, when several may); the grid's
  // other cells are read as they are.
  const table = tableOf(gate.grid);
  const view = columnView(gate.analysis);
  const patches = new Map();
  const put = (row, col, owner) => {
    if (!(row < table.R) || table.cell(row, col).trim() === '') return;
    let p = patches.get(row);
    if (!p) patches.set(row, p = new Map());
    p.set(col, view.flagged(owner) ? flagTag(view.record(owner).flags[0]) : '[REDACTED]');
  };
  // lastOut[x]: the last stripped column at or before x, or -1.
  let lastOut = null;
  for (const s of GATE_SPILL.get(gate) || gate.spill || []) {
    if (s.extra === undefined) {
      if (out.has(s.owner)) put(s.row, s.col, s.owner);
      continue;
    }
    if (lastOut === null || lastOut.length !== s.width) {
      lastOut = new Int32Array(s.width);
      for (let x = 0, l = -1; x < s.width; x++) lastOut[x] = l = out.has(x) ? x : l;
    }
    for (let d = 1; d < s.width; d++) {
      const c = lastOut[d - 1];
      if (c >= 0 && c >= d - s.extra) put(s.row, d, c);
    }
  }
  return GridEngine.tsvWithout(patches.size ? patchedGrid(gate.grid, patches) : gate.grid, [...out]);
}

export function gateOutput(gate, text, included, redactionOn, agent) {
  const t = asText(text);
  const grid = gate && gate.kind === 'grid';
  // The record's rows serve as the rows the summary reads too.
  const record = recordRows(gate, included);
  const rows = record;
  if (!redactionOn) {
    const ext = grid ? (gate.grid.delimiter === ',' ? 'csv' : 'tsv') : (gate && gate.type === 'prompt' ? 'md' : 'txt');
    return { text: t, ext, summary: '', rows: record, risky: false, out: 0, tool: 'off', empty: t === '' };
  }
  const out = rows.length - keptCount(rows);
  const risky = rows.some((r) => r.included && r.sensitivity === HIGH);
  const sum = summaryOf(gate, rows, agent);
  if (grid) {
    if (rows.length && out === rows.length) return { text: '', ext: 'tsv', summary: sum, rows: record, risky, out, tool: 'grid', empty: true };
    const body = redactGrid(gate, record);
    return { text: body, ext: 'tsv', summary: sum, rows: record, risky, out, tool: 'grid', empty: body === '' };
  }
  const body = gate ? redactText(gate, t, record) : t;
  return { text: body, ext: gate && gate.type === 'prompt' ? 'md' : 'txt', summary: sum, rows: record, risky, out, tool: 'text', empty: body === '' };
}

export function redactionRecord(gate, included, redactionOn, agent) {
  const rows = recordRows(gate, included);
  if (!redactionOn) return { tool: 'off', summary: '', rows };
  return { tool: gate && gate.kind === 'grid' ? 'grid' : 'text', summary: summaryOf(gate, rows, agent), rows };
}
