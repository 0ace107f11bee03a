// Prompt scope: the marked editor over the shared text box, and the score
// pane. The text box keeps the caret, the selection and every key; its text
// is drawn transparent over a mirror that draws the same text, line by line,
// with a gutter of line numbers and a tint under every marked word. A strip
// beside it shows one tick per mark. User text only enters the page as text
// nodes.

import { h, clear, say, liveRegion, plural } from './dom.js';
import { PROMPT_CATEGORIES } from '../engines/prerun.js';
import { PROMPT_GROUPS, promptScoreCopy } from '../engines/prerun-copy.js';
import { promptScore } from './prerun-model.js';

export const RING_R = 52;
export const TICK_STEP = 4;
export const TICKS_WHILE_TYPING_MS = 150;

const NAV_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);
const GROUP_WORDS = { red: 'red', amber: 'amber', grey: 'grey' };
const GROUP_IDS = ['red', 'amber', 'grey'];
const CIRC = 2 * Math.PI * RING_R;
const SVG_NS = 'http://www.w3.org/2000/svg';

const groupList = () => (Array.isArray(PROMPT_GROUPS) ? PROMPT_GROUPS : []);
const categoryList = () =>
  Array.isArray(PROMPT_CATEGORIES) ? PROMPT_CATEGORIES
    : PROMPT_CATEGORIES && typeof PROMPT_CATEGORIES === 'object'
      ? Object.entries(PROMPT_CATEGORIES).map(([id, c]) => ({ id, ...c })) : [];

function groupOfCat(cat) {
  for (const g of groupList()) if (Array.isArray(g.cats) && g.cats.includes(cat)) return g.id;
  return null;
}

function categoryName(cat) {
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
function lastAtOrBelow(list, x) {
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

const round2 = (n) => Math.round(n * 100) / 100;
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
const nextFrame = (cb) => requestAnimationFrame(cb);

export function createPromptScope(ctx, { ta, field, inputPane }) {
  // ------------------------------------------------------------ elements
  const text = h('div', { class: 'pps-text' });
  const inner = h('div', { class: 'pps-inner' }, text);
  const mirror = h('div', { class: 'pps-mirror', 'aria-hidden': 'true' }, inner);
  const thumb = h('div', { class: 'pps-thumb', hidden: true });
  const ticks = h('div', { class: 'pps-ticks' });
  const strip = h('div', { class: 'pps-strip', 'aria-hidden': 'true' }, thumb, ticks);
  const popTag = h('span', { class: 'pps-pop-tag' });
  const popLine = h('span', { class: 'pps-pop-line' });
  const popWords = h('div', { class: 'pps-pop-words' });
  const popWhy = h('div', { class: 'pps-pop-why' });
  const pop = h('div', { class: 'pps-pop', role: 'tooltip', id: 'pps-pop', hidden: true },
    h('div', { class: 'pps-pop-head' }, popTag, popLine), popWords, popWhy);
  const live = h('div', { class: 'sr-only', role: 'status' });
  const linesNote = h('span', { class: 'muted pps-lines', hidden: true });

  // Score pane.
  const arc = document.createElementNS(SVG_NS, 'circle');
  const track = document.createElementNS(SVG_NS, 'circle');
  for (const c of [track, arc]) {
    c.setAttribute('cx', '66');
    c.setAttribute('cy', '66');
    c.setAttribute('r', String(RING_R));
    c.setAttribute('fill', 'none');
    c.setAttribute('stroke-width', '8');
  }
  track.setAttribute('class', 'pps-track');
  arc.setAttribute('class', 'pps-arc');
  arc.setAttribute('stroke-linecap', 'round');
  arc.setAttribute('transform', 'rotate(-90 66 66)');
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', '112');
  svg.setAttribute('height', '112');
  svg.setAttribute('viewBox', '0 0 132 132');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.append(track, arc);
  const scoreNum = h('span', { class: 'pps-score', 'aria-hidden': 'true' });
  const ring = h('div', { class: 'pps-ring tone-green', role: 'img', 'aria-label': 'Scope clarity 100 of 100' }, svg, scoreNum);
  const sTitle = h('h3', { class: 'pps-title' });
  const sDesc = h('p', { class: 'pps-desc' });
  const foot = liveRegion(h('p', { class: 'pps-foot sr-only', role: 'status' }));
  const cols = {};
  const colEls = groupList().map((g) => {
    const n = h('span', { class: 'pps-n', text: '0' });
    const btn = h('button', { class: 'pps-num', type: 'button', 'aria-pressed': 'false' }, n, h('span', { class: 'pps-gl', text: g.label }));
    const kindsEl = h('div', { class: 'pps-kinds' });
    const col = h('div', { class: `pps-col g-${g.id}` }, btn, h('div', { class: 'pps-rule' }), kindsEl);
    cols[g.id] = { col, btn, n, kindsEl, kindBtns: [] };
    btn.addEventListener('click', () => toggleFilter({ type: 'g', id: g.id }));
    return col;
  });
  const scoreEl = h('div', { class: 'pps' },
    h('div', { class: 'pps-head' }, ring, h('div', { class: 'pps-ttl' }, sTitle, sDesc)),
    h('div', { class: 'pps-rule' }),
    h('div', { class: 'pps-cols', role: 'group', 'aria-label': 'Show marks by kind' }, colEls),
    foot);

  // --------------------------------------------------------------- state
  let active = false;
  let decorated = false;
  let mirrorText = null;
  let findings = [];
  let lastResult = null;
  let marks = [];
  let byId = new Map();
  let maxMarkLen = 0;
  let starts = [0];
  let lines = []; // {el, ln, tx, node, index, boxes: [{id, left, top, right, bottom}], boxEls: []}
  let buildFrame = null; // while a long text's mirror is still being made
  let dirty = new Set();
  let digits = 0;
  let score = null;
  let filter = null; // {type: 'g' | 'c', id}
  let paintFrame = null;
  let ticksTimer = null;
  let ticksWanted = false;
  let hoverFrame = null;
  let pointer = null;
  let open = null; // {id, source}
  let ignoreScrollUntil = 0;
  let lastCaretCheck = -Infinity;
  let drag = null;
  let observer = null;
  let lastWidth = null;
  let layoutHooked = false;
  let listeners = [];
  const range = document.createRange();

  const now = () => performance.now();
  const passes = (m) => !!m && (!filter || (filter.type === 'g' ? m.group === filter.id : m.cat === filter.id));

  // --------------------------------------------------------------- marks

  function setMarks(list) {
    marks = list;
    byId = new Map();
    maxMarkLen = 0;
    for (const m of marks) {
      byId.set(m.id, m);
      if (m.end - m.start > maxMarkLen) maxMarkLen = m.end - m.start;
    }
  }

  function freshMarks(result) {
    return marksOf(result).map((m) => ({ ...m, id: ++markCounter }));
  }

  // The marks that overlap [from, to): only those whose start lies within
  // the longest mark's length before `from` need a look.
  function marksIn(from, to) {
    const out = [];
    let lo = 0;
    let hi = marks.length;
    const floor = from - maxMarkLen;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (marks[mid].start < floor) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < marks.length && marks[i].start < to; i++) if (marks[i].end > from) out.push(marks[i]);
    return out;
  }

  const lineStart = (i) => starts[i];
  const lineEnd = (i) => (i + 1 < starts.length ? starts[i + 1] - 1 : mirrorText.length);
  // A line holds a mark that overlaps it (an empty line counts one character).
  const lineSpan = (i) => [lineStart(i), Math.max(lineEnd(i), lineStart(i) + 1)];
  const lineHasMarks = (i) => {
    const [a, b] = lineSpan(i);
    return marksIn(a, b).length > 0;
  };
  const lineOfPos = (pos) => lastAtOrBelow(starts, pos);

  // ---------------------------------------------------------------- lines

  function buildLine(i) {
    const s = mirrorText.slice(lineStart(i), lineEnd(i));
    const ln = h('span', { class: 'pps-ln', text: String(i + 1) });
    const node = s === '' ? null : document.createTextNode(s);
    const tx = h('span', { class: 'pps-tx' }, node || h('br'));
    const el = h('div', { class: 'pps-line' }, ln, tx);
    return { el, ln, tx, node, index: i, boxes: [], boxEls: [] };
  }

  function rebuildAll() {
    stopBuilding();
    starts = lineStartsOf(mirrorText);
    lines = [];
    dirty = new Set();
    clear(text);
    clear(ticks);
    updateGutter();
    updateLinesNote();
    if (starts.length <= BUILD_AT_ONCE) {
      appendLines(starts.length);
      dirtyAllMarked();
      return;
    }
    // Until every line is made, the text box draws its own text and the
    // mirror (laid out a slice at a time, never shown half made) waits.
    field.classList.add('pps-building');
    buildFrame = nextFrame(buildSlice);
  }

  function appendLines(upto) {
    let chunk = text.lastChild;
    for (let i = lines.length; i < upto; i++) {
      if (!chunk || chunk.childNodes.length >= CHUNK_LINES) chunk = text.appendChild(h('div', { class: 'pps-chunk' }));
      const line = buildLine(i);
      lines.push(line);
      chunk.appendChild(line.el);
    }
  }

  function buildSlice() {
    buildFrame = null;
    if (!active || mirrorText === null) return;
    const started = now();
    while (lines.length < starts.length && now() - started < BUILD_BUDGET_MS) {
      appendLines(Math.min(starts.length, lines.length + BUILD_SLICE));
    }
    if (lines.length < starts.length) {
      buildFrame = nextFrame(buildSlice);
      return;
    }
    field.classList.remove('pps-building');
    dirtyAllMarked();
    requestPaint(false);
  }

  const building = () => buildFrame !== null;

  function stopBuilding() {
    if (buildFrame !== null) cancelAnimationFrame(buildFrame);
    buildFrame = null;
    field.classList.remove('pps-building');
  }

  function updateGutter() {
    const d = String(starts.length).length;
    if (d === digits) return;
    digits = d;
    field.style.setProperty('--pps-gw', `${Math.max(2, d) * 8 + 20}px`);
    // The text column moved: every marked line wraps anew.
    dirtyAllMarked();
  }

  function dirtyAllMarked() {
    for (const line of lines) if (line.boxes.length) dirty.add(line);
    let p = 0;
    for (let i = 0; i < lines.length; i++) {
      const [a, b] = lineSpan(i);
      while (p < marks.length && marks[p].end <= a) p++;
      if (p < marks.length && marks[p].start < b) dirty.add(lines[i]);
    }
  }

  function updateLinesNote() {
    const show = active && mirrorText !== null && mirrorText !== '';
    linesNote.hidden = !show;
    linesNote.textContent = show ? plural(starts.length, 'line') : '';
  }

  // ------------------------------------------------------------- editing

  function setDecorated(on) {
    decorated = on;
    field.classList.toggle('pps-on', on);
  }

  function resetEditor() {
    closePop();
    stopBuilding();
    mirrorText = null;
    setMarks([]);
    findings = [];
    lastResult = null;
    clear(text);
    clear(ticks);
    dirty = new Set();
    starts = [0];
    lines = [];
    updateLinesNote();
  }

  function onInput() {
    const t = ta.value;
    if (t === '') {
      setDecorated(false);
      resetEditor();
      return;
    }
    setDecorated(true);
    if (mirrorText === null) {
      mirrorText = t;
      rebuildAll();
      requestPaint(true);
      return;
    }
    if (t === mirrorText) return;
    if (building()) {
      // Half made: the lines are simplest made again, with the marks kept
      // as an edit keeps them.
      shiftMarks(mirrorText, t);
      closePop();
      mirrorText = t;
      rebuildAll();
      requestPaint(true);
      return;
    }
    applyEdit(mirrorText, t);
    requestPaint(true);
  }

  // The span an edit replaced: the common prefix's end, and where the common
  // suffix starts in the old and the new text. Marks before the edit stay,
  // marks after it shift, marks in it go.
  function shiftMarks(old, next) {
    const min = Math.min(old.length, next.length);
    let p = 0;
    while (p < min && old.charCodeAt(p) === next.charCodeAt(p)) p++;
    let s = 0;
    while (s < min - p && old.charCodeAt(old.length - 1 - s) === next.charCodeAt(next.length - 1 - s)) s++;
    const oldEnd = old.length - s;
    const newEnd = next.length - s;
    const delta = next.length - old.length;
    const kept = [];
    for (const m of marks) {
      if (m.end <= p) kept.push(m);
      else if (m.start >= oldEnd) {
        m.start += delta;
        m.end += delta;
        kept.push(m);
      }
    }
    setMarks(kept);
    return { p, oldEnd, newEnd, delta };
  }

  function applyEdit(old, next) {
    const { p, oldEnd, newEnd, delta } = shiftMarks(old, next);
    closePop();

    const first = lastAtOrBelow(starts, p);
    const lastOld = lastAtOrBelow(starts, oldEnd);
    const added = [];
    for (let i = next.indexOf('\n', starts[first]); i !== -1 && i < newEnd; i = next.indexOf('\n', i + 1)) added.push(i + 1);
    const tail = starts.slice(lastOld + 1).map((x) => x + delta);
    starts = starts.slice(0, first + 1).concat(added, tail);
    mirrorText = next;

    const lastNew = first + added.length;
    const removed = lines.slice(first, lastOld + 1);
    const fresh = [];
    const frag = document.createDocumentFragment();
    for (let i = first; i <= lastNew; i++) {
      const line = buildLine(i);
      fresh.push(line);
      frag.appendChild(line.el);
      if (lineHasMarks(i)) dirty.add(line);
    }
    for (const line of removed) {
      dirty.delete(line);
      const chunk = line.el.parentNode;
      line.el.remove();
      if (chunk && !chunk.firstChild) chunk.remove();
    }
    // The new lines join the block of the line after them (or before them).
    const after = lines[lastOld + 1];
    const before = lines[first - 1];
    if (after) after.el.parentNode.insertBefore(frag, after.el);
    else if (before) before.el.parentNode.appendChild(frag);
    else text.appendChild(h('div', { class: 'pps-chunk' }, frag));
    lines.splice(first, lastOld - first + 1, ...fresh);
    if (lastNew !== lastOld) {
      for (let i = lastNew + 1; i < lines.length; i++) {
        lines[i].index = i;
        lines[i].ln.textContent = String(i + 1);
      }
    }
    updateGutter();
    updateLinesNote();
  }

  // A new result for the same text: kept marks keep their ids, and only the
  // lines whose marks changed are measured again.
  function mergeMarks(result) {
    const oldSig = signatures(marks);
    const old = new Map(marks.map((m) => [keyOf(m), m]));
    const next = marksOf(result).map((m) => {
      const was = old.get(keyOf(m));
      return { ...m, id: was ? was.id : ++markCounter };
    });
    setMarks(next);
    const newSig = signatures(marks);
    let changed = false;
    for (const i of new Set([...oldSig.keys(), ...newSig.keys()])) {
      if (oldSig.get(i) !== newSig.get(i) && lines[i]) {
        dirty.add(lines[i]);
        changed = true;
      }
    }
    if (open && !byId.has(open.id)) closePop();
    return changed;
  }

  function signatures(list) {
    const sig = new Map();
    for (const m of list) {
      const a = lineOfPos(m.start);
      const b = lineOfPos(Math.max(m.start, m.end - 1));
      for (let i = a; i <= b; i++) sig.set(i, `${sig.get(i) || ''}${keyOf(m)}/${m.group};`);
    }
    return sig;
  }

  // ------------------------------------------------------------ painting

  function requestPaint(typing) {
    if (!active) return;
    if (typing) {
      clearTimeout(ticksTimer);
      ticksTimer = setTimeout(() => {
        ticksTimer = null;
        ticksWanted = true;
        schedule();
      }, TICKS_WHILE_TYPING_MS);
    } else {
      clearTimeout(ticksTimer);
      ticksTimer = null;
      ticksWanted = true;
    }
    schedule();
  }

  function schedule() {
    if (paintFrame !== null) return;
    paintFrame = nextFrame(() => {
      paintFrame = null;
      paint();
    });
  }

  function paint() {
    if (!active || !decorated) return;
    if (building()) {
      // The boxes and ticks wait for the last slice, which asks again.
      followScroll();
      return;
    }
    placeBoxes();
    if (dirty.size) {
      // A long text: the rest of its lines are placed in the next frames,
      // so typing and scrolling never wait for all of them.
      schedule();
    } else if (ticksWanted) {
      ticksWanted = false;
      placeTicks();
    }
    followScroll();
  }

  // The dirty lines in the order they are placed: those in view (and a
  // screen either side) first, then the rest in text order. The lines in
  // view are found by bisection, so a long text costs no more per frame.
  function paintOrder() {
    if (dirty.size <= LINES_PER_BATCH) {
      const all = [];
      for (const line of dirty) {
        if (line.el.isConnected) all.push(line);
        else dirty.delete(line);
      }
      return all;
    }
    const from = Math.max(0, ta.scrollTop - ta.clientHeight);
    const to = ta.scrollTop + 2 * ta.clientHeight;
    let lo = 0;
    let hi = lines.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (lines[mid].el.offsetTop <= from) lo = mid;
      else hi = mid - 1;
    }
    const near = [];
    let last = lo;
    for (let i = lo; i < lines.length && lines[i].el.offsetTop <= to; i++) {
      last = i;
      if (dirty.has(lines[i])) near.push(lines[i]);
    }
    const rest = [];
    for (let i = 0; i < lines.length; i++) {
      if ((i < lo || i > last) && dirty.has(lines[i])) rest.push(lines[i]);
    }
    for (const line of dirty) if (!line.el.isConnected) dirty.delete(line);
    return near.concat(rest);
  }

  // Reads first, writes after: every range rectangle of the frame is taken
  // before any box changes, so the frame costs one layout. Boxes are placed
  // absolutely and never move the text, so reading before the old boxes
  // are removed measures the same. The measuring range is the page's own,
  // never the text box's selection: the caret stays where the person left
  // it. A long text spends a time budget per frame and leaves the rest of
  // its lines to the next frames.
  function placeBoxes() {
    const started = performance.now();
    const order = paintOrder();
    const done = [];
    const placed = [];
    for (let k = 0; k < order.length; k++) {
      const line = order[k];
      done.push(line);
      if (line.node) {
        const a = lineStart(line.index);
        const len = line.node.length;
        const found = marksIn(a, a + Math.max(len, 1));
        if (found.length) {
          const lr = line.el.getBoundingClientRect();
          for (const m of found) {
            range.setStart(line.node, Math.max(0, m.start - a));
            range.setEnd(line.node, Math.min(len, m.end - a));
            for (const r of range.getClientRects()) {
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
      dirty.delete(line);
      for (const b of line.boxEls) b.remove();
      line.boxEls = [];
      line.boxes = [];
    }
    for (const [line, m, box] of placed) {
      const el = h('div', {
        class: `pps-h g-${m.group} c-${m.cat}${open && open.id === m.id ? ' is-hot' : ''}`,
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

  function stripHeight() {
    return Math.max(0, strip.clientHeight - 8);
  }

  function contentHeight() {
    return Math.max(ta.scrollHeight, inner.offsetHeight, 1);
  }

  function placeTicks() {
    const H = stripHeight();
    const content = contentHeight();
    const list = [];
    const seen = new Set();
    for (const line of lines) {
      if (!line.boxes.length) continue;
      const top = line.el.offsetTop;
      for (const b of line.boxes) {
        if (seen.has(b.id)) continue;
        const m = byId.get(b.id);
        if (!m) continue;
        seen.add(b.id);
        const y = Math.min(Math.max(((top + b.top) / content) * H, 0), Math.max(0, H - 3));
        list.push({ m, y });
      }
    }
    for (let i = 1; i < list.length; i++) if (list[i].y < list[i - 1].y + TICK_STEP) list[i].y = list[i - 1].y + TICK_STEP;
    for (let i = list.length - 1; i >= 0; i--) {
      const cap = i === list.length - 1 ? H - 3 : list[i + 1].y - TICK_STEP;
      if (list[i].y > cap) list[i].y = cap;
      if (list[i].y < 0) list[i].y = 0;
    }
    // A tick that a later tick of the same group and category covers
    // exactly (same place, so drawn over it and hit instead of it under
    // every filter) is not drawn: a long text piles thousands at the top.
    const covered = new Set();
    const keep = [];
    for (let i = list.length - 1; i >= 0; i--) {
      const { m, y } = list[i];
      const top = (4 + y).toFixed(1);
      const key = `${top}|${m.group}|${m.cat}`;
      if (covered.has(key)) continue;
      covered.add(key);
      keep.push([m, top]);
    }
    const frag = document.createDocumentFragment();
    for (let i = keep.length - 1; i >= 0; i--) {
      const [m, top] = keep[i];
      const t = h('div', { class: `pps-tick g-${m.group} c-${m.cat}`, dataset: { id: String(m.id) } });
      t.style.top = `${top}px`;
      frag.appendChild(t);
    }
    clear(ticks).appendChild(frag);
  }

  function followScroll() {
    inner.style.transform = `translateY(${-ta.scrollTop}px)`;
    const content = ta.scrollHeight;
    const visible = ta.clientHeight;
    const H = stripHeight();
    if (content - visible > 1 && H > 0) {
      const th = Math.max(16, (visible / content) * H);
      const top = 4 + (ta.scrollTop / (content - visible)) * (H - th);
      thumb.style.height = `${round2(th)}px`;
      thumb.style.top = `${round2(top)}px`;
      thumb.hidden = false;
    } else {
      thumb.hidden = true;
    }
  }

  // ------------------------------------------------------------- popover

  function boxElsOf(id) {
    return text.querySelectorAll(`.pps-h[data-id="${id}"]`);
  }

  function closePop() {
    if (!open) {
      pop.hidden = true;
      return;
    }
    for (const b of boxElsOf(open.id)) b.classList.remove('is-hot');
    open = null;
    pop.hidden = true;
  }

  function openPop(m, source) {
    if (!m || !byId.has(m.id) || !passes(m)) return closePop();
    const els = boxElsOf(m.id);
    if (!els.length) return closePop();
    const same = open && open.id === m.id;
    if (!same) {
      if (open) for (const b of boxElsOf(open.id)) b.classList.remove('is-hot');
      for (const b of els) b.classList.add('is-hot');
    }
    open = { id: m.id, source };
    const f = findings[m.fi] || {};
    const tag = categoryName(m.cat) || (f.catName ? String(f.catName) : '');
    const lineWords = `line ${lineOfPos(m.start) + 1}`;
    const words = `“${mirrorText.slice(m.start, m.end)}”`;
    const why = f.why == null ? '' : String(f.why);
    pop.className = `pps-pop g-${m.group}`;
    popTag.textContent = tag;
    popLine.textContent = lineWords;
    popWords.textContent = words;
    popWhy.textContent = why;
    pop.hidden = false;
    placePop(els);
    if (source === 'caret' && !same) say(live, `${tag}, ${lineWords}: ${words}. ${why}`);
  }

  function placePop(els) {
    const pr = inputPane.getBoundingClientRect();
    const sr = strip.getBoundingClientRect();
    const first = els[0].getBoundingClientRect();
    const last = els[els.length - 1].getBoundingClientRect();
    const w = pop.offsetWidth;
    const ph = pop.offsetHeight;
    let left = first.left - pr.left - 12;
    left = Math.min(left, sr.left - pr.left - 8 - w);
    left = Math.max(8, left);
    let top = last.bottom - pr.top + 8;
    if (top + ph > pr.height - 8) top = first.top - pr.top - 8 - ph;
    top = Math.min(Math.max(8, top), pr.height - 8 - ph);
    pop.style.left = `${round2(left)}px`;
    pop.style.top = `${round2(top)}px`;
  }

  function markInView(id) {
    const els = boxElsOf(id);
    if (!els.length) return false;
    const r = els[0].getBoundingClientRect();
    const t = ta.getBoundingClientRect();
    return r.bottom > t.top && r.top < t.bottom;
  }

  // ---------------------------------------------------------- hit testing

  function hitAt(clientX, clientY) {
    if (!lines.length || building()) return null;
    const ir = inner.getBoundingClientRect();
    const x = clientX - ir.left;
    const y = clientY - ir.top;
    let lo = 0;
    let hi = lines.length - 1;
    if (lines[0].el.offsetTop > y + 2) return null;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (lines[mid].el.offsetTop <= y + 2) lo = mid;
      else hi = mid - 1;
    }
    for (const i of [lo, lo - 1, lo + 1]) {
      const line = lines[i];
      if (!line || !line.boxes.length) continue;
      const lx = x - line.el.offsetLeft;
      const ly = y - line.el.offsetTop;
      for (const b of line.boxes) {
        const m = byId.get(b.id);
        if (!passes(m)) continue;
        if (lx >= b.left - 1 && lx <= b.right + 1 && ly >= b.top - 1 && ly <= b.bottom + 1) return m;
      }
    }
    return null;
  }

  function hoverCheck() {
    hoverFrame = null;
    if (!active || !decorated || !pointer) return;
    const m = hitAt(pointer.x, pointer.y);
    if (m) {
      if (!open || open.id !== m.id) openPop(m, 'hover');
    } else if (open && open.source !== 'caret') {
      closePop();
    }
  }

  function caretCheck() {
    lastCaretCheck = now();
    if (document.activeElement !== ta || ta.selectionStart !== ta.selectionEnd) {
      if (open && open.source === 'caret') closePop();
      return;
    }
    const pos = ta.selectionStart;
    let hit = null;
    for (const m of marksIn(Math.max(0, pos - 1), pos + 1)) {
      if (m.start <= pos && pos < m.end) {
        hit = m;
        break;
      }
      if (!hit && m.end === pos) hit = m;
    }
    if (hit && passes(hit)) openPop(hit, 'caret');
    else if (open && open.source === 'caret') closePop();
  }

  // --------------------------------------------------------------- strip

  function tickHit(y) {
    let best = null;
    let bestD = Infinity;
    for (const t of ticks.children) {
      const m = byId.get(Number(t.dataset.id));
      if (!passes(m)) continue;
      const d = Math.abs(y - (parseFloat(t.style.top) + 1.5));
      if (d <= 6 && d <= bestD) {
        best = m;
        bestD = d;
      }
    }
    return best;
  }

  function scrollToMark(m) {
    const els = boxElsOf(m.id);
    if (!els.length) return;
    // A box sits in its line, so its line's top plus its own top is the
    // mark's first row in the text box's scroll coordinates.
    const markTop = els[0].parentElement.offsetTop + els[0].offsetTop;
    const rangeMax = Math.max(0, ta.scrollHeight - ta.clientHeight);
    const target = Math.min(Math.max(0, markTop - ta.clientHeight / 3), rangeMax);
    if (Math.abs(target - ta.scrollTop) > 1) {
      ignoreScrollUntil = now() + 250;
      ta.scrollTop = target;
    }
    followScroll();
  }

  function dragTo(clientY) {
    const sr = strip.getBoundingClientRect();
    const H = Math.max(1, stripHeight());
    const th = thumb.offsetHeight;
    const span = Math.max(1, H - th);
    const rangeMax = Math.max(0, ta.scrollHeight - ta.clientHeight);
    const y = clientY - sr.top;
    ta.scrollTop = Math.min(Math.max(0, ((y - 4 - drag.grab) / span) * rangeMax), rangeMax);
    followScroll();
  }

  function onStripDown(e) {
    if (e.button !== 0) return;
    e.preventDefault();
    const sr = strip.getBoundingClientRect();
    const y = e.clientY - sr.top;
    const m = tickHit(y);
    if (m) {
      scrollToMark(m);
      openPop(m, 'tick');
      return;
    }
    if (thumb.hidden) return;
    const top = parseFloat(thumb.style.top) || 0;
    const th = thumb.offsetHeight;
    const grab = y >= top && y <= top + th ? y - top : th / 2;
    drag = { grab, pointerId: e.pointerId };
    try {
      strip.setPointerCapture(e.pointerId);
    } catch (err) {
      // A pointer that is already gone cannot be captured.
    }
    dragTo(e.clientY);
  }

  function onStripMove(e) {
    if (drag && e.pointerId === drag.pointerId) dragTo(e.clientY);
  }

  function onStripUp(e) {
    if (drag && e.pointerId === drag.pointerId) drag = null;
  }

  // ------------------------------------------------------------- filter

  function toggleFilter(f) {
    filter = filter && filter.type === f.type && filter.id === f.id ? null : f;
    applyFilter();
  }

  function filterCount(f) {
    if (!score || !f) return 0;
    return f.type === 'g' ? Number(score[f.id]) || 0 : Number(score.byCat && score.byCat[f.id]) || 0;
  }

  function applyFilter() {
    const tag = filter ? `${filter.type}-${filter.id}` : null;
    for (const el of [mirror, strip]) {
      if (tag) el.dataset.f = tag;
      else delete el.dataset.f;
    }
    if (open && !passes(byId.get(open.id))) closePop();
    for (const g of groupList()) {
      const c = cols[g.id];
      if (!c) continue;
      const holdsCat = filter && filter.type === 'c' && Array.isArray(g.cats) && g.cats.includes(filter.id);
      const picked = filter && filter.type === 'g' && filter.id === g.id;
      c.btn.setAttribute('aria-pressed', picked ? 'true' : 'false');
      c.col.classList.toggle('pps-dim', !!filter && !picked && !holdsCat);
      for (const kb of c.kindBtns) {
        const on = !!filter && filter.type === 'c' && filter.id === kb.cat;
        kb.btn.setAttribute('aria-pressed', on ? 'true' : 'false');
        kb.btn.classList.toggle('pps-off', !!holdsCat && !on);
      }
    }
    if (!filter) {
      say(foot, '');
      return;
    }
    const n = filterCount(filter);
    const what = filter.type === 'g' ? GROUP_WORDS[filter.id] || filter.id : categoryName(filter.id) || filter.id;
    say(foot, `Showing the ${n} ${what} ${n === 1 ? 'mark' : 'marks'}.`);
  }

  // ---------------------------------------------------------- score pane

  function drawScore(result) {
    score = promptScore(result);
    const copy = promptScoreCopy(score);
    const value = score ? score.score : 0;
    scoreNum.textContent = String(value);
    ring.setAttribute('aria-label', `Scope clarity ${value} of 100`);
    ring.className = `pps-ring ${score && score.tone === 'green' ? 'tone-green' : 'tone-amber'}`;
    arc.setAttribute('stroke-dasharray', `${((value / 100) * CIRC).toFixed(1)} ${CIRC.toFixed(1)}`);
    arc.style.display = value === 0 ? 'none' : '';
    sTitle.textContent = copy && copy.title ? copy.title : 'Scope clarity';
    sDesc.textContent = copy && copy.description ? copy.description : '';
    for (const g of groupList()) {
      const c = cols[g.id];
      if (!c) continue;
      const count = score ? Number(score[g.id]) || 0 : 0;
      c.n.textContent = String(count);
      c.btn.disabled = count === 0;
      c.kindBtns = [];
      const frag = document.createDocumentFragment();
      for (const cat of Array.isArray(g.cats) ? g.cats : []) {
        const n = score && score.byCat ? Number(score.byCat[cat]) || 0 : 0;
        if (!n) continue;
        const btn = h('button', { class: 'pps-kind', type: 'button', 'aria-pressed': 'false' },
          h('span', { class: 'pps-dot', 'aria-hidden': 'true' }),
          h('span', { class: 'pps-kn', text: categoryName(cat) || cat }),
          ' ',
          h('b', { class: 'pps-kc', text: String(n) }));
        btn.addEventListener('click', () => toggleFilter({ type: 'c', id: cat }));
        c.kindBtns.push({ cat, btn });
        frag.appendChild(btn);
      }
      if (!c.kindBtns.length) frag.appendChild(h('p', { class: 'pps-none', text: 'none found' }));
      clear(c.kindsEl).appendChild(frag);
    }
    if (filter && filterCount(filter) === 0) filter = null;
    applyFilter();
  }

  // ----------------------------------------------------------- listeners

  function listen(target, type, fn, opts) {
    target.addEventListener(type, fn, opts);
    listeners.push([target, type, fn, opts]);
  }

  function remeasure() {
    for (const line of lines) if (line.boxes.length) dirty.add(line);
    dirtyAllMarked();
    closePop();
    requestPaint(false);
  }

  function onResize() {
    const w = field.clientWidth;
    if (lastWidth !== null && w === lastWidth) return;
    const first = lastWidth === null;
    lastWidth = w;
    if (!first) remeasure();
  }

  function attach() {
    listen(ta, 'input', onInput);
    listen(ta, 'mousemove', (e) => {
      pointer = { x: e.clientX, y: e.clientY };
      if (hoverFrame === null && decorated) hoverFrame = nextFrame(hoverCheck);
    });
    listen(ta, 'mouseleave', () => {
      pointer = null;
      if (open && open.source === 'hover') closePop();
    });
    listen(ta, 'keyup', (e) => {
      if (NAV_KEYS.has(e.key)) caretCheck();
    });
    listen(ta, 'keydown', (e) => {
      if (e.key === 'Escape' && open) {
        e.preventDefault();
        closePop();
      }
    });
    listen(ta, 'blur', () => {
      if (open && open.source !== 'hover') closePop();
    });
    listen(document, 'scroll', (e) => {
      if (e.target === ta) {
        followScroll();
        if (now() < ignoreScrollUntil) return;
        if (open && open.source === 'caret' && now() - lastCaretCheck < 400 && markInView(open.id)) {
          placePop(boxElsOf(open.id));
          return;
        }
      }
      closePop();
    }, true);
    listen(document, 'keydown', (e) => {
      if (e.key === 'Escape' && open) closePop();
    });
    listen(strip, 'pointerdown', onStripDown);
    listen(strip, 'pointermove', onStripMove);
    listen(strip, 'pointerup', onStripUp);
    listen(strip, 'pointercancel', onStripUp);
    listen(strip, 'pointerleave', () => {
      if (open && open.source === 'tick') closePop();
    });
    listen(window, 'blur', () => closePop());
  }

  function detach() {
    for (const [target, type, fn, opts] of listeners) target.removeEventListener(type, fn, opts);
    listeners = [];
  }

  // ------------------------------------------------------------ contract

  function activate() {
    if (active) return;
    active = true;
    field.classList.add('pps-field');
    field.insertBefore(mirror, field.firstChild);
    field.appendChild(strip);
    inputPane.classList.add('pps-pane');
    inputPane.append(pop, live);
    liveRegion(live);
    const label = inputPane.querySelector('.ph .lab');
    if (label) label.after(linesNote);
    else inputPane.appendChild(linesNote);
    attach();
    lastWidth = null;
    if (typeof ResizeObserver === 'function') {
      observer = new ResizeObserver(() => {
        if (active) onResize();
      });
      observer.observe(field);
    }
    if (!layoutHooked && typeof ctx.onLayout === 'function') {
      layoutHooked = true;
      ctx.onLayout(() => {
        if (active) remeasure();
      });
    }
    mirrorText = null;
  }

  function deactivate() {
    if (!active) return;
    resetEditor();
    active = false;
    detach();
    if (observer) observer.disconnect();
    observer = null;
    if (paintFrame !== null) cancelAnimationFrame(paintFrame);
    if (hoverFrame !== null) cancelAnimationFrame(hoverFrame);
    clearTimeout(ticksTimer);
    paintFrame = hoverFrame = ticksTimer = null;
    ticksWanted = false;
    drag = null;
    pointer = null;
    field.classList.remove('pps-field', 'pps-on');
    field.style.removeProperty('--pps-gw');
    decorated = false;
    digits = 0;
    inputPane.classList.remove('pps-pane');
    for (const el of [mirror, strip, pop, live, linesNote]) el.remove();
  }

  function render(result, t) {
    if (!result || !t) {
      setDecorated(false);
      resetEditor();
      return null;
    }
    setDecorated(true);
    if (t !== mirrorText) {
      closePop();
      mirrorText = t;
      setMarks(freshMarks(result));
      rebuildAll();
      requestPaint(false);
    } else if (result !== lastResult) {
      mergeMarks(result);
      requestPaint(false);
    } else {
      schedule();
    }
    findings = Array.isArray(result.findings) ? result.findings : [];
    lastResult = result;
    drawScore(result);
    const markCount = score ? Number(score.marks) || 0 : 0;
    const lineCount = typeof result.lines === 'number' ? result.lines : starts.length;
    return { counts: `${plural(markCount, 'mark')} in ${plural(lineCount, 'line')}` };
  }

  return { el: scoreEl, label: 'Prompt score', render, activate, deactivate };
}
