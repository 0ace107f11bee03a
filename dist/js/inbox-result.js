// The Result section of the open item. A result the person pasted, picked
// from a file or got back from a runner is held in the page's memory only,
// examined by the redaction gate, until it is attached, approved or
// dropped; once attached, a card shows what went to the agent, where the
// file lies and the chat line to paste. This module reads the clipboard and
// picked files and builds elements and records; the item detail calls the
// store with what it builds. Result text enters the page as text nodes only.

import { h } from './dom.js';
import { COPY, errorLine } from './inbox-copy.js';
import { RESULT_MAX, refKey, itemRef } from './inbox-model.js';
import {
  makeGate, defaultIncluded, gateRows, riskyRows, summary, metaLine, gateOutput, redactionRecord, attachedCard,
  toggleIncluded, nothingKept, HIGH,
} from './inbox-gate.js';
import { CLIP_LINES } from './prerun-view.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const noun = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const isCount = (v) => Number.isSafeInteger(v) && v >= 0;
const HIDDEN_PHASES = new Set(['waiting', 'sent', 'approved', 'running']);
const SHOWN_PHASES = new Set(['cooling', 'copied', 'done', 'review']);

export function memEntry(type, text, source, settingsRedactor, by) {
  const gate = makeGate(type, text, settingsRedactor || null);
  return {
    text, source, by: typeof by === 'string' ? by : null, gate, included: defaultIncluded(gate), redactionOn: true,
  };
}

export function pastedCtx(entry) {
  if (!isObj(entry)) return null;
  return {
    redactionOn: entry.redactionOn !== false,
    risky: riskyRows(entry.gate, entry.included).length > 0,
    empty: nothingKept(entry.gate, entry.included, entry.redactionOn !== false),
  };
}

export function toggleRow(entry, key) {
  const next = toggleIncluded(entry.gate, entry.included, key);
  return next === entry.included ? entry : { ...entry, included: next };
}

export function sourceWord(entry) {
  if (!isObj(entry)) return '';
  if (entry.source === 'runner') return entry.by || 'runner';
  return entry.source;
}

export function attachArgs(item, entry, approve, agent) {
  const out = gateOutput(entry.gate, entry.text, entry.included, entry.redactionOn, agent);
  const n = entry.gate ? entry.gate.n : null;
  return {
    agent: item.agent,
    id: item.id,
    text: out.text,
    ext: out.ext,
    source: entry.source,
    redaction: { ...redactionRecord(entry.gate, entry.included, entry.redactionOn, agent), count: isCount(n) ? n : null },
    approve: approve === true,
  };
}

export const chatLine = (agent, id, sha256) => `inbox result ${agent} #${id} ${String(sha256 || '').slice(0, 8)}`;

function resultSourceWord(result) {
  if (result.source === 'file') return 'from file';
  if (result.source === 'runner') return result.by && result.by !== 'me' ? result.by : 'runner';
  return 'pasted';
}

export function cardFromResult(result, agent, id) {
  const rec = isObj(result.redaction) ? result.redaction : { tool: 'off', summary: '', rows: [] };
  const rows = Array.isArray(rec.rows) ? rec.rows : [];
  const kept = rows.filter((r) => r.included === true);
  const out = rows.length - kept.length;
  const off = rec.tool === 'off';
  const risky = kept.some((r) => r.sensitivity === HIGH);
  const grid = rec.tool === 'grid' || (off && (result.ext === 'tsv' || result.ext === 'csv'));
  const clean = !off && !risky;
  const count = isCount(rec.count) ? rec.count : null;
  const title = off ? 'Attached without redaction'
    : risky ? `Copy attached, with sensitive ${grid ? 'columns' : 'kinds'}` : 'Clean copy attached';
  const word = resultSourceWord(result);
  let line;
  let meta;
  if (grid) {
    const head = count !== null ? `${noun(count, 'row')}, ` : '';
    if (rows.length > 0) {
      const shown = off ? rows : kept;
      if (shown.length > 0) {
        line = `${head}${noun(shown.length, 'column')}: ${shown.map((r) => r.name).join(', ')}.`;
        if (!off && out > 0) line += ` ${out} stripped.`;
      } else {
        line = `${head}no columns.${out > 0 ? ` ${out} stripped.` : ''}`;
      }
    } else {
      line = off ? 'Not checked.' : rec.summary || '';
    }
    meta = word + (count !== null ? `, ${noun(count, 'row')}` : '') + (rows.length > 0 ? `, ${noun(rows.length, 'column')}` : '');
  } else {
    line = (count !== null ? `${noun(count, 'line')}. ` : '') + (off ? 'Not checked.' : rec.summary || '');
    meta = word + (count !== null ? `, ${noun(count, 'line')}` : '');
  }
  const path = result.path || `results/${agent}/${id}.${result.ext}`;
  return {
    title, line: line.trim(), meta, stripe: clean ? 'green' : 'amber', path: COPY.onThisMac(path),
    chat: chatLine(agent, id, result.sha256),
  };
}

export function cardOf(item, cards) {
  const result = isObj(item) && item.step ? item.step.result : null;
  if (!result) return null;
  const card = cardFromResult(result, item.agent, item.id);
  const mem = cards && typeof cards.get === 'function' ? cards.get(refKey(itemRef(item))) : null;
  if (mem && mem.sha256 === result.sha256 && mem.card) return { ...card, title: mem.card.title, stripe: mem.card.stripe };
  return card;
}

const HIDE = Object.freeze({ section: false, gate: false, sum: false, raw: false, switch: false, attached: false, meta: false });

export function resultParts(item, phase, entry) {
  if (!isObj(item) || item.gone || HIDDEN_PHASES.has(phase)) return HIDE;
  const held = isObj(entry);
  const has = Boolean(item.step && item.step.result);
  if (!held && !has && !SHOWN_PHASES.has(phase)) return HIDE;
  const on = held && entry.redactionOn !== false;
  return {
    section: true, gate: on, sum: on, raw: held && !on, switch: held, attached: !held && has, meta: held,
  };
}

export const foldable = (item, entry) => isObj(item) && !item.gone && (isObj(entry) || Boolean(item.step && item.step.result));

export const isFolded = (item, entry, unfolded) =>
  foldable(item, entry) && !(unfolded && unfolded.has(refKey(itemRef(item))));

const utf8Length = (text) => new TextEncoder().encode(text).length;

export async function readFileText(file) {
  if (!file || typeof file.size !== 'number') return { ok: false, error: 'file_not_text' };
  if (file.size > RESULT_MAX) return { ok: false, error: 'too_large' };
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    return { ok: false, error: 'file_not_text' };
  }
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: false }).decode(bytes);
  } catch (e) {
    return { ok: false, error: 'file_not_text' };
  }
  if (text === '') return { ok: false, error: 'file_not_text' };
  return { ok: true, text };
}

export async function readClipboard(bridge) {
  let answer;
  try {
    answer = await bridge.readClipboardText();
  } catch (e) {
    answer = { ok: false, reason: 'unreadable' };
  }
  const a = isObj(answer) ? answer : { ok: false, reason: 'unreadable' };
  if (a.ok === true && typeof a.text === 'string' && a.text.trim() !== '') {
    if (a.text.length > RESULT_MAX / 3 && utf8Length(a.text) > RESULT_MAX) return { ok: false, line: errorLine('too_large') };
    return { ok: true, text: a.text };
  }
  const reason = typeof a.reason === 'string' && Object.hasOwn(CLIP_LINES, a.reason) ? a.reason : a.ok === true ? 'empty' : 'unreadable';
  return { ok: false, line: CLIP_LINES[reason] };
}

export function cardForEntry(entry, agent) {
  const c = attachedCard(entry.gate, entry.included, entry.redactionOn, agent);
  return { title: c.title, line: c.line, stripe: c.stripe };
}

function knob(on) {
  return h('span', { class: 'ibd-sw', 'aria-hidden': 'true', dataset: { on: String(on) } });
}

function gateList(o, rows, kind) {
  const out = [];
  const fold = o.fold;
  if (rows.length > 0 && fold) {
    const high = rows.filter((r) => r.sensitivity === HIGH && !r.included).length;
    out.push(h('button', {
      class: 'ibd-gate-fold', type: 'button', 'aria-expanded': String(!!fold.open), dataset: { act: 'fold' },
      onClick: () => fold.toggle(),
    }, h('span', { class: 'ibd-gate-fold-l', text: fold.open ? COPY.gateHide : COPY.gateReview(rows.length, kind, high) })));
  }
  if (rows.length > 0) {
    out.push(h('ul', { class: 'ibd-gate', 'aria-label': COPY.tool[kind] || '', hidden: fold && !fold.open },
      rows.map((r) => h('li', null, h('button', {
        class: 'ibd-gate-row', type: 'button', role: 'switch', 'aria-checked': String(r.included),
        'aria-label': r.included ? COPY.included(r.name) : COPY.stripped(r.name),
        dataset: { name: r.name, key: r.key, level: r.sensitivity === HIGH ? 'high' : 'low', ...(r.included ? {} : { out: 'true' }) },
        onClick: () => o.onRow(r.key),
      }, knob(r.included), h('span', { class: 'ibd-gate-name', text: r.name }), h('span', { class: 'ibd-gate-hint', text: r.hint }),
      h('span', { class: 'ibd-lv' }, h('span', { class: 'ibd-lv-dot', 'aria-hidden': 'true' }), r.sensitivity === HIGH ? COPY.high : COPY.low))))));
  }
  return out;
}

export function buildResult(o) {
  const { entry, parts, card } = o;
  const held = isObj(entry);
  const pre = !held && !parts.attached && o.pre ? o.pre : null;
  const on = held ? entry.redactionOn !== false : pre ? pre.on !== false : false;
  const kind = held ? (entry.gate && entry.gate.kind === 'grid' ? 'grid' : 'text') : pre ? pre.kind : 'text';
  let meta = null;
  if (parts.meta && held) meta = metaLine(sourceWord(entry), entry.gate);
  else if (parts.attached && card) meta = card.meta;
  const head = h('p', { class: 'ibd-result-head' },
    h('span', { class: 'ibd-lab', text: COPY.result }),
    meta ? h('span', { class: 'ibd-meta', text: meta }) : null,
    h('span', { class: 'sp' }),
    parts.switch || pre ? h('button', {
      class: 'ibd-switch', type: 'button', role: 'switch', 'aria-checked': String(on), dataset: { act: 'switch' },
      onClick: () => o.onSwitch(),
    }, knob(on), h('span', { class: 'ibd-switch-l', text: COPY.switchLabel(kind, on) })) : null);
  const kids = [head];
  if (parts.gate && held) {
    const rows = gateRows(entry.gate, entry.included);
    kids.push(...gateList(o, rows, kind));
    const risky = rows.some((r) => r.included && r.sensitivity === HIGH);
    kids.push(h('p', { class: 'ibd-sum', dataset: risky ? { tone: 'amber' } : null, text: summary(entry.gate, entry.included, o.agent) }));
  }
  if (parts.raw) {
    kids.push(h('p', { class: 'ibd-raw' }, h('span', { class: 'ibd-raw-dot', 'aria-hidden': 'true' }), COPY.rawWarn(o.agent)));
  }
  if (parts.attached && card) {
    kids.push(h('div', { class: 'ibd-attached', dataset: { stripe: card.stripe } },
      h('p', { class: 'ibd-att-title', text: card.title }),
      card.line ? h('p', { class: 'ibd-att-line', text: card.line }) : null,
      h('p', { class: 'ibd-att-path mono', text: card.path })));
    kids.push(h('p', { class: 'ibd-chip-row' }, h('span', { class: 'ibd-chip mono', text: card.chat })));
  }
  if (o.actions && o.actions.length > 0) kids.push(h('div', { class: 'ibd-ractions' }, o.actions.map((a) => o.button(a))));
  return h('section', { class: 'ibd-result', 'aria-label': COPY.result }, kids);
}
