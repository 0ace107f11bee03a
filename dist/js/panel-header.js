// The panel's header: the tool switcher's place (after the wordmark while
// floating, after the window buttons while docked), the window buttons and
// the drag region (a press drags the window, a double-click shrinks it).

import { quietly, listeners } from './panel-util.js';

export function mountHeader(p) {
  const { header, wordmark, winBtns, switcher, winFloat, winDock, winShrink } = p.el;
  const ls = listeners();

  function placeSwitcher(layout) {
    const after = layout === 'dock' ? winBtns : wordmark;
    // Moving it to where it is would still take it out of the page and put
    // it back: the header laid out and drawn again for nothing.
    if (after.nextElementSibling === switcher) return;
    const focused = switcher.contains(document.activeElement) ? document.activeElement : null;
    after.after(switcher);
    if (focused && document.activeElement !== focused) focused.focus();
  }

  function update(state) {
    if (state.layout !== 'shrink') placeSwitcher(state.layout);
    for (const [b, l] of [[winFloat, 'float'], [winDock, 'dock']]) {
      b.classList.toggle('on', state.layout === l);
      b.setAttribute('aria-pressed', String(state.layout === l));
    }
  }

  ls.on(winFloat, 'click', () => p.layout.requestLayout('float'));
  // Shift-click docks on the other side. Alt-click does too where it
  // arrives: many window managers take Alt with a press to move the window.
  ls.on(winDock, 'click', (e) => {
    if (e.shiftKey || e.altKey) p.layout.requestLayout('dock', { otherSide: true });
    else p.layout.requestLayout(p.state.layout === 'dock' ? 'float' : 'dock');
  });
  ls.on(winShrink, 'click', () => p.layout.requestLayout('shrink'));

  const onDragRegion = (t) => t instanceof Element && t.closest('[data-drag-region]')
    && !t.closest('button, a, input, textarea, select, nav');
  ls.on(header, 'mousedown', (e) => {
    if (e.button !== 0 || !onDragRegion(e.target)) return;
    if (e.detail === 2) {
      if (p.state.layout !== 'shrink') p.layout.requestLayout('shrink');
      return;
    }
    if (e.detail === 1 && typeof p.bridge.startDragging === 'function') quietly(() => p.bridge.startDragging());
  });
  ls.on(document, 'mouseup', (e) => {
    if (e.detail >= 2 && e.button === 0 && onDragRegion(e.target)) e.stopPropagation();
  }, true);

  return { update, destroy: ls.off };
}
