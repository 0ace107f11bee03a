// Vovo Grid Checker, the pure part: the banner and output model of a grid's
// analysis with its include flags, number formats, the TSV preview, the
// reading of a pasted text, and the texts of the comparison with a previous
// paste. No DOM, no storage.

import { GridEngine } from '../engines/grid.js';

export const STATUS_TEXT = 'Only ids and counts should leave the page.';
export const CAVEAT = 'The personal-data guard is a heuristic, not a guarantee. It flags columns that look like names, emails, phones, street addresses, SSNs or birth dates. Nothing matched does not mean nothing there. Only ids and counts should leave the page.';
export const FLAG_WORDS = Object.freeze({
  name: 'person names',
  email: 'email addresses',
  phone: 'phone numbers',
  address: 'street addresses',
  ssn: 'SSNs',
  birthdate: 'birth dates',
});
export const MAX_CHANGES_SHOWN = 50;

const list = (v) => (Array.isArray(v) ? v : []);
const noun = (n, word, fmt = String) => `${fmt(n)} ${n === 1 ? word : `${word}s`}`;
export const headerName = (h) => (String(h ?? '') === '' ? '(blank)' : String(h));

// Made on the first number written: a number format holds its locale's data
// for the page's life, and the tool is built at start-up whether or not a
// grid is ever checked.
const usFormatOf = (digits) => {
  let made = null;
  return () => (made ??= new Intl.NumberFormat('en-US', { maximumFractionDigits: digits }));
};
const usFormat = usFormatOf(3);
const usWholeFormat = usFormatOf(0);

export function fmtNum(n) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '';
  const sign = n < 0 ? -1 : 1;
  const six = sign * (Math.round(Math.abs(n) * 1e6) / 1e6);
  const text = usFormat().format(six === 0 ? 0 : six);
  // A small negative number rounds to zero, written without its sign.
  return text === '-0' ? '0' : text;
}

export const fmtCount = (n) => usWholeFormat().format(n);
export const countNoun = (n, word) => noun(n, word, fmtCount);

export function reasonText(flags) {
  return list(flags).map((f) => FLAG_WORDS[f] || String(f)).join(', ');
}

export function gridModel(analysis, keep) {
  const cols = list(analysis && analysis.columns);
  const C = cols.length;
  const inc = (i) => list(keep)[i] !== false;
  const flaggedCols = cols.filter((c) => c && c.flagged);
  const F = flaggedCols.length;
  const K = cols.filter((c, i) => inc(i)).length;
  const keptFlaggedCols = flaggedCols.filter((c) => inc(c.index));
  const n = keptFlaggedCols.length;
  const names = keptFlaggedCols.map((c) => headerName(c.header)).join(', ');
  const base = {
    rows: (analysis && analysis.rowCount) || 0, cols: C, flagged: F, kept: K, keptFlagged: n,
    dropped: F > 0 && n === 0, showDrop: n > 0,
  };
  const stillLine = `${K} of ${C} columns kept. This still includes the ${noun(n, 'flagged column')}.`;
  if (F === 0) {
    return {
      ...base, tone: 'neutral', icon: 'info', title: 'No columns look like personal data.',
      outLabel: 'Kept columns', keptLine: `${K} of ${C} columns kept. No columns were flagged.`,
    };
  }
  if (n === 0) {
    return {
      ...base, tone: 'done', icon: 'done', title: `${noun(F, 'flagged column')} dropped. ${K} of ${C} columns are kept.`,
      outLabel: 'Safe grid (kept columns)',
      keptLine: `${K} of ${C} columns kept. ${noun(F, 'flagged column')} ${F === 1 ? 'is' : 'are'} left out.`,
    };
  }
  const title = n === F
    ? `${F} of ${C} columns look like personal data: ${names}.`
    : `${n} of ${F} flagged columns are still kept: ${names}.`;
  return { ...base, tone: 'bad', icon: 'warn', title, outLabel: 'Kept columns', keptLine: stillLine };
}

// The on-screen TSV preview: cells padded to their column's widest cell.
export function alignTsv(tsv) {
  const lines = String(tsv ?? '').split('\n').map((l) => l.split('\t'));
  const widths = [];
  for (const cells of lines) {
    cells.forEach((c, i) => {
      if (!(widths[i] >= c.length)) widths[i] = c.length;
    });
  }
  return lines
    .map((cells) => cells.map((c, i) => (i < cells.length - 1 ? c.padEnd(widths[i], ' ') : c)).join('  ').trimEnd())
    .join('\n');
}

export const readCounts = (rows, cols) => `${countNoun(rows, 'row')} and ${countNoun(cols, 'column')} read.`;
export const readLine = (grid) => readCounts(list(grid.rows).length, list(grid.headers).length);

// The preview of a whole grid (no column left out) in `format`.
export const previewOf = (grid, format) =>
  (format === 'md' ? GridEngine.toMarkdown(grid) : alignTsv(GridEngine.toTSV(grid)));

// A pasted text as the view first shows it: the grid, its analysis and the
// preview with every column kept, in `format` ("md" or "tsv"). A worker
// answers the same without the grid, which the page reads again only when
// it needs the cells (see readingOf).
export function readGridText(text, format) {
  const grid = GridEngine.parseGrid(text);
  return { grid, analysis: GridEngine.analyzeGrid(grid), preview: { format, text: previewOf(grid, format) } };
}

// The view's current grid: {analysis, preview, headers, grid}; the grid is
// parsed from `text` when first asked for, unless `answer` brought it.
export function readingOf(text, answer) {
  let grid = answer.grid || null;
  return {
    analysis: answer.analysis,
    preview: answer.preview || null,
    headers: list(answer.analysis && answer.analysis.columns).map((c) => c.header),
    get grid() {
      if (grid === null) grid = GridEngine.parseGrid(text);
      return grid;
    },
  };
}

const signed = (d) => `${d > 0 ? '+' : ''}${fmtNum(d)}`;

// The comparison's parts: its chips, the changed values shown, the sums line
// and the note, from a diff of the previous grid to the current one.
export function compareModel(diff, previousGrid) {
  const chips = [];
  if (diff.keyed) {
    const changedKeys = new Set(diff.changed.map((c) => c.key)).size;
    chips.push({ tone: 'done', text: `+ ${noun(diff.added.length, 'id', fmtCount)} added` });
    chips.push({ tone: 'bad', text: `${noun(diff.removed.length, 'id', fmtCount)} removed` });
    chips.push({ tone: 'amber', text: `${noun(changedKeys, 'id', fmtCount)} changed` });
  }
  for (const hd of diff.colsAdded) chips.push({ tone: 'done', say: 'Column added: ', text: `+ ${hd}` });
  for (const hd of diff.colsRemoved) chips.push({ tone: 'bad', say: 'Column removed: ', text: hd, struck: true });
  const changes = diff.keyed
    ? diff.changed.slice(0, MAX_CHANGES_SHOWN).map((c) => ({
      key: c.key, column: c.column, from: c.from === '' ? '(blank)' : c.from, to: c.to === '' ? '(blank)' : c.to,
      delta: typeof c.delta === 'number' ? ` (${signed(c.delta)})` : '',
    }))
    : [];
  const sums = diff.sumDeltas.length
    ? `Column sums changed: ${diff.sumDeltas.map((d) => `${d.column} ${fmtNum(d.from)} to ${fmtNum(d.to)} (${signed(d.delta)})`).join('; ')}.`
    : '';
  let note;
  if (diff.keyed) {
    note = `${diff.keyHeader} is unique, so changes are shown per id. `;
    note += diff.changed.length
      ? `Showing ${fmtCount(changes.length)} of ${fmtCount(diff.changed.length)}. `
      : 'No values changed on shared ids. ';
  } else {
    note = 'The first column is not a unique id in both pastes, so changes per id are skipped. ';
  }
  note += `Previous paste: ${countNoun(diff.rowsFrom, 'row')}, ${countNoun(list(previousGrid && previousGrid.headers).length, 'column')}.`;
  return { chips, changes, sums, note };
}
