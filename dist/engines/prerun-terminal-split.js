// Terminal script splitting: quotes, brackets and commands (words and
// redirections: engines/prerun-terminal-words.js). Pure; see
// engines/prerun.js for the contract.

import { isEOL, isWS, scratchI32, scratchU8 } from './prerun-text.js';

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
  // A pass that ends with a quote still open is read again from that quote
  // on, with the quote taken as a plain character. The openers below it on
  // the stack are as they were when it was pushed, and everything the pass
  // marked since lies at or after it, so only that part is read again
  // (unless a here-document was met there: then the whole text is).
  let from = 0;
  let sp = 0;
  let lastHeredoc = -1;
  for (;;) {
    if (from === 0) {
      close.fill(-1);
      kind.fill(0);
      heredocs = new Heredocs(n);
      sp = 0;
    } else {
      close.fill(-1, from);
      kind.fill(0, from);
    }
    let pending = [];
    let i = from;
    lastHeredoc = -1;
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
        if (hd) { pending.push(hd); lastHeredoc = i; i = hd.wordEnd; continue; }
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
    let q = -1, qs = -1;
    for (let s = sp - 1; s >= 0; s--) {
      const k = sKind[s];
      if (k === K_SQ || k === K_DQ || k === K_ANSI) { q = sPos[s]; qs = s; break; }
    }
    if (q < 0) break;
    if (retries >= MAX_QUOTE_RETRIES) { capped = true; break; }
    retries++;
    lit[q] = 1;
    if (lastHeredoc >= 0 || heredocs.list.length > 0) { from = 0; continue; }
    from = q;
    sp = qs;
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

// A backslash at i that joins the next line (before LF or CR LF): the
// number of characters the shell removes, else 0.
export function continuationAt(text, i) {
  if (text.charCodeAt(i) !== 92) return 0;
  const d = text.charCodeAt(i + 1);
  if (d === 10) return 2;
  if (d === 13 && text.charCodeAt(i + 2) === 10) return 3;
  return 0;
}
