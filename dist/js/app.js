// The main module: boots the page and runs the panel shell that hosts the
// tools. Sections: constants, boot, views and switching, footer, popovers,
// appearance, native events, Inbox mounting, layouts and the shrunk bar,
// the edge strip, the global shortcut, and the update row.

import { getBridge } from './bridge.js';
import { createSettings, formatAccelerator, symbolAccelerator, acceleratorFromEvent } from './settings.js';
import { applyTheme, systemQuery, nextAppearance, normalizeAppearance, appearanceLabel } from './appearance.js';
import { h, say, liveRegion } from './dom.js';
import { shortcutRule, shortcutErrorLine } from './shortcut-rules.js';
import { mountUpdateStatus } from './update-status.js';

// The host of the update endpoint, fixed when the web UI is built. It must
// equal the host the native configuration checks (the build setting
// ZELK_UPDATE_HOST); the build may rewrite this one line.
const UPDATE_HOST = 'updates.zelkwork.invalid';

const NATIVE_TIMEOUT_MS = 2000;
const INBOX_WAIT_MS = 500;
const FLASH_MS = 2400;
const TOAST_MS = 2200;
const NARROW_PX = 758;

const TOOL_ORDER = ['inbox', 'prerun', 'text', 'shot', 'grid'];
const TOOL_NAMES = {
  inbox: { full: 'Inbox', short: 'Inbox' },
  prerun: { full: 'Pre-Run Checks', short: 'Pre-Run' },
  text: { full: 'Text Redactor', short: 'Text' },
  shot: { full: 'Screenshot Redactor', short: 'Screenshot' },
  grid: { full: 'Vovo Grid Checker', short: 'Grid' },
};
const FOOT = {
  inbox: '',
  prerun: 'Reads the text only. It does not run anything.',
  text: 'Redacts as you type. Nothing to press.',
  shot: 'You draw the boxes. This tool does not detect text for you. Export re-encodes the pixels, so hidden file details are dropped.',
  grid: 'Only ids and counts should leave the page.',
};
const VIEW_MODULES = {
  prerun: './prerun-view.js',
  text: './redactor-view.js',
  shot: './shot-view.js',
  grid: './grid-view.js',
};
const LAYOUTS = ['float', 'dock', 'shrink'];
const EDGES = ['top', 'bottom', 'left', 'right'];

const PRIV_PLAIN = 'Nothing is uploaded or tracked. Pasted text, grids and images are never saved.';
const PRIV_INBOX = 'Nothing is uploaded or tracked. Pasted text, grids and images are not saved, except a result you attach or an item you save in the Inbox, which is stored in your Inbox on this computer.';
const PRIV_SETTINGS = ' A few settings stay on this device only.';
const privUpdates = (host) => ` Checking for updates contacts ${host}, and only when you press it.`;

function hasStore(bridge) {
  const ai = bridge ? bridge.agentInbox : null;
  return ai !== null && typeof ai === 'object' && typeof ai.snapshot === 'function';
}

const $ = (id) => document.getElementById(id);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = (cb) => requestAnimationFrame(cb);
const quietly = (fn) => {
  try {
    return fn();
  } catch (e) {
    return undefined;
  }
};

async function boot() {
  // 1. Bridge and settings.
  const bridge = getBridge();
  const store = createSettings();
  const settings = store.settings;
  const savedTool = settings.shell.tool;

  // 2. Shell state.
  const state = {
    tool: savedTool === 'inbox' ? 'prerun' : savedTool,
    layout: 'float',
    prevLayout: 'float',
    shortcut: null,
    shortcutError: null,
    lastSql: null,
    barEdge: null,
  };
  const hasSavedTool = settings.hasSavedTool;

  const panel = $('panel');
  const openEl = $('open');
  const header = panel.querySelector('.hdr');
  const wordmark = panel.querySelector('.wordmark');
  const winBtns = panel.querySelector('.win-btns');
  const switcher = $('switcher');
  const content = $('content');
  const toastEl = $('toast');
  const foot = $('foot');
  const footStatus = $('foot-status');
  const footRight = foot.querySelector('.foot-right');
  const footHint = foot.querySelector('.foot-hint');
  const footSay = $('foot-say');
  const privBtn = $('priv-btn');
  const privPop = $('priv-pop');
  const privLine = $('priv-line');
  const appearBtn = $('appear-btn');
  const bar = $('bar');
  const barTool = $('bar-tool');
  const barRes = $('bar-res');
  const barResText = $('bar-res-text');

  const views = {};
  const layoutCbs = [];
  const labelCbs = [];
  let userPicks = 0;
  let toastTimer = null;
  let flashTimer = null;
  let flashing = null;
  let privPending = false;
  let appearance = normalizeAppearance(settings.shell.appearance);
  let hub = null;
  let inboxCopy = null;
  let inboxView = null;
  let inboxTab = null;
  let inboxViewMod = null;
  let stripMod;
  let strip = null;
  let mounting = null;
  let pendingInbox = null;
  let barPressP = null;
  let barTarget = null;

  // 3. The first arrangement.
  const measureArrangement = () => {
    const w = panel.clientWidth;
    return w > 0 && w < NARROW_PX ? 'dock' : 'float';
  };
  let arrangement = measureArrangement();
  const runLayoutCbs = () => {
    for (const cb of layoutCbs) quietly(() => cb(arrangement));
  };

  // 4. Toast region and the tool context.
  liveRegion(toastEl);

  function toast(text) {
    if (!text) return;
    say(toastEl, text);
    toastEl.classList.remove('pop');
    void toastEl.offsetWidth;
    toastEl.classList.add('pop');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toastTimer = null;
      say(toastEl, '');
    }, TOAST_MS);
  }

  const getShortcutLabel = () => (state.shortcut && !state.shortcutError ? formatAccelerator(state.shortcut) : '');

  const ctx = {
    bridge,
    settings,
    saveSettings: (patch) => store.save(patch),
    layout: () => arrangement,
    toast,
    onLayout(cb) {
      if (typeof cb === 'function') layoutCbs.push(cb);
    },
    onSqlResult(result) {
      state.lastSql = result === undefined ? null : result;
      renderBar();
    },
    getShortcutLabel,
    onShortcutLabel(cb) {
      if (typeof cb === 'function') labelCbs.push(cb);
    },
    flash,
  };

  // 5. The four tool views, hidden, before the toast.
  function placeholder(id) {
    const el = h('div', { class: 'view tool-error muted', dataset: { tool: id }, text: 'This tool did not load.' });
    return { el, show() {}, hide() {}, barInfo: () => null };
  }
  const modules = await Promise.allSettled(
    TOOL_ORDER.filter((id) => VIEW_MODULES[id]).map((id) => import(VIEW_MODULES[id])),
  );
  TOOL_ORDER.filter((id) => VIEW_MODULES[id]).forEach((id, i) => {
    let view = null;
    const m = modules[i];
    if (m.status === 'fulfilled' && typeof m.value.createView === 'function') {
      view = quietly(() => m.value.createView(ctx));
    }
    if (!view || typeof view !== 'object' || !view.el) view = placeholder(id);
    view.el.hidden = true;
    if (!view.el.dataset.tool) view.el.dataset.tool = id;
    view.el.classList.add('view');
    content.insertBefore(view.el, toastEl);
    views[id] = view;
  });

  // Views and switching.

  const tabFor = (id) => switcher.querySelector(`.sw[data-tool="${id}"]`);
  const visibleTools = () => TOOL_ORDER.filter((id) => views[id] && tabFor(id));

  function statusFor(id) {
    const v = views[id];
    if (v && typeof v.statusText === 'function') {
      const t = quietly(() => v.statusText());
      if (typeof t === 'string' && t !== '') return t;
    }
    return FOOT[id] || '';
  }

  function selectTool(id, { focus = false, save = true } = {}) {
    const target = TOOL_ORDER.includes(id) && views[id] ? id : 'prerun';
    const old = views[state.tool];
    const focusInside = !!(old && old.el && old.el.contains(document.activeElement));
    if (target !== state.tool && old && typeof old.hide === 'function') quietly(() => old.hide());
    state.tool = target;
    for (const [vid, v] of Object.entries(views)) v.el.hidden = vid !== target;
    for (const tab of switcher.querySelectorAll('.sw')) {
      tab.setAttribute('aria-pressed', String(tab.dataset.tool === target));
    }
    const view = views[target];
    if (typeof view.show === 'function') quietly(() => view.show());
    endFlash();
    footStatus.textContent = statusFor(target);
    fitFoot();
    if (save) store.save({ shell: { tool: target } });
    renderBar();
    if (focus || focusInside) {
      if (typeof view.focus === 'function') quietly(() => view.focus());
      else {
        const tab = tabFor(target);
        if (tab) tab.focus();
      }
    }
  }

  function renderTabKeys() {
    const visible = visibleTools();
    visible.forEach((id, i) => {
      const n = i + 1;
      tabFor(id).setAttribute('aria-keyshortcuts', `Alt+${n} Control+${n} Meta+${n}`);
    });
    footHint.textContent = `Alt, Ctrl or Cmd + 1 to ${visible.length} switches tools`;
    fitFoot();
  }

  // Footer: confirmations and rows.

  function flash(text) {
    if (!text) return;
    clearTimeout(flashTimer);
    flashing = String(text);
    footStatus.textContent = flashing;
    say(footSay, flashing);
    fitFoot();
    flashTimer = setTimeout(() => {
      endFlash();
      footStatus.textContent = statusFor(state.tool);
      fitFoot();
    }, FLASH_MS);
  }

  function endFlash() {
    clearTimeout(flashTimer);
    flashTimer = null;
    flashing = null;
    foot.classList.remove('foot-flashing');
  }

  function refreshStatus() {
    if (flashing) return;
    const t = statusFor(state.tool);
    if (footStatus.textContent !== t) {
      footStatus.textContent = t;
      fitFoot();
    }
  }

  function fitFoot() {
    if (state.layout === 'shrink' || openEl.hidden) return;
    if (flashing) {
      foot.classList.remove('foot-flashing');
      footStatus.textContent = statusFor(state.tool);
    }
    foot.classList.remove('foot-wrapped');
    const s = footStatus.getBoundingClientRect();
    const g = footRight.getBoundingClientRect();
    const wrapped = s.height >= 1 && g.height >= 1 && g.top >= s.bottom - 1;
    if (wrapped) foot.classList.add('foot-wrapped');
    if (!flashing) return;
    const s2 = footStatus.getBoundingClientRect();
    const g2 = footRight.getBoundingClientRect();
    const cs = getComputedStyle(footStatus);
    const gap = parseFloat(getComputedStyle(foot).columnGap) || 0;
    const width = wrapped ? s2.width : Math.max(s2.width, g2.left - s2.left - gap);
    const room = wrapped ? s2.height : Math.max(s2.height, g2.height);
    const pad = (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0);
    let lh = parseFloat(cs.lineHeight);
    if (!Number.isFinite(lh)) lh = 1.2 * (parseFloat(cs.fontSize) || 14);
    const lines = Math.max(1, Math.floor((room - pad + 0.5) / lh));
    foot.style.setProperty('--foot-flash-w', `${Math.max(0, Math.floor(width))}px`);
    foot.style.setProperty('--foot-flash-lines', String(lines));
    footStatus.textContent = flashing;
    foot.classList.add('foot-flashing');
  }

  // The Local only popover.

  function setPriv(open, { focus = false, returnFocus = false } = {}) {
    const wasOpen = !privPop.hidden;
    privBtn.setAttribute('aria-expanded', String(open));
    privPop.hidden = !open;
    if (open) {
      privPending = false;
      if (focus) privPop.focus({ preventScroll: true });
    } else if (returnFocus && wasOpen) {
      privBtn.focus();
    }
  }

  function renderPrivLine() {
    let text = (views.inbox ? PRIV_INBOX : PRIV_PLAIN) + PRIV_SETTINGS;
    if (typeof bridge.checkForUpdates === 'function') text += privUpdates(UPDATE_HOST);
    privLine.textContent = text;
  }

  // Appearance and glass.

  const lightQuery = systemQuery();

  function showAppearance() {
    applyTheme(appearance, lightQuery);
    appearBtn.setAttribute('aria-label', appearanceLabel(appearance));
    for (const icon of appearBtn.querySelectorAll('[data-mode]')) {
      if (icon.getAttribute('data-mode') === appearance) icon.removeAttribute('hidden');
      else icon.setAttribute('hidden', '');
    }
  }

  function sendAppearance() {
    if (typeof bridge.setAppearanceMode !== 'function') return;
    Promise.resolve()
      .then(() => bridge.setAppearanceMode(appearance))
      .catch(() => {});
  }

  function applyAppearance(s) {
    const st = s && typeof s === 'object' ? s : {};
    const glass = st.vibrancyActive === true && st.reduceTransparency !== true && st.increaseContrast !== true;
    panel.classList.toggle('solid', !glass);
    panel.setAttribute('data-vibrancy', glass ? 'on' : 'off');
    document.documentElement.classList.toggle('reduce-motion', st.reduceMotion === true);
  }

  // Subscribing to native events, each listener on its own.
  const listen = (event, cb) => {
    if (typeof bridge.on !== 'function') return () => {};
    return quietly(() => bridge.on(event, cb)) || (() => {});
  };

  // Inbox mounting.

  function buildInboxTab() {
    const count = h('span', { class: 'sw-count mono', 'aria-hidden': 'true', hidden: true });
    const tab = h('button', {
      class: 'sw',
      type: 'button',
      'aria-pressed': 'false',
      'aria-label': 'Inbox',
      dataset: { tool: 'inbox' },
      onClick: (e) => {
        userPicks += 1;
        selectTool('inbox', { focus: e.detail !== 0 });
      },
    }, h('span', { class: 'sw-full', text: 'Inbox' }), h('span', { class: 'sw-short', text: 'Inbox' }), count);
    tab.countEl = count;
    return tab;
  }

  function inboxLabel(n) {
    if (inboxCopy && typeof inboxCopy.inboxLabel === 'function') {
      const t = quietly(() => inboxCopy.inboxLabel('Inbox', n));
      if (typeof t === 'string' && t) return t;
    }
    return `Inbox, ${n} waiting`;
  }

  function renderTabCount() {
    if (!inboxTab) return;
    const counts = hub ? quietly(() => hub.counts()) : null;
    const n = counts && Number.isFinite(counts.total) && counts.total > 0 ? Math.floor(counts.total) : 0;
    inboxTab.countEl.textContent = n > 0 ? String(n) : '';
    inboxTab.countEl.hidden = n === 0;
    inboxTab.setAttribute('aria-label', n > 0 ? inboxLabel(n) : 'Inbox');
  }

  function showInbox(openIf) {
    if (mounting) return mounting;
    mounting = mountInbox(openIf).finally(() => {
      mounting = null;
    });
    return mounting;
  }

  async function mountInbox(openIf) {
    if (!inboxViewMod) {
      try {
        inboxViewMod = await import('./inbox-view.js');
      } catch (e) {
        return false;
      }
    }
    if (stripMod === undefined) {
      try {
        stripMod = await import('./edge-strip.js');
      } catch (e) {
        stripMod = null;
      }
    }
    if (!hub || hub.available !== true) return false;
    if (!inboxView) {
      const v = quietly(() => inboxViewMod.createInboxView(ctx, hub));
      if (!v || typeof v !== 'object' || !v.el) return false;
      inboxView = v;
      v.el.classList.add('view');
      v.el.dataset.tool = 'inbox';
      v.el.hidden = true;
    }
    if (!inboxView.el.isConnected) content.insertBefore(inboxView.el, toastEl);
    views.inbox = inboxView;
    renderPrivLine();
    if (!inboxTab) inboxTab = buildInboxTab();
    if (switcher.firstElementChild !== inboxTab) switcher.insertBefore(inboxTab, switcher.firstChild);
    inboxTab.setAttribute('aria-pressed', String(state.tool === 'inbox'));
    renderTabCount();
    renderTabKeys();
    mountStrip(stripMod);
    if (typeof openIf === 'function' && openIf()) selectTool('inbox', { save: false });
    return true;
  }

  function hideInbox() {
    if (!views.inbox) return;
    if (state.tool === 'inbox') selectTool('prerun', { save: false });
    delete views.inbox;
    renderPrivLine();
    inboxView.el.remove();
    if (inboxTab) inboxTab.remove();
    unmountStrip();
    renderTabKeys();
    renderBar();
  }

  function onInboxChange(model, info) {
    if (!hub) return;
    if (hub.available === true && !views.inbox) {
      showInbox(null);
      return;
    }
    if (hub.available !== true) {
      hideInbox();
      return;
    }
    renderTabCount();
    refreshStatus();
    const reviews = info && Array.isArray(info.reviews) ? info.reviews : [];
    if (reviews.length > 0 && state.layout !== 'shrink') {
      const last = reviews[reviews.length - 1] || {};
      const who = last.runner || inboxName(last.agent) || last.agent;
      const line = inboxCopy && inboxCopy.flash && typeof inboxCopy.flash.runnerFinished === 'function'
        ? quietly(() => inboxCopy.flash.runnerFinished(who))
        : `${who} finished. Result ready to review.`;
      flash(line);
    }
    const arrivals = state.layout === 'shrink' && info && Array.isArray(info.arrivals)
      ? info.arrivals.map((a) => a && a.agent).filter(Boolean)
      : [];
    syncStrip(arrivals);
  }

  function inboxName(agent) {
    const model = hub && hub.model;
    const list = model && Array.isArray(model.inboxes) ? model.inboxes : [];
    const found = list.find((x) => x && x.agent === agent);
    return found && found.name ? found.name : null;
  }

  async function startInbox() {
    if (!hasStore(bridge)) return;
    let hubMod;
    let copyMod;
    try {
      [hubMod, copyMod] = await Promise.all([import('./inbox-bridge.js'), import('./inbox-copy.js')]);
    } catch (e) {
      return;
    }
    hub = quietly(() => hubMod.createInbox(bridge)) || null;
    if (!hub) return;
    inboxCopy = copyMod.COPY || null;
    const first = Promise.resolve()
      .then(() => hub.init())
      .then((v) => v === true, () => false);
    const inTime = await Promise.race([first.then((v) => ({ v })), delay(INBOX_WAIT_MS).then(() => null)]);
    if (inTime && inTime.v) {
      const openIt = !hasSavedTool || savedTool === 'inbox';
      // A tool the person picked since boot always wins over the Inbox.
      await showInbox(() => openIt && userPicks === 0);
    }
    quietly(() => hub.onChange(onInboxChange));
    quietly(() => hub.start());
    if (!inTime && (await first)) await showInbox(null);
  }

  // Layouts and the shrunk bar.

  function placeSwitcher() {
    const focused = switcher.contains(document.activeElement) ? document.activeElement : null;
    if (state.layout === 'dock') winBtns.after(switcher);
    else wordmark.after(switcher);
    if (focused && document.activeElement !== focused) focused.focus();
  }

  function applyLayout(layout, prevLayout) {
    if (!LAYOUTS.includes(layout)) return;
    const changed = layout !== state.layout;
    if (layout === 'shrink' && state.layout !== 'shrink') state.prevLayout = state.layout;
    if (prevLayout === 'float' || prevLayout === 'dock') state.prevLayout = prevLayout;
    state.layout = layout;
    panel.classList.remove('layout-float', 'layout-dock', 'layout-shrink');
    panel.classList.add(`layout-${layout}`);
    if (layout !== 'shrink') {
      placeSwitcher();
      if (privPending) {
        setPriv(true);
        if (updates) updates.speak();
      }
    }
    for (const [id, l] of [['win-float', 'float'], ['win-dock', 'dock']]) {
      const b = $(id);
      b.classList.toggle('on', layout === l);
      b.setAttribute('aria-pressed', String(layout === l));
    }
    openEl.hidden = layout === 'shrink';
    if (layout === 'shrink') {
      setPriv(false);
      closeShortcutPop(false);
      bar.hidden = false;
      renderBar();
      if (document.hasFocus()) {
        const first = stripShown() ? strip.el.querySelector('button') : null;
        (first || bar).focus();
      }
    } else {
      bar.hidden = true;
      syncStrip([]);
      if (pendingInbox && views.inbox) {
        const agent = pendingInbox;
        selectTool('inbox', { save: false });
        if (typeof views.inbox.selectInbox === 'function') quietly(() => views.inbox.selectInbox(agent));
      }
      if (strip) quietly(() => strip.hide());
      pendingInbox = null;
    }
    if (changed) {
      if (layout !== 'shrink') arrangement = measureArrangement();
      runLayoutCbs();
    }
    fitFoot();
  }

  async function requestLayout(target, { otherSide = false } = {}) {
    const other = target === 'dock' && otherSide;
    if (target === state.layout && target !== 'float' && !other) return;
    if (target === 'float' || target === 'dock') applyLayout(target);
    const r = (await quietly(() => bridge.setLayout(target, { otherSide: other }))) || {};
    if (r.barEdge) applyBarEdge(r.barEdge);
    if (target === 'shrink') {
      if (r.deferred === true) return;
      if (state.layout !== 'shrink') applyLayout('shrink');
    }
    if (r.ok !== false && LAYOUTS.includes(r.layout) && r.layout !== state.layout) {
      applyLayout(r.layout, r.prevLayout);
    } else if (r.prevLayout === 'float' || r.prevLayout === 'dock') {
      state.prevLayout = r.prevLayout;
    }
  }

  function focusPanel() {
    if (state.tool === 'inbox' && views.inbox && typeof views.inbox.focus === 'function') {
      quietly(() => views.inbox.focus());
      return;
    }
    const tab = tabFor(state.tool);
    if (tab) tab.focus();
  }

  async function restore() {
    const r = (await quietly(() => bridge.restoreFromShrink())) || {};
    const target = r.layout === 'float' || r.layout === 'dock'
      ? r.layout
      : state.prevLayout === 'dock' ? 'dock' : 'float';
    applyLayout(target);
    focusPanel();
  }

  function applyBarEdge(edge) {
    state.barEdge = EDGES.includes(edge) ? edge : null;
    if (state.barEdge) panel.setAttribute('data-bar-edge', state.barEdge);
    else panel.removeAttribute('data-bar-edge');
    panel.classList.toggle('bar-side', state.barEdge === 'left' || state.barEdge === 'right');
    if (state.layout === 'shrink') renderBar();
  }

  function barFits() {
    if (bar.scrollWidth > bar.clientWidth + 0.5) return false;
    for (const child of bar.children) {
      if (child.hidden) continue;
      if (child.scrollWidth > child.clientWidth + 0.5) return false;
    }
    return true;
  }

  function renderBar() {
    syncStrip([]);
    const names = TOOL_NAMES[state.tool] || TOOL_NAMES.prerun;
    barTool.textContent = names.full;
    const pre = views.prerun;
    const info = state.tool === 'prerun' && pre && typeof pre.barInfo === 'function' ? quietly(() => pre.barInfo()) : null;
    const hasRes = !!(info && info.text);
    barRes.hidden = !hasRes;
    if (hasRes) {
      barRes.className = `bar-res tone-${info.tone}`;
      barResText.textContent = info.text;
    }
    bar.classList.remove('tight', 'no-hint', 'no-wm');
    if (state.layout !== 'shrink' || panel.classList.contains('bar-side')) return;
    if (barTarget) bar.style.width = `${Math.max(0, barTarget[0] - 2)}px`;
    const steps = [
      () => bar.classList.add('no-hint'),
      () => bar.classList.add('no-wm'),
      () => {
        if (hasRes && info.short) barResText.textContent = info.short;
      },
      () => bar.classList.add('tight'),
      () => {
        barTool.textContent = names.short;
      },
    ];
    for (const step of steps) {
      if (barFits()) break;
      step();
    }
    bar.style.removeProperty('width');
  }

  // The edge strip.

  let stripShownNow = false;

  const stripWanted = () => {
    if (!strip || !views.inbox || !hub || hub.available !== true) return false;
    const model = hub.model;
    if (!model || model.available === false || model.error) return false;
    return Array.isArray(model.inboxes) && model.inboxes.some((x) => x && !x.parked);
  };
  const stripShown = () => stripWanted() && state.layout === 'shrink';

  function stripInboxes() {
    const counts = quietly(() => hub.counts()) || {};
    const byInbox = counts.byInbox || {};
    return hub.model.inboxes
      .filter((x) => x && !x.parked)
      .map((x) => ({ agent: x.agent, name: x.name, avatar: x.avatar, digit: x.digit, count: byInbox[x.agent] || 0 }));
  }

  function syncStrip(arrivals) {
    if (!strip) {
      panel.classList.remove('has-strip');
      return;
    }
    const before = stripShownNow;
    const active = document.activeElement;
    if (stripShown()) {
      panel.classList.add('has-strip');
      quietly(() => strip.render({ inboxes: stripInboxes(), edge: state.barEdge || 'bottom', arrivals: arrivals || [] }));
      quietly(() => strip.show());
      bar.hidden = true;
      stripShownNow = true;
    } else {
      panel.classList.remove('has-strip');
      quietly(() => strip.hide());
      bar.hidden = state.layout !== 'shrink';
      stripShownNow = false;
    }
    const lost = !active || active === document.body || !active.isConnected || active.closest('[hidden]');
    if ((before !== stripShownNow && (active === bar || strip.el.contains(active))) || lost) {
      if (document.hasFocus() && state.layout === 'shrink') {
        const first = stripShownNow ? strip.el.querySelector('button') : null;
        (first || bar).focus();
      }
    }
  }

  function wirePress(el) {
    el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || typeof bridge.barPress !== 'function') return;
      barPressP = Promise.resolve().then(() => bridge.barPress()).catch(() => ({ ok: false }));
    });
    el.addEventListener('click', async (e) => {
      const press = barPressP;
      barPressP = null;
      if (e.detail !== 0 && press) {
        const r = await press;
        if (r && r.ok === true) return;
      }
      restore();
    });
  }

  function mountStrip(module) {
    if (strip || !module || typeof module.createEdgeStrip !== 'function') return;
    const s = quietly(() => module.createEdgeStrip({
      onPick: (agent) => {
        pendingInbox = agent;
      },
      onExpand: () => {
        pendingInbox = null;
        restore();
      },
    }));
    if (!s || !s.el) return;
    strip = s;
    strip.el.hidden = true;
    bar.after(strip.el);
    wirePress(strip.el);
    syncStrip([]);
  }

  function unmountStrip() {
    if (!strip) return;
    quietly(() => strip.hide());
    strip.el.remove();
    strip = null;
    stripShownNow = false;
    pendingInbox = null;
    panel.classList.remove('has-strip');
    bar.hidden = state.layout !== 'shrink';
  }

  // The global shortcut.

  const scBtn = $('sc-btn');
  const scKeys = $('sc-btn-keys');
  const scPop = $('sc-pop');
  const scField = $('sc-field');
  const scMsg = $('sc-msg');
  let scPending = null;
  liveRegion(scMsg);

  function setShortcutState(shortcut, error) {
    state.shortcut = typeof shortcut === 'string' && shortcut !== '' ? shortcut : null;
    state.shortcutError = error || null;
    const set = state.shortcut && !state.shortcutError;
    scKeys.textContent = set ? symbolAccelerator(state.shortcut) : 'not set';
    scBtn.setAttribute('aria-label', set
      ? `Global shortcut: ${formatAccelerator(state.shortcut)}. Change it`
      : 'Global shortcut: not set. Choose one');
    const label = getShortcutLabel();
    for (const cb of labelCbs) quietly(() => cb(label));
    fitFoot();
  }

  function openShortcutPop() {
    scPending = state.shortcut;
    scField.value = scPending ? formatAccelerator(scPending) : '';
    say(scMsg, state.shortcutError ? shortcutErrorLine(state.shortcutError, { atStart: true, hasOld: false }) : '');
    const area = openEl.getBoundingClientRect();
    const btn = scBtn.getBoundingClientRect();
    scPop.style.bottom = `${Math.max(8, Math.round(area.bottom - btn.top + 4))}px`;
    scPop.hidden = false;
    scBtn.setAttribute('aria-expanded', 'true');
    scField.focus();
  }

  function closeShortcutPop(returnFocus) {
    if (scPop.hidden) return;
    scPop.hidden = true;
    scBtn.setAttribute('aria-expanded', 'false');
    if (returnFocus) scBtn.focus();
  }

  const PROMPT_LINE = 'Press a key together with Control, Option or Command.';

  async function saveShortcut() {
    if (!scPending) {
      say(scMsg, PROMPT_LINE);
      return;
    }
    if (scPending === state.shortcut && !state.shortcutError) {
      closeShortcutPop(true);
      return;
    }
    const rule = shortcutRule(scPending);
    if (rule) {
      say(scMsg, shortcutErrorLine(rule, { atStart: false, hasOld: false }));
      return;
    }
    const hasOld = !!(state.shortcut && !state.shortcutError);
    const r = (await quietly(() => bridge.setShortcut(scPending))) || { ok: false, error: 'failed' };
    if (r.ok) {
      setShortcutState(r.shortcut || scPending, null);
      closeShortcutPop(true);
      toast(`Shortcut saved: ${formatAccelerator(state.shortcut)}`);
    } else {
      say(scMsg, shortcutErrorLine(r.error, { atStart: false, hasOld }));
    }
  }

  // The update row (update-status.js).

  let updates = null;

  // 6. Wiring.

  for (const tab of switcher.querySelectorAll('.sw')) {
    tab.addEventListener('click', () => {
      userPicks += 1;
      selectTool(tab.dataset.tool);
    });
  }

  document.addEventListener('keydown', (e) => {
    if (!(e.altKey || e.ctrlKey || e.metaKey)) return;
    if (e.target && e.target.id === 'sc-field') return;
    const m = /^(?:Digit|Numpad)([1-5])$/.exec(e.code || '');
    if (!m) return;
    const id = visibleTools()[Number(m[1]) - 1];
    if (!id) return;
    e.preventDefault();
    e.stopPropagation();
    userPicks += 1;
    selectTool(id, { focus: true });
  }, true);

  liveRegion(footSay);

  privBtn.addEventListener('click', () => setPriv(privPop.hidden, { focus: true }));
  const privEscape = (e) => {
    if (e.key !== 'Escape' || privPop.hidden) return;
    e.preventDefault();
    setPriv(false, { returnFocus: true });
  };
  privPop.addEventListener('keydown', privEscape);
  privBtn.addEventListener('keydown', privEscape);
  document.addEventListener('pointerdown', (e) => {
    if (privPop.hidden) return;
    if (privPop.contains(e.target) || privBtn.contains(e.target)) return;
    setPriv(false);
  }, true);

  const hasUpdater = typeof bridge.checkForUpdates === 'function';
  if (hasUpdater) {
    updates = mountUpdateStatus({
      bridge, host: UPDATE_HOST, button: $('update-btn'), line: $('update-status'), frame,
      popover: { isHidden: () => privPop.hidden, open: () => setPriv(true), takeFocus: () => privPop.focus({ preventScroll: true }) },
      isShrunk: () => state.layout === 'shrink',
      setPending: (flag) => { privPending = flag; },
    });
  } else {
    $('update-row').remove();
  }
  renderPrivLine();

  $('win-float').addEventListener('click', () => requestLayout('float'));
  $('win-dock').addEventListener('click', (e) => {
    if (e.altKey) requestLayout('dock', { otherSide: true });
    else requestLayout(state.layout === 'dock' ? 'float' : 'dock');
  });
  $('win-shrink').addEventListener('click', () => requestLayout('shrink'));
  wirePress(bar);

  // The drag region: a press drags the window; a double-click shrinks it.
  const onDragRegion = (t) => t instanceof Element && t.closest('[data-drag-region]') && !t.closest('button, a, input, textarea, select, nav');
  header.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !onDragRegion(e.target)) return;
    if (e.detail === 2) {
      if (state.layout !== 'shrink') requestLayout('shrink');
      return;
    }
    if (e.detail === 1 && typeof bridge.startDragging === 'function') quietly(() => bridge.startDragging());
  });
  document.addEventListener('mouseup', (e) => {
    if (e.detail >= 2 && e.button === 0 && onDragRegion(e.target)) e.stopPropagation();
  }, true);

  appearBtn.addEventListener('click', () => {
    appearance = nextAppearance(appearance);
    store.save({ shell: { appearance } });
    showAppearance();
    sendAppearance();
  });
  if (lightQuery) {
    const onSystemChange = () => {
      if (appearance === 'system') showAppearance();
    };
    if (typeof lightQuery.addEventListener === 'function') lightQuery.addEventListener('change', onSystemChange);
    else if (typeof lightQuery.addListener === 'function') lightQuery.addListener(onSystemChange);
  }

  $('close-btn').addEventListener('click', () => {
    quietly(() => bridge.closePanel());
  });

  scBtn.addEventListener('click', () => {
    if (scPop.hidden) openShortcutPop();
    else closeShortcutPop(true);
  });
  $('sc-cancel').addEventListener('click', () => closeShortcutPop(true));
  $('sc-save').addEventListener('click', saveShortcut);
  scField.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') return;
    e.preventDefault();
    const mod = e.ctrlKey || e.altKey || e.metaKey;
    if (e.key === 'Escape') closeShortcutPop(true);
    else if (e.key === 'Enter' && !mod) saveShortcut();
    else if ((e.key === 'Backspace' || e.key === 'Delete') && !mod) {
      scPending = null;
      scField.value = '';
      say(scMsg, '');
    } else {
      const acc = acceleratorFromEvent(e);
      if (acc) {
        scPending = acc;
        scField.value = formatAccelerator(acc);
        const rule = shortcutRule(acc);
        say(scMsg, rule ? shortcutErrorLine(rule, { atStart: false, hasOld: false }) : '');
      } else if (!mod && !['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) {
        say(scMsg, PROMPT_LINE);
      }
    }
  });
  scField.addEventListener('beforeinput', (e) => e.preventDefault());
  scField.addEventListener('paste', (e) => e.preventDefault());
  document.addEventListener('pointerdown', (e) => {
    if (scPop.hidden || scPop.contains(e.target) || scBtn.contains(e.target)) return;
    closeShortcutPop(false);
  }, true);
  // Focus leaving the popover closes it; a press on its button toggles it
  // instead (the press moves focus to the button before the click).
  let scBtnPressed = false;
  scBtn.addEventListener('pointerdown', () => {
    scBtnPressed = true;
  });
  scBtn.addEventListener('click', () => {
    scBtnPressed = false;
  }, true);
  scPop.addEventListener('focusout', (e) => {
    const to = e.relatedTarget;
    if (!to || scPop.contains(to)) return;
    if (to === scBtn && scBtnPressed) return;
    closeShortcutPop(false);
  });

  // Native events, in this order.
  if (hasUpdater) listen('update-status', (p) => updates.update(p));
  listen('appearance-changed', (p) => applyAppearance(p));
  listen('layout-changed', (p) => {
    if (!p || typeof p !== 'object' || !LAYOUTS.includes(p.layout)) return;
    const size = Array.isArray(p.size) && p.size.length === 2 ? p.size : null;
    barTarget = p.layout === 'shrink' && size
      && !(Math.abs(window.innerWidth - size[0]) <= 1.5 && Math.abs(window.innerHeight - size[1]) <= 1.5)
      ? size : null;
    if (Object.prototype.hasOwnProperty.call(p, 'barEdge')) applyBarEdge(p.barEdge);
    const was = state.layout;
    applyLayout(p.layout, p.prevLayout);
    pendingInbox = null;
    if (was === 'shrink' && p.layout !== 'shrink') focusPanel();
    if (Number.isSafeInteger(p.animGen)) {
      frame(() => frame(() => quietly(() => bridge.animReady(p.animGen))));
    }
  });
  listen('bar-edge', (p) => {
    pendingInbox = null;
    applyBarEdge(p && typeof p === 'object' ? p.edge : null);
  });
  listen('panel-closed', () => {
    for (const id of TOOL_ORDER) {
      const v = views[id];
      if (v && typeof v.clearInput === 'function') quietly(() => v.clearInput());
    }
    renderBar();
  });
  listen('shortcut-show', async (p) => {
    const clip = p && typeof p === 'object' ? p.clip : undefined;
    const hasText = !!(clip && clip.ok === true && typeof clip.text === 'string');
    if (!hasText && (!clip || clip.reason === 'empty')) return;
    if (state.layout === 'shrink') await restore();
    userPicks += 1;
    selectTool('prerun');
    const pre = views.prerun;
    if (pre && typeof pre.runClipboard === 'function') quietly(() => pre.runClipboard(clip, { fromShortcut: true }));
  });

  // The drop guard: a stray file never replaces the page.
  const dropGuard = (e) => {
    if (e.defaultPrevented) return;
    const dt = e.dataTransfer;
    const hasFiles = !!(dt && Array.from(dt.types || []).includes('Files'));
    const t = e.target;
    if (!hasFiles && t instanceof Element && t.closest('textarea, input')) return;
    e.preventDefault();
    if (e.type === 'dragover' && dt) dt.dropEffect = 'none';
  };
  document.addEventListener('dragover', dropGuard);
  document.addEventListener('drop', dropGuard);

  // The arrangement watch and the footer rows follow the panel's size.
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      if (state.layout === 'shrink') {
        if (barTarget && Math.abs(window.innerWidth - barTarget[0]) <= 1.5
          && Math.abs(window.innerHeight - barTarget[1]) <= 1.5) barTarget = null;
        renderBar();
        return;
      }
      const next = measureArrangement();
      if (next !== arrangement) {
        arrangement = next;
        runLayoutCbs();
      }
      fitFoot();
    }).observe(panel);
  }
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(fitFoot, () => {});

  // 7. Show the appearance.
  showAppearance();

  // 9. Solid, until native code confirms the glass; reduced motion off.
  applyAppearance(null);

  // 10. Float, the start tool (not saved), no shortcut.
  applyLayout('float');
  selectTool(state.tool, { save: false });
  setShortcutState(null, null);
  renderTabKeys();

  // 11. Note whether an appearance event arrives before the native state.
  let appearanceSeen = false;
  listen('appearance-changed', () => {
    appearanceSeen = true;
  });

  // 13. The Inbox starts on its own; then 8. and 12. send their commands.
  startInbox().catch(() => {});
  sendAppearance();

  let timedOut = false;
  const nativeTimer = setTimeout(() => {
    timedOut = true;
  }, NATIVE_TIMEOUT_MS);
  Promise.resolve()
    .then(() => (typeof bridge.getNativeState === 'function' ? bridge.getNativeState() : null))
    .then((ns) => {
      clearTimeout(nativeTimer);
      if (!ns || typeof ns !== 'object' || ns.ok === false) return;
      if (!timedOut && !appearanceSeen) applyAppearance(ns);
      if (EDGES.includes(ns.barEdge)) applyBarEdge(ns.barEdge);
      if (LAYOUTS.includes(ns.layout)) applyLayout(ns.layout, ns.prevLayout);
      setShortcutState(ns.shortcut, ns.shortcutError);
    })
    .catch(() => {});

  document.documentElement.setAttribute('data-booted', 'true');
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => {
    boot();
  });
} else {
  boot();
}
