// Pre-Run Checks: one view with three modes (SQL read only, Prompt scope,
// Terminal commands), one shared input box, Check clipboard, an Example
// button per mode, the "i" popover and the result pane. The engines run here
// on the page; nothing leaves the machine and nothing is run. Each mode's
// result is drawn by its own mode view.

import { h, debounce, say, liveRegion } from './dom.js';
import { check, checkShell, checkPrompt } from '../engines/prerun.js';
import { EXAMPLES, EXAMPLE_LABELS } from '../engines/prerun-copy.js';
import { verdictView } from './prerun-model.js';
import { barText } from './bar-text.js';
import { createSqlResult } from './prerun-sql-view.js';
import { createShellResult } from './prerun-shell-view.js';
import { createPromptScope } from './prerun-prompt-view.js';

export const MODE_ORDER = Object.freeze(['sql', 'prompt', 'shell']);

export const MODE_INFO = Object.freeze({
  sql: Object.freeze({
    button: 'SQL read only',
    input: 'SQL',
    aria: 'SQL to check',
    font: 'mono',
    result: 'Findings',
    empty: 'Findings appear here, rated red, amber or grey.',
    does: 'Reads the script as text and flags every statement that writes, changes schema or permissions, or runs code it cannot see. Comments and [bracketed] names never count, and a string counts only when the script runs it (EXEC, sp_executesql, OPENQUERY).',
    cannot: 'It does not connect to your database or see inside stored procedures, so EXEC comes back amber: Cannot verify. Grey items are information only, not a sign that a statement is clean.',
  }),
  prompt: Object.freeze({
    button: 'Prompt scope',
    input: 'Prompt',
    aria: 'Prompt to check',
    font: 'sans',
    result: 'Prompt score',
    empty: 'The score appears here, with each place the wording decides something for you marked in the prompt.',
    does: 'Reads the prompt sentence by sentence and marks each place the wording decides something for you.',
    cannot: 'It matches phrasing, not intent. Some marks will be fine, and it can miss a decision worded in an unusual way.',
  }),
  shell: Object.freeze({
    button: 'Terminal commands',
    input: 'Commands',
    aria: 'Commands to check',
    font: 'mono',
    result: 'Command by command',
    empty: 'Each command is rated here: red, amber or grey.',
    does: 'Splits the script into single commands and rates each one by program, subcommand and flags. Flagged commands come first; routine ones fold into one line each. Comments and quoted text never count.',
    cannot: 'It does not run anything. It cannot see inside a script, a Makefile target or a program a command runs, so those come back amber, as does any program it does not know.',
  }),
});

export const CLIP_LINES = Object.freeze({
  empty: 'The clipboard has no text to check.',
  unreadable: 'The clipboard could not be read.',
  too_large: 'The clipboard text is larger than 2 MB, so it was not checked.',
});

const STATUS = 'Reads the text only. It does not run anything.';
const CHECK_PAUSE_MS = 250;
const ENGINES = { sql: check, prompt: checkPrompt, shell: checkShell };

// When an engine fails on a text, the panel must not look idle or fine.
const INCOMPLETE = Object.freeze({
  title: 'Could not be checked in full.',
  text: 'The check stopped partway through this text, so nothing here is confirmed. Read it yourself before you run it.',
});
// What the shrunk bar gets for such a SQL text: amber, Cannot verify.
const INCOMPLETE_SQL = Object.freeze({ verdict: 'warn', state: 'cannot_verify', findings: Object.freeze([]) });

function examplesOf(mode) {
  const list = EXAMPLE_LABELS && Array.isArray(EXAMPLE_LABELS[mode]) ? EXAMPLE_LABELS[mode] : [];
  return list
    .map((p) => (Array.isArray(p) ? { key: p[0], label: p[1] } : p && { key: p.key, label: p.label }))
    .filter((p) => p && typeof p.key === 'string' && EXAMPLES && typeof EXAMPLES[p.key] === 'string');
}

export function createView(ctx) {
  const saved = ctx && ctx.settings && ctx.settings.shell ? ctx.settings.shell.prerunMode : null;
  let mode = MODE_ORDER.includes(saved) ? saved : 'sql';
  const drafts = { sql: '', prompt: '', shell: '' };
  let lastSql = null;
  let exPos = 0;
  let clearGen = 0;

  // ------------------------------------------------------------ elements
  const modeBtns = MODE_ORDER.map((m) =>
    h('button', { class: 'b', type: 'button', 'aria-pressed': 'false', dataset: { mode: m }, text: MODE_INFO[m].button }));
  const exCount = h('span', { class: 'pr-ex-n', 'aria-hidden': 'true' });
  const exBtn = h('button', { class: 'b pr-ex-btn', type: 'button' }, 'Example', exCount);
  const infoBtn = h('button', {
    class: 'b ic pr-info', type: 'button', 'aria-haspopup': 'dialog', 'aria-expanded': 'false',
    'aria-controls': 'pr-info-pop', 'aria-label': 'What this check does and cannot do', title: 'What this check does and cannot do',
  }, h('span', { 'aria-hidden': 'true', text: 'i' }));
  const modesRow = h('div', { class: 'pr-modes', role: 'group', 'aria-label': 'Mode' }, modeBtns, h('span', { class: 'sp' }), exBtn, infoBtn);

  const inLabel = h('span', { class: 'lab' });
  const srcNote = h('span', { class: 'pr-src', text: 'From your clipboard', hidden: true });
  const clipBtn = h('button', { class: 'b', type: 'button', text: 'Check clipboard' });
  const clearBtn = h('button', { class: 'b', type: 'button', text: 'Clear' });
  const clipMsg = liveRegion(h('p', { class: 'pr-clipmsg', role: 'status' }));
  const ta = h('textarea', {
    class: 'pr-ta mono', spellcheck: 'false', autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off',
    'aria-describedby': 'pr-hint',
  });
  const hintShortcut = h('span', { class: 'pr-hint-line', hidden: true });
  const hint = h('div', { class: 'pr-hint', id: 'pr-hint', 'aria-hidden': 'true' },
    h('span', { class: 'pr-hint-title', text: 'Type or paste here' }),
    h('span', { class: 'pr-hint-line', text: 'It checks as you type, or press Ctrl+Enter.' }),
    hintShortcut);
  const field = h('div', { class: 'pr-field is-empty' }, ta, hint);
  const popDoes = h('span');
  const popCannot = h('span');
  const infoPop = h('div', {
    class: 'pr-info-pop pop', id: 'pr-info-pop', role: 'dialog', 'aria-modal': 'false', 'aria-label': 'About this check',
    tabindex: '-1', hidden: true,
  },
  h('p', {}, h('b', { text: 'What this does.' }), ' ', popDoes),
  h('p', {}, h('b', { class: 'pr-cannot', text: 'What it cannot do.' }), ' ', popCannot));
  const inputPane = h('section', { class: 'pane pr-input', 'aria-label': 'Input' },
    h('div', { class: 'ph' }, inLabel, srcNote, h('span', { class: 'sp' }), clipBtn, clearBtn),
    clipMsg, field, infoPop);

  const resLabel = h('span', { class: 'lab' });
  const counts = liveRegion(h('span', { class: 'pr-counts', role: 'status' }));
  const bTitle = h('b', { class: 'pr-banner-title' });
  const bText = h('span', { class: 'pr-banner-text' });
  const bSecond = h('span', { class: 'pr-banner-second', hidden: true });
  const banner = h('div', { class: 'pr-banner tone-neutral', role: 'status' }, h('span', {}, bTitle, ' ', bText), bSecond);
  const emptyText = h('p', { class: 'pr-empty' });

  const modeViews = {
    sql: createSqlResult(ctx),
    prompt: createPromptScope(ctx, { ta, field, inputPane }),
    shell: createShellResult(ctx),
  };
  const resultPane = h('section', { class: 'pane pr-result', 'aria-label': 'Result' },
    h('div', { class: 'ph' }, resLabel, counts), banner, emptyText, MODE_ORDER.map((m) => modeViews[m].el));
  for (const m of MODE_ORDER) modeViews[m].el.hidden = true;

  const el = h('div', { class: `view pr-view rise pr-mode-${mode}`, dataset: { tool: 'prerun' } },
    modesRow, h('div', { class: 'pr-body' }, h('div', { class: 'pr-left' }, inputPane), resultPane));

  // ------------------------------------------------------------- checking

  function updateEmpty() {
    field.classList.toggle('is-empty', ta.value.length === 0);
  }

  function hideClip() {
    srcNote.hidden = true;
    say(clipMsg, '');
  }

  function draw(result, text, failed) {
    let drew = null;
    try {
      drew = modeViews[mode].render(failed ? null : result, text);
    } catch (e) {
      // A mode view that cannot draw this text: say so, never look idle.
      drew = null;
      failed = true;
      try {
        modeViews[mode].render(null, text);
      } catch (e2) {
        // Nothing more to reset.
      }
    }
    const ok = drew && typeof drew === 'object';
    for (const m of MODE_ORDER) modeViews[m].el.hidden = !(m === mode && ok);
    banner.hidden = !!ok;
    if (ok) {
      emptyText.hidden = true;
      say(counts, drew.counts || '');
      return;
    }
    if (failed) {
      banner.className = 'pr-banner tone-amber';
      bTitle.textContent = INCOMPLETE.title;
      bText.textContent = INCOMPLETE.text;
      bSecond.textContent = '';
      bSecond.hidden = true;
      say(counts, '');
      emptyText.hidden = true;
      return;
    }
    const v = verdictView(mode, result);
    banner.className = `pr-banner tone-${v.tone}`;
    bTitle.textContent = v.title;
    bText.textContent = v.text;
    bSecond.textContent = v.secondary || '';
    bSecond.hidden = !v.secondary;
    say(counts, result ? v.countsText : '');
    emptyText.hidden = !!result;
  }

  function runNow() {
    scheduled.cancel();
    const text = ta.value;
    drafts[mode] = text;
    updateEmpty();
    let result = null;
    let failed = false;
    if (text.trim() !== '') {
      try {
        result = ENGINES[mode](text);
        if (!result || typeof result !== 'object') {
          result = null;
          failed = true;
        }
      } catch (e) {
        result = null;
        failed = true;
      }
    }
    draw(result, text, failed);
    if (mode === 'sql') {
      lastSql = failed ? INCOMPLETE_SQL : result;
      if (typeof ctx.onSqlResult === 'function') ctx.onSqlResult(lastSql);
    }
  }
  const scheduled = debounce(runNow, CHECK_PAUSE_MS);

  ta.addEventListener('input', (e) => {
    hideClip();
    updateEmpty();
    const type = e && e.inputType;
    if (type === 'insertFromPaste' || type === 'insertFromDrop' || type === 'deleteByCut') runNow();
    else scheduled();
  });
  ta.addEventListener('paste', () => {
    setTimeout(() => {
      if (ta.value !== drafts[mode]) runNow();
    }, 0);
  });
  ta.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      runNow();
    }
  });

  // ---------------------------------------------------------------- modes

  function drawExample() {
    const list = examplesOf(mode);
    if (exPos >= list.length) exPos = 0;
    const next = list[exPos];
    if (next) {
      exBtn.dataset.example = next.key;
      exBtn.setAttribute('aria-label', next.label);
      exBtn.title = next.label;
    } else {
      delete exBtn.dataset.example;
      exBtn.setAttribute('aria-label', 'Example');
      exBtn.title = 'Example';
    }
    exCount.textContent = list.length > 1 ? ` ${exPos + 1}/${list.length}` : '';
  }

  function drawFixed() {
    const info = MODE_INFO[mode];
    modeBtns.forEach((b, i) => {
      const on = MODE_ORDER[i] === mode;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
    drawExample();
    inLabel.textContent = info.input;
    ta.setAttribute('aria-label', info.aria);
    ta.classList.toggle('mono', info.font === 'mono');
    ta.classList.toggle('sans', info.font === 'sans');
    popDoes.textContent = info.does;
    popCannot.textContent = info.cannot;
    resLabel.textContent = modeViews[mode].label || info.result;
    emptyText.textContent = info.empty;
    for (const m of MODE_ORDER) el.classList.toggle(`pr-mode-${m}`, m === mode);
  }

  function enterMode(opts) {
    drawFixed();
    for (const m of MODE_ORDER) {
      try {
        if (m === mode) modeViews[m].activate();
        else modeViews[m].deactivate();
      } catch (e) {
        // One mode view failing must not stop the others.
      }
    }
    runNow();
    if (opts && opts.focus) ta.focus();
  }

  function setMode(next, opts = {}) {
    if (!MODE_ORDER.includes(next)) return;
    if (next !== mode) {
      drafts[mode] = ta.value;
      mode = next;
      exPos = 0;
      setInfo(false);
      ta.value = drafts[mode];
      hideClip();
      try {
        if (typeof ctx.saveSettings === 'function') ctx.saveSettings({ shell: { prerunMode: mode } });
      } catch (e) {
        // Storage may be unavailable; the mode still changes while the page lives.
      }
    }
    enterMode(opts);
  }

  modeBtns.forEach((b, i) => b.addEventListener('click', () => setMode(MODE_ORDER[i])));

  exBtn.addEventListener('click', () => {
    const list = examplesOf(mode);
    if (!list.length) return;
    const ex = list[exPos % list.length];
    exPos = (exPos + 1) % list.length;
    ta.value = EXAMPLES[ex.key];
    hideClip();
    runNow();
    drawExample();
  });

  clearBtn.addEventListener('click', () => {
    ta.value = '';
    hideClip();
    runNow();
    ta.focus();
  });

  // ------------------------------------------------------------ clipboard

  function runClipboard(clip, { fromShortcut = false } = {}) {
    if (clip && clip.ok === true && typeof clip.text === 'string') {
      if (mode !== 'sql') setMode('sql');
      ta.value = clip.text;
      say(clipMsg, '');
      runNow();
      srcNote.hidden = false;
      return true;
    }
    const reason = clip && typeof clip.reason === 'string' && Object.hasOwn(CLIP_LINES, clip.reason) ? clip.reason : 'unreadable';
    if (fromShortcut && reason === 'empty') return false;
    srcNote.hidden = true;
    say(clipMsg, CLIP_LINES[reason]);
    return false;
  }

  clipBtn.addEventListener('click', async () => {
    const gen = clearGen;
    let clip;
    try {
      clip = await ctx.bridge.readClipboardText();
    } catch (e) {
      clip = { ok: false, reason: 'unreadable' };
    }
    if (gen !== clearGen) return;
    runClipboard(clip, { fromShortcut: false });
  });

  // ------------------------------------------------------- the "i" popover

  function setInfo(open, { focus = false } = {}) {
    const was = !infoPop.hidden;
    infoPop.hidden = !open;
    infoBtn.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open && !was) infoPop.focus({ preventScroll: true });
    if (!open && was && focus) infoBtn.focus();
  }

  infoBtn.addEventListener('click', () => setInfo(infoPop.hidden));
  const escInfo = (e) => {
    if (e.key !== 'Escape' || infoPop.hidden) return;
    e.preventDefault();
    e.stopPropagation();
    setInfo(false, { focus: true });
  };
  infoPop.addEventListener('keydown', escInfo);
  infoBtn.addEventListener('keydown', escInfo);
  document.addEventListener('pointerdown', (e) => {
    if (infoPop.hidden) return;
    if (infoPop.contains(e.target) || infoBtn.contains(e.target)) return;
    setInfo(false);
  }, true);

  // ------------------------------------------------------- shortcut hint

  function drawShortcut(label) {
    if (typeof label === 'string' && label !== '') {
      hintShortcut.textContent = `Or press ${label} from any app: when your clipboard holds text, this panel opens with it already checked.`;
      hintShortcut.hidden = false;
    } else {
      hintShortcut.textContent = '';
      hintShortcut.hidden = true;
    }
  }
  drawShortcut(typeof ctx.getShortcutLabel === 'function' ? ctx.getShortcutLabel() : '');
  if (typeof ctx.onShortcutLabel === 'function') ctx.onShortcutLabel(drawShortcut);

  enterMode();

  return {
    el,
    show() {
      updateEmpty();
    },
    hide() {
      // A check still waiting for its pause runs now, so the shrunk bar
      // shows the result of the whole text.
      if (ta.value !== drafts[mode]) runNow();
    },
    focus() {
      ta.focus();
    },
    clearInput() {
      clearGen++;
      drafts.sql = '';
      drafts.prompt = '';
      drafts.shell = '';
      ta.value = '';
      hideClip();
      runNow();
    },
    mode: () => mode,
    barInfo() {
      if (mode !== 'sql') return null;
      try {
        return barText(lastSql);
      } catch (e) {
        return null;
      }
    },
    statusText: () => STATUS,
    runClipboard,
    setMode,
  };
}
