// Vovo Grid Checker: the person pastes a result grid from Vovo's SQL tool;
// the view lists its columns with the personal-data flags, sums, nulls and
// blanks, lets columns be left out (one button leaves out every flagged
// one), compares with a previous paste held in memory, and copies or saves
// the kept columns as TSV or Markdown. The Church terms become the grid
// engine's allow words, which the Inbox's result gate uses as well.
//
// The functions below share one record `s`: the tool context, the current
// grid and its include flags, the previous paste, the format and the view's
// elements.

import { h, debounce, plural } from './dom.js';
import { GridEngine } from '../engines/grid.js';
import {
  STATUS_TEXT, CAVEAT, FLAG_WORDS, gridModel, reasonText, fmtNum, alignTsv, readCounts, readGridText, readingOf,
} from './grid-model.js';
import { buildResult, drawColumns, drawOutput, drawCompare, keptText } from './grid-draw.js';
import { workRunner, moduleWorker } from './redactor-work.js';
import './grid-box.js';

export { STATUS_TEXT, CAVEAT, FLAG_WORDS, gridModel, reasonText, fmtNum, alignTsv };

const REDRAW_PAUSE_MS = 120;
const TERMS_PAUSE_MS = 200;
// A grid text this long is analysed by the worker.
export const OFF_THREAD_CHARS = 128 * 1024;
// A pasted grid larger than this is refused: it is read and drawn whole.
export const MAX_PASTE_BYTES = 8 * 1024 * 1024;

const termLines = (text) => String(text).split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
const sameHeaders = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
const formatOf = (v) => (/^(?:md|markdown)$/i.test(String(v ?? '')) ? 'md' : 'tsv');

function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

function buildSide(s) {
  // A text box that lays out only the lines in view (see grid-box.js).
  s.ta = h('gv-grid-box', {
    class: 'gv-ta mono', contenteditable: 'plaintext-only', role: 'textbox', 'aria-multiline': 'true',
    'aria-label': 'Vovo grid', spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off', 'aria-describedby': 'gv-hint',
  });
  s.ta.refusePaste = (text) => refusePaste(s, text);
  s.ta.readClipboard = () => s.ctx.bridge.readClipboardText();
  s.hint = h('div', { class: 'gv-hint', id: 'gv-hint', 'aria-hidden': 'true' },
    h('span', { class: 'gv-hint-title', text: 'Paste a Vovo SQL result' }),
    h('span', { text: 'Tab or comma separated, header row first.' }));
  s.prevBtn = h('button', { class: 'b', type: 'button', text: 'Set as previous', disabled: true, onClick: () => setPrevious(s) });
  s.clearBtn = h('button', { class: 'b', type: 'button', text: 'Clear', onClick: () => clearBox(s) });
  s.gridPane = h('section', { class: 'pane gv-in', 'aria-label': 'Grid' },
    h('div', { class: 'ph' }, h('span', { class: 'lab', text: 'Grid' })),
    h('div', { class: 'gv-field is-empty' }, s.ta, s.hint),
    h('div', { class: 'gv-in-btns' }, s.prevBtn, s.clearBtn),
    h('p', { class: 'muted gv-prev-note', text: 'A previous paste is held in memory only. It is gone when you close the tool.' }));
  s.termsBox = h('textarea', { class: 'ta gv-terms-box', id: 'gv-terms', rows: '4', spellcheck: 'false', 'aria-describedby': 'gv-terms-help' });
  s.termsBox.value = s.terms.join('\n');
  s.termsEl = h('div', { class: 'gv-terms' },
    h('label', { class: 'lab', for: 'gv-terms', text: 'Church terms (optional)' }), s.termsBox,
    h('p', { class: 'muted', id: 'gv-terms-help', text: "Campus and ministry names to treat as your church's language, not person names. Saved on this device only." }));
  s.side = h('div', { class: 'gv-side' }, s.gridPane, s.termsEl);
}

// A redraw: the grid is read (a large one by the worker, see
// redactor-work.js) and drawn when the reading comes, unless a newer redraw
// was asked for meanwhile.
function render(s) {
  s.redrawLater.cancel();
  const job = ++s.job;
  const text = s.ta.value;
  s.field().classList.toggle('is-empty', text === '');
  if (text.trim() === '') {
    s.cur = null;
    s.keep = [];
    s.readLine.hidden = true;
    s.results.hidden = true;
    s.emptyLine.hidden = false;
    s.prevBtn.disabled = true;
    drawCompare(s);
    return;
  }
  const work = { text, terms: s.terms, format: s.format };
  if (!s.runner.offThread(work)) {
    show(s, readingOf(text, readGridText(text, s.format)));
    return;
  }
  s.runner.run(work).then((answer) => {
    if (job === s.job) show(s, readingOf(text, answer));
  });
}

function show(s, reading) {
  if (!(s.cur && sameHeaders(s.cur.headers, reading.headers))) s.keep = reading.headers.map(() => true);
  s.cur = reading;
  s.readLine.hidden = false;
  s.readLine.textContent = readCounts(reading.analysis.rowCount, reading.analysis.colCount);
  s.emptyLine.hidden = true;
  s.results.hidden = false;
  s.prevBtn.disabled = false;
  drawColumns(s);
  drawOutput(s);
  drawCompare(s);
}

function include(s, i, on) {
  s.keep[i] = on;
  drawColumns(s);
  drawOutput(s);
  const box = s.colList.querySelector(`input[data-index="${i}"]`);
  if (box) box.focus();
}

function dropFlagged(s) {
  for (const c of s.cur.analysis.columns) if (c.flagged) s.keep[c.index] = false;
  drawColumns(s);
  drawOutput(s);
  s.copyBtn.focus({ preventScroll: true });
}

function setFormat(s, f) {
  s.format = f;
  s.ctx.saveSettings({ shell: { gridFormat: f === 'md' ? 'markdown' : 'tsv' } });
  if (s.cur) drawOutput(s);
}

const formatName = (s) => (s.format === 'md' ? 'Markdown' : 'TSV');

async function copy(s) {
  if (!s.cur || !s.model || s.model.kept === 0) return;
  const k = s.model.kept;
  let a = null;
  try {
    a = await s.ctx.bridge.writeClipboardText(keptText(s));
  } catch (e) {
    a = null;
  }
  s.ctx.toast(a && a.ok === true ? `${plural(k, 'column')} copied as ${formatName(s)}.` : 'The grid could not be copied.');
}

async function save(s) {
  if (!s.cur || !s.model || s.model.kept === 0) return;
  const md = s.format === 'md';
  let a = null;
  try {
    a = await s.ctx.bridge.saveFile({
      defaultName: `${s.model.dropped ? 'safe-grid' : 'kept-columns'}${md ? '.md' : '.tsv'}`,
      kind: md ? 'markdown' : 'tsv',
      text: keptText(s),
    });
  } catch (e) {
    a = null;
  }
  if (a && a.ok === true) s.ctx.toast('Saved the grid.');
  else if (!(a && a.cancelled === true)) s.ctx.toast('The file could not be saved.');
}

function setPrevious(s) {
  if (!s.cur) return;
  s.previous = s.cur;
  s.ctx.toast('Held as previous. Paste the next grid to compare.');
  drawCompare(s);
}

function clearBox(s) {
  s.ta.value = '';
  render(s);
  s.ta.focus();
}

function termsChanged(s) {
  s.terms = termLines(s.termsBox.value);
  GridEngine.setAllowWords(s.terms);
  s.ctx.saveSettings({ shell: { churchTerms: s.terms } });
  if (s.cur) render(s);
}

// Narrow ("dock"): the Church terms follow the result pane, so the tab order
// follows the screen; otherwise they sit in the side column. The element
// moves; focus and caret stay.
function placeTerms(s, arrangement) {
  const want = arrangement === 'dock' ? s.body : s.side;
  if (s.termsEl.parentNode === want && (want === s.side || s.termsEl.previousSibling === s.resultPane)) return;
  const focused = document.activeElement === s.termsBox;
  const { selectionStart, selectionEnd, scrollTop } = s.termsBox;
  want.appendChild(s.termsEl);
  if (focused) {
    s.termsBox.focus({ preventScroll: true });
    s.termsBox.setSelectionRange(selectionStart, selectionEnd);
    s.termsBox.scrollTop = scrollTop;
  }
}

function refusePaste(s, text) {
  // UTF-8 takes at most three bytes per UTF-16 unit.
  if (text.length * 3 > MAX_PASTE_BYTES && utf8Length(text) > MAX_PASTE_BYTES) {
    s.ctx.toast('That text is too large for this tool.');
    return true;
  }
  return false;
}

function wire(s) {
  s.ta.addEventListener('input', (e) => {
    s.field().classList.toggle('is-empty', s.ta.value === '');
    if (e.inputType === 'insertFromPaste') {
      // After a paste the pending redraw runs on the next turn.
      s.redrawLater();
      setTimeout(() => s.redrawLater.flush(), 0);
    } else {
      s.redrawLater();
    }
  });
  s.termsBox.addEventListener('input', () => s.termsLater());
  s.ctx.onLayout((arrangement) => placeTerms(s, arrangement));
}

export function createView(ctx) {
  const shell = (ctx.settings && ctx.settings.shell) || {};
  const s = {
    ctx, cur: null, keep: [], previous: null, model: null,
    format: formatOf(shell.gridFormat),
    terms: Array.isArray(shell.churchTerms) ? termLines(shell.churchTerms.join('\n')) : [],
    // The last redraw asked for, and where its grid is analysed (the page's
    // engine holds the Church terms; the worker is handed them each time).
    job: 0,
    runner: workRunner({
      start: moduleWorker(new URL('./grid-worker.js', import.meta.url)),
      inline: (j) => readGridText(j.text, j.format),
      big: (j) => j.text.length >= OFF_THREAD_CHARS,
    }),
  };
  GridEngine.setAllowWords(s.terms);
  s.redrawLater = debounce(() => render(s), REDRAW_PAUSE_MS);
  s.termsLater = debounce(() => termsChanged(s), TERMS_PAUSE_MS);
  s.include = (i, on) => include(s, i, on);
  s.dropFlagged = () => dropFlagged(s);
  s.setFormat = (f) => setFormat(s, f);
  s.copy = () => copy(s);
  s.save = () => save(s);
  s.field = () => s.ta.parentNode;
  buildSide(s);
  buildResult(s);
  s.body = h('div', { class: 'gv-body' }, s.side, s.resultPane);
  s.el = h('section', { class: 'gv-view', 'aria-label': 'Vovo Grid Checker' }, s.body);
  wire(s);
  render(s);
  return {
    el: s.el,
    show() {
      placeTerms(s, typeof ctx.layout === 'function' ? ctx.layout() : 'float');
    },
    hide() {},
    clearInput() {
      s.ta.value = '';
      s.previous = null;
      render(s);
    },
    barInfo: () => null,
    statusText: () => STATUS_TEXT,
  };
}
