import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalize, findInbox, findItem, findSaved, glyphs, hotkeyDigit, inboxOrder, monogramOf, refKey, itemKey, itemRef,
  isSaved,
} from '../../dist/js/inbox-model.js';
import { makeSnapshot } from './fixtures/inbox/snapshot.mjs';

const SHA = (c) => c.repeat(64);
const item = (id, over = {}) => ({
  id, title: `Item ${id}`, timestamp: '2026-01-05T10:00:00Z', sha256: SHA('a'), byteLength: 10, queued: false,
  pinned: false, runId: null, state: 'waiting', step: null, ...over,
});
const inbox = (agent, over = {}) => ({
  agent, name: agent.toUpperCase(), avatar: null, parked: false, hotkey: null, digit: null, runBy: 'me', error: null,
  queue: [], items: [], runs: [], ...over,
});
const snap = (over = {}) => ({
  available: true, reason: null, error: null, generation: 3, runners: ['Claude Code', 'Cursor'], inboxes: [], saved: [],
  root: '/r', agentsPath: '/r/AGENTS.md', ...over,
});

describe('normalize: the model as a whole', () => {
  test('snapshots that are not objects, or say unavailable', () => {
    const empty = {
      available: false, reason: 'no_store', error: null, generation: 0, runners: [], inboxes: [], saved: [],
      root: null, agentsPath: null,
    };
    for (const s of [null, undefined, 'x', 3, [], [snap()]]) assert.deepEqual(normalize(s), empty);
    const off = normalize({ available: false, reason: 'permissions', error: 'io', generation: 9, inboxes: [inbox('a')], saved: [{}], root: '/r' });
    assert.deepEqual(off, { ...empty, reason: 'permissions', generation: 9, runners: ['Claude Code', 'Cursor'] });
    assert.equal(normalize({ available: 'true' }).available, false);
    assert.equal(normalize({ available: true, reason: 'x', error: 'bad_config', generation: 1.5 }).reason, null);
    const on = normalize({ available: true, error: 'bad_config', generation: 1.5 });
    assert.deepEqual([on.error, on.generation, on.root, on.runners], ['bad_config', 0, null, ['Claude Code', 'Cursor']]);
    assert.deepEqual(Object.keys(normalize(snap())), ['available', 'reason', 'error', 'generation', 'runners', 'inboxes', 'saved', 'root', 'agentsPath']);
  });

  test('runners', () => {
    const cases = [
      [['Cursor', 'me', 'Cursor', '', 'Ann'], ['Cursor', 'Ann']],
      [undefined, ['Claude Code', 'Cursor']],
      ['Cursor', ['Claude Code', 'Cursor']],
      [[], []],
      [['ME', 'Me', 3, null, 'Bo'], ['Bo']],
      [['a', 'b', 'c', 'd', 'e', 'f', 'g'], ['a', 'b', 'c', 'd', 'e', 'f']],
    ];
    for (const [runners, want] of cases) assert.deepEqual(normalize(snap({ runners })).runners, want, JSON.stringify(runners));
    const m = normalize(snap({ runners: ['Ann'], inboxes: [inbox('a', { runBy: 'Ann' }), inbox('b', { runBy: 'Cursor' }), inbox('c', { runBy: 'me' })] }));
    assert.deepEqual(m.inboxes.map((x) => x.runBy), ['Ann', 'me', 'me']);
  });
});

describe('normalize: inboxes', () => {
  test('ids, names, duplicates, errors and field order', () => {
    const m = normalize(snap({
      inboxes: [
        inbox('a1', { name: '  Ann  ', error: 'sidecar_version' }),
        inbox('Bad'), inbox('-x'), inbox('a'.repeat(33)), null, 'b', inbox('a1', { name: 'second' }),
        inbox('b2', { name: '   ' }),
        { agent: 'c3' },
      ],
    }));
    assert.deepEqual(m.inboxes.map((x) => [x.agent, x.name, x.error]), [['a1', 'Ann', 'sidecar_version'], ['b2', 'b2', null], ['c3', 'c3', null]]);
    assert.deepEqual(Object.keys(m.inboxes[0]), ['agent', 'name', 'avatar', 'parked', 'hotkey', 'digit', 'glyphs', 'runBy', 'error', 'queue', 'items', 'runs', 'count', 'partial']);
    const bare = m.inboxes[2];
    assert.deepEqual([bare.queue, bare.items, bare.runs, bare.count, bare.runBy, bare.parked, bare.partial], [[], [], [], 0, 'me', false, false]);
  });

  test('an inbox sent without its lists brings its count', () => {
    const cases = [
      [{ count: 7 }, 7, true],
      [{ count: 0 }, 0, true],
      [{ count: -1 }, 0, false],
      [{ count: 2.5 }, 0, false],
      [{ count: '7' }, 0, false],
      [{ count: null }, 0, false],
    ];
    for (const [extra, count, partial] of cases) {
      const m = normalize(snap({ inboxes: [{ ...inbox('weekly-reports', { name: 'Rapports hebdomadaires — été' }), ...extra }] }));
      assert.deepEqual([m.inboxes[0].count, m.inboxes[0].partial], [count, partial], JSON.stringify(extra));
    }
  });

  test('avatars', () => {
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    const cases = [
      [{ kind: 'image', src: png }, { kind: 'image', src: png }],
      [{ kind: 'image', src: 'data:image/jpeg;base64,xx' }, null],
      [{ kind: 'image' }, null],
      [{ kind: 'icon', icon: 'leaf' }, { kind: 'icon', icon: 'leaf' }],
      [{ kind: 'icon', icon: 'Leaf' }, null],
      [{ kind: 'monogram', text: 'ab' }, { kind: 'monogram', text: 'AB' }],
      [{ kind: 'monogram', text: 'é7' }, { kind: 'monogram', text: 'É7' }],
      [{ kind: 'monogram', text: 'abc' }, null],
      [{ kind: 'monogram', text: 'a-' }, null],
      [{ kind: 'monogram', text: '' }, null],
      [{ kind: 'monogram', text: '\u{1D400}' }, { kind: 'monogram', text: '\u{1D400}' }],
      ['spark', null],
      [null, null],
    ];
    for (const [avatar, want] of cases) {
      assert.deepEqual(normalize(snap({ inboxes: [inbox('a', { avatar })] })).inboxes[0].avatar, want, JSON.stringify(avatar));
    }
  });

  test('hot keys, digits, glyphs and rail order', () => {
    const m = normalize(snap({
      inboxes: [
        inbox('p', { parked: true, hotkey: 'Cmd+Opt+4', digit: '4' }),
        inbox('none'),
        inbox('zero', { hotkey: 'Ctrl+Alt+0' }),
        inbox('two', { hotkey: 'Cmd+Opt+2' }),
        inbox('own', { hotkey: 'Ctrl+Shift+9', digit: '1' }),
        inbox('bad', { digit: '12' }),
      ],
    }));
    assert.deepEqual(m.inboxes.map((x) => [x.agent, x.digit, x.glyphs]), [
      ['own', '1', 'Ctrl + Shift + 9'],
      ['two', '2', 'Super + Alt + 2'],
      ['zero', '0', 'Ctrl + Alt + 0'],
      ['none', null, null],
      ['bad', null, null],
      ['p', null, 'Super + Alt + 4'],
    ]);
    const g = [
      ['Cmd+Opt+2', 'Super + Alt + 2'],
      ['Ctrl+Shift+V', 'Ctrl + Shift + V'],
      ['Control+Option+Command+K', 'Ctrl + Alt + Super + K'],
      ['F5', 'F5'],
      ['', null],
      [null, null],
      [' ', null],
    ];
    for (const [d, want] of g) assert.equal(glyphs(d), want, String(d));
    for (const [d, want] of [['Cmd+Opt+2', '2'], ['Ctrl+0', '0'], ['Ctrl+12', null], ['7', '7'], ['Ctrl+A', null], [null, null]]) {
      assert.equal(hotkeyDigit(d), want, String(d));
    }
    const order = inboxOrder([
      { agent: 'a', digit: null }, { agent: 'b', digit: '0' }, { agent: 'c', digit: '3', parked: true },
      { agent: 'd', digit: '2' }, { agent: 'e', digit: null }, { agent: 'f', digit: '1' },
    ]).map((x) => x.agent);
    assert.deepEqual(order, ['f', 'd', 'b', 'a', 'e', 'c']);
  });

  test('monogramOf', () => {
    const cases = [['Data Lead', 'DL'], ['helper', 'HE'], ['  émile   zola ', 'ÉZ'], ['x', 'X'], ['---', '?'], ['', '?'], [null, '?'], ['R2 D2 C3', 'RD'], ['a.b', 'AB']];
    for (const [name, want] of cases) assert.equal(monogramOf(name), want, String(name));
  });
});

describe('normalize: items, runs, gone members and pins', () => {
  const RUN_SNAP = () => snap({
    inboxes: [inbox('h', {
      queue: [3, 4, 0, -1, 'x'],
      items: [
        item(4, { title: 'Fix report: step two', runId: 'zzz' }),
        item(3, { title: 'Fix report: step one', queued: false }),
        item(3, { title: 'duplicate' }),
        item(7, { title: 'Loose', state: 'bogus', queued: true, sha256: 'ABC', byteLength: -3, pinned: true }),
        item(8, { state: 'bogus', step: { state: 'review', type: 'sql', runBy: 'Cursor' } }),
        item(9, { state: 'bogus' }),
        { id: 0 }, { id: 2.5 }, null,
      ],
      runs: [
        { id: 'r2', title: '', ids: [5, 3, 4, 3], members: [{ id: 3, title: 'Fix report: step one' }, { id: 4, title: 'Fix report: step two' }, { id: 5, title: 'Fix report: step three', present: false }] },
        { id: 'r2', title: 'again', ids: [11] },
        { id: 'r9', title: '', members: [{ id: 9, title: 'Alpha: x' }, { id: 10, title: 'No colon' }] },
        { id: 'empty', ids: [0, -2], members: [] },
        { id: 7 },
      ],
    })],
  });

  test('items: ids, queue, states, hashes and run places', () => {
    const m = normalize(RUN_SNAP());
    const h = m.inboxes[0];
    assert.deepEqual(h.queue, [3, 4]);
    assert.deepEqual(h.items.map((x) => x.id), [3, 4, 5, 7, 8, 9, 10]);
    const [i3, i4, g5, i7, i8, i9, g10] = h.items;
    assert.deepEqual(Object.keys(i3), ['id', 'agent', 'title', 'timestamp', 'sha256', 'byteLength', 'queued', 'pinned', 'runId', 'state', 'step', 'type', 'typeKnown', 'cite', 'displayTitle', 'runIndex', 'gone']);
    assert.deepEqual([i3.queued, i3.runId, i3.runIndex, i3.displayTitle, i3.cite], [true, 'r2', 1, 'step one', 'h #3 aaaaaaaa']);
    assert.deepEqual([i4.runId, i4.runIndex, i4.displayTitle], ['r2', 2, 'step two'], 'the run comes from the runs, not the item');
    assert.deepEqual([i7.state, i7.sha256, i7.byteLength, i7.pinned, i7.cite, i7.runId], ['waiting', null, 0, true, 'h #7', null]);
    assert.deepEqual([i8.state, i8.type, i8.typeKnown], ['review', 'sql', true]);
    assert.deepEqual([i9.state, i9.runId, i9.displayTitle, i9.title], ['copied', 'r9', 'Item 9', 'Item 9']);
    assert.deepEqual(g5, {
      id: 5, agent: 'h', title: 'Fix report: step three', displayTitle: 'step three', runId: 'r2', runIndex: 3, gone: true,
      state: 'done', step: null, queued: false, pinned: false, sha256: null, byteLength: 0, timestamp: null, type: null,
      typeKnown: false, cite: null,
    });
    assert.deepEqual([g10.gone, g10.title, g10.displayTitle, g10.runIndex], [true, 'No colon', 'No colon', 2]);
    // Waiting or review items that are not gone.
    assert.equal(h.count, 4);
  });

  test('runs: titles, ids, duplicates and order', () => {
    const runs = normalize(RUN_SNAP()).inboxes[0].runs;
    assert.deepEqual(runs.map((r) => [r.id, r.title, r.ids, r.cite]), [
      ['r2', 'Fix report', [3, 4, 5], 'h #3'],
      ['r9', '2 steps', [9, 10], 'h #9'],
    ]);
    assert.deepEqual(runs[0].members[2], { id: 5, title: 'Fix report: step three', present: false });
    const own = normalize(snap({ inboxes: [inbox('h', { runs: [{ id: 'b', title: 'Later', ids: [9] }, { id: 'a', title: 'Own title', members: [{ id: 4, title: 'P: q' }] }] })] }));
    assert.deepEqual(own.inboxes[0].runs.map((r) => [r.id, r.title]), [['a', 'Own title'], ['b', 'Later']]);
    assert.equal(own.inboxes[0].items[0].displayTitle, 'q', 'the members prefix goes even under an own title');
    // A later run that lists the same id takes it over.
    const both = normalize(snap({ inboxes: [inbox('h', { items: [item(2)], runs: [{ id: 'a', ids: [1, 2] }, { id: 'b', ids: [2, 3] }] })] }));
    assert.deepEqual(both.inboxes[0].items.map((x) => [x.id, x.runId, x.runIndex, x.gone]), [[1, 'a', 1, true], [2, 'b', 1, false], [3, 'b', 2, true]]);
  });

  test('steps: notes, results and redaction records', () => {
    const step = {
      type: 'terminal', state: 'done', stateAt: '2026-01-05T10:00:00.000Z', copiedAt: 5, runBy: 'me',
      notes: [{ kind: 'note', text: 'hi', sentAt: 'a', undoableUntil: 'b' }, { kind: 'other', text: 'x' }, { kind: 'question', text: 3 }, { kind: 'question', text: 'q?' }],
      result: {
        path: 'results/h/1.tsv', sha256: SHA('b'), byteLength: 9, ext: 'tsv', source: 'runner', by: 'Cursor',
        redaction: { tool: 'grid', summary: 's', rows: [{ name: 'Email', hint: 'h', sensitivity: 'High', included: true }, { name: 'Id', sensitivity: 'low', included: 1 }, 'x'], count: 12 },
        attachedAt: 't', lineCopiedAt: null,
      },
    };
    const s = normalize(snap({ inboxes: [inbox('h', { items: [item(1, { step })] })] })).inboxes[0].items[0].step;
    assert.deepEqual(s, {
      type: 'terminal', state: 'done', stateAt: '2026-01-05T10:00:00.000Z', copiedAt: null, runBy: 'me', approvedAt: null,
      runningAt: null, reviewAt: null, doneAt: null,
      notes: [{ kind: 'note', text: 'hi', sentAt: 'a', undoableUntil: 'b' }, { kind: 'question', text: 'q?', sentAt: null, undoableUntil: null }],
      result: {
        path: 'results/h/1.tsv', sha256: SHA('b'), byteLength: 9, ext: 'tsv', source: 'runner', by: 'Cursor',
        redaction: { tool: 'grid', summary: 's', rows: [{ name: 'Email', hint: 'h', sensitivity: 'High', included: true }, { name: 'Id', hint: '', sensitivity: 'Low', included: false }], count: 12 },
        attachedAt: 't', approvedAt: null, lineCopiedAt: null,
      },
    });
    const results = [
      [{ ext: 'exe', sha256: 'x' }, null],
      [{ ext: 'md' }, null],
      [{ ext: 'md', sha256: 'x', source: 'mail', count: -1 }, { path: '', sha256: 'x', byteLength: 0, ext: 'md', source: 'pasted', by: 'me', redaction: { tool: 'off', summary: '', rows: [], count: null }, attachedAt: null, approvedAt: null, lineCopiedAt: null }],
    ];
    for (const [result, want] of results) {
      const r = normalize(snap({ inboxes: [inbox('h', { items: [item(1, { step: { result } })] })] })).inboxes[0].items[0].step.result;
      assert.deepEqual(r, want);
    }
  });

  test('types follow the step, then the loaded body', () => {
    const s = snap({ inboxes: [inbox('h', { items: [item(1, { sha256: SHA('c') }), item(2, { sha256: SHA('d'), step: { type: 'sql' } }), item(3, { sha256: SHA('e') })] })] });
    const bodies = { [SHA('c')]: 'git status', [SHA('d')]: 'Write a poem.' };
    const asked = [];
    const m = normalize(s, { body: (sha) => { asked.push(sha); return bodies[sha]; } });
    assert.deepEqual(m.inboxes[0].items.map((x) => [x.type, x.typeKnown]), [['terminal', true], ['sql', true], ['prompt', false]]);
    assert.ok(asked.includes(SHA('e')));
    const thrower = normalize(s, { body: () => { throw new Error('x'); } });
    assert.deepEqual(thrower.inboxes[0].items.map((x) => x.typeKnown), [false, true, false]);
  });

  test('saved entries, pins and lookups', () => {
    const saved = [
      { ref: { kind: 'pin', agent: 'h', id: 3 }, title: 'Pinned', origin: 'h', timestamp: 't', sha256: SHA('f'), byteLength: 5, hotkey: 'Cmd+1', inHistory: true },
      { ref: { kind: 'command', id: 2 }, title: 'Cmd', origin: null, sha256: 'short', byteLength: 'x', hotkey: '' },
      { ref: { kind: 'item', agent: 'h', id: 4 }, title: 'item refs are not saved entries' },
      { ref: { kind: 'pin', agent: 'h', id: 3 }, title: 'repeat' },
      { ref: { kind: 'pin', agent: 'H', id: 3 } },
      { ref: { kind: 'command', id: 0 } },
      { ref: null }, null, 'x',
    ];
    const m = normalize(snap({ inboxes: [inbox('h', { items: [item(3), item(4)] })], saved }), { body: (sha) => (sha === SHA('f') ? 'SELECT 1' : undefined) });
    assert.deepEqual(m.saved, [
      { ref: { kind: 'pin', agent: 'h', id: 3 }, refKey: 'pin:h#3', title: 'Pinned', origin: 'h', timestamp: 't', sha256: SHA('f'), byteLength: 5, hotkey: 'Cmd+1', inHistory: true, type: 'sql', typeKnown: true },
      { ref: { kind: 'command', id: 2 }, refKey: 'command:#2', title: 'Cmd', origin: null, timestamp: null, sha256: null, byteLength: 0, hotkey: null, inHistory: false, type: 'prompt', typeKnown: false },
    ]);
    assert.equal(findSaved(m, 'command:#2').title, 'Cmd');
    assert.equal(findSaved(m, 'command:#9'), null);
    assert.equal(findInbox(m, 'h').agent, 'h');
    assert.equal(findInbox(null, 'h'), null);
    assert.equal(findItem(m, 'h', 4).id, 4);
    assert.equal(findItem(m, 'x', 4), null);
    assert.equal(isSaved(findItem(m, 'h', 3), m), true);
    assert.equal(isSaved(findItem(m, 'h', 4), m), false);
  });

  test('references and keys', () => {
    const cases = [
      [{ kind: 'command', id: 4 }, 'command:#4'],
      [{ kind: 'pin', agent: 'a-1', id: 2 }, 'pin:a-1#2'],
      [{ kind: 'item', agent: 'a', id: 9 }, 'item:a#9'],
      [{ kind: 'item', agent: 'A', id: 9 }, ''],
      [{ kind: 'pin', agent: 'a', id: 0 }, ''],
      [{ kind: 'command', id: '4' }, ''],
      [{ kind: 'other', id: 4 }, ''],
      [null, ''],
      ['command:#4', ''],
    ];
    for (const [ref, want] of cases) assert.equal(refKey(ref), want, JSON.stringify(ref));
    assert.equal(itemKey({ agent: 'a', id: 3 }), 'a#3');
    assert.deepEqual(itemRef({ agent: 'a', id: 3, title: 'x' }), { kind: 'item', agent: 'a', id: 3 });
  });
});

test('the generated snapshot of 20 inboxes of 1,000 items normalises whole', () => {
  const { snapshot } = makeSnapshot({ inboxes: 20, items: 1000 });
  const m = normalize(snapshot);
  assert.equal(m.inboxes.length, 20);
  assert.deepEqual(m.inboxes.slice(0, 10).map((x) => x.digit), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0']);
  assert.deepEqual(m.inboxes.slice(-2).map((x) => x.parked), [true, true]);
  for (const x of m.inboxes) {
    assert.equal(x.items.filter((i) => !i.gone).length, 1000);
    assert.equal(x.items.filter((i) => i.gone).length, x.runs.length);
    assert.ok(x.runs.every((r) => r.ids.length === 5 && (r.title === `Report ${Number(x.agent.slice(6)) - 1}` || /^Run \d+$/.test(r.title))));
  }
  assert.equal(m.saved.length, 20 * 5 + 50);
});

test('normalize with a memo: the same raw inbox is made once, until a body it waits for arrives', () => {
  const sha = 'ab'.repeat(32);
  const other = 'cd'.repeat(32);
  const raw = {
    agent: 'weekly-reports', name: 'Rapports hebdo — équipe', avatar: null, parked: false, hotkey: null, digit: '1',
    runBy: 'me', error: null, queue: [7, 8],
    items: [
      { id: 7, title: 'Attendance by campus, last quarter', timestamp: '2026-01-05T11:00:00Z', sha256: sha, byteLength: 40, queued: true, pinned: false, runId: null, state: 'waiting', step: null },
      { id: 8, title: 'Giving summary — été 2025 ☕', timestamp: '2026-01-05T11:05:00Z', sha256: other, byteLength: 40, queued: true, pinned: false, runId: null, state: 'waiting', step: null },
    ],
    runs: [],
  };
  const snapshot = { available: true, reason: null, error: null, generation: 3, runners: ['Cursor'], inboxes: [raw], saved: [], root: '/r', agentsPath: null };
  const memo = new WeakMap();
  const bodies = new Map();
  const body = (s) => bodies.get(s);
  const a = normalize(snapshot, { body, memo });
  const b = normalize({ ...snapshot, generation: 4 }, { body, memo });
  assert.equal(b.inboxes[0], a.inboxes[0]);
  assert.equal(b.generation, 4);
  assert.equal(a.inboxes[0].items[0].typeKnown, false);
  bodies.set(sha, 'SELECT campus, COUNT(*) FROM attendance GROUP BY campus;');
  const c = normalize(snapshot, { body, memo });
  assert.notEqual(c.inboxes[0], a.inboxes[0]);
  assert.equal(c.inboxes[0].items[0].type, 'sql');
  assert.equal(c.inboxes[0].items[0].typeKnown, true);
  // Made again for a body, it keeps the items whose body did not arrive.
  assert.equal(c.inboxes[0].items[1], a.inboxes[0].items[1]);
  assert.equal(c.inboxes[0].items[1].typeKnown, false);
  // Other runners can change who runs the inbox: made again.
  const d = normalize({ ...snapshot, runners: [] }, { body, memo });
  assert.notEqual(d.inboxes[0], c.inboxes[0]);
  // A copy of the same data is another object: made anew, equal.
  assert.deepEqual(normalize(structuredClone(snapshot), { body, memo }), c);
});
