// The update row inside the Local only popover: the "Check for updates"
// button and one plain status line that follows "update-status". Mounted only
// when the bridge can check for updates; otherwise the row is taken out.

import { say, liveRegion } from './dom.js';
import { UPDATE_HOST } from './constants.js';
import { frame, quietly, listeners } from './panel-util.js';

const UPDATE_WAIT_MS = 10000;
const UPDATE_STATES = ['idle', 'checking', 'latest', 'downloading', 'ready', 'installing', 'error'];
const UPDATE_BUSY = ['checking', 'downloading', 'ready', 'installing'];

// Text from native code as one plain line: no control characters, runs of
// white space as one space, at most `max` characters.
const plain = (v, max) => {
  if (typeof v !== 'string') return '';
  return v.replace(/[\u0000-\u001f\u007f-\u009f]+/g, ' ').replace(/\s+/g, ' ').trim().slice(0, max);
};

export function updateLine(state, version, p) {
  const what = version || 'the update';
  switch (state) {
    case 'checking':
      return `Checking ${UPDATE_HOST} for updates\u2026`;
    case 'latest': {
      const current = plain(p.current, 40);
      return current ? `You have the latest version, ${current}.` : 'You have the latest version.';
    }
    case 'downloading': {
      if (typeof p.progress !== 'number' || !Number.isFinite(p.progress)) return `Downloading ${what}\u2026`;
      return `Downloading ${what}: ${Math.min(100, Math.max(0, Math.floor(p.progress)))}%`;
    }
    case 'ready':
    case 'installing':
      return `Installing ${what}. The app restarts.`;
    case 'error':
      return plain(p.message, 300) || 'The update check did not finish.';
    default:
      return '';
  }
}

export function mountUpdateRow(p) {
  const { updateRow, updateBtn, updateStatus, privPop } = p.el;
  if (typeof p.bridge.checkForUpdates !== 'function') {
    updateRow.remove();
    return { speak() {}, onStatus() {}, update() {}, destroy() {} };
  }
  const ls = listeners();
  let updateState = 'idle';
  let updateVersion = '';
  let updatePressed = false;
  let updateTimer = null;
  let lastPayload = {};

  liveRegion(updateStatus);

  function refreshButton() {
    const disabled = updatePressed || UPDATE_BUSY.includes(updateState);
    if (disabled && document.activeElement === updateBtn) privPop.focus({ preventScroll: true });
    updateBtn.disabled = disabled;
  }

  function speak() {
    say(updateStatus, updateLine(updateState, updateVersion, lastPayload));
  }

  function onStatus(s) {
    if (!s || typeof s !== 'object' || !UPDATE_STATES.includes(s.state)) return;
    if (['checking', 'latest', 'idle', 'error'].includes(s.state)) updateVersion = '';
    else {
      const v = plain(s.version, 40);
      if (v) updateVersion = v;
    }
    const changed = s.state !== updateState;
    updateState = s.state;
    lastPayload = s;
    updatePressed = false;
    clearTimeout(updateTimer);
    refreshButton();
    if (updateState === 'idle') {
      p.popovers.privPending = false;
      speak();
      return;
    }
    // A new status opens the popover; while shrunk it waits for the panel.
    if (changed && privPop.hidden && p.state.layout !== 'shrink') {
      p.popovers.setPriv(true);
      frame(speak);
    } else if (changed && privPop.hidden) {
      p.popovers.privPending = true;
      speak();
    } else {
      speak();
    }
  }

  async function press() {
    if (updatePressed || UPDATE_BUSY.includes(updateState)) return;
    updatePressed = true;
    refreshButton();
    const atPress = lastPayload;
    const r = (await quietly(() => p.bridge.checkForUpdates())) || { ok: false };
    if (lastPayload !== atPress) return;
    if (r.ok && r.started) {
      clearTimeout(updateTimer);
      updateTimer = setTimeout(() => {
        updatePressed = false;
        refreshButton();
      }, UPDATE_WAIT_MS);
      return;
    }
    updatePressed = false;
    refreshButton();
    if (!r.ok) say(updateStatus, 'The update check could not start. Try again.');
  }

  ls.on(updateBtn, 'click', press);

  return {
    speak,
    onStatus,
    update() {},
    destroy() {
      ls.off();
      clearTimeout(updateTimer);
    },
  };
}
