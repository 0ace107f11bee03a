import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  TRANSITIONS, next, cleanIds, canApproveAll, variantOf, actionsFor, keyReducer, narrowKey, STATES, normalize,
} from '../../dist/js/inbox-model.js';

const NOW = Date.UTC(2026, 0, 5, 12);
const iso = (ms) => new Date(ms).toISOString();

describe('the state table', () => {
  // A context under which every guard passes (but the note's tone and the
  // reopen's missing result, set per event below).
  const PASS = { tone: 'green', runBy: 'Cursor', hasResult: true, undoable: true, inRun: true, cleanCount: 2, source: 'pasted' };
  // Per event: the state after it from each state (missing: no row allows it).
  const TABLE = {
    COPY: { waiting: 'copied' },
    COPY_AGAIN: { copied: 'copied' },
    DONE: { waiting: 'done', copied: 'done' },
    REOPEN: { done: 'waiting' },
    SEND_NOTE: { waiting: 'sent' },
    UNDO_NOTE: { sent: 'waiting' },
    APPROVE: { waiting: 'approved' },
    APPROVE_ALL: { waiting: 'approved' },
    TAKE_BACK: { approved: 'waiting' },
    RUNNER_PULLED: { approved: 'running' },
    RUNNER_RETURNED: { approved: 'review', running: 'review' },
    ATTACH: { copied: 'copied', done: 'done' },
    APPROVE_RESULT: { review: 'done' },
    DISCARD: { review: 'waiting' },
    REMOVE_RESULT: { copied: 'copied', done: 'copied' },
    COPY_LINE: { copied: 'done', done: 'done', sent: 'sent' },
  };

  test('16 frozen rows in order', () => {
    assert.deepEqual(TRANSITIONS.map((r) => r.event), Object.keys(TABLE));
    assert.ok(Object.isFrozen(TRANSITIONS) && TRANSITIONS.every((r) => Object.isFrozen(r)));
  });

  test('every state with every event', () => {
    for (const [event, row] of Object.entries(TABLE)) {
      for (const state of STATES) {
        const ctx = { ...PASS, hasResult: event !== 'REOPEN', tone: event === 'SEND_NOTE' ? 'red' : 'green' };
        assert.equal(next(state, event, ctx), row[state] || null, `${state} ${event}`);
      }
    }
    assert.equal(next('waiting', 'NOPE', PASS), null);
    assert.equal(next('bogus', 'COPY', PASS), null);
  });

  test('guards', () => {
    const cases = [
      ['done', 'REOPEN', { hasResult: true }, null],
      ['done', 'REOPEN', {}, 'waiting'],
      ['waiting', 'SEND_NOTE', { tone: 'green' }, null],
      ['waiting', 'SEND_NOTE', { tone: 'amber' }, 'sent'],
      ['waiting', 'SEND_NOTE', { tone: 'red' }, 'sent'],
      ['sent', 'UNDO_NOTE', { undoable: false, now: 1, undoableUntil: 5 }, null],
      ['sent', 'UNDO_NOTE', { now: NOW, undoableUntil: iso(NOW + 1) }, 'waiting'],
      ['sent', 'UNDO_NOTE', { now: NOW, undoableUntil: iso(NOW) }, null],
      ['sent', 'UNDO_NOTE', { now: 4, undoableUntil: 5 }, 'waiting'],
      ['sent', 'UNDO_NOTE', {}, null],
      ['waiting', 'APPROVE', { runBy: 'me', tone: 'green' }, null],
      ['waiting', 'APPROVE', { runBy: '', tone: 'green' }, null],
      ['waiting', 'APPROVE', { runBy: 'Cursor', tone: 'red' }, null],
      ['waiting', 'APPROVE', { runBy: 'Cursor', tone: null }, null],
      ['waiting', 'APPROVE', { runBy: 'Cursor', tone: 'amber' }, 'approved'],
      ['waiting', 'APPROVE_ALL', { runBy: 'Cursor', tone: 'amber', inRun: true, cleanCount: 3 }, null],
      ['waiting', 'APPROVE_ALL', { runBy: 'Cursor', tone: 'green', inRun: false, cleanCount: 3 }, null],
      ['waiting', 'APPROVE_ALL', { runBy: 'Cursor', tone: 'green', inRun: true, cleanCount: 1 }, null],
      ['waiting', 'APPROVE_ALL', { runBy: 'me', tone: 'green', inRun: true, cleanCount: 3 }, null],
      ['copied', 'ATTACH', { source: 'runner' }, null],
      ['copied', 'ATTACH', { source: 'file' }, 'copied'],
      ['copied', 'REMOVE_RESULT', { hasResult: false }, null],
      ['sent', 'COPY_LINE', { hasResult: true }, 'sent'],
      ['sent', 'COPY_LINE', {}, null],
      ['waiting', 'COPY', undefined, 'copied'],
      ['waiting', 'SEND_NOTE', undefined, null],
    ];
    for (const [state, event, ctx, want] of cases) assert.equal(next(state, event, ctx), want, `${state} ${event} ${JSON.stringify(ctx)}`);
  });
});

describe('bulk approval', () => {
  const snap = (runBy) => normalize({
    available: true, runners: ['Cursor'],
    inboxes: [{
      agent: 'h', runBy, queue: [1, 2, 3, 4, 6],
      items: [1, 2, 3, 4, 5, 6].map((id) => ({ id, sha256: String(id).repeat(64).slice(0, 64), state: id === 5 ? 'copied' : 'waiting', queued: id !== 5 })),
      runs: [{ id: 'r', ids: [4, 3, 2, 1, 5, 9] }, { id: 'other', ids: [6] }],
    }],
  }).inboxes[0];
  const tones = { 1: 'green', 2: 'amber', 3: 'green', 4: 'green', 5: 'green', 6: 'green' };
  const fn = (item) => ({ tone: tones[item.id] });

  test('clean ids and whether all can be approved', () => {
    const inbox = snap('Cursor');
    const run = inbox.runs.find((r) => r.id === 'r');
    assert.deepEqual(cleanIds(inbox, run, fn), [1, 3, 4]);
    assert.deepEqual(cleanIds(inbox, run, { get: fn }), [1, 3, 4]);
    assert.deepEqual(cleanIds(inbox, run, () => { throw new Error('x'); }), []);
    assert.deepEqual(cleanIds(inbox, run, () => null), []);
    assert.equal(canApproveAll(inbox, run, fn), true);
    assert.equal(canApproveAll(snap('me'), run, fn), false);
    assert.equal(canApproveAll(inbox, inbox.runs.find((r) => r.id === 'other'), fn), false, 'one clean step is not enough');
    assert.deepEqual(cleanIds(null, run, fn), []);
  });
});

describe('action buttons', () => {
  const base = (state, over = {}) => ({ id: 1, agent: 'h', type: 'sql', gone: false, state, step: { copiedAt: null, notes: [], result: null }, ...over });
  const withResult = (state, line) => base(state, { step: { notes: [], result: { sha256: 'x', lineCopiedAt: line ? 'yes' : null } } });
  const ids = (a) => ({
    primary: a.primary ? a.primary.id : null,
    top: a.top.map((x) => x.id),
    result: a.result.map((x) => (x.variant ? `${x.id}:${x.variant}` : x.id)),
  });
  const A = (primary, top = [], result = []) => ({ primary, top, result });

  test('by phase, tone and who runs the inbox', () => {
    const cases = [
      ['no item', null, {}, A(null)],
      ['gone', { gone: true, state: 'waiting' }, {}, A(null)],
      ['waiting red', base('waiting'), { phase: 'waiting', tone: 'red', runBy: 'Cursor' }, A('send_note', ['send_note', 'copy_note', 'copy_anyway'])],
      ['waiting amber, runner', base('waiting'), { phase: 'waiting', tone: 'amber', runBy: 'Cursor' }, A('send_question', ['send_question', 'copy_note', 'copy_body', 'approve', 'done'])],
      ['waiting amber, me', base('waiting'), { phase: 'waiting', tone: 'amber', runBy: 'me' }, A('send_question', ['send_question', 'copy_note', 'copy_body', 'done'])],
      ['waiting green, runner', base('waiting'), { phase: 'waiting', tone: 'green', runBy: 'Cursor' }, A('approve', ['approve', 'copy', 'done'])],
      ['waiting green, me', base('waiting'), { phase: 'waiting', tone: 'green', runBy: 'me' }, A('copy', ['copy', 'done'])],
      ['waiting, body not loaded', base('waiting'), { phase: 'waiting', tone: null, runBy: 'Cursor' }, A(null, ['copy', 'done'])],
      ['waiting, check failed', base('waiting'), { phase: 'waiting', tone: 'error', runBy: 'me' }, A(null, ['copy', 'done'])],
      ['cooling', base('copied'), { phase: 'cooling' }, A('paste', [], ['paste', 'choose_file'])],
      ['cooling with a result', withResult('copied', false), { phase: 'cooling' }, A('copy_line', [], ['copy_line', 'replace', 'remove_result'])],
      ['copied', base('copied'), { phase: 'copied' }, A('paste', ['copy_again', 'done'], ['paste', 'choose_file'])],
      ['copied, line copied, next', withResult('copied', true), { phase: 'copied', hasNext: true }, A('next', ['copy_again'], ['next', 'replace', 'remove_result'])],
      ['copied, line copied, no next', withResult('copied', true), { phase: 'copied' }, A(null, ['copy_again'], ['replace', 'remove_result'])],
      ['sent, undoable, next', base('sent'), { phase: 'sent', undoable: true, hasNext: true }, A('next', ['undo', 'next'])],
      ['sent, too late', base('sent'), { phase: 'sent', undoable: false }, A(null)],
      ['approved', base('approved'), { phase: 'approved' }, A(null, ['take_back'])],
      ['running', base('running'), { phase: 'running' }, A(null)],
      ['review', base('review'), { phase: 'review' }, A('approve_result', [], ['approve_result:clean', 'discard'])],
      ['done', base('done'), { phase: 'done', hasNext: true }, A('next', ['reopen', 'next'], ['paste', 'choose_file'])],
      ['done, no next', base('done'), { phase: 'done' }, A(null, ['reopen'], ['paste', 'choose_file'])],
      ['done with a result', withResult('done', false), { phase: 'done', hasNext: true }, A('copy_line', [], ['copy_line', 'replace', 'remove_result'])],
      ['unknown phase', base('waiting'), { phase: 'later' }, A(null)],
    ];
    for (const [name, item, ctx, want] of cases) {
      const got = actionsFor(item, ctx);
      assert.deepEqual(ids(got), want, name);
      if (got.primary) assert.ok([...got.top, ...got.result].includes(got.primary), `${name}: the primary is in its list`);
    }
  });

  test('phases from the clock when the view gives none', () => {
    const copied = base('copied', { step: { copiedAt: iso(NOW - 3000), notes: [], result: null } });
    assert.deepEqual(ids(actionsFor(copied, { now: NOW })), A('paste', [], ['paste', 'choose_file']), 'inside the cooldown: no Copy again');
    assert.deepEqual(ids(actionsFor(copied, { now: NOW + 8000 })), A('paste', ['copy_again', 'done'], ['paste', 'choose_file']));
    const sent = base('sent', { step: { notes: [{ kind: 'note', text: 'x', undoableUntil: iso(NOW + 1000) }], result: null } });
    assert.deepEqual(ids(actionsFor(sent, { now: NOW })).top, ['undo']);
    assert.deepEqual(ids(actionsFor(sent, { now: NOW + 1000 })).top, []);
  });

  test('a result held in memory', () => {
    const held = (over) => ({ redactionOn: true, risky: false, empty: false, ...over });
    const cases = [
      ['review, every column stripped', 'review', held({ empty: true }), A(null, [], ['discard'])],
      ['copied, every column stripped', 'copied', held({ empty: true }), A(null, [], ['drop_paste'])],
      ['copied, empty but redaction off', 'copied', held({ empty: true, redactionOn: false }), A('attach', [], ['attach:raw', 'drop_paste'])],
      ['review, clean', 'review', held(), A('approve_result', [], ['approve_result:clean', 'discard'])],
      ['review, risky', 'review', held({ risky: true }), A('approve_result', [], ['approve_result:copy', 'discard'])],
      ['done, clean', 'done', held(), A('attach', [], ['attach:clean', 'drop_paste'])],
      ['cooling, off', 'cooling', held({ redactionOn: false }), A('attach', [], ['attach:raw', 'drop_paste'])],
    ];
    for (const [name, phase, pasted, want] of cases) assert.deepEqual(ids(actionsFor(base('copied'), { phase, pasted })), want, name);
    // Not in those phases the held result is not offered.
    assert.deepEqual(ids(actionsFor(base('waiting'), { phase: 'waiting', tone: 'green', runBy: 'me', pasted: held() })), A('copy', ['copy', 'done']));
  });

  test('labels', () => {
    const amber = actionsFor(base('waiting', { type: 'terminal' }), { phase: 'waiting', tone: 'amber', runBy: 'me' });
    assert.deepEqual(amber.top.map((a) => a.label), ['Send question', 'Copy note', 'Copy commands', 'Done']);
    const held = actionsFor(base('copied'), { phase: 'copied', pasted: { redactionOn: true, risky: true } });
    assert.deepEqual(held.result, [{ id: 'attach', label: 'Attach copy', variant: 'copy' }, { id: 'drop_paste', label: 'Discard' }]);
    assert.deepEqual(actionsFor(base('review'), { phase: 'review' }).primary, { id: 'approve_result', label: 'Approve clean copy', variant: 'clean' });
    const cases = [[null, 'clean'], [{ redactionOn: true, risky: false }, 'clean'], [{ redactionOn: false, risky: true }, 'raw'], [{ redactionOn: true, risky: true }, 'copy']];
    for (const [p, want] of cases) assert.equal(variantOf(p), want);
  });
});

describe('keys', () => {
  const ctx = { inboxes: [{ agent: 'a', digit: '1' }, { agent: 'b', digit: '3' }, { agent: 'c', digit: null }], rows: ['a#1', 'a#2', 'a#3'] };
  const key = (k, over = {}) => ({ key: k, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, target: { tag: 'div' }, ...over });
  const S = (inbox, selected, menu = false) => ({ inbox, selected, menu });

  test('the key reducer', () => {
    const cases = [
      ['Down from nothing', S('a', null), key('ArrowDown'), S('a', 'a#1'), 'select'],
      ['Up from nothing', S('a', null), key('ArrowUp'), S('a', 'a#3'), 'select'],
      ['Down', S('a', 'a#1'), key('ArrowDown'), S('a', 'a#2'), 'select'],
      ['Down at the end', S('a', 'a#3'), key('ArrowDown'), S('a', 'a#3'), null],
      ['Up at the top', S('a', 'a#1'), key('ArrowUp'), S('a', 'a#1'), null],
      ['Right', S('a', 'a#2'), key('ArrowRight'), S('b', null), 'inbox'],
      ['Right to Saved', S('c', null), key('ArrowRight'), S('saved', null), 'inbox'],
      ['Right at Saved', S('saved', null), key('ArrowRight'), S('saved', null), null],
      ['Left at the first', S('a', null), key('ArrowLeft'), S('a', null), null],
      ['Left from nothing', S(null, null), key('ArrowLeft'), S('a', null), 'inbox'],
      ['Return', S('a', 'a#1'), key('Enter'), S('a', 'a#1'), 'primary'],
      ['Return on a button', S('a', 'a#1'), key('Enter', { target: { tag: 'BUTTON' } }), S('a', 'a#1'), null],
      ['Return on a link', S('a', 'a#1'), key('Enter', { target: { tag: 'a' } }), S('a', 'a#1'), null],
      ['Return on a switch', S('a', 'a#1'), key('Enter', { target: { tag: 'div', role: 'switch' } }), S('a', 'a#1'), null],
      ['Return on folding text', S('a', 'a#1'), key('Enter', { target: { tag: 'pre', className: 'x ibd-text' } }), S('a', 'a#1'), null],
      ['Return on text flagged as folding', S('a', 'a#1'), key('Enter', { target: { tag: 'pre', ibdText: true } }), S('a', 'a#1'), null],
      ['Return on text that does not fold', S('a', 'a#1'), key('Enter', { target: { tag: 'pre', className: 'ibd-text', foldable: false } }), S('a', 'a#1'), 'primary'],
      ['Escape', S('a', 'a#1', true), key('Escape'), S('a', 'a#1', false), 'closeMenu'],
      ['3', S('a', 'a#1'), key('3'), S('b', null), 'inbox'],
      ['3 when already on 3', S('b', null), key('3'), S('b', null), null],
      ['Shift + 3', S('a', 'a#1'), key('3', { shiftKey: true }), S('a', 'a#1'), null],
      ['7 with no such inbox', S('a', 'a#1'), key('7'), S('a', 'a#1'), null],
      ['Ctrl + Down', S('a', null), key('ArrowDown', { ctrlKey: true }), S('a', null), null],
      ['Alt + 1', S('b', null), key('1', { altKey: true }), S('b', null), null],
      ['Super + Right', S('a', null), key('ArrowRight', { metaKey: true }), S('a', null), null],
      ['Down in a text field', S('a', null), key('ArrowDown', { target: { tag: 'INPUT' } }), S('a', null), null],
      ['Escape in a text area', S('a', null, true), key('Escape', { target: { tag: 'textarea' } }), S('a', null, true), null],
      ['1 in an editable', S('b', null), key('1', { target: { tag: 'div', editable: true } }), S('b', null), null],
      ['Down in a select', S('a', null), key('ArrowDown', { target: { tag: 'SELECT' } }), S('a', null), null],
      ['x', S('a', null), key('x'), S('a', null), null],
    ];
    for (const [name, state, k, wantState, effect] of cases) {
      const got = keyReducer(state, k, ctx);
      assert.deepEqual(got, { state: wantState, effect }, name);
    }
    assert.deepEqual(keyReducer(S('a', null), key('ArrowDown'), { ...ctx, rows: [] }), { state: S('a', null), effect: null });
    assert.deepEqual(keyReducer(undefined, key('ArrowDown'), undefined), { state: S(null, null), effect: null });
    assert.deepEqual(keyReducer(null, null, ctx).effect, null);
  });

  test('the narrow layout', () => {
    const cases = [
      ['detail', key('ArrowLeft'), {}, 'back'],
      ['detail', key('Escape'), {}, 'back'],
      ['detail', key('ArrowLeft', { shiftKey: true }), {}, null],
      ['detail', key('ArrowRight'), {}, 'ignore'],
      ['detail', key('Enter'), {}, null],
      ['detail', key('ArrowLeft', { ctrlKey: true }), {}, null],
      ['detail', key('Escape', { target: { tag: 'input' } }), {}, null],
      ['list', key('Enter'), { selected: 'a#1' }, 'open'],
      ['list', key('Enter'), { selected: null }, null],
      ['list', key('Enter', { shiftKey: true }), { selected: 'a#1' }, null],
      ['list', key('Enter', { target: { tag: 'button' } }), { selected: 'a#1' }, null],
      ['list', key('Enter', { target: { role: 'switch' } }), { selected: 'a#1' }, null],
      ['list', key('ArrowLeft'), { selected: 'a#1' }, null],
      ['other', key('Enter'), { selected: 'a#1' }, null],
    ];
    for (const [pane, k, c, want] of cases) assert.equal(narrowKey(pane, k, c), want, `${pane} ${JSON.stringify(k)}`);
  });
});
