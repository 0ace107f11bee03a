// Terminal script words and redirections, read from the records of the
// quote-and-bracket pass (engines/prerun-terminal-split.js). Pure; see
// engines/prerun.js for the contract.

import { isDigit, isWS, scratchI32, Spellings } from './prerun-text.js';
import { K_ANSI, K_BRACE, K_COMMENT, K_PAREN, K_PARAM, K_SQ, K_SUBST, continuationAt } from './prerun-terminal-split.js';

function isQuoteChar(c) { return c === 39 || c === 34; }

// Words read inside nested regions (groups, substitutions) are kept, by
// where they start, so that the enclosing command's reading of the same
// text takes them instead of reading it again at every level of nesting
// («f('a ' + f('a ' + …))»). A word read up to a command's end e is the
// same word for any end from its own end up to `high` (the first end at
// which a quote it read as a plain character would close inside it, or e
// itself when e cut it); past that range it is read again. Kept words are
// shared and never changed.
function readWord(lx, i, e, keep) {
  const memo = lx.wordMemo;
  if (memo !== null) {
    const k = memo.at[i];
    if (k > 0) {
      const w = memo.list[k - 1];
      if (w.end <= e && e <= memo.high[k - 1]) return w;
    }
  }
  const w = readWordAt(lx, i, e, false);
  if (keep) {
    const m = memo || (lx.wordMemo = { at: scratchI32(lx.text.length + 1), list: [], high: [] });
    m.list.push(w);
    m.high.push(lx.high);
    m.at[i] = m.list.length;
  }
  return w;
}

// Word objects lent for the length of one check: a long command's
// thousands of words take objects that an earlier check made, not new ones
// (fresh objects by the hundred thousand cost more than reading the words).
// A check takes its mark with wordsFrom() and gives its words back with
// wordsBack(mark) when it ends; at most WORD_POOL_MAX objects (about 24 MB)
// are kept in between. Outside a check words are plain objects. No word is
// part of a check's answer.
const WORD_POOL_MAX = 1 << 19;
const wordPool = [];
let wordsLent = 0;
let checks = 0;
export function wordsFrom() { checks++; return wordsLent; }
export function wordsBack(mark) {
  for (let k = mark; k < wordsLent; k++) wordPool[k].value = '';
  wordsLent = mark;
  checks--;
}
// (only a command past POOL_FROM words takes lent words: a short one's
// words die young, which costs less than filling lent ones)
const POOL_FROM = 256;
let pooling = false;
function newWord(value, start, end) {
  if (!pooling || checks === 0) return { value, start, end };
  if (wordsLent < wordPool.length) {
    const w = wordPool[wordsLent++];
    w.value = value; w.start = start; w.end = end;
    return w;
  }
  const w = { value, start, end };
  if (wordsLent < WORD_POOL_MAX) { wordPool.push(w); wordsLent++; }
  return w;
}

// Reads one word from i (not a redirection) up to unquoted white space or an
// unquoted < or > (so «echo a>b» redirects, as the shell reads it). The value
// is built from slices; the character map only when asked for. Leaves in
// lx.high the largest command end for which the word reads the same.
function readWordAt(lx, i, e, wantMap) {
  const { text, close, kind } = lx;
  const ws = i;
  let high = text.length;
  if (!wantMap) {
    // fast path: a word with no escape and no quote or substitution closed
    // inside the command is one slice (a group's parenthesis or brace, a
    // comment mark and an opener that closes past the command are plain
    // characters here, as below)
    let j = i;
    while (j < e) {
      const c = text.charCodeAt(j);
      if (isWS(c) || (j > ws && (c === 62 || c === 60 || (c === 38 && text.charCodeAt(j + 1) === 62)))) break;
      if (c === 92) { j = -1; break; }
      const cl = close[j];
      if (cl >= 0 && quotedKind(kind[j])) {
        if (cl < e) { j = -1; break; }
        if (cl < high) high = cl;
      }
      j++;
    }
    if (j >= 0) {
      lx.high = j === e ? e : high;
      return newWord((lx.spellings || (lx.spellings = new Spellings(text))).written(ws, j), ws, j);
    }
    high = text.length;
  }
  // the value's pieces (see WordText)
  const parts = lx.parts || (lx.parts = new WordText());
  parts.reset();
  const map = wantMap ? [] : null;
  let runStart = i;
  while (i < e) {
    const c = text.charCodeAt(i);
    if (isWS(c)) break;
    if (i > ws && (c === 62 || c === 60)) break;
    if (i > ws && c === 38 && text.charCodeAt(i + 1) === 62) break;
    const k = kind[i];
    const cl = close[i];
    if (cl >= e && cl < high && quotedKind(k)) high = cl;
    if (quotedAt(k, cl, e)) {
      takeRange(text, map, runStart, i, parts);
      if (k === K_SQ) takeRange(text, map, i + 1, cl, parts);
      else if (k === K_SUBST || k === K_PARAM) takeRange(text, map, i, cl + 1, parts);
      else {
        // double quotes: \ before $ ` " \ or a line feed yields that character;
        // ANSI-C quotes: \x yields x (\n, \t and \r their controls)
        const ansi = k === K_ANSI;
        let z = ansi ? i + 2 : i + 1;
        let rs = z;
        while (z < cl) {
          if (!ansi && continuationAt(text, z)) {
            takeRange(text, map, rs, z, parts);
            z += continuationAt(text, z);
            rs = z;
            continue;
          }
          if (text.charCodeAt(z) === 92 && z + 1 < cl) {
            const x = text.charCodeAt(z + 1);
            if (ansi || x === 36 || x === 96 || x === 34 || x === 92 || x === 10) {
              takeRange(text, map, rs, z, parts);
              const d = text[z + 1];
              parts.add(ansi ? (d === 'n' ? '\n' : d === 't' ? '\t' : d === 'r' ? '\r' : d) : d);
              if (map) map.push(ansi ? z : z + 1);
              z += 2;
              rs = z;
              continue;
            }
          }
          z++;
        }
        takeRange(text, map, rs, cl, parts);
      }
      i = cl + 1;
      runStart = i;
      continue;
    }
    if (c === 92) {
      takeRange(text, map, runStart, i, parts);
      const join = continuationAt(text, i);
      if (join) i += join;
      else if (i + 1 < e) { parts.add(text[i + 1]); if (map) map.push(i + 1); i += 2; } else { parts.add('\\'); if (map) map.push(i); i++; }
      runStart = i;
      continue;
    }
    i++;
  }
  takeRange(text, map, runStart, i, parts);
  const value = parts.done();
  lx.high = i >= e ? e : high;
  // (a word is three fields; its map is asked for apart)
  return map ? { value, start: ws, end: i, map } : newWord(value, ws, i);
}

// A quote, substitution or parameter opener that closes before e: the word
// reader takes what it holds. Group brackets and comments are read as they
// stand.
function quotedAt(k, cl, e) {
  return cl >= 0 && cl < e && quotedKind(k);
}
function quotedKind(k) { return k !== 0 && k !== K_PAREN && k !== K_BRACE && k !== K_COMMENT; }

// Adds the text of [a, b) to the pieces, its offsets to the map when one is
// kept.
function takeRange(text, map, a, b, parts) {
  if (b <= a) return;
  if (map) for (let z = a; z < b; z++) map.push(z);
  parts.addRange(text, a, b);
}

// A word's value from its pieces: the first few joined as strings, the
// rest as character codes in one growing buffer, made a string once at the
// end. A word of many escapes or quotes («\\\\…», «'a''b'…») is then neither
// a chain of hundreds of thousands of joined strings nor a list of them.
const TEXT_PIECES = 32;
const CODES_CHUNK = 8192;
class WordText {
  constructor() { this.head = ''; this.pieces = 0; this.codes = null; this.len = 0; }
  reset() { this.head = ''; this.pieces = 0; this.len = 0; }
  room(n) {
    if (this.codes && this.len + n <= this.codes.length) return;
    let size = this.codes ? this.codes.length : 1024;
    while (size < this.len + n) size *= 2;
    const grown = new Uint16Array(size);
    if (this.codes) grown.set(this.codes.subarray(0, this.len));
    this.codes = grown;
  }
  add(s) {
    if (this.pieces < TEXT_PIECES) { this.head += s; this.pieces++; return; }
    this.room(s.length);
    for (let k = 0; k < s.length; k++) this.codes[this.len++] = s.charCodeAt(k);
  }
  addRange(text, a, b) {
    if (this.pieces < TEXT_PIECES) { this.head += text.slice(a, b); this.pieces++; return; }
    this.room(b - a);
    for (let k = a; k < b; k++) this.codes[this.len++] = text.charCodeAt(k);
  }
  done() {
    if (!this.len) return this.head;
    let tail = '';
    for (let k = 0; k < this.len; k += CODES_CHUNK) tail += String.fromCharCode.apply(null, this.codes.subarray(k, Math.min(this.len, k + CODES_CHUNK)));
    this.len = 0;
    return this.head + tail;
  }
}

export function mapOfWord(lx, w) { return readWordAt(lx, w.start, w.end, true).map; }

// A redirection operator at i: (\d|&)?(>>|>\||>|<<<|<<|<)(&\d|&-)?
function redirAt(text, i, e) {
  let j = i;
  let fd = null;
  const c = text.charCodeAt(j);
  const d = text.charCodeAt(j + 1);
  if ((isDigit(c) || c === 38) && (d === 62 || d === 60) && j + 1 < e) { fd = text[j]; j++; }
  const o = text.charCodeAt(j);
  let op = null;
  if (o === 62) {
    const x = text.charCodeAt(j + 1);
    if (x === 62) op = '>>'; else if (x === 124) op = '>|'; else op = '>';
  } else if (o === 60) {
    if (text.charCodeAt(j + 1) === 60) op = text.charCodeAt(j + 2) === 60 ? '<<<' : '<<';
    else op = '<';
  }
  if (!op || j + op.length > e) return null;
  j += op.length;
  let dup = null;
  if (text.charCodeAt(j) === 38 && j + 1 < e) {
    const x = text.charCodeAt(j + 1);
    if (isDigit(x)) { dup = '&' + text[j + 1]; j += 2; } else if (x === 45) { dup = '&-'; j += 2; }
  }
  return { fd, op, dup, opEnd: j };
}

// (A list starts as the literal of its first entry: a first push would
// give a command of one word room for seventeen. An empty list is one list
// shared by every command: no reader changes it. Given `into`, the words
// are written into that list instead, which the caller lends to one
// command at a time.)
const NO_ENTRIES = [];
export function wordsOf(lx, s, e, keep, into) {
  const { text } = lx;
  let words = NO_ENTRIES;
  let count = 0;
  let read = 0;
  let redirs = NO_ENTRIES;
  let i = s;
  while (i < e) {
    for (;;) {
      if (i < e && isWS(text.charCodeAt(i))) { i++; continue; }
      const join = i < e ? continuationAt(text, i) : 0;
      if (join) { i += join; continue; }
      break;
    }
    if (i >= e) break;
    const r = redirAt(text, i, e);
    if (r) {
      let j = r.opEnd;
      while (j < e && isWS(text.charCodeAt(j))) j++;
      let target = '';
      let tEnd = r.opEnd;
      let tw = null;
      // A duplication does not swallow a following redirection
      // («2>&1 > out.txt» still overwrites out.txt).
      const nextIsRedir = j < e && (text.charCodeAt(j) === 62 || text.charCodeAt(j) === 60);
      if (j < e && !(r.dup && nextIsRedir) && !(nextIsRedir && redirAt(text, j, e))) {
        tw = readWord(lx, j, e, keep);
        if (tw.end === j) tw = null;
      }
      if (tw) {
        let raw = text.slice(j, tw.end);
        if (raw.length && isQuoteChar(raw.charCodeAt(0))) raw = raw.slice(1);
        if (raw.length && isQuoteChar(raw.charCodeAt(raw.length - 1))) raw = raw.slice(0, -1);
        target = raw;
        tEnd = tw.end;
      }
      const red = { op: r.op, fd: r.fd, dup: r.dup, target, start: i, end: tEnd, tvalue: tw ? tw.value : '', tword: tw };
      if (r.op === '<<' && lx.heredocs) {
        const hd = lx.heredocs.get(r.fd ? i + 1 : i);
        if (hd) red.heredoc = hd;
      }
      if (redirs === NO_ENTRIES) redirs = [red]; else redirs.push(red);
      i = tEnd;
      continue;
    }
    const w = readWord(lx, i, e, keep);
    if (w.end === i) { i++; continue; }
    if (into) into[count++] = w;
    else if (words === NO_ENTRIES) words = [w]; else words.push(w);
    if (++read === POOL_FROM) pooling = true;
    i = w.end;
  }
  pooling = false;
  if (into && count) {
    into.length = count;
    words = into;
  }
  return { words, redirs };
}
