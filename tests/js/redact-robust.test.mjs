// Robustness: the redactor, the grid engine and the gate take every hostile
// input without throwing and give well-formed results. Nothing here is about
// time; bench/redaction.mjs is.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { Redactor } from '../../dist/engines/redactor.js';
import { GridEngine } from '../../dist/engines/grid.js';
import { makeGate, defaultIncluded, gateOutput } from '../../dist/js/inbox-gate.js';
import * as D from '../../dist/engines/redactor-detectors.js';
import * as N from '../../dist/engines/redactor-numbers.js';
import { TEXT_INPUTS, GRID_INPUTS } from './redact-inputs.mjs';

const SIZE = 64 * 1024;

function sortedSpans(list, length) {
  let prev = 0;
  for (const m of list) {
    assert.ok(Number.isInteger(m.start) && m.start >= prev && m.end > m.start && m.end <= length);
    prev = m.end;
  }
}

describe('the redactor on hostile text', () => {
  for (const [name, gen] of Object.entries(TEXT_INPUTS)) {
    test(name, () => {
      const text = gen(SIZE);
      const r = Redactor.redact(text, { customList: ['Smith'], toggles: { vovoId: true }, style: 'tags' });
      sortedSpans(r.matches, text.length);
      // Rebuilding the text from the matches gives the output.
      let built = '', at = 0;
      for (const m of r.matches) { built += text.slice(at, m.start) + m.replacement; at = m.end; }
      assert.equal(built + text.slice(at), r.text);
    });
  }
});

describe('the grid engine and the gate on hostile tables and text', () => {
  for (const [name, gen] of Object.entries(GRID_INPUTS)) {
    test(`grid ${name}`, () => {
      const text = gen(SIZE);
      const grid = GridEngine.parseGrid(text);
      assert.ok(grid.rows.every((r) => r.length === grid.headers.length));
      const a = GridEngine.analyzeGrid(grid);
      assert.equal(a.columns.length, grid.headers.length);
      GridEngine.diffGrids({ grid, analysis: a }, { grid, analysis: a });
      assert.equal(typeof GridEngine.toTSV(grid), 'string');
      const g = makeGate('sql', text, null);
      assert.equal(typeof gateOutput(g, text, defaultIncluded(g), true, 'bot').text, 'string');
    });
  }
  for (const [name, gen] of Object.entries(TEXT_INPUTS)) {
    test(`gate ${name}`, () => {
      const text = gen(SIZE);
      const g = makeGate('prompt', text, { allow: [], custom: ['Smith'] });
      const o = gateOutput(g, text, defaultIncluded(g), true, 'bot');
      assert.equal(typeof o.text, 'string');
      assert.ok(g.rows.every((r) => r.sensitivity === 'High' || r.sensitivity === 'Low'));
    });
  }
});

// The engine takes each detector's spans through `emit`; the list form is
// what the detectors' own tests read. Both give the same spans, in order.
describe('each detector gives the same spans handed out and listed', () => {
  const detectors = {
    emails: D.emails, phones: D.phones, cards: D.cards, ibans: D.ibans, ips: D.ips, urls: D.urls, ssns: D.ssns,
    addresses: D.addresses, dobs: D.dobs, vovoIds: D.vovoIds,
    phonesMore: N.phonesMore, cardsMore: N.cardsMore, nationalIds: N.nationalIds, addressesMore: N.addressesMore,
    names: (t, emit) => D.names(t, new Set(['the']), new Set(['the']), emit),
    phrase: (t, emit) => D.phraseHits(t, D.foldCase(t), 'smith', emit),
    phraseFinder: (t, emit) => D.phraseFinder(t)('smith', emit),
  };
  const texts = Object.entries(TEXT_INPUTS).map(([name, gen]) => [name, gen(4096)]);
  texts.push(['mixed', TEXT_INPUTS.realistic(4096) + ' Smith smith PersonId: 7 person/8 2001:db8::1 ']);
  for (const [name, find] of Object.entries(detectors)) {
    test(name, () => {
      for (const [input, t] of texts) {
        const handed = [];
        assert.equal(find(t, (start, end) => { handed.push({ start, end }); }), undefined);
        assert.deepEqual(handed, find(t), input);
      }
    });
  }
});
