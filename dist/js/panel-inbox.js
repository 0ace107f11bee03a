// The Inbox in the panel: its first tab, following the Agent Inbox store
// live. A snapshot that says available mounts the tab, the view and the edge
// strip; one that says not available takes them out again (the view object
// is kept, so its selection comes back with it).
//
// The functions below share one record `m` of the Inbox's own state: the
// panel `p`, the module loader, the hub and the Inbox texts once loaded, the
// view, the tab, the loaded view and strip modules and the mounting that
// runs.

import { h } from './dom.js';
import { delay, quietly } from './panel-util.js';

const INBOX_WAIT_MS = 500;

export function hasStore(bridge) {
  const ai = bridge ? bridge.agentInbox : null;
  return ai !== null && typeof ai === 'object' && typeof ai.snapshot === 'function';
}

function buildTab(m) {
  const count = h('span', { class: 'sw-count mono', 'aria-hidden': 'true', hidden: true });
  const tab = h('button', {
    class: 'sw',
    type: 'button',
    'aria-pressed': 'false',
    'aria-label': 'Inbox',
    dataset: { tool: 'inbox' },
    onClick: (e) => {
      m.p.userPicks += 1;
      m.p.tools.selectTool('inbox', { focus: e.detail !== 0 });
    },
  }, h('span', { class: 'sw-full', text: 'Inbox' }), h('span', { class: 'sw-short', text: 'Inbox' }), count);
  tab.countEl = count;
  return tab;
}

function label(m, n) {
  if (m.copy && typeof m.copy.inboxLabel === 'function') {
    const t = quietly(() => m.copy.inboxLabel('Inbox', n));
    if (typeof t === 'string' && t) return t;
  }
  return `Inbox, ${n} waiting`;
}

function renderTabCount(m) {
  if (!m.tab) return;
  const counts = m.hub ? quietly(() => m.hub.counts()) : null;
  const n = counts && Number.isFinite(counts.total) && counts.total > 0 ? Math.floor(counts.total) : 0;
  m.tab.countEl.textContent = n > 0 ? String(n) : '';
  m.tab.countEl.hidden = n === 0;
  m.tab.setAttribute('aria-label', n > 0 ? label(m, n) : 'Inbox');
}

async function load(m, path) {
  try {
    return await m.importer(path);
  } catch (e) {
    return null;
  }
}

async function mount(m, openIf) {
  const { p } = m;
  if (!m.viewMod) {
    m.viewMod = await (m.viewLoad || load(m, './inbox-view.js'));
    m.viewLoad = null;
  }
  if (!m.viewMod) return false;
  if (m.stripMod === undefined) {
    m.stripMod = await (m.stripLoad || load(m, './edge-strip.js'));
    m.stripLoad = null;
  }
  if (!m.hub || m.hub.available !== true) return false;
  if (!m.view) {
    const v = quietly(() => m.viewMod.createInboxView(p.ctx, m.hub));
    if (!v || typeof v !== 'object' || !v.el) return false;
    m.view = v;
    v.el.dataset.tool = 'inbox';
  }
  // The footer rows are measured once, after the tab and the view are in:
  // each step measuring them would lay the page out again.
  p.footer.hold();
  try {
    p.tools.register('inbox', m.view);
    p.popovers.renderPrivLine();
    if (!m.tab) m.tab = buildTab(m);
    const { switcher } = p.el;
    if (switcher.firstElementChild !== m.tab) switcher.insertBefore(m.tab, switcher.firstChild);
    m.tab.setAttribute('aria-pressed', String(p.state.tool === 'inbox'));
    renderTabCount(m);
    p.tools.renderTabKeys();
    p.bar.mountStrip(m.stripMod);
    if (typeof openIf === 'function' && openIf()) p.tools.selectTool('inbox', { save: false });
  } finally {
    p.footer.release();
  }
  return true;
}

// One mounting at a time: a call while one runs shares its promise.
function show(m, openIf) {
  if (m.mounting) return m.mounting;
  m.mounting = mount(m, openIf).finally(() => {
    m.mounting = null;
  });
  return m.mounting;
}

function hide(m) {
  const { p } = m;
  if (!p.tools.view('inbox')) return;
  if (p.state.tool === 'inbox') p.tools.selectTool('prerun', { save: false });
  p.tools.register('inbox', null);
  p.popovers.renderPrivLine();
  m.view.el.remove();
  if (m.tab) m.tab.remove();
  p.bar.unmountStrip();
  p.tools.renderTabKeys();
  p.bar.renderBar();
}

function inboxName(m, agent) {
  const model = m.hub && m.hub.model;
  const list = model && Array.isArray(model.inboxes) ? model.inboxes : [];
  const found = list.find((x) => x && x.agent === agent);
  return found && found.name ? found.name : null;
}

// A runner's finished result is confirmed in the footer.
function reviewLine(m, reviews) {
  const last = reviews[reviews.length - 1] || {};
  const who = last.runner || inboxName(m, last.agent) || last.agent;
  return m.copy && m.copy.flash && typeof m.copy.flash.runnerFinished === 'function'
    ? quietly(() => m.copy.flash.runnerFinished(who))
    : `${who} finished. Result ready to review.`;
}

function onChange(m, info) {
  const { p, hub } = m;
  if (!hub) return;
  const shown = !!p.tools.view('inbox');
  if (hub.available === true && !shown) {
    show(m, null);
    return;
  }
  if (hub.available !== true) {
    hide(m);
    return;
  }
  renderTabCount(m);
  p.footer.refreshStatus();
  const shrunk = p.state.layout === 'shrink';
  const reviews = info && Array.isArray(info.reviews) ? info.reviews : [];
  if (reviews.length > 0 && !shrunk) p.footer.flash(reviewLine(m, reviews));
  const arrivals = shrunk && info && Array.isArray(info.arrivals)
    ? info.arrivals.map((a) => a && a.agent).filter(Boolean)
    : [];
  p.bar.syncStrip(arrivals);
}

// Loads the Inbox's modules, asks for the first snapshot and mounts the
// Inbox: opened when it answers available within 500 ms and the settings
// want it (and the person has picked no tool since boot), else only added.
// The 500 ms end when the answer arrives: reading a large store into the
// model takes longer, and the person's wait is the same either way.
async function start(m, { openIt }) {
  const { p } = m;
  if (!hasStore(p.bridge)) return;
  let hubMod;
  let copyMod;
  try {
    [hubMod, copyMod] = await Promise.all([m.importer('./inbox-bridge.js'), m.importer('./inbox-copy.js')]);
  } catch (e) {
    return;
  }
  m.hub = quietly(() => hubMod.createInbox(p.bridge)) || null;
  if (!m.hub) return;
  // The view's modules load while the store answers, so a mounting the
  // answer starts does not wait for them.
  m.viewLoad = load(m, './inbox-view.js');
  m.stripLoad = load(m, './edge-strip.js');
  m.copy = copyMod.COPY || null;
  let arrived;
  const answer = new Promise((resolve) => {
    arrived = resolve;
  });
  const first = Promise.resolve()
    .then(() => m.hub.init({ arrived: (s) => arrived(s !== null && typeof s === 'object' && s.available === true) }))
    .then((v) => v === true, () => false);
  // An answer that never comes (or fails) ends the race with the first.
  first.then((v) => arrived(v));
  const inTime = await Promise.race([answer.then((v) => ({ v })), delay(INBOX_WAIT_MS).then(() => null)]);
  // A tool the person picked since boot always wins over the Inbox.
  if (inTime && inTime.v && (await first)) await show(m, () => openIt && p.userPicks === 0);
  quietly(() => m.hub.onChange((model, info) => onChange(m, info)));
  quietly(() => m.hub.start());
  if (!inTime && (await first)) await show(m, null);
}

export function mountInbox(p, { importer = (path) => import(path) } = {}) {
  const m = { p, importer, hub: null, copy: null, view: null, tab: null, viewMod: null, stripMod: undefined, viewLoad: null, stripLoad: null, mounting: null };
  return {
    start: (opts) => start(m, opts),
    hub: () => m.hub,
    update() {},
    destroy: () => hide(m),
  };
}
