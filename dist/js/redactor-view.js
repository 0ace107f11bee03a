// Text Redactor: a placeholder view until the tool itself lands. It shows the tool's
// name and keeps the view contract, so the panel boots with every tab.

import { h } from './dom.js';

export function createView(ctx) {
  const el = h('section', { class: 'view stub-view', 'aria-label': 'Text Redactor' },
    h('h2', { class: 'stub-title', text: 'Text Redactor' }));
  return {
    el,
    show() {},
    hide() {},
    clearInput() {},
    barInfo: () => null,
    statusText: () => '',
  };
}
