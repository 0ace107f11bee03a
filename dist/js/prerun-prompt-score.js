// Prompt scope, the score: the clarity ring, the counts of marks by group
// and kind, and the filter those counts toggle. Works on the scope's shared
// state `s`.

import { h, clear, say, liveRegion } from './dom.js';
import { promptScoreCopy } from '../engines/prerun-copy.js';
import { promptScore } from './prerun-model.js';
import { categoryName, groupList, passes } from './prerun-prompt-mirror.js';

export const RING_R = 52;

const GROUP_WORDS = { red: 'red', amber: 'amber', grey: 'grey' };
const CIRC = 2 * Math.PI * RING_R;
const SVG_NS = 'http://www.w3.org/2000/svg';

// The score pane: the ring with its number, the title, and one column per
// group of marks.
export function buildScore(s) {
  s.arc = document.createElementNS(SVG_NS, 'circle');
  const track = document.createElementNS(SVG_NS, 'circle');
  for (const c of [track, s.arc]) {
    c.setAttribute('cx', '66');
    c.setAttribute('cy', '66');
    c.setAttribute('r', String(RING_R));
    c.setAttribute('fill', 'none');
    c.setAttribute('stroke-width', '8');
  }
  track.setAttribute('class', 'pps-track');
  s.arc.setAttribute('class', 'pps-arc');
  s.arc.setAttribute('stroke-linecap', 'round');
  s.arc.setAttribute('transform', 'rotate(-90 66 66)');
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', '112');
  svg.setAttribute('height', '112');
  svg.setAttribute('viewBox', '0 0 132 132');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.append(track, s.arc);
  s.scoreNum = h('span', { class: 'pps-score', 'aria-hidden': 'true' });
  s.ring = h('div', { class: 'pps-ring tone-green', role: 'img', 'aria-label': 'Scope clarity 100 of 100' }, svg, s.scoreNum);
  s.sTitle = h('h3', { class: 'pps-title' });
  s.sDesc = h('p', { class: 'pps-desc' });
  s.foot = liveRegion(h('p', { class: 'pps-foot sr-only', role: 'status' }));
  s.cols = {};
  const colEls = groupList().map((g) => {
    const n = h('span', { class: 'pps-n', text: '0' });
    const btn = h('button', { class: 'pps-num', type: 'button', 'aria-pressed': 'false' }, n, h('span', { class: 'pps-gl', text: g.label }));
    const kindsEl = h('div', { class: 'pps-kinds' });
    const col = h('div', { class: `pps-col g-${g.id}` }, btn, h('div', { class: 'pps-rule' }), kindsEl);
    s.cols[g.id] = { col, btn, n, kindsEl, kindBtns: [] };
    btn.addEventListener('click', () => toggleFilter(s, { type: 'g', id: g.id }));
    return col;
  });
  s.scoreEl = h('div', { class: 'pps' },
    h('div', { class: 'pps-head' }, s.ring, h('div', { class: 'pps-ttl' }, s.sTitle, s.sDesc)),
    h('div', { class: 'pps-rule' }),
    h('div', { class: 'pps-cols', role: 'group', 'aria-label': 'Show marks by kind' }, colEls),
    s.foot);
}

export function drawScore(s, result) {
  s.score = promptScore(result);
  const copy = promptScoreCopy(s.score);
  const value = s.score ? s.score.score : 0;
  s.scoreNum.textContent = String(value);
  s.ring.setAttribute('aria-label', `Scope clarity ${value} of 100`);
  s.ring.className = `pps-ring ${s.score && s.score.tone === 'green' ? 'tone-green' : 'tone-amber'}`;
  s.arc.setAttribute('stroke-dasharray', `${((value / 100) * CIRC).toFixed(1)} ${CIRC.toFixed(1)}`);
  s.arc.style.display = value === 0 ? 'none' : '';
  s.sTitle.textContent = copy && copy.title ? copy.title : 'Scope clarity';
  s.sDesc.textContent = copy && copy.description ? copy.description : '';
  for (const g of groupList()) {
    const c = s.cols[g.id];
    if (!c) continue;
    const count = s.score ? Number(s.score[g.id]) || 0 : 0;
    c.n.textContent = String(count);
    c.btn.disabled = count === 0;
    c.kindBtns = [];
    const frag = document.createDocumentFragment();
    for (const cat of Array.isArray(g.cats) ? g.cats : []) {
      const n = s.score && s.score.byCat ? Number(s.score.byCat[cat]) || 0 : 0;
      if (!n) continue;
      const btn = h('button', { class: 'pps-kind', type: 'button', 'aria-pressed': 'false' },
        h('span', { class: 'pps-dot', 'aria-hidden': 'true' }),
        h('span', { class: 'pps-kn', text: categoryName(cat) || cat }),
        ' ',
        h('b', { class: 'pps-kc', text: String(n) }));
      btn.addEventListener('click', () => toggleFilter(s, { type: 'c', id: cat }));
      c.kindBtns.push({ cat, btn });
      frag.appendChild(btn);
    }
    if (!c.kindBtns.length) frag.appendChild(h('p', { class: 'pps-none', text: 'none found' }));
    clear(c.kindsEl).appendChild(frag);
  }
  if (s.filter && filterCount(s, s.filter) === 0) s.filter = null;
  applyFilter(s);
}

export function filterCount(s, f) {
  if (!s.score || !f) return 0;
  return f.type === 'g' ? Number(s.score[f.id]) || 0 : Number(s.score.byCat && s.score.byCat[f.id]) || 0;
}

export function toggleFilter(s, f) {
  s.filter = s.filter && s.filter.type === f.type && s.filter.id === f.id ? null : f;
  applyFilter(s);
}

export function applyFilter(s) {
  const tag = s.filter ? `${s.filter.type}-${s.filter.id}` : null;
  for (const el of [s.mirror, s.strip]) {
    if (tag) el.dataset.f = tag;
    else delete el.dataset.f;
  }
  if (s.open && !passes(s, s.byId.get(s.open.id))) s.closePop();
  for (const g of groupList()) {
    const c = s.cols[g.id];
    if (!c) continue;
    const holdsCat = s.filter && s.filter.type === 'c' && Array.isArray(g.cats) && g.cats.includes(s.filter.id);
    const picked = s.filter && s.filter.type === 'g' && s.filter.id === g.id;
    c.btn.setAttribute('aria-pressed', picked ? 'true' : 'false');
    c.col.classList.toggle('pps-dim', !!s.filter && !picked && !holdsCat);
    for (const kb of c.kindBtns) {
      const on = !!s.filter && s.filter.type === 'c' && s.filter.id === kb.cat;
      kb.btn.setAttribute('aria-pressed', on ? 'true' : 'false');
      kb.btn.classList.toggle('pps-off', !!holdsCat && !on);
    }
  }
  if (!s.filter) {
    say(s.foot, '');
    return;
  }
  const n = filterCount(s, s.filter);
  const what = s.filter.type === 'g' ? GROUP_WORDS[s.filter.id] || s.filter.id : categoryName(s.filter.id) || s.filter.id;
  say(s.foot, `Showing the ${n} ${what} ${n === 1 ? 'mark' : 'marks'}.`);
}
