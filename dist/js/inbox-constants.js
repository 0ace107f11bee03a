// The Inbox page's constants: the store's limits restated (the store
// enforces them itself) with how a note is measured against its own, the
// page's timings and the fixed name lists.

export const QUEUE_CAP = 30;
export const HISTORY_KEEP = 20;
export const PIN_CAP = 50;
export const COMMAND_CAP = 100;
export const TITLE_MAX = 80;
export const BODY_MAX = 1048576;
export const RESULT_MAX = 2097152;
export const NOTE_MAX = 4000;
export const LIST_WINDOW_HOURS = 12;
export const COOLDOWN_MS = 10000;
export const UNDO_NOTE_MS = 300000;
export const RUNNER_MAX = 6;
export const POLL_MS = 1000;
export const FLASH_MS = 2400;
export const STRIP_MAX = 8;
export const NAME_MAX = 40;

export const LIST_WINDOW_MS = LIST_WINDOW_HOURS * 3600 * 1000;

export const STATES = Object.freeze(['waiting', 'copied', 'sent', 'approved', 'running', 'review', 'done']);
export const TYPES = Object.freeze(['sql', 'prompt', 'terminal']);
export const DEFAULT_RUNNERS = Object.freeze(['Claude Code', 'Cursor']);
export const ICONS = Object.freeze([
  'spark', 'chart', 'table', 'terminal', 'book', 'people', 'bolt', 'star', 'heart', 'flag', 'compass', 'leaf',
]);

export const AGENT_ID_RE = /^[a-z0-9][a-z0-9-]{0,31}$/;
export const SHA256_RE = /^[0-9a-f]{64}$/;

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const isId = (v) => Number.isSafeInteger(v) && v > 0;
export const isAgentId = (v) => typeof v === 'string' && AGENT_ID_RE.test(v);
// 64 lower-case hex digits (the same test as SHA256_RE, without a regular
// expression: the model runs it for every item of every snapshot).
export function isSha(v) {
  if (typeof v !== 'string' || v.length !== 64) return false;
  for (let i = 0; i < 64; i++) {
    const c = v.charCodeAt(i);
    if (!((c >= 48 && c <= 57) || (c >= 97 && c <= 102))) return false;
  }
  return true;
}

// A time of either store form read with the platform's parser; a missing or
// unreadable time is NaN.
export function timeOf(v) {
  return typeof v === 'string' && v !== '' ? Date.parse(v) : NaN;
}

// Unicode White_Space, the set the native side trims a note with.
function isUnicodeSpace(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0x85 || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f ||
    c === 0x205f || c === 0x3000;
}

// A note's length as the native side counts it: Unicode scalar values after
// trimming white space at both ends.
export function noteLength(text) {
  if (typeof text !== 'string') return 0;
  let start = 0;
  let end = text.length;
  while (start < end && isUnicodeSpace(text.charCodeAt(start))) start++;
  while (end > start && isUnicodeSpace(text.charCodeAt(end - 1))) end--;
  let n = 0;
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < end) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
    n++;
  }
  return n;
}

// How many characters a note is over the native limit (0 when it fits).
export function noteOver(text) {
  return Math.max(0, noteLength(text) - NOTE_MAX);
}
