import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  plainText, initialUpdateState, next, statusLine, isBusy, UPDATE_STATES,
} from '../../dist/js/update-status.js';

const HOST = 'updates.example.test';
const feed = (events, s = initialUpdateState()) => events.reduce((acc, e) => next(acc, e), s);
const status = (payload) => ({ type: 'status', payload });

test('plain text from native values', () => {
  const cases = [
    [undefined, 40, ''],
    [12, 40, ''],
    ['  1.4.0  ', 40, '1.4.0'],
    ['Signature\n\tdid not  match', 300, 'Signature did not match'],
    ['a\u0000\u0001b\u007f\u0085c', 300, 'a b c'],
    ['a\u00a0\u2003b', 300, 'a b'],
    ['x'.repeat(50), 40, 'x'.repeat(40)],
  ];
  for (const [value, max, want] of cases) assert.equal(plainText(value, max), want, JSON.stringify(value));
});

test('the status line of each state', () => {
  const cases = [
    [[{ state: 'checking' }], `Checking ${HOST} for updates\u2026`],
    [[{ state: 'latest', current: '1.3.0' }], 'You have the latest version, 1.3.0.'],
    [[{ state: 'latest', current: '' }], 'You have the latest version.'],
    [[{ state: 'latest', current: 7 }], 'You have the latest version.'],
    [[{ state: 'downloading', version: '1.4.0' }], 'Downloading 1.4.0\u2026'],
    [[{ state: 'downloading' }], 'Downloading the update\u2026'],
    [[{ state: 'downloading', version: '1.4.0', progress: 99.7 }], 'Downloading 1.4.0: 99%'],
    [[{ state: 'downloading', version: '1.4.0', progress: 140 }], 'Downloading 1.4.0: 100%'],
    [[{ state: 'downloading', version: '1.4.0', progress: -3 }], 'Downloading 1.4.0: 0%'],
    [[{ state: 'downloading', version: '1.4.0', progress: Infinity }], 'Downloading 1.4.0\u2026'],
    [[{ state: 'downloading', version: '1.4.0', progress: '50' }], 'Downloading 1.4.0\u2026'],
    [[{ state: 'installing', version: '1.4.0' }], 'Installing 1.4.0. The app restarts.'],
    [[{ state: 'ready' }], 'Installing the update. The app restarts.'],
    // The version stays remembered from downloading to installing.
    [[{ state: 'downloading', version: '1.4.0' }, { state: 'installing' }], 'Installing 1.4.0. The app restarts.'],
    [[{ state: 'error', message: 'Line\nbreak\tand tab' }], 'Line break and tab'],
    [[{ state: 'error', message: 'm'.repeat(400) }], 'm'.repeat(300)],
    [[{ state: 'error' }], 'The update check did not finish.'],
    [[{ state: 'idle' }], ''],
  ];
  for (const [payloads, want] of cases) {
    assert.equal(statusLine(feed(payloads.map(status)), HOST), want, JSON.stringify(payloads));
  }
});

test('checking, latest, idle and error forget the version', () => {
  for (const state of ['checking', 'latest', 'idle', 'error']) {
    const s = feed([status({ state: 'downloading', version: '1.4.0' }), status({ state })]);
    assert.equal(s.version, '', state);
  }
  const kept = feed([status({ state: 'downloading', version: '1.4.0' }), status({ state: 'downloading', version: ' ' })]);
  assert.equal(kept.version, '1.4.0');
});

test('payloads that are not statuses change nothing', () => {
  const s = feed([status({ state: 'latest', current: '1.3.0' })]);
  for (const p of [null, 'checking', [], {}, { state: 'done' }, { state: 'toString' }]) {
    assert.equal(next(s, status(p)), s, JSON.stringify(p));
  }
  assert.equal(next(s, null), s);
  assert.equal(next(s, { type: 'other' }), s);
});

test('busy while a press waits or a busy state runs; a status ends the wait', () => {
  const pressed = next(initialUpdateState(), { type: 'press' });
  assert.equal(isBusy(pressed), true);
  assert.equal(next(pressed, { type: 'press' }), pressed, 'a second press is ignored');
  assert.equal(isBusy(next(pressed, { type: 'settled' })), false);
  const checking = next(pressed, status({ state: 'checking' }));
  assert.equal(checking.pressed, false);
  assert.equal(isBusy(checking), true);
  assert.equal(next(checking, { type: 'press' }), checking);
  for (const state of UPDATE_STATES) {
    const s = feed([status({ state })]);
    assert.equal(isBusy(s), ['checking', 'downloading', 'ready', 'installing'].includes(state), state);
  }
});

test('changed marks a new state only', () => {
  const a = feed([status({ state: 'downloading', version: '1.4.0' })]);
  assert.equal(a.changed, true);
  assert.equal(next(a, status({ state: 'downloading', version: '1.4.0', progress: 5 })).changed, false);
  assert.equal(next(initialUpdateState(), status({ state: 'idle' })).changed, false);
});
