// Pre-Run Checks: a placeholder view until the tool itself lands. It shows the tool's
// name and keeps the view contract, so the panel boots with every tab.

import { h } from './dom.js';

export function createView(ctx) {
  const el = h('section', { class: 'view stub-view', 'aria-label': 'Pre-Run Checks' },
    h('h2', { class: 'stub-title', text: 'Pre-Run Checks' }));
  return {
    el,
    show() {},
    hide() {},
    clearInput() {},
    barInfo: () => null,
    statusText: () => '',
    runClipboard() {},
  };
}
