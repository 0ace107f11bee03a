// The agent tools of the Inbox tab: the onboarding form shown while the
// store has no agents, the manage popover of one agent (copy its setup,
// rename, picture, move, make inactive or active, delete), the picture
// picker, and the moves used by dragging. Nothing here changes the store
// itself: every change is a hub command whose answer carries the snapshot
// that redraws the views. Agent names enter the page as text only.

import { h, clear } from './dom.js';
import { COPY, errorLine } from './inbox-copy.js';
import { activeInboxes, setupText } from './inbox-listing.js';
import { findInbox, monogramOf } from './inbox-normalize.js';
import { NAME_MAX, ICONS } from './inbox-constants.js';
import { iconSvg, AVATAR_PX } from './agent-avatar.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const PNG_PREFIX = 'data:image/png;base64,';

// A picked picture as the Base64 of a 64 by 64 PNG of its centred square,
// or null when it cannot be read.
export async function imageToPng(file) {
  if (!file || typeof file.type !== 'string' || !file.type.startsWith('image/')) return null;
  let src = null;
  let release = () => {};
  try {
    if (typeof createImageBitmap === 'function') {
      try {
        src = await createImageBitmap(file);
        release = () => src.close && src.close();
      } catch (e) {
        src = null;
      }
    }
    if (!src) {
      const url = URL.createObjectURL(file);
      try {
        src = await new Promise((resolve, reject) => {
          const img = new Image();
          img.onload = () => resolve(img);
          img.onerror = () => reject(new Error('image'));
          img.src = url;
        });
      } finally {
        URL.revokeObjectURL(url);
      }
    }
    const w = src.naturalWidth || src.width;
    const ht = src.naturalHeight || src.height;
    if (!w || !ht) return null;
    const side = Math.min(w, ht);
    const canvas = document.createElement('canvas');
    canvas.width = AVATAR_PX;
    canvas.height = AVATAR_PX;
    const g = canvas.getContext('2d');
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(src, (w - side) / 2, (ht - side) / 2, side, side, 0, 0, AVATAR_PX, AVATAR_PX);
    const url = canvas.toDataURL('image/png');
    return url.startsWith(PNG_PREFIX) && url.length > PNG_PREFIX.length ? url.slice(PNG_PREFIX.length) : null;
  } catch (e) {
    return null;
  } finally {
    release();
  }
}

// Moves an agent among the active ones: the new order, or null when it
// cannot move that way.
export function movedOrder(model, agent, delta) {
  const order = activeInboxes(model).map((x) => x.agent);
  const at = order.indexOf(agent);
  const to = at + delta;
  if (at === -1 || to < 0 || to >= order.length) return null;
  order.splice(at, 1);
  order.splice(to, 0, agent);
  return order;
}

// Where the popover goes inside the view (offsets in the view's scrolled
// box): right of the anchor, else left of it, else as far right as fits.
export function placePopover(view, anchor, pop) {
  const right = anchor.left + anchor.width + 6;
  let left = right;
  if (right + pop.width > view.width - 8) {
    left = anchor.left - 6 - pop.width;
    if (left < 8) left = Math.max(8, view.width - 8 - pop.width);
  }
  let top = anchor.top - 4;
  top = Math.min(top, view.height - 4 - pop.height);
  top = Math.max(4, top);
  return { left, top };
}

// Adds an inbox named by a text field: an empty name only refocuses the
// field, and so does a refusal (its line was flashed). The new agent id, or
// null.
export async function addFromField(input, create) {
  const name = input.value.trim();
  if (name === '') {
    input.focus();
    return null;
  }
  const agent = await create(name);
  if (agent === null) input.focus();
  return agent;
}

function field(attrs) {
  return h('input', { type: 'text', autocomplete: 'off', spellcheck: 'false', ...attrs });
}

// The tools' state `t`: the host view, the popover and the picture input,
// and the agent whose popover is open, its panel and its anchor.
const inboxOf = (t) => findInbox(t.host.model(), t.agent);

function nameOf(t, agent) {
  const x = findInbox(t.host.model(), agent);
  return x ? x.name : agent;
}

function flashAnswer(t, a, line) {
  if (isObj(a) && a.ok === true) {
    t.host.say(line);
    return true;
  }
  t.host.say(errorLine(isObj(a) ? a.error : 'io'));
  return false;
}

async function copySetup(t, agent) {
  const { host } = t;
  const inbox = findInbox(host.model(), agent);
  if (!inbox) return false;
  const a = await host.hub.api.writeText(setupText(inbox, host.model()));
  if (isObj(a) && a.ok) host.say(COPY.flash.setupCopied(inbox.name));
  else host.say(errorLine('clipboard'));
  return true;
}

async function moveTo(t, order, agent) {
  const { host } = t;
  const name = nameOf(t, agent);
  const a = await host.hub.api.reorderInboxes(order);
  if (!isObj(a) || a.ok !== true) {
    host.say(errorLine(isObj(a) ? a.error : 'io'));
    return false;
  }
  const now = findInbox(host.model(), agent);
  host.say(COPY.flash.agentMoved(now ? now.name : name, now ? now.digit : null));
  return true;
}

function move(t, agent, delta) {
  const order = movedOrder(t.host.model(), agent, delta);
  if (!order) return false;
  return moveTo(t, order, agent);
}

async function create(t, name) {
  const trimmed = String(name || '').trim();
  const a = await t.host.hub.api.createInbox(trimmed);
  if (!flashAnswer(t, a, COPY.flash.agentAdded(trimmed))) return null;
  return typeof a.agent === 'string' ? a.agent : null;
}

function place(t) {
  const { host, menu } = t;
  if (!t.agent || !t.anchor || !t.anchor.isConnected) return;
  const v = host.el.getBoundingClientRect();
  const a = t.anchor.getBoundingClientRect();
  const p = menu.getBoundingClientRect();
  const at = placePopover(
    { width: v.width, height: v.height },
    { left: a.left - v.left, top: a.top - v.top, width: a.width },
    { width: p.width, height: p.height },
  );
  menu.style.left = `${at.left + host.el.scrollLeft}px`;
  menu.style.top = `${at.top + host.el.scrollTop}px`;
}

function close(t, returnFocus = true) {
  if (!t.agent) return false;
  const { menu } = t;
  const agent = t.agent;
  menu.hidden = true;
  clear(menu);
  if (t.anchor) t.anchor.setAttribute('aria-expanded', 'false');
  const anchor = t.anchor;
  t.agent = null;
  t.panel = 'items';
  t.anchor = null;
  if (returnFocus) {
    const target = anchor && anchor.isConnected ? anchor
      : t.host.el.querySelector(`.ib-inbox-manage[data-agent="${CSS.escape(agent)}"]`);
    if (target) target.focus({ preventScroll: true });
  }
  return true;
}

async function setAvatar(t, avatar, png) {
  const a = await t.host.hub.api.setAvatar(t.agent, avatar, png == null ? null : png);
  if (flashAnswer(t, a, COPY.flash.avatarSet)) close(t, true);
}

const item = (label, onClick, extra = {}) =>
  h('button', { class: 'ib-menu-item', type: 'button', role: 'menuitem', text: label, onClick, ...extra });

function itemsPanel(t, inbox) {
  const { api } = t.host.hub;
  const active = activeInboxes(t.host.model()).map((x) => x.agent);
  const at = active.indexOf(inbox.agent);
  const agent = inbox.agent;
  const after = (fn) => () => {
    close(t, true);
    fn();
  };
  return [
    item(COPY.copySetup, after(() => copySetup(t, agent))),
    item(COPY.menuRename, () => show(t, 'rename')),
    item(COPY.menuAvatar, () => show(t, 'avatar')),
    inbox.parked ? null : item(COPY.menuUp, after(() => move(t, agent, -1)), { disabled: at <= 0 }),
    inbox.parked ? null : item(COPY.menuDown, after(() => move(t, agent, 1)), { disabled: at === -1 || at >= active.length - 1 }),
    inbox.parked
      ? item(COPY.menuActivate, after(async () => flashAnswer(t, await api.setParked(agent, false), COPY.flash.agentActive(inbox.name))))
      : item(COPY.menuPark, after(async () => flashAnswer(t, await api.setParked(agent, true), COPY.flash.agentParked(inbox.name)))),
    item(COPY.menuDelete, () => show(t, 'delete'), { class: 'ib-menu-item ib-danger' }),
  ];
}

function renamePanel(t, inbox) {
  const input = field({ class: 'ib-field ib-rename', maxlength: String(NAME_MAX), 'aria-label': COPY.agentName });
  input.value = inbox.name;
  const form = h('form', {
    class: 'ib-form',
    onSubmit: async (e) => {
      e.preventDefault();
      const a = await t.host.hub.api.updateAgent(inbox.agent, input.value);
      if (flashAnswer(t, a, COPY.flash.agentRenamed(input.value.trim()))) close(t, true);
    },
  }, h('label', { class: 'ib-label' }, COPY.agentName, input),
  h('div', { class: 'ib-form-row' },
    h('button', { class: 'ib-btn ib-primary', type: 'submit', text: COPY.renameSave }),
    h('button', { class: 'ib-btn', type: 'button', text: COPY.cancel, onClick: () => show(t, 'items') })));
  return [form];
}

function deletePanel(t, inbox) {
  return [
    h('p', { class: 'ib-confirm', text: COPY.confirmDelete(inbox.name) }),
    h('div', { class: 'ib-form-row' },
      h('button', {
        class: 'ib-btn ib-danger', type: 'button', text: COPY.confirmDeleteYes,
        onClick: async () => {
          const { agent, name } = inbox;
          close(t, false);
          flashAnswer(t, await t.host.hub.api.deleteInbox(agent), COPY.flash.agentDeleted(name));
        },
      }),
      h('button', { class: 'ib-btn ib-cancel', type: 'button', text: COPY.cancel, onClick: () => show(t, 'items') })),
  ];
}

function avatarPanel(t, inbox) {
  const current = inbox.avatar;
  const letters = field({ class: 'ib-field ib-letters', maxlength: '2', placeholder: COPY.avatarLettersHint, 'aria-label': COPY.avatarLetters });
  letters.value = current && current.kind === 'monogram' ? current.text : monogramOf(inbox.name);
  return [
    h('p', { class: 'ib-pop-title', text: COPY.avatarTitle(inbox.name) }),
    h('button', { class: 'ib-btn', type: 'button', text: COPY.avatarImage, onClick: () => t.fileInput.click() }),
    h('p', { class: 'ib-label', text: COPY.avatarIcons }),
    h('div', { class: 'ib-icons', role: 'group', 'aria-label': COPY.avatarIcons }, ICONS.map((name) => h('button', {
      class: 'ib-bm-icon', type: 'button', 'aria-label': COPY.icon[name], title: COPY.icon[name],
      'aria-pressed': String(!!current && current.kind === 'icon' && current.icon === name),
      onClick: () => setAvatar(t, { kind: 'icon', icon: name }),
    }, iconSvg(name, 16)))),
    h('p', { class: 'ib-label', text: COPY.avatarLetters }),
    h('form', {
      class: 'ib-form ib-form-row',
      onSubmit: (e) => {
        e.preventDefault();
        setAvatar(t, { kind: 'monogram', text: letters.value.trim() });
      },
    }, letters, h('button', { class: 'ib-btn', type: 'submit', text: COPY.avatarUseLetters })),
    h('div', { class: 'ib-form-row' },
      h('button', { class: 'ib-btn', type: 'button', text: COPY.avatarDefault, onClick: () => setAvatar(t, null) }),
      h('button', { class: 'ib-btn', type: 'button', text: COPY.avatarDone, onClick: () => show(t, 'items') })),
  ];
}

const PANELS = { items: itemsPanel, rename: renamePanel, delete: deletePanel, avatar: avatarPanel };

function show(t, panel) {
  const { menu } = t;
  const inbox = inboxOf(t);
  if (!inbox) {
    close(t, false);
    return;
  }
  t.panel = panel;
  clear(menu);
  menu.setAttribute('role', panel === 'items' ? 'menu' : 'dialog');
  menu.setAttribute('aria-label', panel === 'avatar' ? COPY.avatarTitle(inbox.name) : COPY.manage(inbox.name));
  menu.dataset.panel = panel;
  for (const n of PANELS[panel](t, inbox)) if (n) menu.appendChild(n);
  menu.hidden = false;
  place(t);
  const first = panel === 'rename' ? menu.querySelector('.ib-rename')
    : panel === 'delete' ? menu.querySelector('.ib-cancel')
      : menu.querySelector('button:not([disabled])');
  if (first) {
    first.focus({ preventScroll: true });
    if (panel === 'rename') first.select();
  }
}

function open(t, agent, anchor) {
  if (t.agent) close(t, false);
  t.agent = agent;
  t.anchor = anchor;
  anchor.setAttribute('aria-expanded', 'true');
  show(t, 'items');
}

function reanchor(t, button) {
  if (!t.agent) return;
  if (!button) {
    close(t, false);
    return;
  }
  const had = t.anchor && t.anchor === document.activeElement;
  t.anchor = button;
  button.setAttribute('aria-expanded', 'true');
  if (!inboxOf(t)) close(t, false);
  else {
    place(t);
    if (had) button.focus({ preventScroll: true });
  }
}

function handleKey(t, e) {
  if (!t.agent) return false;
  if (e.key === 'Escape' && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
    e.preventDefault();
    if (t.panel !== 'items') show(t, 'items');
    else close(t, true);
    return true;
  }
  if (t.panel === 'items' && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    e.preventDefault();
    const list = [...t.menu.querySelectorAll('button:not([disabled])')];
    const at = list.indexOf(document.activeElement);
    const n = list.length;
    const down = e.key === 'ArrowDown';
    if (n > 0) list[at === -1 ? (down ? 0 : n - 1) : (at + (down ? 1 : n - 1)) % n].focus();
  }
  return true;
}

function onboarding(t, model) {
  const input = field({ class: 'ib-ob-input', maxlength: String(NAME_MAX), placeholder: COPY.agentNameHint, 'aria-label': COPY.agentName });
  const form = h('form', {
    class: 'ib-ob-form',
    onSubmit: async (e) => {
      e.preventDefault();
      const agent = await addFromField(input, (name) => create(t, name));
      if (agent !== null) t.host.select(agent);
    },
  }, h('label', { class: 'ib-label' }, COPY.agentName, input),
  h('button', { class: 'ib-btn ib-primary ib-ob-add', type: 'submit', text: COPY.addInbox }));
  return h('div', { class: 'ib-onboard' },
    h('h2', { class: 'ib-ob-title', text: COPY.onboardTitle }),
    h('p', { class: 'ib-ob-body', text: COPY.onboardBody }),
    form,
    model && model.root ? h('p', { class: 'ib-ob-root mono', text: COPY.onThisMac(model.root) }) : null);
}

export function createInboxTools(host) {
  const t = {
    host,
    menu: h('div', { class: 'ib-menu ib-agentmenu', tabindex: '-1', hidden: true }),
    fileInput: h('input', { class: 'ib-avatar-file', type: 'file', accept: 'image/png,image/jpeg,image/gif,image/webp', tabindex: '-1', 'aria-hidden': 'true' }),
    agent: null,
    panel: 'items',
    anchor: null,
  };
  const { fileInput } = t;
  fileInput.addEventListener('change', async () => {
    const file = fileInput.files && fileInput.files[0];
    fileInput.value = '';
    if (!file || !t.agent) return;
    const png = await imageToPng(file);
    if (!png) {
      host.say(errorLine('bad_avatar'));
      return;
    }
    await setAvatar(t, { kind: 'image' }, png);
  });
  document.addEventListener('pointerdown', (e) => {
    if (!t.agent || t.menu.contains(e.target) || (t.anchor && t.anchor.contains(e.target))) return;
    close(t, false);
  }, true);
  window.addEventListener('resize', () => place(t));

  return {
    menu: t.menu,
    fileInput,
    open: (agent, anchor) => open(t, agent, anchor),
    close: (returnFocus) => close(t, returnFocus),
    reanchor: (button) => reanchor(t, button),
    isOpen: () => t.agent !== null,
    agentOf: () => t.agent,
    onboarding: (model) => onboarding(t, model),
    copySetup: (agent) => copySetup(t, agent),
    move: (agent, delta) => move(t, agent, delta),
    moveTo: (order, agent) => moveTo(t, order, agent),
    create: (name) => create(t, name),
    handleKey: (e) => handleKey(t, e),
  };
}
