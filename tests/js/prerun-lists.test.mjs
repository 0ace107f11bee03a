// The growing int lists of the Pre-Run engines: every value pushed is kept,
// from any starting room, inside a check (lent arrays) and outside one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IntList, scratchRun } from '../../dist/engines/prerun-text.js';

function fillAndRead(cap, count) {
  const l = new IntList(cap);
  for (let i = 0; i < count; i++) l.push(i * 7 - 3);
  assert.equal(l.n, count);
  for (let i = 0; i < count; i++) if (l.a[i] !== i * 7 - 3) assert.fail(`value ${i} of ${count} from room ${cap}: ${l.a[i]}`);
}

test('a list keeps every value it is given, however much room it starts with', () => {
  for (const [cap, count] of [[0, 1], [0, 40], [1, 3], [256, 256], [256, 257], [16, 70000]]) {
    fillAndRead(cap, count);
    scratchRun(() => fillAndRead(cap, count));
    // a second check takes the blocks the first gave back
    scratchRun(() => fillAndRead(cap, count));
  }
});
