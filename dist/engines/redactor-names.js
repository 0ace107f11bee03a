// Text Redactor: person names. How a name is told from the other words
// that church and office text writes with capitals:
//
// Shape. A name is a run of capitalised words (letters of any script that
// has capitals: "Zoë Nuñez", "Łucja Wiśniewska"), each after one space,
// with initials ("J.", "J.R.") and the small words of names ("van der",
// "de la") between them; "O'Brien", "Smith-Jones" and "McAllister" are one
// word each. A word with a capital inside that no name prefix explains
// ("PowerPoint", "YouTube") and a word in capitals ("RMS") are no part of a
// name. Two to eight words are taken as one name; a longer run of them is
// taken eight words at a time.
// Word lists (redactor-words.js). A run is cut at every common word (the
// stop words) and every word of church and office life (seasons, services,
// rooms, ministries, headings, products), and each side must stand as a
// name alone: "Fellowship Hall" and "Sunday School" leave one word each, so
// no name. A weekday ends no name ("Palm Sunday"); a place word after a run
// ("Grace Community Church", "Mercy Hospital") or before one ("Camp Wesley
// Pines") makes it a place's name.
// Context. After a title ("Mrs. Lindqvist", "Pastor Okonkwo") one word is a
// name, and the title stays; so is one word after a greeting or a sign-off
// ("Thanks, Brenda.", "Happy Birthday, Margaret!") alone before a stop or
// the line's end, and one between "the" and "family" ("the Okonkwo
// family"); a sentence's first word that is a command or greeting ("Call
// Ann Lee") is dropped, and a book of the Bible before its verse ("Read
// John 3:16") ends a run; "Surname, Given" is a name in a list (after a
// semicolon or a bullet, before a semicolon, or on a line of a roster of
// such lines: "Smith, John; Patel, Asha"), not alone ("Springfield,
// Illinois"); a letter label at the start of lines that follow one
// another ("A. Welcome") is no initial.
//
// Pure: no DOM, storage, clock or network; never throws on a string;
// linear: each word is read once, each run once, each rule looks at a
// fixed number of words around it.

import {
  NOT_NAME, HEAD_AFTER, HEAD_BEFORE, TITLES, GREETINGS, PARTICLES, MORE_STARTERS, ABBREVIATIONS,
  CAPITAL_PREFIXES,
} from './redactor-words.js';

const WEEKDAYS = new Set(['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday']);
const LISTED = new Set(Object.values(NOT_NAME).flat());
const AFTER = new Set(HEAD_AFTER), BEFORE = new Set(HEAD_BEFORE), TITLE = new Set(TITLES);
const GREETING = new Set(GREETINGS), PARTICLE = new Set(PARTICLES), ABBREV = new Set(ABBREVIATIONS);
const PREFIX = new Set(CAPITAL_PREFIXES);
export const EXTRA_STARTERS = MORE_STARTERS;

// --- letters ------------------------------------------------------------------
// The case of each UTF-16 unit, found once: 1 a capital, 2 a small letter or
// a combining mark (which goes with the letter before it), 3 neither.
const CASE = new Uint8Array(65536);
function caseOf(c) {
  if (c < 128) return c >= 65 && c <= 90 ? 1 : c >= 97 && c <= 122 ? 2 : 3;
  let k = CASE[c];
  if (k === 0) {
    const ch = String.fromCharCode(c);
    if (c >= 0x300 && c <= 0x36f) k = 2;
    else if (c >= 0xd800 && c <= 0xdfff) k = 3;
    else if (ch.toLowerCase() !== ch && ch.toUpperCase() === ch) k = 1;
    else if (ch.toUpperCase() !== ch && ch.toLowerCase() === ch) k = 2;
    else k = 3;
    CASE[c] = k;
  }
  return k;
}
const isCap = (t, i) => i < t.length && caseOf(t.charCodeAt(i)) === 1;
const isSmall = (t, i) => i < t.length && caseOf(t.charCodeAt(i)) === 2;
const isLetter = (t, i) => i >= 0 && i < t.length && caseOf(t.charCodeAt(i)) !== 3;

// --- tokens -------------------------------------------------------------------
// Kinds: a capitalised word, an initial (or initials written together), a
// small word of a name, and a word that is no part of a name.
export const WORD = 1, INITIAL = 2, PARTICLE_WORD = 3, OTHER = 4;

// The end of the small letters from i.
function smallRun(t, i) {
  while (isSmall(t, i)) i++;
  return i;
}

// Hands each token to fn(start, end, kind), left to right. A token starts at
// a letter that no letter stands before.
export function tokens(t, fn) {
  const n = t.length;
  for (let i = 0; i < n; i++) {
    const k = caseOf(t.charCodeAt(i));
    if (k === 3 || isLetter(t, i - 1)) continue;
    // Letters glued to a number ("5K", "3rd") are no word of a name.
    if (i > 0 && t.charCodeAt(i - 1) >= 48 && t.charCodeAt(i - 1) <= 57) {
      let e = i + 1;
      while (isLetter(t, e)) e++;
      fn(i, e, OTHER);
      i = e - 1;
      continue;
    }
    if (k === 2) {
      // A small word: a token only when it is a small word of names.
      const e = smallRun(t, i);
      if (e - i <= 4 && !isLetter(t, e) && PARTICLE.has(t.slice(i, e))) fn(i, e, PARTICLE_WORD);
      i = e - 1;
      continue;
    }
    // A capital and a full stop: an initial, and initials written
    // together ("J.R.") are one.
    if (t.charCodeAt(i + 1) === 46) {
      let e = i + 2;
      while (isCap(t, e) && t.charCodeAt(e + 1) === 46) e += 2;
      const letters = (e - i) / 2;
      let kind = INITIAL;
      if (letters > 1 && ABBREV.has(t.slice(i, e).replace(/\./g, '').toLowerCase())) kind = OTHER;
      if (isLetter(t, e)) kind = OTHER;
      fn(i, e, kind);
      i = e - 1;
      continue;
    }
    let e = smallRun(t, i + 1);
    let kind = WORD;
    // A capital after a name prefix goes on the name: McAllister, DeShawn.
    if (isCap(t, e) && e - i <= 4 && PREFIX.has(t.slice(i, e).toLowerCase()) && isSmall(t, e + 1)) e = smallRun(t, e + 1);
    // Parts after an apostrophe or a hyphen: O'Brien, Smith-Jones.
    for (;;) {
      const c = t.charCodeAt(e);
      if (c !== 39 && c !== 0x2019 && c !== 45) break;
      let j = e + 1;
      if (isCap(t, j)) j++;
      if (!isSmall(t, j)) break;
      e = smallRun(t, j);
    }
    // Letters still follow: capitals inside or after the word (YouTube, RMS).
    if (isLetter(t, e)) {
      while (isLetter(t, e)) e++;
      kind = OTHER;
    }
    fn(i, e, kind);
    i = e - 1;
  }
}

// --- context ------------------------------------------------------------------
const inlineWS = (c) => c === 32 || c === 9 || c === 0xa0;

// Whether the token at `pos` opens a sentence.
export function opensSentence(t, pos) {
  let i = pos - 1;
  while (i >= 0 && inlineWS(t.charCodeAt(i))) i--;
  if (i < 0) return true;
  const c = t[i];
  if (c === '\n' || c === '\r' || c === '.' || c === '!' || c === '?' || c === ';' || c === ':') return true;
  if (c === '"' || c === "'" || c === '\u201d' || c === '\u2019' || c === ')') {
    i--;
    while (i >= 0 && inlineWS(t.charCodeAt(i))) i--;
    return i < 0 || t[i] === '.' || t[i] === '!' || t[i] === '?';
  }
  return false;
}

// The ASCII word that ends at i (exclusive), lower-cased, and its start.
function wordBefore(t, i) {
  let s = i;
  while (s > 0 && s > i - 16 && ((t.charCodeAt(s - 1) | 32) >= 97 && (t.charCodeAt(s - 1) | 32) <= 122)) s--;
  return { word: t.slice(s, i).toLowerCase(), start: s };
}

// Whether a greeting or sign-off stands before `pos`: "Thanks, ", "Hi ",
// "Blessings,\n", "Thank you, ".
function afterGreeting(t, pos) {
  let i = pos;
  let lines = 0;
  while (i > 0 && pos - i < 8) {
    const c = t.charCodeAt(i - 1);
    if (c === 10) { if (++lines > 1) return false; } else if (!(inlineWS(c) || c === 13 || c === 44)) break;
    i--;
  }
  if (i === pos) return false;
  let w = wordBefore(t, i);
  if (w.word === 'birthday' || w.word === 'anniversary') {
    // "Happy Birthday, Margaret!"
    let j = w.start;
    while (j > 0 && inlineWS(t.charCodeAt(j - 1))) j--;
    return wordBefore(t, j).word === 'happy';
  }
  if (w.word === 'you') {
    let j = w.start;
    while (j > 0 && inlineWS(t.charCodeAt(j - 1))) j--;
    w = wordBefore(t, j);
    return w.word === 'thank';
  }
  return GREETING.has(w.word);
}

// Whether "the" stands before `start` and a word for a household after `end`.
const FAMILY_RE = /^ (?:family|families|household|kids|children|home|house)\b/i;
function familyAround(t, start, end) {
  return start >= 4 && /^the $/i.test(t.slice(start - 4, start)) && FAMILY_RE.test(t.slice(end, end + 12));
}

// Whether a chapter and verse follow `end`: " 3:16".
function verseAfter(t, end) {
  if (t.charCodeAt(end) !== 32) return false;
  let i = end + 1;
  const from = i;
  while (i < t.length && i - from < 3 && t.charCodeAt(i) >= 48 && t.charCodeAt(i) <= 57) i++;
  return i > from && t.charCodeAt(i) === 58 && t.charCodeAt(i + 1) >= 48 && t.charCodeAt(i + 1) <= 57;
}

// Whether a stop, a comma or the line's end follows `end`.
function endsClause(t, end) {
  if (end >= t.length) return true;
  const c = t[end];
  return c === ',' || c === '.' || c === '!' || c === '?' || c === ';' || c === ':' || c === '\n' || c === '\r' || c === ')';
}

// Whether the line holding `pos` starts, after white space, at `pos`.
function atLineStart(t, pos) {
  let i = pos - 1;
  while (i >= 0 && inlineWS(t.charCodeAt(i))) i--;
  return i < 0 || t[i] === '\n' || t[i] === '\r';
}
// Whether the line starting at or after `from` begins with a letter label.
function labelAt(t, from) {
  let i = from;
  while (i < t.length && inlineWS(t.charCodeAt(i))) i++;
  return isCap(t, i) && t.charCodeAt(i + 1) === 46 && inlineWS(t.charCodeAt(i + 2));
}
// Whether the initial at `pos` is a letter label of an outline: it opens
// its line, and the line before or after opens with one too.
function isLabel(t, pos) {
  if (!atLineStart(t, pos)) return false;
  const next = t.indexOf('\n', pos);
  if (next !== -1 && labelAt(t, next + 1)) return true;
  let i = pos - 1;
  while (i >= 0 && t[i] !== '\n') i--;
  if (i <= 0) return false;
  const prev = t.lastIndexOf('\n', i - 1);
  return labelAt(t, prev + 1);
}

// --- runs ---------------------------------------------------------------------
const SUFFIX_RE = /^(?:Jr|Sr|II|III|IV|VI)\.?$/i;

// Whether the token is a common or listed word: a run is cut at it.
function cuts(lower, stop) {
  return stop.has(lower) || LISTED.has(lower) || GREETING.has(lower);
}
// What a word is, as flags: a run is cut at it, a title, a place word after
// a name or before one, a weekday, a sentence starter, a greeting.
const CUT = 1, TITLE_F = 2, AFTER_F = 4, BEFORE_F = 8, WEEKDAY_F = 16, STARTER_F = 32, GREET_F = 64;
function flagsOf(lower, stop, starters) {
  return (cuts(lower, stop) ? CUT : 0) | (TITLE.has(lower) ? TITLE_F : 0) | (AFTER.has(lower) ? AFTER_F : 0) |
    (BEFORE.has(lower) ? BEFORE_F : 0) | (WEEKDAYS.has(lower) ? WEEKDAY_F : 0) | (starters.has(lower) ? STARTER_F : 0) |
    (GREETING.has(lower) ? GREET_F : 0);
}

// Hands the name of each segment of one run to `add`. The run's tokens are
// S[k], E[k], K[k] (kind) and F[k] (what the word is, by the flags below;
// 0 for a token that is no word).
function namesOfRun(t, S, E, K, F, n, add) {
  let k = 0;
  let titled = false, before = 0;
  const breaks = (q) => K[q] === OTHER || (F[q] & CUT) !== 0;
  while (k < n) {
    // A title before a word of the run: the next segment is a name alone.
    if ((F[k] & TITLE_F) !== 0 && k + 1 < n && K[k + 1] !== PARTICLE_WORD) {
      titled = true;
      before = F[k];
      k++;
      continue;
    }
    if (breaks(k)) {
      titled = false;
      before = F[k];
      k++;
      continue;
    }
    let j = k;
    while (j < n && !breaks(j)) j++;
    segment(t, S, E, K, F, k, j, { titled, before, after: j < n ? F[j] : 0, runEnd: j === n }, add);
    titled = false;
    before = 0;
    k = j;
  }
}

// The name in tokens lo..hi-1 of a run, if they hold one.
function segment(t, S, E, K, F, lo, hi, ctx, add) {
  if ((ctx.before & BEFORE_F) !== 0 || (ctx.after & AFTER_F) !== 0) return;
  // Small words of names stand only between words.
  while (lo < hi && K[lo] === PARTICLE_WORD) lo++;
  while (hi > lo && K[hi - 1] === PARTICLE_WORD) hi--;
  if (hi <= lo) return;
  if ((F[lo] & BEFORE_F) !== 0 && hi - lo > 1) return;
  if ((F[hi - 1] & AFTER_F) !== 0) return;
  // A weekday ends no name: "Palm Sunday", "Ann Lee Sunday"; nor does a
  // book of the Bible before its chapter and verse ("Read John 3:16").
  if ((F[hi - 1] & WEEKDAY_F) !== 0 || (K[hi - 1] === WORD && verseAfter(t, E[hi - 1]))) hi--;
  if (hi <= lo) return;
  const count = () => { let c = 0; for (let q = lo; q < hi; q++) if (K[q] !== PARTICLE_WORD) c++; return c; };
  let total = count();
  if (K[hi - 1] === INITIAL && total > 2) { hi--; total--; }
  let suffix = -1;
  if (total >= 3 && K[hi - 1] === WORD && E[hi - 1] - S[hi - 1] <= 4 && SUFFIX_RE.test(t.slice(S[hi - 1], E[hi - 1]))) {
    suffix = hi - 1;
    hi--;
    total--;
  }
  if (!ctx.titled && (F[lo] & STARTER_F) !== 0 && opensSentence(t, S[lo])) {
    lo++;
    total--;
    while (lo < hi && K[lo] === PARTICLE_WORD) lo++;
  }
  if (hi <= lo) return;
  let long = false;
  for (let q = lo; q < hi; q++) if (K[q] === WORD && E[q] - S[q] > 1) long = true;
  if (!long) return;
  const end = suffix !== -1 ? E[suffix] : E[hi - 1];
  if (ctx.titled) {
    add(S[lo], end);
    return;
  }
  if (total < 2) {
    // A family by its name: "the O'Sullivan family", "the Reyes household".
    if (total === 1 && K[lo] === WORD && ctx.runEnd && familyAround(t, S[lo], end)) { add(S[lo], end); return; }
    // One word after a greeting, alone before a stop: "Thanks, Brenda."
    if (total === 1 && K[lo] === WORD && ctx.runEnd && afterGreeting(t, S[lo]) && endsClause(t, end)) add(S[lo], end);
    else if (total === 1 && K[lo] === WORD && ctx.runEnd && (ctx.before & GREET_F) !== 0 && endsClause(t, end)) add(S[lo], end);
    return;
  }
  if (K[lo] === INITIAL && isLabel(t, S[lo])) return;
  if (total === 3 && K[hi - 1] === INITIAL) return;
  if (total <= LONGEST) { add(S[lo], end); return; }
  // Longer than any name: a list of names written without commas, or
  // capitalised words by the page. Each stretch of LONGEST words is taken as
  // a name, the last with what is left, so that nothing in it stays and
  // no finding grows with the text.
  let from = lo, words = 0;
  for (let q = lo; q < hi; q++) {
    if (K[q] === PARTICLE_WORD) continue;
    if (++words === LONGEST && total - LONGEST >= 2) {
      add(S[from], E[q]);
      total -= LONGEST;
      words = 0;
      from = q + 1;
      while (from < hi && K[from] === PARTICLE_WORD) from++;
      q = from - 1;
    }
  }
  if (from < hi) add(S[from], end);
}
// The most words a name is taken whole with.
const LONGEST = 8;

// Every name in the text, to emit(start, end) or as a list of spans.
export function names(t, stop, starters, emit) {
  const out = emit ? undefined : [];
  const add = emit || ((start, end) => { out.push({ start, end }); });
  let S = new Int32Array(64), E = new Int32Array(64), K = new Uint8Array(64), F = new Uint8Array(64);
  let n = 0, prevEnd = -2, prevTitle = false;
  const flush = () => {
    if (n > 0) namesOfRun(t, S, E, K, F, n, add);
    n = 0;
  };
  tokens(t, (start, end, kind) => {
    // One space joins a run; a title's full stop and a space do too.
    const joined = n > 0 && ((start === prevEnd + 1 && t.charCodeAt(prevEnd) === 32) ||
      (prevTitle && start === prevEnd + 2 && t.charCodeAt(prevEnd) === 46 && t.charCodeAt(prevEnd + 1) === 32));
    if (!joined) flush();
    // A word that is no part of a name ends the run's names there: the run
    // is read up to it, and what follows starts afresh.
    if (n === S.length) {
      const grow = (a, A) => { const b = new A(a.length * 2); b.set(a); return b; };
      S = grow(S, Int32Array); E = grow(E, Int32Array); K = grow(K, Uint8Array); F = grow(F, Uint8Array);
    }
    if (kind === OTHER) {
      if (n > 0) { K[n] = OTHER; F[n] = 0; S[n] = start; E[n] = end; n++; flush(); }
      prevEnd = -2;
      prevTitle = false;
      return;
    }
    S[n] = start; E[n] = end; K[n] = kind;
    F[n] = kind === WORD ? flagsOf(t.slice(start, end).toLowerCase(), stop, starters) : 0;
    prevTitle = (F[n] & TITLE_F) !== 0;
    n++;
    prevEnd = end;
  });
  flush();
  surnameFirst(t, stop, starters, add);
  return out;
}

// --- "Surname, Given" in lists --------------------------------------------------
const NAME_WORD = "\\p{Lu}[\\p{L}\\p{M}]*(?:['\\u2019-]\\p{Lu}?[\\p{Ll}\\p{M}]+)*";
const SURNAME_FIRST_RE = new RegExp(
  '(?<=^|[;|\\t\\n\\r]|: )[ \\t]{0,4}(?:[-*\\u2022\\u00b7][ \\t]{1,4}|\\d{1,3}[.)][ \\t]{1,4})?' +
  `(${NAME_WORD}), ((?:\\p{Lu}\\.){1,3}(?= ?[;|\\t\\n\\r(]|$)|(?:\\p{Lu}\\. ){1,2}\\p{Lu}\\.|${NAME_WORD}(?: (?:\\p{Lu}\\.|${NAME_WORD}))?)` +
  '(?=[ \\t]{0,4}(?:[;|\\t\\n\\r(]|$)|\\.[ \\t]{0,4}(?:[\\n\\r]|$))', 'gmud');
// Given names written as initials: "J.", "J.R.", "J. R.".
const INITIALS_RE = /^(?:\p{Lu}\. ?){1,3}$/u;

// Whether the text t[s, e) is one word that can be part of a name.
function nameWord(t, s, e, stop, starters) {
  let ok = true, count = 0;
  tokens(t.slice(s, e), (a, b, kind) => {
    count++;
    if (kind === OTHER || kind === PARTICLE_WORD) { ok = false; return; }
    if (kind === WORD) {
      const lower = t.slice(s + a, s + b).toLowerCase();
      if (cuts(lower, stop) || starters.has(lower) || TITLE.has(lower) || GREETING.has(lower) || WEEKDAYS.has(lower) ||
        AFTER.has(lower) || BEFORE.has(lower) || b - a < 2) ok = false;
    }
  });
  return ok && count === 1;
}

// Whether "Surname, Given" at t[s, e) stands in a list: a semicolon or a
// bullet or number before it or a semicolon after it, or a line above or
// below of the same shape ("Springfield, Illinois" alone on its line is a
// place).
const ROSTER_LINE_RE = new RegExp(`[ \\t]{0,4}(?:[-*\\u2022\\u00b7][ \\t]{1,4}|\\d{1,3}[.)][ \\t]{1,4})?${NAME_WORD}, \\p{Lu}`, 'uy');
function inList(t, from, s, e) {
  if (s > from && /[-*\u2022\u00b7.)]/.test(t.slice(from, s).trim().slice(-1))) return true;
  let i = from - 1;
  while (i >= 0 && (t[i] === ' ' || t[i] === '\t')) i--;
  if (i >= 0 && (t[i] === ';' || t[i] === '|')) return true;
  let j = e;
  while (j < t.length && (t[j] === ' ' || t[j] === '\t')) j++;
  if (t[j] === ';' || t[j] === '|') return true;
  const lineStart = t.lastIndexOf('\n', from) + 1;
  if (lineStart > 0 && t.slice(lineStart, from).trim() === '') {
    const prevStart = t.lastIndexOf('\n', lineStart - 2) + 1;
    ROSTER_LINE_RE.lastIndex = prevStart;
    if (lineStart >= 2 && ROSTER_LINE_RE.test(t)) return true;
  }
  const next = t.indexOf('\n', e);
  if (next !== -1 && t.slice(e, next).trim().replace(/^[.(].*$/, '') === '') {
    ROSTER_LINE_RE.lastIndex = next + 1;
    if (ROSTER_LINE_RE.test(t)) return true;
  }
  return false;
}

function surnameFirst(t, stop, starters, add) {
  if (t.indexOf(', ') === -1) return;
  SURNAME_FIRST_RE.lastIndex = 0;
  for (;;) {
    const m = SURNAME_FIRST_RE.exec(t);
    if (!m) return;
    const [s1, e1] = m.indices[1], [s2, e2] = m.indices[2];
    if (!nameWord(t, s1, e1, stop, starters) || !inList(t, m.index, s1, e2)) continue;
    const space = t.indexOf(' ', s2);
    if (INITIALS_RE.test(t.slice(s2, e2))) { add(s1, e2); continue; }
    const firstEnd = space !== -1 && space < e2 ? space : e2;
    if (!nameWord(t, s2, firstEnd, stop, starters)) continue;
    if (firstEnd < e2 && !(t.charCodeAt(e2 - 1) === 46 && e2 - firstEnd === 3) && !nameWord(t, firstEnd + 1, e2, stop, starters)) continue;
    add(s1, e2);
  }
}

// Tokens of the allowlist test for names: a capital, then letters of either
// case.
const PROTECT_TOKEN_RE = /\p{Lu}\.|\p{Lu}[\p{L}\p{M}]*(?:['\u2019-]\p{Lu}?[\p{Ll}\p{M}]+)*/gu;
export function protectTokens(s) {
  const out = [];
  PROTECT_TOKEN_RE.lastIndex = 0;
  for (;;) {
    const m = PROTECT_TOKEN_RE.exec(s);
    if (!m) return out;
    out.push({ start: m.index, end: m.index + m[0].length });
  }
}
