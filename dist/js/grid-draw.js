// Vovo Grid Checker, drawing: the banner, the statistics, the column list,
// the kept grid's output and the comparison with a previous paste. Works on
// the view's record `s` (see grid-view.js). Headers, cells and diff values
// enter the page as text nodes only.

import { h, clear } from './dom.js';
import { GridEngine } from '../engines/grid.js';
import {
  CAVEAT, gridModel, reasonText, fmtNum, fmtCount, previewOf, headerName, compareModel, countNoun,
} from './grid-model.js';

const ICONS = {
  warn: 'M12 3L2 21h20L12 3zM12 10v5M12 18v.5',
  done: 'M5 12.5l4.5 4.5L19 7.5',
  info: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM12 11v6M12 7.5v.5',
};
const PREFIX = { bad: 'Warning: ', done: 'Done: ', neutral: 'Note: ' };
const SVG = 'http://www.w3.org/2000/svg';

function icon(name) {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [k, v] of Object.entries({ width: '22', height: '22', viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '2.2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' })) {
    svg.setAttribute(k, v);
  }
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', ICONS[name]);
  svg.appendChild(path);
  return svg;
}

export function buildResult(s) {
  s.readLine = h('p', { class: 'gv-read', role: 'status' });
  s.emptyLine = h('p', { class: 'muted gv-empty', text: 'Flagged columns, stats and the safe grid appear here.' });
  s.bannerIcon = h('span', { class: 'gv-icon' });
  s.bannerSay = h('span', { class: 'sr-only' });
  s.bannerTitle = h('span', { class: 'gv-banner-title' });
  s.dropBtn = h('button', { class: 'b', type: 'button', text: 'Drop flagged columns', onClick: () => s.dropFlagged() });
  s.banner = h('div', { class: 'gv-banner', role: 'alert' },
    h('div', { class: 'gv-banner-row' }, s.bannerIcon, h('p', { class: 'gv-banner-text' }, s.bannerSay, s.bannerTitle), s.dropBtn),
    h('p', { class: 'gv-caveat', text: CAVEAT }));
  s.stats = Object.fromEntries(['Rows', 'Columns', 'Flagged', 'Kept'].map((k) => [k, h('span', { class: 'gv-stat-n' })]));
  s.statsEl = h('dl', { class: 'gv-stats' },
    Object.entries(s.stats).map(([k, el]) => h('div', { class: 'gv-stat' }, h('dt', { class: 'lab', text: k }), h('dd', {}, el))));
  s.colList = h('div', { class: 'gv-cols', role: 'list', 'aria-label': 'Columns' });
  s.colNote = h('p', { class: 'muted gv-col-note' });
  s.columnsEl = h('section', { class: 'gv-columns', 'aria-label': 'Columns' },
    h('div', { class: 'gv-col gv-col-head', 'aria-hidden': 'true' },
      ['Incl', 'Column', 'Sum', 'Nulls', 'Blanks'].map((t) => h('span', { class: 'lab', text: t }))),
    s.colList, s.colNote);
  s.outLabel = h('h3', { class: 'lab gv-out-label' });
  s.keptLine = h('p', { class: 'gv-kept', role: 'status' });
  s.fmtBtns = [['tsv', 'TSV'], ['md', 'Markdown']].map(([f, label]) =>
    h('button', { class: 'b', type: 'button', 'aria-pressed': 'false', dataset: { format: f }, text: label, onClick: () => s.setFormat(f) }));
  s.copyBtn = h('button', { class: 'b', type: 'button', text: 'Copy', onClick: () => s.copy() });
  s.saveBtn = h('button', { class: 'b', type: 'button', text: 'Download', onClick: () => s.save() });
  s.preview = h('pre', { class: 'mono gv-preview', tabindex: '0', 'aria-label': 'Kept grid' });
  s.outputEl = h('section', { class: 'gv-output', 'aria-label': 'Output' },
    h('div', { class: 'gv-out-head' }, s.outLabel, h('span', { class: 'sp' }),
      h('div', { class: 'gv-formats', role: 'group', 'aria-label': 'Format' }, s.fmtBtns), s.copyBtn, s.saveBtn),
    s.keptLine, s.preview);
  s.compareEl = h('section', { class: 'gv-compare', 'aria-label': 'Compared with the previous paste', hidden: true });
  s.results = h('div', { class: 'gv-results', hidden: true }, s.banner, s.statsEl, s.columnsEl, s.outputEl, s.compareEl);
  s.resultPane = h('section', { class: 'pane gv-result', 'aria-label': 'Result' },
    h('div', { class: 'ph' }, h('span', { class: 'lab', text: 'Result' })),
    h('div', { class: 'gv-result-body' }, s.readLine, s.emptyLine, s.results));
}

function colRow(s, col) {
  const i = col.index;
  const inc = s.keep[i] !== false;
  const name = headerName(col.header);
  const box = h('input', { type: 'checkbox', 'aria-label': `Include column ${name}`, dataset: { index: String(i) } });
  box.checked = inc;
  box.addEventListener('change', () => s.include(i, box.checked));
  const nameCell = h('span', { class: 'gv-name' }, h('span', { class: 'gv-name-text', text: name }));
  if (col.flagged) {
    const reasons = col.reasons.join('; ');
    nameCell.appendChild(h('span', { class: 'gv-reason', title: reasons },
      h('span', { class: 'sr-only', text: 'Flagged: ' }),
      inc ? reasonText(col.flags) : 'left out',
      h('span', { class: 'sr-only', text: `. ${reasons}.` })));
  } else if (!inc) {
    nameCell.appendChild(h('span', { class: 'sr-only', text: ', left out' }));
  }
  return h('div', { class: `gv-col${col.flagged ? ' flagged' : ''}${inc ? '' : ' out'}`, role: 'listitem' },
    h('span', { class: 'gv-incl' }, box), nameCell,
    h('span', { class: 'gv-num', text: col.numeric ? fmtNum(col.sum) : '' }),
    h('span', { class: 'gv-num', text: fmtCount(col.nulls) }),
    h('span', { class: 'gv-num', text: fmtCount(col.blanks) }));
}

export function drawColumns(s) {
  const cols = s.cur.analysis.columns;
  const order = [...cols.filter((c) => c.flagged), ...cols.filter((c) => !c.flagged)];
  const frag = document.createDocumentFragment();
  for (const c of order) frag.appendChild(colRow(s, c));
  clear(s.colList).appendChild(frag);
  s.colNote.textContent = `${countNoun(cols.length, 'column')}, flagged first.${cols.length > 8 ? ' Scroll the list for the rest.' : ''}`;
}

// The current grid without its left-out columns.
function keptGrid(s) {
  const drop = [];
  s.keep.forEach((k, i) => {
    if (k === false) drop.push(i);
  });
  return GridEngine.dropColumns(s.cur.grid, drop);
}

// The kept grid's text in the chosen format.
export function keptText(s) {
  const g = keptGrid(s);
  return s.format === 'md' ? GridEngine.toMarkdown(g) : GridEngine.toTSV(g);
}

// The preview in blocks of PREVIEW_LINES lines, each a text node; a block
// out of sight is laid out only when it comes near and stands for its line
// count until then (the preview does not wrap, so that size is exact).
export const PREVIEW_LINES = 200;
const PREVIEW_LINE_PX = 19.5;

export function drawPreview(pre, text) {
  const frag = document.createDocumentFragment();
  for (let from = 0; ;) {
    let at = from;
    let lines = 0;
    while (lines < PREVIEW_LINES && at !== -1) {
      const nl = text.indexOf('\n', at);
      at = nl === -1 ? -1 : nl + 1;
      lines += 1;
    }
    const end = at === -1 ? text.length : at;
    const block = h('div', { class: 'gv-preview-block', text: text.slice(from, end) });
    block.style.containIntrinsicSize = `auto ${lines * PREVIEW_LINE_PX}px`;
    frag.appendChild(block);
    if (end >= text.length) break;
    from = end;
  }
  clear(pre).appendChild(frag);
}

export function drawOutput(s) {
  const m = gridModel(s.cur.analysis, s.keep);
  s.model = m;
  s.banner.className = `gv-banner tone-${m.tone}`;
  clear(s.bannerIcon).appendChild(icon(m.icon));
  s.bannerSay.textContent = PREFIX[m.tone];
  // Rewritten only when it changes, so it is announced once.
  if (s.bannerTitle.textContent !== m.title) s.bannerTitle.textContent = m.title;
  s.dropBtn.hidden = !m.showDrop;
  s.stats.Rows.textContent = fmtCount(m.rows);
  s.stats.Columns.textContent = fmtCount(m.cols);
  s.stats.Flagged.textContent = fmtCount(m.flagged);
  s.stats.Flagged.className = `gv-stat-n${m.flagged ? (m.showDrop ? ' bad' : ' done') : ''}`;
  s.stats.Kept.textContent = fmtCount(m.kept);
  s.outLabel.textContent = m.outLabel;
  s.keptLine.textContent = m.keptLine;
  s.keptLine.className = `gv-kept tone-${m.tone}`;
  for (const b of s.fmtBtns) {
    const on = b.dataset.format === s.format;
    b.setAttribute('aria-pressed', String(on));
    b.classList.toggle('on', on);
  }
  const none = m.kept === 0;
  s.copyBtn.disabled = none;
  s.saveBtn.disabled = none;
  s.copyBtn.classList.toggle('bp', m.dropped);
  s.preview.hidden = none;
  if (none) {
    s.preview.textContent = '';
    return;
  }
  // The whole grid's preview came with the reading; one with columns left
  // out, or in the other format, is made here.
  const whole = s.cur.preview;
  if (m.kept === m.cols && whole && whole.format === s.format) {
    drawPreview(s.preview, whole.text);
    return;
  }
  drawPreview(s.preview, previewOf(keptGrid(s), s.format));
}

export function drawCompare(s) {
  if (!s.previous || !s.cur) {
    s.compareEl.hidden = true;
    clear(s.compareEl);
    return;
  }
  const diff = GridEngine.diffGrids(s.previous, s.cur);
  const c = compareModel(diff, s.previous.grid);
  const chips = c.chips.map((x) => h('span', { class: `chip gv-chip tone-${x.tone}${x.struck ? ' struck' : ''}`, role: 'listitem' },
    x.say ? h('span', { class: 'sr-only', text: x.say }) : null, x.text));
  const lines = c.changes.map((x) => h('li', { class: 'gv-change' },
    `${x.key} ${x.column} `,
    h('del', {}, h('span', { class: 'sr-only', text: 'was ' }), x.from), ' ',
    h('ins', {}, h('span', { class: 'sr-only', text: 'now ' }), x.to), x.delta));
  clear(s.compareEl).append(
    h('h3', { class: 'lab', text: 'Compared with the previous paste' }),
    chips.length ? h('div', { class: 'gv-chips', role: 'list' }, chips) : '',
    lines.length ? h('ul', { class: 'mono gv-changes' }, lines) : '',
    c.sums ? h('p', { class: 'gv-sums', text: c.sums }) : '',
    h('p', { class: 'muted gv-cmp-note', text: c.note }));
  s.compareEl.hidden = false;
}
