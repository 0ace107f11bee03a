// The shrunk panel: the bar (the tool's name and the last SQL check, fitted
// to the bar's room) and the numbered edge strip that replaces it while the
// Inbox has an unparked inbox. A press on either follows the pointer
// (native code moves the window); a plain click opens the panel again.
//
// The functions below share one record `b` of the bar's own state: the
// panel `p`, the strip (or null) and whether it shows, the pending press,
// the window size a shrink lands at, and the inbox picked on the strip.

import { TOOL_NAMES } from './constants.js';
import { quietly, listeners } from './panel-util.js';

function stripWanted(b) {
  const hub = b.p.inbox.hub();
  if (!b.strip || !b.p.tools.view('inbox') || !hub || hub.available !== true) return false;
  const model = hub.model;
  if (!model || model.available === false || model.error) return false;
  return Array.isArray(model.inboxes) && model.inboxes.some((x) => x && !x.parked);
}

const stripShown = (b) => stripWanted(b) && b.p.state.layout === 'shrink';

function stripInboxes(b) {
  const hub = b.p.inbox.hub();
  const counts = quietly(() => hub.counts()) || {};
  const byInbox = counts.byInbox || {};
  return hub.model.inboxes
    .filter((x) => x && !x.parked)
    .map((x) => ({ agent: x.agent, name: x.name, avatar: x.avatar, digit: x.digit, count: byInbox[x.agent] || 0 }));
}

function focusFirst(b) {
  const first = stripShown(b) ? b.strip.el.querySelector('button') : null;
  (first || b.p.el.bar).focus();
}

// Shows the strip or the bar, as the Inbox and the layout want, and keeps
// keyboard focus on whichever shows.
function syncStrip(b, arrivals) {
  const { panel, bar } = b.p.el;
  const { strip } = b;
  if (!strip) {
    panel.classList.remove('has-strip');
    return;
  }
  const before = b.shownNow;
  const active = document.activeElement;
  if (stripShown(b)) {
    panel.classList.add('has-strip');
    quietly(() => strip.render({ inboxes: stripInboxes(b), edge: b.p.state.barEdge || 'bottom', arrivals: arrivals || [] }));
    quietly(() => strip.show());
    bar.hidden = true;
    b.shownNow = true;
  } else {
    panel.classList.remove('has-strip');
    quietly(() => strip.hide());
    bar.hidden = b.p.state.layout !== 'shrink';
    b.shownNow = false;
  }
  const lost = !active || active === document.body || !active.isConnected || active.closest('[hidden]');
  if ((before !== b.shownNow && (active === bar || strip.el.contains(active))) || lost) {
    if (document.hasFocus() && b.p.state.layout === 'shrink') focusFirst(b);
  }
}

function barFits(bar) {
  if (bar.scrollWidth > bar.clientWidth + 0.5) return false;
  for (const child of bar.children) {
    if (child.hidden) continue;
    if (child.scrollWidth > child.clientWidth + 0.5) return false;
  }
  return true;
}

// What the bar says of the last SQL check; Pre-Run Checks not built yet is
// built first, and the bar is drawn again then.
function sqlInfo(b) {
  if (b.p.state.tool !== 'prerun') return null;
  const pre = b.p.tools.view('prerun');
  if (!pre) {
    b.p.tools.build('prerun').then(() => renderBar(b));
    return null;
  }
  return typeof pre.barInfo === 'function' ? quietly(() => pre.barInfo()) : null;
}

// The bar's text; each step gives up a little until it fits.
function renderBar(b) {
  const { panel, bar, barTool, barRes, barResText } = b.p.el;
  syncStrip(b, []);
  const names = TOOL_NAMES[b.p.state.tool] || TOOL_NAMES.prerun;
  barTool.textContent = names.full;
  const info = sqlInfo(b);
  const hasRes = !!(info && info.text);
  barRes.hidden = !hasRes;
  if (hasRes) {
    barRes.className = `bar-res tone-${info.tone}`;
    barResText.textContent = info.text;
  }
  bar.classList.remove('tight', 'no-hint', 'no-wm');
  if (b.p.state.layout !== 'shrink' || panel.classList.contains('bar-side')) return;
  if (b.target) bar.style.width = `${Math.max(0, b.target[0] - 2)}px`;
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
    if (barFits(bar)) break;
    step();
  }
  bar.style.removeProperty('width');
}

function wirePress(b, el) {
  b.ls.on(el, 'pointerdown', (e) => {
    if (e.button !== 0 || typeof b.p.bridge.barPress !== 'function') return;
    b.press = Promise.resolve().then(() => b.p.bridge.barPress()).catch(() => ({ ok: false }));
  });
  b.ls.on(el, 'click', async (e) => {
    const press = b.press;
    b.press = null;
    if (e.detail !== 0 && press) {
      const r = await press;
      if (r && r.ok === true) return;
    }
    b.p.layout.restore();
  });
}

function mountStrip(b, module) {
  if (b.strip || !module || typeof module.createEdgeStrip !== 'function') return;
  const s = quietly(() => module.createEdgeStrip({
    onPick: (agent) => {
      b.pendingInbox = agent;
    },
    onExpand: () => {
      b.pendingInbox = null;
      b.p.layout.restore();
    },
  }));
  if (!s || !s.el) return;
  b.strip = s;
  s.el.hidden = true;
  b.p.el.bar.after(s.el);
  wirePress(b, s.el);
  syncStrip(b, []);
}

function unmountStrip(b) {
  if (!b.strip) return;
  quietly(() => b.strip.hide());
  b.strip.el.remove();
  b.strip = null;
  b.shownNow = false;
  b.pendingInbox = null;
  b.p.el.panel.classList.remove('has-strip');
  b.p.el.bar.hidden = b.p.state.layout !== 'shrink';
}

// The panel shrinks: the bar (or the strip) shows and takes focus.
function enter(b) {
  b.p.el.bar.hidden = false;
  renderBar(b);
  if (document.hasFocus()) focusFirst(b);
}

// The panel opens: the bar goes, and a picked inbox opens.
function leave(b) {
  b.p.el.bar.hidden = true;
  syncStrip(b, []);
  const inbox = b.p.tools.view('inbox');
  if (b.pendingInbox && inbox) {
    const agent = b.pendingInbox;
    b.p.tools.selectTool('inbox', { save: false });
    if (typeof inbox.selectInbox === 'function') quietly(() => inbox.selectInbox(agent));
  }
  if (b.strip) quietly(() => b.strip.hide());
  b.pendingInbox = null;
}

// The window resized while shrunk: the landing size is reached once the
// window has it.
function onResize(b) {
  const t = b.target;
  if (t && Math.abs(window.innerWidth - t[0]) <= 1.5 && Math.abs(window.innerHeight - t[1]) <= 1.5) b.target = null;
  renderBar(b);
}

export function mountBar(p) {
  const b = { p, ls: listeners(), strip: null, shownNow: false, press: null, target: null, pendingInbox: null };
  wirePress(b, p.el.bar);
  return {
    renderBar: () => renderBar(b),
    syncStrip: (arrivals) => syncStrip(b, arrivals),
    mountStrip: (module) => mountStrip(b, module),
    unmountStrip: () => unmountStrip(b),
    enter: () => enter(b),
    leave: () => leave(b),
    onResize: () => onResize(b),
    setTarget(size) {
      b.target = size;
    },
    get pendingInbox() {
      return b.pendingInbox;
    },
    set pendingInbox(v) {
      b.pendingInbox = v;
    },
    update() {},
    destroy: b.ls.off,
  };
}
