// The Inbox hub, in its first form: it asks for the store's snapshot, keeps
// whether the store is available and the list of inboxes, and follows the
// store's changes. Items, bodies and checks come with the Inbox model.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function normalize(snapshot) {
  const inboxes = Array.isArray(snapshot.inboxes) ? snapshot.inboxes : [];
  return {
    available: snapshot.available === true,
    error: typeof snapshot.error === 'string' ? snapshot.error : null,
    inboxes: inboxes
      .filter((x) => isObject(x) && typeof x.agent === 'string' && x.agent !== '')
      .map((x) => ({
        agent: x.agent,
        name: typeof x.name === 'string' && x.name !== '' ? x.name : x.agent,
        avatar: x.avatar === undefined ? null : x.avatar,
        digit: typeof x.digit === 'string' ? x.digit : null,
        parked: x.parked === true,
        waiting: Array.isArray(x.queue) ? x.queue.length : 0,
      })),
  };
}

export function createInbox(bridge) {
  const api = bridge && isObject(bridge.agentInbox) ? bridge.agentInbox : null;
  const listeners = new Set();
  let available = false;
  let model = null;
  let started = false;

  function apply(snapshot) {
    if (!isObject(snapshot)) return;
    model = normalize(snapshot);
    available = model.available;
    const info = { arrivals: [], reviews: [], checks: [] };
    for (const cb of [...listeners]) {
      try {
        cb(model, info);
      } catch (e) {
        // One failing listener never breaks another.
      }
    }
  }

  return {
    get available() {
      return available;
    },
    get model() {
      return model;
    },
    async init() {
      if (!api || typeof api.snapshot !== 'function') return false;
      try {
        apply(await api.snapshot());
      } catch (e) {
        return false;
      }
      return available;
    },
    start() {
      if (started || !api || typeof api.onChanged !== 'function') return;
      started = true;
      api.onChanged((payload) => apply(payload));
    },
    onChange(cb) {
      if (typeof cb !== 'function') return () => {};
      listeners.add(cb);
      return () => listeners.delete(cb);
    },
    counts() {
      const byInbox = {};
      let total = 0;
      if (available && model) {
        for (const x of model.inboxes) {
          if (x.parked) continue;
          byInbox[x.agent] = x.waiting;
          total += x.waiting;
        }
      }
      return { total, busy: total, byInbox };
    },
  };
}
