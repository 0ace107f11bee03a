// Compact verdicts: marked lines, the terminal rows, the light and the ring,
// and each renderer's text block.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeDom } from './fake-dom.mjs';
import {
  lightTone, markedLines, shellRows, renderLight, renderLightBlock, renderPlainText, renderSqlCompact,
  renderShellCompact, renderPromptCompact, renderCompact,
} from '../../dist/js/inbox-verdict.js';
import { checkItem } from '../../dist/js/inbox-model.js';

before(() => {
  installFakeDom();
  document.createElementNS = (ns, tag) => Object.assign(document.createElement(tag), { namespaceURI: ns });
});

const find = (el, pred, out = []) => {
  if (el && el.nodeType === 1) {
    if (pred(el)) out.push(el);
    for (const c of el.childNodes) find(c, pred, out);
  }
  return out;
};
const byClass = (el, c) => find(el, (e) => e.classList.contains(c) || (e.attributes.class || '').split(' ').includes(c));
const lineTexts = (box) => byClass(box, 'ibd-tx').map((t) => t.textContent);

describe('markedLines', () => {
  test('overlaps, priorities and line ends', () => {
    const cases = [
      // text, marks, lines
      ['abcdef', [], [[{ text: 'abcdef', group: null }]]],
      ['abcdef', [{ start: 0, end: 6, group: 'grey' }, { start: 2, end: 4, group: 'amber' }],
        [[{ text: 'ab', group: 'grey' }, { text: 'cd', group: 'amber' }, { text: 'ef', group: 'grey' }]]],
      // The first mark wins a tie; marks outside the text, empty or of no known group are dropped.
      ['abc', [{ start: 0, end: 3, group: 'red' }, { start: 0, end: 3, group: 'red', x: 1 }, { start: 5, end: 9, group: 'red' },
        { start: 1, end: 1, group: 'red' }, { start: 0, end: 2, group: 'blue' }], [[{ text: 'abc', group: 'red' }]]],
      ['ab\r\ncd\n\nef', [{ start: 1, end: 5, group: 'amber' }],
        [[{ text: 'a', group: null }, { text: 'b', group: 'amber' }], [{ text: 'c', group: 'amber' }, { text: 'd', group: null }], [], [{ text: 'ef', group: null }]]],
      ['', [], [[]]],
      ['x', [{ start: -3, end: 1, group: 'grey' }], [[{ text: 'x', group: 'grey' }]]],
    ];
    for (const [text, marks, lines] of cases) assert.deepEqual(markedLines(text, marks), lines, JSON.stringify(text));
    // Carriage-return line ends give the same lines as line feeds alone.
    assert.deepEqual(markedLines('a\r\nb\r\n', []), markedLines('a\nb\n', []));
  });
});

describe('lights and blocks', () => {
  test('a tone other than the three gives a light without a glyph', () => {
    for (const [tone, want, glyph] of [['green', 'green', true], ['amber', 'amber', true], ['red', 'red', true], ['grey', 'neutral', false], [undefined, 'neutral', false]]) {
      assert.equal(lightTone(tone), want);
      const el = renderLight(tone);
      assert.equal(el.dataset.tone, want);
      assert.equal(el.attributes['aria-hidden'], 'true');
      assert.equal(el.childNodes.length, glyph ? 1 : 0, String(tone));
    }
    const block = renderLightBlock('red', 'Writes data', undefined);
    assert.equal(byClass(block, 'ibd-line').length, 0);
    assert.equal(byClass(block, 'ibd-word')[0].textContent, 'Writes data');
  });

  test('plain text keeps empty lines with their numbers', () => {
    const box = renderPlainText('one\r\n\nthree');
    assert.deepEqual(byClass(box, 'ibd-no').map((n) => n.textContent), ['1', '2', '3']);
    assert.deepEqual(lineTexts(box), ['one', '\u200b', 'three']);
  });
});

describe('renderers', () => {
  test('SQL: the word without its full stop, marks on the writing keyword', () => {
    const body = 'SELECT 1;\nDELETE FROM people WHERE id = 3;';
    const check = checkItem('sql', body);
    assert.equal(check.tone, 'red');
    const { el, text } = renderCompact(check, body);
    assert.equal(el.dataset.tone, 'red');
    assert.doesNotMatch(byClass(el, 'ibd-word')[0].textContent, /\.$/);
    assert.ok(text.classList.contains('ibd-sql'));
    const marks = find(text, (e) => e.tagName === 'MARK');
    assert.ok(marks.length > 0 && marks.every((m) => m.dataset.k));
    assert.deepEqual(lineTexts(text).join('\n'), body);
    // A sent item's tone overrides the view's.
    assert.equal(renderSqlCompact(body, check.result, 'neutral').el.dataset.tone, 'neutral');
  });

  test('terminal: flagged rows first, plain lines when there are no commands', () => {
    const body = 'ls -la\nrm -rf /tmp/x';
    const check = checkItem('terminal', body);
    const rows = shellRows(check.result, body);
    assert.ok(rows.length >= 1);
    assert.equal(rows[0].flagged, true);
    assert.match(rows[0].command, /rm/);
    const { text } = renderShellCompact(body, check.result);
    assert.ok(text.classList.contains('ibd-cmds'));
    assert.ok(byClass(text, 'ibd-flag').length >= 1);
    const none = renderShellCompact('', { verdict: 'ok', findings: [] });
    assert.ok(!none.text.classList.contains('ibd-cmds'));
    assert.deepEqual(lineTexts(none.text), ['\u200b']);
  });

  test('prompt: the ring draws the track alone at 0 and the full arc at 100', () => {
    const zero = renderPromptCompact('x', null);
    assert.equal(byClass(zero.el, 'ibd-arc').length, 0);
    assert.equal(byClass(zero.el, 'ibd-track').length, 1);
    assert.equal(byClass(zero.el, 'ibd-ring')[0].attributes['aria-label'], 'Scope clarity 0 of 100');
    const full = renderPromptCompact('Summarise the notes.', { verdict: 'ok', findings: [] });
    const arc = byClass(full.el, 'ibd-arc')[0];
    assert.equal(arc.attributes['stroke-dasharray'], `${(2 * Math.PI * 52).toFixed(1)} ${(2 * Math.PI * 52).toFixed(1)}`);
    assert.equal(byClass(full.el, 'ibd-score')[0].textContent, '100');
    const counts = byClass(full.el, 'ibd-count');
    assert.deepEqual(counts.map((c) => [c.dataset.group, c.dataset.zero]), [['red', 'true'], ['amber', 'true'], ['grey', 'true']]);
    assert.equal(renderPromptCompact('x', { verdict: 'ok', findings: [] }, 'red').el.dataset.tone, 'red');
  });

  test('item text enters as text', () => {
    const hostile = '<img src=x onerror=alert(1)>';
    for (const check of [checkItem('sql', hostile), checkItem('prompt', hostile), checkItem('terminal', hostile)]) {
      const { text } = renderCompact(check, hostile);
      assert.equal(find(text, (e) => e.tagName === 'IMG').length, 0);
      assert.match(text.textContent, /<img src=x/);
    }
  });
});
