// Text Redactor, the pure part: the stored rules as the view reads them, the
// keep list, and a text's segments and chips as objects (the view draws from
// the same spans kept as lists, redactor-spans.js). No DOM, no storage; the
// engine does the finding.

import { Redactor } from '../engines/redactor.js';
import { phraseHits, foldCase } from '../engines/redactor-detectors.js';
import {
  packFound, markSpans, wholeText, blockSegments, spansOfSegments, chipsOf, keptCount,
} from './redactor-spans.js';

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

// The segments of a whole text: each stretch of plain text, each finding
// ({start, end, type, replacement}) and each kept span, in order.
export function buildSegments(text, matches, keptList) {
  const t = String(text ?? '');
  const sp = markSpans(t, packFound(matches), keptList);
  return blockSegments(t, sp, wholeText(t, sp), 0);
}

export function buildChips(segments) {
  const { text, sp } = spansOfSegments(segments);
  return chipsOf(text, sp);
}

export const keptInSegments = (segments) => keptCount(spansOfSegments(segments).sp);

// Text files the view opens: by name or by a text type.
export const TEXT_FILE_RE = /\.(?:txt|md|markdown|text)$/i;
export const isTextFile = (file) =>
  !!file && (TEXT_FILE_RE.test(String(file.name || '')) || /^text\//i.test(String(file.type || '')));
