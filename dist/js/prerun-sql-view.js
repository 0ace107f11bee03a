// SQL read only: the verdict light, the query framed in the verdict colour
// with the flagged words tinted, the note for the agent and every finding.
// All words come from the view model; this module only lays them out.

import { h, clear, say, liveRegion } from './dom.js';
import { sqlView, sortFindings, countsBySeverity, countsLine, findingView } from './prerun-model.js';

export const GLYPHS = Object.freeze({
  green: 'M6 12.5l4 4 8-9',
  red: 'M7 7l10 10M17 7L7 17',
  amber: 'M9 9.2a3 3 0 1 1 4.3 2.7c-.9.5-1.3 1-1.3 2.1M12 17.6v.4',
});

export const MAX_LINES = 4000;

const PRIORITY = { writes: 3, cannot_verify: 2, note: 1 };
const MARK_WORDS = { writes: 'Writes', cannot_verify: 'Cannot verify', note: 'Note' };
const SVG_NS = 'http://www.w3.org/2000/svg';

// Splits a query into drawn lines of segments, each under the mark of
// highest priority that covers it. Marks are swept in order of their
// starts, so the cost follows the drawn text, not pieces times marks.
export function sqlLines(text, marks, maxLines = MAX_LINES) {
  const src = typeof text === 'string' ? text : text == null ? '' : String(text);
  const len = src.length;
  const kept = [];
  (Array.isArray(marks) ? marks : []).forEach((m, order) => {
    if (!m || !Object.hasOwn(PRIORITY, m.kind)) return;
    const start = Math.max(0, Number(m.start));
    const end = Math.min(len, Number(m.end));
    if (!(Number(m.end) > Number(m.start)) || !(Number(m.start) < len) || !(end > start)) return;
    kept.push({ start, end, kind: m.kind, why: m.why == null ? '' : String(m.why), pri: PRIORITY[m.kind], order });
  });
  kept.sort((a, b) => a.start - b.start || a.order - b.order);
  const bounds = [...new Set(kept.flatMap((m) => [m.start, m.end]))].sort((a, b) => a - b);

  let total = 1;
  for (let i = src.indexOf('\n'); i !== -1; i = src.indexOf('\n', i + 1)) total++;

  const lines = [[]];
  let count = 1;
  let pos = 0;
  let nextLf = src.indexOf('\n');
  let b = 0; // next boundary index
  let k = 0; // next mark to enter the active set
  let active = [];
  while (pos < len) {
    if (nextLf !== -1 && nextLf < pos) nextLf = src.indexOf('\n', pos);
    if (nextLf === pos) {
      count++;
      if (count > maxLines) break;
      lines.push([]);
      pos++;
      continue;
    }
    while (b < bounds.length && bounds[b] <= pos) b++;
    let end = nextLf === -1 ? len : nextLf;
    if (b < bounds.length && bounds[b] < end) end = bounds[b];
    // Marks that start at or before this piece join; those that end at or
    // before it leave. Every mark edge is a cut, so a mark in the set covers
    // the whole piece.
    while (k < kept.length && kept[k].start <= pos) active.push(kept[k++]);
    if (active.some((m) => m.end <= pos)) active = active.filter((m) => m.end > pos);
    let win = null;
    for (const m of active) {
      if (!win || m.pri > win.pri || (m.pri === win.pri && m.order < win.order)) win = m;
    }
    const piece = src.slice(pos, end).replace(/\r/g, '');
    pos = end;
    if (piece === '') continue;
    const kind = win ? win.kind : null;
    const why = win ? win.why : null;
    const line = lines[lines.length - 1];
    const last = line[line.length - 1];
    if (last && last.kind === kind && last.why === why) last.text += piece;
    else line.push({ text: piece, kind, why });
  }
  return { lines, total };
}

// The grey marks: one per note finding (a finding without a kind counts as a
// note when it is information only).
export function noteMarks(result) {
  const findings = result && Array.isArray(result.findings) ? result.findings : [];
  const out = [];
  for (const f of findings) {
    if (!f) continue;
    const isNote = f.kind === 'note' || (f.kind == null && f.sev === 'info');
    if (isNote) out.push({ start: f.start, end: f.end, kind: 'note', why: f.why == null ? '' : String(f.why) });
  }
  return out;
}

// Offsets of line starts, for position words without rescanning the text
// once per finding.
function lineStarts(text) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

function lineAt(starts, pos) {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The same words as the view model's "line 3, col 14".
function whereWords(text, starts, start) {
  let pos = Number(start);
  if (!Number.isFinite(pos)) pos = 0;
  pos = Math.min(Math.max(0, Math.floor(pos)), text.length);
  const i = lineAt(starts, pos);
  return `line ${i + 1}, col ${pos - starts[i] + 1}`;
}

function glyph(tone) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', GLYPHS[tone] || GLYPHS.green);
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '2.8');
  path.setAttribute('stroke-linecap', 'round');
  path.setAttribute('stroke-linejoin', 'round');
  svg.appendChild(path);
  return svg;
}

const nextFrame = (cb) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(cb, 16));
const cancelFrame = (id) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id));

// Rows drawn at once, and per frame after that.
const FIRST_ROWS = 300;
const ROWS_PER_FRAME = 1000;
// Lines of the query per block, and the height of one line.
const CODE_BLOCK_LINES = 200;
const LINE_PX = 24;

// A block of `rows` rows that the page lays out only when it comes into
// view; until then it takes the height the rows would have at `rowPx` each.
function rowBlock(rows, rowPx) {
  const block = h('div', { class: 'pr-chunk', role: 'none' });
  block.style.containIntrinsicSize = `auto ${Math.round(rows * rowPx)}px`;
  return block;
}

// Fills a list with one row per item: the first rows at once, the rest a
// batch per frame, so a long result never holds the page up. Each batch is
// a chunk that skips layout while it is off screen (its height guessed from
// `rowPx` until it is first drawn), so a frame costs the same however many
// rows came before. A new fill replaces one still running.
export function listFiller(rowPx) {
  let frame = null;
  function cancel() {
    if (frame !== null) cancelFrame(frame);
    frame = null;
  }
  function fill(list, items, make) {
    cancel();
    clear(list);
    list.dataset.total = String(items.length);
    let i = 0;
    const step = (n) => {
      const end = Math.min(items.length, i + n);
      const chunk = rowBlock(end - i, rowPx);
      for (; i < end; i++) chunk.appendChild(make(items[i]));
      list.appendChild(chunk);
    };
    const more = () => {
      frame = null;
      step(ROWS_PER_FRAME);
      if (i < items.length) frame = nextFrame(more);
    };
    if (items.length) step(FIRST_ROWS);
    if (i < items.length) frame = nextFrame(more);
  }
  return { fill, cancel };
}

export function createSqlResult(ctx) {
  const light = h('span', { class: 'sqlv-light', 'aria-hidden': 'true' });
  const title = h('b', { class: 'sqlv-title' });
  const reason = h('span', { class: 'sqlv-reason' });
  const words = h('p', { class: 'sqlv-words', role: 'status' }, title, ' ', reason);
  const code = h('div', { class: 'sqlv-code' });
  const more = h('p', { class: 'sqlv-more', hidden: true });
  const frame = h('div', { class: 'sqlv-frame', tabindex: '0', role: 'region', 'aria-label': 'The query, flagged words marked' }, code, more);
  const note = h('p', { class: 'sqlv-note', id: 'sqlv-note' });
  const copyBtn = h('button', { class: 'b bp sqlv-copy', type: 'button', 'aria-describedby': 'sqlv-note', text: 'Copy note' });
  const copyMsg = liveRegion(h('p', { class: 'sqlv-copymsg', role: 'status' }));
  const hand = h('div', { class: 'sqlv-hand', hidden: true }, note, h('div', { class: 'sqlv-hand-row' }, copyBtn, copyMsg));
  const list = h('ul', { class: 'sqlv-list', 'aria-labelledby': 'sqlv-dlab' });
  const details = h('div', { class: 'sqlv-details', hidden: true },
    h('h3', { class: 'lab sqlv-dlab', id: 'sqlv-dlab', text: 'Each finding' }), list);
  const el = h('div', { class: 'pr-sqlv tone-green', dataset: { state: '' } },
    h('div', { class: 'sqlv-head' }, light, words), frame, hand, details);

  let noteShown = '';
  let copyGen = 0;
  let firstFlag = null; // start of the first flagged mark last drawn; -1 for none
  let scrollFrame = null;

  function cancelCopy() {
    copyGen++;
    say(copyMsg, '');
  }

  function drawQuery(text, marks) {
    const { lines, total } = sqlLines(text, marks, MAX_LINES);
    const frag = document.createDocumentFragment();
    // Blocks of lines that the page lays out only when they come into view:
    // a 4,000-line query costs the lines on screen, not all of them.
    let block = null;
    lines.forEach((segs, i) => {
      if (i % CODE_BLOCK_LINES === 0) block = frag.appendChild(rowBlock(Math.min(CODE_BLOCK_LINES, lines.length - i), LINE_PX));
      const src = h('span', { class: 'sqlv-src' });
      for (const s of segs) {
        if (s.kind) src.appendChild(h('mark', { class: `sqlv-m k-${s.kind}`, title: s.why || MARK_WORDS[s.kind], text: s.text }));
        else src.appendChild(document.createTextNode(s.text));
      }
      block.appendChild(h('div', { class: 'sqlv-ln' }, h('span', { class: 'sqlv-n', 'aria-hidden': 'true', text: String(i + 1) }), src));
    });
    clear(code).appendChild(frag);
    if (total > lines.length) {
      more.textContent = `Showing the first ${lines.length} of ${total} lines. The verdict covers every line.`;
      more.hidden = false;
    } else {
      more.textContent = '';
      more.hidden = true;
    }
  }

  // Scrolls the frame to the first flagged word, only when that word moved,
  // so typing elsewhere keeps the reader's place.
  function revealFirstFlag(start) {
    if (start === firstFlag) return;
    firstFlag = start;
    if (scrollFrame !== null) cancelFrame(scrollFrame);
    scrollFrame = nextFrame(() => {
      scrollFrame = null;
      const m = code.querySelector('.sqlv-m.k-writes, .sqlv-m.k-cannot_verify');
      if (!m) {
        frame.scrollTop = 0;
        return;
      }
      const fr = frame.getBoundingClientRect();
      const mr = m.getBoundingClientRect();
      if (mr.top >= fr.top && mr.bottom <= fr.bottom) return;
      frame.scrollTop += mr.top - fr.top - frame.clientHeight / 3;
    });
  }

  const findingRows = listFiller(64);

  function drawFindings(result, text) {
    const findings = sortFindings(result.findings);
    const starts = lineStarts(text);
    findingRows.fill(list, findings, (f) => {
      // Positions are worked out here from one table of line starts; the
      // model is handed no text, so it does not rescan it per finding.
      const v = findingView(f, 'sql', '');
      return h('li', { class: `sqlv-item sev-${v.sev}` },
        h('span', { class: 'sqlv-rate', text: v.rating }),
        h('code', { class: 'sqlv-label', text: v.label }),
        h('span', { class: 'sqlv-where', text: whereWords(text, starts, f && f.start) }),
        h('p', { class: 'sqlv-why', text: v.why }));
    });
    details.hidden = findings.length === 0;
  }

  async function copyNote() {
    const text = noteShown;
    const gen = ++copyGen;
    if (!text) return;
    let ok = false;
    try {
      const answer = await ctx.bridge.writeClipboardText(text);
      ok = !!answer && answer.ok === true;
    } catch (e) {
      ok = false;
    }
    if (gen !== copyGen) return;
    if (ok) {
      say(copyMsg, '');
      if (typeof ctx.toast === 'function') ctx.toast('Note copied');
    } else {
      say(copyMsg, 'The note could not be copied.');
    }
  }
  copyBtn.addEventListener('click', copyNote);

  function render(result, text) {
    if (!result) {
      noteShown = '';
      firstFlag = null;
      cancelCopy();
      findingRows.cancel();
      return null;
    }
    const src = typeof text === 'string' ? text : '';
    const v = sqlView(result, src);
    const tone = v.tone === 'red' || v.tone === 'amber' ? v.tone : 'green';
    el.className = `pr-sqlv tone-${tone}`;
    el.dataset.state = v.state || '';
    clear(light).appendChild(glyph(tone));
    title.textContent = String(v.title || '').replace(/\.$/, '');
    reason.textContent = v.reason || '';
    const flagged = Array.isArray(v.marks) ? v.marks : [];
    drawQuery(src, flagged.concat(noteMarks(result)));
    // The model gives the flagged marks sorted by start.
    const first = flagged.length ? Number(flagged[0].start) : -1;
    revealFirstFlag(first);
    const nextNote = v.state === 'read_only' ? '' : String(v.note || '');
    if (nextNote !== noteShown) cancelCopy();
    noteShown = nextNote;
    note.textContent = nextNote;
    hand.hidden = nextNote === '';
    drawFindings(result, src);
    return { counts: countsLine(countsBySeverity(result.findings)) };
  }

  return {
    el,
    label: null,
    render,
    activate() {},
    deactivate() {
      cancelCopy();
    },
  };
}
