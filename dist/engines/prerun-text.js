// Pre-Run engines: character classes, line positions and small helpers
// shared by the SQL, terminal and prompt engines. Pure; see engines/prerun.js.

export function isWS(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}
// Line ends for the shell splitter and the prompt masks: LF, CR, U+2028, U+2029.
export function isEOL(c) { return c === 10 || c === 13 || c === 0x2028 || c === 0x2029; }
export function isDigit(c) { return c >= 48 && c <= 57; }
export function isAlpha(c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }
export function isWordChar(c) { return isAlpha(c) || isDigit(c) || c === 95; }
export const LETTER_RE = /\p{L}/u;

export function asText(v) {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  try { return String(v); } catch { return ''; }
}

export function stableSortByStart(list) {
  // Array.prototype.sort is stable; ties keep the order of making.
  return list.sort((a, b) => a.start - b.start);
}

// Offsets at which lines start: 0 and after every line feed. Counted first
// and then filled, so a text of a million short lines makes one array of its
// final size rather than a list grown a million times.
export function lineStarts(text) {
  let count = 1;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) count++;
  const out = new Int32Array(count);
  let k = 1;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) out[k++] = i + 1;
  return out;
}
export function lineAt(starts, pos) {
  let lo = 0, hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid; else hi = mid - 1;
  }
  return lo + 1;
}

export const setOf = (s) => new Set(s.split(/\s+/).filter(Boolean));

// Output redirections that write no file, and a cluster of short options.
export const DEV_SINKS = /^\/dev\/(null|stdout|stderr|tty)$/;
export const COMBINED_SHORT = /^-[A-Za-z]{2,}$/;
