// Terminal commands, "Flagged first": a verdict line, a strip of counts by
// kind of command, every flagged command opened and the routine ones folded
// into one-line rows. Words come from the view model.

import { h, clear, plural } from './dom.js';
import { shellGroups, verdictView } from './prerun-model.js';
import { listFiller } from './prerun-sql-view.js';

export const TERMINAL_KINDS = Object.freeze([
  Object.freeze({ id: 'reads', label: 'Reads', always: true }),
  Object.freeze({ id: 'local', label: 'Local writes', always: true }),
  Object.freeze({ id: 'sensitive', label: 'Prints secrets', always: false }),
  Object.freeze({ id: 'network', label: 'Network', always: true }),
  Object.freeze({ id: 'destructive', label: 'Destructive', always: true }),
  Object.freeze({ id: 'unknown', label: 'Unknown', always: false }),
]);

const KIND_IDS = new Set(TERMINAL_KINDS.map((k) => k.id));
const rank = (sev) => (sev === 'block' ? 0 : sev === 'warn' ? 1 : sev == null ? 3 : 2);
const sevClass = (sev) => (sev === 'block' ? 'sev-block' : sev === 'warn' ? 'sev-warn' : 'sev-info');

// The first sentence of an explanation and the rest. A sentence ends at a
// . ! or ? with something before it, then white space, then a letter, a
// quote, an opening parenthesis, a backtick, $ or ~; so "src/app.js" or
// ".env" never ends one.
export function splitWhy(why) {
  const t = why == null ? '' : String(why).trim();
  for (let i = 1; i < t.length; i++) {
    const c = t[i];
    if (c !== '.' && c !== '!' && c !== '?') continue;
    let j = i + 1;
    while (j < t.length && /\s/.test(t[j])) j++;
    if (j === i + 1 || j >= t.length) continue;
    if (/[A-Za-z"'(`$~]/.test(t[j])) return { head: t.slice(0, i + 1), rest: t.slice(j).trim() };
  }
  return { head: t, rest: '' };
}

// A command cut around its risky token.
export function tokenParts(item, text) {
  const command = item && item.command != null ? String(item.command) : '';
  const whole = { before: command, token: '', after: '' };
  if (!item) return whole;
  const ts = item.tokenStart;
  const te = item.tokenEnd;
  if (typeof ts !== 'number' || typeof te !== 'number' || !Number.isFinite(ts) || !Number.isFinite(te) || !(te > ts)) return whole;
  const src = typeof text === 'string' ? text : '';
  const token = src.slice(ts, te);
  if (token === '') return whole;
  let at = -1;
  if (typeof item.start === 'number' && command !== '' && src.startsWith(command, item.start)) {
    const rel = ts - item.start;
    if (rel >= 0 && rel + token.length <= command.length) at = rel;
  }
  if (at < 0) at = command.indexOf(token);
  if (at < 0) return whole;
  return { before: command.slice(0, at), token, after: command.slice(at + token.length) };
}

// The tag word of a routine row. A network command that only reads, or a
// program the rater does not know, is not called "local".
export function rowTag(item) {
  if (!item) return 'local';
  if (item.kind === 'network') return 'network';
  if (item.kind === 'unknown') return 'unknown';
  if (item.tag) return String(item.tag);
  return item.sev === 'info' ? 'reads' : 'local';
}

const itemsOf = (groups) => [
  ...(groups && Array.isArray(groups.flagged) ? groups.flagged : []),
  ...(groups && Array.isArray(groups.folded) ? groups.folded : []),
];

// Commands by kind, as the findings say: each command counts once (every
// command of a pipeline, and one inside another's substitution, on its
// own), under the kind of its worst finding, so `curl … | sh` counts a
// network command and a shell that runs what it fetched, not one pipeline
// under a single kind. A finding without a known kind counts as a read
// (grey) or a local write (any other severity).
export function kindCounts(findings) {
  const out = {};
  for (const k of TERMINAL_KINDS) out[k.id] = { n: 0, sev: null };
  const worst = new Map();
  for (const f of Array.isArray(findings) ? findings : []) {
    if (!f || typeof f !== 'object') continue;
    const key = f.cmdStart !== undefined && f.cmdEnd !== undefined ? `c:${f.cmdStart}:${f.cmdEnd}` : `s:${f.start}:${f.end}`;
    const seen = worst.get(key);
    if (!seen || rank(f.sev) < rank(seen.sev)) worst.set(key, f);
  }
  for (const f of worst.values()) {
    const id = KIND_IDS.has(f.kind) ? f.kind : f.sev === 'info' ? 'reads' : 'local';
    const c = out[id];
    c.n++;
    if (rank(f.sev) < rank(c.sev)) c.sev = f.sev;
  }
  return out;
}

export function terminalCountsLine(groups) {
  const items = itemsOf(groups).filter(Boolean);
  if (items.length === 0) return '';
  let red = 0;
  let amber = 0;
  let grey = 0;
  for (const it of items) {
    if (it.sev === 'block') red++;
    else if (it.sev === 'warn') amber++;
    else grey++;
  }
  const parts = [];
  if (red) parts.push(`${red} red`);
  if (amber) parts.push(`${amber} amber`);
  if (grey) parts.push(`${grey} grey`);
  return `${plural(items.length, 'command')}: ${parts.join(', ')}`;
}

function lineStarts(text) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

function lineOf(starts, pos) {
  let p = Number(pos);
  if (!Number.isFinite(p) || p < 0) p = 0;
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= p) lo = mid;
    else hi = mid - 1;
  }
  return lo + 1;
}

// The model's groups, with line numbers taken from one table of line starts
// (the same numbers as the model's, found without rescanning the text once
// per command).
function groupsFor(result, text) {
  const g = shellGroups(result, '');
  const starts = lineStarts(text);
  for (const it of itemsOf(g)) if (it) it.line = lineOf(starts, Math.min(Number(it.start) || 0, text.length));
  return g;
}

export function createTerminalResult() {
  const vTitle = h('b', { class: 'shv-vtitle' });
  const vText = h('span', { class: 'shv-vtext' });
  const verdict = h('p', { class: 'shv-verdict tone-grey', role: 'status' }, vTitle, ' ', vText);
  const kinds = h('ul', { class: 'shv-kinds', 'aria-label': 'Commands by kind' });
  const flaggedHead = h('h3', { class: 'lab shv-sec', hidden: true });
  const nothing = h('p', { class: 'shv-nothing', text: 'Nothing to look at.', hidden: true });
  const flaggedList = h('ol', { class: 'shv-flagged', 'aria-label': 'Commands to look at, red first', hidden: true });
  const foldedHead = h('h3', { class: 'lab shv-sec', hidden: true });
  const foldedList = h('ol', { class: 'shv-folded', 'aria-label': 'Routine commands, in order', hidden: true });
  const el = h('div', { class: 'pr-shv' }, verdict, kinds, flaggedHead, nothing, flaggedList, foldedHead, foldedList);
  const flaggedRows = listFiller(106);
  const foldedRows = listFiller(40);

  function flaggedItem(item, text) {
    const parts = tokenParts(item, text);
    const { head, rest } = splitWhy(item.why);
    return h('li', { class: `shv-item ${sevClass(item.sev)}` },
      h('div', { class: 'shv-cmdrow' },
        h('code', { class: 'shv-cmd' }, parts.before, parts.token ? h('mark', { class: 'shv-tok', text: parts.token }) : null, parts.after),
        h('span', { class: 'shv-line', text: `line ${item.line}` })),
      h('p', { class: 'shv-why', text: head }),
      rest ? h('p', { class: 'shv-rest', text: rest }) : null);
  }

  function foldedRow(item) {
    const command = item.command == null ? '' : String(item.command);
    const why = item.why == null ? '' : String(item.why);
    return h('li', { class: `shv-row ${sevClass(item.sev)}`, title: `Line ${item.line}: ${command}\n${why}` },
      h('span', { class: 'shv-dot', 'aria-hidden': 'true' }),
      h('code', { class: 'shv-rcmd', text: command }),
      h('span', { class: 'shv-tag', text: rowTag(item) }),
      h('span', { class: 'shv-rwhy', text: why }),
      h('span', { class: 'sr-only', text: `, line ${item.line}` }));
  }

  function render(result, text) {
    if (!result) {
      flaggedRows.cancel();
      foldedRows.cancel();
      return null;
    }
    const src = typeof text === 'string' ? text : '';
    const groups = groupsFor(result, src);
    const flagged = groups.flagged || [];
    const folded = groups.folded || [];
    if (flagged.length + folded.length === 0) {
      flaggedRows.cancel();
      foldedRows.cancel();
      return null;
    }

    // Only rewritten when it changed, so the status line is not announced
    // again on every keystroke.
    const v = verdictView('shell', result);
    const cls = `shv-verdict tone-${v.tone}`;
    if (verdict.className !== cls) verdict.className = cls;
    if (vTitle.textContent !== v.title) vTitle.textContent = v.title;
    if (vText.textContent !== v.text) vText.textContent = v.text;

    const counts = kindCounts(result.findings);
    const kindFrag = document.createDocumentFragment();
    for (const k of TERMINAL_KINDS) {
      const c = counts[k.id];
      if (!k.always && c.n === 0) continue;
      kindFrag.appendChild(h('li', { class: `shv-kind ${c.n ? sevClass(c.sev) : 'is-off'}` },
        h('span', { class: 'shv-dot', 'aria-hidden': 'true' }),
        h('span', { class: 'shv-kind-name', text: k.label }),
        ' ',
        h('span', { class: 'shv-kind-n', text: String(c.n) })));
    }
    clear(kinds).appendChild(kindFrag);

    flaggedHead.textContent = flagged.length ? `${flagged.length} to look at` : '';
    flaggedHead.hidden = flagged.length === 0;
    nothing.hidden = flagged.length !== 0;
    flaggedRows.fill(flaggedList, flagged, (item) => flaggedItem(item, src));
    flaggedList.hidden = flagged.length === 0;

    foldedHead.textContent = folded.length ? plural(folded.length, 'routine step') : '';
    foldedHead.hidden = folded.length === 0;
    // Every row shares the same columns: the command column is as wide as
    // the longest command (in characters of the monospaced face, up to 45 %
    // of the list) and the tag column as the longest tag.
    let cmdCh = 1;
    let tagCh = 1;
    for (const item of folded) {
      for (const part of String(item.command == null ? '' : item.command).split('\n')) cmdCh = Math.max(cmdCh, part.length);
      tagCh = Math.max(tagCh, rowTag(item).length);
    }
    foldedList.style.setProperty('--shv-cmd-ch', String(cmdCh));
    foldedList.style.setProperty('--shv-tag-ch', String(tagCh));
    foldedRows.fill(foldedList, folded, foldedRow);
    foldedList.hidden = folded.length === 0;

    return { counts: terminalCountsLine(groups) };
  }

  return { el, label: null, render, activate() {}, deactivate() {} };
}
