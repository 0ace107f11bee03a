// T-SQL strings that dynamic SQL assembles: a literal unquoted, and chains
// of literals, variables and calls joined by +, read from the scan's tokens.
// Pure; see engines/prerun.js.

import { SPELLINGS_MAX } from './prerun-text.js';
import { P_CLOSE, P_OPEN, P_PLUS, T_NUMBER, T_PUNCT, T_STRING, T_WORD, sIsP, sType, sVal, wordsOfL } from './prerun-sql-scan.js';

// Unquoting a string token at token index t; the map is built
// only when asked for (most literals never need it).
function unquoteMapped(L, t, withMap) {
  const s = L.s;
  let p = L.st[t];
  const b = L.en[t];
  if (s.charCodeAt(p) === 78 || s.charCodeAt(p) === 110) p++;
  // (a string in double quotes, under QUOTED_IDENTIFIER OFF, doubles its
  // double quotes)
  const q = s.charCodeAt(p) === 34 ? 34 : 39;
  if (s.charCodeAt(p) === q) p++;
  let end = b;
  if (end > p && s.charCodeAt(end - 1) === q) end--;
  const map = withMap ? [] : null;
  let k = nextQuotePair(s, p, end, q);
  if (k === -1) {
    if (map) for (let z = p; z < end; z++) map.push(z);
    return { text: s.slice(p, end), map };
  }
  const parts = [];
  let from = p;
  while (k !== -1) {
    parts.push(s.slice(from, k + 1));
    if (map) for (let z = from; z <= k; z++) map.push(z);
    from = k + 2;
    k = nextQuotePair(s, from, end, q);
  }
  parts.push(s.slice(from, end));
  if (map) for (let z = from; z < end; z++) map.push(z);
  return { text: parts.join(''), map };
}

// The first doubled quote ('') in [from, end), or -1.
function nextQuotePair(s, from, end, q = 39) {
  for (let z = from; z + 1 < end; z++) if (s.charCodeAt(z) === q && s.charCodeAt(z + 1) === q) return z;
  return -1;
}

const NO_STRINGS = Object.freeze([]);

// The source offsets of the characters at indexes a and b of a chain's
// text (-1 for a placeholder's, or for an index past the text). The chain's
// elements are read again from its first one (a chain keeps no list of
// them), counting their lengths; no map of the whole text is made.
export function chainOffsets(L, ch, a, b) {
  let ma = -1, mb = -1;
  let pos = 0;
  for (let e = parseElement(L, ch.firstIdx, ch.match, ch.hi); e && pos <= b; e = nextElement(L, e, ch.match, ch.hi)) {
    const len = e.text.length;
    if (a >= pos && a < pos + len) ma = elementOffset(L, e, a - pos);
    if (b >= pos && b < pos + len) mb = elementOffset(L, e, b - pos);
    pos += len;
  }
  return [ma, mb];
}

// The source offset of the r-th character of an element's text.
function elementOffset(L, e, r) {
  if (e.map) return e.map[r];
  if (!e.isString) return -1;
  // a string: its text is its source with each doubled quote made one
  const s = L.s;
  let p = L.st[e.tok];
  let end = L.en[e.tok];
  if (s.charCodeAt(p) === 78 || s.charCodeAt(p) === 110) p++;
  const q = s.charCodeAt(p) === 34 ? 34 : 39;
  if (s.charCodeAt(p) === q) p++;
  if (end > p && s.charCodeAt(end - 1) === q) end--;
  for (let k = nextQuotePair(s, p, end, q); k !== -1; k = nextQuotePair(s, p, end, q)) {
    if (r <= k - p) return p + r;
    r -= k + 1 - p;
    p = k + 2;
  }
  return p + r;
}

// The element after e in its chain (after a +), or null.
function nextElement(L, e, match, hi) {
  return e.next + 1 < hi && sIsP(L, e.next, P_PLUS) ? parseElement(L, e.next + 1, match, hi) : null;
}

// The placeholder text of a call, «{name(…)}», made once per name.
function callText(L, name) {
  const made = L.calls || (L.calls = new Map());
  let t = made.get(name);
  if (t === undefined) {
    t = '{' + name + '(\u2026)}';
    if (made.size < SPELLINGS_MAX) made.set(name, t);
  }
  return t;
}

// One element of a concatenation chain at significant position i.
// `nested` is kept as a position range [lo, hi) rather than a copy.
function parseElement(L, i, match, hi) {
  if (i >= hi) return null;
  const ty = sType(L, i);
  const tok = L.sig[i];
  // (a plain string is its own first and last string: `strings` is null)
  if (ty === T_STRING) return { text: unquoteMapped(L, tok, false).text, next: i + 1, isString: true, tok, strings: null };
  if (ty === T_NUMBER) return { text: sVal(L, i), next: i + 1, isString: false, tok, strings: NO_STRINGS };
  if (ty !== T_WORD) return null;
  const name = sVal(L, i);
  if (name.charCodeAt(0) === 64) {
    return { text: '{' + name + '}', next: i + 1, isString: false, tok, strings: NO_STRINGS, isVar: true };
  }
  if (i + 1 < hi && sIsP(L, i + 1, P_OPEN)) {
    const open = i + 1;
    let close = match[open];
    if (close < 0) close = L.sig.length - 1;
    const next = close + 1;
    const up = name.length <= 9 ? name.toUpperCase() : '';
    if (up === 'CHAR' || up === 'NCHAR') return { text: ' ', next, isString: false, tok, strings: NO_STRINGS };
    if (up === 'CONCAT' || up === 'CONCAT_WS') {
      const parts = [];
      const map = [];
      const strings = [];
      const vars = [];
      let depth = 0;
      for (let k = open + 1; k < close; k++) {
        const uty = sType(L, k);
        if (uty === T_PUNCT) {
          if (sIsP(L, k, P_OPEN)) depth++;
          else if (sIsP(L, k, P_CLOSE)) depth--;
          continue;
        }
        if (uty === T_STRING) {
          const q = unquoteMapped(L, L.sig[k], true);
          parts.push(q.text);
          for (const m of q.map) map.push(m);
          strings.push(L.sig[k]);
        } else if (uty === T_WORD) {
          const v = sVal(L, k);
          if (v.charCodeAt(0) === 64) {
            const x = '{' + v + '}';
            parts.push(x);
            for (let z = 0; z < x.length; z++) map.push(-1);
            vars.push(v.toUpperCase());
          } else if (depth === 0 && k + 1 < close && sIsP(L, k + 1, P_OPEN)) {
            const x = '{' + v + '(\u2026)}';
            parts.push(x);
            for (let z = 0; z < x.length; z++) map.push(-1);
          }
        }
      }
      return { text: parts.join(''), map, next, isString: strings.length > 0, tok, strings, vars };
    }
    return { text: callText(L, name), next, isString: false, tok, strings: NO_STRINGS, nested: [open + 1, close] };
  }
  return null;
}

// Chains of literal text, found with a work list instead of
// recursion; each element's nested tokens are searched exactly once.
// `keep(text, vars)`, when given, tells which chains the caller needs: the
// others are not kept (a script of many short strings then holds no record
// of each while it is read).
// The texts of the pieces of the chain being read (emptied after each).
const pieceTexts = [];

export function parseChains(L, match, keep) {
  pieceTexts.length = 0; // (nothing left by a read that failed)
  const chains = [];
  const work = [[0, L.sig.length]];
  while (work.length) {
    const [lo, hi] = work.pop();
    let i = lo;
    while (i < hi) {
      const first = parseElement(L, i, match, hi);
      if (!first) { i++; continue; }
      // The elements are read one by one and not listed: a chain of a
      // hundred thousand pieces makes its text, joined once from the texts
      // of its pieces (not a string added to a hundred thousand times).
      let last = first;
      let pieces = 0, s0 = -1, s1 = -1;
      let text = '';
      let vars = NO_STRINGS;
      for (let e = first; e; e = nextElement(L, e, match, hi)) {
        pieces++;
        if (e.nested && e.nested[0] < e.nested[1]) work.push(e.nested);
        if (e.isString) {
          const a = e.strings;
          if (s0 < 0) s0 = a ? a[0] : e.tok;
          s1 = a ? a[a.length - 1] : e.tok;
        }
        if (pieces === 1) text = e.text;
        else { if (pieces === 2) pieceTexts.push(text); pieceTexts.push(e.text); }
        if (e.isVar || (e.vars && e.vars.length)) {
          if (vars === NO_STRINGS) vars = [];
          if (e.isVar) vars.push(wordsOfL(L).upperOf(L.st[e.tok], L.en[e.tok]));
          if (e.vars) for (const v of e.vars) vars.push(v);
        }
        last = e;
      }
      if (pieces > 1) { text = pieceTexts.join(''); pieceTexts.length = 0; }
      if (s0 >= 0 && (!keep || keep(text, vars))) {
        // (`ran` and the fields after it say how the script runs the chain,
        // when it does; the dynamic SQL scan fills them in)
        chains.push({
          text, start: L.st[s0], end: L.en[s1], pieces, first: first.tok, firstStart: L.st[first.tok], vars, firstIdx: i, hi, match,
          ran: false, runner: 0, remote: false, passed: false,
        });
      }
      // With or without strings, every later element of this run would only
      // repeat a suffix of it (and its nested pass), so go on after the last.
      i = last.next;
    }
  }
  chains.sort((a, b) => a.firstStart - b.firstStart);
  return chains;
}

// The SQL test over the word tokens of L, as read plain and as assembled
// (a text built from pieces or run by the script): [plain, assembled].
