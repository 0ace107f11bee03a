// The Inbox hub: the Inbox's one link to the Agent Inbox store. It holds the
// one Model, applies every snapshot that reaches the page (the first one,
// the one in each command answer and each `agent-inbox-changed` push), loads
// item and saved bodies in the background so that verdicts appear as items
// arrive, answers verdict requests from those bodies, and lets the views
// call the store's commands through one place.
//
// No page elements, and it never polls: everything it learns comes from
// answers and pushes (its one timer only bounds the wait for the first
// frame before it asks for the whole snapshot). The checks (and the Pre-Run
// engines behind them) load on first need, so the first list never waits
// for them. Command calls never throw to the caller and a listener that
// throws never stops the others. The hub's private state is one record
// (`createState`); the functions below and the body loads (inbox-bodies.js)
// work on it, and the object `createInbox` returns is the only way in.

import { normalize } from './inbox-normalize.js';
import { keptListing, counts as countsOf, arrivals, reviewArrivals } from './inbox-listing.js';
import { detectType } from './inbox-detect.js';
import { noteOver, isObject } from './inbox-constants.js';
import { countUnkept, trim, peekOf, schedule, request, getBody } from './inbox-bodies.js';

export { BODY_CACHE_MAX, LOAD_PARALLEL, RENORM_MIN } from './inbox-bodies.js';
export const TRANSIENT = Object.freeze(['busy', 'io']);

const API = [
  'copy', 'step', 'approve', 'sendNote', 'attachResult', 'copyLine', 'readIncoming', 'setRunBy', 'saveItem',
  'savedWrite', 'savedRemove', 'clearPrompts', 'clearClipboard', 'createInbox', 'updateAgent', 'reorderInboxes',
  'setParked', 'deleteInbox', 'setAvatar',
];

export function hasInbox(bridge) {
  return isObject(bridge) && isObject(bridge.agentInbox) && typeof bridge.agentInbox.snapshot === 'function';
}

function createState(bridge, now) {
  const ai = hasInbox(bridge) ? bridge.agentInbox : null;
  let clock = () => Date.now();
  if (typeof now === 'function') clock = now;
  else if (ai && typeof ai.now === 'function') clock = () => ai.now();
  return {
    bridge,
    ai,
    canRead: Boolean(ai && typeof ai.readBody === 'function'),
    clock,
    model: null,
    available: false,
    listeners: new Set(),
    bodies: new Map(), // body key -> text, oldest first
    keep: new Set(), // hashes of the listed items of the current model
    requested: new Set(), // hashes asked for by checks since the last snapshot
    errors: new Map(), // body key -> code of its last failed load
    inflight: new Map(), // body key -> its running load
    last: null, // the last snapshot applied
    memo: new WeakMap(), // raw inbox -> what normalize made of it
    pushed: null, // the last numbered snapshot: {sequence, inboxes: agent -> raw inbox}
    catching: false, // a whole snapshot asked for and not answered yet
    partial: new Set(), // agents of the inboxes held in part since the last answer
    started: false,
    unlisten: null,
    pumping: 0,
    queue: [], // load jobs {sha, ref}, first job first
    pumpSoon: false,
    unseen: 0, // background loads since the queue last ran dry
    unkept: 0, // cached bodies outside `keep`
    asked: 0, // loads that checks asked for, not finished
    awaitingChecks: false, // a check was asked for while the checks load
    renormalize: null, // a new model once loaded bodies change what checks see
  };
}

function readNow(h) {
  try {
    const t = Number(h.clock());
    return Number.isFinite(t) ? t : Date.now();
  } catch (e) {
    return Date.now();
  }
}

function notify(h, info) {
  for (const cb of [...h.listeners]) {
    try {
      cb(h.model, info);
    } catch (e) {
      // One failing listener never stops the others.
    }
  }
}

// The listed items of every inbox, waiting ones first.
function listed(h) {
  const waiting = [];
  const other = [];
  if (!h.model || h.model.available !== true) return { waiting, other };
  const t = readNow(h);
  for (const inbox of h.model.inboxes) {
    for (const it of keptListing(inbox, t).flat) {
      if (it.gone || !it.sha256) continue;
      (it.state === 'waiting' ? waiting : other).push(it);
    }
  }
  return { waiting, other };
}

// Every snapshot the store numbers (each push, and the answer to the
// snapshot request) says which inboxes changed since the one numbered before
// it. When the hub applied that one, the others are taken from it: the very
// objects, which normalize has already made its inboxes of. A push may leave
// the others' item lists out ("abridged"); when the hub cannot fill them in
// it answers null and the caller asks for the whole snapshot. A push or an
// answer to the snapshot request without a number is read whole and ends the
// run; a command's answer (never numbered) does not come through here, so
// the run goes on past it.
function sameAsPushed(h, snapshot) {
  const ch = snapshot.changes;
  const seq = isObject(ch) && Number.isSafeInteger(ch.sequence) && Array.isArray(ch.inboxes) ? ch.sequence : null;
  if (seq === null) {
    h.pushed = null;
    return snapshot;
  }
  const abridged = ch.abridged === true;
  let out = snapshot;
  const prev = h.pushed;
  const chained = prev !== null && seq === prev.sequence + 1 && Array.isArray(snapshot.inboxes);
  if (chained) {
    const changed = new Set(ch.inboxes);
    let missing = false;
    const inboxes = snapshot.inboxes.map((raw) => {
      const agent = isObject(raw) ? raw.agent : null;
      if (agent === null || changed.has(agent)) return raw;
      if (prev.inboxes.has(agent)) return prev.inboxes.get(agent);
      if (abridged) missing = true;
      return raw;
    });
    if (missing) return null;
    out = { ...snapshot, inboxes };
  } else if (abridged) {
    return null;
  }
  const inboxes = new Map();
  if (Array.isArray(out.inboxes)) {
    for (const raw of out.inboxes) if (isObject(raw) && typeof raw.agent === 'string' && !inboxes.has(raw.agent)) inboxes.set(raw.agent, raw);
  }
  h.pushed = { sequence: seq, inboxes };
  return out;
}

function apply(h, snapshot) {
  const prev = h.model;
  h.last = snapshot;
  for (const [key, code] of h.errors) if (TRANSIENT.includes(code)) h.errors.delete(key);
  h.model = normalize(snapshot, { body: peekOf(h), memo: h.memo });
  h.available = h.model.available === true;
  const wanted = listed(h);
  h.keep = new Set([...wanted.waiting, ...wanted.other].map((it) => it.sha256));
  countUnkept(h);
  h.requested.clear();
  trim(h);
  notify(h, {
    arrivals: prev ? arrivals(prev, h.model) : [],
    reviews: prev ? reviewArrivals(prev, h.model) : [],
    checks: false,
  });
  schedule(h, wanted);
}

// After a body load: types and checks that depend on bodies appear.
function renormalize(h) {
  if (h.last === null) return;
  h.model = normalize(h.last, { body: peekOf(h), memo: h.memo });
  h.available = h.model.available === true;
  notify(h, { arrivals: [], reviews: [], checks: true });
}

// The checks module, shared by every hub of the page: null until it has
// loaded. Its load starts when a check is first asked for an item whose body
// is in; a failed load is tried again at the next such check.
let checksModule = null;
let checksLoad = null;

function loadChecks() {
  if (checksLoad === null) {
    // A literal path, so that a bundler follows it.
    checksLoad = import('./inbox-checks.js').then((mod) => {
      checksModule = mod;
      return true;
    }, () => {
      checksLoad = null;
      return false;
    });
  }
  return checksLoad;
}

// Checks asked for while the module loads are answered by one redraw once
// it is in (a new model, as after a body load).
function awaitChecks(h) {
  if (h.awaitingChecks) return;
  h.awaitingChecks = true;
  loadChecks().then((ok) => {
    h.awaitingChecks = false;
    if (ok) renormalize(h);
  });
}

function checkOf(h, item) {
  if (!isObject(item) || item.gone || typeof item.sha256 !== 'string' || item.sha256 === '') return null;
  const sha = item.sha256;
  if (h.errors.has(sha)) return { tone: 'error', error: h.errors.get(sha) };
  const body = h.bodies.get(sha);
  if (body === undefined) {
    request(h, item);
    return null;
  }
  if (checksModule === null) {
    awaitChecks(h);
    return null;
  }
  return checksModule.checkItem(detectType(item, body), body, sha);
}

// A command answer whose snapshot says the store was busy (the transient
// `io` of a snapshot built without inboxes) would empty the person's view;
// the hub keeps its model and waits for the next snapshot instead. Pushes
// are always applied.
const isTransientEmpty = (s) =>
  s.available === true && s.error === 'io' && (!Array.isArray(s.inboxes) || s.inboxes.length === 0);

async function call(h, name, args) {
  if (!h.ai || typeof h.ai[name] !== 'function') return { ok: false, error: 'no_store' };
  let answer;
  try {
    answer = await h.ai[name](...args);
  } catch (e) {
    return { ok: false, error: 'io' };
  }
  if (!isObject(answer)) return { ok: false, error: 'io' };
  if (isObject(answer.snapshot) && !(h.model && h.model.available && isTransientEmpty(answer.snapshot))) {
    apply(h, answer.snapshot);
  }
  return answer;
}

// A note over the native limit is refused here, before it is sent, with how
// far over it is.
function sendNote(h, agent, id, kind, text) {
  const over = noteOver(text);
  if (over > 0) return Promise.resolve({ ok: false, error: 'note_too_long', over });
  return call(h, 'sendNote', [agent, id, kind, text]);
}

async function writeText(h, text) {
  const b = h.bridge;
  const write = isObject(b) && typeof b.writeClipboardText === 'function' ? b.writeClipboardText : null;
  if (!write) return { ok: false, error: 'clipboard' };
  try {
    const answer = await write.call(b, String(text));
    return isObject(answer) && answer.ok === true ? answer : { ok: false, error: 'clipboard' };
  } catch (e) {
    return { ok: false, error: 'clipboard' };
  }
}

// The first request asks for the short form a page starts from (`start`):
// the inbox shown first whole, the others with their open items only; the
// whole snapshot follows once the hub is started (`catchUp`).
async function askSnapshot(h, first = false) {
  try {
    return { snapshot: await (first ? h.ai.snapshot({ start: true }) : h.ai.snapshot()) };
  } catch (e) {
    return null;
  }
}

const numberOf = (s) => (isObject(s) && isObject(s.changes) && Number.isSafeInteger(s.changes.sequence) ? s.changes.sequence : null);

// The answer to the snapshot request is never abridged: it may start a new
// run of numbers, never needs one before it. One that holds inboxes in part
// is followed by the whole snapshot.
function applyAnswer(h, snapshot) {
  let s = snapshot;
  if (isObject(s) && isObject(s.changes) && s.changes.abridged !== undefined) {
    const { abridged, ...changes } = s.changes;
    s = { ...s, changes };
  }
  const part = isObject(s) && isObject(s.changes) && Array.isArray(s.changes.partial) ? s.changes.partial : [];
  h.partial = new Set(part);
  apply(h, isObject(s) ? sameAsPushed(h, s) : s);
  if (h.partial.size > 0 && h.started) catchUp(h);
}

// The whole snapshot, asked for once at a time: after a push the hub could
// not fill in, and after a first answer that held inboxes in part. It is
// applied when it comes, unless a push numbered after it was applied first.
function catchUp(h) {
  if (h.catching) return;
  h.catching = true;
  askSnapshot(h).then((got) => {
    h.catching = false;
    if (!got || !h.started) return;
    const seq = numberOf(got.snapshot);
    if (seq !== null && h.pushed && seq <= h.pushed.sequence) {
      // Older than a push applied meanwhile: asked again while the pushes
      // still leave inboxes in part.
      if (h.partial.size > 0) catchUp(h);
      return;
    }
    applyAnswer(h, got.snapshot);
  });
}

// The snapshot's own fields, beside its inboxes.
const OWN_FIELDS = ['available', 'reason', 'error', 'generation', 'runners', 'saved', 'root', 'agentsPath'];

// Whether `next` (a push filled in from the one before) is what the hub
// applied last: the very same inbox records and equal fields of its own.
function unchanged(h, next) {
  const last = h.last;
  if (!h.model || !isObject(last) || !Array.isArray(last.inboxes) || !Array.isArray(next.inboxes)) return false;
  if (last.inboxes.length !== next.inboxes.length || last.inboxes.some((x, i) => x !== next.inboxes[i])) return false;
  return OWN_FIELDS.every((k) => last[k] === next[k] || JSON.stringify(last[k]) === JSON.stringify(next[k]));
}

// A push may leave out the inboxes held in part (the hub keeps its part);
// those it names come whole. One that changes nothing the hub holds (the
// watcher saw the store's files move, as when a drop it filed was removed)
// leaves the model as it is: no listener redraws for it. Bodies whose loads
// failed for a passing reason are still tried again.
function onPush(h, payload) {
  if (!isObject(payload)) return;
  const snapshot = sameAsPushed(h, payload);
  if (snapshot === null) {
    catchUp(h);
    return;
  }
  const ch = payload.changes;
  if (snapshot !== payload && ch.inboxes.length === 0 && unchanged(h, snapshot)) {
    h.last = snapshot;
    let retry = false;
    for (const [key, code] of h.errors) {
      if (TRANSIENT.includes(code)) {
        h.errors.delete(key);
        retry = true;
      }
    }
    if (retry) schedule(h, listed(h));
    return;
  }
  if (isObject(ch) && Array.isArray(ch.inboxes) && snapshot !== payload) for (const agent of ch.inboxes) h.partial.delete(agent);
  else h.partial.clear();
  apply(h, snapshot);
}

function start(h) {
  if (h.started || !h.ai) return;
  h.started = true;
  try {
    const off = h.ai.onChanged((payload) => onPush(h, payload));
    h.unlisten = typeof off === 'function' ? off : null;
  } catch (e) {
    h.unlisten = null;
  }
  // The whole snapshot is large where the start form saves most: asked
  // once the list just mounted is on screen, so that reading it does not
  // hold up that first frame. Pushes are heard from now on all the same.
  afterFrame(() => {
    if (h.started && h.partial.size > 0) catchUp(h);
  });
}

// Runs `fn` once, after the next frame is painted; at once where nothing
// paints, and after FRAME_WAIT_MS at the latest (a hidden page draws none).
const FRAME_WAIT_MS = 250;
function afterFrame(fn) {
  if (typeof requestAnimationFrame !== 'function') return fn();
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, FRAME_WAIT_MS);
}

function stop(h) {
  const off = h.unlisten;
  h.unlisten = null;
  h.started = false;
  if (!off) return;
  try {
    off();
  } catch (e) {
    // Ending a subscription that already ended is harmless.
  }
}

function makeApi(h) {
  const api = {};
  for (const name of API) api[name] = (...args) => call(h, name, args);
  api.sendNote = (agent, id, kind, text) => sendNote(h, agent, id, kind, text);
  api.writeText = (text) => writeText(h, text);
  return Object.freeze(api);
}

export function createInbox(bridge, { now } = {}) {
  const h = createState(bridge, now);
  h.renormalize = () => renormalize(h);
  return {
    get available() {
      return h.available;
    },
    get model() {
      return h.model;
    },
    now: () => readNow(h),
    api: makeApi(h),
    // `arrived` is told the moment the answer is in, before it is applied.
    async init({ arrived } = {}) {
      if (!h.ai) return false;
      const got = await askSnapshot(h, true);
      if (!got) return false;
      if (typeof arrived === 'function') {
        try {
          arrived(got.snapshot);
        } catch (e) {
          // The hub applies the snapshot whatever its caller does.
        }
      }
      applyAnswer(h, got.snapshot);
      return h.available;
    },
    async refresh() {
      if (!h.ai) return false;
      const got = await askSnapshot(h);
      if (got) applyAnswer(h, got.snapshot);
      return h.available;
    },
    start: () => start(h),
    stop: () => stop(h),
    onChange(cb) {
      if (typeof cb !== 'function') return () => {};
      h.listeners.add(cb);
      return () => {
        h.listeners.delete(cb);
      };
    },
    bodies: Object.freeze({ get: (ref, sha256) => getBody(h, ref, sha256), peek: peekOf(h) }),
    // `get` answers null while the item's body or the checks still load (a
    // redraw follows each); `ready` resolves once the checks are in (true),
    // starting their load.
    checks: Object.freeze({ get: (item) => checkOf(h, item), ready: loadChecks }),
    counts: () => (h.available && h.model ? countsOf(h.model) : { total: 0, busy: 0, byInbox: {} }),
  };
}
