// The Inbox tab's choices and its middle column: what is shown (the list and
// the open entry), the next waiting item, the detail model handed to the
// open item pane, and the list of an inbox or of Saved with its header,
// progress and rows. Works on the view's record `v` (see inbox-view.js);
// the choosing functions at the top are pure and take the model and time.

import { h, append } from './dom.js';
import { COPY, errorLine, looseCount } from './inbox-copy.js';
import { findInbox, itemKey } from './inbox-normalize.js';
import {
  activeInboxes, keptListing, defaultSelection, inboxCount, rowState, isDim, progress, firstWaiting, nextRunBy, cooledFor,
} from './inbox-listing.js';
import { canApproveAll, cleanIds } from './inbox-actions.js';
import { COOLDOWN_MS } from './inbox-constants.js';
import { setRows, clearRows, placeChildren } from './inbox-rows.js';

const isWaiting = (it) => it && !it.gone && it.state === 'waiting';

// An inbox's listing, kept per inbox record (shared with the hub).
export const listed = keptListing;

export function firstInbox(model) {
  const all = model && Array.isArray(model.inboxes) ? model.inboxes : [];
  const active = all.filter((x) => !x.parked);
  const busy = active.find((x) => inboxCount(x) > 0);
  if (busy) return busy.agent;
  if (active.length > 0) return active[0].agent;
  if (all.length > 0) return all[0].agent;
  return 'saved';
}

// The shown list and open entry after a snapshot or a search: a pure
// function of the view's choice, the model, the search result and the time.
export function settle(choice, model, found, now) {
  let { inbox, selected } = choice;
  if (!inbox || (inbox !== 'saved' && !findInbox(model, inbox))) {
    inbox = firstInbox(model);
    selected = null;
  }
  if (inbox === 'saved') {
    const shown = model.saved.filter((x) => !found || found.saved.has(x.refKey));
    if (!selected || !shown.some((x) => x.refKey === selected)) selected = shown.length > 0 ? shown[0].refKey : null;
    return { inbox, selected };
  }
  const list = listed(findInbox(model, inbox), now).flat;
  const visible = found ? list.filter((it) => found.items.has(itemKey(it))) : list;
  const open = list.find((it) => itemKey(it) === selected);
  if (!open) {
    const pick = found ? visible.find(isWaiting) : defaultSelection(findInbox(model, inbox), now, listed);
    selected = pick ? itemKey(pick) : null;
  } else if (found && !found.items.has(itemKey(open))) {
    const pick = visible.find(isWaiting) || visible[0];
    selected = pick ? itemKey(pick) : null;
  }
  return { inbox, selected };
}

// The next waiting item after `item`: later in its inbox's list, then
// earlier, then in the following inboxes (parked ones skipped), then in
// those before.
export function nextWaiting(model, agent, item, now) {
  const all = model.inboxes;
  const at = all.findIndex((x) => x.agent === agent);
  if (at === -1) return null;
  const waitingIn = (inbox, list) => list.filter((it) => isWaiting(it) && it !== item).map((it) => ({ inbox: inbox.agent, item: it }));
  const own = listed(all[at], now).flat;
  const pos = own.indexOf(item);
  const found = [...waitingIn(all[at], own.slice(pos + 1)), ...waitingIn(all[at], pos === -1 ? own : own.slice(0, pos))];
  if (found.length > 0) return found[0];
  const others = [...all.slice(at + 1), ...all.slice(0, at)].filter((x) => !x.parked);
  for (const inbox of others) {
    const hit = waitingIn(inbox, listed(inbox, now).flat);
    if (hit.length > 0) return hit[0];
  }
  return null;
}

const none = (text) => ({ kind: 'none', text });

export function detailModel(v, now) {
  const m = v.hub.model;
  const { s } = v;
  if (!m || m.available !== true) return none(COPY.noStore);
  if (m.error) return none(errorLine(m.error));
  const found = v.search;
  if (s.inbox === 'saved') {
    if (m.saved.length === 0) return { kind: 'saved-empty' };
    const saved = m.saved.find((x) => x.refKey === s.selected);
    if (!saved || (found && !found.saved.has(saved.refKey))) return none(COPY.noMatches);
    return { kind: 'saved', saved };
  }
  const inbox = findInbox(m, s.inbox);
  if (!inbox) return none(COPY.noMatches);
  if (inbox.error) return none(errorLine(inbox.error));
  const list = listed(inbox, now).flat;
  if (list.length === 0) return { kind: 'empty', inbox };
  const item = list.find((it) => itemKey(it) === s.selected);
  if (!item || (found && !found.items.has(itemKey(item)))) return none(COPY.noMatches);
  if (item.gone) return none(COPY.goneStep);
  const run = item.runId ? inbox.runs.find((r) => r.id === item.runId) || null : null;
  return {
    kind: 'item', inbox, item, run,
    stepNo: run ? item.runIndex : null,
    stepCount: run ? run.ids.length : null,
    check: v.hub.checks.get(item),
    hasNext: nextWaiting(m, inbox.agent, item, now) !== null,
  };
}

// `drawnAt`: the time the row is drawn, which may come after the list's
// time when it is scrolled into sight; the drain starts from it.
function stateEl(item, now, isNext, drawnAt = now) {
  const st = rowState(item, now, isNext);
  const el = h('span', { class: 'ib-state', dataset: { state: st.key } });
  if (st.key === 'cooling') {
    const delay = -Math.min(COOLDOWN_MS, cooledFor(item, drawnAt));
    el.append(st.label, h('span', { class: 'ib-drain', style: { animationDelay: `${Math.round(delay)}ms` } }));
  } else if (st.key === 'ring' || st.key === 'check') {
    // A dashed ring or a tick, drawn by the style sheet.
    el.append(h('span', { class: 'ib-state-icon', role: 'img', 'aria-label': st.label, title: st.label }));
  } else if (st.key !== 'none') {
    el.textContent = st.label;
  }
  return el;
}

// The dot of a row. A body's tone never changes, so it is kept per type and
// hash: a list of a thousand rows checks each body once, not at every redraw.
const toneKey = (item) => `${item.type}:${item.sha256}`;

function toneOf(v, item) {
  if (item.gone || !item.sha256) return 'none';
  const known = v.tones.get(toneKey(item));
  if (known) return known;
  const c = v.hub.checks.get(item);
  if (!c) return 'none';
  const tone = c.tone === 'error' ? 'error' : ['green', 'amber', 'red'].includes(c.tone) ? c.tone : 'none';
  if (tone !== 'error') v.tones.set(toneKey(item), tone);
  return tone;
}

// Works out the dots of listed items whose bodies are loaded, a slice at a
// time while the page is idle, so switching to another inbox finds them.
export function warmTones(v, now) {
  const m = v.hub.model;
  if (v.warming || v.warmedFor === m) return;
  if (!m || m.available !== true) return;
  // Once per model: bodies that load later come with a new one.
  v.warmedFor = m;
  const todo = [];
  for (const inbox of m.inboxes) {
    for (const it of listed(inbox, now).flat) {
      if (!it.gone && it.sha256 && typeof v.hub.bodies.peek(it.sha256) === 'string' && !v.tones.has(toneKey(it))) todo.push(it);
    }
  }
  if (todo.length === 0) return;
  const idle = typeof requestIdleCallback === 'function' ? requestIdleCallback : (cb) => setTimeout(() => cb({ timeRemaining: () => 8 }), 16);
  v.warming = true;
  const slice = (deadline) => {
    while (todo.length > 0 && deadline.timeRemaining() > 1) toneOf(v, todo.pop());
    if (todo.length > 0 && v.s.shown) idle(slice);
    else v.warming = false;
  };
  idle(slice);
}

// What a row of the list shows, summed up in a signature (the row is redrawn
// only when that changes), and how to draw it.
function describeItem(v, { item, now, inRun, isNext }) {
  const dim = isDim(item);
  const tone = toneOf(v, item);
  const title = item.displayTitle || item.title;
  const num = inRun ? String(item.runIndex || '') : null;
  const st = rowState(item, now, isNext);
  const since = st.key === 'cooling' ? item.step && item.step.copiedAt : '';
  return {
    sig: JSON.stringify([item.agent, item.id, dim, tone, title, num, st.key, st.label, since]),
    draw(btn) {
      btn.className = dim ? 'ib-row ib-dim' : 'ib-row';
      btn.dataset.agent = item.agent;
      btn.dataset.id = String(item.id);
      append(btn, [
        num !== null ? h('span', { class: 'ib-num mono', text: num }) : null,
        h('span', { class: 'ib-dot', dataset: { tone } }),
        h('span', { class: 'ib-title', text: title }),
        stateEl(item, now, isNext, v.hub.now()),
      ]);
    },
  };
}

function manageButton(v, inbox) {
  return h('button', {
    class: 'ib-inbox-manage', type: 'button', 'aria-label': COPY.manage(inbox.name), title: COPY.manage(inbox.name),
    'aria-haspopup': 'menu', 'aria-expanded': 'false', dataset: { agent: inbox.agent },
    onClick: (e) => {
      const t = v.tools;
      if (t.isOpen() && t.agentOf() === inbox.agent) t.close(true);
      else t.open(inbox.agent, e.currentTarget);
    },
  }, h('span', { class: 'ib-dots', 'aria-hidden': 'true' }));
}

function inboxTop(v, inbox, extra) {
  return h('div', { class: 'ib-head-top' },
    h('span', { class: 'ib-head-name', text: inbox.name }),
    inbox.name !== inbox.agent ? h('span', { class: 'ib-head-folder mono', text: inbox.agent }) : null,
    !inbox.parked && inbox.glyphs ? h('span', { class: 'ib-head-keys mono', text: inbox.glyphs }) : null,
    extra || null,
    h('span', { class: 'sp' }),
    manageButton(v, inbox));
}

function runByButton(v, inbox) {
  return h('button', {
    class: 'ib-runby', type: 'button', 'aria-label': COPY.whoRuns,
    text: inbox.runBy === 'me' ? COPY.runByMe : COPY.runBy(inbox.runBy),
    onClick: async () => {
      // Read at the press: the button may have outlived the model it was
      // drawn from (see keepSame).
      const cur = findInbox(v.hub.model, inbox.agent) || inbox;
      const a = await v.hub.api.setRunBy(inbox.agent, nextRunBy(cur.runBy, v.hub.model.runners));
      if (!a || a.ok !== true) v.say(errorLine(a && a.error));
    },
  });
}

function approveButton(v, inbox, run) {
  if (!canApproveAll(inbox, run, v.hub.checks)) return null;
  const ids = cleanIds(inbox, run, v.hub.checks);
  return h('button', {
    class: 'ib-approve-all', type: 'button', text: COPY.approveAll(ids.length), dataset: { agent: inbox.agent, run: run.id },
    onClick: async () => {
      const cur = findInbox(v.hub.model, inbox.agent);
      const curRun = cur && Array.isArray(cur.runs) ? cur.runs.find((r) => r && r.id === run.id) : null;
      if (!curRun) return;
      const now = cleanIds(cur, curRun, v.hub.checks);
      if (now.length < 2) return;
      const a = await v.hub.api.approve(inbox.agent, now);
      v.say(a && a.ok === true ? COPY.flash.approvedMany(now.length, inbox.agent) : errorLine(a && a.error));
    },
  });
}

// The elements drawn before where they show the same as the new ones (same
// tags, attributes and texts), else the new ones. A redraw that changes
// nothing in the header then leaves its buttons in place, so a press that
// spans a redraw (a snapshot arriving between the button going down and
// coming up) is not lost; their handlers read the model at the press.
function keepSame(old, fresh) {
  if (old.length === fresh.length && old.every((n, i) => n.isEqualNode(fresh[i]))) return old;
  return fresh;
}

const ctl = (...kids) => h('div', { class: 'ib-head-ctl' }, kids.filter(Boolean).flatMap((k, i) => (i > 0 ? [h('span', { class: 'sp' }), k] : [k])));

function drawInbox(v, inbox, now, head) {
  const { progressEl } = v;
  if (inbox.error) {
    head.append(inboxTop(v, inbox), h('h2', { class: 'ib-head-title', text: errorLine(inbox.error) }));
    return [];
  }
  const { groups, flat } = listed(inbox, now);
  if (flat.length === 0 && inbox.partial === true) {
    head.append(inboxTop(v, inbox), h('h2', { class: 'ib-head-title', text: COPY.loadingInbox }));
    return [];
  }
  if (flat.length === 0) {
    head.append(inboxTop(v, inbox), h('h2', { class: 'ib-head-title', text: COPY.nothingWaiting }),
      ctl(runByButton(v, inbox), h('button', {
        class: 'ib-setup', type: 'button', text: COPY.copySetup, onClick: () => v.tools.copySetup(inbox.agent),
      })));
    return [];
  }
  if (groups.length === 1 && groups[0].kind === 'run') {
    const { run, items } = groups[0];
    const pr = progress(run, items);
    head.append(inboxTop(v, inbox, [h('span', { class: 'ib-head-cite mono', text: run.cite }), h('span', { class: 'ib-head-prog mono', text: COPY.progress(pr.done, pr.total) })]),
      h('h2', { class: 'ib-head-title', text: run.title }), ctl(runByButton(v, inbox), approveButton(v, inbox, run)));
    progressEl.hidden = false;
    progressEl.setAttribute('aria-valuenow', String(pr.done));
    progressEl.setAttribute('aria-valuemax', String(pr.total));
    progressEl.setAttribute('aria-label', COPY.progress(pr.done, pr.total));
    progressEl.firstChild.style.width = `${pr.pct}%`;
  } else {
    head.append(inboxTop(v, inbox), h('h2', { class: 'ib-head-title', text: looseCount(flat) }), ctl(runByButton(v, inbox)));
  }
  const parts = groups.map((g) => {
    const inRun = g.kind === 'run';
    const nextId = inRun ? (firstWaiting(g.run, g.items) || {}).id : null;
    const entries = [];
    for (const item of g.items) {
      const key = itemKey(item);
      if (!v.search || v.search.items.has(key)) entries.push({ key, item, now, inRun, isNext: inRun && item.id === nextId });
    }
    return { key: `${inbox.agent}\n${inRun ? `run:${g.run.id}` : 'loose'}`, g, entries };
  });
  const kids = [];
  const heads = new Map();
  setRows(v, 'item', parts, (entry) => describeItem(v, entry)).forEach(({ g, entries, ol }) => {
    if (groups.length > 1 && g.kind === 'run') {
      const pr = progress(g.run, g.items);
      const key = `${inbox.agent}\n${g.run.id}`;
      const old = v.groupHeads.get(key);
      const [el] = keepSame(old ? [old] : [], [h('div', { class: 'ib-group-head', hidden: entries.length === 0 },
        h('span', { class: 'ib-group-title', text: g.run.title }),
        h('span', { class: 'ib-group-cite mono', text: g.run.cite }),
        h('span', { class: 'ib-group-prog mono', text: COPY.progress(pr.done, pr.total) }),
        approveButton(v, inbox, g.run))]);
      heads.set(key, el);
      kids.push(el);
    }
    kids.push(ol);
  });
  if (v.rows.keys.length === 0) kids.push(h('p', { class: 'ib-none', text: COPY.noMatches }));
  v.groupHeads = heads;
  return kids;
}

function drawSaved(v, head) {
  const { model } = v.hub;
  head.append(h('h2', { class: 'ib-head-title', text: COPY.saved }));
  const entries = model.saved.filter((x) => !v.search || v.search.saved.has(x.refKey)).map((x) => ({ key: x.refKey, x }));
  const [{ ol }] = setRows(v, 'saved', [{ key: 'saved', entries }], ({ x }) => {
    const type = COPY.type[x.type] || COPY.type.prompt;
    return {
      sig: JSON.stringify([x.title, type]),
      draw(btn) {
        btn.className = 'ib-row ib-saved-row';
        btn.dataset.ref = x.refKey;
        append(btn, [h('span', { class: 'ib-title', text: x.title }), h('span', { class: 'ib-type', text: type })]);
      },
    };
  });
  if (v.search && entries.length === 0 && model.saved.length > 0) return [ol, h('p', { class: 'ib-none', text: COPY.noMatches })];
  return [ol];
}

// Redraws the list column; `onboarding` keeps the form built once. The rows
// themselves are drawn by `fillRows` once the list is laid out.
export function drawList(v, now, onboarding) {
  const m = v.hub.model;
  const head = document.createDocumentFragment();
  v.progressEl.hidden = true;
  let kids = [];
  if (!m || m.available !== true) {
    head.append(h('h2', { class: 'ib-head-title', text: COPY.noStore }));
  } else if (m.error) {
    head.append(h('h2', { class: 'ib-head-title', text: errorLine(m.error) }));
  } else if (onboarding) {
    kids = [onboarding];
  } else if (v.s.inbox === 'saved') {
    kids = drawSaved(v, head);
  } else {
    const inbox = findInbox(m, v.s.inbox);
    if (inbox) kids = drawInbox(v, inbox, now, head);
  }
  placeChildren(v.head, keepSame([...v.head.childNodes], [...head.childNodes]));
  if (!kids.some((k) => k.classList.contains('ib-rows'))) clearRows(v);
  placeChildren(v.groupsEl, kids);
}

// The row keys of the rows not hidden by the search, in list order.
export function shownRowKeys(v) {
  return v.rows ? v.rows.keys : [];
}

export { activeInboxes };
