// Pre-Run Checks: one view with three modes (SQL read only, Prompt scope,
// Terminal commands), one shared input box, Check clipboard, an Example
// button per mode, the "i" popover and the result pane. The engines run here
// on the page; nothing leaves the machine and nothing is run. Each mode's
// result is drawn by its own mode view.
//
// The engines are the bulk of the tool's code and an empty box needs none of
// them, so they load after the panel's first paint (afterPaint) or at the
// first check, whichever comes first; a check asked for before they are here
// runs when they arrive, and one whose engines failed to load shows the
// incomplete state.

import { h, debounce, say, liveRegion } from './dom.js';
import { EXAMPLES, EXAMPLE_LABELS } from '../engines/prerun-copy.js';
import { verdictView } from './prerun-model.js';
import { barText } from './bar-text.js';
import { createSqlResult } from './prerun-sql-view.js';
import { createTerminalResult } from './prerun-terminal-view.js';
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

// The engines by mode once loaded; null before, and after a failed load.
let engines = null;
let loading = null;
// Loads the engines once; settles (never rejects) when the load has ended.
function loadEngines() {
  if (!loading) {
    loading = import('../engines/prerun.js').then((m) => {
      engines = { sql: m.check, prompt: m.checkPrompt, shell: m.checkShell };
    }, () => {});
  }
  return loading;
}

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

// The input side: the mode row, the text box with its hint, the clipboard
// row and the "i" popover.
function buildInput() {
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
    h('div', { class: 'ph' }, inLabel, srcNote, h('span', { class: 'sp' }), h('div', { class: 'pr-acts' }, clipBtn, clearBtn)),
    clipMsg, field, infoPop);
  return { modeBtns, exCount, exBtn, infoBtn, modesRow, inLabel, srcNote, clipBtn, clearBtn, clipMsg, ta, hintShortcut, hint, field, popDoes, popCannot, infoPop, inputPane };
}

// The result side: its label, the counts, the verdict banner and the empty
// line; each mode view's element follows them.
function buildResult() {
  const resLabel = h('span', { class: 'lab' });
  const counts = liveRegion(h('span', { class: 'pr-counts', role: 'status' }));
  const bTitle = h('b', { class: 'pr-banner-title' });
  const bText = h('span', { class: 'pr-banner-text' });
  const bSecond = h('span', { class: 'pr-banner-second', hidden: true });
  const banner = h('div', { class: 'pr-banner tone-neutral', role: 'status' }, h('span', {}, bTitle, ' ', bText), bSecond);
  const emptyText = h('p', { class: 'pr-empty' });
  return { resLabel, counts, bTitle, bText, bSecond, banner, emptyText };
}

// The tool: one text box shared by the three modes, each mode's draft kept
// apart, the check run after a pause in typing or at once on a paste.
class PrerunTool {
  constructor(ctx) {
    const saved = ctx && ctx.settings && ctx.settings.shell ? ctx.settings.shell.prerunMode : null;
    this.ctx = ctx;
    this.mode = MODE_ORDER.includes(saved) ? saved : 'sql';
    this.drafts = { sql: '', prompt: '', shell: '' };
    this.lastSql = null;
    this.exPos = 0;
    this.clearGen = 0;
    this.waiting = false;
    const e = { ...buildInput(), ...buildResult() };
    this.e = e;
    this.modeViews = {
      sql: createSqlResult(ctx),
      prompt: createPromptScope(ctx, { ta: e.ta, field: e.field, inputPane: e.inputPane }),
      shell: createTerminalResult(ctx),
    };
    e.resultPane = h('section', { class: 'pane pr-result', 'aria-label': 'Result' },
      h('div', { class: 'ph' }, e.resLabel, e.counts), e.banner, e.emptyText, MODE_ORDER.map((m) => this.modeViews[m].el));
    for (const m of MODE_ORDER) this.modeViews[m].el.hidden = true;
    this.el = h('div', { class: `view pr-view rise pr-mode-${this.mode}`, dataset: { tool: 'prerun' } },
      e.modesRow, h('div', { class: 'pr-body' }, h('div', { class: 'pr-left' }, e.inputPane), e.resultPane));
    this.scheduled = debounce(() => this.runNow(), CHECK_PAUSE_MS);
    this.wireInput();
    this.wireButtons();
    this.wireInfo();
    this.drawShortcut(typeof ctx.getShortcutLabel === 'function' ? ctx.getShortcutLabel() : '');
    if (typeof ctx.onShortcutLabel === 'function') ctx.onShortcutLabel((label) => this.drawShortcut(label));
    this.enterMode();
  }

  updateEmpty() {
    this.e.field.classList.toggle('is-empty', this.e.ta.value.length === 0);
  }

  hideClip() {
    this.e.srcNote.hidden = true;
    say(this.e.clipMsg, '');
  }

  draw(result, text, failed) {
    const { e, mode, modeViews } = this;
    let drew = null;
    try {
      drew = modeViews[mode].render(failed ? null : result, text);
    } catch (err) {
      // A mode view that cannot draw this text: say so, never look idle.
      drew = null;
      failed = true;
      try {
        modeViews[mode].render(null, text);
      } catch (err2) {
        // Nothing more to reset.
      }
    }
    const ok = drew && typeof drew === 'object';
    for (const m of MODE_ORDER) modeViews[m].el.hidden = !(m === mode && ok);
    e.banner.hidden = !!ok;
    if (ok) {
      e.emptyText.hidden = true;
      say(e.counts, drew.counts || '');
      return;
    }
    if (failed) {
      this.drawBanner({ tone: 'amber', title: INCOMPLETE.title, text: INCOMPLETE.text, secondary: '' });
      say(e.counts, '');
      e.emptyText.hidden = true;
      return;
    }
    const v = verdictView(mode, result);
    this.drawBanner(v);
    say(e.counts, result ? v.countsText : '');
    e.emptyText.hidden = !!result;
  }

  drawBanner(v) {
    const { e } = this;
    e.banner.className = `pr-banner tone-${v.tone}`;
    e.bTitle.textContent = v.title;
    e.bText.textContent = v.text;
    e.bSecond.textContent = v.secondary || '';
    e.bSecond.hidden = !v.secondary;
  }

  // `loaded`: the engines' load has just been tried, so a check runs (or
  // fails) now rather than waiting again.
  runNow(loaded = false) {
    const { ctx, mode } = this;
    this.scheduled.cancel();
    const text = this.e.ta.value;
    this.drafts[mode] = text;
    this.updateEmpty();
    if (text.trim() !== '' && !engines && !loaded) {
      if (!this.waiting) {
        this.waiting = true;
        loadEngines().then(() => {
          this.waiting = false;
          this.runNow(true);
        });
      }
      return;
    }
    let result = null;
    let failed = false;
    if (text.trim() !== '') {
      try {
        result = engines[mode](text);
        if (!result || typeof result !== 'object') {
          result = null;
          failed = true;
        }
      } catch (err) {
        result = null;
        failed = true;
      }
    }
    this.draw(result, text, failed);
    if (mode === 'sql') {
      this.lastSql = failed ? INCOMPLETE_SQL : result;
      if (typeof ctx.onSqlResult === 'function') ctx.onSqlResult(this.lastSql);
    }
  }

  wireInput() {
    const { ta } = this.e;
    ta.addEventListener('input', (ev) => {
      this.hideClip();
      this.updateEmpty();
      const type = ev && ev.inputType;
      if (type === 'insertFromPaste' || type === 'insertFromDrop' || type === 'deleteByCut') this.runNow();
      else this.scheduled();
    });
    ta.addEventListener('paste', () => {
      setTimeout(() => {
        if (ta.value !== this.drafts[this.mode]) this.runNow();
      }, 0);
    });
    ta.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
        ev.preventDefault();
        this.runNow();
      }
    });
  }

  drawExample() {
    const { exBtn, exCount } = this.e;
    const list = examplesOf(this.mode);
    if (this.exPos >= list.length) this.exPos = 0;
    const next = list[this.exPos];
    if (next) {
      exBtn.dataset.example = next.key;
      exBtn.setAttribute('aria-label', next.label);
      exBtn.title = next.label;
    } else {
      delete exBtn.dataset.example;
      exBtn.setAttribute('aria-label', 'Example');
      exBtn.title = 'Example';
    }
    exCount.textContent = list.length > 1 ? ` ${this.exPos + 1}/${list.length}` : '';
  }

  drawFixed() {
    const { e, mode } = this;
    const info = MODE_INFO[mode];
    e.modeBtns.forEach((b, i) => {
      const on = MODE_ORDER[i] === mode;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
    this.drawExample();
    e.inLabel.textContent = info.input;
    e.ta.setAttribute('aria-label', info.aria);
    e.ta.classList.toggle('mono', info.font === 'mono');
    e.ta.classList.toggle('sans', info.font === 'sans');
    e.popDoes.textContent = info.does;
    e.popCannot.textContent = info.cannot;
    e.resLabel.textContent = this.modeViews[mode].label || info.result;
    e.emptyText.textContent = info.empty;
    for (const m of MODE_ORDER) this.el.classList.toggle(`pr-mode-${m}`, m === mode);
  }

  enterMode(opts) {
    this.drawFixed();
    for (const m of MODE_ORDER) {
      try {
        if (m === this.mode) this.modeViews[m].activate();
        else this.modeViews[m].deactivate();
      } catch (err) {
        // One mode view failing must not stop the others.
      }
    }
    this.runNow();
    if (opts && opts.focus) this.e.ta.focus();
  }

  setMode(next, opts = {}) {
    if (!MODE_ORDER.includes(next)) return;
    if (next !== this.mode) {
      this.drafts[this.mode] = this.e.ta.value;
      this.mode = next;
      this.exPos = 0;
      this.setInfo(false);
      this.e.ta.value = this.drafts[next];
      this.hideClip();
      try {
        if (typeof this.ctx.saveSettings === 'function') this.ctx.saveSettings({ shell: { prerunMode: next } });
      } catch (err) {
        // Storage may be unavailable; the mode still changes while the page lives.
      }
    }
    this.enterMode(opts);
  }

  wireButtons() {
    const { e } = this;
    e.modeBtns.forEach((b, i) => b.addEventListener('click', () => this.setMode(MODE_ORDER[i])));
    e.exBtn.addEventListener('click', () => {
      const list = examplesOf(this.mode);
      if (!list.length) return;
      const ex = list[this.exPos % list.length];
      this.exPos = (this.exPos + 1) % list.length;
      e.ta.value = EXAMPLES[ex.key];
      this.hideClip();
      this.runNow();
      this.drawExample();
    });
    e.clearBtn.addEventListener('click', () => {
      e.ta.value = '';
      this.hideClip();
      this.runNow();
      e.ta.focus();
    });
    e.clipBtn.addEventListener('click', async () => {
      const gen = this.clearGen;
      let clip;
      try {
        clip = await this.ctx.bridge.readClipboardText();
      } catch (err) {
        clip = { ok: false, reason: 'unreadable' };
      }
      if (gen !== this.clearGen) return;
      this.runClipboard(clip, { fromShortcut: false });
    });
  }

  runClipboard(clip, { fromShortcut = false } = {}) {
    const { e } = this;
    if (clip && clip.ok === true && typeof clip.text === 'string') {
      if (this.mode !== 'sql') this.setMode('sql');
      e.ta.value = clip.text;
      say(e.clipMsg, '');
      this.runNow();
      e.srcNote.hidden = false;
      return true;
    }
    const reason = clip && typeof clip.reason === 'string' && Object.hasOwn(CLIP_LINES, clip.reason) ? clip.reason : 'unreadable';
    if (fromShortcut && reason === 'empty') return false;
    e.srcNote.hidden = true;
    say(e.clipMsg, CLIP_LINES[reason]);
    return false;
  }

  // The "i" popover.
  setInfo(open, { focus = false } = {}) {
    const { infoPop, infoBtn } = this.e;
    const was = !infoPop.hidden;
    infoPop.hidden = !open;
    infoBtn.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open && !was) infoPop.focus({ preventScroll: true });
    if (!open && was && focus) infoBtn.focus();
  }

  wireInfo() {
    const { infoPop, infoBtn } = this.e;
    infoBtn.addEventListener('click', () => this.setInfo(infoPop.hidden));
    const escInfo = (ev) => {
      if (ev.key !== 'Escape' || infoPop.hidden) return;
      ev.preventDefault();
      ev.stopPropagation();
      this.setInfo(false, { focus: true });
    };
    infoPop.addEventListener('keydown', escInfo);
    infoBtn.addEventListener('keydown', escInfo);
    document.addEventListener('pointerdown', (ev) => {
      if (infoPop.hidden) return;
      if (infoPop.contains(ev.target) || infoBtn.contains(ev.target)) return;
      this.setInfo(false);
    }, true);
  }

  // The shortcut line of the hint.
  drawShortcut(label) {
    const { hintShortcut } = this.e;
    if (typeof label === 'string' && label !== '') {
      hintShortcut.textContent = `Or press ${label} from any app: when your clipboard holds text, this panel opens with it already checked.`;
      hintShortcut.hidden = false;
    } else {
      hintShortcut.textContent = '';
      hintShortcut.hidden = true;
    }
  }

  clearInput() {
    this.clearGen++;
    this.drafts.sql = '';
    this.drafts.prompt = '';
    this.drafts.shell = '';
    this.e.ta.value = '';
    this.hideClip();
    this.runNow();
  }
}

export function createView(ctx) {
  const t = new PrerunTool(ctx);
  return {
    el: t.el,
    show() {
      t.updateEmpty();
    },
    hide() {
      // A check still waiting for its pause runs now, so the shrunk bar
      // shows the result of the whole text.
      if (t.e.ta.value !== t.drafts[t.mode]) t.runNow();
    },
    focus() {
      t.e.ta.focus();
    },
    clearInput: () => t.clearInput(),
    mode: () => t.mode,
    barInfo() {
      if (t.mode !== 'sql') return null;
      try {
        return barText(t.lastSql);
      } catch (err) {
        return null;
      }
    },
    statusText: () => STATUS,
    afterPaint: loadEngines,
    runClipboard: (clip, opts) => t.runClipboard(clip, opts),
    setMode: (next, opts) => t.setMode(next, opts),
  };
}
