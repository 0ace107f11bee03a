// Terminal script splitting: quotes, brackets, commands, words and
// redirections. Pure; see engines/prerun.js for the contract.

import { isDigit, isEOL, isWS, scratchI32, scratchU8, Spellings } from './prerun-text.js';

// One quote-and-bracket pass (lexShell) records, for every opener, where it
// closes; splitting, words, groups and substitutions all read those records,
// so a `)` inside quotes or a nested `$(...)` never ends a substitution early.
// Openers that never close are literal characters (they hide nothing behind
// them); a quote left open at the end of the text is made literal and the pass
// runs again (at most MAX_QUOTE_RETRIES times, then an amber finding).
// A here-document's body is data: the line feed that starts it is marked
// K_HEREDOC and closes at the line feed after its delimiter line, so no
// quote, bracket or command inside the body reaches the script.

export const K_SQ = 1, K_DQ = 2, K_ANSI = 3, K_PAREN = 4, K_SUBST = 5, K_BRACE = 6, K_PARAM = 7, K_COMMENT = 8, K_HEREDOC = 9;
const MAX_QUOTE_RETRIES = 16;
export const MAX_DEPTH = 12;

export function lexShell(text) {
  const n = text.length;
  const close = scratchI32(n);
  const kind = scratchU8(n);
  const lit = scratchU8(n);
  // The openers not yet closed, one entry per opener (so at most one per
  // character): its position, its kind, and whether << there is a shift
  // (inside «(( ))» or «$(( ))»), worked out when it is pushed so that no
  // << walks the stack.
  const sPos = scratchI32(n + 1);
  const sKind = scratchU8(n + 1);
  const sArith = scratchU8(n + 1);
  let retries = 0;
  let capped = false;
  let heredocs;
  let lines = null;
  const index = () => lines || (lines = lineIndex(text));
  for (;;) {
    close.fill(-1);
    kind.fill(0);
    heredocs = new Heredocs(n);
    let pending = [];
    let sp = 0;
    let i = 0;
    const top = () => (sp ? sKind[sp - 1] : 0);
    const push = (p, k) => {
      sPos[sp] = p;
      sKind[sp] = k;
      sArith[sp] = (k === K_PAREN || k === K_SUBST) && (text.charCodeAt(p + 1) === 40 || text.charCodeAt(p - 1) === 40 || (sp > 0 && sArith[sp - 1] === 1)) ? 1 : 0;
      sp++;
    };
    const pop = (end) => { sp--; close[sPos[sp]] = end; kind[sPos[sp]] = sKind[sp]; };
    while (i < n) {
      const c = text.charCodeAt(i);
      const t = top();
      if (t === K_SQ) { if (c === 39) pop(i); i++; continue; }
      if (t === K_ANSI) {
        if (c === 92) { i += 2; continue; }
        if (c === 39) pop(i);
        i++;
        continue;
      }
      if (t === K_DQ) {
        if (c === 92) { i += 2; continue; }
        if (c === 34) { pop(i); i++; continue; }
        if (c === 36) {
          const d = text.charCodeAt(i + 1);
          if (d === 40) { push(i + 1, K_SUBST); i += 2; continue; }
          if (d === 123) { push(i + 1, K_PARAM); i += 2; continue; }
        }
        i++;
        continue;
      }
      // code context: top level, ( ), $( ), { }, ${ }
      if (c === 92) { i += 2; continue; }
      if (c === 60 && text.charCodeAt(i + 1) === 60 && text.charCodeAt(i + 2) !== 60 && text.charCodeAt(i - 1) !== 60 && !(sp > 0 && sArith[sp - 1] === 1)) {
        const hd = heredocAt(text, i);
        if (hd) { pending.push(hd); i = hd.wordEnd; continue; }
      }
      if (c === 10 && pending.length) {
        const after = heredocBodies(text, i + 1, pending, heredocs, index);
        pending = [];
        if (after > i) {
          kind[i] = K_HEREDOC;
          close[i] = after;
          i = after;
          continue;
        }
      }
      if (c === 39 && !lit[i]) { push(i, K_SQ); i++; continue; }
      if (c === 36 && text.charCodeAt(i + 1) === 39 && !lit[i]) { push(i, K_ANSI); i += 2; continue; }
      if (c === 34 && !lit[i]) { push(i, K_DQ); i++; continue; }
      if (c === 35 && (i === 0 || isWS(text.charCodeAt(i - 1)))) {
        let j = i + 1;
        while (j < n && !isEOL(text.charCodeAt(j))) j++;
        kind[i] = K_COMMENT;
        close[i] = j;
        i = j;
        continue;
      }
      if (c === 40) {
        const p = i > 0 ? text.charCodeAt(i - 1) : 0;
        push(i, (p === 36 || p === 60 || p === 62) ? K_SUBST : K_PAREN);
        i++;
        continue;
      }
      if (c === 123) {
        const p = i > 0 ? text.charCodeAt(i - 1) : -1;
        if (p === 36) push(i, K_PARAM);
        else if (i + 1 >= n || isWS(text.charCodeAt(i + 1))) {
          if (p === -1 || isWS(p) || p === 59 || p === 38 || p === 124 || p === 40 || p === 41 || p === 123) push(i, K_BRACE);
        }
        i++;
        continue;
      }
      if (c === 41) { if (t === K_PAREN || t === K_SUBST) pop(i); i++; continue; }
      if (c === 125) { if (t === K_BRACE || t === K_PARAM) pop(i); i++; continue; }
      i++;
    }
    let q = -1;
    for (let s = sp - 1; s >= 0; s--) {
      const k = sKind[s];
      if (k === K_SQ || k === K_DQ || k === K_ANSI) { q = sPos[s]; break; }
    }
    if (q < 0) break;
    if (retries >= MAX_QUOTE_RETRIES) { capped = true; break; }
    retries++;
    lit[q] = 1;
  }
  return { text, close, kind, capped, heredocs, cmds: new Int32Array(3 * 64), cmdTop: 0, spellings: null, next: null, parts: null, wordMemo: null, high: 0 };
}

// A here-document operator at i («<<EOF», «<<-'EOF'», «<< "END"»): its
// delimiter with quotes and backslashes taken off, whether any were there
// (then the body is not expanded), whether leading tabs are stripped, and
// where the delimiter word ends. None when no delimiter follows.
function heredocAt(text, i) {
  const n = text.length;
  let j = i + 2;
  const strip = text.charCodeAt(j) === 45;
  if (strip) j++;
  while (j < n && (text.charCodeAt(j) === 32 || text.charCodeAt(j) === 9)) j++;
  // (the delimiter is taken in runs of plain characters, not one by one)
  let delim = '';
  let quoted = false;
  let run = j;
  while (j < n) {
    const c = text.charCodeAt(j);
    if (isWS(c) || c === 59 || c === 38 || c === 124 || c === 60 || c === 62 || c === 40 || c === 41) break;
    if (c === 39 || c === 34) {
      const q = text.indexOf(text[j], j + 1);
      const end = q < 0 || text.lastIndexOf('\n', q) > j ? -1 : q;
      if (end < 0) break;
      delim += text.slice(run, j) + text.slice(j + 1, end);
      quoted = true;
      j = end + 1;
      run = j;
      continue;
    }
    if (c === 92 && j + 1 < n && !isEOL(text.charCodeAt(j + 1))) { delim += text.slice(run, j) + text[j + 1]; quoted = true; j += 2; run = j; continue; }
    j++;
  }
  delim += text.slice(run, j);
  if (delim === '') return null;
  return { op: i, delim, quoted, strip, wordEnd: j, bodyStart: -1, bodyEnd: -1 };
}

// The here-documents of a text whose bodies were found, by the offset of
// their operator: a list and, once there is one, a table of the text's
// length from offset to place in the list (a script of thousands of
// here-documents fills no hash table).
class Heredocs {
  constructor(n) { this.n = n; this.list = []; this.at = null; }
  set(op, hd) {
    if (!this.at) this.at = scratchI32(this.n + 1, -1);
    this.at[op] = this.list.length;
    this.list.push(hd);
  }
  get(op) {
    const k = this.at && op >= 0 && op <= this.n ? this.at[op] : -1;
    return k >= 0 ? this.list[k] : undefined;
  }
}

// Reads the bodies of the pending here-documents, one after another, from
// the line that starts at pos: each runs to the line that is its delimiter
// (after leading tabs for «<<-»; a CR before the line feed is allowed).
// Answers the offset of the line feed that ends the last delimiter line. A
// body whose delimiter never comes is not taken as one: its lines stay
// commands, so nothing after an unfinished here-document is hidden. The
// delimiter line is found in an index of the text's lines, made once, so
// no search reads the text again.
function heredocBodies(text, pos, pending, heredocs, index) {
  let after = pos - 1;
  for (const hd of pending) {
    const at = nextLineEqual(index(), hd.strip ? 1 : 0, hd.delim, pos);
    if (at < 0) break;
    const le = text.indexOf('\n', at);
    hd.bodyStart = pos;
    hd.bodyEnd = at;
    after = le < 0 ? text.length : le;
    pos = after + 1;
    heredocs.set(hd.op, hd);
  }
  return Math.min(after, text.length);
}

// For each line text (CR taken off; in the second map also leading tabs),
// the offsets at which such lines start, in order. Only lines that could be
// a delimiter are kept: none longer than the longest word after a «<<» of
// the text.
function lineIndex(text) {
  const plain = new Map();
  const tabbed = new Map();
  let longest = 0;
  for (let i = text.indexOf('<<'); i !== -1; i = text.indexOf('<<', i + 2)) {
    const hd = heredocAt(text, i);
    if (hd && hd.delim.length > longest) longest = hd.delim.length;
  }
  const add = (m, key, at) => { const a = m.get(key); if (a) a.push(at); else m.set(key, [at]); };
  for (let ls = 0; ls <= text.length;) {
    let le = text.indexOf('\n', ls);
    if (le < 0) le = text.length;
    let b = le;
    if (b > ls && text.charCodeAt(b - 1) === 13) b--;
    let a = ls;
    while (a < b && text.charCodeAt(a) === 9) a++;
    if (b - a <= longest) {
      const line = text.slice(ls, b);
      if (b - ls <= longest) add(plain, line, ls);
      add(tabbed, a > ls ? line.slice(a - ls) : line, ls);
    }
    ls = le + 1;
  }
  return [plain, tabbed];
}

// The start of the first line at or after pos whose text is delim, or -1.
function nextLineEqual(index, which, delim, pos) {
  const list = index[which].get(delim);
  if (!list) return -1;
  let lo = 0, hi = list.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (list[mid] < pos) lo = mid + 1; else hi = mid; }
  return lo < list.length ? list[lo] : -1;
}

// The next «$(», «)» or backquote (which 0, 1, 2) at or after i, or the
// text's length: tables made once per lexed text, on first use, so that no
// search runs past the command that asked.
export function nextOf(lx, which, i) {
  if (!lx.next) lx.next = [null, null, null];
  let t = lx.next[which];
  if (!t) {
    const { text } = lx;
    const n = text.length;
    t = scratchI32(n + 2);
    t[n] = n; t[n + 1] = n;
    for (let j = n - 1; j >= 0; j--) {
      const c = text.charCodeAt(j);
      const hit = which === 0 ? (c === 36 && text.charCodeAt(j + 1) === 40) : which === 1 ? c === 41 : c === 96;
      t[j] = hit ? j : t[j + 1];
    }
    lx.next[which] = t;
  }
  return i >= t.length ? lx.text.length : t[i];
}

function blankRange(text, s, e) {
  for (let i = s; i < e; i++) if (!isWS(text.charCodeAt(i))) return false;
  return true;
}

// Splits [lo, hi) of a lexed text into simple commands, pushed on the
// text's command stack (lx.cmds, lx.cmdTop) as three numbers per command:
// start, end and 1 when a pipe feeds the command (else 0). Answers where the
// region's commands start; they run to lx.cmdTop. The caller reads them
// while it rates them (a nested region pushes its own above and pops them)
// and then pops them with `lx.cmdTop = from`; so a script of many short
// commands, or of many nested regions, makes no object per command or region.
// A lone CR, U+2028 and U+2029 end a command like a line feed (a terminal
// takes a CR as Enter); a pipe at the end of a line carries over blank lines
// and comments to the next command, as the shell continues the pipeline.
export function splitRegion(lx, lo, hi) {
  const { text, close, kind } = lx;
  const from = lx.cmdTop;
  let start = lo;
  let pipe = false;
  let i = lo;
  while (i < hi) {
    const k = kind[i];
    if (k === K_COMMENT) { pipe = endCommand(lx, start, i, hi, pipe, false, true); i = Math.min(close[i], hi); start = i; continue; }
    if (k === K_HEREDOC) { pipe = endCommand(lx, start, i, hi, pipe, false, true); i = Math.min(Math.max(close[i], i + 1), hi); start = i; continue; }
    if (k !== 0 && close[i] >= 0) { i = close[i] + 1; continue; }
    const c = text.charCodeAt(i);
    if (c === 92) { i += continuationAt(text, i) || 2; continue; }
    if (isEOL(c)) { pipe = endCommand(lx, start, i, hi, pipe, false, true); i++; start = i; continue; }
    if (c === 59) { pipe = endCommand(lx, start, i, hi, pipe, false, false); i++; start = i; continue; }
    if (c === 38) {
      const d = text.charCodeAt(i + 1);
      if (d === 38) { pipe = endCommand(lx, start, i, hi, pipe, false, false); i += 2; start = i; continue; }
      const p = i > lo ? text.charCodeAt(i - 1) : 0;
      if (d === 62 || p === 62 || p === 60) { i++; continue; }
      pipe = endCommand(lx, start, i, hi, pipe, false, false); i++; start = i; continue;
    }
    if (c === 124) {
      const d = text.charCodeAt(i + 1);
      if (d === 124) { pipe = endCommand(lx, start, i, hi, pipe, false, false); i += 2; start = i; continue; }
      pipe = endCommand(lx, start, i, hi, pipe, true, false);
      i += d === 38 ? 2 : 1;
      start = i;
      continue;
    }
    i++;
  }
  endCommand(lx, start, hi, hi, pipe, false, false);
  return from;
}

// Ends the command [start, e) of a region split up to hi: pushes it unless
// it is blank. Answers whether a pipe feeds the next command (a blank line
// or comment after a pipe, a soft end, keeps the pipe).
function endCommand(lx, start, e, hi, pipe, byPipe, soft) {
  if (e > hi) e = hi;
  if (!blankRange(lx.text, start, e)) {
    let buf = lx.cmds;
    const top = lx.cmdTop;
    if (top + 3 > buf.length) {
      const grown = scratchI32(2 * buf.length + 3);
      grown.set(buf.subarray(0, top));
      lx.cmds = buf = grown;
    }
    buf[top] = start; buf[top + 1] = e; buf[top + 2] = pipe ? 1 : 0;
    lx.cmdTop = top + 3;
    return byPipe;
  }
  return soft && pipe && !byPipe ? pipe : byPipe;
}

function isQuoteChar(c) { return c === 39 || c === 34; }

// A backslash at i that joins the next line (before LF or CR LF): the
// number of characters the shell removes, else 0.
export function continuationAt(text, i) {
  if (text.charCodeAt(i) !== 92) return 0;
  const d = text.charCodeAt(i + 1);
  if (d === 10) return 2;
  if (d === 13 && text.charCodeAt(i + 2) === 10) return 3;
  return 0;
}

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
