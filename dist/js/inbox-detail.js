// The right pane of the Inbox tab: the open item, a saved entry, the editor
// of a saved item, an empty inbox or a plain line. For an item: the header,
// the title, the verdict, the text block, the note for the agent, the action
// row and the Result section. At most one button is filled; Return presses it
// (the list view calls `primary()`).
//
// Results the person pastes, picks from a file or gets from a runner live in
// the pane's memory until they are attached, approved or dropped. The pane's
// state is one record `d`; the buttons' work is in inbox-detail-actions.js.

import { h } from './dom.js';
import { COPY, errorLine, stateLine } from './inbox-copy.js';
import { itemRef, refKey, isSaved, noteFor, phase, cooledFor, undoable, actionsFor } from './inbox-model.js';
import { COOLDOWN_MS } from './inbox-constants.js';
import { renderCompact, renderLight, renderLightBlock, lightTone } from './inbox-verdict.js';
import { pastedCtx, toggleRow, cardOf, resultParts, foldable, isFolded, buildResult } from './inbox-result.js';
import { buildSaved, buildSavedEmpty, buildEditor } from './inbox-saved.js';
import { runAction, readRunner, pickedFile, itemKeyOf } from './inbox-detail-actions.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const typeWord = (t) => COPY.type[t] || COPY.type.prompt;

export function targetKey(model) {
  if (!isObj(model)) return 'none';
  if (model.kind === 'item' && model.item) return refKey(itemRef(model.item));
  if (model.kind === 'saved' && model.saved) return model.saved.refKey;
  if (model.kind === 'empty' && model.inbox) return `empty:${model.inbox.agent}`;
  return String(model.kind || 'none');
}

export function drainDelay(item, now) {
  return `-${Math.round(Math.min(COOLDOWN_MS, cooledFor(item, now)))}ms`;
}

export function gateRowFor(rows, had) {
  const list = Array.from(rows || []);
  if (!had) return null;
  if (had.key) {
    const same = list.filter((r) => r.dataset.key === had.key);
    if (same.length === 1) return same[0];
  }
  return list.find((r) => r.dataset.name === had.name) || null;
}

function makeButton(d, a, primary) {
  const dataset = { act: a.id };
  if (a.variant) dataset.variant = a.variant;
  return h('button', {
    class: primary ? 'ibd-btn ibd-primary' : 'ibd-btn', type: 'button', dataset, text: a.label,
    onClick: () => runAction(d, a.id),
  });
}

const savedButton = (d) => (id, primary) => makeButton(d, { id, label: COPY.action[id] }, primary);

function header(d, m) {
  const { item } = m;
  const saved = isSaved(item, d.hub.model);
  return h('header', { class: 'ibd-head' },
    m.stepNo ? h('span', { class: 'ibd-step', text: COPY.stepOf(m.stepNo, m.stepCount) }) : null,
    h('span', { class: 'ibd-type', text: typeWord(item.type) }),
    h('span', { class: 'ibd-head-end' },
      item.cite ? h('span', { class: 'ibd-cite mono', text: item.cite }) : null,
      h('button', {
        class: 'ibd-save', type: 'button', 'aria-pressed': String(saved), dataset: { act: 'save', label: COPY.savedToggle },
        text: saved ? COPY.savedToggle : COPY.save, onClick: () => runAction(d, 'save'),
      })));
}

function verdictOf(d, m, ph, body, now) {
  const { item, check } = m;
  let verdict;
  let text = null;
  let frame = 'none';
  if (check && check.tone !== 'error' && typeof body === 'string') {
    const r = renderCompact(check, body);
    verdict = r.el;
    text = r.text;
    if (check.mode === 'sql') frame = ph === 'sent' ? 'neutral' : lightTone(check.tone);
  } else if (check && check.tone === 'error') {
    verdict = renderLightBlock('neutral', errorLine(check.error));
  } else {
    verdict = h('div', { class: 'ibd-verdict', dataset: { tone: 'neutral' } }, renderLight('neutral'));
  }
  const sl = stateLine(item, item.agent);
  if (sl && ph === 'sent') {
    verdict = renderLightBlock('neutral', sl.label, sl.text);
  } else if (sl) {
    const words = verdict.querySelector ? verdict.querySelector('.ibd-words') : null;
    const line = h('p', { class: 'ibd-stateline', text: sl.text });
    if (words) {
      const old = words.querySelector('.ibd-line');
      if (old) old.replaceWith(line);
      else words.appendChild(line);
    } else {
      verdict.appendChild(h('div', { class: 'ibd-words' }, line));
    }
  }
  if (ph === 'cooling') {
    const word = verdict.querySelector ? verdict.querySelector('.ibd-word') : null;
    const tag = h('span', { class: 'ibd-tag' }, COPY.copiedTag,
      h('span', { class: 'ibd-drain', style: { '--ibd-drain-delay': drainDelay(item, now) } }));
    if (word) word.appendChild(tag);
    else verdict.appendChild(tag);
  }
  return { verdict, text, frame };
}

function textBlock(d, m, text, frame, entry) {
  const { item, check } = m;
  const key = itemKeyOf(item);
  const folds = foldable(item, entry);
  const folded = isFolded(item, entry, d.unfolded);
  const dataset = { type: check && check.mode ? check.mode : 'prompt', frame };
  if (folds) {
    dataset.foldable = 'true';
    dataset.folded = String(folded);
  }
  const el = h('div', { class: 'ibd-text', tabindex: '0', role: 'region', 'aria-label': typeWord(item.type), dataset }, text);
  if (!folds) return el;
  const toggle = () => {
    if (d.unfolded.has(key)) d.unfolded.delete(key);
    else d.unfolded.add(key);
    d.draw();
  };
  el.addEventListener('click', () => {
    const sel = window.getSelection ? window.getSelection() : null;
    if (sel && !sel.isCollapsed && el.contains(sel.anchorNode)) return;
    toggle();
  });
  el.addEventListener('keydown', (e) => {
    if (e.target !== el || (e.key !== 'Enter' && e.key !== ' ') || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    e.stopPropagation();
    toggle();
  });
  return el;
}

function noteBlock(m, ph, body) {
  const { item, check } = m;
  let kind = null;
  let label = '';
  let text = '';
  if (ph === 'waiting' && check && (check.tone === 'red' || check.tone === 'amber')) {
    const note = noteFor(item, check, { body: typeof body === 'string' ? body : '' });
    if (!note) return null;
    ({ kind, label, text } = note);
  } else if (ph === 'sent') {
    const notes = item.step ? item.step.notes : [];
    const last = notes[notes.length - 1];
    if (!last) return null;
    kind = last.kind;
    label = kind === 'question' ? COPY.questionFor(item.agent) : COPY.noteFor(item.agent);
    text = last.text;
  } else {
    return null;
  }
  return h('div', { class: 'ibd-note', dataset: { kind } },
    h('p', { class: 'ibd-note-label', text: label }), h('pre', { class: 'ibd-note-text mono', text }));
}

function buildItem(d, m) {
  const { item, inbox } = m;
  const now = d.hub.now();
  const ph = phase(item, now);
  const key = itemKeyOf(item);
  if (['waiting', 'sent', 'approved', 'running'].includes(ph)) d.held.delete(key);
  if (ph !== 'review' && d.held.has(key) && d.held.get(key).source === 'runner') d.held.delete(key);
  const entry = d.held.get(key) || null;
  const reviewAt = item.step ? item.step.reviewAt : null;
  if (ph === 'review' && !entry && !d.loading.has(key) && !d.failed.has(`${key}@${reviewAt}`)) {
    Promise.resolve().then(() => {
      if (!d.destroyed && d.model && targetKey(d.model) === key) readRunner(d, item);
    });
  }
  if (item.gone) return [header(d, m), h('p', { class: 'ibd-empty-line', text: COPY.goneStep })];
  const body = d.hub.bodies.peek(item.sha256);
  const v = verdictOf(d, m, ph, body, now);
  const titleId = 'ibd-title';
  const actions = actionsFor(item, {
    phase: ph, tone: m.check ? m.check.tone : null, runBy: inbox.runBy, hasNext: !!m.hasNext,
    undoable: undoable(item, now), pasted: pastedCtx(entry), now,
  });
  const button = (a) => makeButton(d, a, a === actions.primary);
  const parts = resultParts(item, ph, entry);
  let result = null;
  if (parts.section) {
    const docked = d.ctx && typeof d.ctx.layout === 'function' && d.ctx.layout() === 'dock';
    result = buildResult({
      item, agent: item.agent, parts, entry, card: cardOf(item, d.cards), actions: actions.result, button,
      pre: { kind: item.type === 'sql' ? 'grid' : 'text', on: !d.redOff.has(key) },
      onSwitch() {
        const on = entry ? entry.redactionOn === false : d.redOff.has(key);
        if (on) d.redOff.delete(key);
        else d.redOff.add(key);
        if (entry) d.held.set(key, { ...entry, redactionOn: on });
        d.draw();
      },
      onRow(rowKey) {
        d.held.set(key, toggleRow(entry, rowKey));
        d.draw();
      },
      fold: docked ? {
        open: d.gateOpen.has(key),
        toggle() {
          if (d.gateOpen.has(key)) d.gateOpen.delete(key);
          else d.gateOpen.add(key);
          d.draw({ focus: '.ibd-gate-fold' });
        },
      } : null,
    });
  } else if (actions.result.length > 0) {
    result = h('div', { class: 'ibd-ractions' }, actions.result.map(button));
  }
  return [
    header(d, m),
    h('h2', { class: 'ibd-title', id: titleId, text: item.displayTitle || item.title }),
    v.verdict,
    v.text ? textBlock(d, m, v.text, v.frame, entry) : null,
    noteBlock(m, ph, body),
    actions.top.length > 0 ? h('div', { class: 'ibd-actions' }, actions.top.map(button)) : null,
    result,
  ];
}

function buildSavedKind(d, m) {
  const { saved } = m;
  const body = d.hub.bodies.peek(saved.sha256);
  if (typeof body !== 'string') {
    const key = saved.refKey;
    d.hub.bodies.get(saved.ref, saved.sha256).then((got) => {
      if (got && got.ok && !d.destroyed && d.model && targetKey(d.model) === key && !d.editing) d.draw();
    });
  }
  return buildSaved({ saved, body, check: d.edited.get(saved.refKey) || null, button: savedButton(d) });
}

function buildContent(d) {
  const m = d.model;
  if (d.editing) {
    const saved = m && m.kind === 'saved' && m.saved.refKey === d.editing.key ? m.saved : null;
    const ed = buildEditor({
      saved, draft: d.editing.draft, button: savedButton(d), onSave: () => runAction(d, 'save_edit'),
    });
    d.editorTitle = ed.title;
    return { kind: 'saved', nodes: ed.nodes };
  }
  d.editorTitle = null;
  if (!m) return { kind: 'none', nodes: [] };
  switch (m.kind) {
    case 'item':
      return { kind: 'item', nodes: buildItem(d, m) };
    case 'saved':
      return { kind: 'saved', nodes: buildSavedKind(d, m) };
    case 'saved-empty':
      return { kind: 'saved-empty', nodes: buildSavedEmpty() };
    case 'empty':
      return {
        kind: 'empty',
        nodes: [h('div', { class: 'ibd-empty' },
          h('p', { class: 'ibd-empty-agent mono', text: m.inbox.agent }),
          h('p', { class: 'ibd-empty-line', text: COPY.noPrompt }),
          m.inbox.glyphs ? h('p', { class: 'ibd-empty-keys mono', text: m.inbox.glyphs }) : null)],
      };
    default:
      return { kind: 'none', nodes: [h('div', { class: 'ibd-empty' }, h('p', { class: 'ibd-empty-line', text: m.text || '' }))] };
  }
}

// What had focus inside the pane before a rebuild.
function focusNote(d) {
  const a = document.activeElement;
  if (!d.el || !a || !d.el.contains(a)) return null;
  if (a === d.el) return { pane: true };
  if (a.classList.contains('ibd-gate-row')) return { row: { key: a.dataset.key, name: a.dataset.name } };
  if (a.dataset && a.dataset.act) return { act: a.dataset.act };
  if (a.classList.contains('ibd-text')) return { text: true };
  return { other: true };
}

function restoreFocus(d, had, opts) {
  const el = d.el;
  const go = (x) => x && x.focus({ preventScroll: true });
  if (d.editing && d.editing.focus && d.editorTitle) {
    d.editing.focus = false;
    d.editorTitle.focus({ preventScroll: true });
    d.editorTitle.select();
    return;
  }
  if (opts && opts.focus) {
    const x = el.querySelector(opts.focus);
    if (x) return go(x);
  }
  if (!had) return;
  if (had.pane) return go(el);
  const target = (had.act && el.querySelector(`[data-act="${had.act}"]`))
    || (had.row && gateRowFor(el.querySelectorAll('.ibd-gate-row'), had.row))
    || (had.text && el.querySelector('.ibd-text'))
    || el.querySelector('.ibd-primary')
    || el;
  go(target);
}

function draw(d, opts) {
  if (d.destroyed) return;
  const key = d.editing ? `edit:${d.editing.key}` : targetKey(d.model);
  const same = d.el && d.el.dataset.key === key;
  const had = focusNote(d);
  const oldText = d.el ? d.el.querySelector('.ibd-text') : null;
  const scroll = same ? { pane: d.el.scrollTop, text: oldText ? oldText.scrollTop : 0 } : null;
  const { kind, nodes } = buildContent(d);
  const el = h('article', { class: 'ibd', tabindex: '-1', 'aria-labelledby': kind === 'item' ? 'ibd-title' : null, dataset: { kind, key } }, nodes);
  if (d.editing) el.dataset.editing = 'true';
  if (d.el) d.el.replaceWith(el);
  else d.host.insertBefore(el, d.fileInput);
  d.el = el;
  // Setting a scroll position lays the pane out: only when there is one.
  if (scroll && scroll.pane > 0) el.scrollTop = scroll.pane;
  if (scroll && scroll.text > 0) {
    const t = el.querySelector('.ibd-text');
    if (t) t.scrollTop = scroll.text;
  }
  restoreFocus(d, had, opts);
}

export function createDetail(host, deps) {
  const d = {
    host, hub: deps.hub, ctx: deps.ctx || {}, flash: deps.flash || (() => {}), next: deps.next || (() => {}),
    onSavedChanged: deps.onSavedChanged || (() => {}),
    model: null, el: null, busy: false, destroyed: false, editing: null, fileFor: null, editorTitle: null,
    held: new Map(), cards: new Map(), unfolded: new Set(), edited: new Map(), loading: new Set(), failed: new Set(),
    gateOpen: new Set(), redOff: new Set(),
  };
  d.draw = (opts) => draw(d, opts);
  d.fileInput = h('input', { class: 'ibd-file', type: 'file', tabindex: '-1', 'aria-hidden': 'true', hidden: true });
  d.fileInput.addEventListener('change', () => {
    const file = d.fileInput.files && d.fileInput.files[0];
    d.fileInput.value = '';
    pickedFile(d, file);
  });
  host.appendChild(d.fileInput);
  return {
    render(model) {
      d.model = model || null;
      if (d.editing) {
        const tk = targetKey(d.model);
        const keep = tk === d.editing.key || (d.editing.key === 'new'
          && (tk === d.editing.origin || (d.model && (d.model.kind === 'saved' || d.model.kind === 'saved-empty'))));
        if (!keep) d.editing = null;
        else if (d.el && d.el.dataset.editing === 'true') return;
      }
      d.draw();
    },
    primary() {
      const b = d.el ? d.el.querySelector('.ibd-primary') : null;
      if (b && !b.disabled) b.click();
    },
    focus() {
      const b = d.el ? d.el.querySelector('.ibd-primary') : null;
      (b || d.el || host).focus({ preventScroll: true });
    },
    clearMemory() {
      for (const k of ['held', 'cards', 'edited', 'loading', 'failed']) d[k].clear();
      for (const k of ['unfolded', 'gateOpen', 'redOff']) d[k].clear();
      d.editing = null;
      d.draw();
    },
    newSaved() {
      d.editing = { key: 'new', ref: null, origin: targetKey(d.model), draft: { title: '', body: '' }, focus: true };
      d.draw();
    },
    editing: () => d.editing !== null,
    element: () => d.el,
    destroy() {
      d.destroyed = true;
      if (d.el) d.el.remove();
      d.fileInput.remove();
    },
  };
}
