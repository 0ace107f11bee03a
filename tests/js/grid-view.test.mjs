// The Vovo Grid Checker's pure part: the banner model, numbers, the TSV
// preview and the comparison's texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gridModel, reasonText, fmtNum, alignTsv, compareModel, readLine } from '../../dist/js/grid-model.js';
import { GridEngine } from '../../dist/engines/grid.js';

const col = (index, header, flags = []) => ({ index, header, flags, flagged: flags.length > 0 });
const analysis = (cols) => ({ rowCount: 1234, colCount: cols.length, columns: cols, flagged: cols.filter((c) => c.flagged) });

test('gridModel covers no flags, all dropped, all kept and some kept', () => {
  const none = analysis([col(0, 'Id'), col(1, 'Gift')]);
  const two = analysis([col(0, 'Id'), col(1, 'Email', ['email']), col(2, '', ['name'])]);
  const cases = [
    [none, [true, false], { tone: 'neutral', icon: 'info', title: 'No columns look like personal data.', outLabel: 'Kept columns', keptLine: '1 of 2 columns kept. No columns were flagged.', dropped: false, showDrop: false }],
    [two, [true, false, false], { tone: 'done', icon: 'done', title: '2 flagged columns dropped. 1 of 3 columns are kept.', outLabel: 'Safe grid (kept columns)', keptLine: '1 of 3 columns kept. 2 flagged columns are left out.', dropped: true, showDrop: false }],
    [two, [true, true, true], { tone: 'bad', icon: 'warn', title: '2 of 3 columns look like personal data: Email, (blank).', outLabel: 'Kept columns', keptLine: '3 of 3 columns kept. This still includes the 2 flagged columns.', dropped: false, showDrop: true }],
    [two, [false, false, true], { tone: 'bad', icon: 'warn', title: '1 of 2 flagged columns are still kept: (blank).', outLabel: 'Kept columns', keptLine: '1 of 3 columns kept. This still includes the 1 flagged column.', dropped: false, showDrop: true }],
  ];
  for (const [a, keep, want] of cases) {
    const m = gridModel(a, keep);
    for (const [k, v] of Object.entries(want)) assert.equal(m[k], v, `${k} of ${want.title}`);
    assert.equal(m.rows, 1234);
  }
  assert.equal(gridModel(analysis([col(0, 'E', ['email'])]), [false]).keptLine, '0 of 1 columns kept. 1 flagged column is left out.');
});

test('reasonText and fmtNum', () => {
  assert.equal(reasonText(['name', 'ssn', 'other']), 'person names, SSNs, other');
  const cases = [
    [undefined, ''], [null, ''], [NaN, ''], [0, '0'], [1234567.5, '1,234,567.5'], [1.0005, '1.001'], [-1.0005, '-1.001'],
    [2.1000004, '2.1'], [0.1 + 0.2, '0.3'], [-0.0001, '0'], [1e21, '1,000,000,000,000,000,000,000'],
  ];
  for (const [n, want] of cases) assert.equal(fmtNum(n), want, String(n));
});

test('alignTsv pads every cell but the last to its column and trims lines', () => {
  assert.equal(alignTsv('Id\tName\tX\n100\tA\t\n7\tLonger name\tz'), 'Id   Name         X\n100  A\n7    Longer name  z');
  assert.equal(alignTsv(''), '');
});

test('readLine counts rows and columns as nouns in US style', () => {
  assert.equal(readLine({ headers: ['a'], rows: [['x']] }), '1 row and 1 column read.');
  assert.equal(readLine({ headers: ['a', 'b'], rows: Array(1500).fill(['x', 'y']) }), '1,500 rows and 2 columns read.');
});

test('comparison: more than 50 changes show 50 lines; unkeyed diffs skip changes per id', () => {
  const prevText = ['Id\tScore\tNote', ...Array.from({ length: 60 }, (_, i) => `${i}\t${i}\t`)].join('\n');
  const nextText = ['Id\tScore\tNote', ...Array.from({ length: 60 }, (_, i) => `${i}\t${i + 1}\tx`)].join('\n');
  const side = (t) => {
    const grid = GridEngine.parseGrid(t);
    return { grid, analysis: GridEngine.analyzeGrid(grid) };
  };
  const prev = side(prevText);
  const c = compareModel(GridEngine.diffGrids(prev, side(nextText)), prev.grid);
  assert.equal(c.changes.length, 50);
  assert.deepEqual(c.changes[0], { key: '0', column: 'Score', from: '0', to: '1', delta: ' (+1)' });
  assert.deepEqual(c.changes[1], { key: '0', column: 'Note', from: '(blank)', to: 'x', delta: '' });
  assert.deepEqual(c.chips.map((x) => x.text), ['+ 0 ids added', '0 ids removed', '60 ids changed']);
  // One of each: singular nouns; thousands in US style.
  const one = side('Id\tScore\n1\t5\n2\t6');
  const c1 = compareModel(GridEngine.diffGrids(one, side('Id\tScore\n1\t7\n3\t6')), one.grid);
  assert.deepEqual(c1.chips.map((x) => x.text), ['+ 1 id added', '1 id removed', '1 id changed']);
  const many = side(['Id', ...Array.from({ length: 1200 }, (_, i) => String(i))].join('\n'));
  const c2 = compareModel(GridEngine.diffGrids(many, side(['Id', ...Array.from({ length: 1200 }, (_, i) => String(i + 1200))].join('\n'))), many.grid);
  assert.deepEqual(c2.chips.map((x) => x.text), ['+ 1,200 ids added', '1,200 ids removed', '0 ids changed']);
  assert.equal(c.note, 'Id is unique, so changes are shown per id. Showing 50 of 120. Previous paste: 60 rows, 3 columns.');
  assert.equal(c.sums, 'Column sums changed: Score 1,770 to 1,830 (+60).');

  const dup = side('Id\tX\n1\ta\n1\tb');
  const u = compareModel(GridEngine.diffGrids(dup, side('Id\tY\n1\ta')), dup.grid);
  assert.deepEqual(u.chips.map((x) => [x.text, x.say, !!x.struck]), [['+ Y', 'Column added: ', false], ['X', 'Column removed: ', true]]);
  assert.deepEqual(u.changes, []);
  assert.equal(u.note, 'The first column is not a unique id in both pastes, so changes per id are skipped. Previous paste: 2 rows, 2 columns.');
});
