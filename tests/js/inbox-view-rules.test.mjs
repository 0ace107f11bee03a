// The Inbox view's pure rules: what is shown after a snapshot or a search,
// the next waiting item, moves and drops of agents, where popovers go, the
// scroll fades, and the open item pane's keys for redraws.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { normalize, search, listing } from '../../dist/js/inbox-model.js';
import { firstInbox, settle, nextWaiting, listed } from '../../dist/js/inbox-list.js';
import { rowRange } from '../../dist/js/inbox-rows.js';
import { dropOrder } from '../../dist/js/inbox-rail.js';
import { movedOrder, placePopover } from '../../dist/js/inbox-agents.js';
import { placeMenu } from '../../dist/js/inbox-more.js';
import { edgesOf, chipScroll } from '../../dist/js/inbox-layout.js';
import { targetKey, drainDelay, gateRowFor } from '../../dist/js/inbox-detail.js';

const NOW = Date.parse('2026-03-02T10:00:00Z');
const SHA = (c) => c.repeat(64);
const it = (id, state = 'waiting', over = {}) => ({
  id, title: `Item ${id}`, timestamp: '2026-03-02T09:00:00Z', sha256: SHA('a'), byteLength: 3, queued: state === 'waiting',
  pinned: false, runId: null, state, step: state === 'waiting' ? null : { state, stateAt: '2026-03-02T09:30:00Z', notes: [] }, ...over,
});
const box = (agent, items = [], over = {}) => ({ agent, name: agent.toUpperCase(), avatar: null, parked: false, runBy: 'me', items, runs: [], ...over });
const model = (inboxes, saved = []) => normalize({ available: true, generation: 1, inboxes, saved, root: '/r' });

describe('choosing what is shown', () => {
  test('the first inbox', () => {
    const cases = [
      [[box('a', [it(1, 'done')]), box('b', [it(2)])], 'b'],
      // Inboxes but nothing waiting anywhere: the first active one, not Saved.
      [[box('a', [it(1, 'done')]), box('b')], 'a'],
      [[box('a', [], { parked: true }), box('b', [it(2)], { parked: true })], 'a'],
      [[], 'saved'],
    ];
    for (const [inboxes, want] of cases) assert.equal(firstInbox(model(inboxes)), want);
  });

  test('settle keeps, defaults and moves the open entry', () => {
    const m = model([box('a', [it(1, 'done'), it(2), it(3)]), box('b', [it(9)])], [
      { ref: { kind: 'command', id: 1 }, title: 'Weekly', sha256: SHA('b') },
      { ref: { kind: 'command', id: 2 }, title: 'Daily', sha256: SHA('c') },
    ]);
    const cases = [
      [{ inbox: null, selected: null }, null, { inbox: 'a', selected: 'a#2' }],
      [{ inbox: 'gone', selected: 'gone#1' }, null, { inbox: 'a', selected: 'a#2' }],
      [{ inbox: 'a', selected: 'a#3' }, null, { inbox: 'a', selected: 'a#3' }],
      [{ inbox: 'a', selected: 'a#77' }, null, { inbox: 'a', selected: 'a#2' }],
      // A search that hides the open item moves to the first shown waiting one.
      [{ inbox: 'a', selected: 'a#2' }, 'item 3', { inbox: 'a', selected: 'a#3' }],
      // Nothing shown: no open item.
      [{ inbox: 'a', selected: 'a#2' }, 'zzz', { inbox: 'a', selected: null }],
      [{ inbox: 'saved', selected: null }, null, { inbox: 'saved', selected: 'command:#1' }],
      [{ inbox: 'saved', selected: 'command:#1' }, 'daily', { inbox: 'saved', selected: 'command:#2' }],
    ];
    for (const [choice, q, want] of cases) {
      assert.deepEqual(settle(choice, m, q ? search(m, q) : null, NOW), want, JSON.stringify([choice, q]));
    }
  });

  test('the next waiting item: later, earlier, the following inboxes, parked ones skipped', () => {
    const m = model([
      box('a', [it(1), it(2), it(3, 'done')]),
      box('p', [it(5)], { parked: true }),
      box('b', [it(7, 'done'), it(8)]),
    ]);
    const a = m.inboxes.find((x) => x.agent === 'a');
    const b = m.inboxes.find((x) => x.agent === 'b');
    const key = (n) => (n ? `${n.inbox}#${n.item.id}` : null);
    assert.equal(key(nextWaiting(m, 'a', a.items[0], NOW)), 'a#2');
    assert.equal(key(nextWaiting(m, 'a', a.items[1], NOW)), 'a#1');
    assert.equal(key(nextWaiting(m, 'b', b.items[1], NOW)), 'a#1');
    const alone = model([box('a', [it(1)]), box('p', [it(5)], { parked: true })]);
    assert.equal(nextWaiting(alone, 'a', alone.inboxes[0].items[0], NOW), null);
  });
});

describe('the list', () => {
  test('a kept listing is the listing at any time, going forward or back', () => {
    const at = (hours) => new Date(NOW - hours * 3600000).toISOString();
    const done = (id, hours) => it(id, 'done', { step: { state: 'done', stateAt: at(hours), notes: [] } });
    const [inbox] = model([box('a', [done(1, 11), done(2, 3), done(3, 13), it(4), done(5, 11.5)])]).inboxes;
    const H = 3600000;
    const times = [NOW, NOW + 0.5 * H, NOW + H + 1, NOW - 2 * H, NOW + 0.6 * H, NOW + 20 * H, NOW, NOW + H - 1, NOW + H];
    for (const t of times) {
      assert.deepEqual(listed(inbox, t).flat.map((x) => x.id), listing(inbox, t).flat.map((x) => x.id), String((t - NOW) / H));
    }
  });

  test('the rows drawn: those in sight and a margin', () => {
    // count, group top, row height, view top, view bottom, margin
    const cases = [
      [[1000, 0, 44, 0, 440, 0], [0, 10]],
      [[1000, 0, 44, 0, 440, 10], [0, 20]],
      [[1000, 0, 44, 4400, 4840, 10], [90, 120]],
      [[1000, 100, 44, 0, 440, 0], [0, 8]],
      // A view part-way into a row draws that row.
      [[1000, 0, 44, 22, 462, 0], [0, 11]],
      [[1000, 0, 44, 43990, 44430, 10], [989, 1000]],
      // A group below the view, or above it.
      [[50, 2000, 44, 0, 440, 2], [0, 0]],
      [[50, 0, 44, 5000, 5440, 2], [50, 50]],
      [[0, 0, 44, 0, 440, 10], [0, 0]],
      [[10, 0, 0, 0, 440, 10], [0, 0]],
    ];
    for (const [args, want] of cases) assert.deepEqual(rowRange(...args), want, JSON.stringify(args));
  });
});

describe('moving agents', () => {
  const m = model([box('a'), box('b'), box('c'), box('p', [], { parked: true })]);
  test('moves by one place', () => {
    assert.deepEqual(movedOrder(m, 'a', 1), ['b', 'a', 'c']);
    assert.deepEqual(movedOrder(m, 'c', -1), ['a', 'c', 'b']);
    assert.equal(movedOrder(m, 'a', -1), null);
    assert.equal(movedOrder(m, 'c', 1), null);
    assert.equal(movedOrder(m, 'p', -1), null);
  });
  test('drops before or after an active agent', () => {
    assert.deepEqual(dropOrder(m, 'a', 'c', true), ['b', 'c', 'a']);
    assert.deepEqual(dropOrder(m, 'c', 'a', false), ['c', 'a', 'b']);
    assert.equal(dropOrder(m, 'a', 'p', true), null);
  });
});

describe('placing popovers and fades', () => {
  test('the agent popover: right of the anchor, else left, else as far right as fits', () => {
    const view = { width: 800, height: 600 };
    const pop = { width: 220, height: 300 };
    assert.deepEqual(placePopover(view, { left: 100, top: 50, width: 30 }, pop), { left: 136, top: 46 });
    assert.deepEqual(placePopover(view, { left: 600, top: 50, width: 30 }, pop), { left: 374, top: 46 });
    assert.deepEqual(placePopover({ width: 300, height: 600 }, { left: 100, top: 50, width: 30 }, pop), { left: 72, top: 46 });
    assert.deepEqual(placePopover(view, { left: 100, top: 500, width: 30 }, pop), { left: 136, top: 296 });
    assert.deepEqual(placePopover({ width: 800, height: 200 }, { left: 100, top: 0, width: 30 }, pop), { left: 136, top: 4 });
  });
  test('the More menu: above its button when there is room', () => {
    const view = { width: 800, height: 600 };
    assert.deepEqual(placeMenu(view, { left: 150, top: 560, height: 32 }, { width: 200, height: 220 }), { left: 144, top: 334 });
    assert.deepEqual(placeMenu(view, { left: 2, top: 100, height: 32 }, { width: 200, height: 220 }), { left: 8, top: 138 });
    assert.deepEqual(placeMenu(view, { left: 780, top: 100, height: 32 }, { width: 200, height: 220 }).left, 592);
  });
  test('fades by scroll position, and chips kept clear of them', () => {
    const cases = [[0, 1, null], [0, 100, 'end'], [50, 100, 'both'], [100, 100, 'start'], [99.5, 100, 'start']];
    for (const [pos, range, want] of cases) assert.equal(edgesOf(pos, range), want, `${pos}/${range}`);
    assert.equal(chipScroll(0, 300, 500, 400, 60), 188);
    assert.equal(chipScroll(200, 300, 500, 210, 60), 182);
    assert.equal(chipScroll(100, 300, 500, 200, 60), 100);
    assert.equal(chipScroll(0, 300, 500, 300, 280), 290);
    assert.equal(chipScroll(0, 300, 100, 400, 60), 100);
  });
});

describe('the open item pane', () => {
  test('target keys', () => {
    const cases = [
      [null, 'none'],
      [{ kind: 'item', item: { agent: 'a', id: 3 } }, 'item:a#3'],
      [{ kind: 'saved', saved: { refKey: 'command:#2' } }, 'command:#2'],
      [{ kind: 'empty', inbox: { agent: 'a' } }, 'empty:a'],
      [{ kind: 'saved-empty' }, 'saved-empty'],
      [{ kind: 'none', text: 'x' }, 'none'],
    ];
    for (const [m, want] of cases) assert.equal(targetKey(m), want);
  });
  test('the drain continues where a redraw finds it', () => {
    const copied = (at) => ({ state: 'copied', step: { copiedAt: new Date(at).toISOString() } });
    assert.equal(drainDelay(copied(NOW - 4000), NOW), '-4000ms');
    assert.equal(drainDelay(copied(NOW - 60000), NOW), '-10000ms');
    assert.equal(drainDelay({ state: 'copied', step: {} }, NOW), '-10000ms');
  });
  test('the gate row that had focus', () => {
    const row = (key, name) => ({ dataset: { key, name } });
    const rows = [row('Name', 'Name'), row('(No column name) #2', '(No column name)'), row('(No column name) #3', '(No column name)')];
    assert.equal(gateRowFor(rows, { key: '(No column name) #3', name: '(No column name)' }), rows[2]);
    assert.equal(gateRowFor(rows, { key: 'gone', name: '(No column name)' }), rows[1]);
    assert.equal(gateRowFor(rows, null), null);
  });
});
