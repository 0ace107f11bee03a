// The product with a temporary Agent Inbox store, driven from outside: a drop
// file written into zelk/drop/<agent>/ shows in the Inbox tab's list within
// 2 s (a screenshot is kept in the build folder); copying the item writes its
// state into the inbox's sidecar, and so does approving one once the inbox is
// run by a runner.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, renameSync, mkdirSync, existsSync, statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, startProduct, tempHome, hasBuilt, productPath, buildDir, until, x, sleep, findWindows, geometry } from './app-helpers.mjs';

const skip = !hasBuilt(productPath) && `no product binary at ${productPath}`;
const AGENT = 'ops';

let display;
let home;
let app;
let win;
let store;

async function shot(rect, file) {
  const args = ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage'];
  if (file) {
    await x(display, 'import', [...args, file]);
    return null;
  }
  return x(display, 'import', [...args, 'rgba:-'], { encoding: 'buffer' });
}

const same = (a, b) => a.length === b.length && a.equals(b);

// Writes as agents do: a dot file first, then the rename to its final name.
function drop(name, item) {
  const dir = join(store, 'zelk', 'drop', AGENT);
  const tmp = join(dir, `.${name}.tmp`);
  writeFileSync(tmp, JSON.stringify({ version: 1, ...item }), { mode: 0o600 });
  renameSync(tmp, join(dir, name));
}

function sidecar() {
  const p = join(store, 'zelk', 'sidecar', `${AGENT}.json`);
  return existsSync(p) ? JSON.parse(readFileSync(p, 'utf8')) : null;
}

const stateOf = (id) => {
  const s = sidecar();
  return s && s.items && s.items[id] ? s.items[id].state : null;
};

// Adds the agent to the store the program made, as the configuration and
// the store's folders hold it.
function addAgent() {
  const cfgPath = join(store, 'config.json');
  const cfg = JSON.parse(readFileSync(cfgPath, 'utf8'));
  cfg.inboxes = [AGENT];
  for (const d of ['inboxes', `inboxes/${AGENT}`, `inboxes/${AGENT}/history`, 'zelk', 'zelk/drop', `zelk/drop/${AGENT}`]) {
    mkdirSync(join(store, d), { recursive: true, mode: 0o700 });
  }
  writeFileSync(`${cfgPath}.tmp`, `${JSON.stringify(cfg, null, 2)}\n`, { mode: 0o600 });
  renameSync(`${cfgPath}.tmp`, cfgPath);
}

before(async () => {
  if (skip) return;
  display = await startDisplay();
  home = tempHome();
  store = join(home.dir, 'inbox');
  app = startProduct(display, home.dir);
  [win] = await until(async () => {
    const found = await findWindows(display, 'Zelkwork');
    return found.length === 1 && found;
  }, 'the Zelkwork window', 30000);
  await until(() => existsSync(join(store, 'config.json')), 'the store the program sets up', 30000);
  addAgent();
});

after(async () => {
  if (app) await app.stop('SIGKILL');
  if (display) await display.stop();
  if (home) await home.remove();
});

let ids = [];

test('a drop file shows in the Inbox list within 2 s', { skip }, async () => {
  const g = await geometry(display, win);
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  // The Inbox is the first tab once the store is there (it may mount after
  // the page booted): Ctrl+1 is pressed until the list column stands still.
  const list = { x: g.x + 180, y: g.y + 56, width: 390, height: 260 };
  let before = await shot(list);
  await until(async () => {
    await x(display, 'xdotool', ['key', 'ctrl+1']);
    await sleep(1000);
    const now = await shot(list);
    const stable = same(now, before);
    before = now;
    return stable;
  }, 'a still Inbox list', 40000, 0);
  const t0 = Date.now();
  drop('first.json', { kind: 'sql', title: 'Active members by campus', body: 'SELECT campus, COUNT(*) FROM people GROUP BY campus;' });
  drop('second.json', { kind: 'sql', title: 'Groups by size', body: 'SELECT g.name, COUNT(*) FROM groups g GROUP BY g.name;' });
  const statePath = join(store, 'inboxes', AGENT, 'state.json');
  // Waited for longer than the 2 s it may take, so a slow machine shows by
  // how much it missed.
  await until(async () => !same(await shot(list), before), 'the items in the list', 15000, 50);
  const took = Date.now() - t0;
  await until(() => existsSync(statePath), `the inbox state (${readdirSync(join(store, 'inboxes', AGENT)).join(', ')})`, 5000);
  // Both files are taken in as items of the inbox. The list may first show
  // one of them: a pass that looked at the drop folder between the two
  // renames takes the second in on the next pass.
  const queued = () => JSON.parse(readFileSync(statePath, 'utf8')).queueIds || [];
  await until(() => queued().length >= 2, 'both drops in the queue', 5000).catch(() => {});
  const state = JSON.parse(readFileSync(statePath, 'utf8'));
  ids = (state.queueIds || []).slice().sort((a, b) => a - b);
  assert.equal(ids.length, 2, JSON.stringify(state));
  await sleep(300);
  const file = join(buildDir, 'app-inbox-drop.png');
  await shot(g, file);
  assert.ok(statSync(file).size > 10000);
  assert.ok(took <= 2000, `${took} ms`);
});

// The item's verdict needs its body (read_body): only a checked item has a
// filled Copy button for Return to press.
test('Return copies the open item and its sidecar says copied', { skip }, async () => {
  assert.equal(ids.length, 2);
  await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
  await x(display, 'xdotool', ['key', 'Return']);
  await until(() => stateOf(ids[0]) === 'copied', 'the copied state in the sidecar', 5000);
});

test('with a runner chosen, Return approves the next item', { skip }, async () => {
  assert.equal(ids.length, 2);
  const g = await geometry(display, win);
  // "Run by me" sits at the left of the list header's control line, the
  // second row below it; a click on a row gives the keys back to the view.
  await x(display, 'xdotool', ['mousemove', String(g.x + 233), String(g.y + 135), 'click', '1']);
  await until(() => (sidecar() || {}).runBy === 'Claude Code', 'the runner in the sidecar', 5000);
  await x(display, 'xdotool', ['mousemove', String(g.x + 300), String(g.y + 226), 'click', '1']);
  // Return approves only once the item's body is read and checked: the
  // detail column is let come to rest first.
  const detail = { x: g.x + 575, y: g.y + 60, width: 450, height: 340 };
  let before = await shot(detail);
  await until(async () => {
    await sleep(500);
    const now = await shot(detail);
    const still = same(now, before);
    before = now;
    return still;
  }, 'a still item detail', 15000, 0);
  await x(display, 'xdotool', ['key', 'Return']);
  await until(() => stateOf(ids[1]) === 'approved', 'the approved state in the sidecar', 5000);
});
