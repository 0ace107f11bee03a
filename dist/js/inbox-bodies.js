// The Inbox hub's bodies: the cache of item and saved bodies, and the
// background loads that fill it, a few at a time, waiting items first.
// Works on the hub's state record (see inbox-bridge.js); a load that
// changes what the checks can see asks the hub for a new model through
// `h.renormalize`.

import { itemRef } from './inbox-normalize.js';
import { isObject } from './inbox-constants.js';

export const BODY_CACHE_MAX = 200;
export const LOAD_PARALLEL = 4;
export const RENORM_MIN = 32;

// Bodies: at most BODY_CACHE_MAX that no listed item needs; a listed item's
// body is never removed while it is listed.

// `unkept` counts the cached bodies that no listed item needs, so a load
// into a large cache costs no pass over it.
export function countUnkept(h) {
  let n = 0;
  for (const key of h.bodies.keys()) if (!h.keep.has(key)) n++;
  h.unkept = n;
}

export function trim(h) {
  let excess = h.unkept - BODY_CACHE_MAX;
  if (excess <= 0) return;
  for (const key of [...h.bodies.keys()]) {
    if (excess <= 0) break;
    if (h.keep.has(key)) continue;
    h.bodies.delete(key);
    h.unkept--;
    excess--;
  }
}

function cache(h, key, text) {
  if (!h.bodies.has(key) && !h.keep.has(key)) h.unkept++;
  h.bodies.delete(key);
  h.bodies.set(key, text);
  trim(h);
}

function uncache(h, key) {
  if (h.bodies.delete(key) && !h.keep.has(key)) h.unkept--;
}

export const peekOf = (h) => (sha) => (typeof sha === 'string' ? h.bodies.get(sha) : undefined);
const busyWith = (h, sha) => h.bodies.has(sha) || h.errors.has(sha) || h.inflight.has(sha);

// The wanted list becomes the queue: waiting items, the other listed items,
// then saved entries; each body once.
export function schedule(h, wanted) {
  if (!h.canRead) return;
  const jobs = [];
  const seen = new Set();
  const add = (sha, ref) => {
    if (!sha || seen.has(sha) || busyWith(h, sha)) return;
    seen.add(sha);
    jobs.push({ sha, ref });
  };
  for (const it of wanted.waiting) add(it.sha256, itemRef(it));
  for (const it of wanted.other) add(it.sha256, itemRef(it));
  for (const s of h.model.saved) if (s.sha256) add(s.sha256, s.ref);
  h.queue = jobs;
  h.asked = 0; // a new snapshot drops the loads checks asked for
  pump(h);
}

async function readBody(h, ref, key) {
  let answer;
  try {
    answer = await h.ai.readBody(ref);
  } catch (e) {
    answer = { ok: false, error: 'io' };
  }
  if (isObject(answer) && answer.ok === true && typeof answer.text === 'string') {
    const sha = typeof answer.sha256 === 'string' && answer.sha256 !== '' ? answer.sha256 : key;
    cache(h, sha, answer.text);
    if (sha !== key) cache(h, key, answer.text);
    h.errors.delete(key);
    return { ok: true, text: answer.text };
  }
  const error = isObject(answer) && typeof answer.error === 'string' && answer.error !== '' ? answer.error : 'io';
  h.errors.set(key, error);
  return { ok: false, error };
}

// One load per key at a time: a second caller shares the running one.
function load(h, ref, key) {
  const running = h.inflight.get(key);
  if (running) return running;
  const p = readBody(h, ref, key).finally(() => h.inflight.delete(key));
  h.inflight.set(key, p);
  return p;
}

// Background loads redraw in batches: after the first load of a run, then
// after every batch (at least 32 loads, or a sixteenth of the listed bodies),
// and when the queue runs dry; bodies that checks asked for redraw as soon as
// the last of them has arrived (at once for the one open item). So a
// store of many listed items is normalized a bounded number of times while
// its bodies load, not once per body.
function batchOf(h) {
  return Math.max(RENORM_MIN, Math.ceil(h.keep.size / 16));
}

function loaded(h, job) {
  h.unseen += 1;
  if (job.asked) h.asked = Math.max(0, h.asked - 1);
  const idle = h.pumping === 0 && h.queue.length === 0;
  if ((job.asked && h.asked === 0) || idle || h.unseen % batchOf(h) === 1) h.renormalize();
  if (idle) h.unseen = 0;
}

function pump(h) {
  while (h.pumping < LOAD_PARALLEL && h.queue.length > 0) {
    const job = h.queue.shift();
    if (busyWith(h, job.sha)) continue;
    h.pumping++;
    load(h, job.ref, job.sha).then(() => {
      h.pumping--;
      loaded(h, job);
      pump(h);
    });
  }
}

// Runs the pump once the current call has returned.
function pumpLater(h) {
  if (h.pumpSoon) return;
  h.pumpSoon = true;
  Promise.resolve().then(() => {
    h.pumpSoon = false;
    pump(h);
  });
}

// A body a check asked for goes to the front of the queue, once per snapshot,
// so a render cannot start a loop of loads.
export function request(h, item) {
  const sha = item.sha256;
  if (!h.canRead || h.requested.has(sha) || busyWith(h, sha)) return;
  h.requested.add(sha);
  h.asked += 1;
  h.queue.unshift({ sha, ref: isObject(item.ref) ? item.ref : itemRef(item), asked: true });
  pumpLater(h);
}

export async function getBody(h, ref, sha256) {
  if (!h.canRead) return { ok: false, error: 'no_store' };
  const sha = typeof sha256 === 'string' && sha256 !== '' ? sha256 : null;
  if (sha && h.bodies.has(sha)) return { ok: true, text: h.bodies.get(sha) };
  let key = sha;
  if (!key) {
    try {
      key = `ref:${JSON.stringify(ref)}`;
    } catch (e) {
      key = 'ref:';
    }
  }
  const shared = h.inflight.has(key);
  const result = await load(h, ref, key);
  if (!shared) {
    // A body loaded without a hash stays only under the hash it came with.
    if (!sha && result.ok) uncache(h, key);
    h.renormalize();
  }
  return result;
}
