import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalize, listing, inboxCount, counts, progress, firstWaiting, defaultSelection, phase, cooledFor, undoable,
  hasResult, rowState, isDim, nextRunBy, nextDeadline, search, arrivals, reviewArrivals, setupText, activeInboxes,
  parkedInboxes, listingSpan,
} from '../../dist/js/inbox-model.js';

// One clock for every case: 5 January 2026, 12:00 UTC.
const NOW = Date.UTC(2026, 0, 5, 12);
const ago = (ms) => new Date(NOW - ms).toISOString();
const H = 3600000;
const SHA = (c) => c.repeat(64);

const step = (state, over = {}) => ({ state, stateAt: ago(H), notes: [], result: null, ...over });
const item = (id, over = {}) => ({
  id, title: `Item ${id}`, timestamp: '2026-01-05T10:00:00Z', sha256: SHA('a'), byteLength: 1, queued: false,
  pinned: false, runId: null, state: 'waiting', step: null, ...over,
});
const inbox = (agent, over = {}) => ({
  agent, name: agent, avatar: null, parked: false, hotkey: null, digit: null, runBy: 'me', error: null,
  queue: [], items: [], runs: [], ...over,
});
const model = (inboxes, over = {}) => normalize({
  available: true, generation: 1, runners: ['Cursor'], inboxes, saved: [], root: '/r', agentsPath: null, ...over,
});
const one = (items, over = {}) => model([inbox('h', { items, ...over })]).inboxes[0];

describe('listing', () => {
  test('which items are listed', () => {
    const cases = [
      ['queued', item(1, { queued: true }), true],
      ['review without a step', item(1, { state: 'review' }), true],
      ['approved, old', item(1, { state: 'approved', step: step('approved', { stateAt: ago(30 * H) }) }), true],
      ['running, old', item(1, { state: 'running', step: step('running', { stateAt: ago(30 * H) }) }), true],
      ['handled 11 hours ago', item(1, { state: 'done', step: step('done', { stateAt: ago(11 * H) }) }), true],
      ['handled 13 hours ago', item(1, { state: 'done', step: step('done', { stateAt: ago(13 * H) }) }), false],
      ['handled 13 hours ago but queued', item(1, { state: 'waiting', queued: true, step: step('waiting', { stateAt: ago(13 * H) }) }), true],
      ['step without stateAt, recent timestamp', item(1, { state: 'done', timestamp: ago(H), step: step('done', { stateAt: null }) }), true],
      ['step without stateAt, old timestamp', item(1, { state: 'done', timestamp: ago(20 * H), step: step('done', { stateAt: null }) }), false],
      ['step with an unreadable time', item(1, { state: 'done', timestamp: 'soon', step: step('done', { stateAt: 'x' }) }), false],
      ['copied without a step', item(1, { state: 'copied' }), false],
    ];
    for (const [name, it, listed] of cases) {
      const l = listing(one([it]), NOW);
      assert.equal(l.flat.length, listed ? 1 : 0, name);
    }
  });

  test('the span of time over which a listing holds', () => {
    const W = 12 * H;
    const inb = one([
      item(1, { state: 'done', step: step('done', { stateAt: ago(11 * H) }) }),
      item(2, { state: 'done', step: step('done', { stateAt: ago(3 * H) }) }),
      item(3, { state: 'done', step: step('done', { stateAt: ago(13 * H) }) }),
      item(4, { state: 'done', step: step('done', { stateAt: ago(20 * H) }) }),
      item(5, { queued: true, step: step('waiting', { stateAt: ago(30 * H) }) }),
      item(6, { state: 'done', timestamp: 'soon', step: step('done', { stateAt: 'x' }) }),
    ]);
    const ids = (t) => listing(inb, t).flat.map((x) => x.id);
    const { from, until } = listingSpan(inb, NOW);
    assert.deepEqual([from, until], [NOW - 13 * H + W, NOW - 11 * H + W]);
    for (const t of [from, NOW, until - 1]) assert.deepEqual(ids(t), [1, 2, 5], String(t - NOW));
    assert.deepEqual(ids(until), [2, 5]);
    assert.deepEqual(ids(from - 1), [1, 2, 3, 5]);
    // Nothing that depends on the time: the listing holds for ever.
    assert.deepEqual(listingSpan(one([item(1, { queued: true })]), NOW), { from: -Infinity, until: Infinity });
    assert.deepEqual(listingSpan(null, NOW), { from: -Infinity, until: Infinity });
  });

  test('run groups hold every member, ordered by first id, loose items last', () => {
    const inb = one([
      item(1, { state: 'done', step: step('done', { stateAt: ago(20 * H) }) }),
      item(2, { queued: true }),
      item(5, { queued: true }),
      item(6, { state: 'done', step: step('done', { stateAt: ago(20 * H) }) }),
      item(7, { state: 'done', step: step('done', { stateAt: ago(20 * H) }) }),
      item(9, { state: 'copied', step: step('copied') }),
      item(3, { queued: true }),
    ], {
      runs: [
        { id: 'late', ids: [6, 7], members: [{ id: 6, title: 'a' }, { id: 7, title: 'b' }] },
        { id: 'early', ids: [1, 2, 4], members: [{ id: 1, title: 'x' }, { id: 2, title: 'y' }, { id: 4, title: 'gone one' }] },
      ],
    });
    const l = listing(inb, NOW);
    assert.deepEqual(l.groups.map((g) => [g.kind, g.run ? g.run.id : null, g.items.map((x) => x.id)]), [
      ['run', 'early', [1, 2, 4]],
      ['loose', null, [3, 5, 9]],
    ], 'a run whose members are all unlisted is not shown');
    assert.equal(l.groups[0].items[2].gone, true);
    assert.deepEqual(l.flat.map((x) => x.id), [1, 2, 4, 3, 5, 9]);
    assert.deepEqual(listing(null, NOW), { groups: [], flat: [] });
    assert.equal(defaultSelection(inb, NOW).id, 2);
    assert.equal(defaultSelection(one([item(9, { state: 'copied', step: step('copied') }), item(4, { state: 'done', step: step('done') })]), NOW).id, 9);
    assert.equal(defaultSelection(one([]), NOW), null);
  });
});

test('counts: waiting and review, parked inboxes left out of the totals', () => {
  const m = model([
    inbox('a', { items: [item(1, { queued: true }), item(2, { state: 'review' }), item(3, { state: 'copied' })] }),
    inbox('p', { parked: true, items: [item(1, { queued: true }), item(2, { queued: true }), item(3, { queued: true })] }),
    inbox('z', { items: [item(1, { state: 'done' })] }),
    inbox('b', { items: [item(4, { queued: true })], runs: [{ id: 'r', ids: [4, 5] }] }),
  ]);
  assert.deepEqual(counts(m), { total: 3, busy: 2, byInbox: { a: 2, p: 3, z: 0, b: 1 } });
  assert.equal(inboxCount(m.inboxes.find((x) => x.agent === 'p')), 3);
  assert.deepEqual(counts(null), { total: 0, busy: 0, byInbox: {} });
  assert.deepEqual(activeInboxes(m).map((x) => x.agent), ['a', 'z', 'b']);
  assert.deepEqual(parkedInboxes(m).map((x) => x.agent), ['p']);
});

test('run progress and the first waiting step', () => {
  const inb = one([item(1, { state: 'done' }), item(2, { state: 'review' }), item(3, { queued: true }), item(4, { state: 'sent' })], {
    runs: [{ id: 'r', ids: [1, 2, 3, 4, 5] }],
  });
  const run = inb.runs[0];
  assert.deepEqual(progress(run, inb.items), { done: 3, total: 5, pct: 60 });
  assert.deepEqual(progress({ ids: [] }, []), { done: 0, total: 0, pct: 0 });
  assert.deepEqual(progress({ ids: [1, 2, 3] }, [{ id: 1, state: 'approved' }]), { done: 2, total: 3, pct: 67 });
  assert.equal(firstWaiting(run, inb.items).id, 3);
  assert.equal(firstWaiting({ ids: [1, 2] }, inb.items), null);
});

describe('phases and row labels', () => {
  const copied = (ms, result) => item(1, { state: 'copied', step: step('copied', { copiedAt: ago(ms), result }) });
  const result = (line) => ({ path: 'p', sha256: SHA('b'), ext: 'tsv', lineCopiedAt: line ? ago(1) : null });
  const sent = (until) => item(1, { state: 'sent', step: step('sent', { notes: [{ kind: 'note', text: 'x', undoableUntil: until }] }) });
  const norm = (it) => one([it]).items[0];

  test('phase, cooling and undo windows', () => {
    const cases = [
      ['missing', null, 'done'],
      ['copied 3 s ago', copied(3000), 'cooling'],
      ['copied exactly 10 s ago', copied(10000), 'copied'],
      ['copied in the future', copied(-5000), 'copied'],
      ['copied without a time', item(1, { state: 'copied' }), 'copied'],
      ['sent', sent(ago(-1000)), 'sent'],
      ['waiting', item(1, { queued: true }), 'waiting'],
    ];
    for (const [name, it, want] of cases) assert.equal(phase(it && norm(it), NOW), want, name);
    assert.equal(phase({ gone: true, state: 'waiting' }, NOW), 'done');
    assert.equal(cooledFor(norm(copied(3000)), NOW), 3000);
    assert.equal(cooledFor(norm(copied(-5000)), NOW), 0);
    assert.equal(cooledFor(norm(item(1, { state: 'copied' })), NOW), 10000);
    assert.equal(undoable(norm(sent(ago(-1000))), NOW), true);
    assert.equal(undoable(norm(sent(ago(0))), NOW), false);
    assert.equal(undoable(norm(sent(null)), NOW), false);
    assert.equal(undoable(norm(item(1, { queued: true })), NOW), false);
    assert.equal(hasResult(norm(copied(20000, result(false)))), true);
    assert.equal(hasResult(norm(copied(20000))), false);
  });

  test('row state by phase', () => {
    const cases = [
      ['missing', null, false, { key: 'check', label: 'Done' }],
      ['waiting, next in run', item(1, { queued: true }), true, { key: 'next', label: 'NEXT' }],
      ['waiting', item(1, { queued: true }), false, { key: 'none', label: '' }],
      ['copied 3 s ago', copied(3000), false, { key: 'cooling', label: 'COPIED' }],
      ['copied 20 s ago', copied(20000), false, { key: 'ring', label: 'Copied, no result yet' }],
      ['copied 20 s ago, result line not copied', copied(20000, result(false)), false, { key: 'ring', label: 'Copied, no result yet' }],
      ['copied 20 s ago, result line copied', copied(20000, result(true)), false, { key: 'check', label: 'Done' }],
      ['sent', sent(null), false, { key: 'sent', label: 'SENT' }],
      ['approved', item(1, { state: 'approved' }), false, { key: 'approved', label: 'APPROVED' }],
      ['running', item(1, { state: 'running' }), false, { key: 'running', label: 'RUNNING' }],
      ['review', item(1, { state: 'review' }), false, { key: 'review', label: 'REVIEW' }],
      ['done', item(1, { state: 'done' }), true, { key: 'check', label: 'Done' }],
    ];
    for (const [name, it, next, want] of cases) assert.deepEqual(rowState(it && norm(it), NOW, next), want, name);
    const dim = [['waiting', false], ['review', false], ['copied', true], ['sent', true], ['approved', true], ['running', true], ['done', true]];
    for (const [state, want] of dim) assert.equal(isDim({ state }), want, state);
    assert.equal(isDim({ state: 'waiting', gone: true }), true);
  });

  test('the next deadline among listed items', () => {
    const m = model([
      inbox('a', { items: [copied(3000), item(2, { state: 'copied', step: step('copied', { copiedAt: ago(20000) }) })] }),
      inbox('b', { items: [sent(ago(-4000)), item(2, { state: 'sent', step: step('sent', { notes: [{ kind: 'note', text: 'y', undoableUntil: ago(-9000) }] }) })] }),
      inbox('c', { items: [item(1, { state: 'copied', step: step('copied', { stateAt: ago(20 * H), copiedAt: ago(1000) }) })] }),
    ]);
    assert.equal(nextDeadline(m, NOW), NOW + 4000);
    assert.equal(nextDeadline(model([inbox('a', { items: [item(1, { queued: true })] })]), NOW), null);
  });
});

test('nextRunBy cycles me and the runners', () => {
  const cases = [
    ['me', ['A', 'B'], 'A'],
    ['A', ['A', 'B'], 'B'],
    ['B', ['A', 'B'], 'me'],
    ['gone', ['A', 'B'], 'A'],
    ['gone', [], 'me'],
    ['me', [], 'me'],
  ];
  for (const [cur, runners, want] of cases) assert.equal(nextRunBy(cur, runners), want, `${cur} ${runners}`);
});

test('search', () => {
  const m = model([
    inbox('data-lead', { name: 'Finance Team', hotkey: 'Cmd+Opt+2', items: [
      item(1, { title: 'Count Gifts', sha256: SHA('c') }),
      item(2, { title: 'Fix report: step one', sha256: '0123456789abcdef'.repeat(4) }),
    ], runs: [{ id: 'r', ids: [2, 3], members: [{ id: 2, title: 'Fix report: step one' }, { id: 3, title: 'Fix report: Gone step' }] }] }),
    inbox('helper', { items: [item(4, { title: 'Weekly ATTENDANCE' })] }),
  ], {
    saved: [
      { ref: { kind: 'pin', agent: 'helper', id: 4 }, title: 'Pinned attendance', origin: 'helper', sha256: SHA('d'), hotkey: 'Ctrl+Shift+1' },
      { ref: { kind: 'command', id: 1 }, title: 'Vacuum', origin: null, sha256: SHA('e') },
    ],
  });
  const run = (q) => {
    const r = search(m, q);
    return [[...r.inboxes].sort(), [...r.items].sort(), [...r.saved].sort()];
  };
  const cases = [
    ['', [['data-lead', 'helper'], ['data-lead#1', 'data-lead#2', 'data-lead#3', 'helper#4'], ['command:#1', 'pin:helper#4']]],
    ['  attendance ', [['helper'], ['helper#4'], ['pin:helper#4']]],
    ['finance', [[], [], []]],
    ['lead', [['data-lead'], ['data-lead#1', 'data-lead#2'], []]],
    ['super + alt', [['data-lead'], ['data-lead#1', 'data-lead#2'], []]],
    ['cmd+opt', [['data-lead'], ['data-lead#1', 'data-lead#2'], []]],
    ['01234', [['data-lead'], ['data-lead#2'], []]],
    ['456789', [[], [], []]],
    // A gone step matches on its own titles only, not through its inbox.
    ['gone step', [['data-lead'], ['data-lead#3'], []]],
    ['helper #4', [['helper'], ['helper#4'], ['pin:helper#4']]],
    ['dddd', [[], [], ['pin:helper#4']]],
    ['ctrl + shift', [[], [], ['pin:helper#4']]],
    ['(', [[], [], []]],
    ['a.b', [[], [], []]],
  ];
  for (const [q, want] of cases) assert.deepEqual(run(q), want, JSON.stringify(q));
});

test('search ignores case as Unicode folds it, whatever the query', () => {
  // The Kelvin sign and the long s fold into ASCII k and s; the dotted and
  // dotless i, the sharp s and the Angstrom sign do not fold into ASCII.
  const titles = ['Wee\u212Aly report', 'Mi\u017Fsion list', 'Weekly REPORT', '\u0130stanbul trip', 'D\u0131ary',
    'Stra\u1E9Ee', 'Stra\u00DFe', '\u212Bngstr\u00F6m', 'caf\u00C9 night'];
  const m = model([inbox('a', { items: titles.map((title, i) => item(i + 1, { title })) })]);
  const queries = ['weekly', 'report', 'mission', 'istanbul', 'i', 'diary', 'stra\u00DFe', 'STRASSE', '\u00E5ngstr', 'caf\u00E9', 'ly r', 'night'];
  for (const q of queries) {
    const re = new RegExp(q.trim().toLowerCase().replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&'), 'iu');
    const want = titles.flatMap((t, i) => (re.test(t) ? [`a#${i + 1}`] : []));
    assert.deepEqual([...search(m, q).items].sort(), want.sort(), q);
  }
});

describe('arrivals', () => {
  const snap = (items, over = {}) => model([inbox('h', { items, ...over })]);
  test('new queued waiting items, by inbox', () => {
    const prev = snap([item(1, { queued: true }), item(2, { state: 'copied' }), item(3, { queued: true })]);
    const next = snap([
      item(1, { queued: true }),
      item(2, { queued: true }), // put back into the queue: no arrival
      item(3, { queued: true, sha256: SHA('9') }), // same id, new body
      item(4, { queued: true }),
      item(5, { state: 'copied' }),
    ]);
    assert.deepEqual(arrivals(prev, next), [{ agent: 'h', ids: [3, 4] }]);
    assert.deepEqual(arrivals(null, next), []);
    assert.deepEqual(arrivals(normalize({ available: false }), next), []);
    assert.deepEqual(arrivals(prev, prev), []);
  });

  test('items newly in review, with their runner', () => {
    const prev = snap([item(1, { state: 'review' }), item(2, { state: 'running' }), item(3, { state: 'review' })]);
    const next = snap([
      item(1, { state: 'review' }),
      item(2, { state: 'review', step: step('review', { runBy: 'Cursor' }) }),
      item(3, { state: 'review', sha256: SHA('7') }),
      item(4, { state: 'review' }),
    ]);
    assert.deepEqual(reviewArrivals(prev, next), [
      { agent: 'h', id: 2, runner: 'Cursor' }, { agent: 'h', id: 3, runner: '' }, { agent: 'h', id: 4, runner: '' },
    ]);
    assert.deepEqual(reviewArrivals(prev, normalize(null)), []);
  });
});

test('setupText', () => {
  const m = model([inbox('data-lead', { name: 'Data Lead' })], { root: '/home/ann/.local/share/ZELK/Inbox', agentsPath: null });
  const text = setupText(m.inboxes[0], m);
  assert.equal(text, [
    'You send work to the ZELK Agent Inbox on this computer as the agent "Data Lead" (folder name: data-lead).',
    '',
    'Before you send anything, read /home/ann/.local/share/ZELK/Inbox/AGENTS.md. It explains the format and the rules.',
    '',
    'To send an item, write a JSON file into /home/ann/.local/share/ZELK/Inbox/zelk/drop/data-lead/',
    'Write it under a name like .item.tmp first, then rename it to item.json:',
    '{ "version": 1, "kind": "sql", "title": "Short title", "body": "SELECT ..." }',
    '',
    'kind is sql, prompt, terminal or text. A person reviews every item in Zelkwork before anything runs.',
    'Never include passwords, keys, tokens or personal data.',
  ].join('\n'));
  const withPath = model([inbox('a')], { root: '/r', agentsPath: '/elsewhere/AGENTS.md' });
  assert.match(setupText(withPath.inboxes[0], withPath), /read \/elsewhere\/AGENTS\.md\./);
  assert.equal(setupText(null, m), '');
  assert.equal(setupText(m.inboxes[0], null), '');
  assert.equal(setupText(m.inboxes[0], { ...m, root: null }), '');
});
