// The panel's tools: their views, built from their modules with the one tool
// context; switching by tab and by digit key; the footer's key hint.
//
// A tool is registered before it is built, so the tabs and the digit keys
// count it at once. build(id) imports the tool's module and makes its view
// (a placeholder "This tool did not load." when the module fails or its
// factory throws). Pointing at a tab or focusing it starts building its
// tool, so that a tool picked before the panel has built it is ready
// sooner. Whatever asks a tool for something before it is built
// (showing it, its status line, its bar text, a clipboard check) waits for
// the build and then asks. A view may leave work for after the panel's first
// paint (its optional afterPaint(), which may return a promise): it starts
// once the panel has painted, or as soon as the view is built after that.
//
// The functions below share one record `t` of the tools' own state: the
// panel `p`, the module loader, the slots (id -> {view, ready}), the tool
// asked for last, whether the panel has painted and the work started since.

import { h } from './dom.js';
import { TOOLS, TOOL_FOOT, TOOL_MODULES } from './constants.js';
import { quietly, listeners } from './panel-util.js';

function placeholder(id) {
  const el = h('div', { class: 'view tool-error muted', dataset: { tool: id }, text: 'This tool did not load.' });
  return { el, show() {}, hide() {}, barInfo: () => null };
}

async function loadView(id, ctx, importer) {
  let view = null;
  try {
    const m = await importer(TOOL_MODULES[id]);
    if (typeof m.createView === 'function') view = quietly(() => m.createView(ctx));
  } catch (e) {
    view = null;
  }
  return view && typeof view === 'object' && view.el ? view : placeholder(id);
}

const tabFor = (t, id) => t.p.el.switcher.querySelector(`.sw[data-tool="${id}"]`);
const view = (t, id) => (t.slots.has(id) ? t.slots.get(id).view : null);
const visibleTools = (t) => TOOLS.filter((id) => t.slots.has(id) && tabFor(t, id));

// Keeps the views in tab order in the content host, before the toast (the
// Inbox's view goes last, as it comes last).
function place(t, id, el) {
  if (el.isConnected) return;
  const later = id === 'inbox' ? null
    : TOOLS.slice(TOOLS.indexOf(id) + 1).map((x) => view(t, x)).find((v) => v && v.el.isConnected);
  t.p.el.content.insertBefore(el, later ? later.el : t.p.el.toast);
}

function adopt(t, id, v) {
  v.el.hidden = true;
  if (!v.el.dataset.tool) v.el.dataset.tool = id;
  v.el.classList.add('view');
  place(t, id, v.el);
}

// Starts a view's work left for after the first paint.
function settle(t, v) {
  if (typeof v.afterPaint !== 'function') return;
  t.settling.push(Promise.resolve().then(() => v.afterPaint()).catch(() => {}));
}

// Builds a registered tool once; resolves to its view.
function build(t, id) {
  const slot = t.slots.get(id);
  if (!slot) return Promise.resolve(null);
  if (!slot.ready) {
    slot.ready = loadView(id, t.p.ctx, t.importer).then((v) => {
      slot.view = v;
      adopt(t, id, v);
      if (t.painted) settle(t, v);
      return v;
    });
  }
  return slot.ready;
}

// A view that is already made (the Inbox), or null to take it away.
function register(t, id, v) {
  if (!v) {
    t.slots.delete(id);
    return;
  }
  const same = view(t, id) === v;
  t.slots.set(id, { view: v, ready: Promise.resolve(v) });
  if (same) place(t, id, v.el);
  else adopt(t, id, v);
}

function statusFor(t, id) {
  const slot = t.slots.get(id);
  if (slot && !slot.view) build(t, id).then(() => t.p.footer.refreshStatus());
  const v = view(t, id);
  if (v && typeof v.statusText === 'function') {
    const line = quietly(() => v.statusText());
    if (typeof line === 'string' && line !== '') return line;
  }
  return TOOL_FOOT[id] || '';
}

function selectTool(t, id, { focus = false, save = true } = {}) {
  const { p } = t;
  const target = TOOLS.includes(id) && t.slots.has(id) ? id : 'prerun';
  const v = view(t, target);
  // The last tool asked for wins, also over one still being built.
  t.wanted = target;
  if (!v) {
    build(t, target).then(() => {
      if (t.wanted === target) selectTool(t, target, { focus, save });
    });
    return;
  }
  const old = view(t, p.state.tool);
  const focusInside = !!(old && old.el && old.el.contains(document.activeElement));
  if (target !== p.state.tool && old && typeof old.hide === 'function') quietly(() => old.hide());
  p.dispatch({ type: 'tool', tool: target });
  for (const [vid, slot] of t.slots) if (slot.view) slot.view.el.hidden = vid !== target;
  for (const tab of p.el.switcher.querySelectorAll('.sw')) {
    tab.setAttribute('aria-pressed', String(tab.dataset.tool === target));
  }
  if (typeof v.show === 'function') quietly(() => v.show());
  p.footer.endFlash();
  p.footer.setStatus(statusFor(t, target));
  if (save) p.store.save({ shell: { tool: target } });
  p.bar.renderBar();
  if (focus || focusInside) {
    if (typeof v.focus === 'function') quietly(() => v.focus());
    else {
      const tab = tabFor(t, target);
      if (tab) tab.focus();
    }
  }
}

function renderTabKeys(t) {
  const visible = visibleTools(t);
  visible.forEach((id, i) => {
    const n = i + 1;
    tabFor(t, id).setAttribute('aria-keyshortcuts', `Alt+${n} Control+${n}`);
  });
  t.p.el.footHint.textContent = `Alt or Ctrl + 1 to ${visible.length} switches tools`;
  t.p.footer.fitFoot();
}

function wire(t) {
  const { p, ls } = t;
  for (const tab of p.el.switcher.querySelectorAll('.sw')) {
    ls.on(tab, 'click', () => {
      p.userPicks += 1;
      selectTool(t, tab.dataset.tool);
    });
    for (const type of ['pointerenter', 'focus']) ls.on(tab, type, () => build(t, tab.dataset.tool));
  }
  // Alt or Ctrl with a digit picks the visible tool at that place (Super
  // with a digit belongs to the desktop); in the capture phase, so Alt with a
  // digit never types into a field.
  ls.on(document, 'keydown', (e) => {
    if (!(e.altKey || e.ctrlKey)) return;
    if (e.target && e.target.id === 'sc-field') return;
    const m = /^(?:Digit|Numpad)([1-5])$/.exec(e.code || '');
    if (!m) return;
    const id = visibleTools(t)[Number(m[1]) - 1];
    if (!id) return;
    e.preventDefault();
    e.stopPropagation();
    p.userPicks += 1;
    selectTool(t, id, { focus: true });
  }, true);
}

export function mountTools(p, { importer = (path) => import(path) } = {}) {
  const t = { p, importer, ls: listeners(), slots: new Map(), wanted: null, painted: false, settling: [] };
  // The four tools the panel builds itself, registered unbuilt.
  for (const id of Object.keys(TOOL_MODULES)) t.slots.set(id, { view: null, ready: null });
  wire(t);
  return {
    build: (id) => build(t, id),
    // Builds every registered tool that is not built yet.
    buildAll: () => Promise.all(TOOLS.filter((id) => t.slots.has(id)).map((id) => build(t, id))),
    // The panel has painted: the built views' work left for then starts.
    painted() {
      if (t.painted) return;
      t.painted = true;
      for (const slot of t.slots.values()) if (slot.view) settle(t, slot.view);
    },
    // Resolves once the work started by painted() and by views built since
    // has ended (failures included).
    settled: () => Promise.all(t.settling),
    register: (id, v) => register(t, id, v),
    view: (id) => view(t, id),
    // Every built view, in tab order (a view not built has nothing to clear).
    builtViews: () => TOOLS.map((id) => view(t, id)).filter(Boolean),
    tabFor: (id) => tabFor(t, id),
    visibleTools: () => visibleTools(t),
    statusFor: (id) => statusFor(t, id),
    selectTool: (id, opts) => selectTool(t, id, opts),
    renderTabKeys: () => renderTabKeys(t),
    update() {},
    destroy: t.ls.off,
  };
}
