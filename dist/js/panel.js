// The panel: builds its context, mounts its parts (tools, footer, popovers,
// update row, header, shrunk bar, layouts, Inbox), draws itself with the
// tool it opens on, asks native code for its state, and after that first
// paint starts the Inbox and whatever the view left for then; the other
// tools are built once the Inbox has started (the panel may open on it) and
// painted, so that its first list does not wait for them.

import { formatAccelerator } from './accelerator.js';
import { initialState, next, shortcutInForce } from './panel-state.js';
import { mountTools } from './panel-tools.js';
import { mountFooter } from './panel-footer.js';
import { mountPopovers } from './panel-popovers.js';
import { mountUpdateRow } from './panel-update.js';
import { mountHeader } from './panel-header.js';
import { mountBar } from './panel-bar.js';
import { mountLayout } from './panel-layout.js';
import { mountInbox, hasStore } from './panel-inbox.js';
import { LAYOUTS, EDGES } from './constants.js';
import { $, quietly, delay } from './panel-util.js';

const NATIVE_TIMEOUT_MS = 2000;
// How long the first paint may take to come before the other tools are
// built anyway (a hidden page paints no frames).
const PAINT_WAIT_MS = 100;
// How long the other tools wait for the Inbox's start (a store that never
// answers must not keep them from being built).
const INBOX_START_WAIT_MS = 2000;

function elements() {
  const panel = $('panel');
  const foot = $('foot');
  return {
    panel,
    open: $('open'),
    header: panel.querySelector('.hdr'),
    wordmark: panel.querySelector('.wordmark'),
    winBtns: panel.querySelector('.win-btns'),
    winFloat: $('win-float'),
    winDock: $('win-dock'),
    winShrink: $('win-shrink'),
    switcher: $('switcher'),
    content: $('content'),
    toast: $('toast'),
    foot,
    footStatus: $('foot-status'),
    footRight: foot.querySelector('.foot-right'),
    footHint: foot.querySelector('.foot-hint'),
    footSay: $('foot-say'),
    appearBtn: $('appear-btn'),
    closeBtn: $('close-btn'),
    privBtn: $('priv-btn'),
    privPop: $('priv-pop'),
    privLine: $('priv-line'),
    updateRow: $('update-row'),
    updateBtn: $('update-btn'),
    updateStatus: $('update-status'),
    bar: $('bar'),
    barTool: $('bar-tool'),
    barRes: $('bar-res'),
    barResText: $('bar-res-text'),
    scBtn: $('sc-btn'),
    scKeys: $('sc-btn-keys'),
    scPop: $('sc-pop'),
    scField: $('sc-field'),
    scMsg: $('sc-msg'),
    scCancel: $('sc-cancel'),
    scSave: $('sc-save'),
  };
}

// The one object every tool view is built with.
function toolContext(p) {
  const getShortcutLabel = () => (shortcutInForce(p.state) ? formatAccelerator(p.state.shortcut) : '');
  return {
    bridge: p.bridge,
    settings: p.settings,
    saveSettings: (patch) => p.store.save(patch),
    layout: () => p.arrangement,
    toast: (text) => p.footer.toast(text),
    onLayout(cb) {
      if (typeof cb === 'function') p.layoutCbs.push(cb);
    },
    onSqlResult(result) {
      p.dispatch({ type: 'sql', result });
      p.bar.renderBar();
    },
    getShortcutLabel,
    onShortcutLabel(cb) {
      if (typeof cb === 'function') p.labelCbs.push(cb);
    },
    flash: (text) => p.footer.flash(text),
  };
}

// The panel: its state, the bridge and settings, the page's elements and
// its mounted parts, which reach each other through it.
function createPanel(bridge, store) {
  let state = initialState(store.settings.shell.tool);
  const p = {
    bridge,
    store,
    settings: store.settings,
    el: elements(),
    userPicks: 0,
    arrangement: 'float',
    layoutCbs: [],
    labelCbs: [],
    get state() {
      return state;
    },
    dispatch(event) {
      state = next(state, event);
    },
    // The global shortcut and its error: the Shortcut button, the tools'
    // shortcut labels and the footer rows follow.
    setShortcut(shortcut, error) {
      p.dispatch({ type: 'shortcut', shortcut, error });
      p.footer.update(state);
      const label = p.ctx.getShortcutLabel();
      for (const cb of p.labelCbs) quietly(() => cb(label));
      p.footer.fitFoot();
    },
  };
  p.ctx = toolContext(p);
  p.tools = mountTools(p);
  p.footer = mountFooter(p);
  p.popovers = mountPopovers(p);
  p.updateRow = mountUpdateRow(p);
  p.header = mountHeader(p);
  p.bar = mountBar(p);
  p.layout = mountLayout(p);
  p.inbox = mountInbox(p);
  return p;
}

// Subscribes to a native event; one failing subscription never stops boot.
function listenOn(bridge) {
  return (event, cb) => {
    if (typeof bridge.on !== 'function') return () => {};
    return quietly(() => bridge.on(event, cb)) || (() => {});
  };
}

function wireNativeEvents(p, listen) {
  if (typeof p.bridge.checkForUpdates === 'function') listen('update-status', (s) => p.updateRow.onStatus(s));
  listen('appearance-changed', (s) => p.footer.applyAppearance(s));
  listen('layout-changed', (e) => p.layout.onLayoutChanged(e));
  listen('bar-edge', (e) => p.layout.onBarEdge(e));
  // Closing the panel is the one place where the page clears its inputs.
  listen('panel-closed', () => {
    for (const v of p.tools.builtViews()) {
      if (typeof v.clearInput === 'function') quietly(() => v.clearInput());
    }
    p.bar.renderBar();
  });
  // The global shortcut showed the panel: check the clipboard's text.
  listen('shortcut-show', async (e) => {
    const clip = e && typeof e === 'object' ? e.clip : undefined;
    const hasText = !!(clip && clip.ok === true && typeof clip.text === 'string');
    if (!hasText && (!clip || clip.reason === 'empty')) return;
    if (p.state.layout === 'shrink') await p.layout.restore();
    p.userPicks += 1;
    const pre = await p.tools.build('prerun');
    p.tools.selectTool('prerun');
    if (pre && typeof pre.runClipboard === 'function') quietly(() => pre.runClipboard(clip, { fromShortcut: true }));
  });
}

// A file dropped outside a tool's own drop zone never replaces the page.
function guardDrops() {
  const guard = (e) => {
    if (e.defaultPrevented) return;
    const dt = e.dataTransfer;
    const hasFiles = !!(dt && Array.from(dt.types || []).includes('Files'));
    const t = e.target;
    if (!hasFiles && t instanceof Element && t.closest('textarea, input')) return;
    e.preventDefault();
    if (e.type === 'dragover' && dt) dt.dropEffect = 'none';
  };
  document.addEventListener('dragover', guard);
  document.addEventListener('drop', guard);
}

// The native state: its glass only when it comes within 2,000 ms and before
// any "appearance-changed"; its edge, layout and shortcut always.
function askNativeState(p, appearanceSeen) {
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
  }, NATIVE_TIMEOUT_MS);
  Promise.resolve()
    .then(() => (typeof p.bridge.getNativeState === 'function' ? p.bridge.getNativeState() : null))
    .then((ns) => {
      clearTimeout(timer);
      if (!ns || typeof ns !== 'object' || ns.ok === false) return;
      if (!timedOut && !appearanceSeen()) p.footer.applyAppearance(ns);
      if (EDGES.includes(ns.barEdge)) p.layout.applyBarEdge(ns.barEdge);
      if (LAYOUTS.includes(ns.layout)) p.layout.applyLayout(ns.layout, ns.prevLayout);
      p.setShortcut(ns.shortcut, ns.shortcutError);
    })
    .catch(() => {});
}

// Resolves once the page has painted a frame (or after PAINT_WAIT_MS).
function afterPaint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS);
    requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(timer);
      resolve();
    }, 0));
  });
}

// Starts the panel over the bridge and the settings store; resolves once
// every tool is built and the work left for after the paint is done.
export async function startPanel(bridge, store) {
  const p = createPanel(bridge, store);
  const listen = listenOn(bridge);
  wireNativeEvents(p, listen);
  guardDrops();
  p.popovers.renderPrivLine();

  // The tool the panel opens on comes first; the others after the paint.
  p.footer.hold();
  try {
    await p.tools.build(p.state.tool);
    p.footer.showAppearance();
    p.footer.applyAppearance(null);
    p.layout.applyLayout('float');
    p.tools.selectTool(p.state.tool, { save: false });
    p.setShortcut(null, null);
    p.tools.renderTabKeys();
  } finally {
    p.footer.release();
  }

  let appearanceSeen = false;
  listen('appearance-changed', () => {
    appearanceSeen = true;
  });
  p.footer.sendAppearance();
  askNativeState(p, () => appearanceSeen);

  document.documentElement.setAttribute('data-drawn', '');
  await afterPaint();
  quietly(() => performance.mark('panel-painted'));
  // The Inbox's modules load after the first paint; the other tools, and
  // the work the built ones left for after the paint (the Pre-Run engines),
  // once it has settled on opening or not, and painted its first list.
  const savedTool = store.settings.shell.tool;
  const inbox = p.inbox.start({ openIt: !store.settings.hasSavedTool || savedTool === 'inbox' }).catch(() => {});
  if (hasStore(bridge)) {
    await Promise.race([inbox, delay(INBOX_START_WAIT_MS)]);
    await afterPaint();
  }
  p.tools.painted();
  await p.tools.buildAll();
  await p.tools.settled();
}
