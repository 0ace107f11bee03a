// The Text Redactor's blocks: segments cut at line ends in plain text only,
// nothing lost, nothing cut inside a finding.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cutBlocks, blockSegments, spansOfSegments } from '../../dist/js/redactor-spans.js';

// Segments cut into blocks as the view cuts its text.
function chunkSegments(segments, size) {
  const { text, sp, segs } = spansOfSegments(segments);
  const blocks = cutBlocks(text, sp, size);
  const chunks = [];
  for (let i = 0; i < blocks.n; i++) chunks.push(blockSegments(text, sp, blocks, i, (k) => segs[k]));
  return chunks;
}

const t = (text) => ({ kind: 'text', text });
const m = (text) => ({ kind: 'match', text, output: 'X', type: 'name', keepable: true });
const joined = (chunk) => chunk.map((s) => s.text).join('');

test('segments are cut into blocks of whole lines', () => {
  const cases = [
    // [segments, block size, the blocks' texts]
    [[], 4, ['']],
    [[t('ab')], 4, ['ab']],
    [[t('ab\ncd\nef')], 4, ['ab\ncd\n', 'ef']],
    [[t('ab\ncd\n')], 4, ['ab\ncd\n', '']],
    [[t('abcdefgh\nij')], 4, ['abcdefgh\n', 'ij']],
    [[t('\n\n\n\n\n')], 2, ['\n\n', '\n\n', '\n']],
    // A finding is never cut, even one that holds a line end; the block
    // closes at the first line end in plain text after it.
    [[t('a\n'), m('Ann\nLee'), t(' x\ny\nz')], 4, ['a\nAnn\nLee x\n', 'y\nz']],
    [[m('Ann Lee'), m('Bob'), t('\nq')], 2, ['Ann LeeBob\n', 'q']],
  ];
  for (const [segs, size, want] of cases) {
    const chunks = chunkSegments(segs, size);
    assert.deepEqual(chunks.map(joined), want, JSON.stringify(segs));
    assert.equal(chunks.map(joined).join(''), segs.map((s) => s.text).join(''));
  }
});

test('findings reach their block whole and in order', () => {
  const segs = [];
  for (let i = 0; i < 200; i++) segs.push(t(`line ${i} with words\nand more `), m(`Person ${i}`), t(i % 3 ? ' tail\n' : ' tail'));
  const chunks = chunkSegments(segs, 64);
  assert.ok(chunks.length > 10);
  assert.deepEqual(chunks.flat().filter((s) => s.kind === 'match'), segs.filter((s) => s.kind === 'match'));
  for (const c of chunks.slice(0, -1)) assert.ok(joined(c).endsWith('\n'));
  assert.equal(chunks.map(joined).join(''), segs.map((s) => s.text).join(''));
});
