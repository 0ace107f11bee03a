// The update row of the "Local only" popover: the "Check for updates"
// button and its one status line. The page never checks by itself and never
// sees a URL: a press asks native code to start the check, and native code
// reports every stage through the "update-status" event.
//
// The state part (`next`, `statusLine`) is pure: no DOM, storage, clock or
// network, never throws. `mountUpdateStatus` wires it to the row.

import { say, liveRegion } from './dom.js';

export const UPDATE_STATES = ['idle', 'checking', 'latest', 'downloading', 'ready', 'installing', 'error'];
export const UPDATE_BUSY = ['checking', 'downloading', 'ready', 'installing'];
export const UPDATE_WAIT_MS = 10000;
export const START_FAILED_LINE = 'The update check could not start. Try again.';

const FORGETS_VERSION = ['checking', 'latest', 'idle', 'error'];
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]+/g;
const SPACES = /\s+/g;

// A native value as one plain line: controls and white-space runs become
// single spaces, trimmed, at most `max` characters. Not text gives ''.
export function plainText(value, max) {
  if (typeof value !== 'string') return '';
  return value.replace(CONTROLS, ' ').replace(SPACES, ' ').trim().slice(0, max);
}

// The row's state: the last status (`state`, its `payload`), the version of
// the update being handled, a press waiting for its first status, and a
// count of the statuses taken (so a press can tell one came meanwhile).
export function initialUpdateState() {
  return { state: 'idle', payload: {}, version: '', pressed: false, seq: 0, changed: false };
}

export function isBusy(s) {
  return s.pressed || UPDATE_BUSY.includes(s.state);
}

// Events: {type: 'status', payload} from native code; {type: 'press'};
// {type: 'settled'} when a press's answer or its wait ends without a status.
// Returns the same object when the event changes nothing.
export function next(s, event) {
  if (!event || typeof event !== 'object') return s;
  switch (event.type) {
    case 'status': {
      const p = event.payload;
      if (!p || typeof p !== 'object' || !UPDATE_STATES.includes(p.state)) return s;
      let version = s.version;
      if (FORGETS_VERSION.includes(p.state)) version = '';
      else version = plainText(p.version, 40) || version;
      return { state: p.state, payload: p, version, pressed: false, seq: s.seq + 1, changed: p.state !== s.state };
    }
    case 'press':
      return isBusy(s) ? s : { ...s, pressed: true, changed: false };
    case 'settled':
      return s.pressed ? { ...s, pressed: false, changed: false } : s;
    default:
      return s;
  }
}

// The status line; `host` is the update endpoint's host name.
export function statusLine(s, host) {
  const p = s.payload || {};
  const what = s.version || 'the update';
  switch (s.state) {
    case 'checking':
      return `Checking ${host} for updates\u2026`;
    case 'latest': {
      const current = plainText(p.current, 40);
      return current ? `You have the latest version, ${current}.` : 'You have the latest version.';
    }
    case 'downloading':
      if (typeof p.progress !== 'number' || !Number.isFinite(p.progress)) return `Downloading ${what}\u2026`;
      return `Downloading ${what}: ${Math.min(100, Math.max(0, Math.floor(p.progress)))}%`;
    case 'ready':
    case 'installing':
      return `Installing ${what}. The app restarts.`;
    case 'error':
      return plainText(p.message, 300) || 'The update check did not finish.';
    default:
      return '';
  }
}

// The row's view. `ctx`:
//   bridge     the native bridge (with checkForUpdates)
//   host       the update host, for the lines
//   button, line   the row's button and status paragraph
//   popover    {isHidden(), open(), takeFocus()}: the "Local only" popover
//   isShrunk() whether the panel is shrunk now
//   setPending(flag)  marks the popover to open when the panel leaves the
//              shrunk layout (the layout code then calls speak())
//   frame(cb)  the next animation frame; waitMs: how long a press waits
// Returns {update(payload), speak(), destroy()}.
export function mountUpdateStatus(ctx) {
  const { bridge, host, button, line, popover } = ctx;
  const frame = ctx.frame || ((cb) => requestAnimationFrame(cb));
  const waitMs = ctx.waitMs ?? UPDATE_WAIT_MS;
  let s = initialUpdateState();
  let timer = null;
  let alive = true;

  const stopWaiting = () => {
    clearTimeout(timer);
    timer = null;
  };

  function refresh() {
    const disabled = isBusy(s);
    if (disabled && document.activeElement === button) popover.takeFocus();
    button.disabled = disabled;
  }

  function speak() {
    say(line, statusLine(s, host));
  }

  function update(payload) {
    const was = s;
    s = next(s, { type: 'status', payload });
    if (s === was || !alive) return;
    stopWaiting();
    refresh();
    if (s.state === 'idle') {
      ctx.setPending(false);
      speak();
    } else if (s.changed && popover.isHidden() && !ctx.isShrunk()) {
      // A region shown together with its text is often not announced.
      popover.open();
      frame(speak);
    } else if (s.changed && popover.isHidden()) {
      ctx.setPending(true);
      speak();
    } else {
      speak();
    }
  }

  function settle() {
    s = next(s, { type: 'settled' });
    refresh();
  }

  async function press() {
    const was = s;
    s = next(s, { type: 'press' });
    if (s === was) return;
    refresh();
    const seq = s.seq;
    let answer;
    try {
      answer = await bridge.checkForUpdates();
    } catch (e) {
      answer = null;
    }
    if (!alive || s.seq !== seq) return;  // a status came meanwhile
    const r = answer && typeof answer === 'object' ? answer : { ok: false };
    if (r.ok && r.started) {
      stopWaiting();
      timer = setTimeout(() => {
        timer = null;
        settle();
      }, waitMs);
      return;
    }
    settle();
    // started false: a running check reports its own statuses.
    if (!r.ok) say(line, START_FAILED_LINE);
  }

  liveRegion(line);
  button.addEventListener('click', press);
  return {
    update,
    speak,
    destroy() {
      alive = false;
      stopWaiting();
      button.removeEventListener('click', press);
    },
  };
}
