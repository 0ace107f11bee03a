// Text Redactor drawing: the mirror, the output and the chip list. Each is
// drawn in blocks (a few thousand characters of whole lines, or a group of
// chips), and a redraw keeps every block whose content did not change, so
// one keystroke in a long text rebuilds, lays out and paints one block, not
// the whole text. The output and the chip list are scrolled boxes: a block
// far out of sight is an empty stand-in of about its size, filled when it
// comes near; the mirror, which lies under the text box so that its marks
// sit under the glyphs, is drawn from the view to the text's nearer end.
// Text goes into the page as text nodes only.

import { h } from './dom.js';
import {
  KEPT, MATCH, CHAR_PX, mirrorKey, outputKey, listKey, storedKey, sameKey, sourcePx, outputPx,
} from './redactor-spans.js';

// Chips per block of the chip list.
export const CHIP_GROUP = 32;
// A chip's height with its gap, and the width of its frame beside its text.
const CHIP_ROW_PX = 38;
const CHIP_FRAME_PX = 90;
// How near, in pixels beyond the scrolled box's edges, a stand-in is filled.
export const NEAR_PX = 600;
// The width assumed for a box not shown yet.
const FALLBACK_WIDTH_PX = 480;

// Puts the keyed blocks `items` ({key, make}) into `box` in order: a child
// whose key (held in `keys`, see storedKey) shows what a wanted one does
// (sameKey) stays where it is, or moves; a new block is made; every other
// child goes. Children stay in place as long as the order allows, so an
// unchanged stretch is neither rebuilt nor moved. `gone(el)`, when given, is
// told of every child taken out; `placed(el)` of each wanted one, in order,
// once it stands in its place.
export function syncBlocks(box, items, keys, gone = null, placed = null) {
  // The children by their text; a text of a length no child has is not
  // looked up (looking one up reads all of it).
  const pool = new Map();
  const lengths = new Set();
  for (let el = box.firstChild; el; el = el.nextSibling) {
    const k = keys.get(el);
    if (k === undefined) continue;
    lengths.add(k.text.length);
    const list = pool.get(k.text);
    if (list) list.push(el);
    else pool.set(k.text, [el]);
  }
  const chosen = items.map((it) => {
    if (!lengths.has(it.key.text.length)) return null;
    const list = pool.get(it.key.text);
    if (!list) return null;
    const j = list.findIndex((el) => sameKey(keys.get(el), it.key));
    return j === -1 ? null : list.splice(j, 1)[0];
  });
  const used = new Set(chosen.filter(Boolean));
  let cursor = box.firstChild;
  const drop = (el) => {
    box.removeChild(el);
    if (gone) gone(el);
  };
  const skipUnused = () => {
    while (cursor && !used.has(cursor)) {
      const next = cursor.nextSibling;
      drop(cursor);
      cursor = next;
    }
  };
  for (let i = 0; i < items.length; i++) {
    skipUnused();
    let el = chosen[i];
    if (!el) {
      el = items[i].make();
      keys.set(el, storedKey(items[i].key));
    }
    if (el === cursor) cursor = cursor.nextSibling;
    else box.insertBefore(el, cursor);
    if (placed) placed(el);
  }
  skipUnused();
  while (cursor) {
    const next = cursor.nextSibling;
    drop(cursor);
    cursor = next;
  }
}

// Stand-ins of a scrolled box `root`: `defer(el, px, fill)` gives the empty
// block `el` the height `px` until it comes within NEAR_PX of the box's
// visible part, then lets `fill` draw it at its own height. `fill(el)` draws
// a waiting block at once; `forget(el)` drops one taken out of the page.
// Without IntersectionObserver every block is drawn at once.
export function standIns(root) {
  const waiting = new Map();
  const io = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) fill(e.target);
    }, { root, rootMargin: `${NEAR_PX}px 0px` })
    : null;
  function fill(el) {
    const draw = waiting.get(el);
    if (!draw) return false;
    forget(el);
    el.style.height = '';
    draw(el);
    return true;
  }
  function forget(el) {
    if (waiting.delete(el) && io) io.unobserve(el);
  }
  function defer(el, px, draw) {
    if (!io) {
      draw(el);
      return;
    }
    el.style.height = `${Math.max(1, Math.round(px))}px`;
    waiting.set(el, draw);
    io.observe(el);
  }
  const fillAll = () => {
    for (const el of [...waiting.keys()]) fill(el);
  };
  return { defer, fill, forget, fillAll, waiting: (el) => waiting.has(el) };
}

// The part of a scrolled box to draw at once, in its content's pixels:
// {from, to} around what shows, NEAR_PX beyond each edge.
export function nearRange(box) {
  return {
    from: box.scrollTop - NEAR_PX, to: box.scrollTop + box.clientHeight + NEAR_PX, width: box.clientWidth || FALLBACK_WIDTH_PX,
  };
}

// Mirror blocks not drawn yet, each with the function that draws it.
const undrawn = new WeakMap();

// Draws a mirror block left waiting by drawMirror, at its own height.
function drawn(el) {
  const fill = undrawn.get(el);
  if (fill) {
    undrawn.delete(el);
    el.style.height = '';
    fill(el);
  }
  return el;
}

// Block i of the mirror: its text, each finding in a highlight mark.
function fillMirror(el, text, sp, blocks, i, last) {
  let at = blocks.from[i];
  for (let k = blocks.first[i]; k < blocks.first[i + 1]; k++) {
    if (sp.kind[k] === KEPT) continue;
    if (sp.start[k] > at) el.appendChild(document.createTextNode(text.slice(at, sp.start[k])));
    const mark = document.createElement('mark');
    mark.className = 'hl';
    mark.textContent = text.slice(sp.start[k], sp.end[k]);
    el.appendChild(mark);
    at = sp.end[k];
  }
  if (blocks.from[i + 1] > at) el.appendChild(document.createTextNode(text.slice(at, blocks.from[i + 1])));
  if (last) el.appendChild(document.createTextNode(' '));
}

// The mirror of `text` with its spans (markSpans) cut in `blocks`
// (cutBlocks): every finding in a highlight mark, and one extra space after
// the last block so that a final empty line keeps its height. A new block
// stands for about its size at `width`, empty, until followTextBox needs
// it: it is drawn and laid out only then, so a long paste builds the marks
// near the view, not the whole text's.
export function drawMirror(box, text, sp, blocks, keys, width) {
  const items = [];
  for (let i = 0; i < blocks.n; i++) {
    const last = i === blocks.n - 1;
    items.push({
      key: mirrorKey(text, sp, blocks, i, last),
      make() {
        const el = document.createElement('div');
        el.className = 'tr-chunk';
        // Drawn only to be laid out (tr-laid), a block never has its
        // layout skipped: its height is all it needs until then.
        el.style.height = `${Math.max(1, Math.round(sourcePx(text, blocks, i, width)))}px`;
        undrawn.set(el, (e) => fillMirror(e, text, sp, blocks, i, last));
        return el;
      },
    });
  }
  syncBlocks(box, items, keys);
}

const LAID = 'tr-laid';
const lay = (el) => drawn(el).classList.add(LAID);

// Scrolls the mirror `box` with the text box `ta`, so that each mark lies
// under its text. Blocks drawn and laid out at their exact size (class
// LAID) must run from the view to one end of the text: from the start when
// the view is nearer the start, the mirror then scrolled as far from its
// start as the text box; else to the end, the mirror scrolled as far from
// its end. Blocks beyond that run need no exact size, so a long text is
// drawn and laid out only from the view to its nearer end.
export function followTextBox(box, ta) {
  const top = ta.scrollTop;
  const fromEnd = ta.scrollHeight - top;
  const kids = box.children;
  if (top <= fromEnd) {
    const reach = top + ta.clientHeight + NEAR_PX;
    let i = 0;
    while (i < kids.length && kids[i].classList.contains(LAID)) i++;
    for (; i < kids.length && kids[i].offsetTop < reach; i++) lay(kids[i]);
    box.scrollTop = top;
    return;
  }
  const reach = fromEnd + NEAR_PX;
  let i = kids.length - 1;
  while (i >= 0 && kids[i].classList.contains(LAID)) i--;
  for (; i >= 0 && box.scrollHeight - kids[i].offsetTop - kids[i].offsetHeight < reach; i--) lay(kids[i]);
  box.scrollTop = box.scrollHeight - fromEnd;
}

// Span k in the output: a kept span as its text, a finding as its
// replacement.
function outputNode(text, sp, k) {
  if (sp.kind[k] === KEPT) {
    return h('span', { class: 'tok kept', dataset: { key: sp.entry[k] }, text: text.slice(sp.start[k], sp.end[k]) });
  }
  if (sp.kind[k] === MATCH) {
    return h('span', { class: 'tok', dataset: { key: text.slice(sp.start[k], sp.end[k]), type: sp.type[k] }, text: sp.output[k] });
  }
  return h('span', { class: 'tok tok-fixed', dataset: { type: sp.type[k] }, text: sp.output[k] });
}

function fillOutput(el, text, sp, blocks, i) {
  let at = blocks.from[i];
  for (let k = blocks.first[i]; k < blocks.first[i + 1]; k++) {
    if (sp.start[k] > at) el.appendChild(document.createTextNode(text.slice(at, sp.start[k])));
    el.appendChild(outputNode(text, sp, k));
    at = sp.end[k];
  }
  if (blocks.from[i + 1] > at) el.appendChild(document.createTextNode(text.slice(at, blocks.from[i + 1])));
}

// The output of `text` with its spans cut in `blocks`: plain text as text,
// findings as tokens. Blocks within `near` (nearRange of the box before the
// redraw) are drawn at once, at their estimated places; the others wait in
// `stand` (standIns of the box). A block drawn but out of sight is not laid
// out until it comes near (its style says so).
export function drawOutput(box, text, sp, blocks, keys, stand, near) {
  // Where the next block starts: a block kept from an earlier redraw stands
  // for the height worked out when it was made.
  let top = 0;
  const items = [];
  for (let i = 0; i < blocks.n; i++) {
    const key = outputKey(text, sp, blocks, i);
    items.push({
      key,
      make() {
        const px = outputPx(text, sp, blocks, i, near.width);
        const at = top;
        key.px = px;
        const el = h('div', { class: 'tr-chunk' });
        // The size a drawn block stands for while its layout is skipped.
        const fill = (e) => {
          e.style.containIntrinsicSize = `auto ${Math.round(px)}px`;
          fillOutput(e, text, sp, blocks, i);
        };
        if (at + px >= near.from && at <= near.to) fill(el);
        else stand.defer(el, px, fill);
        return el;
      },
    });
  }
  syncBlocks(box, items, keys, stand.forget, (el) => {
    top += keys.get(el).px;
  });
}

function chipEl(c) {
  if (c.kind === 'kept') {
    return h('button', {
      class: 'chip tr-chip kept', type: 'button', 'aria-pressed': 'true', dataset: { key: c.text },
      'aria-label': `${c.text}, kept for this session. Click to redact it again`,
    }, h('span', { class: 'tr-chip-text', text: c.text }), h('span', { class: 'tr-chip-tag', text: c.label }));
  }
  if (!c.keepable) {
    return h('span', {
      class: 'chip tr-chip tr-chip-fixed', role: 'note', 'aria-label': `${c.text}, ${c.label}. From Also redact, always redacted`,
    }, h('span', { class: 'tr-chip-text', text: c.text }), h('span', { class: 'tr-chip-tag', text: c.label }));
  }
  return h('button', {
    class: 'chip tr-chip', type: 'button', 'aria-pressed': 'false', dataset: { key: c.text, type: c.type },
    'aria-label': `${c.text}, ${c.label}. Click to keep it for this session`,
  }, h('span', { class: 'tr-chip-text', text: c.text }), h('span', { class: 'tr-chip-tag', text: c.label }));
}


function fillChips(el, group) {
  for (const c of group) el.appendChild(h('span', { role: 'listitem', class: 'tr-chip-item' }, chipEl(c)));
}

// About how tall a group of chips is at `width` pixels.
function chipGroupPx(group, width) {
  let px = 0;
  for (const c of group) px += c.text.length * CHAR_PX + CHIP_FRAME_PX;
  return Math.max(1, Math.ceil(px / Math.max(1, width))) * CHIP_ROW_PX;
}

// The chip list in groups of CHIP_GROUP chips (a group adds nothing to what
// a screen reader hears: the chips stay the list's items). Groups are drawn
// as the output's blocks are: those within `near` at once, the others when
// they come near.
export function drawChipGroups(box, chips, keys, stand, near) {
  const items = [];
  let top = 0;
  for (let g = 0; g < chips.length; g += CHIP_GROUP) {
    const group = chips.slice(g, g + CHIP_GROUP);
    const px = chipGroupPx(group, near.width);
    const at = top;
    top += px;
    items.push({
      key: listKey(group),
      make() {
        const el = h('div', { class: 'tr-chip-group', role: 'none' });
        if (at + px >= near.from && at <= near.to) fillChips(el, group);
        else stand.defer(el, px, (e) => fillChips(e, group));
        return el;
      },
    });
  }
  syncBlocks(box, items, keys, stand.forget);
}
