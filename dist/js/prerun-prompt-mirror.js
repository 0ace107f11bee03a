// Prompt scope, the mirror: the marked copy of the text box's text drawn
// under it, line by line, with a gutter of line numbers and a tint under
// every marked word; the marks themselves and where they sit. Works on the
// scope's shared state `s` (see prerun-prompt-view.js). User text only
// enters the page as text nodes.

import { h, clear, plural } from './dom.js';
import { PROMPT_CATEGORIES } from '../engines/prerun-prompt-categories.js';
import { PROMPT_GROUPS } from '../engines/prerun-copy.js';

const GROUP_IDS = ['red', 'amber', 'grey'];

export const groupList = () => (Array.isArray(PROMPT_GROUPS) ? PROMPT_GROUPS : []);
const categoryList = () =>
  Array.isArray(PROMPT_CATEGORIES) ? PROMPT_CATEGORIES
    : PROMPT_CATEGORIES && typeof PROMPT_CATEGORIES === 'object'
      ? Object.entries(PROMPT_CATEGORIES).map(([id, c]) => ({ id, ...c })) : [];

function groupOfCat(cat) {
  for (const g of groupList()) if (Array.isArray(g.cats) && g.cats.includes(cat)) return g.id;
  return null;
}

export function categoryName(cat) {
  const c = categoryList().find((x) => x && x.id === cat);
  return c && c.name ? String(c.name) : '';
}

// Marks of one result, with the index of their finding, sorted by start,
// then end.
function marksOf(result) {
  const findings = result && Array.isArray(result.findings) ? result.findings : [];
  const out = [];
  findings.forEach((f, fi) => {
    if (!f) return;
    const group = GROUP_IDS.includes(f.group) ? f.group : groupOfCat(f.cat) || 'grey';
    const spans = Array.isArray(f.spans) && f.spans.length ? f.spans : [{ start: f.start, end: f.end }];
    for (const s of spans) {
      const start = Number(s && s.start);
      const end = Number(s && s.end);
      if (!Number.isFinite(start) || !Number.isFinite(end) || !(end > start)) continue;
      out.push({ start, end, fi, cat: f.cat, group });
    }
  });
  out.sort((a, b) => a.start - b.start || a.end - b.end);
  return out;
}

export function promptMarks(result) {
  return marksOf(result).map(({ start, end, cat, group }) => ({ start, end, cat, group }));
}

const keyOf = (m) => `${m.start}:${m.end}:${m.cat}`;

// Mark ids only grow while the page lives.
let markCounter = 0;

function lineStartsOf(text) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

// Index of the last value at or below x in a sorted list (0 when none).
export function lastAtOrBelow(list, x) {
  let lo = 0;
  let hi = list.length - 1;
  if (hi < 0 || list[0] > x) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (list[mid] <= x) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export const round2 = (n) => Math.round(n * 100) / 100;
// Up to this many dirty lines a paint places them all in text order; and
// the time after which a paint leaves the remaining lines to the next frame.
const LINES_PER_BATCH = 400;
const FRAME_BUDGET_MS = 30;
// A text of more lines than this has its mirror made over the following
// frames, a slice per frame, while the text box shows the text itself; so a
// long paste shows at once and the page stays responsive while the marks
// come in.
const BUILD_AT_ONCE = 2000;
const BUILD_SLICE = 400;
const BUILD_BUDGET_MS = 8;
// Lines are kept in blocks of this many, so a change to one line lays out
// its block and skips the others whole, not tens of thousands of lines.
const CHUNK_LINES = 500;
export const nextFrame = (cb) => requestAnimationFrame(cb);
const now = () => performance.now();

// The mirror's elements, placed in the field by the scope.
export function buildMirror(s) {
  s.text = h('div', { class: 'pps-text' });
  s.inner = h('div', { class: 'pps-inner' }, s.text);
  s.mirror = h('div', { class: 'pps-mirror', 'aria-hidden': 'true' }, s.inner);
  s.linesNote = h('span', { class: 'muted pps-lines', hidden: true });
  s.range = document.createRange();
}

export const passes = (s, m) => !!m && (!s.filter || (s.filter.type === 'g' ? m.group === s.filter.id : m.cat === s.filter.id));

export function setMarks(s, list) {
  s.marks = list;
  s.byId = new Map();
  s.maxMarkLen = 0;
  for (const m of s.marks) {
    s.byId.set(m.id, m);
    if (m.end - m.start > s.maxMarkLen) s.maxMarkLen = m.end - m.start;
  }
}

export function freshMarks(s, result) {
  return marksOf(result).map((m) => ({ ...m, id: ++markCounter }));
}

// The marks that overlap [from, to): only those whose start lies within
// the longest mark's length before `from` need a look.
export function marksIn(s, from, to) {
  const out = [];
  let lo = 0;
  let hi = s.marks.length;
  const floor = from - s.maxMarkLen;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (s.marks[mid].start < floor) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < s.marks.length && s.marks[i].start < to; i++) if (s.marks[i].end > from) out.push(s.marks[i]);
  return out;
}

export const lineStart = (s, i) => s.starts[i];

export const lineEnd = (s, i) => (i + 1 < s.starts.length ? s.starts[i + 1] - 1 : s.mirrorText.length);

export const lineSpan = (s, i) => [lineStart(s, i), Math.max(lineEnd(s, i), lineStart(s, i) + 1)];

export const lineHasMarks = (s, i) => {
  const [a, b] = lineSpan(s, i);
  return marksIn(s, a, b).length > 0;
};

export const lineOfPos = (s, pos) => lastAtOrBelow(s.starts, pos);

export function buildLine(s, i) {
  const str = s.mirrorText.slice(lineStart(s, i), lineEnd(s, i));
  const ln = h('span', { class: 'pps-ln', text: String(i + 1) });
  const node = str === '' ? null : document.createTextNode(str);
  const tx = h('span', { class: 'pps-tx' }, node || h('br'));
  const el = h('div', { class: 'pps-line' }, ln, tx);
  return { el, ln, tx, node, index: i, boxes: [], boxEls: [] };
}

export function rebuildAll(s) {
  stopBuilding(s);
  s.starts = lineStartsOf(s.mirrorText);
  s.lines = [];
  s.dirty = new Set();
  clear(s.text);
  clear(s.ticks);
  updateGutter(s);
  updateLinesNote(s);
  if (s.starts.length <= BUILD_AT_ONCE) {
    appendLines(s, s.starts.length);
    dirtyAllMarked(s);
    return;
  }
  // Until every line is made, the text box draws its own text and the
  // mirror (laid out a slice at a time, never shown half made) waits.
  s.field.classList.add('pps-building');
  s.buildFrame = nextFrame(() => buildSlice(s));
}

export function appendLines(s, upto) {
  let chunk = s.text.lastChild;
  for (let i = s.lines.length; i < upto; i++) {
    if (!chunk || chunk.childNodes.length >= CHUNK_LINES) chunk = s.text.appendChild(h('div', { class: 'pps-chunk' }));
    const line = buildLine(s, i);
    s.lines.push(line);
    chunk.appendChild(line.el);
  }
}

export function buildSlice(s) {
  s.buildFrame = null;
  if (!s.active || s.mirrorText === null) return;
  const started = now();
  while (s.lines.length < s.starts.length && now() - started < BUILD_BUDGET_MS) {
    appendLines(s, Math.min(s.starts.length, s.lines.length + BUILD_SLICE));
  }
  if (s.lines.length < s.starts.length) {
    s.buildFrame = nextFrame(() => buildSlice(s));
    return;
  }
  s.field.classList.remove('pps-building');
  dirtyAllMarked(s);
  s.requestPaint(false);
}

export const building = (s) => s.buildFrame !== null;

export function stopBuilding(s) {
  if (s.buildFrame !== null) cancelAnimationFrame(s.buildFrame);
  s.buildFrame = null;
  s.field.classList.remove('pps-building');
}

export function updateGutter(s) {
  const d = String(s.starts.length).length;
  if (d === s.digits) return;
  s.digits = d;
  s.field.style.setProperty('--pps-gw', `${Math.max(2, d) * 8 + 20}px`);
  // The text column moved: every marked line wraps anew.
  dirtyAllMarked(s);
}

export function dirtyAllMarked(s) {
  for (const line of s.lines) if (line.boxes.length) s.dirty.add(line);
  let p = 0;
  for (let i = 0; i < s.lines.length; i++) {
    const [a, b] = lineSpan(s, i);
    while (p < s.marks.length && s.marks[p].end <= a) p++;
    if (p < s.marks.length && s.marks[p].start < b) s.dirty.add(s.lines[i]);
  }
}

export function updateLinesNote(s) {
  const show = s.active && s.mirrorText !== null && s.mirrorText !== '';
  const text = show ? plural(s.starts.length, 'line') : '';
  s.linesNote.hidden = !show;
  if (s.linesNote.textContent !== text) s.linesNote.textContent = text;
}

// The span an edit replaced: the common prefix's end, and where the common
// suffix starts in the old and the new text. Marks before the edit stay,
// marks after it shift, marks in it go.
export function shiftMarks(s, old, next) {
  const min = Math.min(old.length, next.length);
  let p = 0;
  while (p < min && old.charCodeAt(p) === next.charCodeAt(p)) p++;
  let q = 0;
  while (q < min - p && old.charCodeAt(old.length - 1 - q) === next.charCodeAt(next.length - 1 - q)) q++;
  const oldEnd = old.length - q;
  const newEnd = next.length - q;
  const delta = next.length - old.length;
  const kept = [];
  for (const m of s.marks) {
    if (m.end <= p) kept.push(m);
    else if (m.start >= oldEnd) {
      m.start += delta;
      m.end += delta;
      kept.push(m);
    }
  }
  setMarks(s, kept);
  return { p, oldEnd, newEnd, delta };
}

export function applyEdit(s, old, next) {
  const { p, oldEnd, newEnd, delta } = shiftMarks(s, old, next);
  s.closePop();

  const first = lastAtOrBelow(s.starts, p);
  const lastOld = lastAtOrBelow(s.starts, oldEnd);
  const added = [];
  for (let i = next.indexOf('\n', s.starts[first]); i !== -1 && i < newEnd; i = next.indexOf('\n', i + 1)) added.push(i + 1);
  const tail = s.starts.slice(lastOld + 1).map((x) => x + delta);
  s.starts = s.starts.slice(0, first + 1).concat(added, tail);
  s.mirrorText = next;

  const lastNew = first + added.length;
  const removed = s.lines.slice(first, lastOld + 1);
  const fresh = [];
  const frag = document.createDocumentFragment();
  for (let i = first; i <= lastNew; i++) {
    const line = buildLine(s, i);
    fresh.push(line);
    frag.appendChild(line.el);
    if (lineHasMarks(s, i)) s.dirty.add(line);
  }
  for (const line of removed) {
    s.dirty.delete(line);
    const chunk = line.el.parentNode;
    line.el.remove();
    if (chunk && !chunk.firstChild) chunk.remove();
  }
  // The new lines join the block of the line after them (or before them).
  const after = s.lines[lastOld + 1];
  const before = s.lines[first - 1];
  if (after) after.el.parentNode.insertBefore(frag, after.el);
  else if (before) before.el.parentNode.appendChild(frag);
  else s.text.appendChild(h('div', { class: 'pps-chunk' }, frag));
  s.lines.splice(first, lastOld - first + 1, ...fresh);
  if (lastNew !== lastOld) {
    for (let i = lastNew + 1; i < s.lines.length; i++) {
      s.lines[i].index = i;
      s.lines[i].ln.textContent = String(i + 1);
    }
  }
  updateGutter(s);
  updateLinesNote(s);
}

// A new result for the same text: kept marks keep their ids, and only the
// lines whose marks changed are measured again.
export function mergeMarks(s, result) {
  const oldSig = signatures(s, s.marks);
  const old = new Map(s.marks.map((m) => [keyOf(m), m]));
  const next = marksOf(result).map((m) => {
    const was = old.get(keyOf(m));
    return { ...m, id: was ? was.id : ++markCounter };
  });
  setMarks(s, next);
  const newSig = signatures(s, s.marks);
  let changed = false;
  for (const i of new Set([...oldSig.keys(), ...newSig.keys()])) {
    if (oldSig.get(i) !== newSig.get(i) && s.lines[i]) {
      s.dirty.add(s.lines[i]);
      changed = true;
    }
  }
  if (s.open && !s.byId.has(s.open.id)) s.closePop();
  return changed;
}

export function signatures(s, list) {
  const sig = new Map();
  for (const m of list) {
    const a = lineOfPos(s, m.start);
    const b = lineOfPos(s, Math.max(m.start, m.end - 1));
    for (let i = a; i <= b; i++) sig.set(i, `${sig.get(i) || ''}${keyOf(m)}/${m.group};`);
  }
  return sig;
}

// The dirty lines in the order they are placed: those in view (and a
// screen either side) first, then the rest in text order. The lines in
// view are found by bisection, so a long text costs no more per frame.
export function paintOrder(s) {
  if (s.dirty.size <= LINES_PER_BATCH) {
    const all = [];
    for (const line of s.dirty) {
      if (line.el.isConnected) all.push(line);
      else s.dirty.delete(line);
    }
    return all;
  }
  const from = Math.max(0, s.ta.scrollTop - s.ta.clientHeight);
  const to = s.ta.scrollTop + 2 * s.ta.clientHeight;
  let lo = 0;
  let hi = s.lines.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (s.lines[mid].el.offsetTop <= from) lo = mid;
    else hi = mid - 1;
  }
  const near = [];
  let last = lo;
  for (let i = lo; i < s.lines.length && s.lines[i].el.offsetTop <= to; i++) {
    last = i;
    if (s.dirty.has(s.lines[i])) near.push(s.lines[i]);
  }
  const rest = [];
  for (let i = 0; i < s.lines.length; i++) {
    if ((i < lo || i > last) && s.dirty.has(s.lines[i])) rest.push(s.lines[i]);
  }
  for (const line of s.dirty) if (!line.el.isConnected) s.dirty.delete(line);
  return near.concat(rest);
}

// Reads first, writes after: every range rectangle of the frame is taken
// before any box changes, so the frame costs one layout. Boxes are placed
// absolutely and never move the text, so reading before the old boxes
// are removed measures the same. The measuring range is the page's own,
// never the text box's selection: the caret stays where the person left
// it. A long text spends a time budget per frame and leaves the rest of
// its lines to the next frames.
export function placeBoxes(s) {
  const started = performance.now();
  const order = paintOrder(s);
  const done = [];
  const placed = [];
  for (let k = 0; k < order.length; k++) {
    const line = order[k];
    done.push(line);
    if (line.node) {
      const a = lineStart(s, line.index);
      const len = line.node.length;
      const found = marksIn(s, a, a + Math.max(len, 1));
      if (found.length) {
        const lr = line.el.getBoundingClientRect();
        for (const m of found) {
          s.range.setStart(line.node, Math.max(0, m.start - a));
          s.range.setEnd(line.node, Math.min(len, m.end - a));
          for (const r of s.range.getClientRects()) {
            if (r.width < 0.5) continue;
            const left = round2(r.left - lr.left);
            const top = round2(r.top - lr.top);
            placed.push([line, m, { id: m.id, left, top, right: round2(left + r.width), bottom: round2(top + r.height) }]);
          }
        }
      }
    }
    if (k % 50 === 49 && performance.now() - started > FRAME_BUDGET_MS) break;
  }
  for (const line of done) {
    s.dirty.delete(line);
    for (const b of line.boxEls) b.remove();
    line.boxEls = [];
    line.boxes = [];
  }
  for (const [line, m, box] of placed) {
    const el = h('div', {
      class: `pps-h g-${m.group} c-${m.cat}${s.open && s.open.id === m.id ? ' is-hot' : ''}`,
      dataset: { id: String(m.id) },
    });
    el.style.left = `${box.left}px`;
    el.style.top = `${box.top}px`;
    el.style.width = `${round2(box.right - box.left)}px`;
    el.style.height = `${round2(box.bottom - box.top)}px`;
    line.boxes.push(box);
    line.boxEls.push(el);
    line.el.appendChild(el);
  }
}

export function boxElsOf(s, id) {
  return s.text.querySelectorAll(`.pps-h[data-id="${id}"]`);
}

export function hitAt(s, clientX, clientY) {
  if (!s.lines.length || building(s)) return null;
  const ir = s.inner.getBoundingClientRect();
  const x = clientX - ir.left;
  const y = clientY - ir.top;
  let lo = 0;
  let hi = s.lines.length - 1;
  if (s.lines[0].el.offsetTop > y + 2) return null;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (s.lines[mid].el.offsetTop <= y + 2) lo = mid;
    else hi = mid - 1;
  }
  for (const i of [lo, lo - 1, lo + 1]) {
    const line = s.lines[i];
    if (!line || !line.boxes.length) continue;
    const lx = x - line.el.offsetLeft;
    const ly = y - line.el.offsetTop;
    for (const b of line.boxes) {
      const m = s.byId.get(b.id);
      if (!passes(s, m)) continue;
      if (lx >= b.left - 1 && lx <= b.right + 1 && ly >= b.top - 1 && ly <= b.bottom + 1) return m;
    }
  }
  return null;
}
