// The shrunk panel: the bar (the tool's name and the last SQL check, fitted
// to the bar's room) and the numbered edge strip that replaces it while the
// Inbox has an unparked inbox. A press on either follows the pointer
// (native code moves the window); a plain click opens the panel again.

import { TOOL_NAMES } from './constants.js';
import { quietly, listeners } from './panel-util.js';

export function mountBar(p) {
  const { panel, bar, barTool, barRes, barResText } = p.el;
  const ls = listeners();
  let strip = null;
  let stripShownNow = false;
  let barPressP = null;
  // The window size a shrink lands at, while the window is not there yet.
  let barTarget = null;
  // The inbox whose strip square was picked: opened when the panel opens.
  let pendingInbox = null;

  const hub = () => p.inbox.hub();

  const stripWanted = () => {
    const h = hub();
    if (!strip || !p.tools.view('inbox') || !h || h.available !== true) return false;
    const model = h.model;
    if (!model || model.available === false || model.error) return false;
    return Array.isArray(model.inboxes) && model.inboxes.some((x) => x && !x.parked);
  };
  const stripShown = () => stripWanted() && p.state.layout === 'shrink';

  function stripInboxes() {
    const h = hub();
    const counts = quietly(() => h.counts()) || {};
    const byInbox = counts.byInbox || {};
    return h.model.inboxes
      .filter((x) => x && !x.parked)
      .map((x) => ({ agent: x.agent, name: x.name, avatar: x.avatar, digit: x.digit, count: byInbox[x.agent] || 0 }));
  }

  const focusFirst = () => {
    const first = stripShown() ? strip.el.querySelector('button') : null;
    (first || bar).focus();
  };

  // Shows the strip or the bar, as the Inbox and the layout want, and keeps
  // keyboard focus on whichever shows.
  function syncStrip(arrivals) {
    if (!strip) {
      panel.classList.remove('has-strip');
      return;
    }
    const before = stripShownNow;
    const active = document.activeElement;
    if (stripShown()) {
      panel.classList.add('has-strip');
      quietly(() => strip.render({ inboxes: stripInboxes(), edge: p.state.barEdge || 'bottom', arrivals: arrivals || [] }));
      quietly(() => strip.show());
      bar.hidden = true;
      stripShownNow = true;
    } else {
      panel.classList.remove('has-strip');
      quietly(() => strip.hide());
      bar.hidden = p.state.layout !== 'shrink';
      stripShownNow = false;
    }
    const lost = !active || active === document.body || !active.isConnected || active.closest('[hidden]');
    if ((before !== stripShownNow && (active === bar || strip.el.contains(active))) || lost) {
      if (document.hasFocus() && p.state.layout === 'shrink') focusFirst();
    }
  }

  function barFits() {
    if (bar.scrollWidth > bar.clientWidth + 0.5) return false;
    for (const child of bar.children) {
      if (child.hidden) continue;
      if (child.scrollWidth > child.clientWidth + 0.5) return false;
    }
    return true;
  }

  // The bar's text; each step gives up a little until it fits.
  function renderBar() {
    syncStrip([]);
    const { tool, layout } = p.state;
    const names = TOOL_NAMES[tool] || TOOL_NAMES.prerun;
    barTool.textContent = names.full;
    let info = null;
    if (tool === 'prerun') {
      const pre = p.tools.view('prerun');
      // Pre-Run Checks not built yet: built first, then the bar asks it.
      if (!pre) p.tools.build('prerun').then(renderBar);
      else if (typeof pre.barInfo === 'function') info = quietly(() => pre.barInfo());
    }
    const hasRes = !!(info && info.text);
    barRes.hidden = !hasRes;
    if (hasRes) {
      barRes.className = `bar-res tone-${info.tone}`;
      barResText.textContent = info.text;
    }
    bar.classList.remove('tight', 'no-hint', 'no-wm');
    if (layout !== 'shrink' || panel.classList.contains('bar-side')) return;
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

  function wirePress(el) {
    ls.on(el, 'pointerdown', (e) => {
      if (e.button !== 0 || typeof p.bridge.barPress !== 'function') return;
      barPressP = Promise.resolve().then(() => p.bridge.barPress()).catch(() => ({ ok: false }));
    });
    ls.on(el, 'click', async (e) => {
      const press = barPressP;
      barPressP = null;
      if (e.detail !== 0 && press) {
        const r = await press;
        if (r && r.ok === true) return;
      }
      p.layout.restore();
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
        p.layout.restore();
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
    bar.hidden = p.state.layout !== 'shrink';
  }

  // The panel shrinks: the bar (or the strip) shows and takes focus.
  function enter() {
    bar.hidden = false;
    renderBar();
    if (document.hasFocus()) focusFirst();
  }

  // The panel opens: the bar goes, and a picked inbox opens.
  function leave() {
    bar.hidden = true;
    syncStrip([]);
    const inbox = p.tools.view('inbox');
    if (pendingInbox && inbox) {
      const agent = pendingInbox;
      p.tools.selectTool('inbox', { save: false });
      if (typeof inbox.selectInbox === 'function') quietly(() => inbox.selectInbox(agent));
    }
    if (strip) quietly(() => strip.hide());
    pendingInbox = null;
  }

  // The window resized while shrunk: the landing size is reached once the
  // window has it.
  function onResize() {
    if (barTarget && Math.abs(window.innerWidth - barTarget[0]) <= 1.5
      && Math.abs(window.innerHeight - barTarget[1]) <= 1.5) barTarget = null;
    renderBar();
  }

  wirePress(bar);

  return {
    renderBar,
    syncStrip,
    mountStrip,
    unmountStrip,
    enter,
    leave,
    onResize,
    setTarget(size) {
      barTarget = size;
    },
    get pendingInbox() {
      return pendingInbox;
    },
    set pendingInbox(v) {
      pendingInbox = v;
    },
    update() {},
    destroy: ls.off,
  };
}
