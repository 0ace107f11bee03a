// The result entry: held results, the attach arguments, the attached card
// from a stored result, when the Result section shows, and reading the
// clipboard and picked files.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  memEntry, pastedCtx, toggleRow, sourceWord, attachArgs, chatLine, cardFromResult, cardOf, resultParts, foldable,
  isFolded, readFileText, readClipboard, cardForEntry,
} from '../../dist/js/inbox-result.js';
import { editCheck, draftOf, editBlock, typeLabel } from '../../dist/js/inbox-saved.js';

const SHA = 'ab'.repeat(32);
const item = (over = {}) => ({ agent: 'helper', id: 7, gone: false, state: 'copied', step: { result: null }, ...over });
const GRID = 'id,Email,Amount\n1,a@example.org,3\n2,b@example.org,4\n';

describe('held results and attach arguments', () => {
  test('a grid result starts with the High column stripped', () => {
    const e = memEntry('sql', GRID, 'pasted', null, null);
    assert.equal(e.gate.kind, 'grid');
    assert.deepEqual(pastedCtx(e), { redactionOn: true, risky: false, empty: false });
    const args = attachArgs(item(), e, false, 'helper');
    assert.deepEqual(Object.keys(args), ['agent', 'id', 'text', 'ext', 'source', 'redaction', 'approve']);
    assert.equal(args.ext, 'tsv');
    assert.doesNotMatch(args.text, /example\.org/);
    assert.equal(args.redaction.tool, 'grid');
    assert.equal(args.redaction.count, 2);
    assert.equal(args.approve, false);
    const risky = toggleRow(e, 'Email');
    assert.notEqual(risky, e);
    assert.equal(pastedCtx(risky).risky, true);
    assert.equal(toggleRow(e, 'no such column'), e);
  });

  test('every column stripped leaves nothing to attach', () => {
    let e = memEntry('sql', GRID, 'pasted', null, null);
    for (const k of ['id', 'Amount']) e = toggleRow(e, k);
    assert.equal(pastedCtx(e).empty, true);
    assert.equal(attachArgs(item(), e, true, 'helper').text, '');
  });

  test('with redaction off the text goes unchanged, with every row and its switch', () => {
    const text = 'Write to ann@example.org please';
    const e = { ...memEntry('prompt', text, 'file', null, null), redactionOn: false };
    const args = attachArgs(item(), e, true, 'helper');
    assert.equal(args.text, text);
    assert.deepEqual([args.redaction.tool, args.redaction.summary, args.approve, args.ext], ['off', '', true, 'md']);
    assert.deepEqual(args.redaction.rows.map((r) => [r.name, r.included]), [['Email', false]]);
    assert.equal(pastedCtx(e).redactionOn, false);
    // A text result with redaction on replaces the address.
    const on = attachArgs(item(), memEntry('prompt', text, 'pasted'), false, 'helper');
    assert.equal(on.text, 'Write to [EMAIL] please');
    assert.equal(on.redaction.count, 1);
  });

  test('count is null when the gate has no whole count', () => {
    const e = memEntry('prompt', 'x', 'pasted');
    e.gate = { ...e.gate, n: 1.5 };
    assert.equal(attachArgs(item(), e, false, 'a').redaction.count, null);
  });

  test('source words and the chat line', () => {
    assert.equal(sourceWord(null), '');
    assert.equal(sourceWord({ source: 'runner', by: 'Cursor' }), 'Cursor');
    assert.equal(sourceWord({ source: 'runner', by: null }), 'runner');
    assert.equal(sourceWord({ source: 'file' }), 'file');
    assert.equal(chatLine('helper', 12, SHA), 'inbox result helper #12 abababab');
    assert.equal(cardForEntry(memEntry('prompt', 'fine text', 'pasted'), 'helper').stripe, 'green');
  });
});

describe('attached cards from the stored result', () => {
  const stored = (over = {}) => ({ path: '', sha256: SHA, ext: 'tsv', source: 'pasted', by: 'me', redaction: { tool: 'grid', summary: 'S', rows: [], count: 2 }, ...over });
  test('titles, lines and meta', () => {
    const rows = [
      { name: 'id', hint: 'unique', sensitivity: 'Low', included: true },
      { name: 'Email', hint: 'name@domain', sensitivity: 'High', included: false },
    ];
    const cases = [
      [stored({ redaction: { tool: 'grid', summary: '', rows, count: 2 } }), 'Clean copy attached', '2 rows, 1 column: id. 1 stripped.', 'pasted, 2 rows, 2 columns', 'green'],
      [stored({ redaction: { tool: 'grid', summary: '', rows: rows.map((r) => ({ ...r, included: true })), count: 2 } }), 'Copy attached, with sensitive columns', '2 rows, 2 columns: id, Email.', 'pasted, 2 rows, 2 columns', 'amber'],
      [stored({ redaction: { tool: 'off', summary: '', rows: [], count: null } }), 'Attached without redaction', 'Not checked.', 'pasted', 'amber'],
      [stored({ ext: 'md', source: 'runner', by: 'me', redaction: { tool: 'text', summary: 'Nothing replaced.', rows: [], count: 1 } }), 'Clean copy attached', '1 line. Nothing replaced.', 'runner, 1 line', 'green'],
      [stored({ ext: 'txt', source: 'file', redaction: null }), 'Attached without redaction', 'Not checked.', 'from file', 'amber'],
      [stored({ redaction: { tool: 'grid', summary: '', rows: rows.map((r) => ({ ...r, included: false })), count: 2 } }), 'Clean copy attached', '2 rows, no columns. 2 stripped.', 'pasted, 2 rows, 2 columns', 'green'],
    ];
    for (const [result, title, line, meta, stripe] of cases) {
      const c = cardFromResult(result, 'helper', 7);
      assert.deepEqual([c.title, c.line, c.meta, c.stripe], [title, line, meta, stripe]);
      assert.equal(c.path, 'results/helper/7.' + result.ext + ' on this computer');
      assert.equal(c.chat, `inbox result helper #7 ${SHA.slice(0, 8)}`);
    }
    assert.equal(cardFromResult(stored({ path: '/r/x.tsv' }), 'h', 1).path, '/r/x.tsv on this computer');
  });

  test('a remembered card counts only while its hash matches', () => {
    const it = item({ step: { result: stored() } });
    assert.equal(cardOf(item(), new Map()), null);
    const mem = new Map([['item:helper#7', { sha256: SHA, card: { title: 'T', stripe: 'amber' } }]]);
    assert.deepEqual([cardOf(it, mem).title, cardOf(it, mem).stripe], ['T', 'amber']);
    mem.set('item:helper#7', { sha256: 'cd'.repeat(32), card: { title: 'T', stripe: 'amber' } });
    assert.equal(cardOf(it, mem).title, 'Clean copy attached');
  });
});

test('visibility of the Result section and folding', () => {
  const held = memEntry('prompt', 'x', 'pasted');
  const off = { ...held, redactionOn: false };
  const withResult = item({ step: { result: { sha256: SHA } } });
  const cases = [
    [item(), 'waiting', held, { section: false }],
    [item(), 'sent', null, { section: false }],
    [item({ gone: true }), 'copied', held, { section: false }],
    [item(), 'copied', null, { section: true, gate: false, switch: false, attached: false }],
    [item(), 'cooling', held, { section: true, gate: true, sum: true, raw: false, switch: true, meta: true }],
    [item(), 'done', off, { section: true, gate: false, raw: true, switch: true }],
    [withResult, 'done', null, { section: true, attached: true, switch: false }],
    [item(), 'review', null, { section: true }],
  ];
  for (const [it, phase, entry, want] of cases) {
    const got = resultParts(it, phase, entry);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${phase} ${k}`);
  }
  assert.equal(foldable(item(), null), false);
  assert.equal(foldable(withResult, null), true);
  assert.equal(isFolded(withResult, null, new Set()), true);
  assert.equal(isFolded(withResult, null, new Set(['item:helper#7'])), false);
});

describe('reading the clipboard and files', () => {
  test('clipboard answers', async () => {
    const read = (answer) => readClipboard({ readClipboardText: async () => { if (answer instanceof Error) throw answer; return answer; } });
    assert.deepEqual(await read({ ok: true, text: ' a ' }), { ok: true, text: ' a ' });
    assert.deepEqual(await read({ ok: true, text: '  \n' }), { ok: false, line: 'The clipboard has no text to check.' });
    assert.deepEqual(await read({ ok: false, reason: 'too_large' }), { ok: false, line: 'The clipboard text is larger than 2 MB, so it was not checked.' });
    assert.deepEqual(await read({ ok: false, reason: 'weird' }), { ok: false, line: 'The clipboard could not be read.' });
    assert.deepEqual(await read(new Error('x')), { ok: false, line: 'The clipboard could not be read.' });
    const big = await read({ ok: true, text: 'é'.repeat(1048577) });
    assert.deepEqual(big, { ok: false, line: 'The result is larger than 2 MB, so it was not loaded.' });
  });

  test('files: the size limit, strict UTF-8 and empty files', async () => {
    const file = (bytes) => ({ size: bytes.length, arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) });
    const exact = new Uint8Array(2097152).fill(0x61);
    assert.equal((await readFileText(file(exact))).ok, true);
    assert.deepEqual(await readFileText(file(new Uint8Array(2097153).fill(0x61))), { ok: false, error: 'too_large' });
    assert.deepEqual(await readFileText(file(new Uint8Array([0x61, 0xff]))), { ok: false, error: 'file_not_text' });
    assert.deepEqual(await readFileText(file(new Uint8Array([]))), { ok: false, error: 'file_not_text' });
    assert.deepEqual(await readFileText(file(new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0x69]))), { ok: true, text: 'hi' });
    assert.deepEqual(await readFileText(null), { ok: false, error: 'file_not_text' });
  });
});

describe('saved pane records', () => {
  test('edit block, drafts and type words', () => {
    assert.equal(editBlock({ inHistory: true }), 'The inbox still serves its own copy of this item. Edit it after it leaves the inbox history.');
    assert.equal(editBlock({ inHistory: false }), '');
    assert.deepEqual(draftOf(null, undefined), { title: '', body: '' });
    assert.deepEqual(draftOf({ title: 'T' }, 'B'), { title: 'T', body: 'B' });
    assert.equal(typeLabel({ type: 'sql' }), 'SQL');
    assert.equal(typeLabel(null), 'Prompt');
    assert.equal(typeLabel({ type: 'sql' }, 'git status\nls -la'), 'Terminal');
    assert.equal(editCheck('SELECT 1').mode, 'sql');
    assert.equal(editCheck(undefined).mode, 'prompt');
  });
});
