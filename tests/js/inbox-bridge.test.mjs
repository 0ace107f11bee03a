import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createInbox, hasInbox, BODY_CACHE_MAX, LOAD_PARALLEL } from '../../dist/js/inbox-bridge.js';
import { NOTE_MAX } from '../../dist/js/inbox-model.js';
import { makeSnapshot, bodyAnswers } from './fixtures/inbox/snapshot.mjs';

const NOW = Date.UTC(2026, 0, 5, 12);
const SHA = (n) => n.toString(16).padStart(64, '0');
// Let every settled promise run its callbacks (no timers, no waiting).
const settle = () => new Promise((resolve) => setImmediate(resolve));

const item = (id, over = {}) => ({
  id, title: `Item ${id}`, timestamp: '2026-01-05T11:00:00Z', sha256: SHA(id), byteLength: 1, queued: true,
  pinned: false, runId: null, state: 'waiting', step: null, ...over,
});
const snap = (items, over = {}) => ({
  available: true, reason: null, error: null, generation: 1, runners: ['Cursor'],
  inboxes: [{ agent: 'h', name: 'Helper', avatar: null, parked: false, hotkey: null, digit: '1', runBy: 'me', error: null, queue: items.filter((x) => x.queued).map((x) => x.id), items, runs: [] }],
  saved: [], root: '/r', agentsPath: null, ...over,
});

// A scripted bridge. `snapshot` answers the next value of `snapshots` (an
// Error rejects); body reads wait until the test settles them; commands
// answer `answers[name]` (a function of the arguments, or a value).
function fakeBridge({ snapshots = [], answers = {}, onChanged = true, readBody = true, now } = {}) {
  const calls = [];
  const reads = [];
  let pushed = null;
  let unsubscribed = 0;
  const agentInbox = {
    async snapshot() {
      calls.push(['snapshot']);
      const next = snapshots.length > 1 ? snapshots.shift() : snapshots[0];
      if (next instanceof Error) throw next;
      return next;
    },
  };
  if (onChanged) {
    agentInbox.onChanged = (cb) => {
      calls.push(['onChanged']);
      pushed = cb;
      return () => {
        unsubscribed++;
        pushed = null;
      };
    };
  }
  if (readBody) {
    agentInbox.readBody = (ref) => {
      calls.push(['readBody', ref]);
      return new Promise((resolve) => reads.push({ ref, resolve }));
    };
  }
  if (now) agentInbox.now = now;
  for (const name of ['copy', 'step', 'approve', 'sendNote', 'attachResult', 'copyLine', 'readIncoming', 'setRunBy', 'saveItem', 'savedWrite', 'savedRemove', 'clearPrompts', 'clearClipboard', 'createInbox', 'updateAgent', 'reorderInboxes', 'setParked', 'deleteInbox', 'setAvatar']) {
    agentInbox[name] = async (...args) => {
      calls.push([name, ...args]);
      const a = answers[name];
      return typeof a === 'function' ? a(...args) : a === undefined ? { ok: true } : a;
    };
  }
  const bridge = {
    agentInbox,
    writeClipboardText: async (text) => {
      calls.push(['writeClipboardText', text]);
      return answers.writeClipboardText || { ok: true };
    },
  };
  return {
    bridge, calls, reads,
    push: (payload) => pushed && pushed(payload),
    get subscribed() { return pushed !== null; },
    get unsubscribed() { return unsubscribed; },
    // Answers the oldest pending read by its ref from `bodies` (sha -> text).
    answer(i, value) {
      const [r] = reads.splice(i, 1);
      r.resolve(value);
      return r.ref;
    },
  };
}

const clock = () => NOW;
const hubOf = (fake, opts = {}) => createInbox(fake.bridge, { now: clock, ...opts });

describe('the hub without a store', () => {
  test('hasInbox', () => {
    const cases = [
      [null, false], [{}, false], [{ agentInbox: null }, false], [{ agentInbox: {} }, false],
      [{ agentInbox: { snapshot: 1 } }, false], [{ agentInbox: { snapshot() {} } }, true],
    ];
    for (const [b, want] of cases) assert.equal(hasInbox(b), want);
  });

  test('stays unavailable and answers no_store', async () => {
    const writes = [];
    const hub = createInbox({ agentInbox: null, writeClipboardText: async (t) => { writes.push(t); return { ok: true }; } });
    assert.equal(await hub.init(), false);
    assert.equal(await hub.refresh(), false);
    hub.start();
    hub.stop();
    assert.equal(hub.model, null);
    assert.equal(hub.available, false);
    assert.deepEqual(await hub.api.copy({ kind: 'item', agent: 'h', id: 1 }), { ok: false, error: 'no_store' });
    assert.deepEqual(await hub.api.deleteInbox('h'), { ok: false, error: 'no_store' });
    assert.deepEqual(await hub.bodies.get({ kind: 'command', id: 1 }, SHA(1)), { ok: false, error: 'no_store' });
    assert.equal(hub.checks.get({ agent: 'h', id: 1, sha256: SHA(1) }), null);
    assert.deepEqual(hub.counts(), { total: 0, busy: 0, byInbox: {} });
    assert.deepEqual(await hub.api.writeText(42), { ok: true });
    assert.deepEqual(writes, ['42']);
    const bare = createInbox(undefined);
    assert.deepEqual(await bare.api.writeText('x'), { ok: false, error: 'clipboard' });
    assert.equal(typeof bare.now(), 'number');
  });
});

describe('snapshots', () => {
  test('init, refresh and failures', async () => {
    const fake = fakeBridge({ snapshots: [new Error('down'), snap([item(1)]), new Error('down again'), snap([item(1), item(2)])] });
    const hub = hubOf(fake);
    assert.equal(await hub.init(), false);
    assert.equal(hub.model, null);
    assert.equal(await hub.init(), true);
    const first = hub.model;
    assert.equal(first.inboxes[0].items.length, 1);
    assert.equal(await hub.refresh(), true, 'a failing refresh keeps the last model');
    assert.equal(hub.model, first);
    assert.equal(await hub.refresh(), true);
    assert.notEqual(hub.model, first, 'the model is replaced, never changed in place');
    assert.equal(first.inboxes[0].items.length, 1);
    assert.deepEqual(hub.counts(), { total: 2, busy: 1, byInbox: { h: 2 } });
    assert.equal((await createInbox(fakeBridge({ snapshots: ['nonsense'] }).bridge).init()), false);
  });

  test('listeners get arrivals and reviews; a throwing listener stops no other', async () => {
    const fake = fakeBridge({ snapshots: [snap([item(1), item(2, { state: 'running', queued: false })])] });
    const hub = hubOf(fake);
    const seen = [];
    hub.onChange(() => { throw new Error('broken view'); });
    const off = hub.onChange((model, info) => seen.push([model, info]));
    assert.equal(typeof hub.onChange('x'), 'function');
    await hub.init();
    assert.deepEqual(seen[0][1], { arrivals: [], reviews: [], checks: false });
    hub.start();
    fake.push(snap([item(1), item(2, { state: 'review', queued: false, step: { state: 'review', runBy: 'Cursor' } }), item(3)]));
    assert.equal(seen.length, 2);
    assert.equal(seen[1][0], hub.model);
    assert.deepEqual(seen[1][1], { arrivals: [{ agent: 'h', ids: [3] }], reviews: [{ agent: 'h', id: 2, runner: 'Cursor' }], checks: false });
    off();
    fake.push(snap([]));
    assert.equal(seen.length, 2);
  });

  test('pushes: objects applied, anything else ignored; start once, stop and start again', async () => {
    const fake = fakeBridge({ snapshots: [snap([item(1)])] });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    hub.start();
    assert.equal(fake.calls.filter((c) => c[0] === 'onChanged').length, 1);
    const model = hub.model;
    for (const p of [null, 'x', 3, undefined, [snap([])]]) fake.push(p);
    assert.equal(hub.model, model);
    fake.push({ available: false, reason: 'no_store' });
    assert.equal(hub.available, false, 'an unavailable snapshot makes the hub unavailable');
    fake.push(snap([item(1)]));
    assert.equal(hub.available, true);
    hub.stop();
    assert.equal(fake.unsubscribed, 1);
    assert.equal(fake.subscribed, false);
    hub.start();
    assert.equal(fake.subscribed, true);
    // A subscription that throws leaves the hub without live updates.
    const broken = fakeBridge({ snapshots: [snap([])] });
    broken.bridge.agentInbox.onChanged = () => { throw new Error('no events'); };
    const quiet = hubOf(broken);
    quiet.start();
    quiet.stop();
  });
});

describe('pushes that say which inboxes changed', () => {
  // Two inboxes of real-length names; the second one changes between pushes.
  const two = (second, over = {}) => ({
    ...snap([item(1, { title: 'Attendance by campus, last quarter' })]),
    inboxes: [
      { agent: 'reporting-agent', name: 'Reporting agent', avatar: null, parked: false, hotkey: null, digit: '1', runBy: 'me', error: null, queue: [1], items: [item(1, { title: 'Attendance by campus, last quarter' })], runs: [] },
      { agent: 'cleanup-agent', name: 'Nettoyage — café ☕', avatar: null, parked: false, hotkey: null, digit: '2', runBy: 'me', error: null, queue: second.map((x) => x.id), items: second, runs: [] },
    ],
    ...over,
  });
  const inboxOf = (hub, agent) => hub.model.inboxes.find((x) => x.agent === agent);

  test('the next push in sequence keeps what was made of the unchanged inboxes', async () => {
    const fake = fakeBridge({ snapshots: [two([])], readBody: false });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    fake.push(two([item(2)], { changes: { sequence: 1, inboxes: ['reporting-agent', 'cleanup-agent'] } }));
    const kept = inboxOf(hub, 'reporting-agent');
    // The payload is whole; only the listed inbox is read again.
    fake.push(two([item(2), item(3)], { generation: 2, changes: { sequence: 2, inboxes: ['cleanup-agent'] } }));
    assert.equal(inboxOf(hub, 'reporting-agent'), kept);
    assert.deepEqual(inboxOf(hub, 'cleanup-agent').items.map((x) => x.id), [2, 3]);
    assert.equal(hub.model.generation, 2);
  });

  test('a push in sequence that changes nothing leaves the model and redraws nothing', async () => {
    const fake = fakeBridge({ snapshots: [two([])], readBody: false });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    fake.push(two([item(2)], { changes: { sequence: 1, inboxes: ['reporting-agent', 'cleanup-agent'] } }));
    const model = hub.model;
    let told = 0;
    hub.onChange(() => told++);
    // The files moved (a filed drop removed), nothing shown changed.
    fake.push(two([item(2)], { changes: { sequence: 2, inboxes: [] } }));
    assert.equal(hub.model, model);
    assert.equal(told, 0);
    // Fields of its own that changed, or a push out of sequence, are applied.
    fake.push(two([item(2)], { generation: 3, changes: { sequence: 3, inboxes: [] } }));
    assert.equal(hub.model.generation, 3);
    assert.equal(told, 1);
    const saved = [{ ref: { kind: 'command', id: 4 }, title: 'Attendance query — café ☕', origin: null, timestamp: null, sha256: SHA(40), byteLength: 9, hotkey: null, inHistory: false }];
    fake.push(two([item(2)], { generation: 3, saved, changes: { sequence: 4, inboxes: [] } }));
    assert.equal(hub.model.saved[0].title, 'Attendance query — café ☕');
    assert.equal(told, 2);
    fake.push(two([item(2)], { generation: 3, saved, changes: { sequence: 9, inboxes: [] } }));
    assert.equal(told, 3);
  });

  test('a push out of sequence, or a command answer in between, is read whole', async () => {
    const fake = fakeBridge({ snapshots: [two([])], readBody: false, answers: { approve: () => ({ ok: true, snapshot: two([item(2)]) }) } });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    fake.push(two([item(2)], { changes: { sequence: 4, inboxes: ['reporting-agent', 'cleanup-agent'] } }));
    const first = inboxOf(hub, 'reporting-agent');
    // Sequence 6 after 4: the page missed a push, so nothing is taken over.
    const renamed = two([item(2)], { changes: { sequence: 6, inboxes: [] } });
    renamed.inboxes[0] = { ...renamed.inboxes[0], name: 'Reporting agent (renamed)' };
    fake.push(renamed);
    assert.notEqual(inboxOf(hub, 'reporting-agent'), first);
    assert.equal(inboxOf(hub, 'reporting-agent').name, 'Reporting agent (renamed)');
    // A command answer does not break the chain of pushes: the next push
    // still takes its unchanged inboxes from the push before it.
    await hub.api.approve('cleanup-agent', [2]);
    const afterAnswer = inboxOf(hub, 'reporting-agent');
    fake.push(two([item(2)], { changes: { sequence: 7, inboxes: ['cleanup-agent'] } }));
    assert.equal(inboxOf(hub, 'reporting-agent').name, 'Reporting agent (renamed)');
    assert.notEqual(inboxOf(hub, 'reporting-agent'), afterAnswer, 'taken from the push, not from the answer');
  });
});

// Pushes that leave out the item lists of the inboxes that did not change:
// what the page holds fills them in, and a page that cannot asks for the
// whole snapshot instead of showing empty inboxes.
describe('abridged pushes', () => {
  const full = (agent, name, items) => ({
    agent, name, avatar: null, parked: false, hotkey: null, digit: null, runBy: 'me', error: null,
    queue: items.filter((x) => x.queued).map((x) => x.id), items, runs: [],
  });
  const short = (inbox) => ({ ...inbox, queue: [], items: [], runs: [] });
  const reports = full('reporting-agent', 'Reporting agent', [item(1, { title: 'Attendance by campus, été 2025' })]);
  const cleanup = (items) => full('cleanup-agent', 'Nettoyage — café ☕', items);
  const store = (inboxes, over = {}) => ({ ...snap([]), inboxes, ...over });
  const inboxOf = (hub, agent) => hub.model.inboxes.find((x) => x.agent === agent);
  const titles = (hub, agent) => inboxOf(hub, agent).items.map((x) => x.title);

  test('the numbered answer to the first request starts the run; an abridged push is filled from it', async () => {
    const first = store([reports, cleanup([])], { changes: { sequence: 3, inboxes: ['reporting-agent', 'cleanup-agent'] } });
    const fake = fakeBridge({ snapshots: [first], readBody: false });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    const kept = inboxOf(hub, 'reporting-agent');
    fake.push(store([short(reports), cleanup([item(2, { title: 'Giving report — 2026 ✓' })])], {
      generation: 2, changes: { sequence: 4, inboxes: ['cleanup-agent'], abridged: true },
    }));
    assert.equal(inboxOf(hub, 'reporting-agent'), kept, 'the unchanged inbox is the one made before');
    assert.deepEqual(titles(hub, 'cleanup-agent'), ['Giving report — 2026 ✓']);
    assert.equal(hub.model.generation, 2);
    // And the next one is filled from that push.
    fake.push(store([short(reports), short(cleanup([]))], { generation: 3, changes: { sequence: 5, inboxes: [], abridged: true } }));
    assert.equal(inboxOf(hub, 'reporting-agent'), kept);
    assert.deepEqual(titles(hub, 'cleanup-agent'), ['Giving report — 2026 ✓']);
    assert.equal(fake.calls.filter((c) => c[0] === 'snapshot').length, 1, 'no whole snapshot asked for');
  });

  test('an abridged push the hub cannot fill in is not applied: the whole snapshot is asked for once', async () => {
    const whole = store([reports, cleanup([item(2), item(3)])], { generation: 9, changes: { sequence: 9, inboxes: ['reporting-agent', 'cleanup-agent'] } });
    // The first answer has no number (a store of another make); then the whole one.
    const fake = fakeBridge({ snapshots: [store([reports, cleanup([])]), whole], readBody: false });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    const seen = [];
    hub.onChange((model) => seen.push(model.generation));
    const gap = store([short(reports), cleanup([item(2)])], { generation: 7, changes: { sequence: 7, inboxes: ['cleanup-agent'], abridged: true } });
    fake.push(gap);
    fake.push({ ...gap, generation: 8, changes: { sequence: 8, inboxes: ['cleanup-agent'], abridged: true } });
    assert.deepEqual(seen, [], 'nothing applied while the lists are missing');
    assert.deepEqual(titles(hub, 'reporting-agent'), ['Attendance by campus, été 2025']);
    await settle();
    assert.equal(fake.calls.filter((c) => c[0] === 'snapshot').length, 2, 'one whole snapshot for both pushes');
    assert.deepEqual(seen, [9]);
    assert.deepEqual(inboxOf(hub, 'cleanup-agent').items.map((x) => x.id), [2, 3]);
    // The answer's number starts the run again.
    fake.push(store([short(reports), short(cleanup([]))], { generation: 10, changes: { sequence: 10, inboxes: [], abridged: true } }));
    assert.deepEqual(seen, [9, 10]);
    assert.deepEqual(inboxOf(hub, 'cleanup-agent').items.map((x) => x.id), [2, 3]);
  });

  test('a first answer that holds inboxes in part is followed by the whole snapshot once the hub starts', async () => {
    const done = (id) => item(id, { queued: false, state: 'done', title: `Old report ${id} — archivé` });
    // The inbox held in part comes with its count in place of its lists.
    const startForm = store([reports, { ...cleanup([]), count: 2 }], {
      changes: { sequence: 5, inboxes: ['reporting-agent', 'cleanup-agent'], partial: ['cleanup-agent'] },
    });
    const whole = store([reports, cleanup([done(1), item(2), item(3)])], { changes: { sequence: 6, inboxes: ['cleanup-agent'] } });
    const fake = fakeBridge({ snapshots: [startForm, whole], readBody: false });
    const asked = [];
    const ask = fake.bridge.agentInbox.snapshot;
    fake.bridge.agentInbox.snapshot = (opts) => {
      asked.push(opts);
      return ask();
    };
    const hub = hubOf(fake);
    const seen = [];
    hub.onChange((model, info) => seen.push(info.arrivals));
    await hub.init();
    assert.deepEqual(asked, [{ start: true }], 'the first request asks for the short form');
    const first = inboxOf(hub, 'reporting-agent');
    assert.equal(hub.counts().byInbox['cleanup-agent'], 2, 'its count before its items');
    assert.equal(inboxOf(hub, 'cleanup-agent').partial, true);
    await settle();
    assert.equal(asked.length, 1, 'nothing more until the hub is started');
    hub.start();
    await settle();
    assert.deepEqual(asked, [{ start: true }, undefined], 'then the whole snapshot');
    assert.deepEqual(inboxOf(hub, 'cleanup-agent').items.map((x) => x.id), [1, 2, 3]);
    assert.equal(inboxOf(hub, 'cleanup-agent').partial, false);
    assert.equal(hub.counts().byInbox['cleanup-agent'], 2);
    assert.equal(inboxOf(hub, 'reporting-agent'), first, 'the inbox given whole is kept');
    assert.deepEqual(seen.at(-1), [], 'the waiting items filled in are no arrivals');
    hub.start();
    await settle();
    assert.equal(asked.length, 2, 'asked once');
  });

  test('where the page paints, the whole snapshot is asked for after the first frame, or after a while when none comes', async () => {
    const startForm = store([reports, { ...cleanup([]), count: 2 }], {
      changes: { sequence: 5, inboxes: ['reporting-agent', 'cleanup-agent'], partial: ['cleanup-agent'] },
    });
    const whole = store([reports, cleanup([item(2), item(3)])], { changes: { sequence: 6, inboxes: ['cleanup-agent'] } });
    const frames = [];
    const had = globalThis.requestAnimationFrame;
    globalThis.requestAnimationFrame = (cb) => frames.push(cb);
    try {
      for (const painted of [true, false]) {
        const fake = fakeBridge({ snapshots: [startForm, whole], readBody: false });
        const hub = hubOf(fake);
        const asks = () => fake.calls.filter((c) => c[0] === 'snapshot').length;
        await hub.init();
        frames.length = 0;
        hub.start();
        await settle();
        assert.equal(asks(), 1, 'not before the frame the list is drawn in');
        assert.equal(frames.length, 1);
        if (painted) frames.shift()(performance.now());
        await new Promise((resolve) => setTimeout(resolve, painted ? 5 : 300));
        await settle();
        assert.equal(asks(), 2, painted ? 'asked once the frame is painted' : 'asked when no frame comes');
        assert.deepEqual(inboxOf(hub, 'cleanup-agent').items.map((x) => x.id), [2, 3]);
        frames.length = 0;
        hub.stop();
      }
    } finally {
      globalThis.requestAnimationFrame = had;
    }
  });

  test('a whole push without changes is read whole and ends the run', async () => {
    const first = store([reports, cleanup([])], { changes: { sequence: 1, inboxes: ['reporting-agent', 'cleanup-agent'] } });
    const fake = fakeBridge({ snapshots: [first, first], readBody: false });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    fake.push(store([{ ...reports, name: 'Rapports — été' }, cleanup([item(4)])]));
    assert.equal(inboxOf(hub, 'reporting-agent').name, 'Rapports — été');
    assert.deepEqual(inboxOf(hub, 'cleanup-agent').items.map((x) => x.id), [4]);
    // A run whose number follows the one before the plain push is not
    // filled from it: the plain push broke it.
    fake.push(store([short(reports), short(cleanup([]))], { changes: { sequence: 2, inboxes: [], abridged: true } }));
    await settle();
    assert.equal(fake.calls.filter((c) => c[0] === 'snapshot').length, 2);
  });
});

// Pushes go through the fake's `push`; the hub has none of its own.
test('the hub exposes what the shell and the views read', async () => {
  const hub = hubOf(fakeBridge({ snapshots: [snap([])] }));
  for (const k of ['init', 'refresh', 'start', 'stop', 'onChange', 'counts', 'now']) assert.equal(typeof hub[k], 'function', k);
  assert.equal(hub.push, undefined);
  assert.equal(hub.now(), NOW);
  const own = fakeBridge({ now: () => NOW + 5 });
  assert.equal(createInbox(own.bridge).now(), NOW + 5, 'the bridge clock is used without an own one');
  assert.equal(createInbox(own.bridge, { now: () => 7 }).now(), 7);
});

describe('commands', () => {
  test('arguments forwarded in order; an answer snapshot applied before the answer returns', async () => {
    const next = snap([item(1, { state: 'copied', queued: false })]);
    const fake = fakeBridge({ snapshots: [snap([item(1)])], answers: { copy: { ok: true, title: 'Item 1', sentPaste: false, snapshot: next } } });
    const hub = hubOf(fake);
    await hub.init();
    let notified = 0;
    hub.onChange(() => notified++);
    const answer = await hub.api.copy({ kind: 'item', agent: 'h', id: 1 });
    assert.equal(notified, 1);
    assert.equal(hub.model.inboxes[0].items[0].state, 'copied');
    assert.deepEqual(answer, { ok: true, title: 'Item 1', sentPaste: false, snapshot: next }, 'the answer comes back unchanged');
    const forwarded = [
      [() => hub.api.step('h', 1, 'done'), ['step', 'h', 1, 'done']],
      [() => hub.api.approve('h', [1, 2]), ['approve', 'h', [1, 2]]],
      [() => hub.api.sendNote('h', 1, 'note', 'hi'), ['sendNote', 'h', 1, 'note', 'hi']],
      [() => hub.api.attachResult({ agent: 'h', id: 1 }), ['attachResult', { agent: 'h', id: 1 }]],
      [() => hub.api.copyLine('h', 1), ['copyLine', 'h', 1]],
      [() => hub.api.readIncoming('h', 1), ['readIncoming', 'h', 1]],
      [() => hub.api.setRunBy('h', 'Cursor'), ['setRunBy', 'h', 'Cursor']],
      [() => hub.api.saveItem('h', 1), ['saveItem', 'h', 1]],
      [() => hub.api.savedWrite({ kind: 'command', id: 1 }, 't', 'b'), ['savedWrite', { kind: 'command', id: 1 }, 't', 'b']],
      [() => hub.api.savedRemove({ kind: 'command', id: 1 }), ['savedRemove', { kind: 'command', id: 1 }]],
      [() => hub.api.clearPrompts(), ['clearPrompts']],
      [() => hub.api.clearClipboard(), ['clearClipboard']],
      [() => hub.api.createInbox('Ann'), ['createInbox', 'Ann']],
      [() => hub.api.updateAgent('h', 'Ann'), ['updateAgent', 'h', 'Ann']],
      [() => hub.api.reorderInboxes(['h']), ['reorderInboxes', ['h']]],
      [() => hub.api.setParked('h', true), ['setParked', 'h', true]],
      [() => hub.api.deleteInbox('h'), ['deleteInbox', 'h']],
      [() => hub.api.setAvatar('h', { kind: 'icon', icon: 'leaf' }, null), ['setAvatar', 'h', { kind: 'icon', icon: 'leaf' }, null]],
    ];
    for (const [call, want] of forwarded) {
      assert.deepEqual(await call(), { ok: true });
      assert.deepEqual(fake.calls[fake.calls.length - 1], want);
    }
  });

  test('failures never throw; a failed answer changes nothing', async () => {
    const fake = fakeBridge({
      snapshots: [snap([item(1)])],
      answers: { copy: { ok: false, error: 'hash_mismatch' }, step: () => { throw new Error('gone'); }, approve: 'weird' },
    });
    delete fake.bridge.agentInbox.setAvatar;
    const hub = hubOf(fake);
    await hub.init();
    const model = hub.model;
    let notified = 0;
    hub.onChange(() => notified++);
    assert.deepEqual(await hub.api.copy({}), { ok: false, error: 'hash_mismatch' });
    assert.deepEqual(await hub.api.step('h', 1, 'done'), { ok: false, error: 'io' });
    assert.deepEqual(await hub.api.approve('h', [1]), { ok: false, error: 'io' });
    assert.deepEqual(await hub.api.setAvatar('h', null), { ok: false, error: 'no_store' });
    assert.equal(notified, 0);
    assert.equal(hub.model, model);
  });

  test('a busy store in a command answer does not empty the view; pushes always apply', async () => {
    const busy = { available: true, reason: null, error: 'io', generation: 0, runners: [], inboxes: [], saved: [], root: null, agentsPath: null };
    const fake = fakeBridge({
      snapshots: [snap([item(1)])],
      answers: {
        step: { ok: true, snapshot: busy },
        copyLine: { ok: true, snapshot: { ...busy, error: 'permissions' } },
        approve: { ok: true, snapshot: snap([item(1)], { error: 'io' }) },
      },
    });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    const model = hub.model;
    let notified = 0;
    hub.onChange(() => notified++);
    await hub.api.step('h', 1, 'done');
    assert.equal(hub.model, model, 'the transient io snapshot is not applied');
    assert.equal(notified, 0);
    await hub.api.approve('h', [1]);
    assert.equal(hub.model.error, 'io', 'io with inboxes is applied');
    assert.equal(hub.model.inboxes.length, 1);
    await hub.api.copyLine('h', 1);
    assert.deepEqual([hub.model.error, hub.model.inboxes.length], ['permissions', 0], 'permissions is shown');
    fake.push(snap([item(1)]));
    fake.push(busy);
    assert.deepEqual([hub.model.error, hub.model.inboxes.length], ['io', 0], 'a pushed io snapshot is applied');
    assert.equal(notified, 4);
  });

  test('a note over the native limit is refused before it is sent', async () => {
    const fake = fakeBridge({ snapshots: [snap([item(1)])] });
    const hub = hubOf(fake);
    await hub.init();
    const cases = [
      [`  ${'x'.repeat(NOTE_MAX)}\n`, { ok: true }],
      ['\u{1F600}'.repeat(NOTE_MAX), { ok: true }],
      ['x'.repeat(NOTE_MAX + 1), { ok: false, error: 'note_too_long', over: 1 }],
      ['\u{1F600}'.repeat(NOTE_MAX + 25), { ok: false, error: 'note_too_long', over: 25 }],
    ];
    for (const [text, want] of cases) {
      const before = fake.calls.length;
      assert.deepEqual(await hub.api.sendNote('h', 1, 'note', text), want);
      assert.equal(fake.calls.length - before, want.ok ? 1 : 0);
    }
  });

  test('writeText', async () => {
    const cases = [
      [{ ok: true }, { ok: true }],
      [{ ok: false }, { ok: false, error: 'clipboard' }],
      [{ ok: false, error: 'whatever' }, { ok: false, error: 'clipboard' }],
    ];
    for (const [answer, want] of cases) {
      const hub = hubOf(fakeBridge({ answers: { writeClipboardText: answer } }));
      assert.deepEqual(await hub.api.writeText('x'), want);
    }
    const fake = fakeBridge();
    fake.bridge.writeClipboardText = () => { throw new Error('no'); };
    assert.deepEqual(await hubOf(fake).api.writeText('x'), { ok: false, error: 'clipboard' });
  });
});

describe('body loading', () => {
  const ok = (sha, text) => ({ ok: true, text, sha256: sha });

  test('waiting items first, at most four at once, each hash once', async () => {
    const items = [
      item(1, { state: 'copied', queued: false, step: { state: 'copied', stateAt: '2026-01-05T11:00:00.000Z' } }),
      item(2), item(3), item(4, { sha256: SHA(2) }), item(5), item(6), item(7),
    ];
    const saved = [{ ref: { kind: 'command', id: 9 }, title: 'c', sha256: SHA(99) }];
    const fake = fakeBridge({ snapshots: [snap(items, { saved })] });
    const hub = hubOf(fake);
    const infos = [];
    hub.onChange((m, info) => infos.push(info));
    await hub.init();
    assert.deepEqual(fake.reads.map((r) => r.ref.id), [2, 3, 5, 6]);
    // A snapshot while four loads run starts no fifth.
    fake.push(snap(items, { saved }));
    hub.start();
    fake.push(snap(items, { saved }));
    assert.equal(fake.reads.length, 4);
    fake.answer(0, ok(SHA(2), 'git status'));
    await settle();
    assert.deepEqual(fake.reads.map((r) => r.ref.id), [3, 5, 6, 7]);
    assert.equal(infos[infos.length - 1].checks, true);
    assert.deepEqual(hub.model.inboxes[0].items.filter((x) => x.typeKnown).map((x) => [x.id, x.type]), [[2, 'terminal'], [4, 'terminal']], 'two items with one hash share one load');
    while (fake.reads.length) {
      const ref = fake.answer(0, null);
      void ref;
      await settle();
    }
    const asked = fake.calls.filter((c) => c[0] === 'readBody').map((c) => `${c[1].kind}:${c[1].id}`);
    assert.deepEqual(asked, ['item:2', 'item:3', 'item:5', 'item:6', 'item:7', 'item:1', 'command:9']);
  });

  test('the checks load on first need; checks asked meanwhile are answered by one redraw', async () => {
    // A module instance of its own, whose checks have not loaded yet.
    const { createInbox: freshInbox } = await import('../../dist/js/inbox-bridge.js?checks-not-loaded');
    const fake = fakeBridge({ snapshots: [snap([item(71, { title: 'Nettoyage des présences — été ☕' }), item(72)])] });
    const hub = freshInbox(fake.bridge, { now: clock });
    const infos = [];
    hub.onChange((m, info) => infos.push(info));
    await hub.init();
    fake.answer(0, ok(SHA(71), 'DELETE FROM people WHERE campus = \'Genève\';'));
    await settle();
    const before = infos.length;
    const [first, second] = hub.model.inboxes[0].items;
    assert.equal(hub.checks.get(first), null, 'asked before the checks are in');
    assert.equal(hub.checks.get(first), null);
    assert.equal(hub.checks.get(second), null, 'its body is not in either');
    assert.equal(await hub.checks.ready(), true);
    await settle();
    assert.deepEqual(infos.slice(before), [{ arrivals: [], reviews: [], checks: true }], 'one redraw for the checks');
    const c = hub.checks.get(hub.model.inboxes[0].items[0]);
    assert.deepEqual([c.tone, c.mode], ['red', 'sql']);
    assert.equal(await hub.checks.ready(), true, 'ready once loaded');
  });

  test('checks: requested once per snapshot, errors kept or retried by code', async () => {
    const fake = fakeBridge({ snapshots: [snap([item(1), item(2)])] });
    const hub = hubOf(fake);
    await hub.init();
    hub.start();
    const [i1, i2] = hub.model.inboxes[0].items;
    assert.equal(hub.checks.get(i1), null, 'not loaded yet');
    assert.equal(hub.checks.get(null), null);
    assert.equal(hub.checks.get({ ...i1, gone: true }), null);
    assert.equal(hub.checks.get({ ...i1, sha256: null }), null);
    fake.answer(0, ok(SHA(1), 'SELECT 1'));
    fake.answer(0, { ok: false, error: 'busy' });
    await settle();
    await hub.checks.ready();
    const c1 = hub.checks.get(hub.model.inboxes[0].items[0]);
    assert.deepEqual([c1.tone, c1.mode], ['green', 'sql']);
    assert.deepEqual(hub.checks.get(i2), { tone: 'error', error: 'busy' });
    // The next snapshot clears busy and io, and the body loads again.
    fake.push(snap([item(1), item(2)]));
    assert.equal(fake.reads.length, 1);
    fake.answer(0, { ok: false, error: 'hash_mismatch' });
    await settle();
    fake.push(snap([item(1), item(2)]));
    assert.equal(fake.reads.length, 0, 'hash_mismatch is never loaded again');
    assert.deepEqual(hub.checks.get(i2), { tone: 'error', error: 'hash_mismatch' });
    // A check asked for a body that no load wants: one request per snapshot.
    const other = { agent: 'h', id: 50, sha256: SHA(50) };
    assert.equal(hub.checks.get(other), null);
    assert.equal(hub.checks.get(other), null);
    await settle();
    assert.equal(fake.reads.length, 1);
    assert.deepEqual(fake.reads[0].ref, { kind: 'item', agent: 'h', id: 50 });
    fake.answer(0, undefined);
    await settle();
    assert.deepEqual(hub.checks.get(other), { tone: 'error', error: 'io' });
    const thrower = fakeBridge({ snapshots: [snap([item(1)])] });
    thrower.bridge.agentInbox.readBody = () => { throw new Error('bad'); };
    const t = hubOf(thrower);
    await t.init();
    await settle();
    assert.deepEqual(t.checks.get(t.model.inboxes[0].items[0]), { tone: 'error', error: 'io' });
  });

  test('bodies.get: cached, shared, and loads without a hash', async () => {
    const fake = fakeBridge({ snapshots: [snap([item(1)])] });
    const hub = hubOf(fake);
    await hub.init();
    const pending = hub.bodies.get({ kind: 'item', agent: 'h', id: 1 }, SHA(1));
    assert.equal(fake.reads.length, 1, 'the running load is shared');
    fake.answer(0, ok(SHA(1), 'body one'));
    assert.deepEqual(await pending, { ok: true, text: 'body one' });
    assert.equal(hub.bodies.peek(SHA(1)), 'body one');
    assert.deepEqual(await hub.bodies.get({ kind: 'item', agent: 'h', id: 1 }, SHA(1)), { ok: true, text: 'body one' });
    assert.equal(fake.reads.length, 0);
    const cmd = hub.bodies.get({ kind: 'command', id: 4 });
    fake.answer(0, ok(SHA(4), 'SELECT 4'));
    assert.deepEqual(await cmd, { ok: true, text: 'SELECT 4' });
    assert.equal(hub.bodies.peek(SHA(4)), 'SELECT 4');
    assert.equal(hub.bodies.peek('ref:{"kind":"command","id":4}'), undefined);
    const failed = hub.bodies.get({ kind: 'command', id: 5 }, SHA(5));
    fake.answer(0, { ok: false });
    assert.deepEqual(await failed, { ok: false, error: 'io' });
    assert.equal(hub.bodies.peek(7), undefined);
  });

  test('the cache keeps every listed body and at most 200 others', async () => {
    const many = Array.from({ length: 250 }, (_, i) => item(i + 1));
    const fake = fakeBridge({ snapshots: [snap(many)] });
    const hub = hubOf(fake);
    await hub.init();
    while (fake.reads.length) {
      const ref = fake.reads[0].ref;
      fake.answer(0, ok(SHA(ref.id), `body ${ref.id}`));
      await settle();
    }
    for (let i = 1; i <= 250; i++) assert.equal(hub.bodies.peek(SHA(i)), `body ${i}`);
    // Saved bodies loaded later never push out those of listed items.
    for (let i = 1000; i < 1300; i++) {
      const p = hub.bodies.get({ kind: 'command', id: i }, SHA(i));
      fake.answer(0, ok(SHA(i), `saved ${i}`));
      await p;
    }
    for (let i = 1; i <= 250; i++) assert.equal(hub.bodies.peek(SHA(i)), `body ${i}`);
    const savedKept = Array.from({ length: 300 }, (_, k) => hub.bodies.peek(SHA(1000 + k))).filter(Boolean).length;
    assert.equal(savedKept, BODY_CACHE_MAX);
    assert.equal(hub.bodies.peek(SHA(1000)), undefined, 'the oldest go first');
    // Once the items leave the listing their bodies may go too.
    fake.push(snap([]));
    hub.start();
    fake.push(snap([]));
    const p = hub.bodies.get({ kind: 'command', id: 5000 }, SHA(5000));
    fake.answer(0, ok(SHA(5000), 'x'));
    await p;
    let left = 0;
    for (let i = 1; i <= 250; i++) if (hub.bodies.peek(SHA(i)) !== undefined) left++;
    assert.equal(left, 0);
  });

  test('the generated snapshot loads with a bridge that answers every body', async () => {
    const made = makeSnapshot({ inboxes: 3, items: 60, now: NOW });
    const read = bodyAnswers(made);
    const fake = fakeBridge({ snapshots: [made.snapshot] });
    fake.bridge.agentInbox.readBody = async (ref) => read(ref);
    let running = 0;
    let most = 0;
    const inner = fake.bridge.agentInbox.readBody;
    fake.bridge.agentInbox.readBody = async (ref) => {
      running++;
      most = Math.max(most, running);
      await settle();
      running--;
      return inner(ref);
    };
    const hub = hubOf(fake);
    await hub.init();
    for (let i = 0; i < 400 && (running > 0 || i < 2); i++) await settle();
    assert.ok(most <= LOAD_PARALLEL);
    const items = hub.model.inboxes.flatMap((x) => x.items).filter((x) => !x.gone);
    const listed = items.filter((x) => x.queued);
    assert.ok(listed.every((x) => x.typeKnown), 'every listed body loaded');
    await hub.checks.ready();
    const checks = listed.map((x) => hub.checks.get(x));
    assert.ok(checks.every((c) => c && ['green', 'amber', 'red'].includes(c.tone)));
    assert.ok(new Set(checks.map((c) => c.tone)).size === 3);
  });
});

// A started hub over `n` waiting items, with the count of its redraws
// after body loads.
async function waitingHub(n) {
  const fake = fakeBridge({ snapshots: [snap(Array.from({ length: n }, (_, i) => item(i + 1)))] });
  const hub = hubOf(fake);
  const count = { n: 0 };
  hub.onChange((m, info) => {
    if (info.checks) count.n++;
  });
  await hub.init();
  return { fake, hub, redraws: () => count.n };
}

test('background loads redraw in batches; a body a check asks for redraws at once', async () => {
  const { fake, hub, redraws } = await waitingHub(200);
  // A check of an item whose body is not loaded puts it first in the queue.
  assert.equal(hub.checks.get(hub.model.inboxes[0].items[150]), null);
  await settle();
  let n = 0;
  while (fake.reads.length) {
    const at = Math.max(0, fake.reads.findIndex((r) => r.ref.id === 151));
    const before = redraws();
    const ref = fake.answer(at, { ok: true, text: `SELECT ${n}`, sha256: SHA(fake.reads[at].ref.id) });
    await settle();
    if (ref.id === 151) assert.equal(redraws(), before + 1, 'the asked body redraws at once');
    n++;
  }
  assert.equal(n, 200);
  // Once per batch of 32 and when the queue ran dry, not once per body.
  assert.ok(redraws() >= 3 && redraws() <= 10, String(redraws()));
  assert.ok(hub.model.inboxes[0].items.every((x) => x.typeKnown));
});

test('many bodies asked for by checks redraw once the last of them arrived', async () => {
  const { fake, hub, redraws } = await waitingHub(40);
  for (const it of hub.model.inboxes[0].items.slice(20, 30)) assert.equal(hub.checks.get(it), null);
  await settle();
  // The four loads already running finish first (the first of them redraws).
  for (let i = 0; i < 4; i++) {
    fake.answer(0, { ok: true, text: 'SELECT 1', sha256: SHA(fake.reads[0].ref.id) });
    await settle();
  }
  const before = redraws();
  const asked = [];
  for (let i = 0; i < 10; i++) {
    asked.push(fake.reads[0].ref.id);
    fake.answer(0, { ok: true, text: 'SELECT 1', sha256: SHA(fake.reads[0].ref.id) });
    await settle();
    assert.equal(redraws(), before + (i === 9 ? 1 : 0), `after asked load ${i + 1}`);
  }
  assert.deepEqual(asked.sort((a, b) => a - b), [21, 22, 23, 24, 25, 26, 27, 28, 29, 30]);
});
