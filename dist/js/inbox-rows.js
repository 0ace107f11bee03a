// The Inbox list's rows, drawn as a window: a list of a thousand items keeps
// its full scroll height, but only the rows in sight (plus a margin above and
// below, the open row and a focused row) exist as elements. Rows are kept by
// key, so a redraw changes only what changed in them and a focused row stays
// the same element. Works on the view's record `v` (see inbox-view.js).
//
// The list is a set of groups, each an `ol` as tall as all its rows; a row
// element sits at its place in its group (`top` of index times the row
// height). The row height is measured from a drawn row after each fill.

export const ROW_PX = 44;
export const MARGIN_ROWS = 10;

// The rows [start, end) of a group of `count` rows whose top lies at `top`
// that meet the view [viewTop, viewBottom), widened by `margin` rows.
export function rowRange(count, top, pitch, viewTop, viewBottom, margin = MARGIN_ROWS) {
  if (count <= 0 || !(pitch > 0)) return [0, 0];
  const start = Math.floor((viewTop - top) / pitch) - margin;
  const end = Math.ceil((viewBottom - top) / pitch) + margin;
  const clamp = (x) => Math.max(0, Math.min(count, x));
  return [clamp(start), clamp(end)];
}

// Makes `kids` the children of `parent`, in order, moving only the elements
// that are out of place (an element left where it is keeps its focus).
export function placeChildren(parent, kids) {
  let at = parent.firstChild;
  for (const k of kids) {
    if (k === at) {
      at = at.nextSibling;
      continue;
    }
    parent.insertBefore(k, at);
  }
  while (at) {
    const gone = at;
    at = at.nextSibling;
    parent.removeChild(gone);
  }
}

// A new list of groups: `groups` [{key, entries: [{key, ...}]}], and
// `describe(entry)` -> {sig, draw}, asked only for the rows drawn, where
// `sig` sums up what the row shows and `draw(button)` fills a row button.
// The group's `ol` is kept by key across redraws. Returns the groups with
// their `ol`s, sized for all their rows.
export function setRows(v, kind, groups, describe) {
  const ols = new Map();
  const out = groups.map((g) => {
    let ol = v.rowLists.get(g.key);
    if (!ol) {
      ol = document.createElement('ol');
      ol.className = 'ib-rows';
    }
    ols.set(g.key, ol);
    return { ...g, ol };
  });
  v.rowLists = ols;
  v.rows = { kind, groups: out, describe, keys: out.flatMap((g) => g.entries.map((e) => e.key)) };
  sizeGroups(v);
  return out;
}

export function clearRows(v) {
  v.rows = null;
  v.rowLists = new Map();
  v.rowEls = new Map();
}

const pitchOf = (v) => v.pitch[v.rows.kind] || ROW_PX;

function sizeGroups(v) {
  const pitch = pitchOf(v);
  for (const g of v.rows.groups) g.ol.style.height = `${g.entries.length * pitch}px`;
}

// The row element of an entry, made once per key and redrawn when its
// signature changes; its button keeps its place in the focus order.
function rowEl(v, entry, index, count, pitch) {
  let rec = v.rowEls.get(entry.key);
  if (!rec) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.dataset.key = entry.key;
    btn.addEventListener('click', (e) => v.openEntry(entry.key, e));
    const li = document.createElement('li');
    li.appendChild(btn);
    rec = { li, btn, sig: null, top: null, pos: null };
  }
  const { sig, draw } = v.rows.describe(entry);
  if (rec.sig !== sig) {
    while (rec.btn.firstChild) rec.btn.removeChild(rec.btn.firstChild);
    draw(rec.btn);
    rec.sig = sig;
  }
  const current = v.s.selected === entry.key;
  if ((rec.btn.getAttribute('aria-current') === 'true') !== current) {
    if (current) rec.btn.setAttribute('aria-current', 'true');
    else rec.btn.removeAttribute('aria-current');
  }
  const top = index * pitch;
  if (rec.top !== top) {
    rec.li.style.top = `${top}px`;
    rec.top = top;
  }
  const pos = `${index + 1}/${count}`;
  if (rec.pos !== pos) {
    rec.li.setAttribute('aria-posinset', String(index + 1));
    rec.li.setAttribute('aria-setsize', String(count));
    rec.pos = pos;
  }
  return rec;
}

// Where the first group's rows start and the view, in the list's scroll
// coordinates, read from the laid-out boxes.
function viewOf(v) {
  const list = v.listEl;
  const origin = list.getBoundingClientRect().top + list.clientTop - list.scrollTop;
  return {
    tops: v.rows.groups.map((g) => g.ol.getBoundingClientRect().top - origin),
    top: list.scrollTop,
    height: list.clientHeight,
  };
}

// Scrolls the list by the least amount that shows the row of `key`.
function reveal(v, key, view, pitch) {
  for (let i = 0; i < v.rows.groups.length; i++) {
    const at = v.rows.groups[i].entries.findIndex((e) => e.key === key);
    if (at === -1) continue;
    const top = view.tops[i] + at * pitch;
    let want = view.top;
    if (top + pitch > want + view.height) want = top + pitch - view.height;
    if (top < want) want = top;
    if (want !== view.top) {
      v.listEl.scrollTop = want;
      view.top = v.listEl.scrollTop;
    }
    return;
  }
}

// Draws the rows in sight. `revealKey`: first scroll the list so that this
// row shows. Called after every redraw, on scroll and when the list's size
// changes.
export function fillRows(v, revealKey = null, again = true) {
  if (!v.rows) return;
  const pitch = pitchOf(v);
  const view = viewOf(v);
  if (revealKey) reveal(v, revealKey, view, pitch);
  const a = document.activeElement;
  const focused = a && a.classList && a.classList.contains('ib-row') && v.groupsEl.contains(a) ? a.dataset.key : null;
  const kept = new Map();
  let sample = null;
  v.rows.groups.forEach((g, i) => {
    const [start, end] = rowRange(g.entries.length, view.tops[i], pitch, view.top, view.top + view.height);
    const kids = [];
    g.entries.forEach((entry, index) => {
      const inView = index >= start && index < end;
      if (!inView && entry.key !== v.s.selected && entry.key !== focused) return;
      const rec = rowEl(v, entry, index, g.entries.length, pitch);
      kept.set(entry.key, rec);
      kids.push(rec.li);
      if (!sample && inView) sample = rec.btn;
    });
    placeChildren(g.ol, kids);
  });
  v.rowEls = kept;
  // Rows are as high as their content makes them; a new height moves every
  // row, so the window is drawn again with it.
  const measured = sample ? sample.offsetHeight : 0;
  if (measured > 0 && measured !== pitch) {
    v.pitch[v.rows.kind] = measured;
    sizeGroups(v);
    if (again) fillRows(v, revealKey, false);
  }
}

// The drawn row of `key`, if any.
export function rowOf(v, key) {
  const rec = key ? v.rowEls.get(key) : null;
  return rec ? rec.btn : null;
}
