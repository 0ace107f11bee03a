// The Text Redactor's pure part: stored rules, the keep list, segments,
// chips and counts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  readRedactorSettings, findPhrase, toggleKeep, keptInSegments, countLabel, buildSegments, buildChips,
  engineOptions, isTextFile,
} from '../../dist/js/redactor-model.js';
import { Redactor } from '../../dist/engines/redactor.js';

const segmentsOf = (text, kept, opts = {}) => {
  const state = { toggles: Redactor.DEFAULT_TOGGLES, style: 'pseudonyms', kept, ...opts };
  const r = Redactor.redact(text, engineOptions(state, opts.custom || '', opts.allow || ''));
  return { r, segs: buildSegments(text, r.matches, kept) };
};

test('stored rules are read with defaults for what is missing or wrong', () => {
  const cases = [
    [undefined, { style: 'pseudonyms', custom: [], allowLen: 19 }],
    [{ redactor: { style: 'Tags', custom: 'a\r\n\n b ', allow: [] } }, { style: 'pseudonyms', custom: ['a', 'b'], allowLen: 0 }],
    [{ redactor: { style: 'blocks', custom: 5, allow: null, toggles: { email: false, phone: 'no', extra: true } } },
      { style: 'blocks', custom: [], allowLen: 19, email: false }],
  ];
  for (const [settings, want] of cases) {
    const r = readRedactorSettings(settings);
    assert.equal(r.style, want.style);
    assert.deepEqual(r.custom, want.custom);
    assert.equal(r.allow.length, want.allowLen);
    assert.equal(r.toggles.email, want.email ?? true);
    assert.equal(r.toggles.phone, true);
    assert.equal(r.toggles.vovoId, false);
    assert.ok(!('extra' in r.toggles));
  }
});

test('findPhrase finds what the engine protects, bounded by non-alphanumerics', () => {
  assert.deepEqual(findPhrase('Sarah Jones, sarah jones_x, XSarah Jones', ' sarah jones '), [
    { start: 0, end: 11 }, { start: 13, end: 24 },
  ]);
  assert.deepEqual(findPhrase('abc', '   '), []);
});

test('toggleKeep adds, removes ignoring case and space, and ignores empty text', () => {
  assert.deepEqual(toggleKeep([], ' Sarah Jones '), { list: ['Sarah Jones'], kept: true });
  assert.deepEqual(toggleKeep(['Sarah Jones', 'Bo Lee'], 'sarah jones'), { list: ['Bo Lee'], kept: false });
  assert.deepEqual(toggleKeep(['x'], '  '), { list: ['x'], kept: false });
});

test('countLabel', () => {
  assert.equal(countLabel(0, 0), '0 found');
  assert.equal(countLabel(3, 1), '3 found, 1 kept');
});

test('keeping a person hides every match of it and counts one kept entry', () => {
  const { r, segs } = segmentsOf('Sarah Jones met SARAH JONES and Bo Lee.', ['Sarah Jones']);
  assert.equal(r.count, 1);
  assert.equal(segs.map((s) => s.output ?? s.text).join(''), r.text);
  assert.deepEqual(segs.filter((s) => s.kind === 'kept').map((s) => s.text), ['Sarah Jones', 'SARAH JONES']);
  assert.equal(keptInSegments(segs), 1);
  assert.deepEqual(buildChips(segs).map((c) => [c.kind, c.text]), [['kept', 'Sarah Jones'], ['match', 'Bo Lee']]);
});

test('a kept text that stands in the custom list stays redacted and is not counted', () => {
  const { r, segs } = segmentsOf('Sarah Jones is here', ['Sarah Jones'], { custom: 'Sarah Jones' });
  assert.equal(r.count, 1);
  assert.equal(keptInSegments(segs), 0);
  const [chip] = buildChips(segs);
  assert.equal(chip.kind, 'match');
  assert.equal(chip.keepable, false);
  assert.equal(chip.label, 'Custom');
});

test('two matches of the same person give two tokens and one chip; text segments keep the text', () => {
  const { r, segs } = segmentsOf('Ann Bell, then Ann Bell again', []);
  assert.equal(segs.filter((s) => s.kind === 'match').length, 2);
  assert.equal(buildChips(segs).length, 1);
  assert.equal(segs.map((s) => (s.kind === 'text' ? s.text : s.output)).join(''), r.text);
});

test('a kept entry overlapping a match is not a kept span; longer entries go first', () => {
  const segs = buildSegments('Grace Hall and Grace', [{ start: 0, end: 10, type: 'name', replacement: 'Person A' }], ['Grace', 'Hall and Grace']);
  assert.deepEqual(segs.map((s) => [s.kind, s.text]), [['match', 'Grace Hall'], ['text', ' and '], ['kept', 'Grace']]);
});

test('text files are known by name or by a text type', () => {
  const cases = [
    [{ name: 'a.TXT', type: '' }, true], [{ name: 'b.markdown', type: '' }, true], [{ name: 'c.bin', type: 'text/csv' }, true],
    [{ name: 'd.png', type: 'image/png' }, false], [{ name: 'e.txt.exe', type: '' }, false],
  ];
  for (const [f, want] of cases) assert.equal(isTextFile(f), want, f.name);
});
