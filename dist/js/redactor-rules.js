// Text Redactor, the Rules sheet: the detector toggles, the replacement
// style and the two word lists. Works on the view's record `s` (see
// redactor-view.js); a change redraws at once or on the next frame and is
// saved to the stored rules.

import { h, debounce } from './dom.js';
import { Redactor } from '../engines/redactor.js';
import { STYLES } from './redactor-model.js';

const SAVE_PAUSE_MS = 300;

export function buildRules(s) {
  s.toggleBoxes = Redactor.TOGGLE_META.map(({ key, label }) => {
    const box = h('input', { type: 'checkbox', dataset: { key } });
    box.checked = s.toggles[key] === true;
    box.addEventListener('change', () => {
      s.toggles = { ...s.toggles, [key]: box.checked };
      rulesChanged(s);
    });
    return h('label', { class: 'tr-toggle' }, box, h('span', { text: label }));
  });
  s.styleBtns = STYLES.map(({ key, label }) => {
    const b = h('button', { class: 'b', type: 'button', 'aria-pressed': 'false', dataset: { style: key }, text: label });
    b.addEventListener('click', () => {
      s.style = key;
      rulesChanged(s);
    });
    return b;
  });
  s.customBox = h('textarea', { class: 'ta tr-list', id: 'tr-custom', rows: '4', placeholder: 'One per line', spellcheck: 'false' });
  s.allowBox = h('textarea', { class: 'ta tr-list', id: 'tr-allow', rows: '4', spellcheck: 'false' });
  s.customBox.value = s.custom.join('\n');
  s.allowBox.value = s.allow.join('\n');
  s.saveLater = debounce(() => saveRules(s), SAVE_PAUSE_MS);
  for (const box of [s.customBox, s.allowBox]) {
    box.addEventListener('input', () => {
      s.rulesPending = true;
      s.schedule();
      s.saveLater();
    });
  }
  s.doneBtn = h('button', { class: 'b', type: 'button', text: 'Done', onClick: () => closeRules(s, true) });
  s.sheet = h('aside', {
    class: 'tr-rules', id: 'tr-rules', role: 'dialog', 'aria-modal': 'false', 'aria-labelledby': 'tr-rules-title', hidden: true,
    onKeydown: (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      closeRules(s, true);
    },
  },
  h('div', { class: 'ph tr-rules-head' }, h('h2', { class: 'tr-rules-title', id: 'tr-rules-title', text: 'Redact' }), h('span', { class: 'sp' }), s.doneBtn),
  h('div', { class: 'tr-toggles' }, s.toggleBoxes),
  h('div', { class: 'tr-rules-part' },
    h('span', { class: 'lab', id: 'tr-style-lab', text: 'Replace with' }),
    h('div', { class: 'tr-styles', role: 'group', 'aria-labelledby': 'tr-style-lab' }, s.styleBtns)),
  h('div', { class: 'tr-rules-part' },
    h('label', { class: 'lab', for: 'tr-custom', text: 'Also redact these words or names' }), s.customBox),
  h('div', { class: 'tr-rules-part' },
    h('label', { class: 'lab', for: 'tr-allow', text: 'Never redact these (allowlist)' }), s.allowBox));
  s.rulesCount = h('span', { class: 'tr-rules-n' });
  s.rulesBtn = h('button', {
    class: 'b', type: 'button', 'aria-controls': 'tr-rules', 'aria-expanded': 'false',
    onClick: () => (s.sheet.hidden ? openRules(s) : closeRules(s, true)),
  }, 'Rules ', s.rulesCount);
  showRules(s);
}

// The count on the Rules button and the pressed style.
export function showRules(s) {
  const on = Redactor.TOGGLE_META.filter(({ key }) => s.toggles[key] === true).length;
  s.rulesCount.textContent = `${on} of ${Redactor.TOGGLE_META.length}`;
  for (const b of s.styleBtns) {
    const pressed = b.dataset.style === s.style;
    b.setAttribute('aria-pressed', String(pressed));
    b.classList.toggle('on', pressed);
  }
}

export function saveRules(s) {
  s.saveLater.cancel();
  s.rulesPending = false;
  s.ctx.saveSettings({
    redactor: {
      toggles: { ...s.toggles },
      style: s.style,
      custom: Redactor.parseList(s.customBox.value),
      allow: Redactor.parseList(s.allowBox.value),
    },
  });
}

function rulesChanged(s) {
  showRules(s);
  saveRules(s);
  s.renderNow();
}

export function openRules(s) {
  s.sheet.hidden = false;
  s.rulesBtn.setAttribute('aria-expanded', 'true');
  s.el.scrollTop = 0;
  s.doneBtn.focus({ preventScroll: true });
}

export function closeRules(s, returnFocus) {
  if (s.sheet.hidden) return;
  s.sheet.hidden = true;
  s.rulesBtn.setAttribute('aria-expanded', 'false');
  if (s.rulesPending) saveRules(s);
  if (returnFocus) s.rulesBtn.focus();
}
