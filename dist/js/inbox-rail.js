// The Inbox tab's rail: the search field, one button per agent inbox (the
// active ones, then an Inactive section with the parked ones), Saved and
// the More button; and reordering agents by dragging their buttons. Works
// on the view's record `v` (see inbox-view.js). Agent names enter the page
// as text only; avatars are repainted only when they change.

import { h, clear } from './dom.js';
import { COPY } from './inbox-copy.js';
import { activeInboxes, parkedInboxes, inboxCount, listing } from './inbox-model.js';
import { paintAvatar, lettersFor } from './agent-avatar.js';

const SVG = 'http://www.w3.org/2000/svg';

function svgIcon(paths, size = 16) {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [k, val] of Object.entries({ viewBox: '0 0 16 16', width: String(size), height: String(size), fill: 'none', stroke: 'currentColor', 'stroke-width': '1.5', 'stroke-linecap': 'round', 'aria-hidden': 'true', focusable: 'false' })) {
    svg.setAttribute(k, val);
  }
  for (const d of paths) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', d);
    svg.appendChild(p);
  }
  return svg;
}

export const dotsIcon = () => svgIcon(['M3.5 8h.01', 'M8 8h.01', 'M12.5 8h.01']);
export const chevronIcon = (dir) => svgIcon([dir === 'left' ? 'M10 3.5 5.5 8l4.5 4.5' : 'M6 3.5 10.5 8 6 12.5'], 14);

// The rail's fixed parts, built once.
export function buildRail(v) {
  v.searchInput = h('input', {
    class: 'ib-search', type: 'search', 'aria-label': COPY.search, placeholder: COPY.search, autocomplete: 'off', spellcheck: 'false',
  });
  v.searchInput.addEventListener('input', () => {
    v.s.q = v.searchInput.value;
    v.render();
  });
  v.inboxList = h('ul', { class: 'ib-inboxes', 'aria-label': COPY.inboxesLabel });
  v.savedCount = h('span', { class: 'ib-inbox-count', hidden: true });
  v.savedBtn = h('button', {
    class: 'ib-saved', type: 'button', 'aria-pressed': 'false',
    onClick: (e) => v.showSaved(e),
  }, h('span', { class: 'ib-saved-word', text: COPY.saved }), v.savedCount);
  v.moreBtn = h('button', {
    class: 'ib-more', type: 'button', 'aria-haspopup': 'menu', 'aria-expanded': 'false', 'aria-label': COPY.more,
    onClick: () => v.more.toggle(),
  }, dotsIcon());
  v.avatars = new Map();
  wireDrag(v);
  return h('nav', { class: 'ib-rail' },
    h('label', { class: 'ib-srch' }, svgIcon(['M7 12a5 5 0 1 0 0-10 5 5 0 0 0 0 10z', 'M10.8 10.8 14 14'], 14), v.searchInput),
    v.inboxList,
    h('div', { class: 'ib-rail-foot' }, v.savedBtn, v.moreBtn));
}

function entry(v, inbox, now) {
  const count = inboxCount(inbox);
  const pressed = v.s.inbox === inbox.agent && !v.onboardingShown;
  let av = v.avatars.get(inbox.agent);
  if (!av) {
    av = h('span', { class: 'ib-inbox-av', 'aria-hidden': 'true' });
    v.avatars.set(inbox.agent, av);
  }
  paintAvatar(av, inbox.avatar, lettersFor(inbox), { iconSize: 14 });
  const empty = listing(inbox, now).flat.length === 0;
  const btn = h('button', {
    class: 'ib-inbox', type: 'button', 'aria-pressed': String(pressed), 'aria-label': COPY.inboxLabel(inbox.name, count),
    title: inbox.name !== inbox.agent ? `${inbox.name} (${inbox.agent})` : inbox.name,
    draggable: inbox.parked ? null : 'true',
    dataset: empty ? { agent: inbox.agent, empty: 'true' } : { agent: inbox.agent },
    onClick: (e) => v.pickInbox(inbox.agent, e),
  },
  h('span', { class: 'ib-inbox-key mono', text: inbox.digit || '' }),
  av,
  h('span', { class: 'ib-inbox-name', text: inbox.name }),
  h('span', { class: 'ib-inbox-count mono', text: String(count), hidden: count === 0 }));
  const li = h('li', { class: 'ib-inbox-li', dataset: inbox.parked ? { agent: inbox.agent, parked: 'true' } : { agent: inbox.agent } }, btn);
  if (v.search && !v.search.inboxes.has(inbox.agent)) li.hidden = true;
  return li;
}

export function drawRail(v, now) {
  const m = v.hub.model;
  const list = v.inboxList;
  const scroll = list.scrollLeft;
  clear(list);
  const savedShown = v.s.inbox === 'saved' && !v.onboardingShown;
  v.savedBtn.setAttribute('aria-pressed', String(savedShown));
  const n = m && m.available ? m.saved.length : 0;
  v.savedCount.textContent = n > 0 ? String(n) : '';
  v.savedCount.hidden = n === 0;
  if (!m || m.available !== true) return;
  const parked = parkedInboxes(m);
  const seen = new Set(m.inboxes.map((x) => x.agent));
  for (const agent of [...v.avatars.keys()]) if (!seen.has(agent)) v.avatars.delete(agent);
  for (const inbox of activeInboxes(m)) list.appendChild(entry(v, inbox, now));
  if (parked.length > 0) {
    if (parked.some((x) => x.agent === v.s.inbox)) v.s.inactiveOpen = true;
    const anyShown = !v.search || parked.some((x) => v.search.inboxes.has(x.agent));
    list.appendChild(h('li', { class: 'ib-inactive', hidden: !anyShown }, h('button', {
      class: 'ib-inactive-toggle', type: 'button', 'aria-expanded': String(v.s.inactiveOpen), title: COPY.inactiveHint,
      onClick: () => v.toggleInactive(),
    }, h('span', { class: 'ib-chev', 'aria-hidden': 'true' }, chevronIcon('right')), COPY.inactive(parked.length))));
    for (const inbox of parked) {
      const li = entry(v, inbox, now);
      if (!v.s.inactiveOpen) li.hidden = true;
      list.appendChild(li);
    }
  }
  list.scrollLeft = scroll;
}

// The visible inboxes for the keys: those the search shows, active ones and
// the parked ones while Inactive is unfolded, in rail order.
export function visibleInboxes(v) {
  const m = v.hub.model;
  if (!m || m.available !== true) return [];
  const shown = (x) => !v.search || v.search.inboxes.has(x.agent);
  const out = activeInboxes(m).filter(shown);
  if (v.s.inactiveOpen) out.push(...parkedInboxes(m).filter(shown));
  return out.map((x) => ({ agent: x.agent, digit: x.digit }));
}

// The new order when `agent` is dropped before or after `target`.
export function dropOrder(model, agent, target, after) {
  const order = activeInboxes(model).map((x) => x.agent).filter((a) => a !== agent);
  const at = order.indexOf(target);
  if (at === -1) return null;
  order.splice(after ? at + 1 : at, 0, agent);
  return order;
}

function clearMarks(v) {
  for (const li of v.inboxList.querySelectorAll('[data-dragging],[data-drop]')) {
    delete li.dataset.dragging;
    delete li.dataset.drop;
  }
}

function targetLi(v, e) {
  const li = e.target && e.target.closest ? e.target.closest('.ib-inbox-li') : null;
  if (!li || li.dataset.parked || li.dataset.agent === v.s.drag) return null;
  return li;
}

function isAfter(v, li, e) {
  const r = li.getBoundingClientRect();
  const row = getComputedStyle(v.inboxList).flexDirection === 'row';
  return row ? e.clientX > r.left + r.width / 2 : e.clientY > r.top + r.height / 2;
}

function wireDrag(v) {
  const list = v.inboxList;
  list.addEventListener('dragstart', (e) => {
    const btn = e.target && e.target.closest ? e.target.closest('.ib-inbox[draggable="true"]') : null;
    if (!btn) return;
    v.s.drag = btn.dataset.agent;
    e.dataTransfer.setData('text/plain', btn.dataset.agent);
    e.dataTransfer.effectAllowed = 'move';
    btn.parentElement.dataset.dragging = 'true';
  });
  list.addEventListener('dragover', (e) => {
    if (!v.s.drag) return;
    const li = targetLi(v, e);
    for (const x of list.querySelectorAll('[data-drop]')) if (x !== li) delete x.dataset.drop;
    if (!li) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    li.dataset.drop = isAfter(v, li, e) ? 'after' : 'before';
  });
  list.addEventListener('drop', (e) => {
    const agent = v.s.drag;
    const li = targetLi(v, e);
    if (!agent || !li) return;
    e.preventDefault();
    const order = dropOrder(v.hub.model, agent, li.dataset.agent, isAfter(v, li, e));
    v.s.drag = null;
    clearMarks(v);
    if (order) v.tools.moveTo(order, agent);
  });
  const end = () => {
    v.s.drag = null;
    clearMarks(v);
    v.render();
  };
  list.addEventListener('dragend', end);
  list.addEventListener('dragleave', (e) => {
    if (!list.contains(e.relatedTarget)) clearMarks(v);
  });
}
