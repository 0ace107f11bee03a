// The numbered edge strip: while the panel is shrunk and the Inbox has
// active inboxes, it stands in for the bar. A small mark, one square per
// inbox (its avatar or place number, and a badge with the items waiting),
// the first STRIP_MAX of them with the rest folded into one "+N" square,
// a dot and an expand button; across the top or bottom edge, stacked on
// the left or right one. New work lights the strip and pulses its square.
//
// The strip draws itself and reports picks; the shell decides when it
// shows and what a press on it does (panel-bar.js).

import { h, clear } from './dom.js';
import { EDGES } from './constants.js';
import { STRIP_MAX } from './inbox-constants.js';
import { COPY } from './inbox-copy.js';
import { paintAvatar } from './agent-avatar.js';

const PULSE_MS = 1100;
const SVG = 'http://www.w3.org/2000/svg';

function text(key, fallback, ...args) {
  const v = COPY && COPY[key];
  const t = typeof v === 'function' ? v(...args) : v;
  return typeof t === 'string' && t ? t : fallback;
}

function expandIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const r = document.createElementNS(SVG, 'rect');
  for (const [k, v] of Object.entries({ x: 3, y: 4, width: 10, height: 8, rx: 2, fill: 'none', stroke: 'currentColor', 'stroke-width': 1.5 })) {
    r.setAttribute(k, String(v));
  }
  svg.append(r);
  return svg;
}

function countOf(x) {
  return Number.isFinite(x.count) && x.count > 0 ? Math.floor(x.count) : 0;
}

// Enter or Space (not held down) on a focused square, or a primary press.
function pickKey(e) {
  return (e.key === 'Enter' || e.key === ' ') && !e.repeat;
}

// Stops a target's pulse, if it runs.
function stopPulse(s, target) {
  const t = s.pulses.get(target);
  if (t !== undefined) clearTimeout(t);
  s.pulses.delete(target);
  target.classList.remove('es-pulse');
}

function pulse(s, target) {
  stopPulse(s, target);
  // Restarted from its first frame: the class goes and comes back after
  // a style read.
  void target.offsetWidth;
  target.classList.add('es-pulse');
  s.pulses.set(target, setTimeout(() => {
    s.pulses.delete(target);
    target.classList.remove('es-pulse');
  }, PULSE_MS));
}

function squareFor(s, agent) {
  let sq = s.byAgent.get(agent);
  if (sq) return sq;
  sq = h('button', {
    class: 'es-sq',
    type: 'button',
    dataset: { agent },
    onPointerdown: (e) => {
      if (e.button === 0) s.pick(agent);
    },
    onKeydown: (e) => {
      if (pickKey(e)) s.pick(agent);
    },
  }, h('span', { class: 'es-av', 'aria-hidden': 'true' }),
  h('span', { class: 'es-num', 'aria-hidden': 'true' }),
  h('span', { class: 'es-badge', 'aria-hidden': 'true' }));
  sq.esAv = sq.children[0];
  sq.esNum = sq.children[1];
  sq.esBadge = sq.children[2];
  s.byAgent.set(agent, sq);
  return sq;
}

function drawSquare(sq, x, i) {
  const count = countOf(x);
  const name = x.name || x.agent;
  sq.title = name;
  sq.setAttribute('aria-label', text('inboxLabel', `${name}, ${count} waiting`, name, count));
  let drawn = false;
  try {
    drawn = paintAvatar(sq.esAv, x.avatar || null, '', { iconSize: 16 }) === true;
  } catch (e) {
    drawn = false;
  }
  sq.classList.toggle('es-has-av', drawn);
  sq.esAv.hidden = !drawn;
  sq.esNum.hidden = drawn;
  sq.esNum.textContent = drawn ? '' : String(i + 1);
  sq.esBadge.textContent = String(count);
  sq.esBadge.classList.toggle('es-zero', count === 0);
  sq.esBadge.hidden = count === 0;
  sq.classList.toggle('es-empty', count === 0);
}

function drawMore(s, folded) {
  if (folded.length === 0) {
    if (s.more) {
      stopPulse(s, s.more);
      s.more.remove();
      s.more = null;
    }
    return;
  }
  if (!s.more) {
    const more = h('button', {
      class: 'es-sq es-more',
      type: 'button',
      onPointerdown: (e) => {
        if (e.button === 0) s.pick(more.dataset.agent);
      },
      onKeydown: (e) => {
        if (pickKey(e)) s.pick(more.dataset.agent);
      },
    });
    s.more = more;
  }
  const { more } = s;
  more.dataset.agent = folded[0].agent;
  more.dataset.folded = folded.map((x) => x.agent).join('\n');
  more.textContent = `+${folded.length}`;
  more.setAttribute('aria-label', text('moreInboxes', `${folded.length} more inboxes`, folded.length));
  s.squares.append(more);
}

function render(s, { inboxes, edge, arrivals } = {}) {
  const { el, mark, divider, squares, byAgent } = s;
  const side = EDGES.includes(edge) ? edge : 'bottom';
  const vertical = side === 'left' || side === 'right';
  el.dataset.edge = side;
  mark.textContent = vertical ? 'Z' : 'ZELK';
  divider.hidden = vertical;

  const list = (Array.isArray(inboxes) ? inboxes : []).filter((x) => x && typeof x.agent === 'string' && x.agent);
  const shown = list.slice(0, STRIP_MAX);
  const folded = list.slice(STRIP_MAX);
  const keep = new Set(shown.map((x) => x.agent));
  for (const [agent, sq] of byAgent) {
    if (keep.has(agent)) continue;
    stopPulse(s, sq.esBadge);
    sq.remove();
    byAgent.delete(agent);
  }
  shown.forEach((x, i) => {
    const sq = squareFor(s, x.agent);
    drawSquare(sq, x, i);
    // In list order: each square goes after the one before it.
    const want = i === 0 ? squares.firstChild : byAgent.get(shown[i - 1].agent).nextSibling;
    if (want !== sq) squares.insertBefore(sq, want);
  });
  drawMore(s, folded);

  const came = new Set(Array.isArray(arrivals) ? arrivals : []);
  const lit = [];
  for (const x of shown) if (came.has(x.agent)) lit.push(byAgent.get(x.agent).esBadge);
  if (s.more && folded.some((x) => came.has(x.agent))) lit.push(s.more);
  if (lit.length > 0) {
    el.dataset.lit = 'true';
    for (const target of lit) pulse(s, target);
  }
}

export function createEdgeStrip({ onPick, onExpand } = {}) {
  const mark = h('span', { class: 'es-mark', 'aria-hidden': 'true', text: 'ZELK' });
  const squares = h('div', { class: 'es-squares' });
  const divider = h('span', { class: 'es-div', 'aria-hidden': 'true' });
  const dot = h('span', { class: 'es-dot', 'aria-hidden': 'true' });
  const expand = h('button', {
    class: 'es-expand',
    type: 'button',
    'aria-label': text('expand', 'Expand'),
    title: text('expand', 'Expand'),
    onPointerdown: (e) => e.stopPropagation(),
    onClick: (e) => {
      e.stopPropagation();
      if (typeof onExpand === 'function') onExpand();
    },
  }, expandIcon());
  const el = h('div', {
    class: 'es',
    id: 'edge-strip',
    role: 'group',
    'aria-label': text('inboxesLabel', 'Inboxes'),
    dataset: { edge: 'bottom', lit: 'false' },
    hidden: true,
  }, mark, squares, divider, dot, expand);

  const s = {
    el,
    mark,
    squares,
    divider,
    pick: (agent) => {
      if (typeof onPick === 'function') onPick(agent);
    },
    // agent -> its square; the same element serves an agent from render to
    // render, so focus and a running pulse survive a count change.
    byAgent: new Map(),
    more: null,
    pulses: new Map(), // element -> timer
  };

  return {
    el,
    render: (opts) => render(s, opts),
    show() {
      el.hidden = false;
    },
    hide() {
      el.hidden = true;
      el.dataset.lit = 'false';
      for (const target of [...s.pulses.keys()]) stopPulse(s, target);
    },
  };
}

// The window size while the strip shows n inboxes on an edge: the same
// figures as native code's bar size, which the styles add up to.
export function stripLength(edge, n) {
  const count = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  const v = Math.min(count, STRIP_MAX);
  const extra = count > STRIP_MAX;
  if (edge === 'left' || edge === 'right') return { w: 44, h: 109 + 42 * v + (extra ? 42 : 0) };
  return { w: 154 + 40 * v + (extra ? 40 : 0), h: 60 };
}
