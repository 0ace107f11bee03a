import { test } from 'node:test';
import assert from 'node:assert/strict';
import { COPY, errorLine, stateLine, footerStatus, looseCount } from '../../dist/js/inbox-copy.js';

const FALLBACK = 'That did not work. Nothing was changed.';

// Every text of the table, functions called with sample values.
function allTexts(node, out = []) {
  if (typeof node === 'string') out.push(node);
  else if (typeof node === 'function') {
    for (const args of [['sql', true, 2], ['grid', false, 0], ['Ann', 3], [1, 'text', 2]]) allTexts(node(...args), out);
  } else if (node && typeof node === 'object') for (const v of Object.values(node)) allTexts(v, out);
  return out;
}

test('no Inbox text holds a dash of the forbidden kinds, a Mac name or a Mac key glyph', () => {
  const texts = allTexts(COPY);
  const codes = ['no_store', 'permissions', 'busy', 'io', 'bad_config', 'unknown_id', 'hash_mismatch', 'non_utf8_body',
    'clipboard', 'queue_cap', 'pin_cap', 'command_cap', 'hotkey_pin', 'pin_in_history', 'bad_title', 'empty_body',
    'oversize', 'bad_state', 'not_runner', 'result_mismatch', 'too_large', 'sidecar_version', 'bad_args', 'name_taken',
    'bad_name', 'bad_avatar', 'inbox_cap', 'file_not_text', 'note_too_long'];
  for (const c of codes) texts.push(errorLine(c));
  assert.ok(texts.length > 150);
  for (const t of texts) {
    assert.doesNotMatch(t, /[\u2013\u2014]/, t);
    assert.doesNotMatch(t, /\bMac\b|[\u2318\u2325\u2303\u21e7]|Option-click|Cmd\b/, t);
  }
  // Every code of the vocabulary has its own line (only bad_args reads as the fallback).
  for (const c of codes.filter((x) => x !== 'bad_args')) assert.notEqual(errorLine(c), FALLBACK, c);
});

test('errorLine: known codes, the no-store line and the fallback', () => {
  const cases = [
    ['no_store', COPY.noStore],
    ['busy', 'The Inbox is busy. Try again.'],
    ['queue_cap', 'This inbox already has 30 prompts waiting.'],
    ['file_not_text', 'This file is not UTF-8 text, so it was not loaded.'],
    ['bad_args', FALLBACK],
    [undefined, FALLBACK],
    ['', FALLBACK],
    ['command agent_inbox_copy not allowed', FALLBACK],
    ['toString', FALLBACK],
    ['constructor', FALLBACK],
    ['__proto__', FALLBACK],
    [42, FALLBACK],
  ];
  for (const [code, line] of cases) assert.equal(errorLine(code), line, String(code));
  assert.equal(COPY.noStore, 'Your Inbox folder could not be set up on this computer.');
});

test('texts built from values', () => {
  const cases = [
    [COPY.gateReview(1, 'grid', 0), 'Review 1 column'],
    [COPY.gateReview(2, 'grid'), 'Review 2 columns'],
    [COPY.gateReview(3, 'text', 2), 'Review 3 kinds, 2 High stripped'],
    [COPY.gateReview(1, 'text', null), 'Review 1 kind'],
    [COPY.switchLabel('grid', true), 'Vovo Grid Checker'],
    [COPY.switchLabel('text', false), 'Redaction off'],
    [COPY.high, 'High'],
    [COPY.low, 'Low'],
    [COPY.onThisMac('/home/ann/r.tsv'), '/home/ann/r.tsv on this computer'],
    [COPY.inboxLabel('Inbox', 2), 'Inbox, 2 waiting'],
    [COPY.action.copy_body('terminal'), 'Copy commands'],
    [COPY.action.copy_body('sql'), 'Copy query'],
    [COPY.action.attach('raw'), 'Attach as pasted'],
    [COPY.action.approve_result('copy'), 'Approve copy'],
    [COPY.flash.agentMoved('Ann', 3), 'Ann is now number 3.'],
    [COPY.flash.agentMoved('Ann'), 'Ann moved.'],
    [COPY.flash.approvedMany(3, 'Ann'), '3 steps approved. Ann can read them now.'],
    [COPY.flash.runnerFinished('Cursor'), 'Cursor finished. Result ready to review.'],
    [COPY.flash.resultApproved, 'Approved. Result stored on this computer.'],
    [COPY.noteTooLong(1), 'This note is too long by 1 character. A note holds up to 4,000 characters.'],
    [COPY.noteTooLong(12), 'This note is too long by 12 characters. A note holds up to 4,000 characters.'],
    [COPY.stepOf(2, 5), 'STEP 2 OF 5'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.ok(Object.isFrozen(COPY) && Object.isFrozen(COPY.action) && Object.isFrozen(COPY.flash));
});

test('stateLine by state', () => {
  const step = (runBy, result) => ({ runBy, result: result || null });
  const cases = [
    [null, null],
    [{ state: 'waiting', step: null }, null],
    [{ state: 'approved', step: step('Cursor') }, { label: null, text: 'Approved for Cursor. Not pulled yet.' }],
    [{ state: 'running', step: step('Cursor') }, { label: null, text: 'In progress. Cursor pulled it from the inbox.' }],
    [{ state: 'review', step: step('Claude Code') }, { label: null, text: 'Claude Code finished. Its result waits for your review.' }],
    [{ state: 'sent', step: step(null) }, { label: 'Sent back', text: 'The note is in the helper inbox. The rest of the queue is not blocked.' }],
    [{ state: 'done', step: step('Cursor', { source: 'runner', by: 'Ann' }) }, { label: null, text: 'Done by Ann.' }],
    [{ state: 'done', step: step('Cursor', { source: 'runner', by: '' }) }, { label: null, text: 'Done by Cursor.' }],
    [{ state: 'done', step: step('Cursor', { source: 'pasted', by: 'me' }) }, null],
    [{ state: 'done', step: null }, null],
    [{ state: 'approved' }, { label: null, text: 'Approved for . Not pulled yet.' }],
  ];
  for (const [item, want] of cases) assert.deepEqual(stateLine(item, 'helper'), want, JSON.stringify(item));
});

test('footerStatus and looseCount', () => {
  const footer = [
    [{ total: 0, busy: 0 }, 'Nothing waiting'],
    [{}, 'Nothing waiting'],
    [null, 'Nothing waiting'],
    [{ total: 1, busy: 1 }, '1 waiting in 1 inbox'],
    [{ total: 3, busy: 2 }, '3 waiting in 2 inboxes'],
  ];
  for (const [c, want] of footer) assert.equal(footerStatus(c), want);
  const it = (type, gone = false) => ({ type, gone });
  const loose = [
    [[], '0 items'],
    [null, '0 items'],
    [[it('sql')], '1 query'],
    [[it('sql'), it('sql')], '2 queries'],
    [[it('prompt'), it('prompt'), it('prompt')], '3 prompts'],
    [[it('terminal')], '1 terminal item'],
    [[it('terminal'), it('terminal')], '2 terminal items'],
    [[it('sql'), it('prompt')], '2 items'],
    [[it('sql', true), it('prompt', true)], '0 items'],
    [[it('sql'), it('prompt', true)], '1 query'],
    [[it(null)], '1 item'],
    [[it('toString')], '1 item'],
  ];
  for (const [items, want] of loose) assert.equal(looseCount(items), want, JSON.stringify(items));
});
