// The panel's tools: their views, built from their modules with the one tool
// context; switching by tab and by digit key; the footer's key hint.
//
// A tool is registered before it is built, so the tabs and the digit keys
// count it at once. build(id) imports the tool's module and makes its view
// (a placeholder "This tool did not load." when the module fails or its
// factory throws). Whatever asks a tool for something before it is built
// (showing it, its status line, its bar text, a clipboard check) waits for
// the build and then asks.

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

export function mountTools(p, { importer = (path) => import(path) } = {}) {
  const { switcher, content, toast: toastEl } = p.el;
  const slots = new Map(); // id -> {view, ready}

  const tabFor = (id) => switcher.querySelector(`.sw[data-tool="${id}"]`);
  const view = (id) => (slots.has(id) ? slots.get(id).view : null);
  const visibleTools = () => TOOLS.filter((id) => slots.has(id) && tabFor(id));

  // Keeps the views in tab order in the content host, before the toast.
  function place(id, el) {
    if (el.isConnected) return;
    const later = id === 'inbox' ? null
      : TOOLS.slice(TOOLS.indexOf(id) + 1).map(view).find((v) => v && v.el.isConnected);
    content.insertBefore(el, later ? later.el : toastEl);
  }

  function adopt(id, v) {
    v.el.hidden = true;
    if (!v.el.dataset.tool) v.el.dataset.tool = id;
    v.el.classList.add('view');
    place(id, v.el);
  }

  // Builds a registered tool once; resolves to its view.
  function build(id) {
    const slot = slots.get(id);
    if (!slot) return Promise.resolve(null);
    if (!slot.ready) {
      slot.ready = loadView(id, p.ctx, importer).then((v) => {
        slot.view = v;
        adopt(id, v);
        return v;
      });
    }
    return slot.ready;
  }

  // The four tools the panel builds itself, registered unbuilt.
  for (const id of Object.keys(TOOL_MODULES)) slots.set(id, { view: null, ready: null });

  // A view that is already made (the Inbox), or null to take it away.
  function register(id, v) {
    if (v) {
      const same = view(id) === v;
      slots.set(id, { view: v, ready: Promise.resolve(v) });
      if (same) place(id, v.el);
      else adopt(id, v);
    } else {
      slots.delete(id);
    }
  }

  function statusFor(id) {
    const slot = slots.get(id);
    if (slot && !slot.view) build(id).then(() => p.footer.refreshStatus());
    const v = view(id);
    if (v && typeof v.statusText === 'function') {
      const t = quietly(() => v.statusText());
      if (typeof t === 'string' && t !== '') return t;
    }
    return TOOL_FOOT[id] || '';
  }

  function selectTool(id, { focus = false, save = true } = {}) {
    const target = TOOLS.includes(id) && slots.has(id) ? id : 'prerun';
    const v = view(target);
    if (!v) {
      build(target).then(() => selectTool(target, { focus, save }));
      return;
    }
    const old = view(p.state.tool);
    const focusInside = !!(old && old.el && old.el.contains(document.activeElement));
    if (target !== p.state.tool && old && typeof old.hide === 'function') quietly(() => old.hide());
    p.dispatch({ type: 'tool', tool: target });
    for (const [vid, slot] of slots) if (slot.view) slot.view.el.hidden = vid !== target;
    for (const tab of switcher.querySelectorAll('.sw')) {
      tab.setAttribute('aria-pressed', String(tab.dataset.tool === target));
    }
    if (typeof v.show === 'function') quietly(() => v.show());
    p.footer.endFlash();
    p.footer.setStatus(statusFor(target));
    if (save) p.store.save({ shell: { tool: target } });
    p.bar.renderBar();
    if (focus || focusInside) {
      if (typeof v.focus === 'function') quietly(() => v.focus());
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
    p.el.footHint.textContent = `Alt, Ctrl or Cmd + 1 to ${visible.length} switches tools`;
    p.footer.fitFoot();
  }

  // Every built view, in tab order (a view not built has nothing to clear).
  const builtViews = () => TOOLS.map(view).filter(Boolean);

  const ls = listeners();
  const listen = ls.on;

  for (const tab of switcher.querySelectorAll('.sw')) {
    listen(tab, 'click', () => {
      p.userPicks += 1;
      selectTool(tab.dataset.tool);
    });
  }

  // Alt, Ctrl or Cmd with a digit picks the visible tool at that place; in
  // the capture phase, so Alt with a digit never types into a field.
  listen(document, 'keydown', (e) => {
    if (!(e.altKey || e.ctrlKey || e.metaKey)) return;
    if (e.target && e.target.id === 'sc-field') return;
    const m = /^(?:Digit|Numpad)([1-5])$/.exec(e.code || '');
    if (!m) return;
    const id = visibleTools()[Number(m[1]) - 1];
    if (!id) return;
    e.preventDefault();
    e.stopPropagation();
    p.userPicks += 1;
    selectTool(id, { focus: true });
  }, true);

  return {
    build,
    // Builds every registered tool that is not built yet, in tab order.
    buildAll: () => Promise.all(TOOLS.filter((id) => slots.has(id)).map(build)),
    register,
    view,
    builtViews,
    tabFor,
    visibleTools,
    statusFor,
    selectTool,
    renderTabKeys,
    update() {},
    destroy: ls.off,
  };
}
