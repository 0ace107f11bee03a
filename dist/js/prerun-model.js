// Pre-Run view model: engine results turned into what the views
// show. Pure: no page elements, no storage, no timers, no state between calls.

import { verdictCopy, sqlState, sqlNote, PROMPT_GROUPS } from '../engines/prerun-copy.js';

export const SEV = ['block', 'warn', 'info'];
export const SQL_OK_SECONDARY = 'Nothing that writes was found. This check reads the text only.';

const normSev = (s) => (s === 'block' || s === 'warn' ? s : 'info');
const rankOf = (s) => (s === 'block' ? 0 : s === 'warn' ? 1 : 2);
const listOf = (v) => (Array.isArray(v) ? v : []);
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function sortFindings(findings) {
  return listOf(findings)
    .map((f, i) => ({ f, i }))
    .sort((a, b) => (rankOf(a.f && a.f.sev) - rankOf(b.f && b.f.sev)) || (num(a.f && a.f.start, 0) - num(b.f && b.f.start, 0)) || (a.i - b.i))
    .map((x) => x.f);
}

export function countsBySeverity(findings) {
  const c = { block: 0, warn: 0, info: 0 };
  for (const f of listOf(findings)) c[normSev(f && f.sev)]++;
  return c;
}

export function countsLine(counts) {
  const c = counts || {};
  const parts = [];
  if (c.block) parts.push(`${c.block} red`);
  if (c.warn) parts.push(`${c.warn} amber`);
  if (c.info) parts.push(`${c.info} grey`);
  return parts.length ? parts.join(', ') : 'No findings';
}

// Line starts of the last long text seen: a cache of a pure function's data
// (it changes no result), so that a view asking lineCol for every finding of
// a 2 MiB Inbox body stays linear instead of rescanning the text each time.
let memoText = null;
let memoStarts = null;
function lineStartsOf(t) {
  if (t !== memoText) {
    const starts = [0];
    let i = t.indexOf('\n');
    while (i !== -1) { starts.push(i + 1); i = t.indexOf('\n', i + 1); }
    memoText = t;
    memoStarts = starts;
  }
  return memoStarts;
}

export function lineCol(text, pos) {
  const t = typeof text === 'string' ? text : '';
  let p = Number(pos);
  if (!Number.isFinite(p)) p = 0;
  p = Math.max(0, Math.min(t.length, Math.floor(p)));
  if (t.length <= 4096) {
    let line = 1;
    let last = -1;
    let i = t.indexOf('\n');
    while (i !== -1 && i < p) { line++; last = i; i = t.indexOf('\n', i + 1); }
    return { line, col: p - last };
  }
  // line feeds before p: the last line start at or before p
  const starts = lineStartsOf(t);
  let lo = 0, hi = starts.length - 1;
  while (lo < hi) { const mid = (lo + hi + 1) >> 1; if (starts[mid] <= p) lo = mid; else hi = mid - 1; }
  return { line: lo + 1, col: p - (starts[lo] - 1) };
}

export function ratingWord(sev) {
  return sev === 'block' ? 'Red' : sev === 'warn' ? 'Amber' : 'Grey';
}

export function bannerTone(mode, result) {
  const tone = verdictCopy(mode, result).tone;
  if (tone === 'idle') return 'neutral';
  if (tone === 'block') return 'red';
  if (tone === 'warn') return 'amber';
  return mode === 'sql' ? 'green' : 'grey';
}

export function verdictView(mode, result) {
  const copy = verdictCopy(mode, result || null);
  const counts = result ? countsBySeverity(result.findings) : null;
  return {
    tone: bannerTone(mode, result || null),
    title: copy.title,
    text: copy.text,
    secondary: mode === 'sql' && copy.tone === 'ok' ? SQL_OK_SECONDARY : '',
    counts,
    countsText: counts ? countsLine(counts) : '',
  };
}

export function findingView(finding, mode, text) {
  const f = finding || {};
  const sev = normSev(f.sev);
  const { line, col } = lineCol(text, f.start);
  const view = {
    sev,
    rating: ratingWord(sev),
    label: f.label || '',
    code: f.label || '',
    why: f.why || '',
    where: `line ${line}, col ${col}`,
    sentence: '',
  };
  if (mode === 'shell') {
    view.code = f.command || f.label || '';
    view.where = `line ${line}`;
  } else if (mode === 'prompt') {
    view.label = f.catName || f.label || '';
    view.code = f.label || '';
    view.sentence = f.sentence || '';
    view.where = `line ${line}`;
  }
  return view;
}

const GROUP_OF_CAT = {};
for (const g of PROMPT_GROUPS) for (const c of g.cats) GROUP_OF_CAT[c] = g.id;

export function promptScore(result) {
  if (!result) return null;
  const findings = listOf(result.findings);
  let open = 0;
  let scopeCuts = 0;
  const byCat = {};
  const marks = { red: 0, amber: 0, grey: 0 };
  let markSum = 0;
  const lines = new Set();
  for (const f of findings) {
    if (!f) continue;
    if (f.cat === 'decision' || f.cat === 'assumption' || f.cat === 'discretion') open++;
    if (f.cat === 'scope') scopeCuts++;
    const n = Array.isArray(f.spans) ? f.spans.length : 1;
    const group = f.group || GROUP_OF_CAT[f.cat];
    if (group === 'red' || group === 'amber' || group === 'grey') marks[group] += n;
    if (f.cat !== undefined) byCat[f.cat] = (byCat[f.cat] || 0) + n;
    markSum += n;
    if (f.line !== undefined) lines.add(f.line);
  }
  const score = Math.max(0, 100 - 2 * open - scopeCuts);
  return {
    score,
    tone: score >= 90 ? 'green' : 'amber',
    open,
    scopeCuts,
    red: marks.red,
    amber: marks.amber,
    grey: marks.grey,
    byCat,
    marks: typeof result.marks === 'number' ? result.marks : markSum,
    markLines: typeof result.markLines === 'number' ? result.markLines : lines.size,
  };
}

export function sqlView(result, text) {
  if (!result) {
    const idle = verdictCopy('sql', null);
    return { state: null, tone: 'neutral', title: idle.title, reason: idle.text, note: '', marks: [] };
  }
  const state = sqlState(result);
  const tone = state === 'read_only' ? 'green' : state === 'not_read_only' ? 'red' : state === 'cannot_verify' ? 'amber' : 'neutral';
  const copy = verdictCopy('sql', result);
  const marks = listOf(result.findings)
    .filter((f) => f && (f.kind === 'writes' || f.kind === 'cannot_verify'))
    .map((f, i) => {
      const kw = typeof f.keywordStart === 'number' && typeof f.keywordEnd === 'number';
      return { m: { start: kw ? f.keywordStart : f.start, end: kw ? f.keywordEnd : f.end, kind: f.kind, why: f.why || '' }, i };
    })
    .sort((a, b) => (a.m.start - b.m.start) || (a.i - b.i))
    .map((x) => x.m);
  return { state: state === undefined ? null : state, tone, title: copy.title, reason: copy.text, note: sqlNote(result, text), marks };
}

export function shellGroups(result, text) {
  const flagged = [];
  const folded = [];
  if (!result) return { flagged, folded };
  // One entry per command or pipeline, in order of first appearance. Each
  // keeps its worst finding (red first, then flagged, then not a
  // redirection, then the earlier) and its first flagged one, in one pass.
  const items = new Map();
  const order = [];
  const worse = (a, b) =>
    (rankOf(a.sev) - rankOf(b.sev)) ||
    ((a.group === 'flagged' ? 0 : 1) - (b.group === 'flagged' ? 0 : 1)) ||
    ((a.redirect ? 1 : 0) - (b.redirect ? 1 : 0));
  for (const f of listOf(result.findings)) {
    if (!f) continue;
    let key;
    if (f.pipeStart !== undefined && f.pipeEnd !== undefined) key = `p:${f.pipeStart}:${f.pipeEnd}`;
    else if (f.cmdStart !== undefined && f.cmdEnd !== undefined) key = `c:${f.cmdStart}:${f.cmdEnd}`;
    else key = `c:${f.start}:${f.end}`;
    const it = items.get(key);
    if (!it) {
      const entry = { worst: f, flagged: f.group === 'flagged' ? f : null };
      items.set(key, entry);
      order.push(entry);
      continue;
    }
    if (worse(f, it.worst) < 0) it.worst = f;
    if (!it.flagged && f.group === 'flagged') it.flagged = f;
  }
  for (const { worst, flagged: firstFlagged } of order) {
    const isFlagged = firstFlagged !== null;
    const pick = isFlagged && worst.group !== 'flagged' ? firstFlagged : worst;
    const start = pick.pipeStart !== undefined ? pick.pipeStart : pick.cmdStart !== undefined ? pick.cmdStart : pick.start;
    const item = {
      command: pick.pipeline !== undefined ? pick.pipeline : pick.command !== undefined ? pick.command : '',
      line: lineCol(text, start).line,
      sev: pick.sev,
      why: pick.why || '',
      tag: isFlagged ? null : (pick.sev === 'info' ? 'reads' : 'local'),
      tokenStart: pick.tokenStart !== undefined ? pick.tokenStart : pick.start,
      tokenEnd: pick.tokenEnd !== undefined ? pick.tokenEnd : pick.end,
      kind: pick.kind !== undefined ? pick.kind : null,
      start,
      label: pick.label || '',
    };
    (isFlagged ? flagged : folded).push(item);
  }
  const byStart = (a, b) => num(a.start, 0) - num(b.start, 0);
  flagged.sort((a, b) => (rankOf(a.sev) - rankOf(b.sev)) || byStart(a, b));
  folded.sort(byStart);
  return { flagged, folded };
}
