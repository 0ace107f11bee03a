// Text Redactor drawing: the mirror, the output and the chip list. Each is
// drawn in blocks (a few thousand characters of whole lines, or a group of
// chips), and a redraw keeps every block whose content did not change, so
// one keystroke in a long text rebuilds, lays out and paints one block, not
// the whole text. Text goes into the page as text nodes only.

import { h } from './dom.js';

// A block of text closes at the first line end after this many characters.
export const CHUNK_CHARS = 4096;
// Chips per block of the chip list.
export const CHIP_GROUP = 128;
// The output's line height in pixels: the size a block not yet laid out
// stands for is its line count times this.
const OUT_LINE_PX = 28;

// The segments (buildSegments) cut into blocks of whole lines. A block closes
// after a line feed that lies in plain text once it holds CHUNK_CHARS
// characters; a match or kept segment is never cut. The last block holds the
// text after the last cut and may be empty. Each block is a list of segments.
export function chunkSegments(segments, size = CHUNK_CHARS) {
  const chunks = [];
  let cur = [];
  let len = 0;
  for (const seg of segments) {
    if (seg.kind !== 'text') {
      cur.push(seg);
      len += seg.text.length;
      continue;
    }
    const t = seg.text;
    let from = 0;
    while (from < t.length) {
      const nl = t.indexOf('\n', Math.max(from, from + size - len - 1));
      if (nl === -1) {
        cur.push(from === 0 ? seg : { kind: 'text', text: t.slice(from) });
        len += t.length - from;
        break;
      }
      cur.push({ kind: 'text', text: t.slice(from, nl + 1) });
      chunks.push(cur);
      cur = [];
      len = 0;
      from = nl + 1;
    }
  }
  chunks.push(cur);
  return chunks;
}

// Puts the keyed blocks `items` ({key, make}) into `box` in order: a child
// whose key (held in `keys`) is wanted stays where it is, or moves; a new
// block is made; every other child goes. Children stay in place as long as
// the order allows, so an unchanged stretch is neither rebuilt nor moved.
export function syncBlocks(box, items, keys) {
  const pool = new Map();
  for (let el = box.firstChild; el; el = el.nextSibling) {
    const k = keys.get(el);
    if (k === undefined) continue;
    const list = pool.get(k);
    if (list) list.push(el);
    else pool.set(k, [el]);
  }
  const chosen = items.map((it) => {
    const list = pool.get(it.key);
    return list && list.length ? list.shift() : null;
  });
  const used = new Set(chosen.filter(Boolean));
  let cursor = box.firstChild;
  const skipUnused = () => {
    while (cursor && !used.has(cursor)) {
      const next = cursor.nextSibling;
      box.removeChild(cursor);
      cursor = next;
    }
  };
  for (let i = 0; i < items.length; i++) {
    skipUnused();
    let el = chosen[i];
    if (!el) {
      el = items[i].make();
      keys.set(el, items[i].key);
    }
    if (el === cursor) cursor = cursor.nextSibling;
    else box.insertBefore(el, cursor);
  }
  skipUnused();
  while (cursor) {
    const next = cursor.nextSibling;
    box.removeChild(cursor);
    cursor = next;
  }
}

// A piece of a key: its length first, so that no two lists of pieces give
// the same key.
const part = (v) => `${v.length}:${v}`;

// The mirror: the text with every match in a highlight mark, and one extra
// space after the last block so that a final empty line keeps its height.
export function drawMirror(box, chunks, keys) {
  const items = chunks.map((segs, i) => {
    const last = i === chunks.length - 1;
    let key = last ? 'e' : 'b';
    for (const seg of segs) key += (seg.kind === 'match' ? 'm' : 't') + part(seg.text);
    return {
      key,
      make() {
        const el = h('div', { class: 'tr-chunk' });
        for (const seg of segs) {
          if (seg.kind === 'match') el.appendChild(h('mark', { class: 'hl', text: seg.text }));
          else el.appendChild(document.createTextNode(seg.text));
        }
        if (last) el.appendChild(document.createTextNode(' '));
        return el;
      },
    };
  });
  syncBlocks(box, items, keys);
}

function outputNode(seg) {
  if (seg.kind === 'text') return document.createTextNode(seg.text);
  if (seg.kind === 'kept') return h('span', { class: 'tok kept', dataset: { key: seg.entry }, text: seg.output });
  if (seg.keepable) return h('span', { class: 'tok', dataset: { key: seg.text, type: seg.type }, text: seg.output });
  return h('span', { class: 'tok tok-fixed', dataset: { type: seg.type }, text: seg.output });
}

function outputKey(seg) {
  if (seg.kind === 'text') return 't' + part(seg.text);
  if (seg.kind === 'kept') return 'k' + part(seg.entry) + part(seg.output);
  return (seg.keepable ? 'm' : 'f') + part(seg.text) + part(seg.type) + part(seg.output);
}

// The output: plain text as text, findings as tokens. A block out of sight
// is not laid out until it comes near (its style says so); until then it
// stands for its line count.
export function drawOutput(box, chunks, keys) {
  const items = chunks.map((segs) => {
    let key = '';
    for (const seg of segs) key += outputKey(seg);
    return {
      key,
      make() {
        const el = h('div', { class: 'tr-chunk' });
        let lines = 1;
        for (const seg of segs) {
          el.appendChild(outputNode(seg));
          for (let i = seg.text.indexOf('\n'); i !== -1; i = seg.text.indexOf('\n', i + 1)) lines++;
        }
        el.style.containIntrinsicSize = `auto ${lines * OUT_LINE_PX}px`;
        return el;
      },
    };
  });
  syncBlocks(box, items, keys);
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

const chipKey = (c) => c.kind + (c.keepable ? '+' : '-') + part(c.text) + part(c.type || '') + part(c.label);

// The chip list in groups of CHIP_GROUP chips (a group adds nothing to what
// a screen reader hears: the chips stay the list's items).
export function drawChipGroups(box, chips, keys) {
  const items = [];
  for (let g = 0; g < chips.length; g += CHIP_GROUP) {
    const group = chips.slice(g, g + CHIP_GROUP);
    items.push({
      key: group.map(chipKey).join(''),
      make() {
        const el = h('div', { class: 'tr-chip-group', role: 'none' });
        for (const c of group) el.appendChild(h('span', { role: 'listitem', class: 'tr-chip-item' }, chipEl(c)));
        return el;
      },
    });
  }
  syncBlocks(box, items, keys);
}
