// The numbered edge strip, in its first form: one button per inbox, in list
// order. Avatars, badges, folding and pulses come with the strip itself.

import { h, clear } from './dom.js';
import { EDGES } from './constants.js';

const STRIP_MAX = 8;

export function createEdgeStrip({ onPick, onExpand } = {}) {
  const squares = h('div', { class: 'es-squares' });
  const expand = h('button', {
    class: 'es-expand',
    type: 'button',
    'aria-label': 'Expand',
    onPointerdown: (e) => e.stopPropagation(),
    onClick: (e) => {
      e.stopPropagation();
      if (typeof onExpand === 'function') onExpand();
    },
  });
  const el = h('div', {
    class: 'es',
    id: 'edge-strip',
    role: 'group',
    'aria-label': 'Inboxes',
    dataset: { edge: 'bottom', lit: 'false' },
    hidden: true,
  }, h('span', { class: 'es-mark', 'aria-hidden': 'true', text: 'ZELK' }), squares, expand);

  function render({ inboxes = [], edge } = {}) {
    el.dataset.edge = EDGES.includes(edge) ? edge : 'bottom';
    clear(squares);
    inboxes.filter((x) => x && x.agent).slice(0, STRIP_MAX).forEach((x, i) => {
      const name = x.name || x.agent;
      const count = Number.isFinite(x.count) && x.count > 0 ? Math.floor(x.count) : 0;
      squares.append(h('button', {
        class: 'es-sq',
        type: 'button',
        title: name,
        'aria-label': `${name}, ${count} waiting`,
        dataset: { agent: x.agent },
        onPointerdown: (e) => {
          if (e.button === 0 && typeof onPick === 'function') onPick(x.agent);
        },
      }, h('span', { class: 'es-num', text: String(i + 1) })));
    });
  }

  return {
    el,
    render,
    show() {
      el.hidden = false;
    },
    hide() {
      el.hidden = true;
      el.dataset.lit = 'false';
    },
  };
}
