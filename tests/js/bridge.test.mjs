import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeNativeState, shortcutErrorCode, normalizeClip, edgeOr,
  makeNativeBridge, makeNullBridge,
} from '../../dist/js/bridge.js';

const DEFAULTS = {
  layout: 'float', prevLayout: 'float',
  reduceTransparency: false, increaseContrast: false, reduceMotion: false, vibrancyActive: false,
  shortcut: null, shortcutError: null, barEdge: null,
};

// A scripted shell IPC object: answers[cmd] is a value, or a function of the
// arguments; a function may throw to make the call fail.
function fakeIpc(answers = {}) {
  const calls = [];
  const callbacks = new Map();
  let next = 1;
  return {
    calls,
    callbacks,
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (typeof a === 'function') {
        try {
          return Promise.resolve(a(args));
        } catch (e) {
          return Promise.reject(e);
        }
      }
      return Promise.resolve(a);
    },
    transformCallback(fn) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
  };
}
const thrower = (e) => () => { throw e; };

test('normalizeNativeState reads camel and snake case, camel wins when present', () => {
  const cases = [
    ['not an object', null, DEFAULTS],
    ['array', [1, 2], DEFAULTS],
    ['camel case', {
      layout: 'dock', prevLayout: 'shrink', reduceTransparency: true, increaseContrast: true,
      reduceMotion: true, vibrancyActive: true, shortcut: 'Control+Shift+H', shortcutError: 'taken', barEdge: 'left',
    }, {
      layout: 'dock', prevLayout: 'shrink', reduceTransparency: true, increaseContrast: true,
      reduceMotion: true, vibrancyActive: true, shortcut: 'Control+Shift+H', shortcutError: 'taken', barEdge: 'left',
    }],
    ['snake case', {
      layout: 'shrink', prev_layout: 'dock', reduce_transparency: true, increase_contrast: false,
      reduce_motion: true, vibrancy_active: true, shortcut_error: 'reserved', bar_edge: 'top',
    }, { ...DEFAULTS, layout: 'shrink', prevLayout: 'dock', reduceTransparency: true, reduceMotion: true,
      vibrancyActive: true, shortcutError: 'reserved', barEdge: 'top' }],
    ['present camel null wins over snake', { prevLayout: null, prev_layout: 'dock', barEdge: null, bar_edge: 'left', shortcutError: null, shortcut_error: 'taken' },
      DEFAULTS],
    ['values outside their sets', { layout: 'Dock', prevLayout: 3, vibrancyActive: 'true', reduceMotion: 1,
      shortcut: '', shortcutError: 'busy', barEdge: 'middle' }, { ...DEFAULTS, shortcutError: 'failed' }],
  ];
  for (const [name, input, want] of cases) {
    assert.deepEqual(normalizeNativeState(input), want, name);
  }
});

test('shortcutErrorCode', () => {
  const cases = [
    [null, null], [undefined, null], [false, null], ['', null],
    ['invalid', 'invalid'], ['reserved', 'reserved'], ['  taken  ', 'taken'],
    ['busy', 'failed'], ['Taken', 'failed'], [3, 'failed'], [{}, 'failed'], [true, 'failed'], ['   ', 'failed'],
  ];
  for (const [v, want] of cases) assert.equal(shortcutErrorCode(v), want, JSON.stringify(v));
});

test('normalizeClip and edgeOr', () => {
  const cases = [
    ['  some text ', { ok: true, text: '  some text ' }],
    ['   ', { ok: false, reason: 'empty' }],
    ['', { ok: false, reason: 'empty' }],
    [{ ok: true, text: 'x' }, { ok: true, text: 'x' }],
    [{ ok: true, text: 5 }, { ok: false, reason: 'unreadable' }],
    [{ ok: 'true', text: 'x' }, { ok: false, reason: 'unreadable' }],
    [{ ok: false, reason: 'too_large' }, { ok: false, reason: 'too_large' }],
    [{ ok: false, reason: 'empty' }, { ok: false, reason: 'empty' }],
    [{ ok: false, reason: 'gone' }, { ok: false, reason: 'unreadable' }],
    [null, { ok: false, reason: 'unreadable' }],
    [42, { ok: false, reason: 'unreadable' }],
  ];
  for (const [r, want] of cases) assert.deepEqual(normalizeClip(r), want, JSON.stringify(r));
  assert.deepEqual(['top', 'bottom', 'left', 'right', 'Top', null, 1].map(edgeOr),
    ['top', 'bottom', 'left', 'right', null, null, null]);
});

test('readClipboardText maps answers and failures', async () => {
  const cases = [
    ['x', { ok: true, text: 'x' }],
    [thrower('too_large'), { ok: false, reason: 'too_large' }],
    [thrower(new Error('empty')), { ok: false, reason: 'empty' }],
    [thrower(new Error('boom')), { ok: false, reason: 'unreadable' }],
  ];
  for (const [answer, want] of cases) {
    const b = makeNativeBridge(fakeIpc({ read_clipboard_text: answer }));
    assert.deepEqual(await b.readClipboardText(), want);
  }
});

test('generic call: answers with ok unchanged, others made ok, failures to error text', async () => {
  const cases = [
    [{ ok: false, cancelled: true }, { ok: false, cancelled: true }],
    [{ ok: true }, { ok: true }],
    [{ saved: 1 }, { ok: true, saved: 1 }],
    [null, { ok: true }],
    [thrower('command save_file not allowed'), { ok: false, error: 'command save_file not allowed' }],
    [thrower(new Error('bad args')), { ok: false, error: 'bad args' }],
    [thrower(17), { ok: false, error: 'error' }],
  ];
  for (const [answer, want] of cases) {
    const ipc = fakeIpc({ save_file: answer });
    assert.deepEqual(await makeNativeBridge(ipc).saveFile({ defaultName: 'a.txt', kind: 'text', text: 'hi' }), want);
  }
  const ipc = fakeIpc({ save_file: { ok: true }, write_clipboard_text: { ok: true }, write_clipboard_png: { ok: true } });
  const b = makeNativeBridge(ipc);
  await b.saveFile();
  await b.writeClipboardText(12);
  await b.writeClipboardPng('AAAA');
  assert.deepEqual(ipc.calls, [
    ['save_file', { defaultName: undefined, kind: undefined, text: null, base64: null }],
    ['write_clipboard_text', { text: '12' }],
    ['write_clipboard_png', { base64Png: 'AAAA' }],
  ]);
});

test('setLayout answer mapping', async () => {
  const cases = [
    ['no ok key', 'dock', { layout: 'dock', prevLayout: 'float', barEdge: null, animGen: 3 },
      { ok: true, layout: 'dock', prevLayout: 'float', barEdge: null, deferred: false }],
    ['unknown layout becomes the requested one', 'shrink', { layout: 'side', prevLayout: 'odd', barEdge: 'left', deferred: true },
      { ok: true, layout: 'shrink', prevLayout: null, barEdge: 'left', deferred: true }],
    ['snake case', 'shrink', { layout: 'shrink', prev_layout: 'dock', bar_edge: 'bottom', deferred: 'yes' },
      { ok: true, layout: 'shrink', prevLayout: 'dock', barEdge: 'bottom', deferred: false }],
    ['ok false', 'dock', { ok: false, layout: 'dock' },
      { ok: false, layout: null, prevLayout: null, barEdge: null, deferred: false }],
    ['failed call', 'dock', thrower(new Error('x')),
      { ok: false, layout: null, prevLayout: null, barEdge: null, deferred: false }],
  ];
  for (const [name, layout, answer, want] of cases) {
    const b = makeNativeBridge(fakeIpc({ set_layout: answer }));
    assert.deepEqual(await b.setLayout(layout), want, name);
  }
  const ipc = fakeIpc({ set_layout: {} });
  const b = makeNativeBridge(ipc);
  await b.setLayout('dock', { otherSide: 1 });
  await b.setLayout('dock', { otherSide: false });
  await b.setLayout('float');
  assert.deepEqual(ipc.calls.map((c) => c[1]), [{ layout: 'dock', otherSide: true }, { layout: 'dock' }, { layout: 'float' }]);
});

test('setShortcut answer mapping', async () => {
  const cases = [
    [{ ok: false, error: ' taken ' }, { ok: false, error: 'taken' }],
    [{ ok: false, error: 'reserved' }, { ok: false, error: 'reserved' }],
    [{ ok: false, error: 'busy' }, { ok: false, error: 'failed' }],
    [{ ok: false, error: 7 }, { ok: false, error: 'failed' }],
    [{ ok: false }, { ok: false, error: 'failed' }],
    [thrower('command set_shortcut not allowed'), { ok: false, error: 'failed' }],
    [{ ok: true, shortcut: '' }, { ok: true, shortcut: 'Control+Shift+K' }],
    [{ ok: true, shortcut: 'Control+Shift+J' }, { ok: true, shortcut: 'Control+Shift+J' }],
    [{ ok: true }, { ok: true, shortcut: 'Control+Shift+K' }],
  ];
  for (const [answer, want] of cases) {
    const ipc = fakeIpc({ set_shortcut: answer });
    assert.deepEqual(await makeNativeBridge(ipc).setShortcut('Control+Shift+K'), want, JSON.stringify(answer));
    assert.deepEqual(ipc.calls[0], ['set_shortcut', { accelerator: 'Control+Shift+K' }]);
  }
});

test('setAppearanceMode, checkForUpdates and the ok-only commands', async () => {
  const appearance = [
    [{ ok: true, mode: 'dark', effective: 'dark' }, { ok: true, mode: 'dark', effective: 'dark' }],
    [{ ok: true, mode: 'sepia', effective: 'grey' }, { ok: true, mode: 'light', effective: null }],
    [{ ok: true }, { ok: true, mode: 'light', effective: null }],
    [{ ok: false, mode: 'light' }, { ok: false }],
    [thrower(new Error('x')), { ok: false }],
  ];
  for (const [answer, want] of appearance) {
    const b = makeNativeBridge(fakeIpc({ set_appearance_mode: answer }));
    assert.deepEqual(await b.setAppearanceMode('light'), want);
  }
  const updates = [
    [{ ok: true, started: true }, { ok: true, started: true }],
    [{ ok: true, started: false }, { ok: true, started: false }],
    [{ ok: true, started: 'yes' }, { ok: true, started: false }],
    [{ ok: false }, { ok: false }],
    [thrower('nope'), { ok: false }],
  ];
  for (const [answer, want] of updates) {
    const b = makeNativeBridge(fakeIpc({ check_for_updates: answer }));
    assert.deepEqual(await b.checkForUpdates(), want);
  }
  const restore = [
    [{ layout: 'dock' }, { ok: true, layout: 'dock' }],
    [{ layout: 'nowhere' }, { ok: true, layout: null }],
    [thrower('x'), { ok: false, layout: null }],
  ];
  for (const [answer, want] of restore) {
    assert.deepEqual(await makeNativeBridge(fakeIpc({ restore_from_shrink: answer })).restoreFromShrink(), want);
  }
  for (const [answer, want] of [[{ ok: true }, true], [{ ok: false }, false], [{ ok: 'true' }, false], [thrower('x'), false]]) {
    const ipc = fakeIpc({ bar_press: answer, anim_ready: answer, close_panel: answer });
    const b = makeNativeBridge(ipc);
    assert.deepEqual([await b.barPress(), await b.animReady(4), await b.closePanel()], [{ ok: want }, { ok: want }, { ok: want }]);
    assert.deepEqual(ipc.calls[1], ['anim_ready', { gen: 4 }]);
  }
});

test('getNativeState normalises the answer; a failed call gives the defaults', async () => {
  const b1 = makeNativeBridge(fakeIpc({ get_native_state: { prev_layout: 'dock', bar_edge: 'left', vibrancyActive: true } }));
  assert.deepEqual(await b1.getNativeState(), { ok: true, ...DEFAULTS, prevLayout: 'dock', barEdge: 'left', vibrancyActive: true });
  const b2 = makeNativeBridge(fakeIpc({ get_native_state: thrower('gone') }));
  assert.deepEqual(await b2.getNativeState(), { ok: false, ...DEFAULTS });
});

test('agentInbox wrappers send their arguments and map answers', async () => {
  const ipc = fakeIpc({});
  const ai = makeNativeBridge(ipc).agentInbox;
  const ref = { kind: 'item', agent: 'a1', id: 3 };
  const sends = [
    [() => ai.readBody(ref), 'agent_inbox_read_body', { ref }],
    [() => ai.copy(ref), 'agent_inbox_copy', { ref }],
    [() => ai.step('a1', 3, 'done'), 'agent_inbox_step', { agent: 'a1', id: 3, action: 'done' }],
    [() => ai.approve('a1', [1, 2]), 'agent_inbox_approve', { agent: 'a1', ids: [1, 2] }],
    [() => ai.sendNote('a1', 3, 'note', 'hi'), 'agent_inbox_send_note', { agent: 'a1', id: 3, kind: 'note', text: 'hi' }],
    [() => ai.attachResult({ agent: 'a1', id: 3, text: 't', ext: 'txt' }), 'agent_inbox_attach_result', { agent: 'a1', id: 3, text: 't', ext: 'txt' }],
    [() => ai.copyLine('a1', 3), 'agent_inbox_copy_line', { agent: 'a1', id: 3 }],
    [() => ai.readIncoming('a1', 3), 'agent_inbox_read_incoming', { agent: 'a1', id: 3 }],
    [() => ai.setRunBy('a1', 'me'), 'agent_inbox_set_run_by', { agent: 'a1', runBy: 'me' }],
    [() => ai.saveItem('a1', 3), 'agent_inbox_save_item', { agent: 'a1', id: 3 }],
    [() => ai.savedWrite(ref, 'T', 'B'), 'agent_inbox_saved_write', { ref, title: 'T', body: 'B' }],
    [() => ai.savedRemove(ref), 'agent_inbox_saved_remove', { ref }],
    [() => ai.clearPrompts(), 'agent_inbox_clear_prompts', {}],
    [() => ai.clearClipboard(), 'agent_inbox_clear_clipboard', {}],
    [() => ai.createInbox('Bot'), 'agent_inbox_create_inbox', { name: 'Bot' }],
    [() => ai.updateAgent('a1', 'Bot'), 'agent_inbox_update_agent', { agent: 'a1', name: 'Bot' }],
    [() => ai.reorderInboxes(['b', 'a']), 'agent_inbox_reorder_inboxes', { order: ['b', 'a'] }],
    [() => ai.setParked('a1', true), 'agent_inbox_set_parked', { agent: 'a1', parked: true }],
    [() => ai.deleteInbox('a1'), 'agent_inbox_delete_inbox', { agent: 'a1' }],
    [() => ai.setAvatar('a1', null), 'agent_inbox_set_avatar', { agent: 'a1', avatar: null, png: null }],
    [() => ai.setAvatar('a1', { hue: 2 }, 'iVBO'), 'agent_inbox_set_avatar', { agent: 'a1', avatar: { hue: 2 }, png: 'iVBO' }],
    [() => ai.snapshot(), 'agent_inbox_snapshot', {}],
  ];
  for (const [run, cmd, args] of sends) {
    ipc.calls.length = 0;
    await run();
    assert.deepEqual(ipc.calls, [[cmd, args]], cmd);
  }

  const answers = [
    [null, { ok: false, error: 'io' }],
    [5, { ok: false, error: 'io' }],
    ['ok', { ok: false, error: 'io' }],
    [thrower(new Error('x')), { ok: false, error: 'io' }],
    [{ title: 'no ok key' }, { title: 'no ok key' }],
    [{ ok: false, error: 'busy' }, { ok: false, error: 'busy' }],
  ];
  for (const [answer, want] of answers) {
    const b = makeNativeBridge(fakeIpc({ agent_inbox_copy: answer }));
    assert.deepEqual(await b.agentInbox.copy(ref), want, JSON.stringify(answer));
  }

  const snap = { available: true };
  assert.equal(await makeNativeBridge(fakeIpc({ agent_inbox_snapshot: snap })).agentInbox.snapshot(), snap);
  await assert.rejects(makeNativeBridge(fakeIpc({ agent_inbox_snapshot: thrower(new Error('down')) })).agentInbox.snapshot());
});

test('on() delivers payloads, and unsubscribing before the listen answered releases the id later', async () => {
  let answerListen;
  const ipc = fakeIpc({
    shell_event_listen: () => new Promise((resolve) => { answerListen = resolve; }),
    shell_event_unlisten: thrower(new Error('ignored')),
  });
  const b = makeNativeBridge(ipc);
  const got = [];
  const off = b.on('layout-changed', (p) => got.push(p));
  const [[cmd, args]] = ipc.calls;
  assert.equal(cmd, 'shell_event_listen');
  assert.equal(args.event, 'layout-changed');
  const deliver = ipc.callbacks.get(args.handler);
  deliver({ event: 'layout-changed', payload: { layout: 'dock' } });
  deliver('bare');
  assert.deepEqual(got, [{ layout: 'dock' }, 'bare']);

  off();
  deliver({ payload: 'after cancel' });
  assert.deepEqual(got.length, 2, 'no delivery after cancel, even before the listen answered');
  assert.equal(ipc.calls.length, 1, 'unlisten waits for the event id');
  answerListen(9);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(ipc.calls[1], ['shell_event_unlisten', { event: 'layout-changed', eventId: 9 }]);
  off();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(ipc.calls.length, 2, 'a second unsubscribe does nothing');

  // A failed listen means no id, so nothing to unlisten; a throwing callback is contained.
  const ipc2 = fakeIpc({ shell_event_listen: thrower('denied') });
  const off2 = makeNativeBridge(ipc2).on('bar-edge', () => { throw new Error('listener fault'); });
  ipc2.callbacks.get(ipc2.calls[0][1].handler)({ payload: 1 });
  off2();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(ipc2.calls.length, 1);
});

test('the null bridge fails every call and has no Inbox', async () => {
  const b = makeNullBridge();
  assert.equal(b.isNative, false);
  assert.equal(b.agentInbox, null);
  assert.deepEqual(await b.readClipboardText(), { ok: false, reason: 'unreadable' });
  assert.deepEqual(await b.saveFile({}), { ok: false, error: 'no native bridge' });
  assert.deepEqual(await b.getNativeState(), { ok: false, ...DEFAULTS });
  assert.deepEqual(await b.setLayout('dock'), { ok: false, layout: null, prevLayout: null });
  assert.deepEqual(await b.setShortcut('Control+K'), { ok: false, error: 'failed' });
  assert.deepEqual(await b.checkForUpdates(), { ok: false });
  assert.equal(typeof b.on('x', () => {}), 'function');
});
