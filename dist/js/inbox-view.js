// The Inbox tab: three columns that never move (the rail of agent inboxes,
// the list of the chosen inbox or of Saved, and the open item), the
// selection, the search, the panel keys and the redraw that follows every
// snapshot. It reads the hub's model and changes nothing itself: every
// change is a hub command whose answer carries the new snapshot.
//
// The view's state is one record `v`; the rail, the list column, the More
// menu and the narrow layouts are drawn by the modules imported below. The
// open item pane (with the verdicts, results and redaction gate it draws and
// the engines behind them) loads once the first list is drawn: the list
// needs none of it.

import { h } from './dom.js';
import { COPY, footerStatus } from './inbox-copy.js';
import { search, nextDeadline, parkedInboxes } from './inbox-listing.js';
import { itemKey, refKey } from './inbox-normalize.js';
import { keyReducer, narrowKey } from './inbox-actions.js';
import { createInboxTools } from './inbox-agents.js';
import { buildRail, drawRail, visibleInboxes } from './inbox-rail.js';
import { settle, firstInbox, detailModel, drawList, shownRowKeys, nextWaiting, warmTones, listed } from './inbox-list.js';
import { fillRows, rowOf } from './inbox-rows.js';
import { createMore } from './inbox-more.js';
import { buildBack, syncPane, openPane, goBack, markEdges, revealChip, revealDetail } from './inbox-layout.js';

const quietly = (fn) => {
  try {
    return fn();
  } catch (e) {
    return undefined;
  }
};

// A stand-in for an open item pane that failed to start: its line only.
function quietDetail(host) {
  const el = h('article', { class: 'ibd', tabindex: '-1' });
  host.appendChild(el);
  return {
    render(m) {
      el.textContent = m && m.text ? m.text : '';
    },
    primary() {},
    focus: () => el.focus({ preventScroll: true }),
    clearMemory() {},
    newSaved() {},
    editing: () => false,
    destroy: () => el.remove(),
  };
}

// The open item pane until its module is in: it shows a plain line (no
// store, no matches) as the pane does and is empty otherwise, and keeps what
// it was asked to show, so the loaded pane starts from there.
function waitingDetail(host) {
  const el = h('article', { class: 'ibd', tabindex: '-1', 'aria-busy': 'true', dataset: { kind: 'none' } });
  host.appendChild(el);
  const w = {
    model: null,
    startSaved: false, // a new saved item was asked for
    el,
    render(m) {
      w.model = m || null;
      const line = w.model && w.model.kind === 'none' && w.model.text ? w.model.text : '';
      el.replaceChildren(...(line ? [h('div', { class: 'ibd-empty' }, h('p', { class: 'ibd-empty-line', text: line }))] : []));
    },
    primary() {},
    focus: () => el.focus({ preventScroll: true }),
    clearMemory() {
      w.startSaved = false;
    },
    newSaved() {
      w.startSaved = true;
    },
    editing: () => w.startSaved,
    destroy: () => el.remove(),
  };
  return w;
}

function detailDeps(v) {
  const { hub } = v;
  const next = () => {
    const d = detailModel(v, hub.now());
    if (d.kind !== 'item') return;
    const n = nextWaiting(hub.model, d.inbox.agent, d.item, hub.now());
    if (!n) return;
    v.s.inbox = n.inbox;
    v.s.selected = itemKey(n.item);
    render(v, { scroll: true });
  };
  return {
    hub, ctx: v.ctx, flash: v.say, next, onSavedChanged: (ref) => {
      if (ref && refKey(ref)) {
        v.s.inbox = 'saved';
        v.s.selected = refKey(ref);
      }
      render(v);
    },
  };
}

// Loads the open item pane once (a literal path, so that a bundler follows
// it) and puts it in the stand-in's place, showing what the stand-in was
// last asked to show. A pane that fails to load or start leaves the plain
// line stand-in.
function loadDetail(v) {
  if (v.detailLoad) return;
  v.detailLoad = import('./inbox-detail.js').then((mod) => mod.createDetail, () => null).then((createDetail) => {
    const w = v.detail;
    if (v.destroyed) return;
    const focused = w.el.contains(document.activeElement);
    w.destroy();
    v.detail = (createDetail && quietly(() => createDetail(v.detailHost, detailDeps(v)))) || quietDetail(v.detailHost);
    quietly(() => v.detail.render(w.model));
    if (w.startSaved) quietly(() => v.detail.newSaved());
    if (focused) quietly(() => v.detail.focus());
  });
}

const isOnboarding = (v) => {
  const m = v.hub.model;
  return !!m && m.available === true && !m.error && m.inboxes.length === 0 && !v.s.savedOpened;
};

// What had focus, so a redraw can put it back.
function focusMark(v) {
  const a = document.activeElement;
  if (!a || !v.el.contains(a) || v.detailHost.contains(a)) return null;
  const c = a.classList;
  if (c.contains('ib-row')) return { sel: '.ib-row[aria-current="true"]' };
  if (c.contains('ib-inbox')) return { sel: `.ib-inbox[data-agent="${CSS.escape(a.dataset.agent)}"]` };
  if (c.contains('ib-inbox-manage')) return { sel: `.ib-inbox-manage[data-agent="${CSS.escape(a.dataset.agent)}"]` };
  if (c.contains('ib-approve-all')) return { sel: `.ib-approve-all[data-run="${CSS.escape(a.dataset.run)}"]` };
  for (const k of ['ib-inactive-toggle', 'ib-setup', 'ib-runby']) if (c.contains(k)) return { sel: `.${k}` };
  return null;
}

function render(v, { focusRow = false, scroll = false } = {}) {
  if (!v.s.shown) return;
  if (v.frame !== null) {
    cancelAnimationFrame(v.frame);
    v.frame = null;
  }
  const m = v.hub.model;
  const now = v.hub.now();
  const had = focusMark(v);
  v.search = m && m.available && v.s.q.trim() !== '' ? search(m, v.s.q) : null;
  if (m && m.available === true) Object.assign(v.s, settle(v.s, m, v.search, now));
  v.onboardingShown = isOnboarding(v);
  const sameList = v.lastList === v.s.inbox;
  // Read only where it is put back (the same list drawn again): reading it
  // lays the whole view out, before anything of the new list is drawn.
  const listScroll = sameList ? v.listEl.scrollTop : 0;
  if (!v.s.drag) drawRail(v, now);
  if (v.onboardingShown && !v.onboardEl) v.onboardEl = v.tools.onboarding(m);
  if (!v.onboardingShown) v.onboardEl = null;
  drawList(v, now, v.onboardingShown ? v.onboardEl : null);
  if (v.tools.isOpen()) {
    const agent = v.tools.agentOf();
    v.tools.reanchor(v.el.querySelector(`.ib-inbox-manage[data-agent="${CSS.escape(agent)}"]`));
  }
  v.el.dataset.view = v.onboardingShown ? 'onboard' : v.s.inbox === 'saved' ? 'saved' : 'inbox';
  syncPane(v);
  if (sameList) v.listEl.scrollTop = listScroll;
  v.lastList = v.s.inbox;
  fillRows(v, scroll ? v.s.selected : null);
  quietly(() => v.detail.render(v.onboardingShown ? null : detailModel(v, now)));
  loadDetail(v);
  const row = rowOf(v, v.s.selected);
  if (focusRow && row) row.focus({ preventScroll: true });
  else if (had) {
    const x = v.el.querySelector(had.sel);
    (x || v.el).focus({ preventScroll: true });
  }
  if (scroll) {
    if (row) row.scrollIntoView({ block: 'nearest' });
    const pressed = v.inboxList.querySelector('.ib-inbox[aria-pressed="true"]');
    if (pressed) revealChip(v, pressed);
    revealDetail(v);
  }
  // The fades are read from the laid-out boxes in the next frame, so a redraw
  // forces no layout of its own.
  if (!v.fadeFrame) {
    v.fadeFrame = requestAnimationFrame(() => {
      v.fadeFrame = 0;
      markEdges(v.listEl);
      markEdges(v.inboxList);
    });
  }
  arm(v, now);
  warmTones(v, now);
}

function arm(v, now) {
  clearTimeout(v.timer);
  v.timer = null;
  if (!v.s.shown) return;
  const at = nextDeadline(v.hub.model, now, listed);
  if (at === null) return;
  v.timer = setTimeout(() => render(v), Math.max(16, at + 5 - now));
}

const pointerClick = (e) => e && e.detail !== 0;

function pickInbox(v, agent, e) {
  if (v.s.inbox !== agent) v.s.selected = null;
  v.s.inbox = agent;
  v.s.pane = 'list';
  render(v, { scroll: true });
  if (pointerClick(e)) v.el.focus({ preventScroll: true });
}

function openEntry(v, key, e) {
  v.s.selected = key;
  if (v.el.dataset.pane) {
    openPane(v);
    return;
  }
  render(v);
  if (pointerClick(e)) v.el.focus({ preventScroll: true });
}

// Holding Return never walks through a run.
function isTextTarget(t) {
  return !!t && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));
}

function keyTarget(t) {
  if (!t || !t.tagName) return {};
  return {
    tag: t.tagName, editable: t.isContentEditable, role: t.getAttribute('role'), className: typeof t.className === 'string' ? t.className : '',
    foldable: t.dataset ? t.dataset.foldable === 'true' : false,
  };
}

function onKey(v, e, fromDocument) {
  if (!v.s.shown || e.defaultPrevented) return;
  if (fromDocument) {
    if (e.target !== document.body && e.target !== document.documentElement) return;
    if (!v.el.isConnected || v.el.hidden || v.el.offsetParent === null) return;
  }
  if (e.key === 'Enter' && e.repeat && !isTextTarget(e.target)) {
    e.preventDefault();
    return;
  }
  if (v.more.handleKey(e)) return;
  if (v.tools.handleKey(e)) return;
  const btn = e.target && e.target.classList && e.target.classList.contains('ib-inbox') ? e.target : null;
  if (btn && e.altKey && !e.ctrlKey && !e.metaKey && ['ArrowUp', 'ArrowLeft', 'ArrowDown', 'ArrowRight'].includes(e.key)) {
    e.preventDefault();
    const agent = btn.dataset.agent;
    const moved = v.tools.move(agent, e.key === 'ArrowUp' || e.key === 'ArrowLeft' ? -1 : 1);
    if (moved) Promise.resolve(moved).then(() => quietly(() => v.el.querySelector(`.ib-inbox[data-agent="${CSS.escape(agent)}"]`).focus()));
    return;
  }
  if ([...document.querySelectorAll('[role="dialog"],[role="alertdialog"]')].some((d) => !d.hidden && d.offsetParent !== null && !v.el.contains(d))) return;
  const key = { key: e.key, altKey: e.altKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, repeat: e.repeat, target: keyTarget(e.target) };
  if (v.el.dataset.pane) {
    const n = narrowKey(v.s.pane, key, { selected: v.s.selected });
    if (n === 'back') {
      e.preventDefault();
      goBack(v);
      return;
    }
    if (n === 'open') {
      e.preventDefault();
      openPane(v);
      return;
    }
    if (n === 'ignore') {
      e.preventDefault();
      return;
    }
  }
  const rowHadFocus = !!(e.target && e.target.classList && e.target.classList.contains('ib-row'));
  const r = keyReducer({ inbox: v.s.inbox, selected: v.s.selected, menu: v.s.menu }, key, { inboxes: visibleInboxes(v), rows: shownRowKeys(v) });
  if (!r.effect) return;
  e.preventDefault();
  switch (r.effect) {
    case 'closeMenu':
      v.more.close(true);
      break;
    case 'primary':
      v.detail.primary();
      break;
    case 'select':
      v.s.selected = r.state.selected;
      render(v, { focusRow: rowHadFocus, scroll: true });
      break;
    case 'inbox':
      v.s.inbox = r.state.inbox;
      v.s.selected = null;
      v.s.pane = 'list';
      if (v.s.inbox === 'saved') v.s.savedOpened = true;
      render(v, { focusRow: rowHadFocus, scroll: true });
      break;
    default:
      break;
  }
}

export function createInboxView(ctx, hub) {
  const v = {
    ctx: ctx || {}, hub, detail: null, detailLoad: null, destroyed: false, timer: null, frame: null, tones: new Map(), warming: false, warmedFor: null, fadeFrame: 0, search: null, onboardEl: null, onboardingShown: false, lastList: null,
    rows: null, rowLists: new Map(), groupHeads: new Map(), rowEls: new Map(), pitch: {},
    s: {
      inbox: null, selected: null, menu: false, confirm: false, q: '', shown: false, inactiveOpen: false,
      savedOpened: false, drag: null, pane: 'list',
    },
  };
  v.say = (text) => {
    if (typeof v.ctx.flash === 'function') v.ctx.flash(text);
    else if (typeof v.ctx.toast === 'function') v.ctx.toast(text);
  };
  v.render = (opts) => render(v, opts);
  v.pickInbox = (agent, e) => pickInbox(v, agent, e);
  v.openEntry = (key, e) => openEntry(v, key, e);
  v.goBack = () => goBack(v);
  v.showSaved = (e) => {
    v.s.savedOpened = true;
    pickInbox(v, 'saved', e);
  };
  v.toggleInactive = () => {
    v.s.inactiveOpen = !v.s.inactiveOpen;
    if (!v.s.inactiveOpen && parkedInboxes(hub.model).some((x) => x.agent === v.s.inbox)) {
      v.s.inbox = firstInbox(hub.model);
      v.s.selected = null;
    }
    render(v);
  };
  v.showNewInbox = (agent) => {
    pickInbox(v, agent);
    const b = v.el.querySelector(`.ib-inbox[data-agent="${CSS.escape(agent)}"]`);
    if (b) b.focus({ preventScroll: true });
  };
  v.startNewSaved = () => {
    v.s.savedOpened = true;
    v.s.inbox = 'saved';
    v.s.pane = 'detail';
    render(v);
    v.detail.newSaved();
  };

  const rail = buildRail(v);
  v.head = h('div', { class: 'ib-head' });
  v.progressEl = h('div', { class: 'ib-progress', role: 'progressbar', 'aria-valuemin': '0', hidden: true }, h('span'));
  v.groupsEl = h('div', { class: 'ib-groups' });
  v.listEl = h('section', { class: 'ib-list', 'aria-label': COPY.tab }, v.head, v.progressEl, v.groupsEl);
  const back = buildBack(v);
  v.detailHost = h('div', { class: 'ib-detail' });
  v.el = h('section', { class: 'view ib', tabindex: '-1', 'aria-label': COPY.tab, dataset: { tool: 'inbox', view: 'inbox' } },
    rail, v.listEl, back, v.detailHost);
  v.more = createMore(v);
  v.el.appendChild(v.more.el);
  v.tools = createInboxTools({
    el: v.el, hub, say: v.say, model: () => hub.model, render: () => render(v), select: (agent) => v.showNewInbox(agent),
  });
  v.el.append(v.tools.menu, v.tools.fileInput);
  v.detail = waitingDetail(v.detailHost);

  v.el.addEventListener('keydown', (e) => onKey(v, e, false));
  const docKey = (e) => onKey(v, e, true);
  document.addEventListener('keydown', docKey);
  v.inboxList.addEventListener('focusin', (e) => {
    if (e.target.classList.contains('ib-inbox') && e.target.matches(':focus-visible')) revealChip(v, e.target);
  });
  const fades = () => {
    markEdges(v.listEl);
    markEdges(v.inboxList);
  };
  v.listEl.addEventListener('scroll', () => {
    if (!v.s.shown) return;
    fillRows(v);
    fades();
  }, { passive: true });
  v.inboxList.addEventListener('scroll', fades, { passive: true });
  if (typeof ResizeObserver === 'function') {
    v.resize = new ResizeObserver(() => {
      if (v.s.shown) {
        fillRows(v);
        fades();
      }
      v.more.place();
    });
    v.resize.observe(v.listEl);
    v.resize.observe(v.inboxList);
  }
  if (typeof v.ctx.onLayout === 'function') {
    let last = quietly(() => v.ctx.layout());
    v.ctx.onLayout((arrangement) => {
      if (arrangement === last) return;
      last = arrangement;
      v.s.pane = 'list';
      render(v, { scroll: true });
    });
  }
  // Checks that arrive as bodies load redraw once per frame; a new snapshot
  // redraws at once.
  const off = hub.onChange((model, info) => {
    if (!v.s.shown) return;
    if (info && info.checks) {
      if (v.frame === null) {
        v.frame = requestAnimationFrame(() => {
          v.frame = null;
          render(v);
        });
      }
      return;
    }
    render(v);
  });

  return {
    el: v.el,
    show() {
      v.s.shown = true;
      render(v, { scroll: true });
    },
    hide() {
      v.s.shown = false;
      v.more.close(false);
      v.tools.close(false);
      clearTimeout(v.timer);
      v.timer = null;
    },
    focus() {
      v.el.focus({ preventScroll: true });
    },
    statusText: () => footerStatus(quietly(() => hub.counts())),
    clearInput() {
      quietly(() => v.detail.clearMemory());
      v.s.q = '';
      v.searchInput.value = '';
      render(v);
    },
    barInfo: () => null,
    selectInbox(agent) {
      if (agent === 'saved') v.s.savedOpened = true;
      else if (!hub.model || !hub.model.inboxes.some((x) => x.agent === agent)) return;
      if (v.s.inbox !== agent) v.s.selected = null;
      v.s.inbox = agent;
      v.s.pane = 'list';
      render(v, { scroll: true });
    },
    destroy() {
      v.destroyed = true;
      off();
      document.removeEventListener('keydown', docKey);
      clearTimeout(v.timer);
      if (v.resize) v.resize.disconnect();
      quietly(() => v.detail.destroy());
    },
  };
}
