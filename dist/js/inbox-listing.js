// Questions the Inbox views ask of the Model: what a list shows, what counts
// as waiting, which phase and row label an item has, what a search matches
// and which items newly arrived. Every answer that depends on time takes the
// current time (milliseconds) as an argument.

import { COOLDOWN_MS, LIST_WINDOW_MS, isObject, timeOf } from './inbox-constants.js';
import { glyphs, itemKey } from './inbox-normalize.js';
import { COPY } from './inbox-copy.js';

const listOf = (v) => (Array.isArray(v) ? v : []);
const inboxesOf = (model) => (isObject(model) ? listOf(model.inboxes) : []);
const ACTIVE_STATES = new Set(['review', 'approved', 'running']);

export const activeInboxes = (model) => inboxesOf(model).filter((x) => !x.parked);
export const parkedInboxes = (model) => inboxesOf(model).filter((x) => x.parked);

export function setupText(inbox, model) {
  if (!isObject(inbox) || !isObject(model) || typeof model.root !== 'string' || model.root === '') return '';
  const agentsMd = typeof model.agentsPath === 'string' && model.agentsPath !== '' ? model.agentsPath : `${model.root}/AGENTS.md`;
  return [
    `You send work to the ZELK Agent Inbox on this computer as the agent "${inbox.name}" (folder name: ${inbox.agent}).`,
    '',
    `Before you send anything, read ${agentsMd}. It explains the format and the rules.`,
    '',
    `To send an item, write a JSON file into ${model.root}/zelk/drop/${inbox.agent}/`,
    'Write it under a name like .item.tmp first, then rename it to item.json:',
    '{ "version": 1, "kind": "sql", "title": "Short title", "body": "SELECT ..." }',
    '',
    'kind is sql, prompt, terminal or text. A person reviews every item in Zelkwork before anything runs.',
    'Never include passwords, keys, tokens or personal data.',
  ].join('\n');
}

// When an item listed only for its recent change leaves the list (NaN for an
// unreadable time); null for an item whose listing does not depend on time.
function leavesAt(item) {
  if (!item || item.gone || item.queued || ACTIVE_STATES.has(item.state) || !item.step) return null;
  return timeOf(item.step.stateAt || item.timestamp) + LIST_WINDOW_MS;
}

function isListed(item, now) {
  if (!item || item.gone) return false;
  if (item.queued || ACTIVE_STATES.has(item.state)) return true;
  if (!item.step) return false;
  return now < leavesAt(item);
}

// The times [from, until) around `now` over which `listing(inbox, t)` lists
// the same items: the last moment an item left the list window before `now`
// and the next one after it.
export function listingSpan(inbox, now) {
  let from = -Infinity;
  let until = Infinity;
  for (const it of isObject(inbox) ? listOf(inbox.items) : []) {
    const at = leavesAt(it);
    if (at === null || Number.isNaN(at)) continue;
    if (at > now) until = Math.min(until, at);
    else from = Math.max(from, at);
  }
  return { from, until };
}

export function listing(inbox, now) {
  const groups = [];
  const flat = [];
  if (!isObject(inbox)) return { groups, flat };
  const items = listOf(inbox.items);
  const byId = new Map(items.map((x) => [x.id, x]));
  const inRun = new Set();
  for (const run of listOf(inbox.runs)) {
    const members = [];
    let listed = false;
    for (const id of run.ids) {
      inRun.add(id);
      const it = byId.get(id);
      if (!it) continue;
      members.push(it);
      if (isListed(it, now)) listed = true;
    }
    if (listed) groups.push({ kind: 'run', run, items: members });
  }
  groups.sort((a, b) => a.run.ids[0] - b.run.ids[0]);
  const loose = items.filter((x) => !inRun.has(x.id) && isListed(x, now));
  if (loose.length > 0) groups.push({ kind: 'loose', items: loose });
  for (const g of groups) for (const it of g.items) flat.push(it);
  return { groups, flat };
}

// An inbox's listing, kept per inbox record while the time stays within the
// span over which it lists the same items. The hub never changes a model it
// has handed out (every snapshot and body load makes a new one, and keeps
// the records of the inboxes that did not change), so the record stands for
// its contents; the hub and the views share what was worked out.
const kept = new WeakMap();

export function keptListing(inbox, now) {
  if (!isObject(inbox)) return listing(inbox, now);
  const k = kept.get(inbox);
  if (k && now >= k.from && now < k.until) return k.list;
  const list = listing(inbox, now);
  const { from, until } = listingSpan(inbox, now);
  kept.set(inbox, { list, from, until });
  return list;
}

export function inboxCount(inbox) {
  if (isObject(inbox) && inbox.partial === true && Number.isSafeInteger(inbox.count)) return inbox.count;
  let n = 0;
  for (const it of isObject(inbox) ? listOf(inbox.items) : []) {
    if (it && !it.gone && (it.state === 'waiting' || it.state === 'review')) n++;
  }
  return n;
}

export function counts(model) {
  const byInbox = {};
  let total = 0;
  let busy = 0;
  for (const inbox of inboxesOf(model)) {
    const n = inboxCount(inbox);
    byInbox[inbox.agent] = n;
    if (inbox.parked) continue;
    total += n;
    if (n > 0) busy++;
  }
  return { total, busy, byInbox };
}

const memberMap = (items) => new Map(listOf(items).filter(isObject).map((x) => [x.id, x]));

export function progress(run, items) {
  const ids = isObject(run) ? listOf(run.ids) : [];
  const byId = memberMap(items);
  let done = 0;
  for (const id of ids) {
    const it = byId.get(id);
    if (!it || it.gone || !(it.state === 'waiting' || ACTIVE_STATES.has(it.state))) done++;
  }
  const total = ids.length;
  return { done, total, pct: total === 0 ? 0 : Math.round((done / total) * 100) };
}

export function firstWaiting(run, items) {
  const byId = memberMap(items);
  for (const id of isObject(run) ? listOf(run.ids) : []) {
    const it = byId.get(id);
    if (it && !it.gone && it.state === 'waiting') return it;
  }
  return null;
}

// `list` gives an inbox's listing, as for `nextDeadline`.
export function defaultSelection(inbox, now, list = listing) {
  const shown = list(inbox, now).flat.filter((x) => !x.gone);
  return shown.find((x) => x.state === 'waiting') || shown[shown.length - 1] || null;
}

const copiedAtOf = (item) => timeOf(item && item.step ? item.step.copiedAt : null);
const lastNote = (item) => {
  const notes = item && item.step ? listOf(item.step.notes) : [];
  return notes.length > 0 ? notes[notes.length - 1] : null;
};

export function phase(item, now) {
  if (!isObject(item) || item.gone) return 'done';
  if (item.state === 'copied') {
    const at = copiedAtOf(item);
    if (now >= at && now < at + COOLDOWN_MS) return 'cooling';
  }
  return item.state;
}

export function cooledFor(item, now) {
  const at = copiedAtOf(item);
  return Number.isNaN(at) ? COOLDOWN_MS : Math.max(0, now - at);
}

export function undoable(item, now) {
  if (!isObject(item) || item.state !== 'sent') return false;
  const note = lastNote(item);
  return now < timeOf(note ? note.undoableUntil : null);
}

export const hasResult = (item) => Boolean(isObject(item) && item.step && item.step.result);

const ROW = (key) => ({ key, label: COPY.rowState[key] });

export function rowState(item, now, isNextInRun) {
  const p = phase(item, now);
  switch (p) {
    case 'waiting':
      return isNextInRun ? ROW('next') : { key: 'none', label: '' };
    case 'cooling':
      return { key: 'cooling', label: COPY.rowState.copied };
    case 'sent':
    case 'approved':
    case 'running':
    case 'review':
      return ROW(p);
    case 'copied':
      if (hasResult(item) && item.step.result.lineCopiedAt) return { key: 'check', label: COPY.rowStateLabel.check };
      return { key: 'ring', label: COPY.rowStateLabel.ring };
    default:
      return { key: 'check', label: COPY.rowStateLabel.check };
  }
}

const DIM_STATES = new Set(['copied', 'sent', 'approved', 'running', 'done']);
export const isDim = (item) => Boolean(isObject(item) && (item.gone || DIM_STATES.has(item.state)));

export function isSaved(item, model) {
  if (!isObject(item) || !isObject(model)) return false;
  return listOf(model.saved).some((s) => s.ref.kind === 'pin' && s.ref.agent === item.agent && s.ref.id === item.id);
}

export function nextRunBy(current, runners) {
  const list = listOf(runners);
  const cycle = ['me', ...list];
  const at = cycle.indexOf(current);
  if (at === -1) return list.length > 0 ? list[0] : 'me';
  return cycle[(at + 1) % cycle.length];
}

// `list` gives an inbox's listing (a caller that keeps listings passes its own).
export function nextDeadline(model, now, list = listing) {
  let best = null;
  for (const inbox of inboxesOf(model)) {
    for (const it of list(inbox, now).flat) {
      let t = NaN;
      if (it.state === 'copied') t = copiedAtOf(it) + COOLDOWN_MS;
      else if (it.state === 'sent') t = timeOf(lastNote(it) ? lastNote(it).undoableUntil : null);
      if (t > now && (best === null || t < best)) best = t;
    }
  }
  return best;
}

// Search: a text matches when it contains the query, ignoring case; a
// SHA-256 when it starts with it. An inbox matches on its agent id and hot
// key, not on its name. Agent ids, cites and hashes are lower case already,
// so they are matched as they are; a display title is a tail of its title,
// so it can only match where the title does.
const SPECIAL = /[\\^$.*+?()[\]{}|/]/g;
// Ignoring case as Unicode folds it. For a query of ASCII characters other
// than k and s, the plain ignore-case pattern matches the same texts (only
// the Kelvin sign and the long s fold into ASCII) and runs much faster.
const PLAIN_CASE_RE = /^[\x00-\x7f]*$/;
const FOLDS_INTO_ASCII_RE = /[ks]/i;
const flagsFor = (q) => (PLAIN_CASE_RE.test(q) && !FOLDS_INTO_ASCII_RE.test(q) ? 'i' : 'iu');

export function search(model, query) {
  const q = typeof query === 'string' ? query.trim().toLowerCase() : '';
  const inboxes = new Set();
  const items = new Set();
  const saved = new Set();
  const all = q === '';
  let re = null;
  try {
    if (!all) re = new RegExp(q.replace(SPECIAL, '\\$&'), flagsFor(q));
  } catch (e) {
    re = null;
  }
  const has = (t) => typeof t === 'string' && (re ? re.test(t) : t.toLowerCase().includes(q));
  const lowerHas = (t) => typeof t === 'string' && t.includes(q);
  const shaHas = (t) => typeof t === 'string' && t.startsWith(q);
  const titleHas = (it) => has(it.title) || (it.displayTitle !== it.title && !it.title.endsWith(it.displayTitle) && has(it.displayTitle));
  for (const inbox of inboxesOf(model)) {
    const hit = all || lowerHas(inbox.agent) || has(inbox.hotkey) || has(inbox.glyphs);
    if (hit) inboxes.add(inbox.agent);
    for (const it of inbox.items) {
      const match = all || (it.gone
        ? titleHas(it)
        : hit || titleHas(it) || lowerHas(it.cite) || shaHas(it.sha256));
      if (match) {
        items.add(itemKey(it));
        inboxes.add(inbox.agent);
      }
    }
  }
  for (const s of isObject(model) ? listOf(model.saved) : []) {
    const cite = s.ref.kind === 'pin' ? `${s.ref.agent} #${s.ref.id}${s.sha256 ? ` ${s.sha256.slice(0, 8)}` : ''}` : null;
    if (all || has(s.title) || has(s.origin) || lowerHas(cite) || shaHas(s.sha256) || has(s.hotkey) || has(glyphs(s.hotkey))) {
      saved.add(s.refKey);
    }
  }
  return { inboxes, items, saved };
}

// Each inbox of `next` beside the one of the same agent in `prev` (null for
// none), leaving out the inboxes that are the very same object in both: an
// inbox made again only when it changed has nothing new to say.
function changedPairs(prev, next) {
  const before = new Map();
  for (const inbox of inboxesOf(prev)) if (!before.has(inbox.agent)) before.set(inbox.agent, inbox);
  const out = [];
  for (const inbox of inboxesOf(next)) {
    const old = before.get(inbox.agent) || null;
    // Items of an inbox held without its lists were not shown: none of
    // them arrives when its lists come.
    if (old !== inbox && !(old && old.partial === true)) out.push([inbox, old]);
  }
  return out;
}

function itemsOf(inbox) {
  const map = new Map();
  if (inbox) for (const it of inbox.items) if (!it.gone) map.set(itemKey(it), it);
  return map;
}

const bothAvailable = (prev, next) => isObject(prev) && isObject(next) && prev.available === true && next.available === true;

export function arrivals(prev, next) {
  if (!bothAvailable(prev, next)) return [];
  const out = [];
  for (const [inbox, was] of changedPairs(prev, next)) {
    const before = itemsOf(was);
    const ids = [];
    for (const it of inbox.items) {
      if (it.gone || !it.queued || it.state !== 'waiting') continue;
      const old = before.get(itemKey(it));
      if (!old || old.sha256 !== it.sha256) ids.push(it.id);
    }
    if (ids.length > 0) out.push({ agent: inbox.agent, ids });
  }
  return out;
}

export function reviewArrivals(prev, next) {
  if (!bothAvailable(prev, next)) return [];
  const out = [];
  for (const [inbox, was] of changedPairs(prev, next)) {
    const before = itemsOf(was);
    for (const it of inbox.items) {
      if (it.gone || it.state !== 'review') continue;
      const old = before.get(itemKey(it));
      if (old && old.state === 'review' && old.sha256 === it.sha256) continue;
      out.push({ agent: inbox.agent, id: it.id, runner: it.step && typeof it.step.runBy === 'string' ? it.step.runBy : '' });
    }
  }
  return out;
}
