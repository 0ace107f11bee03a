// The store watcher's thread at rest, in the product's own set-up: it looks
// at the store once a second while the panel is shown, and while the panel
// is hidden it sleeps until the panel is shown again instead of waking each
// second to find nothing to do (the panel often stays hidden all day).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { openProductSession, closeSession, hasBuilt, harnessPath, until, sleep, findWindows } from './app-helpers.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let session;

before(async () => {
  if (skip) return;
  session = await openProductSession({ x: 300, y: 160, width: 1040, height: 680 });
});

after(async () => {
  if (session) await closeSession(session);
});

// The context switches of the process's thread named `name` so far.
function switchesOf(pid, name) {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    let comm;
    try {
      comm = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
    } catch {
      continue;  // a thread that ended meanwhile
    }
    if (comm !== name) continue;
    const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
    return [...status.matchAll(/ctxt_switches:\s+(\d+)/g)].reduce((n, m) => n + Number(m[1]), 0);
  }
  throw new Error(`no thread ${name}`);
}

async function wakesOver(ms) {
  const pid = session.app.child.pid;
  const before = switchesOf(pid, 'inbox-watcher');
  await sleep(ms);
  return switchesOf(pid, 'inbox-watcher') - before;
}

test('the watcher wakes each second while the panel is shown, and not at all while it is hidden', { skip }, async () => {
  const { app, display } = session;
  assert.ok(await wakesOver(3500) >= 2, 'it looks at the store while the panel is shown');

  assert.equal((await app.request('hide')).ok, true);
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 0, 'the panel hidden');
  // The pass under way when the panel went finishes first.
  await sleep(1500);
  assert.equal(await wakesOver(3500), 0, 'a hidden panel leaves the thread asleep');

  assert.equal((await app.request('show')).ok, true);
  await until(async () => (await findWindows(display, 'Zelkwork')).length === 1, 'the panel shown');
  assert.ok(await wakesOver(3500) >= 2, 'shown again, it looks at the store each second again');
});
