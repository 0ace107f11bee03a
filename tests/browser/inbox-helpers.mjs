// The Inbox tab's browser tests: an in-memory Agent Inbox store behind the
// injected bridge, answering as the native commands do (every change answers
// {ok, snapshot} or {ok: false, error}), pushing `agent-inbox-changed`, and
// able to hold or fail a call. The page's clock is the store's (`now`).

import { openPage } from './harness.mjs';

export const T0 = Date.parse('2026-03-02T10:00:00Z');

// Runs in the page. `cfg` {inboxes, saved, runners, root, now, startForm}:
// inbox records {agent, name, items: [{id, title, body, state, step, ...}],
// ...}. `startForm`: the first ask is answered as the native start form (the
// first inbox whole, the others with their counts only) and the whole
// snapshot after it waits for `release('snapshot-whole')`.
function fakeStore(cfg) {
  const hex = (s) => {
    let out = '';
    let h1 = 0x811c9dc5;
    for (let round = 0; round < 8; round++) {
      for (let i = 0; i < s.length; i++) h1 = Math.imul(h1 ^ s.charCodeAt(i), 16777619) >>> 0;
      h1 = Math.imul(h1 ^ round, 16777619) >>> 0;
      out += h1.toString(16).padStart(8, '0');
    }
    return out;
  };
  const iso = (t) => new Date(t).toISOString();
  const st = {
    now: cfg.now,
    generation: 1,
    runners: cfg.runners || ['Claude Code', 'Cursor'],
    root: cfg.root === undefined ? '/tmp/zelk-store' : cfg.root,
    inboxes: [],
    saved: [],
    nextCommand: 1,
    clipboard: null,
    held: {},
    fails: {},
    listeners: [],
    calls: [],
    attached: [],
  };
  const bodyItem = (agent, it) => {
    const body = it.body === undefined ? `SELECT ${it.id};` : it.body;
    return {
      id: it.id, title: it.title || `Item ${it.id}`, timestamp: it.timestamp || iso(st.now - 60000), body,
      sha256: hex(body), byteLength: new TextEncoder().encode(body).length, queued: it.queued !== false && (it.state || 'waiting') === 'waiting',
      pinned: false, runId: it.runId || null, state: it.state || 'waiting', step: it.step || null, agent,
    };
  };
  const addInbox = (x, i) => ({
    agent: x.agent, name: x.name || x.agent, avatar: x.avatar || null, parked: !!x.parked, hotkey: x.hotkey || null,
    digit: x.parked ? null : String(i + 1), runBy: x.runBy || 'me', error: null, runs: x.runs || [],
    items: (x.items || []).map((it) => bodyItem(x.agent, it)),
  });
  st.inboxes = (cfg.inboxes || []).map(addInbox);
  st.saved = (cfg.saved || []).map((s) => ({ ...s, sha256: hex(s.body), byteLength: s.body.length }));
  const renumber = () => {
    let d = 1;
    for (const x of st.inboxes) x.digit = x.parked ? null : d <= 9 ? String(d++) : null;
  };
  const snapshot = () => ({
    available: true, reason: null, error: null, generation: st.generation, runners: st.runners,
    root: st.root, agentsPath: st.root ? `${st.root}/AGENTS.md` : null,
    inboxes: st.inboxes.map((x) => ({
      ...x, queue: x.items.filter((it) => it.state === 'waiting').map((it) => it.id),
      items: x.items.map(({ body, agent, ...rest }) => ({ ...rest, queued: rest.state === 'waiting' })),
    })),
    saved: st.saved.map(({ body, ...rest }) => rest),
  });
  let numbered = 0;
  if (cfg.startForm) {
    let release;
    const promise = new Promise((r) => { release = r; });
    st.held['snapshot-whole'] = { promise, release };
  }
  const askSnapshot = async (opts) => {
    if (!cfg.startForm) return snapshot();
    const s = snapshot();
    const others = s.inboxes.slice(1).map((x) => x.agent);
    if (opts && opts.start === true) {
      const open = (x) => x.items.filter((it) => it.state === 'waiting' || it.state === 'review').length;
      s.inboxes = s.inboxes.map((x, i) => (i === 0 ? x : { ...x, queue: [], items: [], runs: [], count: open(x) }));
      numbered += 1;
      return { ...s, changes: { sequence: numbered, inboxes: s.inboxes.map((x) => x.agent), partial: others } };
    }
    const held = st.held['snapshot-whole'];
    if (held) await held.promise;
    numbered += 1;
    return { ...s, changes: { sequence: numbered, inboxes: others } };
  };
  const inboxOf = (agent) => st.inboxes.find((x) => x.agent === agent);
  const itemOf = (agent, id) => {
    const x = inboxOf(agent);
    return x ? x.items.find((it) => it.id === id) : null;
  };
  const stepOf = (it) => {
    it.step ||= { type: null, state: it.state, stateAt: iso(st.now), copiedAt: null, runBy: null, approvedAt: null, runningAt: null, reviewAt: null, doneAt: null, notes: [], result: null };
    return it.step;
  };
  const setState = (it, state) => {
    it.state = state;
    const s = stepOf(it);
    s.state = state;
    s.stateAt = iso(st.now);
  };
  const changed = () => {
    st.generation += 1;
    return { ok: true, snapshot: snapshot() };
  };
  const fail = (error) => ({ ok: false, error });
  const bodyOfRef = (ref) => {
    if (ref.kind === 'item' || ref.kind === 'pin') {
      const it = itemOf(ref.agent, ref.id);
      if (it) return it.body;
    }
    const s = st.saved.find((x) => JSON.stringify(x.ref) === JSON.stringify(ref));
    return s ? s.body : null;
  };
  const ops = {
    snapshot: (opts) => askSnapshot(opts),
    now: () => st.now,
    readBody(ref) {
      const body = bodyOfRef(ref);
      return body === null ? fail('unknown_id') : { ok: true, text: body, sha256: hex(body), byteLength: body.length };
    },
    copy(ref) {
      const body = bodyOfRef(ref);
      if (body === null) return fail('unknown_id');
      st.clipboard = body;
      if (ref.kind === 'item') {
        const it = itemOf(ref.agent, ref.id);
        if (it.state === 'waiting' || it.state === 'copied') {
          setState(it, 'copied');
          it.step.copiedAt = iso(st.now);
        }
      }
      return changed();
    },
    step(agent, id, action) {
      const it = itemOf(agent, id);
      if (!it) return fail('unknown_id');
      const to = { done: 'done', reopen: 'waiting', undo_note: 'waiting', take_back: 'waiting', discard: 'waiting', remove_result: 'copied' }[action];
      if (!to) return fail('bad_args');
      if (action === 'remove_result') it.step.result = null;
      setState(it, to);
      return changed();
    },
    approve(agent, ids) {
      const x = inboxOf(agent);
      if (!x) return fail('unknown_id');
      if (x.runBy === 'me') return fail('not_runner');
      for (const id of ids) {
        const it = itemOf(agent, id);
        setState(it, 'approved');
        it.step.runBy = x.runBy;
        it.step.approvedAt = iso(st.now);
      }
      return changed();
    },
    sendNote(agent, id, kind, text) {
      const it = itemOf(agent, id);
      if (!it) return fail('unknown_id');
      setState(it, 'sent');
      it.step.notes = [...(it.step.notes || []), { kind, text, sentAt: iso(st.now), undoableUntil: iso(st.now + 300000) }];
      return changed();
    },
    attachResult(a) {
      const it = itemOf(a.agent, a.id);
      if (!it) return fail('unknown_id');
      st.attached.push(a);
      const sha = hex(a.text);
      stepOf(it).result = {
        path: `${st.root}/results/${a.agent}/${a.id}.${a.ext}`, sha256: sha, byteLength: a.text.length, ext: a.ext,
        source: a.source, by: a.source === 'runner' ? it.step.runBy : 'me', redaction: a.redaction, attachedAt: iso(st.now), approvedAt: a.approve ? iso(st.now) : null, lineCopiedAt: null,
      };
      if (a.approve) setState(it, 'done');
      return { ...changed(), sha256: sha, path: it.step.result.path };
    },
    copyLine(agent, id) {
      const it = itemOf(agent, id);
      if (!it || !it.step || !it.step.result) return fail('bad_state');
      it.step.result.lineCopiedAt = iso(st.now);
      st.clipboard = `inbox result ${agent} #${id} ${it.step.result.sha256.slice(0, 8)}`;
      if (it.state !== 'sent') setState(it, 'done');
      return changed();
    },
    readIncoming(agent, id) {
      const it = itemOf(agent, id);
      return it && it.incoming ? { ok: true, text: it.incoming, by: it.step.runBy, byteLength: it.incoming.length } : fail('unknown_id');
    },
    setRunBy(agent, runBy) {
      inboxOf(agent).runBy = runBy;
      return changed();
    },
    saveItem(agent, id) {
      const it = itemOf(agent, id);
      st.saved.push({ ref: { kind: 'pin', agent, id }, title: it.title, origin: agent, timestamp: it.timestamp, sha256: it.sha256, byteLength: it.byteLength, hotkey: null, inHistory: true, body: it.body });
      return changed();
    },
    savedWrite(ref, title, body) {
      if (!title.trim()) return fail('bad_title');
      if (!body) return fail('empty_body');
      let s = ref ? st.saved.find((x) => JSON.stringify(x.ref) === JSON.stringify(ref)) : null;
      if (!s) {
        s = { ref: { kind: 'command', id: st.nextCommand++ }, origin: null, timestamp: iso(st.now), hotkey: null, inHistory: false };
        st.saved.push(s);
      }
      Object.assign(s, { title, body, sha256: hex(body), byteLength: body.length });
      return { ...changed(), ref: s.ref };
    },
    savedRemove(ref) {
      st.saved = st.saved.filter((x) => JSON.stringify(x.ref) !== JSON.stringify(ref));
      return changed();
    },
    clearPrompts() {
      for (const x of st.inboxes) x.items = [];
      return changed();
    },
    clearClipboard() {
      st.clipboard = '';
      return { ok: true };
    },
    createInbox(name) {
      const agent = name.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'agent';
      if (st.inboxes.some((x) => x.name.toLowerCase() === name.trim().toLowerCase())) return fail('name_taken');
      st.inboxes.push(addInbox({ agent, name: name.trim() }, st.inboxes.length));
      renumber();
      return { ...changed(), agent };
    },
    updateAgent(agent, name) {
      const n = name.trim();
      if (!n || n.length > 40) return fail('bad_name');
      if (st.inboxes.some((x) => x.agent !== agent && x.name.toLowerCase() === n.toLowerCase())) return fail('name_taken');
      inboxOf(agent).name = n;
      return changed();
    },
    reorderInboxes(order) {
      const rest = st.inboxes.filter((x) => !order.includes(x.agent));
      st.inboxes = [...order.map(inboxOf), ...rest];
      renumber();
      return changed();
    },
    setParked(agent, parked) {
      inboxOf(agent).parked = parked;
      renumber();
      return changed();
    },
    deleteInbox(agent) {
      st.inboxes = st.inboxes.filter((x) => x.agent !== agent);
      renumber();
      return changed();
    },
    setAvatar(agent, avatar, png) {
      inboxOf(agent).avatar = avatar && avatar.kind === 'image' ? { kind: 'image', src: `data:image/png;base64,${png}` } : avatar;
      return changed();
    },
  };
  const ai = { onChanged: (cb) => { st.listeners.push(cb); return () => { st.listeners = st.listeners.filter((x) => x !== cb); }; } };
  for (const [name, fn] of Object.entries(ops)) {
    ai[name] = async (...args) => {
      if (name !== 'now') st.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (st.held[name]) await st.held[name].promise;
      if (st.fails[name]) {
        const code = st.fails[name];
        delete st.fails[name];
        return fail(code);
      }
      return fn(...args);
    };
  }
  ai.now = () => st.now;
  window.__inbox = {
    st,
    push: () => { st.generation += 1; const s = snapshot(); for (const cb of st.listeners) cb(s); },
    drop(agent, it) {
      inboxOf(agent).items.push(bodyItem(agent, it));
      window.__inbox.push();
    },
    hold(name) {
      let release;
      const promise = new Promise((r) => { release = r; });
      st.held[name] = { promise, release };
    },
    release(name) {
      const x = st.held[name];
      delete st.held[name];
      if (x) x.release();
    },
    fail(name, code) {
      st.fails[name] = code;
    },
    calls: (name) => st.calls.filter((c) => c.name === name).map((c) => c.args),
    setRunner(agent, id, text) {
      const it = itemOf(agent, id);
      setState(it, 'review');
      it.step.runBy = inboxOf(agent).runBy;
      it.step.reviewAt = iso(st.now);
      it.incoming = text;
      window.__inbox.push();
    },
  };
  const install = (b) => {
    if (!b) return;
    b.agentInbox = ai;
    b.readClipboardText = async () => (st.clipboard ? { ok: true, text: st.clipboard } : { ok: false, reason: 'empty' });
    b.writeClipboardText = async (text) => {
      st.clipboard = text;
      st.calls.push({ name: 'writeClipboardText', args: [text] });
      return { ok: true };
    };
  };
  window.__onBridge(install);
}

// Opens the page on the Inbox with the store `cfg`; `opts.nativeState` is
// the native state the page boots with (docked, for one).
export function openInbox(browser, server, cfg = {}, opts = {}) {
  const wrapped = withInitScript(browser, fakeStore, { now: T0, ...cfg });
  const page = { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'prerun' }) } };
  if (opts.nativeState) page.nativeState = opts.nativeState;
  return openPage(wrapped, server, page, opts)
    .then(async (r) => {
      await r.page.waitForSelector('#switcher .sw[data-tool="inbox"]');
      if (opts.open !== false) {
        await r.page.click('#switcher .sw[data-tool="inbox"]');
        await r.page.waitForSelector('.ib:not([hidden])');
      }
      return r;
    });
}

export const flashSays = (page, text) =>
  page.waitForFunction((t) => [...document.querySelectorAll('#toast, .foot-flash, [data-flash], .foot-status')].some((e) => e.textContent.includes(t)), text, { timeout: 10000 });

export const storeCalls = (page, name) => page.evaluate((n) => window.__inbox.calls(n), name);

export const item = (id, over = {}) => ({ id, title: `Query ${id}`, body: `SELECT name FROM people WHERE id = ${id};`, ...over });

// Runs in the page first: `__onBridge(install)` calls `install` with the
// injected bridge as soon as it is there.
function bridgeHook() {
  window.__onBridge = (install) => {
    if (window.__ZELK_BRIDGE__) {
      install(window.__ZELK_BRIDGE__);
      return;
    }
    let b;
    Object.defineProperty(window, '__ZELK_BRIDGE__', {
      configurable: true,
      get: () => b,
      set: (x) => {
        b = x;
        if (x) install(x);
      },
    });
  };
}

// A browser whose new contexts run `fn(arg)` in every page before it boots,
// with `__onBridge` at hand.
export function withInitScript(browser, fn, arg) {
  return {
    newContext: async (o) => {
      const c = await browser.newContext(o);
      await c.addInitScript(bridgeHook);
      await c.addInitScript(fn, arg);
      return c;
    },
  };
}
