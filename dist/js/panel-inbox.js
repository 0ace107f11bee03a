// The Inbox in the panel: its first tab, following the Agent Inbox store
// live. A snapshot that says available mounts the tab, the view and the edge
// strip; one that says not available takes them out again (the view object
// is kept, so its selection comes back with it).

import { h } from './dom.js';
import { delay, quietly } from './panel-util.js';

const INBOX_WAIT_MS = 500;

export function hasStore(bridge) {
  const ai = bridge ? bridge.agentInbox : null;
  return ai !== null && typeof ai === 'object' && typeof ai.snapshot === 'function';
}

export function mountInbox(p, { importer = (path) => import(path) } = {}) {
  const { switcher } = p.el;
  let hub = null;
  let copy = null;
  let view = null;
  let tab = null;
  let viewMod = null;
  let stripMod;
  let mounting = null;

  function buildTab() {
    const count = h('span', { class: 'sw-count mono', 'aria-hidden': 'true', hidden: true });
    const t = h('button', {
      class: 'sw',
      type: 'button',
      'aria-pressed': 'false',
      'aria-label': 'Inbox',
      dataset: { tool: 'inbox' },
      onClick: (e) => {
        p.userPicks += 1;
        p.tools.selectTool('inbox', { focus: e.detail !== 0 });
      },
    }, h('span', { class: 'sw-full', text: 'Inbox' }), h('span', { class: 'sw-short', text: 'Inbox' }), count);
    t.countEl = count;
    return t;
  }

  function label(n) {
    if (copy && typeof copy.inboxLabel === 'function') {
      const t = quietly(() => copy.inboxLabel('Inbox', n));
      if (typeof t === 'string' && t) return t;
    }
    return `Inbox, ${n} waiting`;
  }

  function renderTabCount() {
    if (!tab) return;
    const counts = hub ? quietly(() => hub.counts()) : null;
    const n = counts && Number.isFinite(counts.total) && counts.total > 0 ? Math.floor(counts.total) : 0;
    tab.countEl.textContent = n > 0 ? String(n) : '';
    tab.countEl.hidden = n === 0;
    tab.setAttribute('aria-label', n > 0 ? label(n) : 'Inbox');
  }

  async function load(path) {
    try {
      return await importer(path);
    } catch (e) {
      return null;
    }
  }

  async function mount(openIf) {
    if (!viewMod) viewMod = await load('./inbox-view.js');
    if (!viewMod) return false;
    if (stripMod === undefined) stripMod = await load('./edge-strip.js');
    if (!hub || hub.available !== true) return false;
    if (!view) {
      const v = quietly(() => viewMod.createInboxView(p.ctx, hub));
      if (!v || typeof v !== 'object' || !v.el) return false;
      view = v;
      v.el.dataset.tool = 'inbox';
    }
    p.tools.register('inbox', view);
    p.popovers.renderPrivLine();
    if (!tab) tab = buildTab();
    if (switcher.firstElementChild !== tab) switcher.insertBefore(tab, switcher.firstChild);
    tab.setAttribute('aria-pressed', String(p.state.tool === 'inbox'));
    renderTabCount();
    p.tools.renderTabKeys();
    p.bar.mountStrip(stripMod);
    if (typeof openIf === 'function' && openIf()) p.tools.selectTool('inbox', { save: false });
    return true;
  }

  // One mounting at a time: a call while one runs shares its promise.
  function show(openIf) {
    if (mounting) return mounting;
    mounting = mount(openIf).finally(() => {
      mounting = null;
    });
    return mounting;
  }

  function hide() {
    if (!p.tools.view('inbox')) return;
    if (p.state.tool === 'inbox') p.tools.selectTool('prerun', { save: false });
    p.tools.register('inbox', null);
    p.popovers.renderPrivLine();
    view.el.remove();
    if (tab) tab.remove();
    p.bar.unmountStrip();
    p.tools.renderTabKeys();
    p.bar.renderBar();
  }

  function inboxName(agent) {
    const model = hub && hub.model;
    const list = model && Array.isArray(model.inboxes) ? model.inboxes : [];
    const found = list.find((x) => x && x.agent === agent);
    return found && found.name ? found.name : null;
  }

  function onChange(model, info) {
    if (!hub) return;
    const shown = !!p.tools.view('inbox');
    if (hub.available === true && !shown) {
      show(null);
      return;
    }
    if (hub.available !== true) {
      hide();
      return;
    }
    renderTabCount();
    p.footer.refreshStatus();
    const shrunk = p.state.layout === 'shrink';
    const reviews = info && Array.isArray(info.reviews) ? info.reviews : [];
    if (reviews.length > 0 && !shrunk) {
      const last = reviews[reviews.length - 1] || {};
      const who = last.runner || inboxName(last.agent) || last.agent;
      const line = copy && copy.flash && typeof copy.flash.runnerFinished === 'function'
        ? quietly(() => copy.flash.runnerFinished(who))
        : `${who} finished. Result ready to review.`;
      p.footer.flash(line);
    }
    const arrivals = shrunk && info && Array.isArray(info.arrivals)
      ? info.arrivals.map((a) => a && a.agent).filter(Boolean)
      : [];
    p.bar.syncStrip(arrivals);
  }

  // Loads the Inbox's modules, asks for the first snapshot and mounts the
  // Inbox: opened when it answers available within 500 ms and the settings
  // want it (and the person has picked no tool since), else only added.
  async function start({ openIt }) {
    if (!hasStore(p.bridge)) return;
    let hubMod;
    let copyMod;
    try {
      [hubMod, copyMod] = await Promise.all([importer('./inbox-bridge.js'), importer('./inbox-copy.js')]);
    } catch (e) {
      return;
    }
    hub = quietly(() => hubMod.createInbox(p.bridge)) || null;
    if (!hub) return;
    copy = copyMod.COPY || null;
    const first = Promise.resolve()
      .then(() => hub.init())
      .then((v) => v === true, () => false);
    const inTime = await Promise.race([first.then((v) => ({ v })), delay(INBOX_WAIT_MS).then(() => null)]);
    // A tool the person picked since boot always wins over the Inbox.
    if (inTime && inTime.v) await show(() => openIt && p.userPicks === 0);
    quietly(() => hub.onChange(onChange));
    quietly(() => hub.start());
    if (!inTime && (await first)) await show(null);
  }

  return {
    start,
    hub: () => hub,
    update() {},
    destroy() {
      hide();
    },
  };
}
