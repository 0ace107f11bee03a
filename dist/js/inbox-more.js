// The Inbox rail's More menu: add an agent inbox, start a new saved item,
// clear the clipboard, and clear prompts behind a question. Works on the
// view's record `v` (see inbox-view.js).

import { h } from './dom.js';
import { COPY, errorLine } from './inbox-copy.js';
import { NAME_MAX } from './inbox-constants.js';
import { addFromField } from './inbox-agents.js';

// Where the menu goes inside the view: left at the button's left less 6,
// kept 8 from both edges; above the button when there is room, else below;
// never past 4 from the bottom.
export function placeMenu(view, button, menu) {
  const left = Math.max(8, Math.min(button.left - 6, view.width - 8 - menu.width));
  let top = button.top - 6 - menu.height;
  if (top < 4) top = button.top + button.height + 6;
  top = Math.max(4, Math.min(top, view.height - 4 - menu.height));
  return { left, top };
}

export function createMore(v) {
  const item = (label, onClick, cls = 'ib-menu-item') => h('button', { class: cls, type: 'button', role: 'menuitem', text: label, onClick });
  const items = h('div', { class: 'ib-menu-items' },
    item(COPY.addInbox, () => showForm()),
    item(COPY.menuNew, () => {
      close(false);
      v.startNewSaved();
    }),
    item(COPY.menuClip, async () => {
      close(true);
      const a = await v.hub.api.clearClipboard();
      v.say(a && a.ok === true ? COPY.flash.clipCleared : errorLine(a && a.error));
    }),
    item(COPY.menuClear, () => showConfirm(), 'ib-menu-item ib-danger'));
  const cancelClear = h('button', { class: 'ib-btn ib-cancel', type: 'button', text: COPY.cancel, onClick: () => close(true) });
  const confirm = h('div', { class: 'ib-menu-confirm', hidden: true },
    h('p', { class: 'ib-confirm', text: COPY.confirmClear }),
    h('div', { class: 'ib-form-row' },
      h('button', {
        class: 'ib-btn ib-danger', type: 'button', text: COPY.confirmYes,
        onClick: async () => {
          close(true);
          const a = await v.hub.api.clearPrompts();
          if (a && a.ok === true) v.say(COPY.flash.cleared);
          else v.say(a && a.error === 'io' ? COPY.flash.clearStopped : errorLine(a && a.error));
        },
      }),
      cancelClear));
  const input = h('input', {
    class: 'ib-field ib-add-input', type: 'text', maxlength: String(NAME_MAX), placeholder: COPY.agentNameHint,
    autocomplete: 'off', spellcheck: 'false', 'aria-label': COPY.agentName,
  });
  const form = h('form', {
    class: 'ib-form ib-menu-add', hidden: true,
    onSubmit: async (e) => {
      e.preventDefault();
      const agent = await addFromField(input, v.tools.create);
      if (agent === null) return;
      close(false);
      v.showNewInbox(agent);
    },
  }, h('label', { class: 'ib-label' }, COPY.agentName, input),
  h('div', { class: 'ib-form-row' },
    h('button', { class: 'ib-btn ib-primary', type: 'submit', text: COPY.addInbox }),
    h('button', { class: 'ib-btn', type: 'button', text: COPY.cancel, onClick: () => close(true) })));
  const menu = h('div', { class: 'ib-menu ib-moremenu', role: 'menu', 'aria-label': COPY.more, tabindex: '-1', hidden: true }, items, confirm, form);

  function place() {
    const view = v.el.getBoundingClientRect();
    const b = v.moreBtn.getBoundingClientRect();
    const r = menu.getBoundingClientRect();
    const at = placeMenu({ width: view.width, height: view.height },
      { left: b.left - view.left, top: b.top - view.top, height: b.height }, { width: r.width, height: r.height });
    menu.style.left = `${at.left + v.el.scrollLeft}px`;
    menu.style.top = `${at.top + v.el.scrollTop}px`;
  }

  function showPart(part) {
    items.hidden = part !== 'items';
    confirm.hidden = part !== 'confirm';
    form.hidden = part !== 'form';
    v.s.confirm = part === 'confirm';
    place();
  }

  function open() {
    v.s.menu = true;
    menu.hidden = false;
    v.moreBtn.setAttribute('aria-expanded', 'true');
    showPart('items');
    items.querySelector('button').focus({ preventScroll: true });
  }

  function showForm() {
    showPart('form');
    input.focus({ preventScroll: true });
  }

  function showConfirm() {
    showPart('confirm');
    cancelClear.focus({ preventScroll: true });
  }

  function close(returnFocus) {
    if (!v.s.menu) return false;
    v.s.menu = false;
    v.s.confirm = false;
    menu.hidden = true;
    confirm.hidden = true;
    form.hidden = true;
    input.value = '';
    v.moreBtn.setAttribute('aria-expanded', 'false');
    if (returnFocus) v.moreBtn.focus({ preventScroll: true });
    return true;
  }

  document.addEventListener('pointerdown', (e) => {
    if (v.s.menu && !menu.contains(e.target) && !v.moreBtn.contains(e.target)) close(false);
  }, true);
  menu.addEventListener('focusout', (e) => {
    if (v.s.menu && e.relatedTarget && !menu.contains(e.relatedTarget) && e.relatedTarget !== v.moreBtn) close(false);
  });

  function handleKey(e) {
    if (!v.s.menu) return false;
    if (e.key === 'Escape' && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
      e.preventDefault();
      close(true);
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      const list = [...menu.querySelectorAll('button')].filter((b) => b.offsetParent !== null);
      const n = list.length;
      const at = list.indexOf(document.activeElement);
      const down = e.key === 'ArrowDown';
      if (n > 0) list[at === -1 ? (down ? 0 : n - 1) : (at + (down ? 1 : n - 1)) % n].focus();
    }
    return true;
  }

  return {
    el: menu,
    open,
    close,
    toggle: () => (v.s.menu ? close(true) : open()),
    handleKey,
    place: () => v.s.menu && place(),
  };
}
