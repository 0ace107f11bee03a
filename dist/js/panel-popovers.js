// The panel's two popovers: Local only (the privacy line and, inside it, the
// update row) and the global shortcut's (record a chord, check it, save it).

import { say, liveRegion } from './dom.js';
import { UPDATE_HOST } from './constants.js';
import { formatAccelerator, acceleratorFromEvent } from './accelerator.js';
import { shortcutRule, shortcutErrorLine } from './shortcut-rules.js';
import { shortcutInForce } from './panel-state.js';
import { quietly, listeners } from './panel-util.js';

const PRIV_PLAIN = 'Nothing is uploaded or tracked. Pasted text, grids and images are never saved.';
const PRIV_INBOX = 'Nothing is uploaded or tracked. Pasted text, grids and images are not saved, except a result you attach or an item you save in the Inbox, which is stored in your Inbox on this Mac.';
const PRIV_SETTINGS = ' A few settings stay on this device only.';
const privUpdates = (host) => ` Checking for updates contacts ${host}, and only when you press it.`;
const PROMPT_LINE = 'Press a key together with Control, Option or Command.';

export function mountPopovers(p) {
  const { privBtn, privPop, privLine, scBtn, scPop, scField, scMsg, open: openEl } = p.el;
  const ls = listeners();
  // Set when an update status arrives while shrunk: the popover opens when
  // the panel opens again.
  let privPending = false;
  let scPending = null;

  // Local only.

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
    let text = (p.tools.view('inbox') ? PRIV_INBOX : PRIV_PLAIN) + PRIV_SETTINGS;
    if (typeof p.bridge.checkForUpdates === 'function') text += privUpdates(UPDATE_HOST);
    privLine.textContent = text;
  }

  ls.on(privBtn, 'click', () => setPriv(privPop.hidden, { focus: true }));
  const privEscape = (e) => {
    if (e.key !== 'Escape' || privPop.hidden) return;
    e.preventDefault();
    setPriv(false, { returnFocus: true });
  };
  ls.on(privPop, 'keydown', privEscape);
  ls.on(privBtn, 'keydown', privEscape);
  ls.on(document, 'pointerdown', (e) => {
    if (privPop.hidden) return;
    if (privPop.contains(e.target) || privBtn.contains(e.target)) return;
    setPriv(false);
  }, true);

  // The global shortcut.

  liveRegion(scMsg);

  function openShortcutPop() {
    const { shortcut, shortcutError } = p.state;
    scPending = shortcut;
    scField.value = scPending ? formatAccelerator(scPending) : '';
    say(scMsg, shortcutError ? shortcutErrorLine(shortcutError, { atStart: true, hasOld: false }) : '');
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

  async function saveShortcut() {
    if (!scPending) {
      say(scMsg, PROMPT_LINE);
      return;
    }
    if (scPending === p.state.shortcut && !p.state.shortcutError) {
      closeShortcutPop(true);
      return;
    }
    const rule = shortcutRule(scPending);
    if (rule) {
      say(scMsg, shortcutErrorLine(rule, { atStart: false, hasOld: false }));
      return;
    }
    const hasOld = shortcutInForce(p.state);
    const r = (await quietly(() => p.bridge.setShortcut(scPending))) || { ok: false, error: 'failed' };
    if (r.ok) {
      p.setShortcut(r.shortcut || scPending, null);
      closeShortcutPop(true);
      p.footer.toast(`Shortcut saved: ${formatAccelerator(p.state.shortcut)}`);
    } else {
      say(scMsg, shortcutErrorLine(r.error, { atStart: false, hasOld }));
    }
  }

  function onFieldKey(e) {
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
  }

  ls.on(scBtn, 'click', () => {
    if (scPop.hidden) openShortcutPop();
    else closeShortcutPop(true);
  });
  ls.on(p.el.scCancel, 'click', () => closeShortcutPop(true));
  ls.on(p.el.scSave, 'click', saveShortcut);
  ls.on(scField, 'keydown', onFieldKey);
  ls.on(scField, 'beforeinput', (e) => e.preventDefault());
  ls.on(scField, 'paste', (e) => e.preventDefault());
  ls.on(document, 'pointerdown', (e) => {
    if (scPop.hidden || scPop.contains(e.target) || scBtn.contains(e.target)) return;
    closeShortcutPop(false);
  }, true);
  // Focus leaving the popover closes it; a press on its button toggles it
  // instead (the press moves focus to the button before the click).
  let scBtnPressed = false;
  ls.on(scBtn, 'pointerdown', () => {
    scBtnPressed = true;
  });
  ls.on(scBtn, 'click', () => {
    scBtnPressed = false;
  }, true);
  ls.on(scPop, 'focusout', (e) => {
    const to = e.relatedTarget;
    if (!to || scPop.contains(to)) return;
    if (to === scBtn && scBtnPressed) return;
    closeShortcutPop(false);
  });

  return {
    setPriv,
    renderPrivLine,
    closeShortcutPop,
    get privPending() {
      return privPending;
    },
    set privPending(v) {
      privPending = !!v;
    },
    update() {},
    destroy: ls.off,
  };
}
