// What the open item's buttons do. Every change goes through a hub command
// whose answer carries the new snapshot; the pane only flashes the answer
// and keeps its in-memory results. Works on the item detail's record `d`
// (see inbox-detail.js); `m` is the detail model the pane shows.

import { COPY, errorLine } from './inbox-copy.js';
import { itemRef, refKey, isSaved, noteFor } from './inbox-model.js';
import { memEntry, attachArgs, cardForEntry, readClipboard, readFileText } from './inbox-result.js';
import { editBlock, editCheck, draftOf } from './inbox-saved.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const F = COPY.flash;

// Flashes the answer: the success line, or the error line of its code.
export function answered(d, a, line) {
  if (isObj(a) && a.ok === true) {
    if (line) d.flash(line);
    return true;
  }
  const code = isObj(a) ? a.error : 'io';
  d.flash(code === 'note_too_long' && Number.isSafeInteger(a.over) ? COPY.noteTooLong(a.over) : errorLine(code));
  return false;
}

export const itemKeyOf = (item) => refKey(itemRef(item));

async function bodyOf(d, item) {
  const peek = d.hub.bodies.peek(item.sha256);
  if (typeof peek === 'string') return peek;
  const got = await d.hub.bodies.get(itemRef(item), item.sha256);
  return got && got.ok ? got.text : null;
}

// A new held result starts with redaction off only when the person switched
// it off for this item before.
export function hold(d, item, text, source, by) {
  const key = itemKeyOf(item);
  const settings = d.ctx && d.ctx.settings ? d.ctx.settings.redactor : null;
  const entry = memEntry(item.type, text, source, settings, by);
  if (d.redOff.has(key)) entry.redactionOn = false;
  d.held.set(key, entry);
}

// Reads a runner's result once per item at a time; a failure is not tried
// again for the same hand-back.
export async function readRunner(d, item) {
  const key = itemKeyOf(item);
  if (d.loading.has(key)) return;
  d.loading.add(key);
  const at = item.step ? item.step.reviewAt : null;
  let a;
  try {
    a = await d.hub.api.readIncoming(item.agent, item.id);
  } finally {
    d.loading.delete(key);
  }
  if (d.destroyed) return;
  if (isObj(a) && a.ok === true && typeof a.text === 'string') {
    d.failed.delete(`${key}@${at}`);
    const by = typeof a.by === 'string' && a.by !== '' ? a.by : item.step && item.step.runBy ? item.step.runBy : '';
    hold(d, item, a.text, 'runner', by);
  } else {
    d.failed.add(`${key}@${at}`);
    answered(d, a);
  }
  d.draw();
}

async function attach(d, m, approve) {
  const { item } = m;
  const key = itemKeyOf(item);
  const entry = d.held.get(key);
  if (!entry) {
    if (approve) await readRunner(d, item);
    return;
  }
  const a = await d.hub.api.attachResult(attachArgs(item, entry, approve, item.agent));
  if (!answered(d, a, approve ? F.resultApproved : F.attached)) return;
  d.cards.set(key, { sha256: a.sha256, card: cardForEntry(entry, item.agent) });
  d.held.delete(key);
}

async function paste(d, m) {
  const got = await readClipboard(d.ctx.bridge);
  if (!got.ok) {
    d.flash(got.line);
    return;
  }
  hold(d, m.item, got.text, 'pasted', null);
}

export async function pickedFile(d, file) {
  const item = d.fileFor;
  d.fileFor = null;
  if (!item) return;
  const got = await readFileText(file);
  if (!got.ok) {
    d.flash(errorLine(got.error));
    return;
  }
  hold(d, item, got.text, 'file', null);
  d.draw();
}

async function openEditor(d, m) {
  const { saved } = m;
  const blocked = editBlock(saved);
  if (blocked) {
    d.flash(blocked);
    return;
  }
  const peek = d.hub.bodies.peek(saved.sha256);
  let body = peek;
  if (typeof body !== 'string') {
    const got = await d.hub.bodies.get(saved.ref, saved.sha256);
    if (!got || !got.ok) {
      answered(d, got);
      return;
    }
    body = got.text;
  }
  d.editing = { key: saved.refKey, ref: saved.ref, origin: saved.refKey, draft: draftOf(saved, body), focus: true };
}

async function saveEdit(d) {
  const ed = d.editing;
  if (!ed) return;
  const a = await d.hub.api.savedWrite(ed.ref || null, ed.draft.title, ed.draft.body);
  if (!answered(d, a, F.savedWrite)) return;
  const ref = isObj(a.ref) ? a.ref : ed.ref;
  const key = refKey(ref);
  if (key) d.edited.set(key, editCheck(ed.draft.body));
  if (d.editing === ed) d.editing = null;
  d.onSavedChanged(ref || null);
}

const step = (action, line) => async (d, m) => {
  const a = await d.hub.api.step(m.item.agent, m.item.id, action);
  const ok = answered(d, a, line);
  if (ok && (action === 'discard' || action === 'remove_result')) d.held.delete(itemKeyOf(m.item));
  if (ok && action === 'remove_result') d.cards.delete(itemKeyOf(m.item));
};

const copyItem = async (d, m) => answered(d, await d.hub.api.copy(itemRef(m.item)), F.copied);

async function sendNote(d, m) {
  const body = await bodyOf(d, m.item);
  const note = noteFor(m.item, m.check, { body: body || '' });
  if (!note) return;
  answered(d, await d.hub.api.sendNote(m.item.agent, m.item.id, note.kind, note.text), F.noteSent);
}

export const ACTIONS = {
  copy: copyItem,
  copy_again: copyItem,
  copy_anyway: copyItem,
  copy_body: copyItem,
  done: step('done', F.done),
  reopen: step('reopen', F.reopened),
  undo: step('undo_note', F.noteUndone),
  take_back: step('take_back', F.takenBack),
  discard: step('discard', F.discarded),
  remove_result: step('remove_result', F.resultRemoved),
  approve: async (d, m) => answered(d, await d.hub.api.approve(m.item.agent, [m.item.id]), F.approvedOne(m.item.agent)),
  send_note: sendNote,
  send_question: sendNote,
  async copy_note(d, m) {
    const body = await bodyOf(d, m.item);
    const note = noteFor(m.item, m.check, { body: body || '' });
    if (!note) return;
    const a = await d.hub.api.writeText(note.text);
    if (isObj(a) && a.ok) d.flash(F.noteCopied);
    else d.flash(errorLine('clipboard'));
  },
  copy_line: async (d, m) => answered(d, await d.hub.api.copyLine(m.item.agent, m.item.id), F.lineCopied),
  attach: (d, m) => attach(d, m, false),
  approve_result: (d, m) => attach(d, m, true),
  async save(d, m) {
    const { item } = m;
    if (isSaved(item, d.hub.model)) {
      answered(d, await d.hub.api.savedRemove({ kind: 'pin', agent: item.agent, id: item.id }), F.savedOff);
    } else {
      answered(d, await d.hub.api.saveItem(item.agent, item.id), F.savedOn);
    }
  },
  copy_saved: async (d, m) => answered(d, await d.hub.api.copy(m.saved.ref), F.copied),
  async remove_saved(d, m) {
    if (!answered(d, await d.hub.api.savedRemove(m.saved.ref), F.savedOff)) return;
    d.edited.delete(m.saved.refKey);
    d.onSavedChanged(null);
  },
  save_edit: (d) => saveEdit(d),
  next: (d) => d.next(),
  paste,
  replace: paste,
  choose_file(d, m) {
    d.fileFor = m.item;
    d.fileInput.click();
  },
  drop_paste: (d, m) => d.held.delete(itemKeyOf(m.item)),
  edit: openEditor,
  cancel_edit(d) {
    d.editing = null;
  },
};

// Runs one action; any action while another runs is ignored.
export async function runAction(d, id) {
  const fn = ACTIONS[id];
  if (!fn || d.busy || d.destroyed) return;
  const m = d.model;
  d.busy = true;
  try {
    await fn(d, m);
  } catch (e) {
    d.flash(errorLine('io'));
  } finally {
    d.busy = false;
  }
  if (!d.destroyed) d.draw();
}
