// Text Redactor, the pure part: the stored rules as the view reads them, the
// keep list, and the segments and chips an output is drawn from. No DOM, no
// storage; the engine does the finding.

import { Redactor } from '../engines/redactor.js';
import { phraseHits, foldCase } from '../engines/redactor-detectors.js';

export const STATUS_TEXT = 'Redacts as you type. Nothing to press.';

export const STYLES = Object.freeze([
  Object.freeze({ key: 'pseudonyms', label: 'Pseudonyms (Person A, Person B)' }),
  Object.freeze({ key: 'tags', label: 'Tags' }),
  Object.freeze({ key: 'blocks', label: 'Block characters' }),
]);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function listOr(v, fallback) {
  if (Array.isArray(v) || typeof v === 'string') return Redactor.parseList(v);
  return fallback;
}

export function readRedactorSettings(settings) {
  const r = isObject(settings) && isObject(settings.redactor) ? settings.redactor : {};
  const toggles = { ...Redactor.DEFAULT_TOGGLES };
  if (isObject(r.toggles)) {
    for (const k of Object.keys(toggles)) if (typeof r.toggles[k] === 'boolean') toggles[k] = r.toggles[k];
  }
  const style = STYLES.some((s) => s.key === r.style) ? r.style : Redactor.DEFAULT_STYLE;
  return {
    toggles,
    style,
    custom: listOr(r.custom, []),
    allow: listOr(r.allow, Redactor.DEFAULT_ALLOWLIST),
  };
}

// A phrase's hits, found exactly as the engine's phrase search finds them.
export function findPhrase(text, phrase) {
  const t = typeof text === 'string' ? text : String(text ?? '');
  return phraseHits(t, foldCase(t), String(phrase ?? ''));
}

const sameEntry = (a, b) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function toggleKeep(list, text) {
  const t = String(text ?? '').trim();
  const cur = Array.isArray(list) ? list : [];
  if (t === '') return { list: [...cur], kept: false };
  if (cur.some((e) => sameEntry(e, t))) return { list: cur.filter((e) => !sameEntry(e, t)), kept: false };
  return { list: [...cur, t], kept: true };
}

export function countLabel(found, kept) {
  return kept ? `${found} found, ${kept} kept` : `${found} found`;
}

// Engine options for one redraw: the keep list goes after the allowlist.
export function engineOptions(state, customText, allowText) {
  return {
    toggles: state.toggles,
    style: state.style,
    customList: Redactor.parseList(customText),
    allowlist: [...Redactor.parseList(allowText), ...state.kept],
  };
}

const overlaps = (a, b) => a.start < b.end && b.start < a.end;

// Sorted spans: does [start, end) overlap any? Binary search on starts,
// then a look back over the spans that may reach into it.
function overlapsAny(sorted, span, maxLen) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid].start < span.end) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo - 1; i >= 0 && sorted[i].start >= span.start - maxLen; i--) {
    if (overlaps(sorted[i], span)) return true;
  }
  return false;
}

export function buildSegments(text, matches, keptList) {
  const t = String(text ?? '');
  const ms = (Array.isArray(matches) ? matches : []).slice().sort((a, b) => a.start - b.start);
  let maxLen = 0;
  for (const m of ms) maxLen = Math.max(maxLen, m.end - m.start);
  const entries = (Array.isArray(keptList) ? keptList : []).slice().sort((a, b) => b.trim().length - a.trim().length);
  const keptSpans = [];
  // What the kept spans so far cover, one mark per character, so that a
  // word kept thousands of times is checked against them at once.
  const taken = entries.length ? new Uint8Array(t.length) : null;
  const folded = entries.length ? foldCase(t) : '';
  const free = (hit) => {
    for (let i = hit.start; i < hit.end; i++) if (taken[i]) return false;
    return true;
  };
  for (const entry of entries) {
    for (const hit of phraseHits(t, folded, String(entry ?? ''))) {
      if (overlapsAny(ms, hit, maxLen) || !free(hit)) continue;
      taken.fill(1, hit.start, hit.end);
      keptSpans.push({ start: hit.start, end: hit.end, entry });
    }
  }
  const spans = [
    ...ms.map((m) => ({ start: m.start, end: m.end, m })),
    ...keptSpans,
  ].sort((a, b) => a.start - b.start);
  const out = [];
  let at = 0;
  for (const s of spans) {
    if (s.start > at) out.push({ kind: 'text', text: t.slice(at, s.start) });
    const matched = t.slice(s.start, s.end);
    if (s.m) {
      out.push({
        kind: 'match', text: matched, output: s.m.replacement, type: s.m.type, keepable: s.m.type !== 'custom',
      });
    } else {
      out.push({ kind: 'kept', text: matched, output: matched, entry: s.entry });
    }
    at = s.end;
  }
  if (at < t.length) out.push({ kind: 'text', text: t.slice(at) });
  return out;
}

export function buildChips(segments) {
  const chips = [];
  const seen = new Set();
  for (const s of Array.isArray(segments) ? segments : []) {
    if (s.kind === 'match') {
      const key = `m:${s.type}:${s.text}`;
      if (seen.has(key)) continue;
      seen.add(key);
      chips.push({ kind: 'match', text: s.text, type: s.type, label: Redactor.TYPE_LABEL[s.type] || s.type, keepable: s.keepable });
    } else if (s.kind === 'kept') {
      const key = `k:${s.entry.trim().toLowerCase()}`;
      if (seen.has(key)) continue;
      seen.add(key);
      chips.push({ kind: 'kept', text: s.entry, label: 'kept' });
    }
  }
  return chips;
}

export function keptInSegments(segments) {
  const seen = new Set();
  for (const s of Array.isArray(segments) ? segments : []) {
    if (s.kind === 'kept') seen.add(s.entry.trim().toLowerCase());
  }
  return seen.size;
}

// Text files the view opens: by name or by a text type.
export const TEXT_FILE_RE = /\.(?:txt|md|markdown|text)$/i;
export const isTextFile = (file) =>
  !!file && (TEXT_FILE_RE.test(String(file.name || '')) || /^text\//i.test(String(file.type || '')));
