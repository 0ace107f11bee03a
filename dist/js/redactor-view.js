// Text Redactor: the person pastes, types, opens or drops text; it is
// redacted on every input, shown with the findings marked, and the redacted
// copy can be copied or saved. Findings can be kept for the session; only the
// rules are stored. Pasted and opened text enters the page as text nodes only.
//
// The functions below share one record `s`: the tool context, the rules, the
// keep list, the last result and the view's elements.

import { h, clear, debounce, acceptFileDrops } from './dom.js';
import {
  STATUS_TEXT, STYLES, readRedactorSettings, findPhrase, toggleKeep, keptInSegments, countLabel,
  buildSegments, buildChips, engineOptions, isTextFile,
} from './redactor-model.js';
import { buildRules, saveRules, closeRules } from './redactor-rules.js';
import { workRunner, moduleWorker } from './redactor-work.js';
import {
  drawMirror, drawOutput, drawChipGroups, standIns, nearRange, followTextBox,
} from './redactor-draw.js';
import {
  redactJob, markSpans, cutBlocks, chipsAt, keptCount,
} from './redactor-spans.js';

export {
  STATUS_TEXT, STYLES, readRedactorSettings, findPhrase, toggleKeep, keptInSegments, countLabel,
  buildSegments, buildChips,
};

// A text file larger than this is refused: the tool redraws the whole text
// on every keystroke.
export const MAX_FILE_BYTES = 8 * 1024 * 1024;
// A redraw slower than this makes the next ones wait for a pause in typing.
export const SLOW_RENDER_MS = 50;
export const TYPING_PAUSE_MS = 250;
// A text this long is redacted by the worker.
export const OFF_THREAD_CHARS = 64 * 1024;

// A pause in typing this long draws the output pane (see draw).
export const OUTPUT_PAUSE_MS = 150;
// Input events that are keystrokes in the box.
const TYPED = /^(?:insertText|insertLineBreak|insertParagraph|insertCompositionText|delete(?!ByDrag|ByCut))/;

const TEXT_ACCEPT = '.txt,.md,.markdown,.text,text/plain,text/markdown';
const now = () => performance.now();

function buildInput(s) {
  s.ta = h('textarea', {
    class: 'tr-ta', 'aria-label': 'Text to redact', spellcheck: 'false', autocomplete: 'off',
    autocapitalize: 'off', 'aria-describedby': 'tr-hint',
  });
  s.mirror = h('div', { class: 'tr-mirror', 'aria-hidden': 'true' });
  s.hint = h('div', { class: 'tr-hint', id: 'tr-hint', 'aria-hidden': 'true' },
    h('span', { class: 'tr-hint-title', text: 'Paste, type or drop text' }),
    h('span', { text: 'It is redacted as you type. Opens .txt and .md files.' }));
  s.field = h('div', { class: 'tr-field' }, s.mirror, s.ta, s.hint);
  s.fileInput = h('input', { type: 'file', accept: TEXT_ACCEPT, hidden: true, tabindex: '-1' });
  s.openBtn = h('button', { class: 'b', type: 'button', text: 'Open file', onClick: () => s.fileInput.click() });
  s.clearBtn = h('button', { class: 'b', type: 'button', text: 'Clear', onClick: () => clearBox(s) });
  s.inPane = h('section', { class: 'pane tr-pane tr-in', 'aria-label': 'Input' },
    h('div', { class: 'ph' }, h('span', { class: 'lab', text: 'Input' }), h('span', { class: 'sp' }), s.rulesBtn, s.openBtn, s.clearBtn),
    s.field, s.fileInput);
}

function buildOutput(s) {
  s.count = h('span', { class: 'tr-count', role: 'status', text: '0 found' });
  s.copyBtn = h('button', { class: 'b', type: 'button', text: 'Copy', disabled: true, onClick: () => copyOut(s) });
  s.saveBtn = h('button', { class: 'b bp', type: 'button', text: 'Download', disabled: true, onClick: () => saveOut(s) });
  s.out = h('div', { class: 'txt tr-out', role: 'region', 'aria-label': 'Redacted text', tabindex: '0' });
  s.chips = h('div', { class: 'tr-chips', role: 'list', 'aria-label': 'Highlighted matches' });
  s.customNote = h('p', { class: 'muted tr-custom-note', text: 'Words from Also redact are always redacted. Remove them in Rules to show them.', hidden: true });
  s.matchBox = h('div', { class: 'tr-matches', hidden: true },
    h('h3', { class: 'lab', text: 'Highlighted matches' }),
    h('p', { class: 'muted', text: 'Click a match to keep it for this session. Kept words are not saved.' }),
    s.chips, s.customNote);
  s.outPane = h('section', { class: 'pane tr-pane tr-outpane', 'aria-label': 'Output' },
    h('div', { class: 'ph' }, h('span', { class: 'lab', text: 'Output' }), s.count, h('span', { class: 'sp' }), s.copyBtn, s.saveBtn),
    s.out, s.matchBox);
}

// --- drawing ----------------------------------------------------------------

// Empties a box drawn in blocks, letting go of its stand-ins.
function clearBlocks(box, stand) {
  for (let el = box.firstChild; el; el = el.nextSibling) stand.forget(el);
  return clear(box);
}

// Makes a box drawn in blocks hold one line (a paragraph of `attrs`),
// leaving it alone when it holds that line already: a rebuild lays out and
// repaints the pane, under the Rules sheet too, at every keystroke there.
function showLine(box, stand, attrs) {
  const only = box.childNodes.length === 1 ? box.firstChild : null;
  if (only && only.nodeName === 'P' && only.className === attrs.class && only.textContent === attrs.text) return;
  clearBlocks(box, stand).appendChild(h('p', attrs));
}

function drawChips(s, chips, near) {
  if (chips.length === 0) {
    showLine(s.chips, s.chipStand, { class: 'muted', role: 'listitem', text: 'No matches in this text.' });
  } else {
    drawChipGroups(s.chips, chips, s.blockKeys, s.chipStand, near);
  }
  s.customNote.hidden = !chips.some((c) => c.kind === 'match' && !c.keepable);
}

// A redraw: the text is redacted (a long one by the worker, see
// redactor-work.js) and drawn when its answer comes, unless a newer redraw
// was asked for meanwhile. Its time runs from the ask to the drawing.
function render(s) {
  const typed = s.typed;
  s.typed = true;
  s.frame = null;
  s.typingWait.cancel();
  const started = now();
  const text = s.ta.value;
  const options = engineOptions(s, s.customBox.value, s.allowBox.value);
  const { kept } = s;
  const job = ++s.job;
  if (!s.runner.offThread({ text })) {
    draw(s, text, kept, redactJob({ text, options, kept }), started, typed);
    return;
  }
  s.runner.run({ text, options, kept }).then((result) => {
    if (job === s.job) draw(s, text, kept, result, started, typed);
  });
}

// `typed` (a redraw for keystrokes in the box) draws the mirror, which
// shows the typed text, at once, and the output pane (the output, the count
// and the chip list) once typing pauses: the window repaints the output pane
// and the text box together when both change in one frame, which slowed
// every keystroke. What Copy and Download take is the new result at once.
function draw(s, text, kept, result, started, typed = false) {
  const near = nearRange(s.out);
  const spans = markSpans(text, result.found, kept);
  s.result = result;
  s.keptN = keptCount(spans);
  const empty = text === '';
  s.field.classList.toggle('is-empty', empty);
  s.hint.hidden = !empty;
  s.copyBtn.disabled = empty;
  s.saveBtn.disabled = empty;
  const blocks = cutBlocks(text, spans);
  drawMirror(s.mirror, text, spans, blocks, s.blockKeys, s.ta.clientWidth || near.width);
  s.outLater = { text, spans, blocks, result };
  if (typed) s.outputWait();
  else drawOutputPane(s);
  alignMirror(s);
  s.slow = now() - started > SLOW_RENDER_MS;
  restoreChipFocus(s);
}

// The output pane of the last redraw, unless drawn already.
function drawOutputPane(s) {
  s.outputWait.cancel();
  const d = s.outLater;
  s.outLater = null;
  if (!d) return;
  const { text, spans, blocks, result } = d;
  // What the output and the chip list show, read before anything changes.
  const outNear = nearRange(s.out);
  const chipNear = nearRange(s.matchBox);
  const empty = text === '';
  if (empty) {
    showLine(s.out, s.outStand, { class: 'muted tr-empty', text: 'Redacted text appears here as you type.' });
  } else {
    drawOutput(s.out, text, spans, blocks, s.blockKeys, s.outStand, outNear);
  }
  // The count is a status region: it changes only when its words do, or a
  // screen reader would read it again at every keystroke.
  const label = countLabel(result.count, s.keptN);
  if (s.count.textContent !== label) s.count.textContent = label;
  s.count.classList.toggle('found', result.count > 0);
  s.matchBox.hidden = empty;
  if (!empty) drawChips(s, chipsAt(text, spans, result.chips), chipNear);
}

function restoreChipFocus(s) {
  const want = s.focusKey;
  s.focusKey = null;
  if (want === null || want === undefined) return;
  const find = () => [...s.chips.querySelectorAll('button.tr-chip')].find((b) => b.dataset.key === want);
  let chip = find();
  if (!chip) {
    s.chipStand.fillAll();
    chip = find();
  }
  if (chip) chip.focus({ preventScroll: true });
}

// Input events fold into one redraw per frame; while redraws are slow they
// wait for a pause in typing instead. `typed` says whether the event was a
// keystroke (see draw); a redraw for events of which any was not (a paste,
// a drop, undo) draws everything at once. Such a text long enough for the
// worker goes to it at once when the worker is free: the next frame waits
// for the box to lay the new text out (a second for 1 MiB in the window),
// and the worker can redact it meanwhile.
function schedule(s, typed = false) {
  s.typed = s.typed && typed;
  if (!typed && !s.runner.busy() && s.runner.offThread({ text: s.ta.value })) {
    renderNow(s);
    return;
  }
  if (s.slow) {
    if (s.frame !== null) cancelAnimationFrame(s.frame);
    s.frame = null;
    s.typingWait();
    return;
  }
  if (s.frame === null) s.frame = requestAnimationFrame(() => render(s));
}

function renderNow(s) {
  if (s.frame !== null) cancelAnimationFrame(s.frame);
  s.frame = null;
  s.typed = false;
  render(s);
}

// The mirror follows the text box's inner width (a scroll bar takes width)
// and its scroll position.
function alignMirror(s) {
  if (s.ta.clientWidth > 0) s.mirror.style.width = `${s.ta.clientWidth}px`;
  followTextBox(s.mirror, s.ta);
  s.mirror.scrollLeft = s.ta.scrollLeft;
}

// --- actions ----------------------------------------------------------------

function keep(s, text) {
  s.kept = toggleKeep(s.kept, text).list;
  renderNow(s);
}

function clearBox(s) {
  s.ta.focus();
  s.ta.select();
  let done = false;
  try {
    done = document.execCommand('delete');
  } catch (e) {
    done = false;
  }
  if (!done || s.ta.value !== '') s.ta.value = '';
  renderNow(s);
}

async function copyOut(s) {
  if (!s.result || s.ta.value === '') return;
  const { count } = s.result;
  const keptN = s.keptN;
  let a = null;
  try {
    a = await s.ctx.bridge.writeClipboardText(s.result.text);
  } catch (e) {
    a = null;
  }
  if (a && a.ok === true) s.ctx.toast(`Copied. ${count} replaced${keptN ? `, ${keptN} kept` : ''}.`);
  else s.ctx.toast('The text could not be copied.');
}

async function saveOut(s) {
  if (!s.result || s.ta.value === '') return;
  let a = null;
  try {
    a = await s.ctx.bridge.saveFile({ defaultName: 'redacted.txt', kind: 'text', text: s.result.text });
  } catch (e) {
    a = null;
  }
  if (a && a.ok === true) s.ctx.toast('Saved the redacted text.');
  else if (!(a && a.cancelled === true)) s.ctx.toast('The file could not be saved.');
}

async function openFile(s, file) {
  if (!file) return;
  if (!isTextFile(file)) {
    s.ctx.toast('Opens .txt and .md files only.');
    return;
  }
  if (file.size > MAX_FILE_BYTES) {
    s.ctx.toast('That file is too large for this tool.');
    return;
  }
  const n = ++s.readNo;
  if (file.size >= OFF_THREAD_CHARS) s.runner.warm();
  let text;
  try {
    text = await file.text();
  } catch (e) {
    if (n === s.readNo) s.ctx.toast('That file could not be read.');
    return;
  }
  if (n !== s.readNo) return;
  s.ta.value = text;
  s.ta.scrollTop = 0;
  renderNow(s);
  s.ta.focus();
}


function wire(s) {
  s.ta.addEventListener('input', (e) => schedule(s, TYPED.test(e.inputType || '')));
  s.ta.addEventListener('scroll', () => alignMirror(s));
  s.fileInput.addEventListener('change', () => {
    const file = s.fileInput.files && s.fileInput.files[0];
    s.fileInput.value = '';
    openFile(s, file);
  });
  acceptFileDrops(s.inPane, 'tr-drag', (files) => openFile(s, files[0]));
  s.out.addEventListener('click', (e) => {
    const tok = e.target instanceof Element ? e.target.closest('.tok[data-key]') : null;
    if (tok) keep(s, tok.dataset.key);
  });
  s.chips.addEventListener('click', (e) => {
    const chip = e.target instanceof Element ? e.target.closest('button.tr-chip') : null;
    if (!chip) return;
    s.focusKey = chip.dataset.key;
    keep(s, chip.dataset.key);
  });
  // A paste usually follows: its worker starts while the page is idle.
  s.ta.addEventListener('focus', () => s.runner.warm());
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => requestAnimationFrame(() => alignMirror(s))).observe(s.ta);
  }
}

export function createView(ctx) {
  const rules = readRedactorSettings(ctx.settings);
  const s = {
    ctx, ...rules, kept: [], result: null, keptN: 0, frame: null, slow: false, focusKey: null, readNo: 0, rulesPending: false,
    // Whether the pending redraw is for keystrokes only (none yet: true),
    // and the output pane left to draw once typing pauses.
    typed: true, outLater: null,
    // The last redraw asked for, and where its text is redacted.
    job: 0,
    runner: workRunner({
      start: moduleWorker(new URL('./redactor-worker.js', import.meta.url)),
      inline: redactJob,
      big: (j) => j.text.length >= OFF_THREAD_CHARS,
    }),
    // The content key of every drawn block of the mirror, output and chips.
    blockKeys: new WeakMap(),
  };
  s.schedule = () => schedule(s);
  s.renderNow = () => renderNow(s);
  s.typingWait = debounce(() => render(s), TYPING_PAUSE_MS);
  s.outputWait = debounce(() => drawOutputPane(s), OUTPUT_PAUSE_MS);
  s.el = h('section', { class: 'tr-view', 'aria-label': 'Text Redactor' });
  buildRules(s);
  buildInput(s);
  buildOutput(s);
  s.outStand = standIns(s.out);
  s.chipStand = standIns(s.matchBox);
  s.el.append(h('div', { class: 'tr-body' }, s.inPane, s.outPane), s.sheet);
  wire(s);
  renderNow(s);
  return {
    el: s.el,
    show() {
      requestAnimationFrame(() => alignMirror(s));
    },
    hide() {
      closeRules(s, false);
      if (s.rulesPending) saveRules(s);
    },
    clearInput() {
      s.readNo += 1;
      s.ta.value = '';
      s.kept = [];
      renderNow(s);
    },
    barInfo: () => null,
    statusText: () => STATUS_TEXT,
  };
}
