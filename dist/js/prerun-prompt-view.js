// Prompt scope: the marked editor over the shared text box, and the score
// pane. The text box keeps the caret, the selection and every key; its text
// is drawn transparent over a mirror (prerun-prompt-mirror.js) that draws
// the same text with a tint under every marked word. A strip beside it shows
// one tick per mark (prerun-prompt-ticks.js); the score pane counts the
// marks and filters them (prerun-prompt-score.js). This module holds the
// scope's shared state, paints, and opens a mark's popover. User text only
// enters the page as text nodes.

import { h, clear, say, liveRegion, plural } from './dom.js';
import {
  promptMarks, categoryName, nextFrame, round2, passes, buildMirror, setMarks, freshMarks, marksIn,
  lineOfPos, rebuildAll, building, stopBuilding, dirtyAllMarked, updateLinesNote, shiftMarks, applyEdit,
  mergeMarks, placeBoxes, boxElsOf, hitAt,
} from './prerun-prompt-mirror.js';
import { TICK_STEP, buildStrip, placeTicks, followScroll, onStripDown, onStripMove, onStripUp } from './prerun-prompt-ticks.js';
import { RING_R, buildScore, drawScore } from './prerun-prompt-score.js';

export { promptMarks, RING_R, TICK_STEP };
export const TICKS_WHILE_TYPING_MS = 150;

const NAV_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);
const now = () => performance.now();

export function createPromptScope(ctx, { ta, field, inputPane }) {
  const s = {
    ctx, ta, field, inputPane,
    active: false, decorated: false, mirrorText: null, findings: [], lastResult: null,
    marks: [], byId: new Map(), maxMarkLen: 0,
    starts: [0], lines: [], // lines: {el, ln, tx, node, index, boxes: [{id, left, top, right, bottom}], boxEls: []}
    buildFrame: null, // while a long text's mirror is still being made
    dirty: new Set(), digits: 0, score: null,
    filter: null, // {type: 'g' | 'c', id}
    paintFrame: null, ticksTimer: null, ticksWanted: false, hoverFrame: null, pointer: null,
    open: null, // {id, source}
    ignoreScrollUntil: 0, lastCaretCheck: -Infinity, drag: null, observer: null, lastWidth: null,
    layoutHooked: false, listeners: [],
  };
  buildMirror(s);
  buildStrip(s);
  buildPopover(s);
  buildScore(s);
  s.closePop = () => closePop(s);
  s.openPop = (m, source) => openPop(s, m, source);
  s.requestPaint = (typing) => requestPaint(s, typing);
  return {
    el: s.scoreEl,
    label: 'Prompt score',
    render: (result, t) => render(s, result, t),
    activate: () => activate(s),
    deactivate: () => deactivate(s),
  };
}

function buildPopover(s) {
  s.popTag = h('span', { class: 'pps-pop-tag' });
  s.popLine = h('span', { class: 'pps-pop-line' });
  s.popWords = h('div', { class: 'pps-pop-words' });
  s.popWhy = h('div', { class: 'pps-pop-why' });
  s.pop = h('div', { class: 'pps-pop', role: 'tooltip', id: 'pps-pop', hidden: true },
    h('div', { class: 'pps-pop-head' }, s.popTag, s.popLine), s.popWords, s.popWhy);
  s.live = h('div', { class: 'sr-only', role: 'status' });
}


function setDecorated(s, on) {
  s.decorated = on;
  s.field.classList.toggle('pps-on', on);
}

function resetEditor(s) {
  closePop(s);
  stopBuilding(s);
  s.mirrorText = null;
  setMarks(s, []);
  s.findings = [];
  s.lastResult = null;
  clear(s.text);
  clear(s.ticks);
  s.dirty = new Set();
  s.starts = [0];
  s.lines = [];
  updateLinesNote(s);
}

function onInput(s) {
  const t = s.ta.value;
  if (t === '') {
    setDecorated(s, false);
    resetEditor(s);
    return;
  }
  setDecorated(s, true);
  if (s.mirrorText === null) {
    s.mirrorText = t;
    rebuildAll(s);
    requestPaint(s, true);
    return;
  }
  if (t === s.mirrorText) return;
  if (building(s)) {
    // Half made: the lines are simplest made again, with the marks kept
    // as an edit keeps them.
    shiftMarks(s, s.mirrorText, t);
    closePop(s);
    s.mirrorText = t;
    rebuildAll(s);
    requestPaint(s, true);
    return;
  }
  applyEdit(s, s.mirrorText, t);
  requestPaint(s, true);
}

function requestPaint(s, typing) {
  if (!s.active) return;
  if (typing) {
    clearTimeout(s.ticksTimer);
    s.ticksTimer = setTimeout(() => {
      s.ticksTimer = null;
      s.ticksWanted = true;
      schedule(s);
    }, TICKS_WHILE_TYPING_MS);
  } else {
    clearTimeout(s.ticksTimer);
    s.ticksTimer = null;
    s.ticksWanted = true;
  }
  schedule(s);
}

function schedule(s) {
  if (s.paintFrame !== null) return;
  s.paintFrame = nextFrame(() => {
    s.paintFrame = null;
    paint(s);
  });
}

function paint(s) {
  if (!s.active || !s.decorated) return;
  if (building(s)) {
    // The boxes and ticks wait for the last slice, which asks again.
    followScroll(s);
    return;
  }
  placeBoxes(s);
  if (s.dirty.size) {
    // A long text: the rest of its lines are placed in the next frames,
    // so typing and scrolling never wait for all of them.
    schedule(s);
  } else if (s.ticksWanted) {
    s.ticksWanted = false;
    placeTicks(s);
  }
  followScroll(s);
}

function closePop(s) {
  if (!s.open) {
    s.pop.hidden = true;
    return;
  }
  for (const b of boxElsOf(s, s.open.id)) b.classList.remove('is-hot');
  s.open = null;
  s.pop.hidden = true;
}

function openPop(s, m, source) {
  if (!m || !s.byId.has(m.id) || !passes(s, m)) return closePop(s);
  const els = boxElsOf(s, m.id);
  if (!els.length) return closePop(s);
  const same = s.open && s.open.id === m.id;
  if (!same) {
    if (s.open) for (const b of boxElsOf(s, s.open.id)) b.classList.remove('is-hot');
    for (const b of els) b.classList.add('is-hot');
  }
  s.open = { id: m.id, source };
  const f = s.findings[m.fi] || {};
  const tag = categoryName(m.cat) || (f.catName ? String(f.catName) : '');
  const lineWords = `line ${lineOfPos(s, m.start) + 1}`;
  const words = `“${s.mirrorText.slice(m.start, m.end)}”`;
  const why = f.why == null ? '' : String(f.why);
  s.pop.className = `pps-pop g-${m.group}`;
  s.popTag.textContent = tag;
  s.popLine.textContent = lineWords;
  s.popWords.textContent = words;
  s.popWhy.textContent = why;
  s.pop.hidden = false;
  placePop(s, els);
  if (source === 'caret' && !same) say(s.live, `${tag}, ${lineWords}: ${words}. ${why}`);
}

function placePop(s, els) {
  const pr = s.inputPane.getBoundingClientRect();
  const sr = s.strip.getBoundingClientRect();
  const first = els[0].getBoundingClientRect();
  const last = els[els.length - 1].getBoundingClientRect();
  const w = s.pop.offsetWidth;
  const ph = s.pop.offsetHeight;
  let left = first.left - pr.left - 12;
  left = Math.min(left, sr.left - pr.left - 8 - w);
  left = Math.max(8, left);
  let top = last.bottom - pr.top + 8;
  if (top + ph > pr.height - 8) top = first.top - pr.top - 8 - ph;
  top = Math.min(Math.max(8, top), pr.height - 8 - ph);
  s.pop.style.left = `${round2(left)}px`;
  s.pop.style.top = `${round2(top)}px`;
}

function markInView(s, id) {
  const els = boxElsOf(s, id);
  if (!els.length) return false;
  const r = els[0].getBoundingClientRect();
  const t = s.ta.getBoundingClientRect();
  return r.bottom > t.top && r.top < t.bottom;
}

function hoverCheck(s) {
  s.hoverFrame = null;
  if (!s.active || !s.decorated || !s.pointer) return;
  const m = hitAt(s, s.pointer.x, s.pointer.y);
  if (m) {
    if (!s.open || s.open.id !== m.id) openPop(s, m, 'hover');
  } else if (s.open && s.open.source !== 'caret') {
    closePop(s);
  }
}

function caretCheck(s) {
  s.lastCaretCheck = now();
  if (document.activeElement !== s.ta || s.ta.selectionStart !== s.ta.selectionEnd) {
    if (s.open && s.open.source === 'caret') closePop(s);
    return;
  }
  const pos = s.ta.selectionStart;
  let hit = null;
  for (const m of marksIn(s, Math.max(0, pos - 1), pos + 1)) {
    if (m.start <= pos && pos < m.end) {
      hit = m;
      break;
    }
    if (!hit && m.end === pos) hit = m;
  }
  if (hit && passes(s, hit)) openPop(s, hit, 'caret');
  else if (s.open && s.open.source === 'caret') closePop(s);
}

function listen(s, target, type, fn, opts) {
  target.addEventListener(type, fn, opts);
  s.listeners.push([target, type, fn, opts]);
}

function remeasure(s) {
  for (const line of s.lines) if (line.boxes.length) s.dirty.add(line);
  dirtyAllMarked(s);
  closePop(s);
  requestPaint(s, false);
}

function onResize(s) {
  const w = s.field.clientWidth;
  if (s.lastWidth !== null && w === s.lastWidth) return;
  const first = s.lastWidth === null;
  s.lastWidth = w;
  if (!first) remeasure(s);
}

function attach(s) {
  listen(s, s.ta, 'input', () => onInput(s));
  listen(s, s.ta, 'mousemove', (e) => {
    s.pointer = { x: e.clientX, y: e.clientY };
    if (s.hoverFrame === null && s.decorated) s.hoverFrame = nextFrame(() => hoverCheck(s));
  });
  listen(s, s.ta, 'mouseleave', () => {
    s.pointer = null;
    if (s.open && s.open.source === 'hover') closePop(s);
  });
  listen(s, s.ta, 'keyup', (e) => {
    if (NAV_KEYS.has(e.key)) caretCheck(s);
  });
  listen(s, s.ta, 'keydown', (e) => {
    if (e.key === 'Escape' && s.open) {
      e.preventDefault();
      closePop(s);
    }
  });
  listen(s, s.ta, 'blur', () => {
    if (s.open && s.open.source !== 'hover') closePop(s);
  });
  listen(s, document, 'scroll', (e) => {
    if (e.target === s.ta) {
      followScroll(s);
      if (now() < s.ignoreScrollUntil) return;
      if (s.open && s.open.source === 'caret' && now() - s.lastCaretCheck < 400 && markInView(s, s.open.id)) {
        placePop(s, boxElsOf(s, s.open.id));
        return;
      }
    }
    closePop(s);
  }, true);
  listen(s, document, 'keydown', (e) => {
    if (e.key === 'Escape' && s.open) closePop(s);
  });
  listen(s, s.strip, 'pointerdown', (e) => onStripDown(s, e));
  listen(s, s.strip, 'pointermove', (e) => onStripMove(s, e));
  listen(s, s.strip, 'pointerup', (e) => onStripUp(s, e));
  listen(s, s.strip, 'pointercancel', (e) => onStripUp(s, e));
  listen(s, s.strip, 'pointerleave', () => {
    if (s.open && s.open.source === 'tick') closePop(s);
  });
  listen(s, window, 'blur', () => closePop(s));
}

function detach(s) {
  for (const [target, type, fn, opts] of s.listeners) target.removeEventListener(type, fn, opts);
  s.listeners = [];
}

function activate(s) {
  if (s.active) return;
  s.active = true;
  s.field.classList.add('pps-field');
  s.field.insertBefore(s.mirror, s.field.firstChild);
  s.field.appendChild(s.strip);
  s.inputPane.classList.add('pps-pane');
  s.inputPane.append(s.pop, s.live);
  liveRegion(s.live);
  const label = s.inputPane.querySelector('.ph .lab');
  if (label) label.after(s.linesNote);
  else s.inputPane.appendChild(s.linesNote);
  attach(s);
  s.lastWidth = null;
  if (typeof ResizeObserver === 'function') {
    s.observer = new ResizeObserver(() => {
      if (s.active) onResize(s);
    });
    s.observer.observe(s.field);
  }
  if (!s.layoutHooked && typeof s.ctx.onLayout === 'function') {
    s.layoutHooked = true;
    s.ctx.onLayout(() => {
      if (s.active) remeasure(s);
    });
  }
  s.mirrorText = null;
}

function deactivate(s) {
  if (!s.active) return;
  resetEditor(s);
  s.active = false;
  detach(s);
  if (s.observer) s.observer.disconnect();
  s.observer = null;
  if (s.paintFrame !== null) cancelAnimationFrame(s.paintFrame);
  if (s.hoverFrame !== null) cancelAnimationFrame(s.hoverFrame);
  clearTimeout(s.ticksTimer);
  s.paintFrame = s.hoverFrame = s.ticksTimer = null;
  s.ticksWanted = false;
  s.drag = null;
  s.pointer = null;
  s.field.classList.remove('pps-field', 'pps-on');
  s.field.style.removeProperty('--pps-gw');
  s.decorated = false;
  s.digits = 0;
  s.inputPane.classList.remove('pps-pane');
  for (const el of [s.mirror, s.strip, s.pop, s.live, s.linesNote]) el.remove();
}

function render(s, result, t) {
  if (!result || !t) {
    setDecorated(s, false);
    resetEditor(s);
    return null;
  }
  setDecorated(s, true);
  if (t !== s.mirrorText) {
    closePop(s);
    s.mirrorText = t;
    setMarks(s, freshMarks(s, result));
    rebuildAll(s);
    requestPaint(s, false);
  } else if (result !== s.lastResult) {
    mergeMarks(s, result);
    requestPaint(s, false);
  } else {
    schedule(s);
  }
  s.findings = Array.isArray(result.findings) ? result.findings : [];
  s.lastResult = result;
  drawScore(s, result);
  const markCount = s.score ? Number(s.score.marks) || 0 : 0;
  const lineCount = typeof result.lines === 'number' ? result.lines : s.starts.length;
  return { counts: `${plural(markCount, 'mark')} in ${plural(lineCount, 'line')}` };
}
