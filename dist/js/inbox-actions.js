// The page's statement of the item state machine, the buttons an open item
// offers (at most one filled), the ids a run's bulk approval would send, and
// the reducers that turn key presses in the Inbox tab into selections and
// button presses. The page never changes an item itself: every button calls a
// native command, whose rule decides what is done; the page's rule (stricter
// where verdict tones count) decides what is offered.

import { isObject, timeOf } from './inbox-constants.js';
import { phase as phaseAt, undoable as undoableAt } from './inbox-listing.js';
import { COPY } from './inbox-copy.js';

const ctxOf = (c) => (isObject(c) ? c : {});
const isRunner = (runBy) => typeof runBy === 'string' && runBy !== '' && runBy !== 'me';

const row = (event, from, to, guard) => Object.freeze({ from: Object.freeze(from), event, to, ...(guard ? { guard } : {}) });

export const TRANSITIONS = Object.freeze([
  row('COPY', ['waiting'], 'copied'),
  row('COPY_AGAIN', ['copied'], 'copied'),
  row('DONE', ['waiting', 'copied'], 'done'),
  row('REOPEN', ['done'], 'waiting', (c) => !c.hasResult),
  row('SEND_NOTE', ['waiting'], 'sent', (c) => c.tone === 'red' || c.tone === 'amber'),
  row('UNDO_NOTE', ['sent'], 'waiting', (c) => (typeof c.undoable === 'boolean'
    ? c.undoable
    : Number(c.now) < (typeof c.undoableUntil === 'number' ? c.undoableUntil : timeOf(c.undoableUntil)))),
  row('APPROVE', ['waiting'], 'approved', (c) => isRunner(c.runBy) && (c.tone === 'green' || c.tone === 'amber')),
  row('APPROVE_ALL', ['waiting'], 'approved', (c) => isRunner(c.runBy) && c.tone === 'green' && c.inRun === true && c.cleanCount >= 2),
  row('TAKE_BACK', ['approved'], 'waiting'),
  row('RUNNER_PULLED', ['approved'], 'running'),
  row('RUNNER_RETURNED', ['approved', 'running'], 'review'),
  row('ATTACH', ['copied', 'done'], 'unchanged', (c) => c.source === 'pasted' || c.source === 'file'),
  row('APPROVE_RESULT', ['review'], 'done'),
  row('DISCARD', ['review'], 'waiting'),
  row('REMOVE_RESULT', ['copied', 'done'], 'copied', (c) => c.hasResult === true),
  row('COPY_LINE', ['copied', 'done', 'sent'], 'done', (c) => c.hasResult === true),
]);

export function next(state, event, ctx) {
  const r = TRANSITIONS.find((t) => t.event === event && t.from.includes(state));
  if (!r) return null;
  if (r.guard) {
    let ok = false;
    try {
      ok = r.guard(ctxOf(ctx)) === true;
    } catch (e) {
      ok = false;
    }
    if (!ok) return null;
  }
  if (r.to === 'unchanged') return state;
  if (event === 'COPY_LINE' && state === 'sent') return 'sent';
  return r.to;
}

function checkOf(checks, item) {
  try {
    if (typeof checks === 'function') return checks(item);
    if (checks && typeof checks.get === 'function') return checks.get(item);
  } catch (e) {
    return null;
  }
  return null;
}

export function cleanIds(inbox, run, checks) {
  if (!isObject(inbox) || !isObject(run) || !Array.isArray(inbox.items)) return [];
  const ids = [];
  for (const it of inbox.items) {
    if (!it || it.gone || it.runId !== run.id || it.state !== 'waiting') continue;
    const c = checkOf(checks, it);
    if (c && c.tone === 'green') ids.push(it.id);
  }
  return ids.sort((a, b) => a - b);
}

export function canApproveAll(inbox, run, checks) {
  return isObject(inbox) && isRunner(inbox.runBy) && cleanIds(inbox, run, checks).length > 1;
}

export function variantOf(pasted) {
  if (!isObject(pasted)) return 'clean';
  if (pasted.redactionOn === false) return 'raw';
  if (pasted.risky === true) return 'copy';
  return 'clean';
}

// An action with its label; `arg` is the variant of the attach and
// approve-result buttons, or the item's type for copy_body.
const act = (id, arg) => {
  const label = COPY.action[id];
  if (id === 'attach' || id === 'approve_result') return { id, label: label(arg), variant: arg };
  return { id, label: typeof label === 'function' ? label(arg) : label };
};

const NONE = () => ({ primary: null, top: [], result: [] });

export function actionsFor(item, ctx) {
  const c = ctxOf(ctx);
  const out = NONE();
  if (!isObject(item) || item.gone) return out;
  const ph = typeof c.phase === 'string' ? c.phase : phaseAt(item, c.now);
  const result = item.step && item.step.result ? item.step.result : null;
  const fill = (list, a) => {
    list.push(a);
    out.primary = a;
  };

  // A result held in memory, not yet attached.
  if (isObject(c.pasted) && ['copied', 'cooling', 'done', 'review'].includes(ph)) {
    const p = c.pasted;
    const drop = ph === 'review' ? 'discard' : 'drop_paste';
    if (p.empty === true && p.redactionOn !== false) {
      out.result.push(act(drop));
      return out;
    }
    const variant = variantOf(p);
    fill(out.result, act(ph === 'review' ? 'approve_result' : 'attach', variant));
    out.result.push(act(drop));
    return out;
  }

  const attached = () => {
    if (!result.lineCopiedAt) fill(out.result, act('copy_line'));
    else if (c.hasNext) fill(out.result, act('next'));
    out.result.push(act('replace'), act('remove_result'));
  };
  const pasteOrChoose = (filled) => {
    if (filled) fill(out.result, act('paste'));
    else out.result.push(act('paste'));
    out.result.push(act('choose_file'));
  };

  switch (ph) {
    case 'waiting': {
      const tone = c.tone;
      if (tone === 'red') {
        fill(out.top, act('send_note'));
        out.top.push(act('copy_note'), act('copy_anyway'));
      } else if (tone === 'amber') {
        fill(out.top, act('send_question'));
        out.top.push(act('copy_note'), act('copy_body', item.type));
        if (isRunner(c.runBy)) out.top.push(act('approve'));
        out.top.push(act('done'));
      } else if (tone === 'green') {
        if (isRunner(c.runBy)) {
          fill(out.top, act('approve'));
          out.top.push(act('copy'));
        } else {
          fill(out.top, act('copy'));
        }
        out.top.push(act('done'));
      } else {
        out.top.push(act('copy'), act('done'));
      }
      break;
    }
    case 'cooling':
      if (result) attached();
      else pasteOrChoose(true);
      break;
    case 'copied':
      out.top.push(act('copy_again'));
      if (!result) out.top.push(act('done'));
      if (result) attached();
      else pasteOrChoose(true);
      break;
    case 'sent': {
      const can = typeof c.undoable === 'boolean' ? c.undoable : undoableAt(item, c.now);
      if (can) out.top.push(act('undo'));
      if (c.hasNext) fill(out.top, act('next'));
      break;
    }
    case 'approved':
      out.top.push(act('take_back'));
      break;
    case 'review':
      fill(out.result, act('approve_result', 'clean'));
      out.result.push(act('discard'));
      break;
    case 'done':
      if (result) {
        attached();
      } else {
        out.top.push(act('reopen'));
        if (c.hasNext) fill(out.top, act('next'));
        pasteOrChoose(false);
      }
      break;
    default:
      break;
  }
  return out;
}

// Keys.

const TYPING_TAGS = new Set(['input', 'textarea', 'select']);
const held = (key) => Boolean(key.altKey || key.ctrlKey || key.metaKey);
const targetOf = (key) => (isObject(key.target) ? key.target : {});

function isTyping(t) {
  return (typeof t.tag === 'string' && TYPING_TAGS.has(t.tag.toLowerCase())) || t.editable === true || t.isText === true;
}

function isControl(t) {
  const tag = typeof t.tag === 'string' ? t.tag.toLowerCase() : '';
  return tag === 'button' || tag === 'a' || t.role === 'switch';
}

function isFoldingText(t) {
  const cls = typeof t.className === 'string' ? t.className.split(/\s+/) : [];
  return (cls.includes('ibd-text') || t.ibdText === true) && t.foldable !== false;
}

const EMPTY_KEY_STATE = Object.freeze({ inbox: null, selected: null, menu: false });

export function keyReducer(state, key, ctx) {
  const s = { ...EMPTY_KEY_STATE, ...(isObject(state) ? state : {}) };
  const c = ctxOf(ctx);
  const no = { state: s, effect: null };
  if (!isObject(key) || held(key)) return no;
  const t = targetOf(key);
  if (isTyping(t)) return no;
  const rows = Array.isArray(c.rows) ? c.rows : [];
  const inboxes = Array.isArray(c.inboxes) ? c.inboxes.filter(isObject) : [];

  switch (key.key) {
    case 'ArrowUp':
    case 'ArrowDown': {
      if (rows.length === 0) return no;
      const at = rows.indexOf(s.selected);
      let to;
      if (at === -1) to = key.key === 'ArrowDown' ? 0 : rows.length - 1;
      else to = Math.max(0, Math.min(rows.length - 1, at + (key.key === 'ArrowDown' ? 1 : -1)));
      if (to === at) return no;
      return { state: { ...s, selected: rows[to] }, effect: 'select' };
    }
    case 'ArrowLeft':
    case 'ArrowRight': {
      const order = [...inboxes.map((x) => x.agent), 'saved'];
      const at = order.indexOf(s.inbox);
      const to = at === -1 ? 0 : Math.max(0, Math.min(order.length - 1, at + (key.key === 'ArrowRight' ? 1 : -1)));
      if (to === at) return no;
      return { state: { ...s, inbox: order[to], selected: null }, effect: 'inbox' };
    }
    case 'Enter':
      if (isControl(t) || isFoldingText(t)) return no;
      return { state: s, effect: 'primary' };
    case 'Escape':
      return { state: { ...s, menu: false }, effect: 'closeMenu' };
    default:
      break;
  }
  if (typeof key.key === 'string' && /^[0-9]$/.test(key.key) && !key.shiftKey) {
    const hit = inboxes.find((x) => x.digit === key.key);
    if (!hit || hit.agent === s.inbox) return no;
    return { state: { ...s, inbox: hit.agent, selected: null }, effect: 'inbox' };
  }
  return no;
}

export function narrowKey(pane, key, ctx) {
  if (!isObject(key) || held(key)) return null;
  const t = targetOf(key);
  if (isTyping(t)) return null;
  if (pane === 'detail') {
    if ((key.key === 'Escape' || key.key === 'ArrowLeft') && !key.shiftKey) return 'back';
    if (key.key === 'ArrowRight') return 'ignore';
    return null;
  }
  if (pane === 'list' && key.key === 'Enter' && !key.shiftKey && !isControl(t)) {
    return ctxOf(ctx).selected ? 'open' : null;
  }
  return null;
}
