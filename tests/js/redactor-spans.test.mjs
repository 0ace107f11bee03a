// What the Text Redactor draws from: packed findings, kept spans, blocks,
// block keys and chips. The lists of numbers must give what the earlier
// object-per-finding form gave (written out below as the reference) on
// generated texts, and a block's key must change with anything it shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Redactor } from '../../dist/engines/redactor.js';
import { phraseHits, foldCase } from '../../dist/engines/redactor-detectors.js';
import {
  packFound, packResult, packedBuffers, markSpans, cutBlocks, blockSegments, chipsOf, chipsAt, redactJob, keptCount, mirrorKey, outputKey, listKey, sameKey, storedKey, KEPT,
  sourcePx, outputPx, LINE_PX, CHAR_PX,
} from '../../dist/js/redactor-spans.js';

// --- the reference: segments as objects, cut and counted one by one ---------

function refSegments(t, matches, keptList) {
  const ms = matches.slice().sort((a, b) => a.start - b.start);
  const entries = keptList.slice().sort((a, b) => b.trim().length - a.trim().length);
  const keptSpans = [];
  const folded = foldCase(t);
  const overlaps = (a, b) => a.start < b.end && b.start < a.end;
  for (const entry of entries) {
    for (const hit of phraseHits(t, folded, entry)) {
      if (ms.some((m) => overlaps(m, hit)) || keptSpans.some((k) => overlaps(k, hit))) continue;
      keptSpans.push({ start: hit.start, end: hit.end, entry });
    }
  }
  const spans = [...ms.map((m) => ({ start: m.start, end: m.end, m })), ...keptSpans].sort((a, b) => a.start - b.start);
  const out = [];
  let at = 0;
  for (const s of spans) {
    if (s.start > at) out.push({ kind: 'text', text: t.slice(at, s.start) });
    const matched = t.slice(s.start, s.end);
    if (s.m) out.push({ kind: 'match', text: matched, output: s.m.replacement, type: s.m.type, keepable: s.m.type !== 'custom' });
    else out.push({ kind: 'kept', text: matched, output: matched, entry: s.entry });
    at = s.end;
  }
  if (at < t.length) out.push({ kind: 'text', text: t.slice(at) });
  return out;
}

function refChunks(segments, size) {
  const chunks = [];
  let cur = [];
  let len = 0;
  for (const seg of segments) {
    if (seg.kind !== 'text') {
      cur.push(seg);
      len += seg.text.length;
      continue;
    }
    const t = seg.text;
    let from = 0;
    while (from < t.length) {
      const nl = t.indexOf('\n', Math.max(from, from + size - len - 1));
      if (nl === -1) {
        cur.push({ kind: 'text', text: t.slice(from) });
        len += t.length - from;
        break;
      }
      cur.push({ kind: 'text', text: t.slice(from, nl + 1) });
      chunks.push(cur);
      cur = [];
      len = 0;
      from = nl + 1;
    }
  }
  chunks.push(cur);
  return chunks;
}

function refChips(segments) {
  const chips = [];
  const seen = new Set();
  for (const s of segments) {
    const key = s.kind === 'match' ? `m:${s.type}\u0000${s.text}` : s.kind === 'kept' ? `k:${s.entry.trim().toLowerCase()}` : null;
    if (key === null || seen.has(key)) continue;
    seen.add(key);
    chips.push(s.kind === 'match'
      ? { kind: 'match', text: s.text, type: s.type, label: Redactor.TYPE_LABEL[s.type] || s.type, keepable: s.keepable }
      : { kind: 'kept', text: s.entry, label: 'kept' });
  }
  return chips;
}

// Generated texts: people, mail, phones, custom words and line feeds in
// runs, some findings holding a line end.
function generated(seed) {
  let x = seed;
  const rnd = (n) => {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    return x % n;
  };
  const words = ['Sarah Jones', 'sarah jones', 'Bo Lee', 'ann@example.org', '555-123-4567', 'chairs', 'Grace', 'Hall',
    'coffee', 'Vovo', '12 Oak Street', '\n', '\n\n', ' ', ', ', 'Ann\nLee', 'Grace Hall'];
  const parts = [];
  const n = 20 + rnd(300);
  for (let i = 0; i < n; i++) parts.push(words[rnd(words.length)], rnd(3) ? ' ' : '');
  const kept = [[], ['Sarah Jones'], ['grace', 'Hall'], ['Bo Lee', 'coffee', 'Grace Hall']][rnd(4)];
  return { text: parts.join(''), kept, custom: rnd(2) ? ['Vovo'] : [], size: [8, 32, 64, 4096][rnd(4)] };
}

// Generated text `seed` redacted as the view asks, with its spans and blocks.
function drawnFrom(seed) {
  const input = generated(seed);
  const r = Redactor.redact(input.text, { customList: input.custom, allowlist: [...Redactor.DEFAULT_ALLOWLIST, ...input.kept] });
  const spans = markSpans(input.text, packFound(r.matches), input.kept);
  return { input, r, spans, blocks: cutBlocks(input.text, spans, input.size) };
}

test('spans, blocks, segments, chips and the kept count equal the object-per-finding form on generated texts', () => {
  for (let seed = 1; seed <= 300; seed++) {
    const { input, r, spans, blocks } = drawnFrom(seed);
    const ref = refSegments(input.text, r.matches, input.kept);
    const got = [];
    for (let i = 0; i < blocks.n; i++) got.push(blockSegments(input.text, spans, blocks, i));
    assert.deepEqual(got, refChunks(ref, input.size), `seed ${seed}`);
    assert.equal(blocks.from[blocks.n], input.text.length);
    assert.deepEqual(chipsOf(input.text, spans), refChips(ref), `seed ${seed}`);
    // The worker's answer names the same chips by their spans, and hands
    // over the list of them.
    const job = redactJob({ text: input.text, options: { customList: input.custom, allowlist: [...Redactor.DEFAULT_ALLOWLIST, ...input.kept] }, kept: input.kept });
    assert.deepEqual(chipsAt(input.text, spans, job.chips), refChips(ref), `seed ${seed}`);
    assert.ok(packedBuffers(job).includes(job.chips.buffer));
    assert.equal(keptCount(spans), new Set(ref.filter((s) => s.kind === 'kept').map((s) => s.entry.trim().toLowerCase())).size);
  }
});

// The reference height: the block's whole shown text, line by line.
function refPx(shown, width) {
  const perLine = Math.max(8, Math.floor(width / CHAR_PX));
  return shown.split('\n').reduce((px, line) => px + Math.max(1, Math.ceil(line.length / perLine)) * LINE_PX, 0);
}

test('a block\'s estimated height is that of the text it shows, pieces read once', () => {
  for (let seed = 1; seed <= 120; seed++) {
    const { input, spans, blocks } = drawnFrom(seed);
    for (let i = 0; i < blocks.n; i++) {
      const segs = blockSegments(input.text, spans, blocks, i);
      for (const width of [64, 480]) {
        assert.equal(sourcePx(input.text, blocks, i, width), refPx(segs.map((x) => x.text).join(''), width), `seed ${seed}`);
        assert.equal(outputPx(input.text, spans, blocks, i, width), refPx(segs.map((x) => x.output ?? x.text).join(''), width), `seed ${seed}`);
      }
    }
  }
  // One long line full of findings: each stretch between them must not be
  // searched for a line end as far as the line's end.
  const text = `${'mail ann@example.org now '.repeat(8000)}\nend`;
  const r = Redactor.redact(text, {});
  const spans = markSpans(text, packFound(r.matches), []);
  const blocks = cutBlocks(text, spans);
  assert.equal(blocks.n, 2);
  const indexOf = String.prototype.indexOf;
  let read = 0;
  String.prototype.indexOf = function counted(what, from = 0) {
    const at = indexOf.call(this, what, from);
    read += (at === -1 ? this.length : at) - from;
    return at;
  };
  let px;
  try {
    px = outputPx(text, spans, blocks, 0, 480);
  } finally {
    String.prototype.indexOf = indexOf;
  }
  assert.equal(px, refPx(blockSegments(text, spans, blocks, 0).map((x) => x.output ?? x.text).join(''), 480));
  assert.ok(read < 4 * text.length, `characters searched: ${read} for a text of ${text.length}`);
});

test('packed findings keep each finding, in order of start, and hand over their buffers', () => {
  const matches = [
    { start: 9, end: 12, type: 'name', replacement: 'Person B' },
    { start: 0, end: 4, type: 'email', replacement: 'Email A' },
    { start: 5, end: 8, type: 'name', replacement: 'Person A' },
    { start: 14, end: 16, type: 'name', replacement: 'Person A' },
  ];
  const f = packFound(matches);
  assert.deepEqual([...f.start], [0, 5, 9, 14]);
  assert.deepEqual([...f.end], [4, 8, 12, 16]);
  assert.deepEqual([...f.type].map((i) => f.types[i]), ['email', 'name', 'name', 'name']);
  assert.deepEqual([...f.rep].map((i) => f.reps[i]), ['Email A', 'Person A', 'Person B', 'Person A']);
  assert.equal(f.reps.length, 3, 'a repeated replacement is kept once');

  const packed = packResult({ text: 'out', count: 4, matches });
  const copy = structuredClone(packed, { transfer: packedBuffers(packed) });
  assert.equal(packed.found.start.length, 0, 'the buffers were handed over');
  assert.deepEqual([...copy.found.start], [0, 5, 9, 14]);
  assert.equal(copy.text, 'out');
  assert.equal(copy.count, 4);
});

// Block 1 of `text` (blocks of 4 characters) with one finding in it.
function keysOf(text, match, kept = []) {
  const spans = markSpans(text, packFound(match ? [match] : []), kept);
  const blocks = cutBlocks(text, spans, 4);
  return { mirror: mirrorKey(text, spans, blocks, 1), output: outputKey(text, spans, blocks, 1), spans };
}

test('a group of chips keeps its key while its chips show the same, in order', () => {
  const chip = (text, more = {}) => ({ kind: 'match', text, type: 'name', label: 'Name', keepable: true, ...more });
  const base = listKey([chip('Sarah Jones'), chip('José Núñez'), chip('Ann Lee')]);
  assert.ok(sameKey(base, listKey([chip('Sarah Jones'), chip('José Núñez'), chip('Ann Lee')])));
  assert.ok(sameKey(storedKey(base), base));
  const cases = [
    ['a chip in the middle', [chip('Sarah Jones'), chip('Jose Nunez'), chip('Ann Lee')]],
    ['the order', [chip('Sarah Jones'), chip('Ann Lee'), chip('José Núñez')]],
    ['one chip fewer', [chip('Sarah Jones'), chip('Ann Lee')]],
    ['kept', [chip('Sarah Jones'), { kind: 'kept', text: 'José Núñez', label: 'kept' }, chip('Ann Lee')]],
    ['from Also redact', [chip('Sarah Jones'), chip('José Núñez', { type: 'custom', label: 'Custom', keepable: false }), chip('Ann Lee')]],
  ];
  for (const [what, chips] of cases) assert.ok(!sameKey(listKey(chips), base), what);
});

test('a block\'s keys follow what it shows, not where it stands', () => {
  const m = (start, end, type = 'name', replacement = 'Person A') => ({ start, end, type, replacement });
  const base = keysOf('abc\nAnn Lee\n', m(4, 11));
  // The same block further down the text keeps its keys, and so does the
  // copy kept with a drawn block.
  const moved = keysOf('abcdefgh\nAnn Lee\n', m(9, 16));
  assert.ok(sameKey(moved.mirror, base.mirror) && sameKey(moved.output, base.output));
  assert.ok(sameKey(storedKey(moved.mirror), base.mirror) && sameKey(base.output, storedKey(moved.output)));
  const cases = [
    // [what changed, keys, mirror key changes too]
    ['the text', keysOf('abc\nAnn Lea\n', m(4, 11)), true],
    ['where the mark starts', keysOf('abc\nAnn Lee\n', m(5, 11)), true],
    ['where the mark ends', keysOf('abc\nAnn Lee\n', m(4, 10)), true],
    ['no mark', keysOf('abc\nAnn Lee\n', null), true],
    ['the replacement', keysOf('abc\nAnn Lee\n', m(4, 11, 'name', 'Person B')), false],
    ['the type', keysOf('abc\nAnn Lee\n', m(4, 11, 'custom')), false],
    ['kept instead of found', keysOf('abc\nAnn Lee\n', null, ['Ann Lee']), true],
  ];
  const outputs = [base.output];
  for (const [what, keys, mirrorToo] of cases) {
    assert.ok(!sameKey(keys.output, base.output) && !sameKey(storedKey(keys.output), base.output), what);
    assert.equal(!sameKey(keys.mirror, base.mirror), mirrorToo, what);
    for (const o of outputs) assert.ok(!sameKey(keys.output, o), what);
    outputs.push(keys.output);
  }
  // A kept span names its entry: another entry with the same hit is another
  // output key; the mirror shows no kept span.
  const a = keysOf('abc\nAnn Lee\n', null, ['Ann Lee']);
  const b = keysOf('abc\nAnn Lee\n', null, ['ann lee']);
  assert.equal(a.spans.kind[0], KEPT);
  assert.ok(!sameKey(a.output, b.output));
  assert.ok(sameKey(a.mirror, b.mirror) && sameKey(a.mirror, keysOf('abc\nAnn Lee\n', null).mirror));
  // The mirror's last block ends in a space of its own.
  const spans = markSpans('abc\nAnn Lee\n', packFound([]), []);
  const blocks = cutBlocks('abc\nAnn Lee\n', spans, 4);
  assert.ok(!sameKey(mirrorKey('abc\nAnn Lee\n', spans, blocks, 1, true), mirrorKey('abc\nAnn Lee\n', spans, blocks, 1)));
});
