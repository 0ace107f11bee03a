// Prompt scope, the ticks: the strip beside the text box with one tick per
// mark and a thumb that follows the text box's scroll; a tick opens its
// mark, a drag on the strip scrolls. Works on the scope's shared state `s`.

import { h, clear } from './dom.js';
import { boxElsOf, passes, round2 } from './prerun-prompt-mirror.js';

export const TICK_STEP = 4;

const now = () => performance.now();

// The strip's elements, placed beside the field by the scope.
export function buildStrip(s) {
  s.thumb = h('div', { class: 'pps-thumb', hidden: true });
  s.ticks = h('div', { class: 'pps-ticks' });
  s.strip = h('div', { class: 'pps-strip', 'aria-hidden': 'true' }, s.thumb, s.ticks);
}

export function stripHeight(s) {
  return Math.max(0, s.strip.clientHeight - 8);
}

export function contentHeight(s) {
  return Math.max(s.ta.scrollHeight, s.inner.offsetHeight, 1);
}

export function placeTicks(s) {
  const H = stripHeight(s);
  const content = contentHeight(s);
  const list = [];
  const seen = new Set();
  for (const line of s.lines) {
    if (!line.boxes.length) continue;
    const top = line.el.offsetTop;
    for (const b of line.boxes) {
      if (seen.has(b.id)) continue;
      const m = s.byId.get(b.id);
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
  clear(s.ticks).appendChild(frag);
}

export function followScroll(s) {
  s.inner.style.transform = `translateY(${-s.ta.scrollTop}px)`;
  const content = s.ta.scrollHeight;
  const visible = s.ta.clientHeight;
  const H = stripHeight(s);
  if (content - visible > 1 && H > 0) {
    const th = Math.max(16, (visible / content) * H);
    const top = 4 + (s.ta.scrollTop / (content - visible)) * (H - th);
    s.thumb.style.height = `${round2(th)}px`;
    s.thumb.style.top = `${round2(top)}px`;
    s.thumb.hidden = false;
  } else {
    s.thumb.hidden = true;
  }
}

export function tickHit(s, y) {
  let best = null;
  let bestD = Infinity;
  for (const t of s.ticks.children) {
    const m = s.byId.get(Number(t.dataset.id));
    if (!passes(s, m)) continue;
    const d = Math.abs(y - (parseFloat(t.style.top) + 1.5));
    if (d <= 6 && d <= bestD) {
      best = m;
      bestD = d;
    }
  }
  return best;
}

export function scrollToMark(s, m) {
  const els = boxElsOf(s, m.id);
  if (!els.length) return;
  // A box sits in its line, so its line's top plus its own top is the
  // mark's first row in the text box's scroll coordinates.
  const markTop = els[0].parentElement.offsetTop + els[0].offsetTop;
  const rangeMax = Math.max(0, s.ta.scrollHeight - s.ta.clientHeight);
  const target = Math.min(Math.max(0, markTop - s.ta.clientHeight / 3), rangeMax);
  if (Math.abs(target - s.ta.scrollTop) > 1) {
    s.ignoreScrollUntil = now() + 250;
    s.ta.scrollTop = target;
  }
  followScroll(s);
}

export function dragTo(s, clientY) {
  const sr = s.strip.getBoundingClientRect();
  const H = Math.max(1, stripHeight(s));
  const th = s.thumb.offsetHeight;
  const span = Math.max(1, H - th);
  const rangeMax = Math.max(0, s.ta.scrollHeight - s.ta.clientHeight);
  const y = clientY - sr.top;
  s.ta.scrollTop = Math.min(Math.max(0, ((y - 4 - s.drag.grab) / span) * rangeMax), rangeMax);
  followScroll(s);
}

export function onStripDown(s, e) {
  if (e.button !== 0) return;
  e.preventDefault();
  const sr = s.strip.getBoundingClientRect();
  const y = e.clientY - sr.top;
  const m = tickHit(s, y);
  if (m) {
    scrollToMark(s, m);
    s.openPop(m, 'tick');
    return;
  }
  if (s.thumb.hidden) return;
  const top = parseFloat(s.thumb.style.top) || 0;
  const th = s.thumb.offsetHeight;
  const grab = y >= top && y <= top + th ? y - top : th / 2;
  s.drag = { grab, pointerId: e.pointerId };
  try {
    s.strip.setPointerCapture(e.pointerId);
  } catch (err) {
    // A pointer that is already gone cannot be captured.
  }
  dragTo(s, e.clientY);
}

export function onStripMove(s, e) {
  if (s.drag && e.pointerId === s.drag.pointerId) dragTo(s, e.clientY);
}

export function onStripUp(s, e) {
  if (s.drag && e.pointerId === s.drag.pointerId) s.drag = null;
}
