// The open item pane while a saved entry is selected: the entry with Copy,
// Edit and Remove; the inline editor (title and text) that Edit and "New
// saved item" open; and the empty Saved state. Elements and small records
// only: the item detail owns the pane, keeps the draft and calls the store.

import { h } from './dom.js';
import { COPY, errorLine } from './inbox-copy.js';
import { detectType, checkItem } from './inbox-model.js';
import { renderCompact, renderPlainText } from './inbox-verdict.js';

const textOf = (v) => (typeof v === 'string' ? v : '');
const typeWord = (t) => COPY.type[t] || COPY.type.prompt;

export function editCheck(body) {
  const text = textOf(body);
  return checkItem(detectType(null, text), text);
}

export function draftOf(saved, body) {
  return { title: saved ? textOf(saved.title) : '', body: textOf(body) };
}

export function editBlock(saved) {
  return saved && saved.inHistory === true ? errorLine('pin_in_history') : '';
}

export function typeLabel(saved, draftBody) {
  if (typeof draftBody === 'string') return typeWord(detectType(null, draftBody));
  return typeWord(saved && saved.type);
}

function head(saved, word) {
  const typeEl = h('span', { class: 'ibd-type', text: word });
  const origin = saved && typeof saved.origin === 'string' && saved.origin !== '' ? saved.origin : null;
  const el = h('header', { class: 'ibd-head' },
    h('span', { class: 'ibd-step', text: COPY.savedUpper }), typeEl, h('span', { class: 'sp' }),
    origin ? h('p', { class: 'ibd-origin mono', text: COPY.origin(origin) }) : null);
  return { el, typeEl };
}

export function buildSaved({ saved, body, check, button }) {
  const word = typeLabel(saved);
  let verdict = null;
  let text = null;
  if (typeof body === 'string') {
    if (check && check.tone !== 'error') {
      const r = renderCompact(check, body);
      verdict = r.el;
      text = r.text;
    } else {
      text = renderPlainText(body);
    }
  }
  return [
    head(saved, word).el,
    h('h2', { class: 'ibd-title', text: saved.title }),
    verdict,
    h('div', {
      class: 'ibd-text', tabindex: '0', role: 'region', 'aria-label': word,
      dataset: { type: saved.type || 'prompt', frame: 'none' },
    }, text),
    h('div', { class: 'ibd-actions' }, button('copy_saved', true), button('edit', false), button('remove_saved', false)),
  ];
}

export function buildSavedEmpty() {
  return [
    h('header', { class: 'ibd-head' }, h('span', { class: 'ibd-step', text: COPY.savedUpper })),
    h('p', { class: 'ibd-empty-line', text: COPY.savedEmpty }),
  ];
}

export function buildEditor({ saved, draft, button, onSave }) {
  const top = head(saved, typeLabel(saved, draft.body));
  const title = h('input', {
    class: 'ibd-edit-title', type: 'text', 'aria-label': COPY.editTitle, placeholder: COPY.editTitle,
    spellcheck: 'false', autocomplete: 'off',
  });
  title.value = draft.title;
  const body = h('textarea', {
    class: 'ibd-edit-body', 'aria-label': COPY.editBody, placeholder: COPY.editBody, spellcheck: 'false',
    dataset: { type: detectType(null, draft.body) },
  });
  body.value = draft.body;
  title.addEventListener('input', () => {
    draft.title = title.value;
  });
  body.addEventListener('input', () => {
    draft.body = body.value;
    // Written only when the kind changes: a rewrite at every key lays out
    // and repaints the whole pane.
    const type = detectType(null, draft.body);
    if (body.dataset.type === type) return;
    body.dataset.type = type;
    top.typeEl.textContent = typeWord(type);
  });
  title.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    onSave();
  });
  const nodes = [
    top.el,
    h('label', { class: 'ibd-edit-l' }, h('span', { class: 'sr-only', text: COPY.editTitle }), title),
    h('label', { class: 'ibd-edit-l' }, h('span', { class: 'sr-only', text: COPY.editBody }), body),
    h('div', { class: 'ibd-actions' }, button('save_edit', true), button('cancel_edit', false)),
  ];
  return { nodes, title, body };
}
