// Distinct values and keyed diffs counted by the cells' characters equal the
// same counted with strings, sets and maps, on generated grids.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { GridEngine as G, orderedKeys } from '../../dist/engines/grid.js';
import { isNumber } from '../../dist/engines/grid-columns.js';
import { SpanSet, spanHash, sameText } from '../../dist/engines/grid-keys.js';
import { Span, tableOf } from '../../dist/engines/grid-cells.js';
import { rng } from './redact-inputs.mjs';

const LONG = 'a'.repeat(40);
const KEYS = ['1', '2', '3', '10', '02', '0', ' 5 ', '5', 'a', 'B', '__proto__', '4294967294', '4294967295', '-1', '1.0',
  'x y', '12345678901', '"q"', ' ', '', LONG, LONG + 'b', ` ${LONG}\u00a0`];
const VALUES = ['', ' ', 'null', ' NULL ', 'nulls', '1', '2.5', '-3', '-0', '007', '1.', '1e3', '0x10', '123456789012345678',
  'Ann Lee', 'x', ' x ', '"a,b"', '"a""b"', LONG, LONG + 'c', '\u2028x\u3000'];

// Grids of a key column and two more, and a second version with rows
// dropped, changed, added and turned around.
function* gridPairs(count, seed) {
  const r = rng(seed);
  const pick = (l) => l[Math.floor(r() * l.length)];
  for (let k = 0; k < count; k++) {
    const d = r() < 0.5 ? '\t' : ',';
    const header = ['Id', pick(['Amt', 'Name', 'Id', 'Note']), pick(['Amt', 'Note', 'x'])];
    const text = (rows) => [header.join(d), ...rows.map((row) => row.join(d))].join('\n');
    const rowsA = [];
    for (let i = Math.floor(r() * 9); i > 0; i--) rowsA.push([pick(KEYS), pick(VALUES), pick(VALUES)]);
    const rowsB = rowsA.filter(() => r() < 0.8).map((row) => row.map((v, i) => (i > 0 && r() < 0.3 ? pick(VALUES) : v)));
    if (r() < 0.5) rowsB.push([pick(KEYS), pick(VALUES), pick(VALUES)]);
    if (r() < 0.5) rowsB.reverse();
    yield [text(rowsA), text(rowsB)];
  }
}

// Each column's counts, made from the trimmed strings.
function countsWithStrings(grid) {
  return grid.headers.map((_, i) => {
    const values = grid.rows.map((row) => String(row[i] ?? '').trim());
    const filled = values.filter((t) => t !== '' && t.toLowerCase() !== 'null');
    const numeric = filled.length > 0 && filled.every(isNumber);
    return {
      nulls: values.filter((t) => t !== '' && t.toLowerCase() === 'null').length,
      blanks: values.filter((t) => t === '').length,
      nonEmpty: filled.length,
      distinct: new Set(filled).size,
      numeric,
      sum: numeric ? filled.reduce((s, t) => s + Number(t), 0) : null,
    };
  });
}

// The keyed part of a diff, made with maps of trimmed strings.
function keyedWithStrings(prev, next, blocked) {
  const keyMap = (grid, col) => {
    if (grid.rows.length === 0) return null;
    const m = new Map();
    for (const [r, row] of grid.rows.entries()) {
      const k = String(row[col] ?? '').trim();
      if (k === '' || m.has(k)) return null;
      m.set(k, r);
    }
    return m;
  };
  const key = next.headers[0];
  const pCol = prev.headers.indexOf(key);
  if (key === undefined || blocked.has(key) || pCol === -1) return { keyed: false, added: [], removed: [], changed: [] };
  const pk = keyMap(prev, pCol), nk = keyMap(next, 0);
  if (!pk || !nk) return { keyed: false, added: [], removed: [], changed: [] };
  const nOrder = orderedKeys(nk);
  const changed = [];
  for (const k of nOrder) {
    if (!pk.has(k)) continue;
    for (let j = 1; j < next.headers.length; j++) {
      const h = next.headers[j];
      if (blocked.has(h) || !prev.headers.includes(h)) continue;
      const from = String(prev.rows[pk.get(k)][prev.headers.indexOf(h)] ?? '').trim();
      const to = String(next.rows[nk.get(k)][j] ?? '').trim();
      if (from === to) continue;
      const ch = { key: k, column: h, from, to };
      if (isNumber(from) && isNumber(to)) ch.delta = Number(to) - Number(from);
      changed.push(ch);
    }
  }
  return {
    keyed: true,
    added: nOrder.filter((k) => !pk.has(k)),
    removed: orderedKeys(pk).filter((k) => !nk.has(k)),
    changed,
  };
}

describe('counted by characters equals counted with strings', () => {
  test('column counts, distinct values and sums', () => {
    for (const [a, b] of gridPairs(1500, 3)) {
      for (const text of [a, b]) {
        const grid = G.parseGrid(text);
        const got = G.analyzeGrid(grid).columns.map(({ nulls, blanks, nonEmpty, distinct, numeric, sum }) => ({ nulls, blanks, nonEmpty, distinct, numeric, sum }));
        assert.deepEqual(got, countsWithStrings(grid), JSON.stringify(text));
      }
    }
  });

  test('keyed diffs: added, removed and changed rows in key order', () => {
    let keyed = 0, changed = 0;
    for (const [a, b] of gridPairs(1500, 5)) {
      const P = G.parseGrid(a), N = G.parseGrid(b);
      const pa = G.analyzeGrid(P), na = G.analyzeGrid(N);
      const d = G.diffGrids({ grid: P, analysis: pa }, { grid: N, analysis: na });
      const blocked = new Set([...pa.flagged, ...na.flagged].map((c) => c.header));
      const want = keyedWithStrings(P, N, blocked);
      assert.deepEqual({ keyed: d.keyed, added: d.added, removed: d.removed, changed: d.changed }, want, JSON.stringify([a, b]));
      // The same on rows handed in as lists.
      const lists = (g) => ({ headers: g.headers, rows: g.rows.map((row) => row.slice()) });
      assert.deepEqual(G.diffGrids({ grid: lists(P), analysis: pa }, { grid: lists(N), analysis: na }), d);
      if (d.keyed) keyed++;
      if (d.changed.length) changed++;
    }
    assert.ok(keyed > 300 && changed > 100, `${keyed} keyed, ${changed} with changes`);
  });

  test('sum deltas of a wide grid, with its column records made or not', () => {
    const W = 300;
    const text = (k) => Array.from({ length: W }, (_, i) => `c${i % 290}`).join('\t') + '\n' +
      Array.from({ length: W }, (_, i) => (i % 3 ? String(i * k) : 'x')).join('\t') + '\n' +
      Array.from({ length: W }, (_, i) => (i % 7 ? `${i}.5` : '')).join('\t');
    const diff = (readColumns) => {
      const P = G.parseGrid(text(1)), N = G.parseGrid(text(2));
      const pa = G.analyzeGrid(P), na = G.analyzeGrid(N);
      if (readColumns) { pa.columns[1].sum = 7; na.columns[4].numeric = false; }
      return G.diffGrids({ grid: P, analysis: pa }, { grid: N, analysis: na }).sumDeltas;
    };
    const plain = diff(false), read = diff(true);
    assert.equal(plain.length, 197);
    assert.deepEqual(plain.find((d) => d.column === 'c1'), { column: 'c1', from: 2.5, to: 3.5, delta: 1 });
    assert.deepEqual(read.find((d) => d.column === 'c1'), { column: 'c1', from: 7, to: 3.5, delta: -3.5 });
    assert.equal(read.some((d) => d.column === 'c4'), false);
    assert.equal(read.length, plain.length - 1);
  });

  test('index keys out of row order come first, ascending', () => {
    const P = G.parseGrid('k\tv\nb\t1\n7\t1\n30\t1\n4294967295\t1\n');
    const N = G.parseGrid('k\tv\nz\t2\n300\t2\n4294967294\t2\n9\t2\n05\t2\n');
    const d = G.diffGrids({ grid: P, analysis: G.analyzeGrid(P) }, { grid: N, analysis: G.analyzeGrid(N) });
    assert.deepEqual(d.added, ['9', '300', '4294967294', 'z', '05']);
    assert.deepEqual(d.removed, ['7', '30', 'b', '4294967295']);
  });
});

describe('SpanSet', () => {
  const table = (rows) => tableOf({ headers: ['a'], rows: rows.map((v) => [v]) });

  test('finds a value of another text; an emptied set holds nothing of the column before', () => {
    const set = new SpanSet();
    const t = table(['x', ' y ', 'x', LONG, `${LONG} `]);
    set.reset(t, 0);
    const span = new Span();
    const added = [];
    for (let r = 0; r < t.R; r++) {
      t.span(r, 0, span);
      added.push(set.add(r, spanHash(span.t, span.s, span.e), span.t, span.s, span.e));
    }
    assert.deepEqual(added, [-1, -1, 0, -1, 3]);
    assert.equal(set.n, 3);
    const other = '..y..';
    assert.equal(set.find(spanHash(other, 2, 3), other, 2, 3), 1);
    set.reset(table(['z']), 0);
    assert.equal(set.n, 0);
    assert.equal(set.find(spanHash(other, 2, 3), other, 2, 3), -1);
  });

  test('grows past its first room and keeps every value', () => {
    const values = Array.from({ length: 5000 }, (_, i) => `v${i % 3000}`);
    const t = table(values);
    const set = new SpanSet();
    set.reset(t, 0);
    const span = new Span();
    for (let r = 0; r < t.R; r++) {
      t.span(r, 0, span);
      const got = set.add(r, spanHash(span.t, span.s, span.e), span.t, span.s, span.e);
      assert.equal(got, r < 3000 ? -1 : r - 3000);
    }
    assert.equal(set.n, 3000);
  });

  test('sameText on short and long values', () => {
    const cases = [['abc', 'abc', true], ['abc', 'abd', false], ['ab', 'abc', false], [LONG, LONG, true], [LONG + 'x', LONG + 'y', false]];
    for (const [a, b, same] of cases) assert.equal(sameText(`_${a}_`, 1, a.length + 1, b, 0, b.length), same, `${a} ${b}`);
  });

  test('a diff with the engine called again from inside a cell read', () => {
    const inner = () => {
      const P = { headers: ['k', 'v'], rows: [['1', 'a'], ['2', 'b']] };
      const N = { headers: ['k', 'v'], rows: [['2', 'c'], ['3', 'd']] };
      return G.diffGrids({ grid: P, analysis: G.analyzeGrid(P) }, { grid: N, analysis: G.analyzeGrid(N) });
    };
    let innerDiff = null;
    const cell = (v) => ({ toString() { innerDiff = inner(); return v; } });
    const P = { headers: ['id', 'x'], rows: [['a', 'same'], ['b', 'old']] };
    const N = { headers: ['id', 'x'], rows: [[cell('b'), cell('new')], ['a', cell('same')], [cell('c'), 'z']] };
    const d = G.diffGrids({ grid: P, analysis: { flagged: [] } }, { grid: N, analysis: { flagged: [] } });
    assert.deepEqual([d.added, d.removed, d.changed], [['c'], [], [{ key: 'b', column: 'x', from: 'old', to: 'new' }]]);
    assert.deepEqual(innerDiff, inner());
  });

  test('the engine called again from inside a cell read counts both grids right', () => {
    const inner = { headers: ['k'], rows: [['a@b.co'], ['2'], ['2'], ['12345']] };
    let innerAnalysis = null;
    const cell = { toString() { innerAnalysis = G.analyzeGrid(inner); return 'Ann Lee'; } };
    const outer = { headers: ['k'], rows: [[cell], ['Ann Lee'], ['x']] };
    const got = G.analyzeGrid(outer);
    assert.deepEqual([got.columns[0].distinct, got.columns[0].flags], [2, ['name']]);
    assert.deepEqual([innerAnalysis.columns[0].distinct, innerAnalysis.columns[0].flags], [3, ['email']]);
  });
});
