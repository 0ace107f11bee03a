// The page's one gateway to native code.
//
// Every native command and every native event subscription goes through the
// bridge object that getBridge() returns. Its methods always resolve (a failed
// call becomes an answer with ok false), except agentInbox.snapshot(), whose
// only caller, the Inbox hub, catches its failure. The browser's own clipboard
// is never used: the clipboard goes through read_clipboard_text,
// write_clipboard_text and write_clipboard_png.

import { LAYOUTS, EDGES, APPEARANCES } from './constants.js';

export { LAYOUTS, EDGES };
export const CLIP_REASONS = Object.freeze(['empty', 'too_large', 'unreadable']);
export const THEMES = Object.freeze(['light', 'dark']);
export const SHORTCUT_ERRORS = Object.freeze(['invalid', 'reserved', 'taken']);

// Where a test may place a ready bridge before the page boots.
export const INJECTED_BRIDGE_NAME = '__ZELK_BRIDGE__';
// The window shell's IPC object, injected at document start.
export const IPC_NAME = '__ZELK_IPC__';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isLayout = (v) => LAYOUTS.includes(v);

export function edgeOr(v) {
  return EDGES.includes(v) ? v : null;
}

export function shortcutErrorCode(v) {
  if (v === null || v === undefined || v === false || v === '') return null;
  if (typeof v === 'string') {
    const t = v.trim();
    if (SHORTCUT_ERRORS.includes(t)) return t;
  }
  return 'failed';
}

export function normalizeClip(r) {
  if (typeof r === 'string') {
    return r.trim() !== '' ? { ok: true, text: r } : { ok: false, reason: 'empty' };
  }
  if (isObject(r) && r.ok === true && typeof r.text === 'string') {
    return { ok: true, text: r.text };
  }
  const reason = isObject(r) && CLIP_REASONS.includes(r.reason) ? r.reason : 'unreadable';
  return { ok: false, reason };
}

const NATIVE_STATE_KEYS = [
  ['layout', 'layout'],
  ['prevLayout', 'prev_layout'],
  ['reduceTransparency', 'reduce_transparency'],
  ['increaseContrast', 'increase_contrast'],
  ['reduceMotion', 'reduce_motion'],
  ['vibrancyActive', 'vibrancy_active'],
  ['shortcut', 'shortcut'],
  ['shortcutError', 'shortcut_error'],
  ['barEdge', 'bar_edge'],
];

// A field is read under its camel-case key when that key is present (even
// holding null), else under its snake-case twin.
function pick(o, camel, snake) {
  if (Object.prototype.hasOwnProperty.call(o, camel)) return o[camel];
  return o[snake];
}

export function normalizeNativeState(s) {
  const o = isObject(s) ? s : {};
  const raw = {};
  for (const [camel, snake] of NATIVE_STATE_KEYS) raw[camel] = pick(o, camel, snake);
  return {
    layout: isLayout(raw.layout) ? raw.layout : 'float',
    prevLayout: isLayout(raw.prevLayout) ? raw.prevLayout : 'float',
    reduceTransparency: raw.reduceTransparency === true,
    increaseContrast: raw.increaseContrast === true,
    reduceMotion: raw.reduceMotion === true,
    vibrancyActive: raw.vibrancyActive === true,
    shortcut: typeof raw.shortcut === 'string' && raw.shortcut !== '' ? raw.shortcut : null,
    shortcutError: shortcutErrorCode(raw.shortcutError),
    barEdge: edgeOr(raw.barEdge),
  };
}

export function defaultNativeState() {
  return normalizeNativeState({});
}

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return 'error';
}

// Calls the shell's invoke function; a synchronous throw becomes a rejection.
function invokeWith(ipc, cmd, args) {
  try {
    return Promise.resolve(ipc.invoke(cmd, args === undefined ? {} : args));
  } catch (e) {
    return Promise.reject(e);
  }
}

const noop = () => {};

export function makeNullBridge() {
  const fail = async () => ({ ok: false });
  return Object.freeze({
    isNative: false,
    readClipboardText: async () => ({ ok: false, reason: 'unreadable' }),
    writeClipboardText: async () => ({ ok: false, error: 'no native bridge' }),
    writeClipboardPng: async () => ({ ok: false, error: 'no native bridge' }),
    saveFile: async () => ({ ok: false, error: 'no native bridge' }),
    getNativeState: async () => ({ ok: false, ...defaultNativeState() }),
    setLayout: async () => ({ ok: false, layout: null, prevLayout: null }),
    restoreFromShrink: async () => ({ ok: false, layout: null }),
    barPress: fail,
    animReady: fail,
    closePanel: fail,
    setShortcut: async () => ({ ok: false, error: 'failed' }),
    setAppearanceMode: fail,
    checkForUpdates: fail,
    on: () => noop,
    agentInbox: null,
  });
}

// The Agent Inbox's commands over `invoke`: each answers the answer object
// as it is, or {ok false, error io}.
function makeInboxBridge(invoke, on) {
  async function inboxCall(cmd, args) {
    try {
      const a = await invoke(cmd, args);
      return isObject(a) ? a : { ok: false, error: 'io' };
    } catch (e) {
      return { ok: false, error: 'io' };
    }
  }

  return Object.freeze({
    // {start: true} asks for the short form a page starts from.
    snapshot: (opts) => invoke('agent_inbox_snapshot', isObject(opts) && opts.start === true ? { start: true } : {}),
    readBody: (ref) => inboxCall('agent_inbox_read_body', { ref }),
    copy: (ref) => inboxCall('agent_inbox_copy', { ref }),
    step: (agent, id, action) => inboxCall('agent_inbox_step', { agent, id, action }),
    approve: (agent, ids) => inboxCall('agent_inbox_approve', { agent, ids }),
    sendNote: (agent, id, kind, text) => inboxCall('agent_inbox_send_note', { agent, id, kind, text }),
    attachResult: (a) => inboxCall('agent_inbox_attach_result', a),
    copyLine: (agent, id) => inboxCall('agent_inbox_copy_line', { agent, id }),
    readIncoming: (agent, id) => inboxCall('agent_inbox_read_incoming', { agent, id }),
    setRunBy: (agent, runBy) => inboxCall('agent_inbox_set_run_by', { agent, runBy }),
    saveItem: (agent, id) => inboxCall('agent_inbox_save_item', { agent, id }),
    savedWrite: (ref, title, body) => inboxCall('agent_inbox_saved_write', { ref, title, body }),
    savedRemove: (ref) => inboxCall('agent_inbox_saved_remove', { ref }),
    clearPrompts: () => inboxCall('agent_inbox_clear_prompts', {}),
    clearClipboard: () => inboxCall('agent_inbox_clear_clipboard', {}),
    createInbox: (name) => inboxCall('agent_inbox_create_inbox', { name }),
    updateAgent: (agent, name) => inboxCall('agent_inbox_update_agent', { agent, name }),
    reorderInboxes: (order) => inboxCall('agent_inbox_reorder_inboxes', { order }),
    setParked: (agent, parked) => inboxCall('agent_inbox_set_parked', { agent, parked }),
    deleteInbox: (agent) => inboxCall('agent_inbox_delete_inbox', { agent }),
    setAvatar: (agent, avatar, png) =>
      inboxCall('agent_inbox_set_avatar', { agent, avatar, png: png == null ? null : png }),
    onChanged: (cb) => on('agent-inbox-changed', cb),
  });
}

// The native bridge over the shell's IPC object ({invoke, transformCallback}).
export function makeNativeBridge(ipc) {
  const invoke = (cmd, args) => invokeWith(ipc, cmd, args);

  // The generic answer rule of the application commands.
  async function call(cmd, args) {
    let answer;
    try {
      answer = await invoke(cmd, args);
    } catch (e) {
      return { ok: false, error: errorText(e) };
    }
    if (isObject(answer) && Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer;
    return isObject(answer) ? { ok: true, ...answer } : { ok: true };
  }

  async function readClipboardText() {
    try {
      return normalizeClip(await invoke('read_clipboard_text', {}));
    } catch (e) {
      const text = errorText(e);
      return { ok: false, reason: CLIP_REASONS.includes(text) ? text : 'unreadable' };
    }
  }

  const writeClipboardText = (text) => call('write_clipboard_text', { text: String(text) });
  const writeClipboardPng = (base64Png) => call('write_clipboard_png', { base64Png: String(base64Png) });

  function saveFile(opts) {
    const o = isObject(opts) ? opts : {};
    return call('save_file', {
      defaultName: o.defaultName,
      kind: o.kind,
      text: typeof o.text === 'string' ? o.text : null,
      base64: typeof o.base64 === 'string' ? o.base64 : null,
    });
  }

  async function getNativeState() {
    try {
      const answer = await invoke('get_native_state', {});
      return { ok: true, ...normalizeNativeState(answer) };
    } catch (e) {
      return { ok: false, ...defaultNativeState() };
    }
  }

  async function setLayout(layout, opts) {
    const args = opts && opts.otherSide ? { layout, otherSide: true } : { layout };
    const a = await call('set_layout', args);
    const ok = a.ok !== false;
    const prev = pick(a, 'prevLayout', 'prev_layout');
    return {
      ok,
      layout: ok ? (isLayout(a.layout) ? a.layout : layout) : null,
      prevLayout: isLayout(prev) ? prev : null,
      barEdge: edgeOr(pick(a, 'barEdge', 'bar_edge')),
      deferred: a.deferred === true,
    };
  }

  async function restoreFromShrink() {
    const a = await call('restore_from_shrink', {});
    const ok = a.ok !== false;
    return { ok, layout: isLayout(a.layout) ? a.layout : null };
  }

  const okOnly = async (cmd, args) => ({ ok: (await call(cmd, args)).ok === true });

  async function setShortcut(accelerator) {
    const a = await call('set_shortcut', { accelerator });
    if (a.ok === false) return { ok: false, error: shortcutErrorCode(a.error) || 'failed' };
    const shortcut = typeof a.shortcut === 'string' && a.shortcut !== '' ? a.shortcut : accelerator;
    return { ok: true, shortcut };
  }

  async function setAppearanceMode(mode) {
    const a = await call('set_appearance_mode', { mode });
    if (a.ok === false) return { ok: false };
    return {
      ok: true,
      mode: APPEARANCES.includes(a.mode) ? a.mode : mode,
      effective: THEMES.includes(a.effective) ? a.effective : null,
    };
  }

  async function checkForUpdates() {
    const a = await call('check_for_updates', {});
    if (a.ok === false) return { ok: false };
    return { ok: true, started: a.started === true };
  }

  function on(event, cb) {
    let cancelled = false;
    let handle;
    try {
      handle = ipc.transformCallback((delivered) => {
        if (cancelled) return;
        const payload = isObject(delivered) && Object.prototype.hasOwnProperty.call(delivered, 'payload')
          ? delivered.payload
          : delivered;
        try {
          cb(payload);
        } catch (e) {
          // One failing listener never breaks another.
        }
      });
    } catch (e) {
      return noop;
    }
    const eventId = invoke('shell_event_listen', { event, handler: handle }).then(
      (id) => (id === undefined ? null : id),
      () => null,
    );
    return function unsubscribe() {
      if (cancelled) return;
      cancelled = true;
      eventId.then((id) => {
        if (id === null) return;
        invoke('shell_event_unlisten', { event, eventId: id }).catch(noop);
      });
    };
  }

  const agentInbox = makeInboxBridge(invoke, on);

  return Object.freeze({
    isNative: true,
    readClipboardText,
    writeClipboardText,
    writeClipboardPng,
    saveFile,
    getNativeState,
    setLayout,
    restoreFromShrink,
    barPress: () => okOnly('bar_press', {}),
    animReady: (gen) => okOnly('anim_ready', { gen }),
    closePanel: () => okOnly('close_panel', {}),
    setShortcut,
    setAppearanceMode,
    checkForUpdates,
    on,
    agentInbox,
    // The header's drag region: the shell moves the window with the mouse.
    startDragging: () => okOnly('shell_start_dragging', {}),
  });
}

let chosen = null;

// The first call picks the bridge and keeps it: an injected bridge, else the
// native one when the shell's IPC object is there, else the null bridge.
export function getBridge() {
  if (chosen) return chosen;
  const g = globalThis;
  const injected = g[INJECTED_BRIDGE_NAME];
  const ipc = g[IPC_NAME];
  if (injected !== null && typeof injected === 'object') {
    chosen = injected;
  } else if (ipc && typeof ipc.invoke === 'function') {
    chosen = makeNativeBridge(ipc);
  } else {
    chosen = makeNullBridge();
  }
  return chosen;
}
