// Text Redactor, what a redraw is drawn from, with no DOM: the engine's
// findings packed into lists of numbers (the form they cross from the worker
// in), the kept spans merged in, the text cut into blocks of whole lines,
// each block's content key and segments, and the chip list.
//
// A long text holds tens of thousands of findings; none of them becomes an
// object of its own on the page's thread unless the block holding it is
// drawn or it is a chip. Contract:
// - packFound(matches) keeps every finding's start, end, type and
//   replacement, in order of start (a stable sort when they come unsorted).
// - markSpans(text, found, kept) gives the findings and kept spans in order
//   (parallel lists `start`, `end`, `kind`, `type`, `output`, `entry`, `n` long):
//   a kept entry's hits that overlap no finding and no longer kept entry's hit.
// - cutBlocks(text, spans, size) cuts the whole text, nothing lost: block i is
//   text[from[i], from[i + 1]) holding spans first[i] .. first[i + 1] - 1; a
//   block closes at the first line feed outside every span once it holds
//   `size` characters; the last block holds the rest and may be empty.
// - Two blocks whose mirrorKeys are the same (sameKey) draw the same
//   mirror; with the same outputKeys, the same output.
// - redactJob({text, options, kept}) gives packResult of the engine's answer
//   and `chips`, the places in markSpans(text, found, kept) of each chip's
//   first span; chipsAt of them gives what chipsOf gives.

import { Redactor } from '../engines/redactor.js';
import { phraseHits, foldCase } from '../engines/redactor-detectors.js';

// A block of text closes at the first line end after this many characters.
export const CHUNK_CHARS = 4096;

// Kinds of span: a finding the person can keep, a finding from the custom
// list (always redacted), a kept span (shown as it is).
export const MATCH = 0;
export const FIXED = 1;
export const KEPT = 2;

// The place of `v` in `table`, added when new.
function placeIn(at, table, v) {
  let i = at.get(v);
  if (i === undefined) {
    i = table.length;
    at.set(v, i);
    table.push(v);
  }
  return i;
}

// The engine's findings ({start, end, type, replacement}) as lists of
// numbers; types and replacements as places in lists of distinct strings.
export function packFound(matches) {
  const list = Array.isArray(matches) ? matches : [];
  const n = list.length;
  let sorted = true;
  for (let i = 1; i < n && sorted; i++) sorted = list[i].start >= list[i - 1].start;
  const order = sorted ? null : list.map((_, i) => i).sort((a, b) => list[a].start - list[b].start || a - b);
  const start = new Int32Array(n);
  const end = new Int32Array(n);
  const type = new Uint32Array(n);
  const rep = new Uint32Array(n);
  const types = [];
  const reps = [];
  const typeAt = new Map();
  const repAt = new Map();
  for (let k = 0; k < n; k++) {
    const m = list[order ? order[k] : k];
    start[k] = m.start;
    end[k] = m.end;
    type[k] = placeIn(typeAt, types, m.type);
    rep[k] = placeIn(repAt, reps, m.replacement);
  }
  return { n, start, end, type, rep, types, reps };
}

// The engine's answer ({text, matches, count}) as the view keeps it: the
// redacted text, the count and the packed findings.
export const packResult = (r) => ({ text: r.text, count: r.count, found: packFound(r.matches) });

// The buffers a packed answer can hand over instead of copying.
export const packedBuffers = (p) => [p.found.start.buffer, p.found.end.buffer, p.found.type.buffer, p.found.rep.buffer, ...(p.chips ? [p.chips.buffer] : [])];

// Does [s, e) overlap a finding? Binary search on the starts, then a look
// back over the findings that may reach into it (none is over maxLen long).
function overlapsFound(found, s, e, maxLen) {
  let lo = 0;
  let hi = found.n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (found.start[mid] < e) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo - 1; i >= 0 && found.start[i] >= s - maxLen; i--) {
    if (found.start[i] < e && s < found.end[i]) return true;
  }
  return false;
}

// The kept entries' hits ({start, end, entry}) in order: longer entries
// first, a hit over a finding or an earlier hit is left out.
function keptHits(t, found, keptList) {
  const entries = (Array.isArray(keptList) ? keptList : []).slice().sort((a, b) => b.trim().length - a.trim().length);
  if (entries.length === 0) return [];
  let maxLen = 0;
  for (let i = 0; i < found.n; i++) maxLen = Math.max(maxLen, found.end[i] - found.start[i]);
  // What the kept hits so far cover, one mark per character, so that a
  // word kept thousands of times is checked against them at once.
  const taken = new Uint8Array(t.length);
  const folded = foldCase(t);
  const free = (hit) => {
    for (let i = hit.start; i < hit.end; i++) if (taken[i]) return false;
    return true;
  };
  const hits = [];
  for (const entry of entries) {
    for (const hit of phraseHits(t, folded, String(entry ?? ''))) {
      if (overlapsFound(found, hit.start, hit.end, maxLen) || !free(hit)) continue;
      taken.fill(1, hit.start, hit.end);
      hits.push({ start: hit.start, end: hit.end, entry });
    }
  }
  return hits.sort((a, b) => a.start - b.start);
}

function spanLists(n, withEntries) {
  return {
    n,
    start: new Int32Array(n),
    end: new Int32Array(n),
    kind: new Uint8Array(n),
    type: new Array(n).fill(null),
    output: new Array(n).fill(null),
    entry: withEntries ? new Array(n).fill(null) : null,
  };
}

// The findings (packFound) and the kept spans of `text` in order. A kept
// span's output is its own text, read from the text when needed.
export function markSpans(text, found, keptList) {
  const t = String(text ?? '');
  const kept = keptHits(t, found, keptList);
  const sp = spanLists(found.n + kept.length, kept.length > 0);
  let i = 0;
  let j = 0;
  for (let k = 0; k < sp.n; k++) {
    if (j >= kept.length || (i < found.n && found.start[i] <= kept[j].start)) {
      const type = found.types[found.type[i]];
      sp.start[k] = found.start[i];
      sp.end[k] = found.end[i];
      sp.kind[k] = type === 'custom' ? FIXED : MATCH;
      sp.type[k] = type;
      sp.output[k] = found.reps[found.rep[i]];
      i++;
    } else {
      sp.start[k] = kept[j].start;
      sp.end[k] = kept[j].end;
      sp.kind[k] = KEPT;
      sp.entry[k] = kept[j].entry;
      j++;
    }
  }
  return sp;
}

// Cuts `text` into blocks (see the contract above): {n, from, first}.
export function cutBlocks(text, sp, size = CHUNK_CHARS) {
  const from = [0];
  const first = [0];
  let j = 0;
  let q = size - 1;
  for (;;) {
    const nl = text.indexOf('\n', q);
    if (nl === -1) break;
    while (j < sp.n && sp.end[j] <= nl) j++;
    if (j < sp.n && sp.start[j] <= nl) {
      q = sp.end[j];
      continue;
    }
    from.push(nl + 1);
    first.push(j);
    q = nl + size;
  }
  from.push(text.length);
  first.push(sp.n);
  return { n: from.length - 1, from, first };
}

// The whole text as one block.
export const wholeText = (text, sp) => ({ n: 1, from: [0, text.length], first: [0, sp.n] });

// Span k as a segment.
export function spanSegment(text, sp, k) {
  const matched = text.slice(sp.start[k], sp.end[k]);
  if (sp.kind[k] === KEPT) return { kind: 'kept', text: matched, output: matched, entry: sp.entry[k] };
  return { kind: 'match', text: matched, output: sp.output[k], type: sp.type[k], keepable: sp.kind[k] === MATCH };
}

// Block i as a list of segments: each stretch of plain text, then each span
// made by `spanSeg(k)`.
export function blockSegments(text, sp, blocks, i, spanSeg = (k) => spanSegment(text, sp, k)) {
  const out = [];
  const to = blocks.from[i + 1];
  let at = blocks.from[i];
  for (let k = blocks.first[i]; k < blocks.first[i + 1]; k++) {
    if (sp.start[k] > at) out.push({ kind: 'text', text: text.slice(at, sp.start[k]) });
    out.push(spanSeg(k));
    at = sp.end[k];
  }
  if (at < to) out.push({ kind: 'text', text: text.slice(at, to) });
  return out;
}

// Segments (as blockSegments makes them) back into a text and its spans;
// `segs[k]` is span k's own segment.
export function spansOfSegments(segments) {
  const list = Array.isArray(segments) ? segments : [];
  const segs = list.filter((s) => s.kind !== 'text');
  const sp = spanLists(segs.length, true);
  let at = 0;
  let k = 0;
  const parts = [];
  for (const s of list) {
    parts.push(s.text);
    if (s.kind !== 'text') {
      sp.start[k] = at;
      sp.end[k] = at + s.text.length;
      sp.kind[k] = s.kind === 'kept' ? KEPT : s.keepable ? MATCH : FIXED;
      sp.type[k] = s.type ?? null;
      sp.output[k] = s.kind === 'kept' ? null : s.output;
      sp.entry[k] = s.entry ?? null;
      k++;
    }
    at += s.text.length;
  }
  return { text: parts.join(''), sp, segs };
}

// A block's key: what block i shows, {text, of, spans}, read span by span
// with sameKey, never built into one string: a redraw of a long text
// compares the blocks' texts as they stand (slices of the whole, not
// copies) and their spans as numbers. `of` tells the mirror's keys
// ("mirror", "mirror-end" for the last block, which ends in a space of its
// own) from the output's ("output"): the mirror shows where the findings
// are, the output what each span shows and names.
function blockKey(of, text, sp, blocks, i) {
  const b = blocks.from[i];
  return { of, text: text.slice(b, blocks.from[i + 1]), base: b, sp, lo: blocks.first[i], hi: blocks.first[i + 1] };
}

export const mirrorKey = (text, sp, blocks, i, last = false) => blockKey(last ? 'mirror-end' : 'mirror', text, sp, blocks, i);
export const outputKey = (text, sp, blocks, i) => blockKey('output', text, sp, blocks, i);

// The key of a group of chips (as chipsOf makes them), read chip by chip;
// its text, by which it is looked up, holds its first and last chips' text.
export const listKey = (chips) => ({
  of: 'list', text: chips.length ? `${chips.length}:${keyPart(chips[0].text)}${chips[chips.length - 1].text}` : '', chips, base: 0, sp: null, lo: 0, hi: 0,
});

const sameChip = (a, b) => a.kind === b.kind && a.text === b.text && a.type === b.type && a.label === b.label && a.keepable === b.keepable;

// list[lo, hi) as a plain list: a typed list's own slice gives every kept
// block buffers of its own outside the script heap, three for each of the
// hundreds of blocks a paste makes, each dearer to make than the list.
function plainPart(list, lo, hi) {
  const out = new Array(hi - lo);
  for (let i = lo; i < hi; i++) out[i - lo] = list[i];
  return out;
}

// A key to keep with a drawn block: its spans copied out of the redraw's
// lists (at their places in the text, `base` kept), so that it holds on to
// nothing of that redraw but its own text. The lists are copied whole, not
// span by span: a paste stores a key for each of hundreds of blocks.
export function storedKey(key) {
  if (!key.sp) return { ...key };
  const { lo, hi } = key;
  const from = key.sp;
  const sp = {
    n: hi - lo,
    start: plainPart(from.start, lo, hi),
    end: plainPart(from.end, lo, hi),
    kind: plainPart(from.kind, lo, hi),
    type: from.type.slice(lo, hi),
    output: from.output.slice(lo, hi),
    entry: from.entry ? from.entry.slice(lo, hi) : null,
  };
  return { ...key, sp, lo: 0, hi: hi - lo };
}

// The next span at or after k that block key `key` shows.
function shown(key, k) {
  if (key.of === 'output') return k;
  while (k < key.hi && key.sp.kind[k] === KEPT) k++;
  return k;
}

// Do two keys show the same?
export function sameKey(a, b) {
  if (a.of !== b.of || a.text !== b.text) return false;
  if (a.of === 'list') return a.chips.length === b.chips.length && a.chips.every((c, i) => sameChip(c, b.chips[i]));
  const out = a.of === 'output';
  if (out && a.hi - a.lo !== b.hi - b.lo) return false;
  let i = shown(a, a.lo);
  let j = shown(b, b.lo);
  while (i < a.hi && j < b.hi) {
    const x = a.sp;
    const y = b.sp;
    if (x.start[i] - a.base !== y.start[j] - b.base || x.end[i] - a.base !== y.end[j] - b.base) return false;
    if (out) {
      if (x.kind[i] !== y.kind[j]) return false;
      if (x.kind[i] === KEPT ? x.entry[i] !== y.entry[j] : x.type[i] !== y.type[j] || x.output[i] !== y.output[j]) return false;
    }
    i = shown(a, i + 1);
    j = shown(b, j + 1);
  }
  return i === a.hi && j === b.hi;
}

// A piece of a key: its length first, so that no two lists of pieces give
// the same key.
export const keyPart = (v) => `${v.length}:${v}`;

// The output's line height in pixels and a character's usual width: the
// size a block not yet drawn stands for is its lines, each wrapped at the
// box's width, times the line height.
export const LINE_PX = 28;
export const CHAR_PX = 8;

// About how tall a text is at `width` pixels, the text given in pieces in
// order: add(s, from, to) counts s[from, to). The line feed of `text` found
// last is kept, so that the pieces of one long line of it do not each
// search to its end; other strings are searched only within themselves.
function heightAt(width, text) {
  const perLine = Math.max(8, Math.floor(width / CHAR_PX));
  let px = 0;
  let len = 0;
  // The first line feed in `text` at or after `seenFrom`, or -1 (none
  // searched for yet).
  let seenFrom = Infinity;
  let seenAt = -1;
  return {
    add(s, from, to) {
      if (to <= from) return;
      const known = s === text && seenFrom <= from && (seenAt === -1 || seenAt >= from);
      let nl = known ? seenAt : s.indexOf('\n', from);
      while (nl !== -1 && nl < to) {
        px += Math.max(1, Math.ceil((len + nl - from) / perLine)) * LINE_PX;
        len = 0;
        from = nl + 1;
        nl = s.indexOf('\n', from);
      }
      len += to - from;
      if (s === text) {
        seenFrom = to;
        seenAt = nl;
      }
    },
    px: () => px + Math.max(1, Math.ceil(len / perLine)) * LINE_PX,
  };
}

// About how tall block i of the text is at `width` pixels.
export function sourcePx(text, blocks, i, width) {
  const c = heightAt(width, text);
  c.add(text, blocks.from[i], blocks.from[i + 1]);
  return c.px();
}

// About how tall block i of the output is at `width` pixels: its text with
// each finding replaced.
export function outputPx(text, sp, blocks, i, width) {
  const c = heightAt(width, text);
  let at = blocks.from[i];
  for (let k = blocks.first[i]; k < blocks.first[i + 1]; k++) {
    c.add(text, at, sp.start[k]);
    if (sp.kind[k] === KEPT) c.add(text, sp.start[k], sp.end[k]);
    else c.add(sp.output[k], 0, sp.output[k].length);
    at = sp.end[k];
  }
  c.add(text, at, blocks.from[i + 1]);
  return c.px();
}

// The chips: each distinct finding (by type and text) and each kept entry
// (by its words, ignoring case), in the order they first appear, as the
// places of their first spans in `sp`. Finding them reads every span's text;
// a long text's are found by the worker (redactJob).
export function chipOrder(text, sp) {
  const at = [];
  const seenByType = new Map();
  const seenKept = new Set();
  for (let k = 0; k < sp.n; k++) {
    if (sp.kind[k] === KEPT) {
      const key = sp.entry[k].trim().toLowerCase();
      if (seenKept.has(key)) continue;
      seenKept.add(key);
      at.push(k);
      continue;
    }
    const type = sp.type[k];
    let seen = seenByType.get(type);
    if (!seen) seenByType.set(type, (seen = new Set()));
    const matched = text.slice(sp.start[k], sp.end[k]);
    if (seen.has(matched)) continue;
    seen.add(matched);
    at.push(k);
  }
  return Int32Array.from(at);
}

// The chips of the spans at `order` (chipOrder of the same text and spans).
export function chipsAt(text, sp, order) {
  const chips = new Array(order.length);
  for (let i = 0; i < order.length; i++) {
    const k = order[i];
    if (sp.kind[k] === KEPT) {
      chips[i] = { kind: 'kept', text: sp.entry[k], label: 'kept' };
    } else {
      const type = sp.type[k];
      chips[i] = {
        kind: 'match', text: text.slice(sp.start[k], sp.end[k]), type, label: Redactor.TYPE_LABEL[type] || type, keepable: sp.kind[k] === MATCH,
      };
    }
  }
  return chips;
}

export const chipsOf = (text, sp) => chipsAt(text, sp, chipOrder(text, sp));

// A redraw's job, the same in the worker and on the page's thread: `text`
// redacted with `options`, packed, with its chips (chipOrder of
// markSpans(text, found, kept)).
export function redactJob({ text, options, kept }) {
  const r = packResult(Redactor.redact(text, options));
  r.chips = chipOrder(text, markSpans(text, r.found, kept));
  return r;
}

// How many distinct entries the kept spans are of.
export function keptCount(sp) {
  if (!sp.entry) return 0;
  const seen = new Set();
  for (let k = 0; k < sp.n; k++) if (sp.kind[k] === KEPT) seen.add(sp.entry[k].trim().toLowerCase());
  return seen.size;
}
