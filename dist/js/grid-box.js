// The grid box: an editable plain-text box for a pasted grid that lays out
// only the part in view. A text area lays out its whole text at once; a
// result grid of 10,000 rows with a tab between every two cells takes the
// browser seconds. Here the text is held in blocks of whole lines, each a
// block element holding one text node whose layout the browser skips while
// it is out of view (`content-visibility: auto`, with the block's height
// known from its line count).
//
// Contract:
// - `value` reads the box's text exactly as held: lines joined by "\n",
//   tabs and every other character as typed or pasted. Setting `value`
//   replaces the text and forgets the undo history, as a text area does.
// - Pasted, dropped and typed text has CR LF and lone CR turned into "\n",
//   as a text area does; nothing else is changed. Markup on the clipboard is
//   never read: only its plain text.
// - Every edit the person makes (typing, Enter, the deletions, paste, drop,
//   cut) is applied by the box to its text and redrawn block by block, and
//   recorded for undo (Ctrl+Z) and redo (Ctrl+Shift+Z, Ctrl+Y). Typing in a
//   run is undone as one step. Each edit ends with an `input` event (an
//   InputEvent whose `inputType` names the edit), as a text area's would.
// - Text put in by an input method (composition) is left to the browser and
//   read back from the blocks when the composition ends.
// - Ctrl+A selects the whole text without selecting the page's blocks (a
//   selection over them all makes the browser lay out every line, which
//   takes seconds for a large grid): the box is drawn as selected with the
//   caret hidden, and the next edit, copy or cut takes the whole text. Any
//   other move of the caret, a click, or an edit ends it.
// - `refusePaste(text)`, when set, is asked before a paste is applied; true
//   refuses it (nothing changes). `readClipboard()`, when set, answers
//   {ok, text} with the clipboard's text for a paste event that carries no
//   data (WebKitGTK's from the keys); without it such a paste is left to
//   the browser and read back.

import {
  lineEnds, isPair, splitBlocks, linesIn, needsBreak, nodesOf, readBlock, changedSpan, caretIntoView,
} from './grid-box-text.js';
import { boxKey } from './grid-box-keys.js';

const UNDO_LIMIT = 100;

export class GridBox extends HTMLElement {
  constructor() {
    super();
    // The text of each block, in order; `starts[i]` is where block i begins
    // in the whole text.
    this._blocks = [];
    this._starts = [];
    this._undo = [];
    this._redo = [];
    this.refusePaste = null;
    this.readClipboard = null;
    // Counts the changes of the text, so that a reading of the clipboard
    // that comes back late knows whether the selection it took still holds.
    this._edits = 0;
    // The block whose neighbours are laid out (see `_layOutAround`).
    this._nearAt = -1;
    // The whole text is selected (Ctrl+A); `_allAt` is where the page's own
    // selection was put meanwhile.
    this._all = false;
    this._allAt = null;
    this._onSelection = () => this._selectionMoved();
    this.addEventListener('mousedown', () => this._dropAll());
    this.addEventListener('beforeinput', (e) => this._beforeInput(e));
    this.addEventListener('input', (e) => this._afterNative(e));
    this.addEventListener('compositionend', () => this._resync('insertCompositionText', true));
    // Text is not dragged about inside the box (a drop elsewhere in it
    // would be placed by where the text stood before it was taken out).
    this.addEventListener('dragstart', (e) => e.preventDefault());
    this.addEventListener('paste', (e) => this._paste(e));
    this.addEventListener('copy', (e) => this._copy(e, false));
    this.addEventListener('cut', (e) => this._copy(e, true));
    this.addEventListener('keydown', (e) => boxKey(this, e));
  }

  connectedCallback() {
    document.addEventListener('selectionchange', this._onSelection);
  }

  disconnectedCallback() {
    document.removeEventListener('selectionchange', this._onSelection);
  }

  get value() {
    return this._blocks.join('\n');
  }

  set value(v) {
    this._dropAll();
    this._undo = [];
    this._redo = [];
    this._replaceBlocks(0, this._blocks.length, splitBlocks(lineEnds(String(v ?? ''))));
  }

  _node(text) {
    const el = document.createElement('div');
    el.className = 'gv-box-block';
    this._refill(el, text);
    return el;
  }

  // Whether block element `el` holds only what `_refill` puts in one: a
  // text node, then a line break (either may be missing). An input method
  // may have left other nodes in it.
  _plain(el) {
    const n = el.childNodes;
    if (n.length > 2) return false;
    for (let i = 0; i < n.length; i++) {
      const ok = n[i].nodeType === 3 ? i === 0 : n[i].nodeName === 'BR' && i === n.length - 1;
      if (!ok) return false;
    }
    return true;
  }

  // Makes the plain (or new, empty) block element `el` hold `text`: its
  // line count, the text in one text node, and a line break after it when
  // the last line is empty (it shows only with one). A keystroke changes one
  // block and keeps its text node: the browser then lays out and repaints
  // that text alone, where a new element makes it repaint the whole box and
  // the panel around it.
  _refill(el, text) {
    const lines = String(linesIn(text));
    if (el.style.getPropertyValue('--lines') !== lines) el.style.setProperty('--lines', lines);
    const first = el.firstChild;
    if (first && first.nodeType === 3) {
      if (text === '') first.remove();
      else if (first.data !== text) first.data = text;
    } else if (text !== '') {
      el.insertBefore(document.createTextNode(text), first);
    }
    const br = el.lastChild && el.lastChild.nodeName === 'BR' ? el.lastChild : null;
    if (needsBreak(text) && !br) el.appendChild(document.createElement('br'));
    else if (!needsBreak(text) && br) br.remove();
  }

  // Replaces blocks [from, to) with the texts `list`.
  _replaceBlocks(from, to, list) {
    this._edits++;
    const kids = this.children;
    if (to === from + 1 && list.length === 1 && this._plain(kids[from])) this._refill(kids[from], list[0]);
    else {
      const after = kids[to] || null;
      for (let i = to - 1; i >= from; i--) kids[i].remove();
      if (list.length === 1) this.insertBefore(this._node(list[0]), after);
      else if (list.length) {
        const frag = document.createDocumentFragment();
        for (const t of list) frag.appendChild(this._node(t));
        this.insertBefore(frag, after);
      }
    }
    this._blocks.splice(from, to - from, ...list);
    this._starts.length = this._blocks.length;
    let at = from === 0 ? 0 : this._starts[from - 1] + this._blocks[from - 1].length + 1;
    for (let i = from; i < this._blocks.length; i++) {
      this._starts[i] = at;
      at += this._blocks[i].length + 1;
    }
  }

  _length() {
    return this._blocks.length ? this._starts.at(-1) + this._blocks.at(-1).length : 0;
  }

  // The block holding offset `at` (the first when it is on a boundary).
  _blockAt(at) {
    let lo = 0;
    let hi = this._blocks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this._starts[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // The text offset of a point in the page (a node and an offset in it).
  _offsetOf(node, off) {
    if (node === this) {
      if (off >= this._blocks.length) return this._length();
      return this._starts[off] ?? 0;
    }
    let block = node;
    while (block && block.parentNode !== this) block = block.parentNode;
    if (!block) return 0;
    const i = Array.prototype.indexOf.call(this.children, block);
    if (i < 0) return 0;
    const len = this._blocks[i].length;
    let inBlock = 0;
    if (node.nodeType === 3) inBlock = Math.min(off, len);
    else if (node === block) inBlock = off === 0 ? 0 : len;
    else inBlock = len;
    return this._starts[i] + inBlock;
  }

  // A point in the page for a text offset.
  _pointAt(at) {
    if (!this._blocks.length) return [this, 0];
    const i = this._blockAt(at);
    const el = this.children[i];
    const t = el.firstChild;
    if (t && t.nodeType === 3) return [t, Math.min(at - this._starts[i], t.length)];
    return [el, 0];
  }

  _selection() {
    if (this._all) return [0, this._length()];
    const sel = document.getSelection();
    if (!sel || !sel.rangeCount) return null;
    const r = sel.getRangeAt(0);
    if (!this.contains(r.startContainer) || !this.contains(r.endContainer)) return null;
    return [this._offsetOf(r.startContainer, r.startOffset), this._offsetOf(r.endContainer, r.endOffset)];
  }

  _select(at) {
    const sel = document.getSelection();
    if (!sel) return;
    this._layOutAround(this._blockAt(at));
    const [n, o] = this._pointAt(at);
    sel.collapse(n, o);
    caretIntoView(this);
  }

  // The text of [start, end), read from the blocks it spans.
  _slice(start, end) {
    if (!this._blocks.length) return '';
    const a = this._blockAt(start);
    const b = this._blockAt(end);
    const from = this._starts[a];
    return this._blocks.slice(a, b + 1).join('\n').slice(start - from, end - from);
  }

  // Replaces [start, end) of the text with `text`; only the blocks it
  // touches are made anew.
  _apply(start, end, text) {
    if (!this._blocks.length) {
      this._replaceBlocks(0, 0, splitBlocks(text));
      return;
    }
    const a = this._blockAt(start);
    const b = this._blockAt(end);
    const from = this._starts[a];
    const local = this._blocks.slice(a, b + 1).join('\n');
    let list = splitBlocks(local.slice(0, start - from) + text + local.slice(end - from));
    // Blocks emptied between others still hold the line they stood for.
    if (!list.length && this._blocks.length > b - a + 1) list = [''];
    this._replaceBlocks(a, b + 1, list);
  }

  // One edit by the person: applied, recorded for undo, announced.
  _edit(start, end, text, kind) {
    const removed = this._slice(start, end);
    if (removed === '' && text === '') return;
    const last = this._undo.at(-1);
    // Typing in a run (after the first key, which may have replaced a
    // selection) is one step.
    const typing = kind === 'insertText' && !/\n/.test(text);
    if (typing && removed === '' && last && last.typing && last.start + last.inserted.length === start) {
      last.inserted += text;
    } else if (kind === 'deleteContentBackward' && last && last.kind === kind && text === '' && end === last.start && !/\n/.test(removed)) {
      last.removed = removed + last.removed;
      last.start = start;
    } else {
      this._remember({ start, removed, inserted: text, kind, typing });
    }
    this._redo = [];
    this._dropAll();
    this._apply(start, end, text);
    this._select(start + text.length);
    this._announce(kind, text);
  }

  // A new step of the undo history; what could be redone is gone.
  _remember(step) {
    this._undo.push(step);
    if (this._undo.length > UNDO_LIMIT) this._undo.shift();
    this._redo = [];
  }

  _announce(inputType, data) {
    this.dispatchEvent(new InputEvent('input', { bubbles: true, inputType, data: inputType === 'insertText' ? data : null }));
  }

  undo() {
    this._step(this._undo, this._redo, 'historyUndo');
  }

  redo() {
    this._step(this._redo, this._undo, 'historyRedo');
  }

  // Takes the last step of `from` back (undo) or again (redo) and moves it
  // to `to`: the text it put in is replaced by the text it took out, or the
  // other way round.
  _step(from, to, inputType) {
    const step = from.pop();
    if (!step) return;
    this._dropAll();
    to.push(step);
    const [was, now] = inputType === 'historyUndo' ? [step.inserted, step.removed] : [step.removed, step.inserted];
    this._apply(step.start, step.start + was.length, now);
    this._select(step.start + now.length);
    this._announce(inputType, null);
  }

  _beforeInput(e) {
    const t = e.inputType;
    if (e.isComposing || t === 'insertCompositionText') return;
    if (t === 'historyUndo' || t === 'historyRedo') {
      e.preventDefault();
      if (t === 'historyUndo') this.undo();
      else this.redo();
      return;
    }
    // A selection is taken as it is (WebKit names a range short of it when
    // it reaches into blocks not laid out); the browser's range says how far
    // a deletion from the caret reaches, and where a drop goes.
    const ranges = e.getTargetRanges();
    const r = ranges.length ? ranges[0] : null;
    const sel = this._selection();
    let span = sel;
    if (r && (t === 'insertFromDrop' || !sel || sel[0] === sel[1])) span = [this._offsetOf(r.startContainer, r.startOffset), this._offsetOf(r.endContainer, r.endOffset)];
    if (!span) return;
    // Where the browser names no range for a deletion (between two blocks),
    // the deletion takes the character next to the caret.
    if (span[0] === span[1] && t.startsWith('delete')) span = this._nextTo(span[0], /Backward$/.test(t));
    let text = null;
    if (t === 'insertParagraph' || t === 'insertLineBreak') text = '\n';
    else if (t.startsWith('insert')) {
      if (typeof e.data === 'string') text = e.data;
      else if (e.dataTransfer) text = e.dataTransfer.getData('text/plain');
    } else if (t.startsWith('delete')) text = '';
    // An insertion whose text the page is not given is left to the browser
    // and read back after it.
    if (text === '' && !t.startsWith('delete')) return;
    // Anything else (formatting) does not apply to plain text.
    e.preventDefault();
    if (text === null) return;
    this._edit(span[0], span[1], lineEnds(text), t);
  }

  // The span of the character (a surrogate pair whole) before or after `at`.
  _nextTo(at, backward) {
    const [a, b] = backward ? [Math.max(0, at - 2), at] : [at, Math.min(this._length(), at + 2)];
    const n = b - a === 2 && isPair(this._slice(a, b)) ? 2 : Math.min(1, b - a);
    return backward ? [at - n, at] : [at, at + n];
  }

  // A paste carries its text; one from the keys in WebKitGTK carries nothing
  // at all, and the text is then read from the clipboard through
  // `readClipboard` (a paste holding only files puts nothing in).
  _paste(e) {
    const data = e.clipboardData;
    const text = data ? data.getData('text/plain') : '';
    const bare = !data || data.types.length === 0;
    if (text === '' && bare && !this.readClipboard) return;
    e.preventDefault();
    if (text !== '') this._pasteText(text, this._selection());
    else if (bare && this.readClipboard) {
      const [span, edits] = [this._selection(), this._edits];
      Promise.resolve(this.readClipboard()).then((a) => {
        if (a && a.ok === true && typeof a.text === 'string') this._pasteText(a.text, edits === this._edits ? span : this._selection());
      }, () => {});
    }
  }

  _pasteText(raw, span) {
    const text = lineEnds(raw);
    if (text === '' || (this.refusePaste && this.refusePaste(text))) return;
    const [a, b] = span || [this._length(), this._length()];
    this._edit(a, b, text, 'insertFromPaste');
  }

  _copy(e, cut) {
    const span = this._selection();
    if (!span || !e.clipboardData) return;
    e.preventDefault();
    if (span[0] === span[1]) return;
    e.clipboardData.setData('text/plain', this._slice(span[0], span[1]));
    if (cut) this._edit(span[0], span[1], '', 'deleteByCut');
  }

  _selectAll() {
    const sel = document.getSelection();
    if (!sel) return;
    this._layOutAround(this._blocks.length - 1);
    const [n, o] = this._pointAt(this._length());
    this._all = true;
    this._allAt = [n, o];
    this.classList.add('all');
    sel.collapse(n, o);
  }

  _dropAll() {
    if (!this._all) return;
    this._all = false;
    this._allAt = null;
    this.classList.remove('all');
  }

  // The page's selection moved away from where the whole-text selection
  // left it: the whole text is no longer selected.
  _selectionMoved() {
    if (!this._all) return;
    const sel = document.getSelection();
    const [n, o] = this._allAt;
    if (!sel || !sel.isCollapsed || sel.focusNode !== n || sel.focusOffset !== o) this._dropAll();
  }

  // Block i and the blocks on either side are laid out now, even out of
  // view, so that the browser finds the lines it moves the caret to, and a
  // caret put there stays where it is put (WebKit keeps a caret put in a
  // block not laid out at the block's start). False when they already were.
  _layOutAround(i) {
    const block = this.children[i];
    if (!block || (this._nearAt === i && block.classList.contains('near'))) return false;
    this._nearAt = i;
    for (const el of this.querySelectorAll(':scope > .near')) el.classList.remove('near');
    for (let k = Math.max(0, i - 1); k <= i + 1 && k < this.children.length; k++) this.children[k].classList.add('near');
    void block.getBoundingClientRect();
    return true;
  }

  // Before a key moves the caret by lines: its block laid out, and the
  // selection put again so that the browser reads it from the lines.
  _layOutNear() {
    const sel = document.getSelection();
    if (!sel || !sel.rangeCount || !this.contains(sel.focusNode)) return;
    if (this._layOutAround(this._blockAt(this._offsetOf(sel.focusNode, sel.focusOffset)))) {
      sel.setBaseAndExtent(sel.anchorNode, sel.anchorOffset, sel.focusNode, sel.focusOffset);
    }
  }

  // Ctrl+Home and Ctrl+End (with Shift, the selection reaches there).
  _toEdge(end, extend) {
    const sel = document.getSelection();
    if (!sel) return;
    this._layOutAround(end ? this._blocks.length - 1 : 0);
    const [n, o] = this._pointAt(end ? this._length() : 0);
    if (extend && sel.rangeCount && this.contains(sel.anchorNode)) sel.setBaseAndExtent(sel.anchorNode, sel.anchorOffset, n, o);
    else sel.collapse(n, o);
    if (end) this.scrollTop = this.scrollHeight;
    else this.scrollTop = 0;
    caretIntoView(this);
  }

  // An input event the box did not make itself: the browser changed the
  // blocks (an input method); their text is read back. The event itself
  // goes on to the box's listeners.
  _afterNative(e) {
    if (e.isComposing || !e.isTrusted) return;
    this._resync(e.inputType, false);
  }

  // Reads the blocks' text back from the page after the browser changed
  // them; the change is recorded for undo, the changed blocks are made anew
  // and the caret kept.
  _resync(kind, announce) {
    const els = [...this.children];
    const stray = [...this.childNodes].some((n) => n.nodeType !== 1 || !n.classList.contains('gv-box-block'));
    if (stray) {
      this._readAgain(kind, announce);
      return;
    }
    const read = els.map(readBlock);
    const changed = read.map((t, i) => t !== this._blocks[i] || els[i].childNodes.length !== nodesOf(t));
    if (read.length === this._blocks.length && !changed.includes(true)) return;
    // The caret, as an offset in the text read.
    const sel = document.getSelection();
    let caret = null;
    if (sel && sel.rangeCount && this.contains(sel.focusNode)) {
      let el = sel.focusNode;
      while (el && el.parentNode !== this) el = el.parentNode;
      const i = els.indexOf(el);
      if (i >= 0) {
        const r = document.createRange();
        r.setStart(el, 0);
        r.setEnd(sel.focusNode, sel.focusOffset);
        caret = read.slice(0, i).reduce((n, t) => n + t.length + 1, 0) + r.toString().length;
      }
    }
    const now = read.join('\n');
    const span = changedSpan(this.value, now);
    if (span) this._remember({ ...span, kind, typing: false });
    if (read.length !== this._blocks.length) this._replaceBlocks(0, this._blocks.length, splitBlocks(now));
    else {
      for (let i = read.length - 1; i >= 0; i--) {
        if (changed[i]) this._replaceBlocks(i, i + 1, read[i] === '' && read.length > 1 ? [''] : splitBlocks(read[i]));
      }
    }
    this._select(caret ?? (span ? span.start + span.inserted.length : now.length));
    if (announce) this._announce(kind, null);
  }

  // The browser put text or elements straight into the box (an input method
  // in the empty box): the whole text is read (a block element, or a line
  // break, ends a line) and the blocks made anew.
  _readAgain(kind, announce) {
    let now = '';
    let after = false;
    for (const n of this.childNodes) {
      const block = n.nodeType === 1 && n.nodeName !== 'BR';
      if (now !== '' && (block || after)) now += '\n';
      now += n.nodeType === 3 ? n.data : n.nodeName === 'BR' ? '\n' : readBlock(n);
      after = block;
    }
    const span = changedSpan(this.value, now);
    if (span) this._remember({ ...span, kind, typing: false });
    this.replaceChildren();
    this._blocks = [];
    this._starts = [];
    this._replaceBlocks(0, 0, splitBlocks(now));
    this._select(span ? span.start + span.inserted.length : now.length);
    if (announce) this._announce(kind, null);
  }
}

if (!customElements.get('gv-grid-box')) customElements.define('gv-grid-box', GridBox);
