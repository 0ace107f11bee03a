// The Inbox tab's rail: the search field, one button per agent inbox (the
// active ones, then an Inactive section with the parked ones), Saved and
// the More button; and reordering agents by dragging their buttons. Works
// on the view's record `v` (see inbox-view.js). Agent names enter the page
// as text only; avatars are repainted only when they change.

import { h } from './dom.js';
import { COPY } from './inbox-copy.js';
import { activeInboxes, parkedInboxes, inboxCount } from './inbox-listing.js';
import { listed } from './inbox-list.js';
import { placeChildren } from './inbox-rows.js';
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
  v.entries = new Map();
  wireDrag(v);
  return h('nav', { class: 'ib-rail' },
    h('label', { class: 'ib-srch' }, svgIcon(['M7 12a5 5 0 1 0 0-10 5 5 0 0 0 0 10z', 'M10.8 10.8 14 14'], 14), v.searchInput),
    v.inboxList,
    h('div', { class: 'ib-rail-foot' }, v.savedBtn, v.moreBtn));
}

// Sets an attribute (null removes it) only when it differs, so an entry that
// did not change is left alone.
function setAttr(el, name, value) {
  if (value === null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else if (el.getAttribute(name) !== value) {
    el.setAttribute(name, value);
  }
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// One rail entry per agent, made once and updated in place at each redraw,
// so a focused inbox button stays the same element.
function entry(v, before, inbox, now) {
  let e = before.get(inbox.agent);
  if (!e) {
    const av = h('span', { class: 'ib-inbox-av', 'aria-hidden': 'true' });
    const key = h('span', { class: 'ib-inbox-key mono' });
    const name = h('span', { class: 'ib-inbox-name' });
    const count = h('span', { class: 'ib-inbox-count mono' });
    const btn = h('button', {
      class: 'ib-inbox', type: 'button', dataset: { agent: inbox.agent },
      onClick: (ev) => v.pickInbox(inbox.agent, ev),
    }, key, av, name, count);
    const li = h('li', { class: 'ib-inbox-li', dataset: { agent: inbox.agent } }, btn);
    e = { li, btn, av, key, name, count };
  }
  v.entries.set(inbox.agent, e);
  const n = inboxCount(inbox);
  paintAvatar(e.av, inbox.avatar, lettersFor(inbox), { iconSize: 14 });
  setAttr(e.btn, 'aria-pressed', String(v.s.inbox === inbox.agent && !v.onboardingShown));
  setAttr(e.btn, 'aria-label', COPY.inboxLabel(inbox.name, n));
  setAttr(e.btn, 'title', inbox.name !== inbox.agent ? `${inbox.name} (${inbox.agent})` : inbox.name);
  setAttr(e.btn, 'draggable', inbox.parked ? null : 'true');
  setAttr(e.btn, 'data-empty', listed(inbox, now).flat.length === 0 ? 'true' : null);
  setAttr(e.li, 'data-parked', inbox.parked ? 'true' : null);
  setText(e.key, inbox.digit || '');
  setText(e.name, inbox.name);
  setText(e.count, String(n));
  e.count.hidden = n === 0;
  e.li.hidden = (!!v.search && !v.search.inboxes.has(inbox.agent)) || (inbox.parked && !v.s.inactiveOpen);
  return e.li;
}

function inactiveEntry(v, parked) {
  if (!v.inactive) {
    v.inactiveWord = document.createTextNode('');
    v.inactiveBtn = h('button', {
      class: 'ib-inactive-toggle', type: 'button', title: COPY.inactiveHint,
      onClick: () => v.toggleInactive(),
    }, h('span', { class: 'ib-chev', 'aria-hidden': 'true' }, chevronIcon('right')), v.inactiveWord);
    v.inactive = h('li', { class: 'ib-inactive' }, v.inactiveBtn);
  }
  setAttr(v.inactiveBtn, 'aria-expanded', String(v.s.inactiveOpen));
  const word = COPY.inactive(parked.length);
  if (v.inactiveWord.data !== word) v.inactiveWord.data = word;
  v.inactive.hidden = !!v.search && !parked.some((x) => v.search.inboxes.has(x.agent));
  return v.inactive;
}

export function drawRail(v, now) {
  const m = v.hub.model;
  const savedShown = v.s.inbox === 'saved' && !v.onboardingShown;
  setAttr(v.savedBtn, 'aria-pressed', String(savedShown));
  const n = m && m.available ? m.saved.length : 0;
  setText(v.savedCount, n > 0 ? String(n) : '');
  v.savedCount.hidden = n === 0;
  const kids = [];
  // Entries of agents that are gone are dropped with their avatars.
  const before = v.entries;
  v.entries = new Map();
  if (m && m.available === true) {
    const parked = parkedInboxes(m);
    if (parked.some((x) => x.agent === v.s.inbox)) v.s.inactiveOpen = true;
    for (const inbox of activeInboxes(m)) kids.push(entry(v, before, inbox, now));
    if (parked.length > 0) {
      kids.push(inactiveEntry(v, parked));
      for (const inbox of parked) kids.push(entry(v, before, inbox, now));
    }
  }
  placeChildren(v.inboxList, kids);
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
