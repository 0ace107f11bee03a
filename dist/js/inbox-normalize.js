// The snapshot of the Agent Inbox store turned into the page's Model, which
// every Inbox view reads, with the small readers of hot keys, avatars and
// references that the Model is built from.
//
// Pure: no page elements, storage, bridge or clock. Nothing throws on bad
// input: a field that is missing or of the wrong type takes its default, an
// entry that cannot be read is dropped, and a repeated entry keeps its first
// occurrence.

import {
  RUNNER_MAX, STATES, TYPES, DEFAULT_RUNNERS, ICONS,
  isObject, isId, isAgentId, isSha,
} from './inbox-constants.js';
import { detectType } from './inbox-detect.js';

const textOr = (v, d) => (typeof v === 'string' ? v : d);
const STATE_SET = new Set(STATES);
const TYPE_SET = new Set(TYPES);
const sizeOf = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : 0);
const listOf = (v) => (Array.isArray(v) ? v : []);

// Keys as Linux users read them; the stored accelerator names stay as they
// are and are mapped only here, for display and search.
const KEY_NAMES = {
  Cmd: 'Super', Command: 'Super',
  Opt: 'Alt', Option: 'Alt', Alt: 'Alt',
  Ctrl: 'Ctrl', Control: 'Ctrl',
  Shift: 'Shift',
};

export function glyphs(display) {
  if (typeof display !== 'string' || display.trim() === '') return null;
  return display
    .split('+')
    .map((t) => t.trim())
    .map((t) => (Object.prototype.hasOwnProperty.call(KEY_NAMES, t) ? KEY_NAMES[t] : t))
    .join(' + ');
}

export function hotkeyDigit(display) {
  if (typeof display !== 'string') return null;
  const last = display.slice(display.lastIndexOf('+') + 1);
  return /^[0-9]$/.test(last) ? last : null;
}

const rankOf = (inbox) => {
  if (inbox && inbox.parked === true) return 200;
  const d = inbox ? inbox.digit : null;
  if (typeof d !== 'string' || !/^[0-9]$/.test(d)) return 100;
  return d === '0' ? 10 : Number(d);
};

export function inboxOrder(inboxes) {
  return listOf(inboxes)
    .map((x, i) => ({ x, i, r: rankOf(x) }))
    .sort((a, b) => (a.r - b.r) || (a.i - b.i))
    .map((e) => e.x);
}

const WORDS = /[\p{L}\p{N}]+/gu;

export function monogramOf(name) {
  const words = typeof name === 'string' ? name.match(WORDS) || [] : [];
  if (words.length === 0) return '?';
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join('').toUpperCase();
  return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
}

function avatarOf(a) {
  if (!isObject(a)) return null;
  if (a.kind === 'image' && typeof a.src === 'string' && a.src.startsWith('data:image/png;base64,')) {
    return { kind: 'image', src: a.src };
  }
  if (a.kind === 'icon' && ICONS.includes(a.icon)) return { kind: 'icon', icon: a.icon };
  if (a.kind === 'monogram' && typeof a.text === 'string' && /^[\p{L}\p{N}]{1,2}$/u.test(a.text)) {
    return { kind: 'monogram', text: a.text.toUpperCase() };
  }
  return null;
}

function runnersOf(v) {
  if (!Array.isArray(v)) return [...DEFAULT_RUNNERS];
  const out = [];
  for (const r of v) {
    if (typeof r !== 'string' || r === '' || r.toLowerCase() === 'me' || out.includes(r)) continue;
    out.push(r);
    if (out.length === RUNNER_MAX) break;
  }
  return out;
}

// References to stored bodies.

export function refKey(ref) {
  if (!isObject(ref) || !isId(ref.id)) return '';
  if (ref.kind === 'command') return `command:#${ref.id}`;
  if ((ref.kind === 'pin' || ref.kind === 'item') && isAgentId(ref.agent)) return `${ref.kind}:${ref.agent}#${ref.id}`;
  return '';
}

export const itemKey = (item) => `${item.agent}#${item.id}`;
export const itemRef = (item) => ({ kind: 'item', agent: item.agent, id: item.id });

// The step (the item's entry in its agent's record).

function noteOf(n) {
  if (!isObject(n) || (n.kind !== 'note' && n.kind !== 'question') || typeof n.text !== 'string') return null;
  return { kind: n.kind, text: n.text, sentAt: textOr(n.sentAt, null), undoableUntil: textOr(n.undoableUntil, null) };
}

function redactionOf(r) {
  const o = isObject(r) ? r : {};
  return {
    tool: o.tool === 'grid' || o.tool === 'text' || o.tool === 'off' ? o.tool : 'off',
    summary: textOr(o.summary, ''),
    rows: listOf(o.rows).filter(isObject).map((row) => ({
      name: textOr(row.name, ''),
      hint: textOr(row.hint, ''),
      sensitivity: row.sensitivity === 'High' ? 'High' : 'Low',
      included: row.included === true,
    })),
    count: Number.isSafeInteger(o.count) && o.count >= 0 ? o.count : null,
  };
}

const RESULT_EXTS = ['tsv', 'csv', 'md', 'txt'];
const SOURCES = ['pasted', 'file', 'runner'];

function resultOf(r) {
  if (!isObject(r) || !RESULT_EXTS.includes(r.ext) || typeof r.sha256 !== 'string') return null;
  return {
    path: textOr(r.path, ''),
    sha256: r.sha256,
    byteLength: sizeOf(r.byteLength),
    ext: r.ext,
    source: SOURCES.includes(r.source) ? r.source : 'pasted',
    by: textOr(r.by, 'me'),
    redaction: redactionOf(r.redaction),
    attachedAt: textOr(r.attachedAt, null),
    approvedAt: textOr(r.approvedAt, null),
    lineCopiedAt: textOr(r.lineCopiedAt, null),
  };
}

// Most steps carry no note: they share one frozen empty list.
const NO_NOTES = Object.freeze([]);

function stepOf(s) {
  if (!isObject(s)) return null;
  let notes = NO_NOTES;
  if (Array.isArray(s.notes) && s.notes.length > 0) {
    notes = [];
    for (const n of s.notes) {
      const note = noteOf(n);
      if (note) notes.push(note);
    }
  }
  return {
    type: TYPE_SET.has(s.type) ? s.type : null,
    state: STATE_SET.has(s.state) ? s.state : null,
    stateAt: textOr(s.stateAt, null),
    copiedAt: textOr(s.copiedAt, null),
    runBy: textOr(s.runBy, null),
    approvedAt: textOr(s.approvedAt, null),
    runningAt: textOr(s.runningAt, null),
    reviewAt: textOr(s.reviewAt, null),
    doneAt: textOr(s.doneAt, null),
    notes,
    result: resultOf(s.result),
  };
}

// Runs: the text before the first ": " when every member title has it and
// it is the same in all, else none.
function commonPrefix(members) {
  if (members.length === 0) return null;
  let prefix = null;
  for (const m of members) {
    const at = m.title.indexOf(': ');
    if (at <= 0) return null;
    const p = m.title.slice(0, at);
    if (prefix === null) prefix = p;
    else if (p !== prefix) return null;
  }
  return prefix;
}

const inRunTitle = (title, prefix) =>
  prefix !== null && title.startsWith(`${prefix}: `) ? title.slice(prefix.length + 2) : title;

function runsOf(agent, raw) {
  const runs = [];
  const taken = new Set();
  for (const r of listOf(raw)) {
    if (!isObject(r) || typeof r.id !== 'string' || taken.has(r.id)) continue;
    const members = listOf(r.members)
      .filter((m) => isObject(m) && isId(m.id))
      .map((m) => ({ id: m.id, title: textOr(m.title, ''), present: m.present !== false }));
    const source = Array.isArray(r.ids) ? r.ids : members.map((m) => m.id);
    const ids = [...new Set(source.filter(isId))].sort((a, b) => a - b);
    if (ids.length === 0) continue;
    taken.add(r.id);
    const prefix = commonPrefix(members);
    const own = typeof r.title === 'string' && r.title.trim() !== '' ? r.title : null;
    runs.push({
      run: { id: r.id, title: own || prefix || `${ids.length} steps`, ids, cite: `${agent} #${ids[0]}`, members },
      prefix,
    });
  }
  runs.sort((a, b) => a.run.ids[0] - b.run.ids[0]);
  return runs;
}

// The loaded body with this hash, or undefined: a failing lookup counts as
// not loaded.
function bodyOf(sha256, body) {
  if (sha256 === null || !body) return undefined;
  try {
    return body(sha256);
  } catch (e) {
    return undefined;
  }
}

function itemOf(agent, s, queueSet, slot, body) {
  const step = stepOf(s.step);
  const queued = s.queued === true || queueSet.has(s.id);
  const sha256 = isSha(s.sha256) ? s.sha256 : null;
  const title = textOr(s.title, '');
  const text = bodyOf(sha256, body);
  const loaded = typeof text === 'string';
  const state = STATE_SET.has(s.state) ? s.state : step && step.state ? step.state : queued ? 'waiting' : 'copied';
  return {
    id: s.id,
    agent,
    title,
    timestamp: textOr(s.timestamp, null),
    sha256,
    byteLength: sizeOf(s.byteLength),
    queued,
    pinned: s.pinned === true,
    runId: slot ? slot.run.id : null,
    state,
    step,
    type: step !== null && step.type !== null ? step.type : loaded ? detectType(null, text) : 'prompt',
    typeKnown: (step !== null && step.type !== null) || loaded,
    cite: sha256 ? `${agent} #${s.id} ${sha256.slice(0, 8)}` : `${agent} #${s.id}`,
    displayTitle: slot ? inRunTitle(title, slot.prefix) : title,
    runIndex: slot ? slot.index : null,
    gone: false,
  };
}

function goneItem(agent, id, slot) {
  const member = slot.run.members.find((m) => m.id === id);
  const title = member ? member.title : '';
  return {
    id, agent, title, displayTitle: inRunTitle(title, slot.prefix), runId: slot.run.id, runIndex: slot.index,
    gone: true, state: 'done', step: null, queued: false, pinned: false, sha256: null, byteLength: 0,
    timestamp: null, type: null, typeKnown: false, cite: null,
  };
}

function inboxOf(raw, runners, body, pending, reuse = null) {
  const agent = raw.agent;
  const name = typeof raw.name === 'string' && raw.name.trim() !== '' ? raw.name.trim() : agent;
  const parked = raw.parked === true;
  const hotkey = typeof raw.hotkey === 'string' && raw.hotkey !== '' ? raw.hotkey : null;
  let digit = null;
  if (!parked) digit = typeof raw.digit === 'string' && /^[0-9]$/.test(raw.digit) ? raw.digit : hotkeyDigit(hotkey);
  const queue = listOf(raw.queue).filter(isId);
  const queueSet = new Set(queue);

  const runs = runsOf(agent, raw.runs);
  // Each id knows its run and its place there; a later run takes an id over.
  const slots = new Map();
  for (const r of runs) r.run.ids.forEach((id, i) => slots.set(id, { run: r.run, prefix: r.prefix, index: i + 1 }));

  const items = [];
  const seen = new Set();
  for (const s of listOf(raw.items)) {
    if (!isObject(s) || !isId(s.id) || seen.has(s.id)) continue;
    seen.add(s.id);
    const old = reuse ? reuse.get(s.id) : undefined;
    const it = old && (old.typeKnown || old.sha256 === null || typeof bodyOf(old.sha256, body) !== 'string')
      ? old
      : itemOf(agent, s, queueSet, slots.get(s.id), body);
    if (!it.typeKnown && it.sha256 !== null) pending.push(it.sha256);
    items.push(it);
  }
  for (const [id, slot] of slots) {
    if (!seen.has(id)) {
      seen.add(id);
      items.push(goneItem(agent, id, slot));
    }
  }
  items.sort((a, b) => a.id - b.id);

  // An inbox sent without its lists (the first answer at start) brings
  // its count instead; its items follow with the whole snapshot.
  const held = Number.isSafeInteger(raw.count) && raw.count >= 0 ? raw.count : null;
  let count = 0;
  for (const it of items) if (!it.gone && (it.state === 'waiting' || it.state === 'review')) count++;
  return {
    agent,
    name,
    avatar: avatarOf(raw.avatar),
    parked,
    hotkey,
    digit,
    glyphs: glyphs(hotkey),
    runBy: raw.runBy === 'me' || runners.includes(raw.runBy) ? raw.runBy : 'me',
    error: textOr(raw.error, null),
    queue,
    items,
    runs: runs.map((r) => r.run),
    count: held !== null ? held : count,
    partial: held !== null,
  };
}

function savedOf(s, body) {
  const key = refKey(s.ref);
  if (key === '' || s.ref.kind === 'item') return null;
  const ref = s.ref.kind === 'command' ? { kind: 'command', id: s.ref.id } : { kind: 'pin', agent: s.ref.agent, id: s.ref.id };
  const sha256 = isSha(s.sha256) ? s.sha256 : null;
  const text = bodyOf(sha256, body);
  const loaded = typeof text === 'string';
  return {
    ref,
    refKey: key,
    title: textOr(s.title, ''),
    origin: textOr(s.origin, null),
    timestamp: textOr(s.timestamp, null),
    sha256,
    byteLength: sizeOf(s.byteLength),
    hotkey: typeof s.hotkey === 'string' && s.hotkey !== '' ? s.hotkey : null,
    inHistory: s.inHistory === true,
    type: detectType(null, loaded ? text : undefined),
    typeKnown: loaded,
  };
}

const emptyModel = () => ({
  available: false, reason: 'no_store', error: null, generation: 0, runners: [], inboxes: [], saved: [],
  root: null, agentsPath: null,
});

// An inbox made before from the very same snapshot object is made again only
// when a body its items wait for has arrived since, or the runners changed;
// made again for bodies, it keeps every item made before but those whose
// body arrived (the same raw inbox gives them the same queue and runs).
// `memo` (a WeakMap the caller keeps) holds, per raw inbox object, what was
// made of it; the objects themselves are never changed after they are made.
function memoInboxOf(raw, runners, body, memo) {
  const key = runners.join('\n');
  if (memo) {
    const kept = memo.get(raw);
    if (kept && kept.runners === key && !kept.pending.some((sha) => typeof bodyOf(sha, body) === 'string')) {
      return kept.inbox;
    }
  }
  let reuse = null;
  const kept = memo ? memo.get(raw) : undefined;
  if (kept && kept.runners === key) {
    reuse = new Map();
    for (const it of kept.inbox.items) if (!it.gone) reuse.set(it.id, it);
  }
  const pending = [];
  const inbox = inboxOf(raw, runners, body, pending, reuse);
  if (memo) memo.set(raw, { runners: key, pending, inbox });
  return inbox;
}

export function normalize(snapshot, { body, memo } = {}) {
  if (!isObject(snapshot)) return emptyModel();
  const lookup = typeof body === 'function' ? body : null;
  const available = snapshot.available === true;
  const runners = runnersOf(snapshot.runners);
  const model = {
    available,
    reason: available ? null : typeof snapshot.reason === 'string' && snapshot.reason !== '' ? snapshot.reason : 'no_store',
    error: available ? textOr(snapshot.error, null) : null,
    generation: Number.isSafeInteger(snapshot.generation) ? snapshot.generation : 0,
    runners,
    inboxes: [],
    saved: [],
    root: available ? textOr(snapshot.root, null) : null,
    agentsPath: available ? textOr(snapshot.agentsPath, null) : null,
  };
  if (!available) return model;
  const agents = new Set();
  for (const raw of listOf(snapshot.inboxes)) {
    if (!isObject(raw) || !isAgentId(raw.agent) || agents.has(raw.agent)) continue;
    agents.add(raw.agent);
    model.inboxes.push(memoInboxOf(raw, runners, lookup, memo instanceof WeakMap ? memo : null));
  }
  model.inboxes = inboxOrder(model.inboxes);
  const keys = new Set();
  for (const s of listOf(snapshot.saved)) {
    if (!isObject(s)) continue;
    const entry = savedOf(s, lookup);
    if (!entry || keys.has(entry.refKey)) continue;
    keys.add(entry.refKey);
    model.saved.push(entry);
  }
  return model;
}

export function findInbox(model, agent) {
  if (!model || !Array.isArray(model.inboxes)) return null;
  return model.inboxes.find((x) => x.agent === agent) || null;
}

export function findItem(model, agent, id) {
  const inbox = findInbox(model, agent);
  return inbox ? inbox.items.find((x) => x.id === id) || null : null;
}

export function findSaved(model, key) {
  if (!model || !Array.isArray(model.saved)) return null;
  return model.saved.find((x) => x.refKey === key) || null;
}
