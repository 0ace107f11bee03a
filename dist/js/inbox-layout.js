// The Inbox tab's narrow layouts: the drill-in (the list pane or the item
// pane under a back bar), the scroll fades that stand in for scroll bars,
// keeping a chip of the row of agents clear of the fades, and keeping the
// open item in view when the whole narrow view scrolls. Works on the view's
// record `v` (see inbox-view.js).

import { h } from './dom.js';
import { COPY } from './inbox-copy.js';
import { findInbox } from './inbox-normalize.js';
import { chevronIcon } from './inbox-rail.js';
import { shownRowKeys } from './inbox-list.js';
import { rowOf } from './inbox-rows.js';

export const FADE_PX = 28;

// "start", "end", "both" or null for a box scrolled `pos` of `range`.
export function edgesOf(pos, range) {
  if (range <= 1) return null;
  const start = pos > 1;
  const end = pos < range - 1;
  if (start && end) return 'both';
  if (start) return 'start';
  if (end) return 'end';
  return null;
}

export function markEdges(box) {
  if (!box) return;
  const across = box.scrollWidth > box.clientWidth && box.scrollHeight <= box.clientHeight;
  const more = across ? edgesOf(box.scrollLeft, box.scrollWidth - box.clientWidth) : edgesOf(box.scrollTop, box.scrollHeight - box.clientHeight);
  if (more) box.dataset.more = more;
  else delete box.dataset.more;
}

// The scroll of a row of width `box` that keeps a chip [left, left + width)
// at least FADE_PX inside both edges (or centred when it is too wide).
export function chipScroll(scroll, box, range, left, width) {
  let want = scroll;
  if (width > box - 2 * FADE_PX) want = left + width / 2 - box / 2;
  else if (left - scroll < FADE_PX) want = left - FADE_PX;
  else if (left + width - scroll > box - FADE_PX) want = left + width - box + FADE_PX;
  return Math.max(0, Math.min(range, want));
}

export function revealChip(v, button) {
  const row = v.inboxList;
  if (!button || row.scrollWidth <= row.clientWidth) return;
  const r = row.getBoundingClientRect();
  const b = button.getBoundingClientRect();
  row.scrollLeft = chipScroll(row.scrollLeft, row.clientWidth, row.scrollWidth - row.clientWidth, b.left - r.left + row.scrollLeft, b.width);
}

export function buildBack(v) {
  v.backName = h('span', { class: 'ib-back-name' });
  v.backBtn = h('button', { class: 'ib-back-btn', type: 'button', onClick: () => v.goBack() },
    h('span', { class: 'ib-chev', 'aria-hidden': 'true' }, chevronIcon('left')), v.backName);
  v.backPos = h('span', { class: 'ib-back-pos mono' });
  return h('div', { class: 'ib-back' }, v.backBtn, v.backPos);
}

const drillIn = (v) => {
  const m = v.hub.model;
  return typeof v.ctx.layout === 'function' && v.ctx.layout() === 'dock' && !!m && m.available === true && !m.error && !v.onboardingShown;
};

export function syncPane(v) {
  if (!drillIn(v)) {
    delete v.el.dataset.pane;
    return;
  }
  const keys = shownRowKeys(v);
  const at = keys.indexOf(v.s.selected);
  if (v.s.pane === 'detail' && at === -1) v.s.pane = 'list';
  v.el.dataset.pane = v.s.pane;
  const inbox = v.s.inbox === 'saved' ? null : findInbox(v.hub.model, v.s.inbox);
  const name = inbox ? inbox.name : COPY.saved;
  v.backName.textContent = name;
  v.backBtn.setAttribute('aria-label', COPY.backTo(name));
  v.backPos.textContent = at === -1 ? '' : COPY.position(at + 1, keys.length);
}

// Opens the item pane in the drill-in.
export function openPane(v) {
  if (!v.s.selected) return;
  v.s.pane = 'detail';
  v.render();
  const pane = v.detailHost.querySelector('.ibd');
  (pane || v.el).focus({ preventScroll: true });
}

export function goBack(v) {
  v.s.pane = 'list';
  v.render({ scroll: true });
  (rowOf(v, v.s.selected) || v.el).focus({ preventScroll: true });
}

// In the narrow layout without the drill-in, when the whole view scrolls:
// the least scroll that brings the open item's bottom, then its top, in.
export function revealDetail(v) {
  if (v.ctx.layout() !== 'dock' || v.el.dataset.pane || v.el.scrollHeight <= v.el.clientHeight) return;
  const view = v.el.getBoundingClientRect();
  const d = v.detailHost.getBoundingClientRect();
  let delta = 0;
  if (d.bottom > view.bottom) delta = d.bottom - view.bottom;
  if (d.top - delta < view.top) delta = d.top - view.top;
  if (delta !== 0) v.el.scrollTop += delta;
}
