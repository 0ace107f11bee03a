// Tables inside a result that goes back to an agent: Markdown, psql and
// fixed-width tables inside prose; a SQL grid is read leniently by
// result-records.js, whose readers are handed on here.
// Pure: no DOM, storage, clock or network; never throws on a string; linear;
// no recursion.

import { isWS } from './grid.js';

export { scanRecords, scanHeaders, readRecords, fitRows, readGrid } from './result-records.js';

// --- tables inside text ----------------------------------------------------------------

const PIPE_SEGMENT_RE = /^\s*:?-+:?\s*$/;
const DASH_RULER_RE = /^ *-+(?: +-+)+ *$/;
const BORDER_RE = /^\s*\+[-+]+\+?\s*$/;
const FOOTER_RE = /^\s*\(\d+ rows?(?: affected)?\)\s*$/i;

// The number of segments of a pipe ruler, or 0 when the line is none.
export function pipeRuler(line) {
  const t = line.trim();
  if (!/^[-:|+\s]*$/.test(t) || !t.includes('-') || !/[|+]/.test(t)) return 0;
  let inner = t;
  if (inner[0] === '|' || inner[0] === '+') inner = inner.slice(1);
  const last = inner[inner.length - 1];
  if (last === '|' || last === '+') inner = inner.slice(0, -1);
  const segs = inner.split(/[|+]/);
  return segs.length >= 2 && segs.every((s) => PIPE_SEGMENT_RE.test(s)) ? segs.length : 0;
}

// Checks of the line [s, e) by its characters, with no copy of it. White
// space is what trim and \s take.
function blankSpan(text, s, e) {
  for (; s < e; s++) if (!isWS(text.charCodeAt(s))) return false;
  return true;
}
function firstSolid(text, s, e) {
  while (s < e && isWS(text.charCodeAt(s))) s++;
  return s < e ? text.charCodeAt(s) : -1;
}
function lastSolid(text, s, e) {
  while (e > s && isWS(text.charCodeAt(e - 1))) e--;
  return e > s ? text.charCodeAt(e - 1) : -1;
}
// Whether the line holds the character: a search bound to the line, since
// one through the rest of the text would read it again for every line.
function holds(text, s, e, ch) {
  const c = ch.charCodeAt(0);
  for (; s < e; s++) if (text.charCodeAt(s) === c) return true;
  return false;
}
// pipeRuler of the line, read only when every character could be a ruler's.
function pipeRulerAt(text, s, e) {
  for (let i = s; i < e; i++) {
    const c = text.charCodeAt(i);
    if (c !== 45 && c !== 58 && c !== 124 && c !== 43 && !isWS(c)) return 0;
  }
  return pipeRuler(text.slice(s, e));
}

function trimmedSpan(text, s, e, cs, ce) {
  while (s < e && isWS(text.charCodeAt(s))) s++;
  while (e > s && isWS(text.charCodeAt(e - 1))) e--;
  cs.push(s);
  ce.push(e);
}

// Cells of a line between unescaped bars, trimmed, as spans added to cs and
// ce; a line that starts (ends) with a bar has no empty cell before (after) it.
function pipeSpans(text, ls, le, cs, ce) {
  const from = cs.length;
  let s = ls;
  for (let i = ls; i < le; i++) {
    const c = text.charCodeAt(i);
    if (c === 92) { i++; continue; }
    if (c === 124) { trimmedSpan(text, s, i, cs, ce); s = i + 1; }
  }
  trimmedSpan(text, s, le, cs, ce);
  if (firstSolid(text, ls, le) === 124 && cs[from] === ce[from]) { cs.splice(from, 1); ce.splice(from, 1); }
  const n = cs.length - 1;
  if (n >= from && lastSolid(text, ls, le) === 124 && cs[n] === ce[n]) { cs.pop(); ce.pop(); }
}

function dashSpans(text, ls, le, cuts, cs, ce) {
  for (let k = 0; k < cuts.length; k++) {
    const s = Math.min(ls + cuts[k], le), e = k + 1 < cuts.length ? Math.min(ls + cuts[k + 1], le) : le;
    trimmedSpan(text, s, e, cs, ce);
  }
}

// The cells of spans from..to as {text, start, end}.
function cellsOf(text, cs, ce, from, to) {
  const cells = [];
  for (let i = from; i < to; i++) cells.push({ text: text.slice(cs[i], ce[i]), start: cs[i], end: ce[i] });
  return cells;
}

// Cells of a line between unescaped bars, trimmed, with offsets in the text.
export function pipeCells(text, ls, le) {
  const cs = [], ce = [];
  pipeSpans(text, ls, le, cs, ce);
  return cellsOf(text, cs, ce, 0, cs.length);
}

// The starts of a text's lines, found only as far as they are asked for:
// the first table alone needs the first lines of a long result. Lines
// before the one the search stands at are let go, so a long text is read
// with a short list: a list that grows with the text costs copies and new
// memory. has(k) says whether line k exists.
class LineStarts {
  constructor(text) {
    this.text = text;
    this.at = new Int32Array(256);
    this.first = 0; // the line of at[0]
    this.n = 1;
    this.last = false;
  }
  has(k) {
    while (!this.last && this.first + this.n <= k) {
      const nl = this.text.indexOf('\n', this.at[this.n - 1]);
      if (nl === -1) { this.last = true; break; }
      if (this.n === this.at.length) { const b = new Int32Array(this.n * 2); b.set(this.at); this.at = b; }
      this.at[this.n++] = nl + 1;
    }
    return k < this.first + this.n;
  }
  start(k) { return this.at[k - this.first]; }
  end(k) { return this.has(k + 1) ? this.at[k + 1 - this.first] - 1 : this.text.length; }
  // Lines before k are not asked for again. They are dropped once they
  // are most of the list, so each line is moved at most once on average.
  from(k) {
    const d = k - this.first;
    if (d < 64 || d * 2 < this.n) return;
    this.at.copyWithin(0, d, this.n);
    this.n -= d;
    this.first = k;
  }
}

// Every table in the text, its cells as spans, no object per cell: row r's
// cells are the spans at[r] .. at[r + 1] - 1 of cs (starts) and ce (ends),
// the header's those before at[0]. The search goes on after each table.
// With `each`, each table is handed to it as it is found and none is kept,
// so a text of many small tables holds one at a time.
export function scanTextTables(text, onlyFirstLine, each = null) {
  const lines = new LineStarts(text);
  const has = (k) => lines.has(k);
  const lineEnd = (k) => lines.end(k);
  const tables = [];
  let k = 0;
  if (onlyFirstLine) while (has(k) && blankSpan(text, lines.start(k), lineEnd(k))) k++;
  for (; has(k + 1); k++) {
    lines.from(k);
    const ls = lines.start(k), le = lineEnd(k);
    if (!blankSpan(text, ls, le)) {
      const ns = lines.start(k + 1), ne = lineEnd(k + 1);
      let table = null, end = k;
      if (holds(text, ls, le, '|') && !pipeRulerAt(text, ls, le)) {
        // A line with a bar that is no ruler starts a pipe table or nothing.
        const segs = pipeRulerAt(text, ns, ne);
        if (segs) {
          const cs = [], ce = [];
          pipeSpans(text, ls, le, cs, ce);
          if (cs.length >= 2 && cs.length === segs) {
            table = { cs, ce, at: [cs.length] };
            end = k + 1;
            for (let r = k + 2; has(r); r++) {
              const rs = lines.start(r), re = lineEnd(r);
              if (firstSolid(text, rs, re) === 43 && BORDER_RE.test(text.slice(rs, re))) { end = r; continue; }
              if (blankSpan(text, rs, re) || !holds(text, rs, re, '|')) break;
              end = r;
              if (!pipeRulerAt(text, rs, re)) { pipeSpans(text, rs, re, cs, ce); table.at.push(cs.length); }
            }
          }
        }
      } else if (!holds(text, ls, le, '\t') && firstDash(text, ns, ne) && DASH_RULER_RE.test(text.slice(ns, ne))) {
        const cuts = [];
        for (let i = ns; i < ne; i++) if (text.charCodeAt(i) === 45 && (i === ns || text.charCodeAt(i - 1) === 32)) cuts.push(i - ns);
        const cs = [], ce = [];
        dashSpans(text, ls, le, cuts, cs, ce);
        if (cs.every((c, i) => c < ce[i])) {
          table = { cs, ce, at: [cs.length] };
          end = k + 1;
          for (let r = k + 2; has(r); r++) {
            const rs = lines.start(r), re = lineEnd(r);
            if (blankSpan(text, rs, re) || (firstSolid(text, rs, re) === 40 && FOOTER_RE.test(text.slice(rs, re)))) break;
            end = r;
            dashSpans(text, rs, re, cuts, cs, ce);
            table.at.push(cs.length);
          }
        }
      }
      if (table) {
        if (each) each(table); else tables.push(table);
        k = end;
      }
    }
    if (onlyFirstLine) break;
  }
  return tables;
}

// Whether the line's first character other than a space is a dash, as a
// dash ruler's is.
function firstDash(text, s, e) {
  while (s < e && text.charCodeAt(s) === 32) s++;
  return s < e && text.charCodeAt(s) === 45;
}

// Every table in the text: {header: cells, rows: [cells]}, each cell
// {text, start, end}; the search goes on after each table.
export function findTextTables(text, onlyFirstLine) {
  return scanTextTables(text, onlyFirstLine).map(({ cs, ce, at }) => {
    const rows = [];
    for (let r = 0; r + 1 < at.length; r++) rows.push(cellsOf(text, cs, ce, at[r], at[r + 1]));
    return { header: cellsOf(text, cs, ce, 0, at[0]), rows };
  });
}
