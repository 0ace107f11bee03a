// Text Redactor detectors: each finds its candidates in a text and returns
// them as {start, end} spans in UTF-16 units, left to right; given a second
// argument, `emit(start, end)`, it hands each span to that instead and makes
// no object per span (the engine's way, on texts with many findings). A pattern is
// walked through the text from the left; after a hit, accepted or not, the
// next search begins at the hit's end.
// Pure: no DOM, storage, clock or network; never throws on a string; linear.
//
// Three written patterns backtrack without bound on plain text: the email
// pattern on "a.a.a..." (every start scans the whole run again), the street
// address's unit part on a run of spaces ("\s*,?\s*" splits the run every
// way) and the person-id patterns on "PersonId" and spaces (three "\s*" in a
// row). Here they are a hand scan, a rewritten pattern and a keyword pattern
// with a hand-read tail; tests/js/redact-linear.test.mjs proves each equal to
// its written pattern on generated inputs.
//
// Where a text can hold hits by the hundred thousand, they are read without
// a string or match list per hit: IP addresses are tried only near their
// full stops and colons, phone and card digits are counted in place, and
// terms of ASCII are searched for in the text itself rather than in a folded
// copy. The same test compares each with the form first written.

import { MORE_DATES, dobReach, SUFFIXES, luhn, streetAddress } from './redactor-numbers.js';

export function isWS(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}
export const isDigit = (c) => c >= 48 && c <= 57;
export const isAlpha = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isAlnum = (c) => isAlpha(c) || isDigit(c);
const isWordChar = (c) => isAlnum(c) || c === 95;
const wordAt = (t, i) => i >= 0 && i < t.length && isWordChar(t.charCodeAt(i));
const boundaryAt = (t, i) => wordAt(t, i - 1) !== wordAt(t, i);

// Every hit of a global pattern, left to right, each search from the last end.
export function walk(re, text, fn) {
  re.lastIndex = 0;
  for (;;) {
    const m = re.exec(text);
    if (!m) return;
    if (m[0].length === 0) { re.lastIndex = m.index + 1; continue; }
    fn(m);
  }
}

// The spans handed to `emit`, or, without it, a list of them and the
// function that fills it.
function sink(emit) {
  if (emit) return { out: undefined, add: emit };
  const out = [];
  return { out, add: (start, end) => { out.push({ start, end }); } };
}

const spansOf = (re, text, keep, emit) => {
  const { out, add } = sink(emit);
  walk(re, text, (m) => {
    const s = m.index, e = s + m[0].length;
    if (!keep || keep(m[0], s, e)) add(s, e);
  });
  return out;
};

// --- email -----------------------------------------------------------------
// Written: /\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b/gi.
// ASCII classes by table: 1 local part, 2 domain, 4 word character, 8 letter.
const CLASS = new Uint8Array(128);
for (let c = 0; c < 128; c++) {
  const alpha = isAlpha(c), alnum = alpha || isDigit(c);
  CLASS[c] = (alnum || '._%+-'.includes(String.fromCharCode(c)) ? 1 : 0) | (alnum || c === 46 || c === 45 ? 2 : 0) |
    (alnum || c === 95 ? 4 : 0) | (alpha ? 8 : 0);
}
const isLocal = (c) => c < 128 && (CLASS[c] & 1) !== 0;
const isDomain = (c) => c < 128 && (CLASS[c] & 2) !== 0;

// The end of the domain part that starts after the at sign at `at`, or -1:
// the last full stop in the domain run that is followed by two or more letters
// and then a character that is not a word character.
function domainEnd(t, at) {
  const n = t.length;
  let d = at + 1;
  while (d < n && isDomain(t.charCodeAt(d))) d++;
  let best = -1;
  let i = at + 2;
  while (i < d) {
    if (t.charCodeAt(i) !== 46) { i++; continue; }
    let e = i + 1;
    while (e < n && isAlpha(t.charCodeAt(e))) e++;
    if (e - i - 1 >= 2 && !wordAt(t, e)) best = e;
    i = e > i + 1 ? e : i + 1;
  }
  return best;
}

export function emails(t, emit) {
  const { out, add } = sink(emit);
  let from = 0;
  let at = t.indexOf('@', 1);
  while (at !== -1) {
    let s = at;
    while (s > from && isLocal(t.charCodeAt(s - 1))) s--;
    // The first word boundary in the local run.
    let start = -1;
    let prev = wordAt(t, s - 1);
    for (let k = s; k < at; k++) {
      const w = isWordChar(t.charCodeAt(k));
      if (w !== prev) { start = k; break; }
      prev = w;
    }
    const end = start === -1 ? -1 : domainEnd(t, at);
    if (end !== -1) {
      add(start, end);
      from = end;
      at = t.indexOf('@', end + 1);
    } else {
      at = t.indexOf('@', at + 1);
    }
  }
  return out;
}

// --- phone, card, IBAN, IP, URL, SSN ----------------------------------------
const PHONE_RE = /(?:\+1[-.\s]*)?(?:\(?\d{3}\)?[-.\s]*)\d{3}[-.\s]*\d{4}\b/g;
// The digits of a hit t[s, e) read in place, with no string made of them:
// how many there are, the first of them (its code), and whether they pass
// the Luhn check.
function digitCount(t, s, e) {
  let n = 0;
  for (let i = s; i < e; i++) if (isDigit(t.charCodeAt(i))) n++;
  return n;
}
function firstDigit(t, s, e) {
  for (let i = s; i < e; i++) if (isDigit(t.charCodeAt(i))) return t.charCodeAt(i);
  return -1;
}
const nextToDigit = (t, s, e) => isDigit(t.charCodeAt(s - 1)) || isDigit(t.charCodeAt(e));

// Ten digits, or eleven after a leading 1.
export function phones(t, emit) {
  return spansOf(PHONE_RE, t, (h, s, e) => {
    if (nextToDigit(t, s, e)) return false;
    const n = digitCount(t, s, e);
    return n === 10 || (n === 11 && firstDigit(t, s, e) === 49);
  }, emit);
}

export function luhnValid(digits) {
  return typeof digits === 'string' && /^\d{13,19}$/.test(digits) && luhn(digits, 0, digits.length);
}

// 13 to 19 digits, the first 2 to 6, that pass the Luhn check.
const CARD_RE = /\b(?:\d[ \t-]?){13,19}\b/g;
export function cards(t, emit) {
  return spansOf(CARD_RE, t, (h, s, e) => {
    if (nextToDigit(t, s, e)) return false;
    const n = digitCount(t, s, e), f = firstDigit(t, s, e);
    return n >= 13 && n <= 19 && f >= 50 && f <= 54 && luhn(t, s, e);
  }, emit);
}

const IBAN_RE = /\b[A-Z]{2}\d{2}[ ]?(?:[A-Z0-9][ ]?){10,30}\b/gi;
// The value of an IBAN character in the check: digits as themselves,
// letters A to Z as 10 to 35.
const ibanValue = (c) => (c <= 57 ? c - 48 : (c | 32) - 87);
const ibanStep = (r, c) => { const v = ibanValue(c); return v < 10 ? (r * 10 + v) % 97 : (r * 100 + v) % 97; };
// Where the IBAN of the hit t[s, e) ends. Written in groups, the pattern
// reads on into the words after it ("DE89 3704 ... 00 is the account"): the
// IBAN is the longest run of whole groups, 15 characters or more, whose
// check digits are right (ISO 7064, mod 97). Without one, a hit written in
// capitals stops before the first group with a small letter; any other hit
// is taken whole, as before. -1 when the hit is no IBAN.
function ibanEnd(t, s, e) {
  const c = t.slice(s, e).replace(/ /g, '').toUpperCase();
  if (c.length < 15 || c.length > 34 || !/^[A-Z]{2}\d{2}[A-Z0-9]+$/.test(c)) return -1;
  const tail = [t.charCodeAt(s), t.charCodeAt(s + 1), t.charCodeAt(s + 2), t.charCodeAt(s + 3)];
  let r = 0, n = 4, best = -1, lower = -1;
  let i = s + 4;
  if (t.charCodeAt(i) === 32) i++;
  for (; i < e; i++) {
    const ch = t.charCodeAt(i);
    if (ch === 32) continue;
    if (lower === -1 && ch >= 97 && ch <= 122) {
      let g = i;
      while (g > s && t.charCodeAt(g - 1) !== 32) g--;
      lower = g;
    }
    r = ibanStep(r, ch);
    n++;
    const groupEnd = i + 1 === e || t.charCodeAt(i + 1) === 32;
    if (groupEnd && n >= 15) {
      let f = r;
      for (const x of tail) f = ibanStep(f, x);
      if (f === 1) best = i + 1;
    }
  }
  if (best !== -1) return best;
  const caps = !(t.charCodeAt(s) >= 97);
  if (caps && lower > s) {
    let end = lower;
    while (end > s && t.charCodeAt(end - 1) === 32) end--;
    if (t.slice(s, end).replace(/ /g, '').length >= 15) return end;
  }
  return e;
}
export function ibans(t, emit) {
  const { out, add } = sink(emit);
  walk(IBAN_RE, t, (m) => {
    const s = m.index, end = ibanEnd(t, s, s + m[0].length);
    if (end !== -1) add(s, end);
  });
  return out;
}

// Written: IP4_WRITTEN, and IP6_WRITTEN whose hits pass ip6Valid. Every hit
// of IP4 holds a full stop within its first four characters and every hit
// of IP6 a colon within its first five, so they are walked by nearHits.
export const IP4_WRITTEN = /\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b/g;
export const IP6_WRITTEN = /\b(?:[0-9A-F]{1,4}:){2,7}[0-9A-F]{0,4}\b|\b(?:[0-9A-F]{1,4}:){1,7}:[0-9A-F]{0,4}(?::[0-9A-F]{1,4})*\b|\b::(?:[0-9A-F]{1,4}:)*[0-9A-F]{1,4}\b/gi;
const IP4_AT = new RegExp(IP4_WRITTEN.source, 'y');
const IP6_AT = new RegExp(IP6_WRITTEN.source, 'iy');
const isHex = (c) => isDigit(c) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
// Whether t[s, e), a hit of IP6, is an address.
// A clock time with seconds (10:30:45) has the shape of an IPv6 address
// and is none.
const CLOCK_RE = /^(?:[01]?\d|2[0-3]):[0-5]\d:[0-5]\d$/;
export function ip6Valid(t, s, e) {
  if (e - s === 2 && t.charCodeAt(s) === 58 && t.charCodeAt(s + 1) === 58) return false;
  if (e - s <= 8 && CLOCK_RE.test(t.slice(s, e))) return false;
  // "::" counted as a search counts it: ":::" holds it once.
  let colons = 0, doubles = 0, part = 0, pair = false;
  for (let i = s; i < e; i++) {
    const c = t.charCodeAt(i);
    if (c === 58) {
      colons++;
      if (pair) pair = false;
      else if (i + 1 < e && t.charCodeAt(i + 1) === 58) { doubles++; pair = true; }
      part = 0;
    } else {
      pair = false;
      if (!isHex(c) || ++part > 4) return false;
    }
  }
  return colons >= 2 && doubles <= 1 && colons + 1 <= 8;
}

// The hits of a pattern, as walk finds them, for a pattern each of whose hits
// holds the character `mark` within its first `reach` + 1 characters: only
// the starts from `reach` before each mark can begin a hit, so only they are
// tried, in order, with the pattern's sticky form `at`, whose test leaves a
// hit's end in lastIndex and makes no match list; and of those only the ones
// where `canStart(t, s)`, which holds wherever a hit can begin. fn(start, end).
function nearHits(at, t, mark, reach, canStart, fn) {
  let next = 0;
  let c = t.indexOf(mark);
  while (c !== -1) {
    let s = Math.max(next, c - reach);
    for (; s <= c; s++) {
      if (!canStart(t, s)) continue;
      at.lastIndex = s;
      if (at.test(t) && at.lastIndex > s) break;
    }
    next = s <= c ? at.lastIndex : c + 1;
    if (s <= c) fn(s, next);
    c = t.indexOf(mark, Math.max(c + 1, next));
  }
}

// Where a hit can begin: IP4 with a digit after a word boundary; IP6 with a
// hex digit after one, or with a colon right after a word character.
const ip4Start = (t, s) => isDigit(t.charCodeAt(s)) && !wordAt(t, s - 1);
const ip6Start = (t, s) => (t.charCodeAt(s) === 58 ? wordAt(t, s - 1) : isHex(t.charCodeAt(s)) && !wordAt(t, s - 1));
export function ips(t, emit) {
  const { out, add } = sink(emit);
  nearHits(IP4_AT, t, '.', 3, ip4Start, add);
  nearHits(IP6_AT, t, ':', 4, ip6Start, (s, e) => { if (ip6Valid(t, s, e)) add(s, e); });
  return out;
}

const URL_RE = /(?:https?:\/\/|www\.)[^\s<>"'`]*/gi;
export function urls(t, emit) {
  const { out, add } = sink(emit);
  walk(URL_RE, t, (m) => {
    let e = m.index + m[0].length;
    while (e > m.index && '),.;:!?'.includes(t[e - 1])) e--;
    if (e - m.index >= 8) add(m.index, e);
  });
  return out;
}

const SSN_RE = /\b(\d{3})-(\d{2})-(\d{4})\b/g;
export function ssns(t, emit) {
  const { out, add } = sink(emit);
  walk(SSN_RE, t, (m) => {
    if (m[1] === '000' || m[1] === '666' || m[2] === '00' || m[3] === '0000') return;
    add(m.index, m.index + m[0].length);
  });
  return out;
}

// --- street address ---------------------------------------------------------
// The house number may carry a letter ("221B Baker Street").
const ADDRESS_HEAD = "\\b\\d{1,6}(?:[A-Z](?=\\s))?\\s+(?:[NSEW](?:\\.\\s+|\\s+))?(?:\\d+(?:st|nd|rd|th)|[A-Z][A-Z0-9.'-]*)(?:\\s+[A-Z][A-Z0-9.'-]*){0,3}\\s+(?:" + SUFFIXES + ')\\.?';
const UNIT_TAIL = "(?:Apt|Apartment|Unit|Suite|Ste|#)\\.?\\s*[A-Z0-9-]+)?\\b";
// The unit's "optional white space, optional comma, optional white space" as
// written ("\s*,?\s*") and in its linear form ("\s*(?:,\s*)?"): the same texts.
export const ADDRESS_WRITTEN = ADDRESS_HEAD + '(?:\\s*,?\\s*' + UNIT_TAIL;
export const ADDRESS_LINEAR = ADDRESS_HEAD + '(?:\\s*(?:,\\s*)?' + UNIT_TAIL;
const ADDRESS_RE = new RegExp(ADDRESS_LINEAR, 'gi');
// The pattern's hits that streetAddress (redactor-numbers.js) takes for
// addresses.
export const addresses = (t, emit) => spansOf(ADDRESS_RE, t, (h, s, e) => streetAddress(t, s, e), emit);

// --- dates of birth ----------------------------------------------------------
const MONTHS = 'January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec';
const DATE_RE = new RegExp(
  '\\b(?:' + MORE_DATES + '|(?:' + MONTHS + ')\\.?\\s+\\d{1,2}(?:st|nd|rd|th)?(?:,\\s*\\d{4})?' +
  '|\\d{1,2}(?:st|nd|rd|th)?\\s+(?:' + MONTHS + ')\\.?(?:,?\\s*\\d{4})?' +
  '|\\d{1,2}\\/\\d{1,2}\\/\\d{2,4}|\\d{4}-\\d{2}-\\d{2})\\b', 'gi');
// "D.O.B." as people write it: the full stop after the b, then a space or a
// colon, which the written "\bd\.o\.b\.\b" never matches.
// "Born again" is no birth.
const DOB_CONTEXT_RE = /\b(?:dob|d\.o\.b|date\s+of\s+birth|birth\s*date|birthdate|birthdays?|born(?![- ]again))\b\.?/gi;
export function dobs(t, emit) {
  // The context words as two lists of positions, in text order.
  let cs = new Int32Array(16), ce = new Int32Array(16), nc = 0;
  walk(DOB_CONTEXT_RE, t, (m) => {
    if (nc === cs.length) {
      const a = new Int32Array(nc * 2), b = new Int32Array(nc * 2);
      a.set(cs); b.set(ce); cs = a; ce = b;
    }
    cs[nc] = m.index;
    ce[nc++] = m.index + m[0].length;
  });
  if (nc === 0) return emit ? undefined : [];
  const reach = dobReach(t, cs, ce, nc);
  return spansOf(DATE_RE, t, (h, s, e) => {
    // The first context span whose end is within reach before the date; the
    // spans' ends rise, so later ones start later still.
    let lo = 0, hi = nc;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (ce[mid] >= s - 48) hi = mid; else lo = mid + 1; }
    if (lo < nc && cs[lo] <= e + 24) return true;
    // The last context word that ends before the date, and what reaches on.
    let at = -1;
    lo = 0; hi = nc - 1;
    while (lo <= hi) { const mid = (lo + hi) >> 1; if (ce[mid] <= s) { at = mid; lo = mid + 1; } else hi = mid - 1; }
    return at !== -1 && reach[at] >= e;
  }, emit);
}

// --- Vovo person ids ---------------------------------------------------------
// Written: \bPersonId\s*[:=]?\s*#?\s*(\d+)\b and \bperson\s+id\s*[:=]?\s*#?\s*(\d+)\b
// (case-insensitive). The keyword is found by pattern; its tail, which reads the
// same by one greedy pass, by hand.
function idTail(t, i) {
  const n = t.length;
  while (i < n && isWS(t.charCodeAt(i))) i++;
  if (t[i] === ':' || t[i] === '=') i++;
  while (i < n && isWS(t.charCodeAt(i))) i++;
  if (t[i] === '#') i++;
  while (i < n && isWS(t.charCodeAt(i))) i++;
  const s = i;
  while (i < n && isDigit(t.charCodeAt(i))) i++;
  if (i === s || wordAt(t, i)) return null;
  return { start: s, end: i };
}
function keywordIds(kw, t, add) {
  kw.lastIndex = 0;
  for (;;) {
    const m = kw.exec(t);
    if (!m) return;
    const hit = idTail(t, m.index + m[0].length);
    if (hit) { add(hit.start, hit.end); kw.lastIndex = hit.end; } else kw.lastIndex = m.index + 1;
  }
}
const ID_KEYWORDS = [/\bPersonId/gi, /\bperson\s+id/gi];
const ID_PATTERNS = [/\bPerson\/(\d+)\b/g, /\bpersons?\/(\d+)\b/gi, /\bperson\s*#\s*(\d+)\b/gi];
export function personIdsByKeyword(k, t) {
  const { out, add } = sink(null);
  keywordIds(ID_KEYWORDS[k], t, add);
  return out;
}
export function vovoIds(t, emit) {
  const { out, add } = sink(emit);
  keywordIds(ID_KEYWORDS[0], t, add);
  keywordIds(ID_KEYWORDS[1], t, add);
  for (const re of ID_PATTERNS) {
    walk(re, t, (m) => {
      const e = m.index + m[0].length;
      add(e - m[1].length, e);
    });
  }
  return out;
}

// --- person names ---------------------------------------------------------------
// In redactor-names.js.
export { names, protectTokens, tokens as nameTokens } from './redactor-names.js';

// --- phrases -------------------------------------------------------------------
// Each character by its simple upper-case form; the text keeps its length.
export function foldCase(s) {
  const u = s.toUpperCase();
  if (u.length === s.length) return u;
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const c = s[i], up = c.toUpperCase();
    out += up.length === 1 ? up : c;
  }
  return out;
}

// Hits of one term, case-insensitive, whose neighbours are no ASCII letter or
// digit. A hit that fails that test is no hit: the search goes on from the next
// character, so a bounded hit that starts inside it is still found.
export function phraseHits(text, folded, term, emit) {
  const needle = foldCase(String(term).trim());
  return boundedHits(text, needle.length, (from) => folded.indexOf(needle, from), emit);
}

// The hits of a needle `len` long, `next(from)` giving the next place it
// stands from `from` on, or -1.
function boundedHits(text, len, next, emit) {
  const { out, add } = sink(emit);
  if (len === 0) return out;
  const n = text.length;
  let i = next(0);
  while (i !== -1) {
    const e = i + len;
    if (!(i > 0 && isAlnum(text.charCodeAt(i - 1))) && !(e < n && isAlnum(text.charCodeAt(e)))) {
      add(i, e);
      i = next(e);
    } else {
      i = next(i + 1);
    }
  }
  return out;
}

// phraseHits for many terms in one text, without folding the whole text for
// each caller: a term whose folded form is ASCII is searched for with a
// case-insensitive pattern in the text itself. Such a pattern matches the
// ASCII letters in either case and no other character, which is what the
// folded text matches too, unless the text holds one of the two characters
// whose upper case is ASCII (dotless i, long s). Other terms, and texts that
// hold those, are searched in the text folded once. find(term, emit) answers
// as phraseHits(text, foldCase(text), term, emit) does.
const ASCII_ONLY = /^[\x00-\x7f]*$/;
const SPECIAL = /[\\^$.*+?()[\]{}|/-]/g;
const patterns = new Map();
function patternFor(needle) {
  let re = patterns.get(needle);
  if (re === undefined) {
    if (patterns.size >= 512) patterns.clear();
    re = new RegExp(needle.replace(SPECIAL, '\\$&'), 'gi');
    patterns.set(needle, re);
  }
  return re;
}
export function phraseFinder(text) {
  const plain = text.indexOf('\u0131') === -1 && text.indexOf('\u017f') === -1;
  let folded = null;
  return (term, emit) => {
    const needle = foldCase(String(term).trim());
    if (!plain || !ASCII_ONLY.test(needle)) {
      if (folded === null) folded = foldCase(text);
      return boundedHits(text, needle.length, (from) => folded.indexOf(needle, from), emit);
    }
    const re = patternFor(needle), len = needle.length;
    return boundedHits(text, len, (from) => {
      re.lastIndex = from;
      return re.test(text) ? re.lastIndex - len : -1;
    }, emit);
  };
}
