// The panel's footer and toast: the status line with its short
// confirmations, the footer rows, the appearance button with the glass, the
// Shortcut button's label and Close.
//
// The functions below share one record `f` of the footer's own state: the
// panel `p`, the toast and confirmation timers, the confirmation showing
// (or null), the appearance choice and the system's light query.

import { say, liveRegion } from './dom.js';
import { applyTheme, systemQuery, nextAppearance, normalizeAppearance, appearanceLabel } from './appearance.js';
import { formatAccelerator } from './accelerator.js';
import { shortcutInForce } from './panel-state.js';
import { quietly, listeners } from './panel-util.js';

const FLASH_MS = 2400;
const TOAST_MS = 2200;

// What a toast must not sit on: the parts of the panel's controls a person
// can see (a box for text aside: it is as large as its pane, and a toast
// on it hides nothing to press).
const PRESSABLE = 'button, a[href], input:not([type="hidden"]), select, [role="button"], [tabindex="0"]';

function controlRects(scope, toastEl) {
  const clips = new Map();
  const clipOf = (a) => {
    if (!clips.has(a)) {
      const cs = getComputedStyle(a);
      clips.set(a, cs.overflowX === 'visible' && cs.overflowY === 'visible' ? null : a.getBoundingClientRect());
    }
    return clips.get(a);
  };
  const out = [];
  for (const el of scope.querySelectorAll(PRESSABLE)) {
    if (toastEl.contains(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2 || getComputedStyle(el).visibility !== 'visible') continue;
    const v = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let a = el.parentElement; a && a !== scope && v.right > v.left && v.bottom > v.top; a = a.parentElement) {
      const c = clipOf(a);
      if (!c) continue;
      v.left = Math.max(v.left, c.left);
      v.top = Math.max(v.top, c.top);
      v.right = Math.min(v.right, c.right);
      v.bottom = Math.min(v.bottom, c.bottom);
    }
    if (v.right - v.left > 1 && v.bottom - v.top > 1) out.push(v);
  }
  return out;
}

const crosses = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;

// How far to move a toast at `t` up (positive) or down (negative) so that
// it covers no control of `rects`, staying between `top` and `bottom`: up,
// into the content, unless down is less than half as far; 0 when it is
// clear already or no way clears it.
export function toastLift(t, rects, top, bottom, gap = 8) {
  const clearBy = (dir) => {
    let lift = 0;
    for (let i = 0; i <= rects.length; i++) {
      const r = { left: t.left, right: t.right, top: t.top - lift, bottom: t.bottom - lift };
      if (r.top < top || r.bottom > bottom) return null;
      const hits = rects.filter((c) => crosses(r, c));
      if (hits.length === 0) return lift;
      lift += dir > 0
        ? r.bottom - Math.min(...hits.map((c) => c.top)) + gap
        : -(Math.max(...hits.map((c) => c.bottom)) - r.top + gap);
    }
    return null;
  };
  const up = clearBy(1);
  if (up === 0) return 0;
  const down = clearBy(-1);
  if (up === null) return down === null ? 0 : down;
  return down !== null && -down < up / 2 ? down : up;
}

// Places the toast where it covers no control: its own spot above the
// content's bottom, or the nearest one up or down (over the footer) that
// is clear.
function placeToast(f) {
  const el = f.p.el.toast;
  el.style.setProperty('--toast-lift', '0px');
  const host = el.offsetParent;
  if (!host) return;
  const h = host.getBoundingClientRect();
  // Measured without the pop's scaling: the toast is centred on its left.
  const t = {
    left: h.left + el.offsetLeft - el.offsetWidth / 2, top: h.top + el.offsetTop,
    right: h.left + el.offsetLeft + el.offsetWidth / 2, bottom: h.top + el.offsetTop + el.offsetHeight,
  };
  const lift = toastLift(t, controlRects(f.p.el.panel, el), h.top, window.innerHeight - 4);
  el.style.setProperty('--toast-lift', `${Math.round(lift)}px`);
}

function toast(f, text) {
  if (!text) return;
  const el = f.p.el.toast;
  say(el, text);
  el.classList.remove('pop');
  quietly(() => placeToast(f));
  void el.offsetWidth;
  el.classList.add('pop');
  clearTimeout(f.toastTimer);
  f.toastTimer = setTimeout(() => {
    f.toastTimer = null;
    say(el, '');
  }, TOAST_MS);
}

const lineNow = (f) => f.p.tools.statusFor(f.p.state.tool);

function setStatus(f, text) {
  f.p.el.footStatus.textContent = text;
  fitFoot(f);
}

function flash(f, text) {
  if (!text) return;
  clearTimeout(f.flashTimer);
  f.flashing = String(text);
  f.p.el.footStatus.textContent = f.flashing;
  say(f.p.el.footSay, f.flashing);
  fitFoot(f);
  f.flashTimer = setTimeout(() => {
    endFlash(f);
    setStatus(f, lineNow(f));
  }, FLASH_MS);
}

function endFlash(f) {
  clearTimeout(f.flashTimer);
  f.flashTimer = null;
  f.flashing = null;
  f.p.el.foot.classList.remove('foot-flashing');
}

// A view's own line may have changed: write it, unless a confirmation shows.
function refreshStatus(f) {
  if (f.flashing) return;
  const t = lineNow(f);
  if (f.p.el.footStatus.textContent !== t) setStatus(f, t);
}

// The status line and the right-hand group share a row while they fit; a
// confirmation takes exactly the room of the normal line.
function fitFoot(f) {
  const { open, foot, footStatus, footRight } = f.p.el;
  // While the panel starts, each step would force a layout of the whole
  // page; the start measures once, when everything is in place.
  if (f.held) {
    f.fitPending = true;
    return;
  }
  if (f.p.state.layout === 'shrink' || open.hidden) return;
  if (f.flashing) {
    foot.classList.remove('foot-flashing');
    footStatus.textContent = lineNow(f);
  }
  foot.classList.remove('foot-wrapped');
  const s = footStatus.getBoundingClientRect();
  const g = footRight.getBoundingClientRect();
  const wrapped = s.height >= 1 && g.height >= 1 && g.top >= s.bottom - 1;
  if (wrapped) foot.classList.add('foot-wrapped');
  if (!f.flashing) return;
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
  footStatus.textContent = f.flashing;
  foot.classList.add('foot-flashing');
}

// Appearance: the choice on the root element and the button.
function showAppearance(f) {
  const btn = f.p.el.appearBtn;
  applyTheme(f.appearance, f.lightQuery);
  btn.setAttribute('aria-label', appearanceLabel(f.appearance));
  for (const icon of btn.querySelectorAll('[data-mode]')) {
    if (icon.getAttribute('data-mode') === f.appearance) icon.removeAttribute('hidden');
    else icon.setAttribute('hidden', '');
  }
}

// The page is the authority on the choice: native code hears it at boot and
// at every change, without waiting and ignoring a failure.
function sendAppearance(f) {
  const { bridge } = f.p;
  if (typeof bridge.setAppearanceMode !== 'function') return;
  Promise.resolve()
    .then(() => bridge.setAppearanceMode(f.appearance))
    .catch(() => {});
}

// The glass: on only when native code says it is active and the system asks
// neither for less transparency nor for more contrast.
function applyAppearance(f, s) {
  const st = s && typeof s === 'object' ? s : {};
  const glass = st.vibrancyActive === true && st.reduceTransparency !== true && st.increaseContrast !== true;
  f.p.el.panel.classList.toggle('solid', !glass);
  f.p.el.panel.setAttribute('data-vibrancy', glass ? 'on' : 'off');
  document.documentElement.classList.toggle('reduce-motion', st.reduceMotion === true);
}

// The Shortcut button names the shortcut in force.
function update(f, state) {
  const set = shortcutInForce(state);
  f.p.el.scKeys.textContent = set ? formatAccelerator(state.shortcut) : 'not set';
  f.p.el.scBtn.setAttribute('aria-label', set
    ? `Global shortcut: ${formatAccelerator(state.shortcut)}. Change it`
    : 'Global shortcut: not set. Choose one');
}

function wire(f) {
  const { p, ls, lightQuery } = f;
  ls.on(p.el.appearBtn, 'click', () => {
    f.appearance = nextAppearance(f.appearance);
    p.store.save({ shell: { appearance: f.appearance } });
    showAppearance(f);
    sendAppearance(f);
  });
  if (lightQuery) {
    const onSystemChange = () => {
      if (f.appearance === 'system') showAppearance(f);
    };
    if (typeof lightQuery.addEventListener === 'function') ls.on(lightQuery, 'change', onSystemChange);
    else if (typeof lightQuery.addListener === 'function') lightQuery.addListener(onSystemChange);
  }
  ls.on(p.el.closeBtn, 'click', () => {
    quietly(() => p.bridge.closePanel());
  });
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(() => fitFoot(f), () => {});
}

export function mountFooter(p) {
  const f = {
    p,
    ls: listeners(),
    toastTimer: null,
    flashTimer: null,
    flashing: null,
    appearance: normalizeAppearance(p.settings.shell.appearance),
    lightQuery: systemQuery(),
    held: false,
    fitPending: false,
  };
  liveRegion(p.el.toast);
  liveRegion(p.el.footSay);
  wire(f);
  return {
    toast: (text) => toast(f, text),
    flash: (text) => flash(f, text),
    endFlash: () => endFlash(f),
    refreshStatus: () => refreshStatus(f),
    setStatus: (text) => setStatus(f, text),
    fitFoot: () => fitFoot(f),
    // Holds fitting until `release`, which fits once if anything asked.
    hold() {
      f.held = true;
    },
    release() {
      f.held = false;
      if (f.fitPending) {
        f.fitPending = false;
        fitFoot(f);
      }
    },
    showAppearance: () => showAppearance(f),
    sendAppearance: () => sendAppearance(f),
    applyAppearance: (s) => applyAppearance(f, s),
    update: (state) => update(f, state),
    destroy() {
      f.ls.off();
      clearTimeout(f.toastTimer);
      endFlash(f);
    },
  };
}
