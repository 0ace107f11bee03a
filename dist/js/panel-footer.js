// The panel's footer and toast: the status line with its short
// confirmations, the footer rows, the appearance button with the glass, the
// Shortcut button's label and Close.

import { say, liveRegion } from './dom.js';
import { applyTheme, systemQuery, nextAppearance, normalizeAppearance, appearanceLabel } from './appearance.js';
import { formatAccelerator, symbolAccelerator } from './accelerator.js';
import { shortcutInForce } from './panel-state.js';
import { quietly, listeners } from './panel-util.js';

const FLASH_MS = 2400;
const TOAST_MS = 2200;

export function mountFooter(p) {
  const { panel, open: openEl, foot, footStatus, footRight, footSay, toast: toastEl, appearBtn } = p.el;
  const ls = listeners();
  let toastTimer = null;
  let flashTimer = null;
  let flashing = null;
  let appearance = normalizeAppearance(p.settings.shell.appearance);
  const lightQuery = systemQuery();

  liveRegion(toastEl);
  liveRegion(footSay);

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

  const lineNow = () => p.tools.statusFor(p.state.tool);

  function setStatus(text) {
    footStatus.textContent = text;
    fitFoot();
  }

  function flash(text) {
    if (!text) return;
    clearTimeout(flashTimer);
    flashing = String(text);
    footStatus.textContent = flashing;
    say(footSay, flashing);
    fitFoot();
    flashTimer = setTimeout(() => {
      endFlash();
      setStatus(lineNow());
    }, FLASH_MS);
  }

  function endFlash() {
    clearTimeout(flashTimer);
    flashTimer = null;
    flashing = null;
    foot.classList.remove('foot-flashing');
  }

  // A view's own line may have changed: write it, unless a confirmation shows.
  function refreshStatus() {
    if (flashing) return;
    const t = lineNow();
    if (footStatus.textContent !== t) setStatus(t);
  }

  // The status line and the right-hand group share a row while they fit; a
  // confirmation takes exactly the room of the normal line.
  function fitFoot() {
    if (p.state.layout === 'shrink' || openEl.hidden) return;
    if (flashing) {
      foot.classList.remove('foot-flashing');
      footStatus.textContent = lineNow();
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

  // Appearance: the choice on the root element and the button.
  function showAppearance() {
    applyTheme(appearance, lightQuery);
    appearBtn.setAttribute('aria-label', appearanceLabel(appearance));
    for (const icon of appearBtn.querySelectorAll('[data-mode]')) {
      if (icon.getAttribute('data-mode') === appearance) icon.removeAttribute('hidden');
      else icon.setAttribute('hidden', '');
    }
  }

  // The page is the authority on the choice: native code hears it at boot and
  // at every change, without waiting and ignoring a failure.
  function sendAppearance() {
    if (typeof p.bridge.setAppearanceMode !== 'function') return;
    Promise.resolve()
      .then(() => p.bridge.setAppearanceMode(appearance))
      .catch(() => {});
  }

  // The glass: on only when native code says it is active and the system
  // asks neither for less transparency nor for more contrast.
  function applyAppearance(s) {
    const st = s && typeof s === 'object' ? s : {};
    const glass = st.vibrancyActive === true && st.reduceTransparency !== true && st.increaseContrast !== true;
    panel.classList.toggle('solid', !glass);
    panel.setAttribute('data-vibrancy', glass ? 'on' : 'off');
    document.documentElement.classList.toggle('reduce-motion', st.reduceMotion === true);
  }

  ls.on(appearBtn, 'click', () => {
    appearance = nextAppearance(appearance);
    p.store.save({ shell: { appearance } });
    showAppearance();
    sendAppearance();
  });
  if (lightQuery) {
    const onSystemChange = () => {
      if (appearance === 'system') showAppearance();
    };
    if (typeof lightQuery.addEventListener === 'function') ls.on(lightQuery, 'change', onSystemChange);
    else if (typeof lightQuery.addListener === 'function') lightQuery.addListener(onSystemChange);
  }
  ls.on(p.el.closeBtn, 'click', () => {
    quietly(() => p.bridge.closePanel());
  });
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(fitFoot, () => {});

  // The Shortcut button names the shortcut in force.
  function update(state) {
    const set = shortcutInForce(state);
    p.el.scKeys.textContent = set ? symbolAccelerator(state.shortcut) : 'not set';
    p.el.scBtn.setAttribute('aria-label', set
      ? `Global shortcut: ${formatAccelerator(state.shortcut)}. Change it`
      : 'Global shortcut: not set. Choose one');
  }

  return {
    toast,
    flash,
    endFlash,
    refreshStatus,
    setStatus,
    fitFoot,
    showAppearance,
    sendAppearance,
    applyAppearance,
    update,
    destroy() {
      ls.off();
      clearTimeout(toastTimer);
      endFlash();
    },
  };
}
