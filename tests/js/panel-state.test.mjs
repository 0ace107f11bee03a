import { test } from 'node:test';
import assert from 'node:assert/strict';
import { initialState, next, shortcutInForce } from '../../dist/js/panel-state.js';

test('initialState: the saved tool, but a saved Inbox or an unknown tool starts on Pre-Run Checks', () => {
  const cases = [['grid', 'grid'], ['inbox', 'prerun'], ['nope', 'prerun'], [undefined, 'prerun']];
  for (const [saved, tool] of cases) {
    assert.deepEqual(initialState(saved), {
      tool, layout: 'float', prevLayout: 'float', shortcut: null, shortcutError: null, lastSql: null, barEdge: null,
    }, String(saved));
  }
});

test('next', () => {
  const at = (patch) => ({ ...initialState('prerun'), ...patch });
  // [name, state before, event, fields expected after]
  const cases = [
    ['a tool', at({}), { type: 'tool', tool: 'text' }, { tool: 'text' }],
    ['shrinking from dock remembers dock', at({ layout: 'dock' }), { type: 'layout', layout: 'shrink' }, { layout: 'shrink', prevLayout: 'dock' }],
    ['shrinking again keeps what it left', at({ layout: 'shrink', prevLayout: 'dock' }), { type: 'layout', layout: 'shrink' }, { layout: 'shrink', prevLayout: 'dock' }],
    ['a given previous layout wins', at({ layout: 'dock' }), { type: 'layout', layout: 'shrink', prevLayout: 'float' }, { layout: 'shrink', prevLayout: 'float' }],
    ['a previous layout of shrink is ignored', at({ layout: 'float', prevLayout: 'dock' }), { type: 'layout', layout: 'dock', prevLayout: 'shrink' }, { layout: 'dock', prevLayout: 'dock' }],
    ['leaving shrink keeps the previous layout', at({ layout: 'shrink', prevLayout: 'dock' }), { type: 'layout', layout: 'dock' }, { layout: 'dock', prevLayout: 'dock' }],
    ['prevLayout alone', at({}), { type: 'prevLayout', prevLayout: 'dock' }, { prevLayout: 'dock' }],
    ['a shortcut', at({}), { type: 'shortcut', shortcut: 'Control+Shift+H', error: undefined }, { shortcut: 'Control+Shift+H', shortcutError: null }],
    ['an empty shortcut is none', at({ shortcut: 'Control+K' }), { type: 'shortcut', shortcut: '', error: 'taken' }, { shortcut: null, shortcutError: 'taken' }],
    ['a SQL result', at({}), { type: 'sql', result: { verdict: 'ok' } }, { lastSql: { verdict: 'ok' } }],
    ['no SQL result', at({ lastSql: {} }), { type: 'sql' }, { lastSql: null }],
    ['a bar edge', at({}), { type: 'barEdge', edge: 'left' }, { barEdge: 'left' }],
    ['an unknown edge is none', at({ barEdge: 'left' }), { type: 'barEdge', edge: 'middle' }, { barEdge: null }],
  ];
  for (const [name, before, event, want] of cases) {
    const after = next(before, event);
    assert.deepEqual(after, { ...before, ...want }, name);
    assert.ok(Object.isFrozen(after), name);
  }
});

test('next: an event that does not apply returns the same state', () => {
  const s = initialState('prerun');
  const cases = [
    { type: 'tool', tool: 'prerun' },
    { type: 'tool', tool: 'nope' },
    { type: 'layout', layout: 'maximised' },
    { type: 'prevLayout', prevLayout: 'shrink' },
    { type: 'launch' },
    null,
    'layout',
  ];
  for (const e of cases) assert.equal(next(s, e), s, JSON.stringify(e));
});

test('shortcutInForce: set and without an error', () => {
  const s = initialState('prerun');
  assert.equal(shortcutInForce(s), false);
  assert.equal(shortcutInForce(next(s, { type: 'shortcut', shortcut: 'Control+K' })), true);
  assert.equal(shortcutInForce(next(s, { type: 'shortcut', shortcut: 'Control+K', error: 'taken' })), false);
});
