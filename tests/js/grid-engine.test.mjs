import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { GridEngine as G, hasEmail, orderedKeys } from '../../dist/engines/grid.js';

const col = (text, i = 0) => G.analyzeGrid(G.parseGrid(text)).columns[i];

describe('parseGrid', () => {
  const CASES = [
    ['only blank lines', ' \n\t\r\n', { headers: [], rows: [], delimiter: '\t' }],
    ['tabs, CRLF, blank lines at both ends', '\n a \tb\r\n1\t2\r\n\r\n', { headers: ['a', 'b'], rows: [['1', '2']], delimiter: '\t' }],
    ['a first line without a tab makes it commas', 'a,b\n1\t2,3', { headers: ['a', 'b'], rows: [['1\t2', '3']], delimiter: ',' }],
    ['quoted cells hold line feeds, delimiters and doubled quotes', 'a,b\n"x\ny, ""z""",2', { headers: ['a', 'b'], rows: [['x\ny, "z"', '2']], delimiter: ',' }],
    ['a quote inside an unquoted cell is ordinary', 'a,b\nx"y,2', { headers: ['a', 'b'], rows: [['x"y', '2']], delimiter: ',' }],
    ['text after a closing quote joins the field', 'a,b\n"x"y,2', { headers: ['a', 'b'], rows: [['xy', '2']], delimiter: ',' }],
    ['a blank line in the middle is dropped; a line of tabs is a row', 'a\tb\n1\t2\n\n\t\n3\t4', { headers: ['a', 'b'], rows: [['1', '2'], ['', ''], ['3', '4']], delimiter: '\t' }],
    ['long rows are cut, short ones filled; cells keep their spaces', 'a\tb\n1\t2\t3\n 4 ', { headers: ['a', 'b'], rows: [['1', '2'], [' 4 ', '']], delimiter: '\t' }],
    ['a lone CR is a line end', 'a\rb\r1', { headers: ['a'], rows: [['b'], ['1']], delimiter: ',' }],
    ['an unclosed quote runs to the end', 'a,b\n"x,y\nz', { headers: ['a', 'b'], rows: [['x,y\nz', '']], delimiter: ',' }],
  ];
  for (const [name, text, want] of CASES) test(name, () => assert.deepEqual(G.parseGrid(text), want));
  test('absent text', () => assert.deepEqual(G.parseGrid(), { headers: [], rows: [], delimiter: '\t' }));
});

describe('analyzeGrid', () => {
  afterEach(() => G.setAllowWords([]));

  test('counts, distinct values, numbers and sums', () => {
    const a = G.analyzeGrid(G.parseGrid('n\tx\n1\tNULL\n2.5\t\n-1\tnull\n2.5\t '));
    assert.deepEqual(a.columns[0], {
      index: 0, header: 'n', nulls: 0, blanks: 0, nonEmpty: 4, distinct: 3, numeric: true, sum: 5,
      flags: [], reasons: [], flagged: false,
    });
    assert.deepEqual([a.columns[1].nulls, a.columns[1].blanks, a.columns[1].nonEmpty, a.columns[1].numeric, a.columns[1].sum], [2, 2, 0, false, null]);
    assert.deepEqual([a.rowCount, a.colCount, a.flagged], [4, 2, []]);
  });

  test('flags and reasons', () => {
    const CASES = [
      ['Mobile #\n5551234567', ['phone'], ['header looks like a phone', '1 value(s) are 10-digit numbers']],
      ['Code\n5551234567', [], []],
      ['IP Address\n10.0.0.1', [], []],
      ['EmailAddress\nx', ['email'], ['header looks like an email']],
      ['Home Street\nx', ['address'], ['header looks like an address']],
      ['Who\nTed Decker\nMary Ann Smith\nGrace Chapel Team\nYouth Group', [], ['1 of 4 values look like person names'].slice(1)],
      ['Who\nTed Decker\nAnn B. Lee\nx\ny', ['name'], ['2 of 4 values look like person names']],
      ['First Name\nAnn Lee', ['name'], ['header looks like a name', '1 of 1 values look like person names']],
      ['Contact\na@b.co; x\n(555) 123-4567\n555.123.4567', ['email', 'phone'], ['1 value(s) look like emails', '2 value(s) look like phone numbers']],
      ['Where\n12 N. Main St\n078-05-1120', ['address', 'ssn'], ['1 value(s) look like street addresses', '1 value(s) look like SSNs']],
      ['DOB\n1/2/1990\n1990-01-02 10:00 PM\nMarch 3 1971\nsoon', ['birthdate'], ['header looks like a birth date', '3 date value(s) under a birth header']],
      ['When\n1/2/1990', [], []],
    ];
    for (const [text, flags, reasons] of CASES) {
      const c = col(text);
      assert.deepEqual([c.flags, c.reasons, c.flagged], [flags, reasons, flags.length > 0], text);
    }
  });

  test('allow words and generic tokens keep a cell from being a name', () => {
    assert.equal(col('Who\nTed Decker').flagged, true);
    G.setAllowWords(['  TED decker ', '', 7]);
    assert.deepEqual(G.getAllowWords(), ['ted decker', '7']);
    assert.equal(col('Who\nTed Decker').flagged, false);
    G.setAllowWords();
    assert.deepEqual(G.getAllowWords(), []);
    assert.equal(col('Who\nSunday Smith').flagged, false);
    const words = G.getAllowWords();
    words.push('x');
    assert.deepEqual(G.getAllowWords(), []);
  });

  test('the email test equals its pattern', () => {
    const re = /[^\s@,;]+@[^\s@,;]+\.[A-Za-z]{2,}/;
    const parts = ['a', '@', '.', 'co', ',', ';', ' ', 'b.c', 'x@', '1'];
    let s = 1, hits = 0;
    const r = () => { s = (s * 1664525 + 1013904223) >>> 0; return s / 2 ** 32; };
    for (let k = 0; k < 30000; k++) {
      let t = '';
      for (let i = Math.floor(r() * 10); i > 0; i--) t += parts[Math.floor(r() * parts.length)];
      assert.equal(hasEmail(t), re.test(t), JSON.stringify(t));
      if (re.test(t)) hits++;
    }
    assert.ok(hits > 300);
  });
});

describe('dropColumns, toTSV, toMarkdown', () => {
  const g = { headers: ['a', 'b', 'c'], rows: [['1', 'x\ty', 'q"r'], ['p|q', 'l\nm', '']], delimiter: ',' };
  test('drop keeps the others in order and the delimiter', () => {
    assert.deepEqual(G.dropColumns(g, [1, 7]), { headers: ['a', 'c'], rows: [['1', 'q"r'], ['p|q', '']], delimiter: ',' });
  });
  test('TSV quotes cells with tabs, line feeds or quotes', () => {
    assert.equal(G.toTSV(g), 'a\tb\tc\n1\t"x\ty"\t"q""r"\np|q\t"l\nm"\t');
  });
  test('Markdown escapes bars and flattens line feeds', () => {
    assert.equal(G.toMarkdown(g), '| a | b | c |\n| --- | --- | --- |\n| 1 | x\ty | q"r |\n| p\\|q | l m |  |');
    assert.equal(G.toMarkdown({ headers: [], rows: [['x']] }), '');
  });
  test('round trip through TSV', () => {
    assert.deepEqual(G.parseGrid(G.toTSV({ ...g, delimiter: '\t' })), { ...g, delimiter: '\t' });
  });
  test('TSV without some columns is the TSV of the grid with them dropped', () => {
    // Short, long and missing rows and cells that are no strings.
    const ragged = { headers: ['a', 'b', 'c'], rows: [['1'], ['1', '2', '3', '4'], null, [7, null, 'x\ty']] };
    for (const grid of [g, ragged, { headers: [], rows: [['x']] }, null]) {
      for (const drop of [[], [0], [1, 7], [0, 1, 2], ['1']]) {
        assert.equal(G.tsvWithout(grid, drop), G.toTSV(G.dropColumns(grid, drop)), JSON.stringify([grid, drop]));
      }
    }
  });
});

describe('diffGrids', () => {
  const side = (text) => { const grid = G.parseGrid(text); return { grid, analysis: G.analyzeGrid(grid) }; };

  test('rows, columns, sums and keyed changes', () => {
    const d = G.diffGrids(
      side('Id\tTotal\tOld\tNote\n10\t5\tx\ta\n2\t1\ty\tb\nk\t1\tz\tc'),
      side('Id\tTotal\tNew\tNote\n2\t4\tq\tb\n10\t5\tq\tA\n3\t1\tq\tc\n1\t0\tq\tc'));
    assert.deepEqual(d, {
      rowsFrom: 3, rowsTo: 4, colsAdded: ['New'], colsRemoved: ['Old'],
      sumDeltas: [{ column: 'Total', from: 7, to: 10, delta: 3 }],
      keyed: true, keyHeader: 'Id', added: ['1', '3'], removed: ['k'],
      changed: [
        { key: '2', column: 'Total', from: '1', to: '4', delta: 3 },
        { key: '10', column: 'Note', from: 'a', to: 'A' },
      ],
    });
  });

  test('sum deltas of numeric columns; a repeated header takes the last', () => {
    const d = G.diffGrids(side('k,v,v\na,1,2\nb,1,2'), side('k,v\na,1\nb,1'));
    assert.deepEqual(d.sumDeltas, [{ column: 'v', from: 4, to: 2, delta: -2 }]);
  });

  test('flagged columns are never reported and a flagged key column stops keying', () => {
    const d = G.diffGrids(side('Name\tEmail\tn\nAnn Lee\ta@b.co\t1'), side('Name\tPhone\tn\nBob Ray\t555-123-4567\t2'));
    assert.deepEqual([d.colsAdded, d.colsRemoved, d.keyed, d.keyHeader, d.changed], [[], [], false, null, []]);
    assert.deepEqual(d.sumDeltas, [{ column: 'n', from: 1, to: 2, delta: 1 }]);
  });

  test('no key column without unique, non-empty keys', () => {
    for (const [a, b] of [['k\tv\n1\tx\n1\ty', 'k\tv\n1\tx'], ['k\tv\n\tx', 'k\tv\n1\tx'], ['k\tv', 'k\tv\n1\tx'], ['j\tv\n1\tx', 'k\tv\n1\tx']]) {
      assert.equal(G.diffGrids(side(a), side(b)).keyed, false, a);
    }
  });

  test('keys from pasted data such as __proto__ are data; array indices come first', () => {
    const d = G.diffGrids(side('k\tv\n__proto__\t1\nb\t1\n7\t1'), side('k\tv\nz\t1\n__proto__\t2\n10\t1\n4294967295\t1\n2\t1\n01\t1'));
    assert.deepEqual(d.added, ['2', '10', 'z', '4294967295', '01']);
    assert.deepEqual(d.removed, ['7', 'b']);
    assert.deepEqual(d.changed, [{ key: '__proto__', column: 'v', from: '1', to: '2', delta: 1 }]);
    const h = G.diffGrids(side('__proto__,constructor\n1,2'), side('__proto__,constructor\n3,4'));
    assert.deepEqual(h.sumDeltas.map((x) => x.column), ['__proto__', 'constructor']);
  });

  test('orderedKeys', () => {
    assert.deepEqual(orderedKeys(new Map([['b', 1], ['4294967294', 1], ['3', 1], ['-1', 1], ['0', 1], ['1.5', 1]])), ['0', '3', '4294967294', 'b', '-1', '1.5']);
  });

  test('odd input never throws', () => {
    assert.doesNotThrow(() => G.diffGrids(null, undefined));
    assert.doesNotThrow(() => G.analyzeGrid(null));
    assert.equal(G.toTSV(null), '');
  });
});
