// Text Redactor engine: finds personal data in free text and replaces every
// finding. Its results depend on the text and the options alone.
// Pure: no DOM, storage, clock or network; never throws; linear in the text
// (the detectors say how); no recursion.
//
// Where the plain rules would leave personal data in sight, more is redacted:
// a custom term inside an email address (or any other finding) takes the
// whole finding with it, since the custom list means "always redact"; a
// custom or allowlist hit that fails its boundary test does not hide a
// bounded hit that starts inside it; "D.O.B." counts as the context word it
// is; a finding never begins or ends in white space, so a replacement keeps
// the separators around it; an IBAN in groups ends with its own groups, not
// the words after it. tests/js/redact-engine.test.mjs holds each case under
// "faults beyond the plain rules" and in its tables.
//
// Church and office text goes beyond the plain patterns:
// redactor-names.js says how a name is told from the capitalised words of
// church life (word lists in redactor-words.js, shape and context rules),
// redactor-numbers.js which more forms of phones, cards, national ids,
// dates of birth and addresses count and which near-misses stay.
// tests/js/redact-kinds.test.mjs holds a table per kind.

import * as D from './redactor-detectors.js';
import * as N from './redactor-numbers.js';
import { EXTRA_STARTERS } from './redactor-names.js';
import { DEFAULT_TOGGLES, DEFAULT_STYLE, WEEKDAYS, MONTHS, defaultAllowlist } from './redactor-defaults.js';

const DETECTOR_KEYS = Object.keys(DEFAULT_TOGGLES);

const TOGGLE_META = Object.freeze([
  ['email', 'Email addresses'], ['phone', 'Phone numbers'], ['card', 'Payment card numbers'],
  ['iban', 'IBANs'], ['ip', 'IP addresses'], ['url', 'URLs'], ['ssn', 'US Social Security numbers'],
  ['address', 'Street addresses'], ['dob', 'Dates of birth'], ['name', 'Person names'],
  ['vovoId', 'Vovo person ids'],
].map(([key, label]) => Object.freeze({ key, label })));

const TYPE_LABEL = Object.freeze({
  custom: 'Custom', email: 'Email', phone: 'Phone', card: 'Card', iban: 'IBAN', ip: 'IP',
  url: 'URL', ssn: 'SSN', address: 'Address', dob: 'Date of birth', name: 'Name',
  vovoId: 'Vovo person id',
});

const TAG_FOR = Object.freeze({
  email: '[EMAIL]', phone: '[PHONE]', card: '[CARD]', iban: '[IBAN]', ip: '[IP]', url: '[URL]',
  ssn: '[SSN]', address: '[ADDRESS]', dob: '[DOB]', name: '[NAME]', vovoId: '[PERSON_ID]',
  custom: '[REDACTED]',
});

const PSEUDONYM_PREFIX = Object.freeze({
  email: 'Email', phone: 'Phone', card: 'Card', iban: 'Iban', ip: 'Ip', url: 'Url', ssn: 'Ssn',
  address: 'Address', dob: 'Dob', name: 'Person', vovoId: 'Id', custom: 'Term',
});

const TYPE_PRIORITY = Object.freeze({
  email: 90, phone: 70, card: 80, iban: 82, ip: 68, url: 85, ssn: 74, address: 60, dob: 55,
  name: 20, vovoId: 50, custom: 100,
});

const NAME_STOP = new Set(('a an the this that these those it its itself he she they them their we our you your i me my ' +
  'and but or nor for yet so than then also however therefore thus hence please after before during while when whenever ' +
  'where wherever if unless until although though because since as of to in on at by from with without within into onto ' +
  'upon about around across along among against between beyond despite except following including like near off over ' +
  'past per plus through under up via vs versus according additional available based currently general given looking ' +
  'making needed only open possible provided related required showing taking using working new old next last first total ' +
  'count number list report notes note type status active inactive campus person people guest guests leader leaders staff ' +
  'member members adult adults child children kids student students team serve service weekend week month year day days ' +
  'time hour hours attendance follow check ask answer query grid table row column data record file page site link email ' +
  'phone address name names id ids today tomorrow yesterday morning afternoon evening night meeting meetings group groups ' +
  'life church churches ministries ministry pastor pastors director already another any anyone anything both each every ' +
  'few more most other some such what which who whom whose why how here there now just even still very really quite ' +
  'rather can could should would will may might must cannot don t is was are were be been being have has had do does did ' +
  'need needs used included shown found called calling said says later recently previously initially eventually suddenly ' +
  'afterward afterwards review reviews reviewed parity audit audits window windows part parts section sections item items ' +
  'rows').split(' '));

const SENTENCE_STARTERS = new Set(('a an the this that these those it he she they we you i please after afterward ' +
  'afterwards before during when while if then later today tomorrow yesterday however therefore thus hence also and but ' +
  'or for in on at from with without about into over under next last meeting according additionally currently finally ' +
  'first further generally instead meanwhile moreover nevertheless otherwise similarly subsequently typically usually ' +
  'recently previously initially eventually suddenly welcome hello hi thanks thank dear regarding').split(' ')
  .concat(EXTRA_STARTERS));

// Detectors in the order their candidates are collected; each takes the
// text and `emit(start, end)`. A kind's plain pattern and the forms that
// go beyond it (redactor-numbers.js) hand their candidates to one emit.
const both = (a, b) => (t, emit) => { a(t, emit); b(t, emit); };
const DETECTORS = [
  ['email', D.emails], ['phone', both(D.phones, N.phonesMore)], ['card', both(D.cards, N.cardsMore)], ['iban', D.ibans],
  ['ip', D.ips], ['url', D.urls], ['ssn', both(D.ssns, N.nationalIds)], ['address', both(D.addresses, N.addressesMore)],
  ['dob', D.dobs], ['vovoId', D.vovoIds],
  ['name', (t, emit) => D.names(t, NAME_STOP, SENTENCE_STARTERS, emit)],
];

function asText(v) {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  try { return String(v); } catch { return ''; }
}

const own = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
function field(o, k) {
  try { return own(o, k) ? o[k] : undefined; } catch { return undefined; }
}

function parseList(value) {
  let entries;
  if (Array.isArray(value)) {
    entries = [];
    for (let i = 0; i < value.length; i++) entries.push(asText(value[i]));
  } else {
    entries = asText(value).split(/\r?\n/);
  }
  const out = [];
  for (const e of entries) {
    const t = e.trim();
    if (t !== '') out.push(t);
  }
  return out;
}

function normalizeOptions(options) {
  const toggles = { ...DEFAULT_TOGGLES };
  const given = field(options, 'toggles');
  for (const k of DETECTOR_KEYS) {
    const v = field(given, k);
    if (typeof v === 'boolean') toggles[k] = v;
  }
  const allow = field(options, 'allowlist');
  const style = field(options, 'style');
  return {
    toggles,
    allowlist: parseList(allow === undefined || allow === null ? [...WEEKDAYS, ...MONTHS] : allow),
    customList: parseList(field(options, 'customList')),
    style: style === undefined || style === null || style === '' ? 'pseudonyms' : style,
  };
}

// Whether [s, e) lies wholly inside one protected span. `prot` is sorted by
// start with `reach[i]` the furthest end among spans 0..i.
function inside(prot, reach, s, e) {
  let lo = 0, hi = prot.length - 1, at = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (prot[mid].start <= s) { at = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return at !== -1 && reach[at] >= e;
}

// A candidate as one number: priority (higher first), length (longer first)
// and start (earlier first), so that a plain numeric sort orders them. Equal
// numbers are equal spans of one type, so their order does not matter.
const SPAN = 2 ** 23;
const TYPE_BY_RANK = [];
for (const [t, p] of Object.entries(TYPE_PRIORITY)) TYPE_BY_RANK[100 - p] = t;
const packKey = (rank, start, end) => (rank * SPAN + (SPAN - 1 - (end - start))) * SPAN + start;

// Working lists shared by the calls: grown as needed and kept for the next
// call while no longer than KEEP entries (the owners of a text's positions,
// KEEP_OWNERS), so that a call (the gate makes two for each part of a long
// result; the redactor one per edit) does not ask for fresh memory, cleared
// and mapped, for each list. Longer lists are made for their call and
// dropped. What stays is about 4 bytes per unit of the longest text and 26
// bytes per finding of the text with the most, at most about 17 MB. The
// engine calls no outside code while it uses them, so no two calls use them
// at once; what a call returns is its own.
const KEEP = 1 << 19, KEEP_OWNERS = 1 << 20;
const scratch = {
  keys: new Float64Array(1024),
  acc: { accStart: new Int32Array(0), accEnd: new Int32Array(0), accRank: new Uint8Array(0) },
  owner: new Int32Array(0),
  found: { n: 0, start: new Int32Array(0), end: new Int32Array(0), rank: new Uint8Array(0) },
  // A keys list twice as long as `keys`, with its entries.
  grow(keys) {
    const more = new Float64Array(keys.length * 2);
    more.set(keys);
    if (more.length <= KEEP) this.keys = more;
    return more;
  },
  // Lists for n accepted matches, {accStart, accEnd, accRank}: always an
  // object of that one shape, so that the caller reading them sees one.
  fit(n) {
    if (this.acc.accStart.length >= n) return this.acc;
    const lists = { accStart: new Int32Array(n), accEnd: new Int32Array(n), accRank: new Uint8Array(n) };
    if (n <= KEEP) this.acc = lists;
    return lists;
  },
  // Lists for n matches in start order, {n: 0, start, end, rank}.
  matches(n) {
    let f = this.found;
    if (f.start.length < n) {
      f = { n: 0, start: new Int32Array(n), end: new Int32Array(n), rank: new Uint8Array(n) };
      if (n <= KEEP) this.found = f;
    }
    f.n = 0;
    return f;
  },
  // The owner of each position of a text of n units, all 0.
  owners(n) {
    if (this.owner.length < n) {
      const fresh = new Int32Array(n);
      if (n <= KEEP_OWNERS) this.owner = fresh;
      return fresh;
    }
    this.owner.fill(0, 0, n);
    return this.owner;
  },
};

function collect(text, opts) {
  const find = D.phraseFinder(text);
  const prot = [];
  for (const term of opts.allowlist) for (const h of find(term)) prot.push(h);
  prot.sort((a, b) => a.start - b.start);
  const reach = [];
  for (let i = 0, far = -1; i < prot.length; i++) { far = Math.max(far, prot[i].end); reach.push(far); }

  // The candidates' keys, straight from the detectors into a typed list that
  // doubles when full: no object per candidate.
  let keys = scratch.keys;
  let n = 0;
  let rank = 0;
  // A finding never begins or ends in white space: a detector whose pattern
  // may take the space after a number in groups ("4111 1111 1111 1111 is")
  // leaves it outside, so the replacement keeps the text's separators.
  const emit = (start, end) => {
    while (start < end && D.isWS(text.charCodeAt(start))) start++;
    while (end > start && D.isWS(text.charCodeAt(end - 1))) end--;
    if (end <= start) return;
    if (n === keys.length) keys = scratch.grow(keys);
    keys[n++] = packKey(rank, start, end);
  };
  rank = 100 - TYPE_PRIORITY.custom;
  for (const term of opts.customList) find(term, emit);
  for (const [type, find] of DETECTORS) {
    if (!opts.toggles[type]) continue;
    rank = 100 - TYPE_PRIORITY[type];
    find(text, emit);
  }
  return { prot, reach, keys: keys.subarray(0, n).sort() };
}

// The accepted matches in start order: {n, start, end, rank}, typed lists
// of which the first n entries count and the type as its rank, so that no
// object is made per match until the caller makes the one it returns. The
// lists are the shared working ones: the caller reads them before the
// engine is called again.
// A text of 8 Mi units or more is resolved in parts cut at line ends, so
// that every position fits its key.
// An empty text has nothing to find: it is answered without running the
// detectors, so that a tool drawing its empty box does not compile every
// pattern of the engine (compiled patterns stay in memory for the page's
// life).
function resolve(text, opts) {
  if (text === '') return { n: 0, start: new Int32Array(0), end: new Int32Array(0), rank: new Uint8Array(0) };
  if (text.length < SPAN) return resolveChunk(text, opts);
  const parts = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + SPAN / 2);
    const nl = end < text.length ? text.lastIndexOf('\n', end - 1) : -1;
    if (nl >= at) end = nl + 1;
    parts.push({ found: copyOf(resolveChunk(text.slice(at, end), opts)), shift: at });
    at = end;
  }
  let m = 0;
  for (const { found } of parts) m += found.n;
  const all = { n: m, start: new Int32Array(m), end: new Int32Array(m), rank: new Uint8Array(m) };
  let j = 0;
  for (const { found, shift } of parts) {
    for (let i = 0; i < found.n; i++, j++) {
      all.start[j] = found.start[i] + shift;
      all.end[j] = found.end[i] + shift;
      all.rank[j] = found.rank[i];
    }
  }
  return all;
}

// A copy of resolved lists, which the next call does not overwrite.
function copyOf(found) {
  const { n } = found;
  return { n, start: found.start.slice(0, n), end: found.end.slice(0, n), rank: found.rank.slice(0, n) };
}

// The chunk's matches in start order: {n, start, end, rank}, typed lists
// of which the first n entries count.
function resolveChunk(t, opts) {
  const { prot, reach, keys } = collect(t, opts);
  // The accepted matches as three typed lists (the type as its rank), at
  // most one per candidate; owner[p] is 1 + the index of the match that
  // covers p. A match covers one stretch, so its owners meet a candidate in
  // runs.
  const { accStart, accEnd, accRank } = scratch.fit(keys.length);
  let count = 0;
  const owner = scratch.owners(t.length);
  const CUSTOM = 100 - TYPE_PRIORITY.custom, NAME = 100 - TYPE_PRIORITY.name;
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i];
    if (i > 0 && k === keys[i - 1]) continue;
    // The key's parts by exact division by powers of two: the high part is
    // below 2^31, so its fields come out by bit operations.
    const hi = Math.floor(k / SPAN);
    const start = (k - hi * SPAN) | 0;
    const end = (start + SPAN - 1 - (hi & (SPAN - 1))) | 0;
    const rank = (hi - (hi & (SPAN - 1))) / SPAN;
    if (rank === NAME) {
      if (nameProtected(t, start, end, prot, reach)) continue;
    } else if (rank !== CUSTOM && prot.length > 0 && inside(prot, reach, start, end)) continue;
    let p = start;
    while (p < end && owner[p] === 0) p++;
    if (p === end) {
      accStart[count] = start;
      accEnd[count] = end;
      accRank[count] = rank;
      count++;
      // Most matches are short: a loop is quicker than a call to fill.
      if (end - start < 64) for (let q = start; q < end; q++) owner[q] = count;
      else owner.fill(count, start, end);
      continue;
    }
    const clash = [];
    let onlyCustom = true;
    for (; p < end; p++) {
      const o = owner[p] - 1;
      if (o < 0 || o === clash[clash.length - 1]) continue;
      clash.push(o);
      if (accRank[o] !== CUSTOM) { onlyCustom = false; break; }
    }
    if (onlyCustom) absorb(accStart, accEnd, clash, start, end, owner);
  }
  const out = scratch.matches(count);
  if (count * SPARSE < t.length) return bySort(owner, keys, count, accStart, accEnd, accRank, out);
  return inStartOrder(owner, t.length, accStart, accEnd, accRank, out);
}

// Below one accepted match per SPARSE units the matches are put in start
// order by sorting them, not by reading the owner of every position: the
// owners of a long text are fresh memory, and reading them all would map
// every page of it for a handful of matches (or none).
const SPARSE = 32;

// The accepted matches in start order, into `out`: accepted matches never
// overlap, so one pass over the owners of the n positions finds each at its
// start; there are no more of them than were accepted. A loop of its own:
// code compiled while the long loop above runs knows nothing of what comes
// after it, and would be thrown away on reaching it, on every call.
function inStartOrder(owner, n, accStart, accEnd, accRank, out) {
  for (let p = 0; p < n; p++) {
    const o = owner[p] - 1;
    if (o < 0) continue;
    out.start[out.n] = accStart[o];
    out.end[out.n] = accEnd[o];
    out.rank[out.n] = accRank[o];
    out.n++;
    p = accEnd[o] - 1;
  }
  return out;
}

// The same by sorting: each accepted match as its start and index in one
// number, in `keys`, whose candidates have all been read. A match absorbed
// into a custom hit owns no position, its start included, and is left out.
function bySort(owner, keys, count, accStart, accEnd, accRank, out) {
  for (let o = 0; o < count; o++) keys[o] = accStart[o] * SPAN + o;
  const order = keys.subarray(0, count).sort();
  for (let i = 0; i < count; i++) {
    const o = order[i] % SPAN;
    if (owner[accStart[o]] !== o + 1) continue;
    out.start[out.n] = accStart[o];
    out.end[out.n] = accEnd[o];
    out.rank[out.n] = accRank[o];
    out.n++;
  }
  return out;
}

// Whether every token of the name lies inside a protected span. A name
// starts with a capital, where its first token starts too: when no span
// covers its first character, the answer is no without reading its tokens.
function nameProtected(text, start, end, prot, reach) {
  if (prot.length === 0 || !inside(prot, reach, start, start + 1)) return false;
  const toks = D.protectTokens(text.slice(start, end));
  return toks.length > 0 && toks.every((k) => inside(prot, reach, start + k.start, start + k.end));
}

// A finding that overlaps only custom hits (an email address around a custom
// term, a name that holds one) would leave the rest of itself in plain sight
// if it were dropped: the first custom hit takes the union of them all, with
// its custom replacement; the others, now inside it, own no position.
function absorb(accStart, accEnd, idx, start, end, owner) {
  let first = idx[0], s = start, e = end;
  for (const i of idx) {
    first = Math.min(first, i);
    s = Math.min(s, accStart[i]);
    e = Math.max(e, accEnd[i]);
  }
  accStart[first] = s;
  accEnd[first] = e;
  owner.fill(first + 1, s, e);
}

// The matches as three parallel lists, `start`, `end` and `type`, in start
// order: findMatches without an object per match, for callers that keep few.
function findSpans(text, options) {
  const found = resolve(asText(text), normalizeOptions(options));
  const type = new Array(found.n);
  for (let i = 0; i < found.n; i++) type[i] = TYPE_BY_RANK[found.rank[i]];
  return { start: found.start.slice(0, found.n), end: found.end.slice(0, found.n), type };
}

// The matched texts of `t`, one string per repeated value: a value seen
// lately (the same address down a list) is found in a small table by its
// length and end characters, checked in place and its string shared, so
// that a text with many findings makes a string per distinct value, not per
// finding. A check reads at most the match's own length.
function matchTexts(t) {
  const seen = new Array(1024).fill('');
  return (start, end) => {
    const len = end - start;
    const h = (len * 31 + t.charCodeAt(start) * 131 + t.charCodeAt(end - 1)) & 1023;
    const prev = seen[h];
    if (prev.length === len && t.startsWith(prev, start)) return prev;
    const s = t.slice(start, end);
    seen[h] = s;
    return s;
  };
}

function findMatches(text, options) {
  const t = asText(text);
  const found = resolve(t, normalizeOptions(options));
  const textOf = matchTexts(t);
  const out = new Array(found.n);
  for (let i = 0; i < found.n; i++) {
    const start = found.start[i], end = found.end[i];
    out[i] = { start, end, text: textOf(start, end), type: TYPE_BY_RANK[found.rank[i]] };
  }
  return out;
}

// Bijective base 26: 1 -> A, 26 -> Z, 27 -> AA.
function letterCode(n) {
  let s = '';
  while (n > 0) { n--; s = String.fromCharCode(65 + (n % 26)) + s; n = Math.floor(n / 26); }
  return s;
}

function valueKey(type, text) {
  if (type === 'card' || type === 'ssn' || type === 'phone') return type + ':' + text.replace(/\D+/g, '');
  if (type === 'iban') return type + ':' + text.replace(/ /g, '').toUpperCase();
  return type + ':' + text.replace(/\s+/g, ' ').trim().toLowerCase();
}

// The pseudonym of each value, by type: one per value as valueKey reads it,
// looked up first by the finding's own text, which repeats far more often
// than not, so that most findings cost one lookup.
function pseudonymizer() {
  const seen = new Map();
  const counts = new Map();
  const byText = new Map();
  let lastType = null, lastRaw = null;
  return (type, text) => {
    let raw = lastRaw;
    if (type !== lastType) {
      raw = byText.get(type);
      if (raw === undefined) byText.set(type, (raw = new Map()));
      lastType = type;
      lastRaw = raw;
    }
    let name = raw.get(text);
    if (name !== undefined) return name;
    const key = valueKey(type, text);
    name = seen.get(key);
    if (name === undefined) {
      const n = (counts.get(type) || 0) + 1;
      counts.set(type, n);
      name = PSEUDONYM_PREFIX[type] + ' ' + letterCode(n);
      seen.set(key, name);
    }
    raw.set(text, name);
    return name;
  };
}

// The replacement of each match in a style: tags by type, blocks by length,
// otherwise pseudonyms.
function replacer(style) {
  if (style === 'tags') return (type) => TAG_FOR[type] || '[REDACTED]';
  if (style === 'blocks') {
    const made = new Map();
    return (type, text) => {
      const n = Math.max(4, text.length);
      let r = made.get(n);
      if (r === undefined) made.set(n, (r = '\u2022'.repeat(n)));
      return r;
    };
  }
  return pseudonymizer();
}

const BLOCK = 4096;

// Each match of `found` into `matches`, and the text before it and its
// replacement to `put`; the end of the last match. A loop of its own, for
// the reason inStartOrder is one.
function replaceAll(t, found, replace, textOf, matches, put) {
  let at = 0;
  for (let i = 0; i < found.n; i++) {
    const start = found.start[i], end = found.end[i], type = TYPE_BY_RANK[found.rank[i]];
    const mt = textOf(start, end);
    const replacement = replace(type, mt);
    matches[i] = { start, end, text: mt, type, replacement };
    if (start > at) put(t.slice(at, start));
    put(replacement);
    at = end;
  }
  return at;
}

function redact(text, options) {
  const t = asText(text);
  const opts = normalizeOptions(options);
  const found = resolve(t, opts);
  const replace = replacer(opts.style);
  const textOf = matchTexts(t);
  const matches = new Array(found.n);
  if (found.n === 0) return { text: t, matches, count: 0 };
  // The output's parts (each stretch of text, each replacement) are joined a
  // block at a time and the blocks once at the end: the parts die young, and
  // no chain of a string per part lives until the end. One list of parts
  // serves every block: a block long, or as long as all the parts when they
  // are fewer (a stretch before each match, the match, the rest).
  const size = Math.min(BLOCK, 2 * found.n + 1);
  const parts = new Array(size), blocks = [];
  let np = 0;
  const put = (part) => {
    parts[np++] = part;
    if (np === size) { blocks.push(parts.join('')); np = 0; }
  };
  const at = replaceAll(t, found, replace, textOf, matches, put);
  parts[np++] = t.slice(at);
  parts.length = np;
  blocks.push(parts.join(''));
  return { text: blocks.length === 1 ? blocks[0] : blocks.join(''), matches, count: found.n };
}

export const Redactor = Object.freeze({
  DEFAULT_TOGGLES,
  DEFAULT_STYLE,
  // A fresh copy each time it is read.
  get DEFAULT_ALLOWLIST() {
    return defaultAllowlist();
  },
  TOGGLE_META,
  TYPE_LABEL,
  TAG_FOR,
  TYPE_PRIORITY,
  luhnValid: D.luhnValid,
  parseList,
  normalizeOptions,
  findMatches,
  findSpans,
  redact,
});

export default Redactor;
