// Where a toast goes so that it sits on no control: its own spot when clear,
// else the nearer clear spot, up into the content unless down is much nearer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toastLift } from '../../dist/js/panel-footer.js';

const box = (left, top, w, h) => ({ left, top, right: left + w, bottom: top + h });
// A 115 by 39 toast centred at 520, 14 px above a content bottom at 627.
const T = box(462, 574, 115, 39);
const TOP = 60;
const BOTTOM = 676;

test('toastLift moves a toast off the controls under it', () => {
  const cases = [
    ['nothing under it', [], 0],
    ['a control beside it', [box(300, 580, 120, 36)], 0],
    ['touching by a pixel only', [box(577, 580, 80, 36)], 0],
    // A row of tool buttons under it: up above the row (bottom at 574 - 8).
    ['a row of buttons', [box(440, 580, 70, 36), box(520, 580, 70, 36)], 613 - 572],
    // Up clears the first, then meets a second control above it.
    ['two in a column', [box(500, 590, 60, 36), box(500, 520, 60, 36)], 613 - 512],
    // Overlapped by 3 px at its top: 11 px down is under half of up.
    ['the edge of a button above', [box(418, 537, 102, 40)], -(577 + 8 - 574)],
    // No room up (content top) and none down (window bottom): stays.
    ['nowhere clear', [box(0, TOP, 1040, 700)], 0],
  ];
  for (const [name, rects, lift] of cases) assert.equal(toastLift(T, rects, TOP, BOTTOM), lift, name);
});
