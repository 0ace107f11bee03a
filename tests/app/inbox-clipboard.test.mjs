// The Agent Inbox's clipboard on the real X clipboard: copying a saved
// command puts its body there for other programs to paste, and Clear
// clipboard empties it. The commands are called the way the page calls
// them; the store lies under the session's temporary AGENT_INBOX_DATA_ROOT.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, x, sessionPerFile } from './app-helpers.mjs';

let display;
let app;
const skip = sessionPerFile((s) => ({ display, app } = s));

const invoke = (cmd, args) => app.js(`
  try { return await window.__ZELK_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}); }
  catch (e) { return { failed: String(e) }; }`, 30000);
// What another program pastes; nothing when no one owns the clipboard.
const pasted = () => x(display, 'xclip', ['-o', '-selection', 'clipboard']).catch(() => '');

test('copying a saved command puts its body on the clipboard; Clear clipboard empties it', { skip }, async () => {
  const body = 'ls -la /var/log | grep "zelk"\n\tüñï ✓\n';
  const saved = await invoke('agent_inbox_saved_write', { ref: null, title: 'Logs', body });
  assert.equal(saved.ok, true, JSON.stringify(saved).slice(0, 300));
  assert.deepEqual(saved.ref, { id: 1, kind: 'command' });

  const copied = await invoke('agent_inbox_copy', { ref: saved.ref });
  assert.equal(copied.ok, true, JSON.stringify(copied).slice(0, 300));
  assert.equal(copied.title, 'Logs');
  assert.equal(copied.sentPaste, false);
  await until(async () => (await pasted()) === body, 'the body on the clipboard');

  const read = await invoke('agent_inbox_read_body', { ref: saved.ref });
  assert.deepEqual(Object.keys(read), ['byteLength', 'ok', 'sha256', 'text']);
  assert.equal(read.text, body);

  assert.deepEqual(await invoke('agent_inbox_clear_clipboard', {}), { ok: true });
  await until(async () => (await pasted()) === '', 'an empty clipboard');
});
