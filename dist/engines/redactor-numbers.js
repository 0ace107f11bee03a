// Text Redactor: numbers as people write them beyond the plain patterns of
// redactor-detectors.js. Each function hands more candidates of one kind to
// `emit(start, end)` (or returns them as spans); where the plain pattern's
// hit is also found here, resolution keeps one.
// - phone: international numbers ("+44 20 7946 0321"), an extension
//   written after or glued on ("555-0142x12", "ext. 15"), seven local
//   digits with a hyphen or full stop ("555-0142"), and national numbers
//   with a trunk 0 after a phone word ("Tel. 020 7946 0018");
// - card: groups with full stops ("4111.1111.1111.1111");
// - ssn (national ids): "078 05 1120" (unless a word before makes it
//   another number), nine digits after an id word, and the UK National
//   Insurance number ("QQ 12 34 56 C");
// - dob: more ways to write a date, found by the dates detector, and how
//   far a birth word reaches;
// - address: which hits of the street pattern are addresses, and post-
//   office boxes, numbered roads and streets of one word.
// What they leave alone on purpose: order, invoice and receipt numbers
// (the word before says so), clock times, Bible references, hymn numbers,
// ZIP codes alone and amounts.
// Pure: no DOM, storage, clock or network; never throws on a string;
// linear: every pattern is walked once and reads a bounded stretch per hit.

import { NUMBER_CUES, NOT_STREET } from './redactor-words.js';

const isDigit = (c) => c >= 48 && c <= 57;
const isAlnum = (c) => isDigit(c) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

function sink(emit) {
  if (emit) return { out: undefined, add: emit };
  const out = [];
  return { out, add: (start, end) => { out.push({ start, end }); } };
}
function walk(re, text, fn) {
  re.lastIndex = 0;
  for (;;) {
    const m = re.exec(text);
    if (!m) return;
    if (m[0].length === 0) { re.lastIndex = m.index + 1; continue; }
    fn(m);
  }
}
function digitsIn(t, s, e) {
  let n = 0;
  for (let i = s; i < e; i++) if (isDigit(t.charCodeAt(i))) n++;
  return n;
}

// The lower-case word before position i on its line, stepping back over
// spaces, "#", "no." and a colon: "Order #", "Receipt no. ", "Room ".
const CUE_WORDS = new Set([...NUMBER_CUES, 'ref', 'reference', 'confirmation', 'case', 'account', 'acct', 'sku',
  'id', 'batch', 'code', 'codes', 'tracking', 'po', 'inv', 'zip', 'postcode', 'extension', 'ext']);
export function wordBefore(t, i) {
  let j = i;
  for (let steps = 0; steps < 3; steps++) {
    while (j > 0 && (t.charCodeAt(j - 1) === 32 || t.charCodeAt(j - 1) === 9 || t[j - 1] === '#' || t[j - 1] === ':')) j--;
    if (j >= 3 && /^no\.$/i.test(t.slice(j - 3, j)) && !isAlnum(t.charCodeAt(j - 4))) { j -= 3; continue; }
    break;
  }
  let s = j;
  while (s > 0 && j - s < 16 && isAlnum(t.charCodeAt(s - 1))) s--;
  return t.slice(s, j).toLowerCase();
}
export const cued = (t, i) => CUE_WORDS.has(wordBefore(t, i));
// Whether the number at i is an amount: a currency sign before it.
export function amount(t, i) {
  const c = t[i - 1];
  return c === '$' || c === '\u00a3' || c === '\u20ac';
}

// Whether a word of `words` (a pattern of alternatives) stands within
// `reach` units before position i, on the same line.
function wordNear(re, t, i, reach) {
  const before = t.slice(Math.max(0, i - reach), i);
  re.lastIndex = 0;
  return re.test(before.slice(before.lastIndexOf('\n') + 1));
}

// --- phone -------------------------------------------------------------------
const EXT = '(?:[ \\t]*(?:x|ext\\.?|extn\\.?|extension)[ \\t]*\\d{1,5})';
const EXT_END_RE = new RegExp(EXT + '$', 'i');
// "+" and a country code, then groups: 8 to 15 digits in all.
// Each character is read one way only (a separator before a digit or an
// opening bracket, a bracket around 1 to 4 digits), so a long run of
// digits costs one pass; the groups are checked by counting the digits.
const INTL_RE = new RegExp('(?<![\\w+])\\+\\d(?:\\d|[ .-](?=[\\d(])|\\((?=\\d{1,4}\\))|\\)(?=[ .-]?\\d))*(?:' + EXT + '(?!\\d))?', 'gi');
// North American numbers of 10 digits or 7, with an extension or without.
const LOCAL_RE = new RegExp('(?<![\\w.+/-])(?:\\+?1[-.\\s]*)?(?:\\(?(\\d{3})\\)?[-.\\s]*)?(\\d{3})([-.\\s]?)\\d{4}' + EXT + '?(?![\\w]|[-./]\\d)', 'gi');
// A national number with its trunk 0, after a phone word.
const TRUNK_RE = /(?<![\w+])\(?0\d{1,4}\)?(?:[ .-]\d{2,6}){1,4}(?!\d)/g;
const PHONE_WORD_RE = /\b(?:tel|telephone|phone|ph|mobile|mob|cell|call|text|ring|fax|landline|whatsapp|contact|number)\b/i;

export function phonesMore(t, emit) {
  const { out, add } = sink(emit);
  walk(INTL_RE, t, (m) => {
    const s = m.index, e = s + m[0].length;
    const x = EXT_END_RE.exec(m[0]);
    const n = digitsIn(t, s, x ? s + x.index : e);
    if (n >= 8 && n <= 15) add(s, e);
  });
  walk(LOCAL_RE, t, (m) => {
    const s = m.index, e = s + m[0].length;
    const hasExt = EXT_END_RE.test(m[0]);
    const core = hasExt ? m[0].replace(EXT_END_RE, '') : m[0];
    const n = digitsIn(core, 0, core.length);
    if (m[1] === undefined) {
      // Seven digits: a hyphen or full stop between the groups (or a space
      // after a phone word), an exchange that starts 2 to 9, and no word
      // before that makes it another number.
      if (n !== 7 || cued(t, s)) return;
      if (m[3] === '' || (m[3] !== '-' && m[3] !== '.' && !wordNear(PHONE_WORD_RE, t, s, 24))) return;
      if (m[2].charCodeAt(0) < 50) return;
      add(s, e);
      return;
    }
    // Ten digits are the plain pattern's; here only with an extension.
    if (hasExt && (n === 10 || (n === 11 && core.replace(/\D+/g, '')[0] === '1'))) add(s, e);
  });
  walk(TRUNK_RE, t, (m) => {
    const s = m.index, e = s + m[0].length;
    const n = digitsIn(t, s, e);
    if (n >= 9 && n <= 12 && wordNear(PHONE_WORD_RE, t, s, 32)) add(s, e);
  });
  return out;
}

// --- card ---------------------------------------------------------------------
const CARD_DOTS_RE = /(?<![\d.])\d{4}(?:\.\d{2,6}){2,4}(?![\d]|\.\d)/g;
export function luhn(t, s, e) {
  let sum = 0, dbl = false;
  for (let i = e - 1; i >= s; i--) {
    let v = t.charCodeAt(i) - 48;
    if (v < 0 || v > 9) continue;
    if (dbl) { v *= 2; if (v > 9) v -= 9; }
    sum += v;
    dbl = !dbl;
  }
  return sum % 10 === 0;
}
export function cardsMore(t, emit) {
  const { out, add } = sink(emit);
  walk(CARD_DOTS_RE, t, (m) => {
    const s = m.index, e = s + m[0].length;
    const n = digitsIn(t, s, e), f = t.charCodeAt(s);
    if (n >= 13 && n <= 19 && f >= 50 && f <= 54 && luhn(t, s, e)) add(s, e);
  });
  return out;
}

// --- national ids ---------------------------------------------------------------
const ID_WORD_RE = /\b(?:ssn|ss#|ss\s*no|social\s+security|social\s+insurance|tin|itin|tax\s+id|national\s+id|id\s+number)\b|\bSIN\b/gi;
// After an id word: 3-2-4 digits with spaces, or nine digits in groups of
// three, or nine digits together.
const ID_DIGITS_RE = /(?<![\d-])(?:\d{3}[ .]\d{2}[ .]\d{4}|\d{3}[ .-]\d{3}[ .-]\d{3}|\d{9})(?![\d]|[-.]\d)/g;
const SSN_SPACED_RE = /(?<![\d.,/-] ?)\b(\d{3}) (\d{2}) (\d{4})\b(?! ?[\d.,:/-]\d)/g;
// The UK National Insurance number: two letters (not every pair), six
// digits in pairs or together, and a letter A to D.
const NI_RE = /\b(?!BG|GB|NK|KN|TN|NT|ZZ)[A-CEGHJ-TW-Z][A-CEGHJ-NP-TW-Z] ?\d{2} ?\d{2} ?\d{2} ?[A-D]\b/g;
export function nationalIds(t, emit) {
  const { out, add } = sink(emit);
  walk(NI_RE, t, (m) => add(m.index, m.index + m[0].length));
  // The SSN with spaces for hyphens, as the hyphenated one is read: no word
  // before it that makes it another number ("Order 123 45 6789").
  walk(SSN_SPACED_RE, t, (m) => {
    if (m[1] === '000' || m[1] === '666' || m[2] === '00' || m[3] === '0000' || cued(t, m.index)) return;
    add(m.index, m.index + m[0].length);
  });
  const cues = [];
  walk(ID_WORD_RE, t, (m) => { if (m[0].toLowerCase() !== 'sin' || m[0] === 'SIN') cues.push(m.index + m[0].length); });
  if (cues.length === 0) return out;
  let c = 0;
  walk(ID_DIGITS_RE, t, (m) => {
    const s = m.index;
    // The last id word that ends before the number, within 40 units.
    while (c + 1 < cues.length && cues[c + 1] <= s) c++;
    if (cues[c] <= s && s - cues[c] <= 40) add(s, s + m[0].length);
  });
  return out;
}

// --- dates of birth: more forms -----------------------------------------------------
const MONTHS = 'January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec';
// Forms the plain pattern lacks: day, month and year with full stops or
// hyphens (03.07.1958, 12-04-1949), year first with slashes (1958/03/07),
// "7th of March 1958", a month and day with the year after a space only
// ("Sept 9 2021"), and a year written with an apostrophe ("Mar 3 '71").
export const MORE_DATES = '\\d{1,2}[.-]\\d{1,2}[.-](?:\\d{4}|\\d{2})' +
  '|\\d{4}\\/\\d{1,2}\\/\\d{1,2}' +
  '|\\d{1,2}(?:st|nd|rd|th)?\\s+of\\s+(?:' + MONTHS + ')\\.?(?:,?\\s*(?:\\d{4}|\'\\d{2}))?' +
  '|(?:' + MONTHS + ')\\.?\\s+\\d{1,2}(?:st|nd|rd|th)?(?:,?\\s*(?:\\d{4}|\'\\d{2}))' +
  '|\\d{1,2}(?:st|nd|rd|th)?\\s+(?:' + MONTHS + ')\\.?,?\\s*\'\\d{2}';

// How far each context word of a date of birth reaches besides the 48
// units after it and the 24 before: "born" to the end of its sentence, the
// others (a label, a heading: "Date of birth:", "Birthdays this month")
// also over the lines below it, up to a blank line or BLOCK_LINES lines.
// The context words are cs[i] to ce[i], i < count, in text order; the
// answer, reach[i], is the furthest reach of words 0 to i. The ends of lines and sentences are
// found by pointers that only move on, and a line's block once, so many
// words on one line cost no more than one.
const BLOCK_LINES = 20;
const SENTENCE_END = '.;!?';
export function dobReach(t, cs, ce, count) {
  const n = t.length;
  const reach = new Int32Array(count);
  let nl = -1, stop = -1, lastLine = -1, lastBlock = -1, far = -1;
  for (let i = 0; i < count; i++) {
    const c = { start: cs[i], end: ce[i] };
    if (nl !== n && nl < c.end) { nl = t.indexOf('\n', c.end); if (nl === -1) nl = n; }
    let r;
    if ((t.charCodeAt(c.start) | 32) === 98 && (t.charCodeAt(c.start + 1) | 32) === 111) {
      if (stop < c.end) {
        // The first . ; ! or ? before white space or the end, on the line.
        stop = c.end;
        while (stop < nl && !(SENTENCE_END.includes(t[stop]) && (stop + 1 === n || /\s/.test(t[stop + 1])))) stop++;
      }
      r = Math.min(stop, nl);
    } else if (nl === lastLine) {
      r = lastBlock;
    } else {
      let end = nl;
      for (let lines = 0; lines < BLOCK_LINES && end < n; lines++) {
        let next = t.indexOf('\n', end + 1);
        if (next === -1) next = n;
        if (t.slice(end + 1, next).trim() === '') break;
        end = next;
      }
      lastLine = nl;
      lastBlock = r = end;
    }
    far = Math.max(far, r);
    reach[i] = far;
  }
  return reach;
}

// --- street addresses ----------------------------------------------------------------
// The suffixes of the street pattern (redactor-detectors.js), and which of
// its hits are addresses.
export const SUFFIXES = 'Street|St|Avenue|Ave|Road|Rd|Drive|Dr|Lane|Ln|Court|Ct|Way|Boulevard|Blvd|Place|Pl|Terrace|Ter|Circle|Cir|Highway|Hwy|Parkway|Pkwy|Trail|Trl|Loop|Pike' +
  '|Square|Sq|Crescent|Cres|Close|Alley|Plaza|Mews';
const isAlphaCode = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const ABBREVIATED = new Set('st ave rd dr ln ct blvd pl ter cir hwy pkwy trl sq cres'.split(' '));
const STREET_STOP = new Set(('a an the this that these those to in on at of for and or but with who which what will ' +
  'would can could should may might must is are was were be been have has had do does did not no our your their ' +
  'his her its my we they you i he she it them us me people volunteers minutes hours times am pm').split(' '));
const NOT_STREET_SET = new Set(NOT_STREET);
const SUFFIX_WORD_RE = new RegExp('^(?:' + SUFFIXES + ')\\.?$', 'i');
// Whether the hit t[s, e) of the street pattern is an address. A number
// followed, some words on, by a word that can end a street is often none:
// "3 volunteers to drive", "Room 12 Prayer Circle", "the Canned Food
// Drive". Refused: a number that a word before makes another number
// (room, hymn, page, order...) or an amount; street words in small letters
// that are common words; a suffix written as a whole word in small letters
// ("drive", "circle", "loop": "12 main st" stays an address); a word before
// the suffix that makes a collection or a group.
export function streetAddress(t, s, e) {
  if (cued(t, s) || amount(t, s)) return false;
  // A suffix that goes on with a hyphen is part of another word ("Drive-Through").
  if (t.charCodeAt(e) === 45 && isAlphaCode(t.charCodeAt(e + 1))) return false;
  const words = t.slice(s, e).split(/[\s,]+/);
  let i = 1;
  while (i < words.length && /^[NSEW]\.?$/i.test(words[i]) && i + 2 < words.length) i++;
  let suffix = -1;
  for (let k = words.length - 1; k > i; k--) {
    if (SUFFIX_WORD_RE.test(words[k])) { suffix = k; break; }
  }
  if (suffix === -1) return true;
  const street = words.slice(i, suffix);
  const sfx = words[suffix].replace(/\.$/, '');
  const small = (w) => /^[a-z]/.test(w);
  if (street.some((w) => small(w) && STREET_STOP.has(w))) return false;
  if (small(sfx) && !ABBREVIATED.has(sfx)) return false;
  if (street.length > 0 && NOT_STREET_SET.has(street[street.length - 1].toLowerCase())) return false;
  return true;
}

// --- addresses: more forms ------------------------------------------------------------
// A post-office box; a house number on a numbered road ("18200 Highway 59
// South", "3301 County Road 12"); a house number on a street of one word
// ("45 Broadway", "17 Kingsway").
// (Spaces, a number sign and spaces are read as "[ \t]*(?:#[ \t]*)?": the
// same texts as "[ \t]*#?[ \t]*", without trying every split of a run of
// spaces.)
const PO_BOX_RE = /\b(?:P\.?[ \t]?O\.?[ \t]*Box|Post[ \t]+Office[ \t]+Box|POB)[ \t]*(?:#[ \t]*)?\d{1,6}\b/gi;
const ROAD_RE = /\b\d{1,6}[A-Z]?[ \t]+(?:[NSEW]\.?[ \t]+)?(?:(?:State|County|U\.?S\.?|Interstate|Farm[ \t]+to[ \t]+Market|Ranch)[ \t]+(?:Highway|Hwy\.?|Route|Rte\.?|Road|Rd\.?)|Highway|Hwy\.?|Route|Rte\.?|FM|CR|SR)[ \t]*(?:#[ \t]*)?\d{1,5}[A-Z]?\b(?:[ \t]+(?:North|South|East|West|[NSEW]\b))?/gi;
const ONE_WORD_STREETS = 'Broadway|Kingsway|Queensway|Bowery|Embarcadero|Esplanade|Promenade|Boardwalk|Strand|[A-Z][a-z]{2,}way';
const ONE_WORD_RE = new RegExp('\\b\\d{1,6}[A-Z]?[ \\t]+(?:' + ONE_WORD_STREETS + ')\\b(?![ \\t]+[A-Z][a-z])', 'g');
const NOT_ONE_WORD = new Set(['subway', 'runway', 'airway', 'railway', 'gateway', 'doorway', 'hallway', 'stairway', 'walkway',
  'pathway', 'midway', 'anyway', 'someway', 'halfway', 'highway', 'parkway', 'freeway', 'expressway', 'away', 'always', 'sway']);
export function addressesMore(t, emit) {
  const { out, add } = sink(emit);
  walk(PO_BOX_RE, t, (m) => add(m.index, m.index + m[0].length));
  walk(ROAD_RE, t, (m) => { if (!cued(t, m.index)) add(m.index, m.index + m[0].length); });
  walk(ONE_WORD_RE, t, (m) => {
    const word = m[0].replace(/^\d+[A-Z]?[ \t]+/, '').toLowerCase();
    if (!NOT_ONE_WORD.has(word) && !cued(t, m.index) && !amount(t, m.index)) add(m.index, m.index + m[0].length);
  });
  return out;
}
