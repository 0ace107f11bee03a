// The Inbox hub: the Inbox's one link to the Agent Inbox store. It holds the
// one Model, applies every snapshot that reaches the page (the first one,
// the one in each command answer and each `agent-inbox-changed` push), loads
// item and saved bodies in the background so that verdicts appear as items
// arrive, answers verdict requests from those bodies, and lets the views
// call the store's commands through one place.
//
// No page elements and no timers: it never polls, and everything it learns
// comes from answers and pushes. Command calls never throw to the caller and
// a listener that throws never stops the others.

import {
  normalize, listing, counts as countsOf, arrivals, reviewArrivals, itemRef, detectType, checkItem, noteOver,
} from './inbox-model.js';

export const BODY_CACHE_MAX = 200;
export const LOAD_PARALLEL = 4;
export const TRANSIENT = Object.freeze(['busy', 'io']);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const API = [
  'copy', 'step', 'approve', 'sendNote', 'attachResult', 'copyLine', 'readIncoming', 'setRunBy', 'saveItem',
  'savedWrite', 'savedRemove', 'clearPrompts', 'clearClipboard', 'createInbox', 'updateAgent', 'reorderInboxes',
  'setParked', 'deleteInbox', 'setAvatar',
];

export function hasInbox(bridge) {
  return isObject(bridge) && isObject(bridge.agentInbox) && typeof bridge.agentInbox.snapshot === 'function';
}

// A command answer whose snapshot says the store was busy (the transient
// `io` of a snapshot built without inboxes) would empty the person's view;
// the hub keeps its model and waits for the next snapshot instead.
const isTransientEmpty = (s) =>
  s.available === true && s.error === 'io' && (!Array.isArray(s.inboxes) || s.inboxes.length === 0);

export function createInbox(bridge, { now } = {}) {
  const ai = hasInbox(bridge) ? bridge.agentInbox : null;
  const canRead = Boolean(ai && typeof ai.readBody === 'function');
  let clock = () => Date.now();
  if (typeof now === 'function') clock = now;
  else if (ai && typeof ai.now === 'function') clock = () => ai.now();

  const listeners = new Set();
  const bodies = new Map();
  let keep = new Set();
  const requested = new Set();
  const errors = new Map();
  const inflight = new Map();
  let last = null;
  let started = false;
  let unlisten = null;
  let pumping = 0;
  let queue = [];
  let pumpSoon = false;
  let model = null;
  let available = false;

  const readNow = () => {
    try {
      const t = Number(clock());
      return Number.isFinite(t) ? t : Date.now();
    } catch (e) {
      return Date.now();
    }
  };

  function notify(info) {
    for (const cb of [...listeners]) {
      try {
        cb(model, info);
      } catch (e) {
        // One failing listener never stops the others.
      }
    }
  }

  function trim() {
    if (bodies.size <= BODY_CACHE_MAX) return;
    let kept = 0;
    for (const key of bodies.keys()) if (keep.has(key)) kept++;
    let excess = bodies.size - kept - BODY_CACHE_MAX;
    for (const key of [...bodies.keys()]) {
      if (excess <= 0) break;
      if (keep.has(key)) continue;
      bodies.delete(key);
      excess--;
    }
  }

  function cache(key, text) {
    bodies.delete(key);
    bodies.set(key, text);
    trim();
  }

  const peek = (sha) => (typeof sha === 'string' ? bodies.get(sha) : undefined);
  const busyWith = (sha) => bodies.has(sha) || errors.has(sha) || inflight.has(sha);

  // The listed items of every inbox, waiting ones first.
  function listed() {
    const waiting = [];
    const other = [];
    if (!model || model.available !== true) return { waiting, other };
    const t = readNow();
    for (const inbox of model.inboxes) {
      for (const it of listing(inbox, t).flat) {
        if (it.gone || !it.sha256) continue;
        (it.state === 'waiting' ? waiting : other).push(it);
      }
    }
    return { waiting, other };
  }

  function schedule(wanted) {
    if (!canRead) return;
    const jobs = [];
    const seen = new Set();
    const add = (sha, ref) => {
      if (!sha || seen.has(sha) || busyWith(sha)) return;
      seen.add(sha);
      jobs.push({ sha, ref });
    };
    for (const it of wanted.waiting) add(it.sha256, itemRef(it));
    for (const it of wanted.other) add(it.sha256, itemRef(it));
    for (const s of model.saved) if (s.sha256) add(s.sha256, s.ref);
    queue = jobs;
    pump();
  }

  function apply(snapshot) {
    const prev = model;
    last = snapshot;
    for (const [key, code] of errors) if (TRANSIENT.includes(code)) errors.delete(key);
    model = normalize(snapshot, { body: peek });
    available = model.available === true;
    const wanted = listed();
    keep = new Set([...wanted.waiting, ...wanted.other].map((it) => it.sha256));
    requested.clear();
    trim();
    notify({
      arrivals: prev ? arrivals(prev, model) : [],
      reviews: prev ? reviewArrivals(prev, model) : [],
      checks: false,
    });
    schedule(wanted);
  }

  // After a body load: types and checks that depend on bodies appear.
  function renormalize() {
    if (last === null) return;
    model = normalize(last, { body: peek });
    available = model.available === true;
    notify({ arrivals: [], reviews: [], checks: true });
  }

  function load(ref, key) {
    const running = inflight.get(key);
    if (running) return running;
    const p = (async () => {
      let answer;
      try {
        answer = await ai.readBody(ref);
      } catch (e) {
        answer = { ok: false, error: 'io' };
      }
      if (isObject(answer) && answer.ok === true && typeof answer.text === 'string') {
        const sha = typeof answer.sha256 === 'string' && answer.sha256 !== '' ? answer.sha256 : key;
        cache(sha, answer.text);
        if (sha !== key) cache(key, answer.text);
        errors.delete(key);
        return { ok: true, text: answer.text };
      }
      const error = isObject(answer) && typeof answer.error === 'string' && answer.error !== '' ? answer.error : 'io';
      errors.set(key, error);
      return { ok: false, error };
    })().finally(() => inflight.delete(key));
    inflight.set(key, p);
    return p;
  }

  function pump() {
    while (pumping < LOAD_PARALLEL && queue.length > 0) {
      const job = queue.shift();
      if (busyWith(job.sha)) continue;
      pumping++;
      load(job.ref, job.sha).then(() => {
        pumping--;
        renormalize();
        pump();
      });
    }
  }

  function pumpLater() {
    if (pumpSoon) return;
    pumpSoon = true;
    Promise.resolve().then(() => {
      pumpSoon = false;
      pump();
    });
  }

  function request(item) {
    const sha = item.sha256;
    if (!canRead || requested.has(sha) || busyWith(sha)) return;
    requested.add(sha);
    queue.unshift({ sha, ref: isObject(item.ref) ? item.ref : itemRef(item) });
    pumpLater();
  }

  async function call(name, args) {
    if (!ai || typeof ai[name] !== 'function') return { ok: false, error: 'no_store' };
    let answer;
    try {
      answer = await ai[name](...args);
    } catch (e) {
      return { ok: false, error: 'io' };
    }
    if (!isObject(answer)) return { ok: false, error: 'io' };
    if (isObject(answer.snapshot) && !(model && model.available && isTransientEmpty(answer.snapshot))) {
      apply(answer.snapshot);
    }
    return answer;
  }

  const api = {};
  for (const name of API) api[name] = (...args) => call(name, args);
  // A note over the native limit is refused here, before it is sent, with
  // how far over it is.
  api.sendNote = (agent, id, kind, text) => {
    const over = noteOver(text);
    if (over > 0) return Promise.resolve({ ok: false, error: 'note_too_long', over });
    return call('sendNote', [agent, id, kind, text]);
  };
  api.writeText = async (text) => {
    const write = isObject(bridge) && typeof bridge.writeClipboardText === 'function' ? bridge.writeClipboardText : null;
    if (!write) return { ok: false, error: 'clipboard' };
    try {
      const answer = await write.call(bridge, String(text));
      return isObject(answer) && answer.ok === true ? answer : { ok: false, error: 'clipboard' };
    } catch (e) {
      return { ok: false, error: 'clipboard' };
    }
  };
  Object.freeze(api);

  async function ask() {
    try {
      return { snapshot: await ai.snapshot() };
    } catch (e) {
      return null;
    }
  }

  const hub = {
    get available() {
      return available;
    },
    get model() {
      return model;
    },
    now: readNow,
    api,
    async init() {
      if (!ai) return false;
      const got = await ask();
      if (!got) return false;
      apply(got.snapshot);
      return available;
    },
    async refresh() {
      if (!ai) return false;
      const got = await ask();
      if (got) apply(got.snapshot);
      return available;
    },
    start() {
      if (started || !ai) return;
      started = true;
      try {
        const off = ai.onChanged((payload) => {
          if (isObject(payload)) apply(payload);
        });
        unlisten = typeof off === 'function' ? off : null;
      } catch (e) {
        unlisten = null;
      }
    },
    stop() {
      const off = unlisten;
      unlisten = null;
      started = false;
      if (off) {
        try {
          off();
        } catch (e) {
          // Ending a subscription that already ended is harmless.
        }
      }
    },
    onChange(cb) {
      if (typeof cb !== 'function') return () => {};
      listeners.add(cb);
      return () => {
        listeners.delete(cb);
      };
    },
    bodies: Object.freeze({
      async get(ref, sha256) {
        if (!canRead) return { ok: false, error: 'no_store' };
        const sha = typeof sha256 === 'string' && sha256 !== '' ? sha256 : null;
        if (sha && bodies.has(sha)) return { ok: true, text: bodies.get(sha) };
        let key = sha;
        if (!key) {
          try {
            key = `ref:${JSON.stringify(ref)}`;
          } catch (e) {
            key = 'ref:';
          }
        }
        const shared = inflight.has(key);
        const result = await load(ref, key);
        if (!shared) {
          if (!sha && result.ok) bodies.delete(key);
          renormalize();
        }
        return result;
      },
      peek,
    }),
    checks: Object.freeze({
      get(item) {
        if (!isObject(item) || item.gone || typeof item.sha256 !== 'string' || item.sha256 === '') return null;
        const sha = item.sha256;
        if (errors.has(sha)) return { tone: 'error', error: errors.get(sha) };
        const body = bodies.get(sha);
        if (body === undefined) {
          request(item);
          return null;
        }
        return checkItem(detectType(item, body), body, sha);
      },
    }),
    counts() {
      if (!available || !model) return { total: 0, busy: 0, byInbox: {} };
      return countsOf(model);
    },
  };
  return hub;
}
