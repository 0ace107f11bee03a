// The text side of the grid box (grid-box.js): how a text is cut into blocks
// of whole lines, how a block's text is read back from the page, the span
// two texts differ in, and scrolling the box to its caret. Pure functions,
// apart from `readBlock` and `caretIntoView`.

// Lines per block: a block out of view is not laid out, and one in view is
// laid out whole.
export const BLOCK_LINES = 200;

// Line ends as a text area reads them: CR LF and a lone CR are "\n".
export const lineEnds = (t) => t.replace(/\r\n?/g, '\n');

// A surrogate pair, which is one character.
export const isPair = (t) => /^[\uD800-\uDBFF][\uDC00-\uDFFF]$/.test(t);

// Blocks of at most BLOCK_LINES whole lines; the blocks of a text joined by
// "\n" give the text back. An empty text has no block.
export function splitBlocks(text) {
  if (text === '') return [];
  const out = [];
  let from = 0;
  for (;;) {
    let at = from - 1;
    for (let n = 0; n < BLOCK_LINES; n++) {
      at = text.indexOf('\n', at + 1);
      if (at === -1) break;
    }
    if (at === -1) {
      out.push(text.slice(from));
      return out;
    }
    out.push(text.slice(from, at));
    from = at + 1;
  }
}

export function linesIn(t) {
  let n = 1;
  for (let i = t.indexOf('\n'); i !== -1; i = t.indexOf('\n', i + 1)) n++;
  return n;
}

// Whether a block's last line is empty: it then shows only with a line
// break element after the text.
export const needsBreak = (t) => t === '' || t.endsWith('\n');

// The nodes the box puts in a block of this text: the text node (none for
// an empty text) and the line break `needsBreak` asks for.
export const nodesOf = (t) => (t === '' ? 0 : 1) + (needsBreak(t) ? 1 : 0);

// A block's text as the page holds it after the browser changed it: a line
// break element is "\n", except the last one, which only shows an empty
// last line.
export function readBlock(el) {
  let t = '';
  for (const n of el.childNodes) {
    if (n.nodeName === 'BR') t += n === el.lastChild ? '' : '\n';
    else t += n.textContent;
  }
  return t;
}

// The one span that turns `was` into `now`: {start, removed, inserted},
// with the longest common start and end left out; null when they are equal.
export function changedSpan(was, now) {
  if (was === now) return null;
  let p = 0;
  while (p < was.length && p < now.length && was[p] === now[p]) p++;
  let q = 0;
  while (q < was.length - p && q < now.length - p && was[was.length - 1 - q] === now[now.length - 1 - q]) q++;
  return { start: p, removed: was.slice(p, was.length - q), inserted: now.slice(p, now.length - q) };
}

// Scrolls the box so that the caret (the selection's first line box) shows,
// with a margin.
export function caretIntoView(box) {
  const sel = document.getSelection();
  if (!sel || !sel.rangeCount) return;
  const n = sel.focusNode;
  const r = sel.getRangeAt(0).getClientRects()[0] || (n.nodeType === 1 ? n : n.parentElement).getBoundingClientRect();
  if (!r) return;
  const b = box.getBoundingClientRect();
  const pad = 12;
  if (r.bottom > b.bottom - pad) box.scrollTop += r.bottom - b.bottom + pad;
  else if (r.top < b.top + pad) box.scrollTop -= b.top + pad - r.top;
  if (r.right > b.right - pad) box.scrollLeft += r.right - b.right + pad;
  else if (r.left < b.left + pad) box.scrollLeft -= b.left + pad - r.left;
}
