// The panel's two popovers: Local only (the privacy line and, inside it, the
// update row) and the global shortcut's (record a chord, check it, save it).
//
// The functions below share one record `o` of the popovers' own state: the
// panel `p`, whether Local only waits to open (an update status came while
// shrunk), the chord recorded in the shortcut field, and whether a press on
// the Shortcut button is under way.

import { say, liveRegion } from './dom.js';
import { UPDATE_HOST } from './constants.js';
import { formatAccelerator, acceleratorFromEvent } from './accelerator.js';
import { shortcutRule, shortcutErrorLine } from './shortcut-rules.js';
import { shortcutInForce } from './panel-state.js';
import { quietly, listeners } from './panel-util.js';

const PRIV_PLAIN = 'Nothing is uploaded or tracked. Pasted text, grids and images are never saved.';
const PRIV_INBOX = 'Nothing is uploaded or tracked. Pasted text, grids and images are not saved, except a result you attach or an item you save in the Inbox, which is stored in your Inbox on this computer.';
const PRIV_SETTINGS = ' A few settings stay on this device only.';
const privUpdates = (host) => ` Checking for updates contacts ${host}, and only when you press it.`;
const PROMPT_LINE = 'Press a key together with Ctrl, Alt or Super.';
// Keys that only hold a modifier: pressed alone they start a chord, nothing
// more (the web view names Super "Meta", "Super" or "OS").
const MODIFIER_KEYS = ['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'Super', 'Hyper', 'OS'];

// Local only.

function setPriv(o, open, { focus = false, returnFocus = false } = {}) {
  const { privBtn, privPop } = o.p.el;
  const wasOpen = !privPop.hidden;
  privBtn.setAttribute('aria-expanded', String(open));
  privPop.hidden = !open;
  if (open) {
    o.privPending = false;
    if (focus) privPop.focus({ preventScroll: true });
  } else if (returnFocus && wasOpen) {
    privBtn.focus();
  }
}

function renderPrivLine(o) {
  let text = (o.p.tools.view('inbox') ? PRIV_INBOX : PRIV_PLAIN) + PRIV_SETTINGS;
  if (typeof o.p.bridge.checkForUpdates === 'function') text += privUpdates(UPDATE_HOST);
  o.p.el.privLine.textContent = text;
}

function wirePriv(o) {
  const { privBtn, privPop } = o.p.el;
  o.ls.on(privBtn, 'click', () => setPriv(o, privPop.hidden, { focus: true }));
  const escape = (e) => {
    if (e.key !== 'Escape' || privPop.hidden) return;
    e.preventDefault();
    setPriv(o, false, { returnFocus: true });
  };
  o.ls.on(privPop, 'keydown', escape);
  o.ls.on(privBtn, 'keydown', escape);
  o.ls.on(document, 'pointerdown', (e) => {
    if (privPop.hidden) return;
    if (privPop.contains(e.target) || privBtn.contains(e.target)) return;
    setPriv(o, false);
  }, true);
}

// The global shortcut.

function openShortcutPop(o) {
  const { scPop, scBtn, scField, scMsg, open } = o.p.el;
  const { shortcut, shortcutError } = o.p.state;
  o.pending = shortcut;
  scField.value = o.pending ? formatAccelerator(o.pending) : '';
  say(scMsg, shortcutError ? shortcutErrorLine(shortcutError, { atStart: true, hasOld: false }) : '');
  const area = open.getBoundingClientRect();
  const btn = scBtn.getBoundingClientRect();
  scPop.style.bottom = `${Math.max(8, Math.round(area.bottom - btn.top + 4))}px`;
  scPop.hidden = false;
  scBtn.setAttribute('aria-expanded', 'true');
  scField.focus();
}

function closeShortcutPop(o, returnFocus) {
  const { scPop, scBtn } = o.p.el;
  if (scPop.hidden) return;
  scPop.hidden = true;
  scBtn.setAttribute('aria-expanded', 'false');
  if (returnFocus) scBtn.focus();
}

async function saveShortcut(o) {
  const { p } = o;
  const msg = p.el.scMsg;
  if (!o.pending) {
    say(msg, PROMPT_LINE);
    return;
  }
  if (o.pending === p.state.shortcut && !p.state.shortcutError) {
    closeShortcutPop(o, true);
    return;
  }
  const rule = shortcutRule(o.pending);
  if (rule) {
    say(msg, shortcutErrorLine(rule, { atStart: false, hasOld: false }));
    return;
  }
  const hasOld = shortcutInForce(p.state);
  const chord = o.pending;
  const r = (await quietly(() => p.bridge.setShortcut(chord))) || { ok: false, error: 'failed' };
  if (r.ok) {
    p.setShortcut(r.shortcut || o.pending, null);
    closeShortcutPop(o, true);
    p.footer.toast(`Shortcut saved: ${formatAccelerator(p.state.shortcut)}`);
  } else {
    say(msg, shortcutErrorLine(r.error, { atStart: false, hasOld }));
  }
}

// The field records a chord; Enter saves, Escape closes, Backspace clears.
function onFieldKey(o, e) {
  const { scField, scMsg } = o.p.el;
  if (e.key === 'Tab') return;
  e.preventDefault();
  const mod = e.ctrlKey || e.altKey || e.metaKey;
  if (e.key === 'Escape') closeShortcutPop(o, true);
  else if (e.key === 'Enter' && !mod) saveShortcut(o);
  else if ((e.key === 'Backspace' || e.key === 'Delete') && !mod) {
    o.pending = null;
    scField.value = '';
    say(scMsg, '');
  } else {
    const acc = acceleratorFromEvent(e);
    if (acc) {
      o.pending = acc;
      scField.value = formatAccelerator(acc);
      const rule = shortcutRule(acc);
      say(scMsg, rule ? shortcutErrorLine(rule, { atStart: false, hasOld: false }) : '');
    } else if (!mod && !MODIFIER_KEYS.includes(e.key)) {
      say(scMsg, PROMPT_LINE);
    }
  }
}

function wireShortcut(o) {
  const { ls } = o;
  const { scBtn, scPop, scField, scCancel, scSave } = o.p.el;
  ls.on(scBtn, 'click', () => {
    if (scPop.hidden) openShortcutPop(o);
    else closeShortcutPop(o, true);
  });
  ls.on(scCancel, 'click', () => closeShortcutPop(o, true));
  ls.on(scSave, 'click', () => saveShortcut(o));
  ls.on(scField, 'keydown', (e) => onFieldKey(o, e));
  ls.on(scField, 'beforeinput', (e) => e.preventDefault());
  ls.on(scField, 'paste', (e) => e.preventDefault());
  ls.on(document, 'pointerdown', (e) => {
    if (scPop.hidden || scPop.contains(e.target) || scBtn.contains(e.target)) return;
    closeShortcutPop(o, false);
  }, true);
  // Focus leaving the popover closes it; a press on its button toggles it
  // instead (the press moves focus to the button before the click).
  ls.on(scBtn, 'pointerdown', () => {
    o.btnPressed = true;
  });
  ls.on(scBtn, 'click', () => {
    o.btnPressed = false;
  }, true);
  ls.on(scPop, 'focusout', (e) => {
    const to = e.relatedTarget;
    if (!to || scPop.contains(to)) return;
    if (to === scBtn && o.btnPressed) return;
    closeShortcutPop(o, false);
  });
}

export function mountPopovers(p) {
  const o = { p, ls: listeners(), privPending: false, pending: null, btnPressed: false };
  wirePriv(o);
  liveRegion(p.el.scMsg);
  wireShortcut(o);
  return {
    setPriv: (open, opts) => setPriv(o, open, opts),
    renderPrivLine: () => renderPrivLine(o),
    closeShortcutPop: (returnFocus) => closeShortcutPop(o, returnFocus),
    get privPending() {
      return o.privPending;
    },
    set privPending(v) {
      o.privPending = !!v;
    },
    update() {},
    destroy: o.ls.off,
  };
}
