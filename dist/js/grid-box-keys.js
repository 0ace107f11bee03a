// The grid box's keys (grid-box.js): what each key does beyond the
// browser's own editing, read on keydown.

// Keys that move the caret by lines or pages, which the browser can only do
// through lines laid out: the blocks next to the caret's are laid out first.
const LINE_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown']);
// The keys that end a whole-text selection, and whether the caret then goes
// to the end (else the start).
const MOVE_KEYS = new Map([['ArrowLeft', false], ['ArrowUp', false], ['Home', false], ['PageUp', false],
  ['ArrowRight', true], ['ArrowDown', true], ['End', true], ['PageDown', true]]);

// Ctrl+A selects the whole text, Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y
// redo, Ctrl+Home and Ctrl+End go to the start and the end; while the whole
// text is selected, a move ends it and Delete or Backspace empties the box.
export function boxKey(box, e) {
  if (e.altKey || e.metaKey) return;
  if (box._all && MOVE_KEYS.has(e.key)) {
    // As in a text area, the caret goes to the start or the end.
    e.preventDefault();
    box._dropAll();
    box._select(MOVE_KEYS.get(e.key) ? box._length() : 0);
    return;
  }
  if (box._all && (e.key === 'Delete' || e.key === 'Backspace') && !e.ctrlKey && !e.shiftKey) {
    // The caret the page holds meanwhile may have nothing to delete next
    // to it (WebKit then names no deletion at all).
    e.preventDefault();
    box._edit(0, box._length(), '', e.key === 'Delete' ? 'deleteContentForward' : 'deleteContentBackward');
    return;
  }
  if (LINE_KEYS.has(e.key)) {
    box._layOutNear();
    return;
  }
  if ((e.key === 'Home' || e.key === 'End') && e.ctrlKey) {
    e.preventDefault();
    box._toEdge(e.key === 'End', e.shiftKey);
    return;
  }
  if (!e.ctrlKey) return;
  const k = e.key.toLowerCase();
  if (k === 'a' && !e.shiftKey) {
    e.preventDefault();
    box._selectAll();
  } else if (k === 'z' && !e.shiftKey) {
    e.preventDefault();
    box.undo();
  } else if ((k === 'z' && e.shiftKey) || (k === 'y' && !e.shiftKey)) {
    e.preventDefault();
    box.redo();
  }
}
