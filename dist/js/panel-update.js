// The update row inside the Local only popover, wired to the panel: the row's
// state and lines live in update-status.js; this part hands it the panel's
// popover and layout. Mounted only when the bridge can check for updates;
// otherwise the row is taken out.

import { UPDATE_HOST } from './constants.js';
import { frame } from './panel-util.js';
import { mountUpdateStatus } from './update-status.js';

export function mountUpdateRow(p) {
  const { updateRow, updateBtn, updateStatus, privPop } = p.el;
  if (typeof p.bridge.checkForUpdates !== 'function') {
    updateRow.remove();
    return { speak() {}, onStatus() {}, update() {}, destroy() {} };
  }
  const row = mountUpdateStatus({
    bridge: p.bridge,
    host: UPDATE_HOST,
    button: updateBtn,
    line: updateStatus,
    frame,
    popover: {
      isHidden: () => privPop.hidden,
      open: () => p.popovers.setPriv(true),
      takeFocus: () => privPop.focus({ preventScroll: true }),
    },
    isShrunk: () => p.state.layout === 'shrink',
    setPending: (flag) => {
      p.popovers.privPending = flag;
    },
  });
  return { speak: row.speak, onStatus: row.update, update() {}, destroy: row.destroy };
}
