// Grids kept as cells of the pasted text read as the same grids as rows of
// strings: the readers equal readers that build every field as a string, and
// every engine function gives the same answer on a grid whose rows were never
// made as on the rows themselves.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { GridEngine as G, trimmedBody, blankLineAt } from '../../dist/engines/grid.js';
import { readRecords, readGrid, scanRecords } from '../../dist/engines/result-tables.js';
import { makeGate, defaultIncluded, gateOutput, gateRows, toggleIncluded } from '../../dist/js/inbox-gate.js';
import { rng, inputs } from './redact-inputs.mjs';

const PARTS = ['a', 'Ann Lee', '1', ' 2', '"', '""', '\t', ',', '\n', ' ', '\r\n', 'null', 'x@y.co', '555-123-4567', '\n\n', ' \n'];

// The grid reader with each field built as a string, character run by run.
function parseGridBuilt(text) {
  const body = trimmedBody(text);
  if (body === '') return { headers: [], rows: [], delimiter: '\t' };
  const nl = body.indexOf('\n');
  const delimiter = body.slice(0, nl === -1 ? body.length : nl).includes('\t') ? '\t' : ',';
  const records = [];
  let fields = [], field = '', quoted = false, i = 0;
  const n = body.length;
  while (i < n) {
    if (fields.length === 0 && field === '' && !quoted && records.length > 0 && blankLineAt(body, i, delimiter)) {
      const e = body.indexOf('\n', i);
      if (e === -1) { fields = null; break; }
      i = e + 1;
      continue;
    }
    const c = body[i];
    if (quoted) {
      if (c === '"' && body[i + 1] === '"') { field += '"'; i += 2; continue; }
      if (c === '"') { quoted = false; i++; continue; }
      field += c;
      i++;
      continue;
    }
    if (c === '"' && field === '') { quoted = true; i++; continue; }
    if (c === delimiter) { fields.push(field); field = ''; i++; continue; }
    if (c === '\n') { fields.push(field); records.push(fields); fields = []; field = ''; i++; continue; }
    field += c;
    i++;
  }
  if (fields) { fields.push(field); records.push(fields); }
  const headers = records[0].map((h) => h.trim());
  const rows = [];
  for (const r of records.slice(1)) {
    if (r.length === 1 && r[0].trim() === '') continue;
    const row = r.slice(0, headers.length);
    while (row.length < headers.length) row.push('');
    rows.push(row);
  }
  return { headers, rows, delimiter };
}

// The result reader with each field built as a string: a field that begins
// with a quote is quoted when a closing quote (the first not doubled) ends
// the field and, with tabs, the quoted part does not hold both a line feed
// and a tab.
function readRecordsBuilt(text) {
  const body = trimmedBody(text);
  if (body === '') return { records: [], delimiter: '\t' };
  const nl = body.indexOf('\n');
  const delimiter = body.slice(0, nl === -1 ? body.length : nl).includes('\t') ? '\t' : ',';
  const records = [];
  const keep = (r) => { if (records.length === 0 || !(r.length === 1 && r[0].trim() === '')) records.push(r); };
  let fields = [], i = 0;
  const n = body.length;
  for (;;) {
    if (fields.length === 0 && records.length > 0 && blankLineAt(body, i, delimiter)) {
      const e = body.indexOf('\n', i);
      if (e === -1) return { records, delimiter };
      i = e + 1;
      continue;
    }
    let q = -1;
    if (body[i] === '"') {
      for (let j = i + 1; j < n; j++) {
        if (body[j] !== '"') continue;
        if (body[j + 1] === '"') { j++; continue; }
        q = j;
        break;
      }
      const part = q === -1 ? '' : body.slice(i + 1, q);
      const ends = q !== -1 && (q + 1 >= n || body[q + 1] === delimiter || body[q + 1] === '\n');
      if (!ends || (delimiter === '\t' && part.includes('\n') && part.includes('\t'))) q = -1;
    }
    let field;
    if (q !== -1) {
      field = body.slice(i + 1, q).replaceAll('""', '"');
      i = q + 1;
    } else {
      let j = i;
      while (j < n && body[j] !== delimiter && body[j] !== '\n') j++;
      field = body.slice(i, j);
      i = j;
    }
    fields.push(field);
    if (i >= n) break;
    if (body[i] === '\n') { keep(fields); fields = []; }
    i++;
  }
  keep(fields);
  return { records, delimiter };
}

// Results shaped as grids: a header of labels, then records of random
// fields, some short, some long, some with a line feed in a cell.
function* gridTexts(count, seed) {
  const r = rng(seed);
  const pick = (list) => list[Math.floor(r() * list.length)];
  const FIELDS = ['1', '2', 'a', ' b', 'Ann Lee', '', '"q"', '"x,y"', '"p\tq"', 'Bob Ray', 'a@b.co', 'x\ny', ' c d', '"r""s"'];
  for (let k = 0; k < count; k++) {
    const d = pick(['\t', ',']);
    const W = 2 + Math.floor(r() * 3);
    let t = ['Id', 'Note', 'FirstName', 'City', 'Email'].slice(0, W).join(d);
    for (let i = Math.floor(r() * 6); i > 0; i--) {
      const fields = [];
      for (let f = Math.floor(r() * (W + 3)); f >= 0; f--) fields.push(pick(FIELDS));
      t += '\n' + fields.join(d);
    }
    yield t;
  }
}

// Grids of more columns than the engine keeps records of at once: some
// headers repeated, some flagged, rows of random width.
function* wideTexts(count, seed) {
  const r = rng(seed);
  const pick = (list) => list[Math.floor(r() * list.length)];
  const HEADS = ['Id', 'Email', 'Note', 'Id #3', 'Phone', 'Total'];
  const FIELDS = ['1', '2.5', 'a', 'Ann Lee', '', 'a@b.co', '555-123-4567', 'null', '"x,y"', ' b'];
  for (let k = 0; k < count; k++) {
    const d = pick(['\t', ',']);
    const W = 257 + Math.floor(r() * 40);
    const heads = [];
    for (let i = 0; i < W; i++) heads.push(r() < 0.3 ? pick(HEADS) : `c${i}`);
    let t = heads.join(d);
    for (let i = 1 + Math.floor(r() * 4); i > 0; i--) {
      const fields = [];
      for (let f = Math.floor(r() * (W + 40)); f >= 0; f--) fields.push(pick(FIELDS));
      t += '\n' + fields.join(d);
    }
    yield t;
  }
}

// A grid as plain lists, from a second read of the same text.
const plain = (grid) => ({ headers: grid.headers.slice(), rows: grid.rows.map((r) => r.slice()), delimiter: grid.delimiter });

describe('the readers equal readers that build each field as a string', () => {
  test('parseGrid', () => {
    for (const t of inputs(PARTS, 20000, 14, 11)) assert.deepEqual(G.parseGrid(t), parseGridBuilt(t), JSON.stringify(t));
  });
  test('readRecords', () => {
    for (const t of inputs(PARTS, 20000, 14, 12)) assert.deepEqual(readRecords(t), readRecordsBuilt(t), JSON.stringify(t));
  });
  test('readGrid from the records read once and from the text', () => {
    for (const t of [...inputs(PARTS, 3000, 14, 13), ...gridTexts(3000, 17)]) {
      const a = readGrid(t, scanRecords(t)), b = readGrid(t, readRecords(t)), c = readGrid(t);
      const shape = (r) => [r.grid, r.spill, r.fixed, r.records];
      assert.deepEqual(shape(a), shape(b), JSON.stringify(t));
      assert.deepEqual(shape(a), shape(c), JSON.stringify(t));
    }
  });
});

describe('a grid whose rows were never made reads as its rows', () => {
  test('analysis, TSV, Markdown, drop and diff', () => {
    const texts = [...inputs(PARTS, 4000, 16, 14), ...wideTexts(20, 18)];
    texts.push('Id\tName\tEmail\n1\tAnn Lee\ta@b.co\n2\tBob Ray\tb@c.org\n3\t\tnull');
    for (let k = 0; k < texts.length; k++) {
      const t = texts[k], other = texts[(k * 7) % texts.length];
      const lazy = () => G.parseGrid(t);
      const rows = plain(G.parseGrid(t));
      const label = JSON.stringify([t, other]);
      assert.deepEqual(G.analyzeGrid(lazy()), G.analyzeGrid(rows), label);
      assert.equal(G.toTSV(lazy()), G.toTSV(rows), label);
      assert.equal(G.toMarkdown(lazy()), G.toMarkdown(rows), label);
      assert.equal(G.rowCount(lazy()), rows.rows.length, label);
      for (const drop of [[], [0], [1, 2]]) {
        assert.deepEqual(G.dropColumns(lazy(), drop), G.dropColumns(rows, drop), label);
        assert.equal(G.toTSV(G.dropColumns(lazy(), drop)), G.toTSV(G.dropColumns(rows, drop)), label);
        assert.equal(G.tsvWithout(lazy(), drop), G.tsvWithout(rows, drop), label);
      }
      const side = (grid) => ({ grid, analysis: G.analyzeGrid(grid) });
      const o = G.parseGrid(other);
      assert.deepEqual(G.diffGrids(side(lazy()), side(o)), G.diffGrids(side(rows), side(plain(o))), label);
      assert.deepEqual(G.diffGrids(side(o), side(lazy())), G.diffGrids(side(plain(o)), side(rows)), label);
    }
  });

  test('a wide grid counts each column as a grid of that column alone', () => {
    for (const t of wideTexts(10, 20)) {
      const g = G.parseGrid(t);
      const wide = G.analyzeGrid(g);
      const rows = g.rows;
      wide.columns.forEach((col, i) => {
        const alone = G.analyzeGrid({ headers: [g.headers[i]], rows: rows.map((r) => [r[i]]) }).columns[0];
        assert.deepEqual(col, { ...alone, index: i }, JSON.stringify([t, i]));
      });
      assert.deepEqual(wide.flagged, wide.columns.filter((c) => c.flagged));
    }
  });

  test('rows a caller changes or replaces are what the engine reads', () => {
    const g = G.parseGrid('a\tb\n1\t2\n3\t4');
    g.rows[0][1] = 'x\ty';
    assert.equal(G.toTSV(g), 'a\tb\n1\t"x\ty"\n3\t4');
    const h = G.parseGrid('a\tb\n1\t2');
    h.rows = [['p', 'q'], ['r']];
    assert.equal(G.toTSV(h), 'a\tb\np\tq\nr');
    assert.equal(G.rowCount(h), 2);
    const d = G.dropColumns(G.parseGrid('a\tb\tc\n1\t2\t3'), [1]);
    d.rows[0][0] = 'z';
    assert.equal(G.toTSV(d), 'a\tc\nz\t3');
  });

  test('the gate gives the same output on a grid as on its rows', () => {
    for (const t of [...inputs(PARTS, 1000, 16, 15), ...gridTexts(4000, 16), ...wideTexts(40, 19)]) {
      const g = makeGate('sql', t, null);
      if (g.kind !== 'grid') continue;
      // The gate's rows and grid are read only after its answers are taken.
      const inc = defaultIncluded(g);
      const first = inc.keys().next().value;
      const answers = (gate) => [
        inc, gateRows(gate, inc), toggleIncluded(gate, inc, first),
        gateOutput(gate, t, inc, true, 'bot'), gateOutput(gate, t, inc, false, 'bot'),
      ];
      const got = answers(g);
      const want = { ...g, grid: plain(g.grid) };
      assert.deepEqual(got, [defaultIncluded(want), ...answers(want).slice(1)], JSON.stringify(t));
    }
  });
});
