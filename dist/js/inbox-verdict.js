// Compact verdicts of the open item: a verdict block (a signal light with a
// word and a line, or for a prompt a small scope-clarity ring with three
// counts) and the item's text with the flagged parts tinted. Every verdict
// word comes from the Pre-Run copy through the Pre-Run view helpers; the
// line splitting, marks and command grouping are theirs too. Item text only
// ever enters the page as text nodes.
//
// Each renderer returns {el, text}: `el` the verdict block, `text` the
// content of the item's text block (the item detail frames it).

import { h } from './dom.js';
import { sqlView, verdictView, shellGroups, promptScore } from './prerun-model.js';
import { sqlLines, noteMarks, GLYPHS } from './prerun-sql-view.js';
import { tokenParts, rowTag, splitWhy } from './prerun-terminal-view.js';
import { promptMarks } from './prerun-prompt-mirror.js';
import { PROMPT_GROUPS, promptScoreCopy } from '../engines/prerun-copy.js';

const SVG = 'http://www.w3.org/2000/svg';
const TONES = new Set(['green', 'amber', 'red']);
const PRIORITY = { red: 3, amber: 2, grey: 1 };
export const RING_R = 52;
const CIRC = 2 * Math.PI * RING_R;

export const lightTone = (tone) => (TONES.has(tone) ? tone : 'neutral');
const noStop = (t) => String(t || '').replace(/\.$/, '');

function svgEl(tag, attrs) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

// Lines of segments {text, group}: each piece of the text takes the group
// of the highest-priority mark covering it (the first on a tie).
export function markedLines(text, marks) {
  const src = typeof text === 'string' ? text : '';
  const len = src.length;
  const kept = (Array.isArray(marks) ? marks : [])
    .filter((m) => m && m.end > m.start && m.start < len && Object.hasOwn(PRIORITY, m.group));
  const cuts = new Set([0, len]);
  for (const m of kept) {
    cuts.add(Math.max(0, m.start));
    cuts.add(Math.min(len, m.end));
  }
  for (let i = src.indexOf('\n'); i !== -1; i = src.indexOf('\n', i + 1)) {
    cuts.add(i);
    cuts.add(i + 1);
  }
  const points = [...cuts].sort((a, b) => a - b);
  // Marks sorted by start join an active set as the walk passes them.
  const order = kept.map((m, i) => ({ m, i })).sort((a, b) => a.m.start - b.m.start || a.i - b.i);
  let k = 0;
  let active = [];
  const lines = [[]];
  for (let p = 0; p + 1 < points.length; p++) {
    const from = points[p];
    const to = points[p + 1];
    if (from >= to) continue;
    if (src[from] === '\n' && to === from + 1) {
      lines.push([]);
      continue;
    }
    while (k < order.length && order[k].m.start <= from) active.push(order[k++]);
    active = active.filter((x) => x.m.end > from);
    let win = null;
    for (const x of active) {
      if (x.m.end < to) continue;
      if (!win || PRIORITY[x.m.group] > PRIORITY[win.m.group] || (PRIORITY[x.m.group] === PRIORITY[win.m.group] && x.i < win.i)) win = x;
    }
    const piece = src.slice(from, to).replace(/\r/g, '');
    if (piece === '') continue;
    const group = win ? win.m.group : null;
    const line = lines[lines.length - 1];
    const last = line[line.length - 1];
    if (last && last.group === group) last.text += piece;
    else line.push({ text: piece, group });
  }
  return lines;
}

// The terminal rows: flagged commands first, then the routine ones.
export function shellRows(result, body) {
  const groups = shellGroups(result, body);
  const row = (it, flagged) => {
    const parts = tokenParts(it, body);
    const tag = flagged ? (it.kind || (it.sev === 'block' ? 'destructive' : 'local')) : rowTag(it);
    return {
      line: it.line, command: it.command, before: parts.before, token: parts.token, after: parts.after,
      sev: it.sev, tag, head: flagged ? splitWhy(it.why).head : '', flagged,
    };
  };
  return [...groups.flagged.map((it) => row(it, true)), ...groups.folded.map((it) => row(it, false))];
}

export function renderLight(tone) {
  const t = lightTone(tone);
  const el = h('span', { class: 'ibd-light', 'aria-hidden': 'true', dataset: { tone: t } });
  if (t !== 'neutral') {
    const svg = svgEl('svg', {
      viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '2.6',
      'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false',
    });
    svg.appendChild(svgEl('path', { d: GLYPHS[t] || GLYPHS.amber }));
    el.appendChild(svg);
  }
  return el;
}

export function renderLightBlock(tone, word, line) {
  const t = lightTone(tone);
  return h('div', { class: 'ibd-verdict', dataset: { tone: t } }, renderLight(t),
    h('div', { class: 'ibd-words' },
      h('p', { class: 'ibd-word', text: word || '' }),
      line === undefined || line === null ? null : h('p', { class: 'ibd-line', text: line })));
}

const ZWSP = '\u200b';

function numbered(n, content) {
  const tx = h('span', { class: 'ibd-tx' });
  const empty = Array.isArray(content) ? content.length === 0 : content === '';
  if (empty) tx.appendChild(document.createTextNode(ZWSP));
  else if (Array.isArray(content)) for (const c of content) tx.appendChild(c);
  else tx.appendChild(document.createTextNode(content));
  return h('div', { class: 'ibd-ln' }, h('span', { class: 'ibd-no', 'aria-hidden': 'true', text: String(n) }), tx);
}

const bodyText = (b) => (typeof b === 'string' ? b : '');

export function renderPlainText(body) {
  const box = h('div', { class: 'ibd-lines' });
  bodyText(body).replace(/\r/g, '').split('\n').forEach((line, i) => box.appendChild(numbered(i + 1, line)));
  return box;
}

export function renderSqlCompact(body, result, tone) {
  const text = bodyText(body);
  const view = sqlView(result || null, text);
  const el = renderLightBlock(tone || view.tone, noStop(view.title), view.reason || '');
  const { lines, total } = sqlLines(text, [...view.marks, ...noteMarks(result)]);
  const box = h('div', { class: 'ibd-lines ibd-sql' });
  lines.forEach((segs, i) => {
    box.appendChild(numbered(i + 1, segs.map((s) => (s.kind
      ? h('mark', { class: 'ibd-m', title: s.why || null, dataset: { k: s.kind } }, s.text)
      : document.createTextNode(s.text)))));
  });
  if (lines.length < total) box.dataset.cut = String(total);
  return { el, text: box };
}

export function renderShellCompact(body, result, tone) {
  const text = bodyText(body);
  const view = verdictView('shell', result || null);
  const el = renderLightBlock(tone || (view.tone === 'grey' ? 'green' : view.tone), noStop(view.title), view.text || '');
  const rows = shellRows(result, text);
  if (rows.length === 0) return { el, text: renderPlainText(text) };
  const list = h('ol', { class: 'ibd-lines ibd-cmds' });
  for (const r of rows) {
    const token = r.token === '' ? null
      : r.flagged ? h('mark', { class: 'ibd-m', dataset: { k: r.sev === 'block' ? 'writes' : 'cannot_verify' } }, r.token)
        : r.token;
    list.appendChild(h('li', { class: `ibd-ln ibd-cmd${r.flagged ? ' ibd-flag' : ''}`, dataset: { sev: r.sev || 'info' } },
      h('span', { class: 'ibd-no', 'aria-hidden': 'true', text: String(r.line) }),
      h('span', { class: 'ibd-tx' }, r.before, token, r.after),
      h('span', { class: 'ibd-sm', text: r.tag }),
      r.head ? h('span', { class: 'ibd-why', text: r.head }) : null));
  }
  return { el, text: list };
}

export function renderPromptCompact(body, result, tone) {
  const text = bodyText(body);
  const score = promptScore(result || null) || { score: 0, tone: 'amber', red: 0, amber: 0, grey: 0 };
  const ringTone = tone === 'red' ? 'red' : score.tone;
  const copy = promptScoreCopy(score);
  const svg = svgEl('svg', { viewBox: '0 0 132 132', 'aria-hidden': 'true', focusable: 'false' });
  svg.appendChild(svgEl('circle', { class: 'ibd-track', cx: 66, cy: 66, r: RING_R, fill: 'none', 'stroke-width': 9 }));
  if (score.score > 0) {
    svg.appendChild(svgEl('circle', {
      class: 'ibd-arc', cx: 66, cy: 66, r: RING_R, fill: 'none', 'stroke-width': 9, 'stroke-linecap': 'round',
      transform: 'rotate(-90 66 66)',
      'stroke-dasharray': `${((score.score / 100) * CIRC).toFixed(1)} ${CIRC.toFixed(1)}`,
    }));
  }
  const ring = h('div', {
    class: 'ibd-ring', role: 'img', 'aria-label': `${copy.title} ${score.score} of 100`, dataset: { tone: ringTone },
  }, svg, h('span', { class: 'ibd-score', 'aria-hidden': 'true', text: String(score.score) }));
  const counts = h('div', { class: 'ibd-counts' }, PROMPT_GROUPS.map((g) => {
    const n = Number(score[g.id]) || 0;
    return h('p', { class: 'ibd-count', dataset: n === 0 ? { group: g.id, zero: 'true' } : { group: g.id } },
      h('span', { class: 'ibd-count-n', text: String(n) }), h('span', { class: 'ibd-count-l', text: g.label }));
  }));
  const el = h('div', { class: 'ibd-verdict ibd-prompt', dataset: { tone: lightTone(ringTone) } }, ring,
    h('div', { class: 'ibd-words' }, h('p', { class: 'ibd-word', text: copy.title }), counts));
  const box = h('div', { class: 'ibd-lines ibd-prose' });
  markedLines(text, promptMarks(result || null)).forEach((segs, i) => {
    box.appendChild(numbered(i + 1, segs.map((s) => (s.group
      ? h('mark', { class: 'ibd-m', dataset: { g: s.group } }, s.text)
      : document.createTextNode(s.text)))));
  });
  return { el, text: box };
}

export function renderCompact(check, body) {
  const c = check && typeof check === 'object' ? check : {};
  if (c.mode === 'sql') return renderSqlCompact(body, c.result, c.tone);
  if (c.mode === 'shell') return renderShellCompact(body, c.result, c.tone);
  return renderPromptCompact(body, c.result, c.tone);
}
