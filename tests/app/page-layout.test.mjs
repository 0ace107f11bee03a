// The product's page in the real window under openbox: the side bar's state
// dot read off the screen by its shape, and the Inbox tab laid out docked
// at 460 px and floating at 700 by 600, 758 and 1040 px, first run and with
// several inboxes: every control seen whole and pressable, nothing drawn
// over another. Screenshots of each are kept in the build folder
// (app-bar-left-*.png, app-inbox-*.png).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, renameSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  openProductSession, closeSession, hasBuilt, harnessPath, root, buildDir, until, x, sleep, findWindows, geometry,
} from './app-helpers.mjs';
import { decodePng, markShape } from './png-tools.mjs';
import { layoutFaultsIn } from '../browser/layout-check.mjs';

const skip = !hasBuilt(harnessPath) && `no test program at ${harnessPath}`;
let display;
let home;
let app;
let win;

// Left of the screen's middle, so the panel docks on the left.
const FLOAT = { x: 200, y: 0, width: 1040, height: 680 };
const DOCK_LEFT = { x: 16, y: 16, width: 460, height: 968 };

before(async () => {
  if (skip) return;
  ({ display, home, app, win } = await openProductSession(FLOAT));
  // The empty store the program set up: the Inbox shows its first run.
  await until(async () => app.js('return !!document.querySelector(\'#switcher [data-tool="inbox"]\')'), 'the Inbox tab', 30000, 250);
});

after(async () => {
  await closeSession({ display, home, app });
});

const invoke = (cmd, args = {}) => app.js(`
  try { return await window.__ZELK_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}); }
  catch (e) { return { failed: String(e) }; }`);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const shrunk = () => app.js('return document.getElementById("panel").classList.contains("layout-shrink")');

async function settled(timeout = 10000) {
  let last = null;
  return until(async () => {
    const g = await geometry(display, win);
    const done = last && same(g, last);
    last = g;
    return done && g;
  }, 'the window to settle', timeout, 200);
}

// The screen's pixels of a rectangle: saved to `file`, or given as
// {width, height, rgba}.
async function grab(rect, file) {
  const args = ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${Math.round(rect.x)}+${Math.round(rect.y)}`, '+repage'];
  if (file) return x(display, 'import', [...args, join(buildDir, file)]);
  return decodePng(await x(display, 'import', [...args, 'png:-'], { encoding: 'buffer' }));
}

// Two frames after a change, so the page has painted it.
const painted = () => app.js('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');

async function selectTool(tool) {
  await app.js(`document.querySelector('#switcher [data-tool="${tool}"]').click(); return true;`);
  await until(async () => app.js(`return !!document.querySelector('[data-tool="${tool}"].view:not([hidden])')`), `the ${tool} tool`);
}

// Puts text into the Pre-Run box as a paste does.
const pasteSql = (text) => app.js(`
  const ta = document.querySelector('.pr-ta');
  ta.focus();
  ta.value = ${JSON.stringify(text)};
  ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: null }));
  return true;`);

// The window floated at a size (openbox resizes it as a person would).
async function floatAt(width, height) {
  if ((await invoke('get_native_state')).layout !== 'float') {
    await invoke('set_layout', { layout: 'float' });
    await settled();
  }
  await x(display, 'xdotool', ['windowsize', '--sync', win, String(width), String(height)]).catch(() => {});
  await until(async () => {
    const g = await geometry(display, win);
    return g.width === width && g.height === height;
  }, `the window at ${width} by ${height}`, 10000, 100);
  await until(async () => same(await app.js('return [innerWidth, innerHeight]'), [width, height]), 'the page at that size');
  await painted();
}

async function dockLeft() {
  await invoke('set_layout', { layout: 'dock' });
  await until(async () => same(await geometry(display, win), DOCK_LEFT), 'docked on the left', 10000, 100);
  await until(async () => (await app.js('return innerWidth')) === DOCK_LEFT.width, 'the page at the dock\'s width');
  await painted();
}

test('the side bar shows one dot above the wordmark, its shape telling the state', { skip }, async () => {
  // Docked on the left, the panel shrinks to the left edge.
  await dockLeft();
  const cases = [
    [null, 'ring', 'no-result'],
    ['SELECT name, campus FROM people WHERE campus = \'Grace Chapel\';', 'circle', 'read-only'],
    ['EXEC dbo.GetPeopleForCampus @campus = N\'Zoë Hall\';', 'diamond', 'cannot-verify'],
    ['DELETE FROM gifts WHERE amount < 0;', 'square', 'not-read-only'],
  ];
  for (const [sql, shape, name] of cases) {
    if (sql) {
      await selectTool('prerun');
      await pasteSql(sql);
      await painted();
    }
    const answer = await invoke('set_layout', { layout: 'shrink' });
    assert.equal(answer.barEdge, 'left', JSON.stringify(answer));
    const g = await until(async () => {
      const now = await geometry(display, win);
      return now.x === 0 && now.width === 44 && now;
    }, 'the bar on the left edge', 10000, 100);
    await until(async () => (await shrunk()) && app.js('return document.getElementById("panel").classList.contains("bar-side")'), 'the side bar drawn');
    await sleep(400);
    const seen = await app.js(`
      const dots = [...document.querySelectorAll('#bar .dot')].filter((d) => d.getClientRects().length && getComputedStyle(d).display !== 'none');
      const wm = document.querySelector('#bar .bar-wm').getBoundingClientRect();
      return { n: dots.length, dot: dots[0] && dots[0].getBoundingClientRect().toJSON(), wmTop: wm.top,
        res: document.getElementById('bar-res-text').textContent, hidden: document.getElementById('bar-res').hidden };`);
    assert.equal(seen.n, 1, `${name}: one dot`);
    assert.ok(seen.dot.bottom <= seen.wmTop, `${name}: the dot above the wordmark`);
    assert.equal(seen.hidden, sql === null, `${name}: a result shows only after a check (${seen.res})`);
    await grab(g, `app-bar-left-${name}.png`);
    const cx = g.x + seen.dot.left + seen.dot.width / 2;
    const cy = g.y + seen.dot.top + seen.dot.height / 2;
    const got = markShape(await grab({ x: cx - 10, y: cy - 10, width: 20, height: 20 }));
    assert.equal(got.shape, shape, `${name}: ${JSON.stringify(got)}`);
    // Back to the panel for the next check.
    await invoke('restore_from_shrink');
    await until(async () => !(await shrunk()), 'the panel open again');
    await until(async () => same(await geometry(display, win), DOCK_LEFT), 'docked again', 10000, 100);
  }
});

const RAIL = ['.ib-search', '.ib-saved', '.ib-more'];

async function inboxLayout(name, required) {
  await painted();
  const faults = await app.js(`return ${layoutFaultsIn('#panel', required)};`);
  const g = await geometry(display, win);
  await sleep(200);
  await grab(g, `app-inbox-${name}.png`);
  return faults;
}

// The name field and Add show without scrolling, under the row of agents.
const formInSight = () => app.js(`
  const v = document.querySelector('.ib').getBoundingClientRect();
  const rail = document.querySelector('.ib-rail').getBoundingClientRect();
  return ['.ib-ob-input', '.ib-ob-add'].filter((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return !(r.width > 0 && r.left >= v.left && r.right <= v.right && r.top >= v.top && r.bottom <= v.bottom && (r.top >= rail.bottom || r.left >= rail.right));
  });`);

// The panel open and docked, whatever an earlier test left.
async function openDocked() {
  if (await shrunk()) {
    await invoke('restore_from_shrink');
    await until(async () => !(await shrunk()), 'the panel open again');
  }
  await dockLeft();
}

test('first run: the form whole and clear of the rail, docked at 460 and floating at 700 by 600, 758 and 1040', { skip }, async () => {
  await openDocked();
  await selectTool('inbox');
  await until(async () => app.js('return !!document.querySelector(\'.ib[data-view="onboard"] .ib-ob-input\')'), 'the first-run form');
  const required = [...RAIL, '.ib-ob-input', '.ib-ob-add'];
  assert.deepEqual(await inboxLayout('dock-460-first-run', required), []);
  assert.deepEqual(await formInSight(), []);
  for (const [w, h] of [[1040, 680], [758, 680], [700, 600]]) {
    await floatAt(w, h);
    assert.deepEqual(await inboxLayout(`float-${w}x${h}-first-run`, required), [], `${w} by ${h}`);
    assert.deepEqual(await formInSight(), [], `${w} by ${h}`);
  }
});

const AGENTS = ['Data Lead', 'Writer Åsa Lindqvist', 'Docs Bot 🦊', 'Volunteer rota helper for Grace Chapel'];

// Writes as agents do: a dot file first, then the rename to its final name.
function drop(folder, name, item) {
  const dir = join(home.dir, 'inbox', 'zelk', 'drop', folder);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const tmp = join(dir, `.${name}.tmp`);
  writeFileSync(tmp, JSON.stringify({ version: 1, ...item }), { mode: 0o600 });
  renameSync(tmp, join(dir, name));
}

test('several inboxes: every control whole and clear; docked at 460 the row of agents reaches each inbox', { skip }, async () => {
  await openDocked();
  await selectTool('inbox');
  // The first through the first-run form, the others as the agent menu does.
  await app.js(`
    const input = document.querySelector('.ib-ob-input');
    input.value = ${JSON.stringify(AGENTS[0])};
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('.ib-ob-add').click();
    return true;`);
  await until(async () => app.js('return !!document.querySelector(\'.ib[data-view="inbox"] .ib-inbox\')'), 'the first inbox');
  const folders = [await app.js('return document.querySelector(".ib-inbox").dataset.agent')];
  for (const name of AGENTS.slice(1)) {
    const a = await invoke('agent_inbox_create_inbox', { name });
    assert.equal(a.ok, true, JSON.stringify(a).slice(0, 300));
    folders.push(a.agent);
  }
  drop(folders[0], 'attendance.json', { kind: 'sql', title: 'Attendance by campus for the last 12 weeks', body: 'SELECT campus, COUNT(*) FROM attendance GROUP BY campus;' });
  drop(folders[0], 'groups.json', { kind: 'sql', title: 'Groups by size', body: 'SELECT g.name, COUNT(*) FROM groups g GROUP BY g.name;' });
  drop(folders[1], 'statement.json', { kind: 'sql', title: 'Rücksprache: giving statements for 2026', body: 'SELECT person_id, SUM(amount) FROM gifts GROUP BY person_id;' });
  drop(folders[2], 'rota.json', { kind: 'sql', title: 'Volunteers without a team', body: 'SELECT id FROM people WHERE team_id IS NULL;' });
  await until(async () => (await app.js('return document.querySelectorAll(".ib-inbox").length')) === AGENTS.length
    && existsSync(join(home.dir, 'inbox', 'inboxes', folders[2], 'state.json')), 'four inboxes with their items', 20000, 250);
  await until(async () => app.js('return !!document.querySelector(\'.ib-row[data-id]\')'), 'the rows');
  const chips = folders.map((f) => `.ib-inbox[data-agent="${f}"]`);
  const required = [...RAIL, ...chips, '.ib-row[data-id]'];
  for (const [w, h] of [[700, 600], [758, 680], [1040, 680]]) {
    await floatAt(w, h);
    assert.deepEqual(await inboxLayout(`float-${w}x${h}-inboxes`, required), [], `${w} by ${h}`);
  }

  await dockLeft();
  assert.deepEqual(await inboxLayout('dock-460-inboxes', required), []);
  const row = await app.js(`
    const box = (e) => e.getBoundingClientRect();
    const list = box(document.querySelector('.ib-inboxes'));
    return { search: box(document.querySelector('.ib-srch')).width, right: list.right,
      chips: [...document.querySelectorAll('.ib-inbox')].map((b) => {
        const n = b.querySelector('.ib-inbox-name');
        return { left: box(b).left, name: n.textContent, whole: n.scrollWidth <= n.clientWidth + 0.5, width: n.clientWidth };
      }) };`);
  assert.equal(Math.round(row.search), 104);
  for (const c of row.chips) assert.ok(c.whole || c.width >= 119, `${c.name} squeezed to ${c.width} px`);
  assert.ok(row.chips[1].left < row.right - 28, `the second inbox starts in sight: ${JSON.stringify(row)}`);
  // Each inbox, chosen on the row, opens.
  for (const f of folders.slice(1)) {
    await app.js(`document.querySelector('.ib-inbox[data-agent="${f}"]').focus(); document.querySelector('.ib-inbox[data-agent="${f}"]').click(); return true;`);
    await until(async () => app.js(`return document.querySelector('.ib-inbox[data-agent="${f}"]').getAttribute('aria-pressed') === 'true'`), `${f} open`);
  }
  // The last inbox has nothing waiting: no rows, the rest as before.
  assert.deepEqual(await inboxLayout('dock-460-inboxes-last', [...RAIL, ...chips]), []);
});
