import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeDom } from './fake-dom.mjs';
import { h, append, clear, debounce, say, liveRegion, plural } from '../../dist/js/dom.js';
import {
  normalizeAppearance, nextAppearance, effectiveTheme, appearanceLabel, applyTheme, systemQuery,
} from '../../dist/js/appearance.js';

let dom;
beforeEach(() => {
  dom = installFakeDom();
});

test('h builds elements from attributes and children', () => {
  const clicks = [];
  const el = h('div', {
    class: 'pane ph',
    id: 'x',
    hidden: true,
    disabled: false,
    title: null,
    tabindex: 0,
    'aria-label': undefined,
    dataset: { tool: 'grid' },
    style: { width: '10px', '--foot-flash-lines': '2' },
    onClick: () => clicks.push(1),
    text: 'lead ',
  }, 'a', 0, '', null, false, undefined, [['<b>not markup</b>', [h('span', null, 'in')]]]);

  assert.equal(el.className, 'pane ph');
  assert.deepEqual(el.attributes, { id: 'x', hidden: '', tabindex: '0' });
  assert.equal(el.dataset.tool, 'grid');
  assert.equal(el.style.width, '10px');
  assert.deepEqual(el.style.custom, { '--foot-flash-lines': '2' });
  assert.equal('style' in el.attributes, false, 'the style attribute is never written');
  el.dispatch('click');
  assert.deepEqual(clicks, [1]);
  assert.deepEqual(el.childNodes.map((n) => (n.nodeType === 3 ? ['text', n.data] : ['el', n.tagName])),
    [['text', 'lead '], ['text', 'a'], ['text', '0'], ['text', ''], ['text', '<b>not markup</b>'], ['el', 'SPAN']]);
  assert.equal(el.textContent, 'lead a0<b>not markup</b>in');

  assert.equal(append(el, ['z']), el);
  assert.equal(clear(el), el);
  assert.equal(el.childNodes.length, 0);
});

test('debounce runs once with the last arguments; flush and cancel', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const calls = [];
  const d = debounce((...a) => calls.push(a), 100);
  d(1);
  t.mock.timers.tick(50);
  d(2);
  t.mock.timers.tick(50);
  d(3);
  t.mock.timers.tick(99);
  assert.deepEqual(calls, []);
  t.mock.timers.tick(1);
  assert.deepEqual(calls, [[3]]);

  d(4);
  d.flush(5);
  t.mock.timers.tick(200);
  assert.deepEqual(calls, [[3], [5]], 'flush runs with its own arguments and drops the pending call');

  d(6);
  d.cancel();
  t.mock.timers.tick(200);
  assert.deepEqual(calls, [[3], [5]]);
});

test('say writes lines, repeats on the next frame and collapses when empty', () => {
  const el = document.createElement('p');
  el.hidden = true;
  liveRegion(el);
  assert.equal(el.hidden, false);
  assert.ok(el.classList.contains('say-empty'));

  say(el, 'Copied');
  assert.equal(el.textContent, 'Copied');
  assert.ok(!el.classList.contains('say-empty'));

  say(el, 'Copied');
  assert.equal(el.textContent, '', 'the same line is cleared first');
  dom.runFrames();
  assert.equal(el.textContent, 'Copied', 'and written again on the next frame');

  say(el, 'Copied');
  say(el, 'Saved');
  dom.runFrames();
  assert.equal(el.textContent, 'Saved', 'another line cancels the pending repeat');

  for (const empty of ['', 0, null, undefined]) {
    say(el, empty);
    assert.equal(el.textContent, '');
    assert.equal(el.hidden, false);
    assert.ok(el.classList.contains('say-empty'));
  }
  say(el, 42);
  assert.equal(el.textContent, '42');
});

test('plural', () => {
  const cases = [
    [[1, 'item'], '1 item'],
    [[0, 'item'], '0 items'],
    [[2, 'entry', 'entries'], '2 entries'],
    [[2, 'query', 'queries'], '2 queries'],
    [[1, 'query', 'queries'], '1 query'],
  ];
  for (const [args, want] of cases) assert.equal(plural(...args), want);
});

test('appearance helpers', () => {
  const light = { matches: true };
  const dark = { matches: false };
  const cases = [
    // mode, normalised, next, theme with light query, theme without query, label
    ['system', 'system', 'light', 'light', 'dark', 'Appearance: System. Press to change'],
    ['light', 'light', 'dark', 'light', 'light', 'Appearance: Light. Press to change'],
    ['dark', 'dark', 'system', 'dark', 'dark', 'Appearance: Dark. Press to change'],
    ['Light', 'system', 'light', 'light', 'dark', 'Appearance: System. Press to change'],
    [null, 'system', 'light', 'light', 'dark', 'Appearance: System. Press to change'],
  ];
  for (const [mode, norm, next, themeLight, themeNone, label] of cases) {
    assert.equal(normalizeAppearance(mode), norm);
    assert.equal(nextAppearance(mode), next);
    assert.equal(effectiveTheme(mode, light), themeLight);
    assert.equal(effectiveTheme(mode, null), themeNone);
    assert.equal(effectiveTheme(mode, dark), norm === 'light' ? 'light' : 'dark');
    assert.equal(appearanceLabel(mode), label);
  }
  // No media-query facility: system reads as dark.
  assert.equal(systemQuery(), null);
  assert.equal(applyTheme('system'), 'dark');
  assert.equal(document.documentElement.attributes['data-theme'], 'dark');
  assert.equal(document.documentElement.attributes['data-appearance'], 'system');
  assert.equal(applyTheme('weird', light), 'light');
  assert.equal(document.documentElement.attributes['data-appearance'], 'system');
});
