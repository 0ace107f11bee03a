// The panel's state as one plain value, and the one function that moves it
// on. Pure: no DOM, storage, clock or network; never throws. The panel's
// parts read the state and redraw; only next() decides what it becomes.
//
// Fields: tool (the tool shown), layout ("float", "dock" or "shrink"),
// prevLayout (the layout to go back to from shrink: "float" or "dock"),
// shortcut (the global shortcut's accelerator, or null), shortcutError (why
// it is not in force, or null), lastSql (the last SQL check, or null) and
// barEdge (the shrunk bar's screen edge, or null).

import { LAYOUTS, EDGES, TOOLS } from './constants.js';

const isBackLayout = (v) => v === 'float' || v === 'dock';

// The state at boot: the saved tool, except that a saved Inbox starts on
// Pre-Run Checks (the Inbox waits for its store).
export function initialState(savedTool) {
  return Object.freeze({
    tool: TOOLS.includes(savedTool) && savedTool !== 'inbox' ? savedTool : 'prerun',
    layout: 'float',
    prevLayout: 'float',
    shortcut: null,
    shortcutError: null,
    lastSql: null,
    barEdge: null,
  });
}

// The state after `event`, a plain object with a `type`:
//   {type: 'tool', tool}             a tool shown (one of TOOLS)
//   {type: 'layout', layout, prevLayout}
//                                    a layout taken; shrinking remembers the
//                                    layout it left; a given prevLayout of
//                                    float or dock wins
//   {type: 'prevLayout', prevLayout} what native code says shrink returns to
//   {type: 'shortcut', shortcut, error}
//   {type: 'sql', result}            the Pre-Run view's last SQL check
//   {type: 'barEdge', edge}
// An event that does not apply (an unknown type or value) returns the same
// state object, so a caller can tell that nothing changed.
export function next(state, event) {
  const e = event && typeof event === 'object' ? event : {};
  const with_ = (patch) => Object.freeze({ ...state, ...patch });
  switch (e.type) {
    case 'tool':
      return TOOLS.includes(e.tool) && e.tool !== state.tool ? with_({ tool: e.tool }) : state;
    case 'layout': {
      if (!LAYOUTS.includes(e.layout)) return state;
      let prevLayout = state.prevLayout;
      if (e.layout === 'shrink' && state.layout !== 'shrink') prevLayout = state.layout;
      if (isBackLayout(e.prevLayout)) prevLayout = e.prevLayout;
      return with_({ layout: e.layout, prevLayout });
    }
    case 'prevLayout':
      return isBackLayout(e.prevLayout) ? with_({ prevLayout: e.prevLayout }) : state;
    case 'shortcut':
      return with_({
        shortcut: typeof e.shortcut === 'string' && e.shortcut !== '' ? e.shortcut : null,
        shortcutError: e.error || null,
      });
    case 'sql':
      return with_({ lastSql: e.result === undefined ? null : e.result });
    case 'barEdge':
      return with_({ barEdge: EDGES.includes(e.edge) ? e.edge : null });
    default:
      return state;
  }
}

// True when the shortcut is in force: set, with no error.
export const shortcutInForce = (state) => !!(state.shortcut && !state.shortcutError);
