// The Inbox tab, in its first form: a view that shows its name. The rail,
// list and item detail come with the Inbox views.

import { h } from './dom.js';

export function createInboxView(ctx, hub) {
  const el = h('section', { class: 'view stub-view', tabindex: '-1', 'aria-label': 'Inbox' },
    h('h2', { class: 'stub-title', text: 'Inbox' }));
  const total = () => {
    try {
      return hub.counts().total;
    } catch (e) {
      return 0;
    }
  };
  return {
    el,
    show() {},
    hide() {},
    focus() {
      el.focus();
    },
    clearInput() {},
    barInfo: () => null,
    statusText: () => (total() > 0 ? `${total()} waiting` : 'Nothing waiting'),
    selectInbox() {},
  };
}
