// The panel's layouts: float, dock and shrink as the page draws them, the
// requests to native code, leaving shrink, the bar's screen edge, and the
// arrangement watch (the tools draw one column under 758 px). The functions
// below take the panel `p`.

import { LAYOUTS } from './constants.js';
import { frame, quietly } from './panel-util.js';

const NARROW_PX = 758;

function measureArrangement(p) {
  const w = p.el.panel.clientWidth;
  return w > 0 && w < NARROW_PX ? 'dock' : 'float';
}

function runLayoutCbs(p) {
  for (const cb of p.layoutCbs) quietly(() => cb(p.arrangement));
}

// Takes a layout into the state and draws it; an unknown one is ignored.
function applyLayout(p, layout, prevLayout) {
  if (!LAYOUTS.includes(layout)) return;
  const { panel, open } = p.el;
  const changed = layout !== p.state.layout;
  p.dispatch({ type: 'layout', layout, prevLayout });
  // Only the classes that change: taking the layout's class off and on
  // again would restyle every part of the panel its rules reach.
  for (const l of LAYOUTS) if (l !== layout) panel.classList.toggle(`layout-${l}`, false);
  panel.classList.toggle(`layout-${layout}`, true);
  p.header.update(p.state);
  if (layout !== 'shrink' && p.popovers.privPending) {
    p.popovers.setPriv(true);
    p.updateRow.speak();
  }
  open.hidden = layout === 'shrink';
  if (layout === 'shrink') {
    p.popovers.setPriv(false);
    p.popovers.closeShortcutPop(false);
    p.bar.enter();
  } else {
    p.bar.leave();
  }
  if (changed) {
    if (layout !== 'shrink') p.arrangement = measureArrangement(p);
    runLayoutCbs(p);
  }
  p.footer.fitFoot();
}

async function requestLayout(p, target, { otherSide = false } = {}) {
  const other = target === 'dock' && otherSide;
  if (target === p.state.layout && target !== 'float' && !other) return;
  if (target === 'float' || target === 'dock') applyLayout(p, target);
  const r = (await quietly(() => p.bridge.setLayout(target, { otherSide: other }))) || {};
  if (r.barEdge) applyBarEdge(p, r.barEdge);
  if (target === 'shrink') {
    if (r.deferred === true) return;
    if (p.state.layout !== 'shrink') applyLayout(p, 'shrink');
  }
  if (r.ok !== false && LAYOUTS.includes(r.layout) && r.layout !== p.state.layout) {
    applyLayout(p, r.layout, r.prevLayout);
  } else {
    p.dispatch({ type: 'prevLayout', prevLayout: r.prevLayout });
  }
}

function focusPanel(p) {
  const inbox = p.tools.view('inbox');
  if (p.state.tool === 'inbox' && inbox && typeof inbox.focus === 'function') {
    quietly(() => inbox.focus());
    return;
  }
  const tab = p.tools.tabFor(p.state.tool);
  if (tab) tab.focus();
}

// Leaves shrink for the layout native code answers (on failure the previous
// one), then focuses the panel.
async function restore(p) {
  const r = (await quietly(() => p.bridge.restoreFromShrink())) || {};
  const target = r.layout === 'float' || r.layout === 'dock'
    ? r.layout
    : p.state.prevLayout === 'dock' ? 'dock' : 'float';
  applyLayout(p, target);
  focusPanel(p);
}

function applyBarEdge(p, edge) {
  const { panel } = p.el;
  p.dispatch({ type: 'barEdge', edge });
  const { barEdge } = p.state;
  if (barEdge) panel.setAttribute('data-bar-edge', barEdge);
  else panel.removeAttribute('data-bar-edge');
  panel.classList.toggle('bar-side', barEdge === 'left' || barEdge === 'right');
  if (p.state.layout === 'shrink') p.bar.renderBar();
}

// "layout-changed": the edge, the layout and the size the window lands at;
// the page answers animReady once it has painted the new layout.
function onLayoutChanged(p, e) {
  if (!e || typeof e !== 'object' || !LAYOUTS.includes(e.layout)) return;
  const size = Array.isArray(e.size) && e.size.length === 2 ? e.size : null;
  p.bar.setTarget(e.layout === 'shrink' && size
    && !(Math.abs(window.innerWidth - size[0]) <= 1.5 && Math.abs(window.innerHeight - size[1]) <= 1.5)
    ? size : null);
  if (Object.prototype.hasOwnProperty.call(e, 'barEdge')) applyBarEdge(p, e.barEdge);
  const was = p.state.layout;
  applyLayout(p, e.layout, e.prevLayout);
  p.bar.pendingInbox = null;
  if (was === 'shrink' && e.layout !== 'shrink') focusPanel(p);
  if (Number.isSafeInteger(e.animGen)) {
    frame(() => frame(() => quietly(() => p.bridge.animReady(e.animGen))));
  }
}

function onBarEdge(p, e) {
  p.bar.pendingInbox = null;
  applyBarEdge(p, e && typeof e === 'object' ? e.edge : null);
}

// The arrangement watch and the footer rows follow the panel's size.
function watchSize(p) {
  if (typeof ResizeObserver !== 'function') return null;
  const observer = new ResizeObserver(() => {
    if (p.state.layout === 'shrink') {
      p.bar.onResize();
      return;
    }
    const next = measureArrangement(p);
    if (next !== p.arrangement) {
      p.arrangement = next;
      runLayoutCbs(p);
    }
    p.footer.fitFoot();
  });
  observer.observe(p.el.panel);
  return observer;
}

export function mountLayout(p) {
  p.arrangement = measureArrangement(p);
  const observer = watchSize(p);
  return {
    applyLayout: (layout, prevLayout) => applyLayout(p, layout, prevLayout),
    requestLayout: (target, opts) => requestLayout(p, target, opts),
    restore: () => restore(p),
    focusPanel: () => focusPanel(p),
    applyBarEdge: (edge) => applyBarEdge(p, edge),
    onLayoutChanged: (e) => onLayoutChanged(p, e),
    onBarEdge: (e) => onBarEdge(p, e),
    update() {},
    destroy() {
      if (observer) observer.disconnect();
    },
  };
}
