// The Inbox tab in headless Chromium with the snapshot of a generated store
// of 20 inboxes by 1,000 items (30 waiting and 970 done within the list
// window in each, so every item is listed and every body is loaded): the
// first list shown after boot, switching inbox, opening an item with a
// 1 MiB body until its compact verdict shows, and the renderer's memory
// after boot and after opening 100 items. Bodies are served by an in-page
// store behind the injected bridge. Prints figures; passes or fails nothing.
//
// The page measured is the one the app serves: the bundled tree the build
// makes from dist/ (build/page/, `make build` first), or the page tree
// --tree names (dist/ itself, say, for the modules as written).
//
//   node bench/inbox-view.mjs [--runs 3] [--profile] [--tree DIR]
//   node bench/inbox-view.mjs --against DIR [--runs 7] [--tree DIR]
//
// With --against, only the boot is measured: the renderer CPU to the first
// list of the bundled tree and of the page tree DIR (an earlier build's
// page or dist/, say), each with both stores, in strict turns.
//
// With --profile, the renderer's CPU profiles of the switches and of the
// 1 MiB item are written to build/inbox-switch.cpuprofile and
// build/inbox-big.cpuprofile (the last run's).

import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, BUILD } from '../tests/browser/harness.mjs';
import { withInitScript } from '../tests/browser/inbox-helpers.mjs';
import { arg } from './cli.mjs';

const runs = Number(arg('--runs', 3));
const NOW = Date.parse('2026-03-02T10:00:00Z');
const INBOXES = Number(arg('--inboxes', 20));
const ITEMS = Number(arg('--items', 1000));
const MIB = 1024 * 1024;
const PROFILE = process.argv.includes('--profile');
const AGAINST = arg('--against', '');
const TREE = path.resolve(arg('--tree', path.join(BUILD, 'page')));

// The bundled tree must be there and made from today's dist/.
function checkTree() {
  const index = path.join(TREE, 'index.html');
  if (!fs.existsSync(index)) {
    console.error(`inbox-view: no page tree at ${TREE} (make build makes build/page/)`);
    process.exit(2);
  }
  if (TREE !== path.join(BUILD, 'page')) return;
  const made = fs.statSync(index).mtimeMs;
  const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(path.join(d, e.name)) : [path.join(d, e.name)]));
  const newer = walk(path.join(BUILD, '..', 'dist')).filter((f) => fs.statSync(f).mtimeMs > made);
  if (newer.length) {
    console.error(`inbox-view: build/page/ is older than ${path.relative(path.join(BUILD, '..'), newer[0])}: run make build first`);
    process.exit(2);
  }
}

const sha = (n) => n.toString(16).padStart(64, '0');

function bodyFor(i) {
  if (i % 3 === 0) return `SELECT p.id, p.name, p.email FROM people p WHERE p.campus_id = ${i} ORDER BY p.name;`;
  if (i % 3 === 1) return `Summarise the attendance notes for group ${i} and list the three follow-ups, without contacting anyone.`;
  return `git status\nls -la reports/${i}\ncat reports/${i}/summary.txt`;
}

function bigBody() {
  const line = 'SELECT p.id, p.first_name, p.last_name FROM people p JOIN groups g ON g.id = p.group_id WHERE g.campus = 3;\n';
  return line.repeat(Math.floor(MIB / line.length)).slice(0, MIB);
}

function store(INBOXES_ = INBOXES, ITEMS_ = ITEMS) {
  const bodies = {};
  const inboxes = [];
  let n = 1;
  for (let b = 0; b < INBOXES_; b++) {
    const items = [];
    for (let i = 1; i <= ITEMS_; i++) {
      const waiting = i > ITEMS_ - 30;
      const h = sha(n++);
      bodies[h] = bodyFor(i);
      items.push({
        id: i, title: `Report ${b}.${i}`, timestamp: new Date(NOW - 3600000).toISOString(), sha256: h, byteLength: bodies[h].length,
        queued: waiting, pinned: false, runId: null, state: waiting ? 'waiting' : 'done',
        step: waiting ? null : { type: null, state: 'done', stateAt: new Date(NOW - 600000).toISOString(), notes: [] },
      });
    }
    inboxes.push({
      agent: `agent-${b}`, name: `Agent ${b}`, avatar: null, parked: false, hotkey: null, digit: b < 9 ? String(b + 1) : null,
      runBy: 'me', error: null, queue: items.filter((x) => x.queued).map((x) => x.id), items, runs: [],
    });
  }
  const snapshot = { available: true, reason: null, error: null, generation: 1, runners: [], inboxes, saved: [], root: '/tmp/bench', agentsPath: null };
  const big = { sha: sha(999999), body: bigBody() };
  return { snapshot, bodies, big };
}

// The short form native code answers the page's first request with: the
// first inbox whole, the others with their open items (waiting, in review,
// queued or pinned) and the runs made of them alone.
function startText(snapshot) {
  const open = (it) => it.state === 'waiting' || it.state === 'review' || it.queued || it.pinned;
  const inboxes = snapshot.inboxes.map((x, i) => {
    if (i === 0) return x;
    const items = x.items.filter(open);
    const ids = new Set(items.map((it) => it.id));
    return { ...x, items, runs: x.runs.filter((r) => r.ids.every((id) => ids.has(id))) };
  });
  const changes = { sequence: 1, inboxes: inboxes.map((x) => x.agent), partial: inboxes.slice(1).map((x) => x.agent) };
  return JSON.stringify({ ...snapshot, inboxes, changes });
}

// In the page: the store behind the bridge. The snapshot is the JSON text
// native code sends, asked of the bench when the page first needs it (the
// first request, for the short start form, gets that form) and parsed at
// each request, as the bridge does. The texts are not carried in the init
// script: that would make the renderer take in and compile some 13 MB of
// script source at each document, about:blank's included, a cost that is
// the bench's and not the page's;
// bodies are made from the item's place in the store (as `store()`
// makes them) unless the bench added one. Body reads and the whole
// snapshot (asked for once the start form is shown) wait until the bench
// has read the renderer's CPU time at the first list (`__openReads`), so
// that figure is the page's work up to the list and nothing after it.
function pageStore(cfg) {
  const sha = (n) => n.toString(16).padStart(64, '0');
  const bodyFor = (i) => {
    if (i % 3 === 0) return `SELECT p.id, p.name, p.email FROM people p WHERE p.campus_id = ${i} ORDER BY p.name;`;
    if (i % 3 === 1) return `Summarise the attendance notes for group ${i} and list the three follow-ups, without contacting anyone.`;
    return `git status\nls -la reports/${i}\ncat reports/${i}/summary.txt`;
  };
  const st = { text: null, snapshot: null, bodies: {}, listeners: [], reads: 0 };
  let open;
  const opened = new Promise((r) => {
    open = r;
  });
  const whole = async () => {
    await opened;
    if (st.text === null) st.text = await window.__benchText('whole');
    return st.text;
  };
  window.__openReads = () => open();
  // Once the page has asked for the whole snapshot (it has by the time
  // every body is read).
  const parsed = () => {
    if (!st.snapshot) st.snapshot = JSON.parse(st.text);
    return st.snapshot;
  };
  const ai = {
    snapshot: async (opts) => {
      if (opts && opts.start === true && !st.snapshot) return JSON.parse(await window.__benchText('start'));
      return st.snapshot ? st.snapshot : JSON.parse(await whole());
    },
    now: () => cfg.now,
    // Each read answers in a task of its own, as an answer over IPC does.
    readBody: async (ref) => {
      await opened;
      st.reads += 1;
      await new Promise((r) => setTimeout(r, 0));
      const b = /^agent-(\d+)$/.exec(ref.agent);
      let text;
      let h;
      if (b && ref.id >= 1 && ref.id <= cfg.items) {
        h = sha(Number(b[1]) * cfg.items + ref.id);
        text = bodyFor(ref.id);
      } else {
        const inbox = parsed().inboxes.find((x) => x.agent === ref.agent);
        const it = inbox && inbox.items.find((x) => x.id === ref.id);
        h = it && it.sha256;
        text = it ? st.bodies[it.sha256] : undefined;
      }
      return text === undefined ? { ok: false, error: 'unknown_id' } : { ok: true, text, sha256: h, byteLength: text.length };
    },
    onChanged: (cb) => {
      st.listeners.push(cb);
      return () => {};
    },
  };
  window.__benchStore = st;
  window.__benchParsed = parsed;
  window.__firstRow = null;
  window.__booted = null;
  new MutationObserver((recs, obs) => {
    if (document.documentElement.dataset.booted === 'true') {
      window.__booted = performance.now();
      obs.disconnect();
    }
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-booted'] });
  // The page stops at its first row while the bench reads its CPU time (see
  // measuredPages): what the page does after it is not counted, however
  // long the bench takes to ask. Seen at the end of the task that adds the
  // row; the check is a live collection's length, not a search of the whole
  // document after every change the boot makes.
  const rows = document.getElementsByClassName('ib-row');
  new MutationObserver((recs, obs) => {
    if (rows.length > 0) {
      window.__firstRow = performance.now();
      obs.disconnect();
      // eslint-disable-next-line no-debugger
      debugger;
    }
  }).observe(document, { childList: true, subtree: true });
  window.__onBridge((x) => {
    x.agentInbox = ai;
  });
}

async function renderers(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const info = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  return info.processInfo.filter((x) => x.type === 'renderer');
}

// The page's own renderer process: its CPU time (all its threads) and its
// main thread's, in milliseconds (the machine is shared: wall times grow
// with its load, CPU times much less). Not the sum over every renderer:
// that would also count headless Chromium's own browser-UI renderer, which
// each new window starts and which burns about 3 s of CPU beside the page.
async function pageCpu(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const v = (n) => metrics.find((m) => m.name === n).value * 1000;
  return { process: v('ProcessTime'), main: v('ThreadTime') };
}

// A browser whose pages can ask for the snapshot texts of `data`
// (`window.__benchText('start' | 'whole')`).
function servingTexts(browser, data) {
  return {
    newContext: async (o) => {
      const c = await browser.newContext(o);
      await c.exposeFunction('__benchText', (kind) => (kind === 'start' ? data.startText : data.text));
      return c;
    },
  };
}

// A browser whose new pages carry `page.cpu0`, the page's renderer CPU
// before it navigates (its process start), `page.perf`, the session that
// reads it on, and `page.atRow`, which resolves to the CPU time read while
// the page stands at its first row.
function measuredPages(browser) {
  return eachNewPage(browser, async (page, c) => {
    page.perf = await c.newCDPSession(page);
    await page.perf.send('Performance.enable', { timeDomain: 'threadTicks' });
    page.cpu0 = await pageCpu(page.perf);
    page.atRow = new Promise((resolve) => {
      page.perf.once('Debugger.paused', async () => {
        const cpu = await pageCpu(page.perf);
        await page.perf.send('Debugger.disable');
        resolve(cpu);
      });
    });
    await page.perf.send('Debugger.enable');
  });
}

// A browser whose contexts run `prepare(page, context)` on every new page
// before handing it out.
function eachNewPage(browser, prepare) {
  return {
    newContext: async (o) => {
      const c = await browser.newContext(o);
      const newPage = c.newPage.bind(c);
      c.newPage = async () => {
        const page = await newPage();
        await prepare(page, c);
        return page;
      };
      return c;
    },
  };
}

// The page's renderer CPU from navigation to its first list. Waited for
// without polling the page: a check at every frame would make the page draw
// frames it would not draw otherwise, and count them.
async function bootCpu(page) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('inbox-view: no first list within 120 s')), 120000);
  });
  const c = await Promise.race([page.atRow, late]).finally(() => clearTimeout(timer));
  return { process: c.process - page.cpu0.process, main: c.main - page.cpu0.main, start: page.cpu0.process };
}

async function rendererRss(browser) {
  let kb = 0;
  for (const p of await renderers(browser)) {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p.id}/status`, 'utf8'));
      kb = Math.max(kb, m ? Number(m[1]) : 0);
    } catch (e) {
      // A renderer that ended meanwhile.
    }
  }
  return kb / 1024;
}

// The JS heap in use after a full collection (what is still referenced).
async function jsHeap(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  await cdp.detach();
  return metrics.find((m) => m.name === 'JSHeapUsedSize').value / MIB;
}

// The renderer's CPU profiler, when --profile is given.
async function startProfile(page) {
  if (!PROFILE) return null;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  return cdp;
}

async function stopProfile(cdp, name) {
  if (!cdp) return;
  const { profile } = await cdp.send('Profiler.stop');
  fs.mkdirSync(BUILD, { recursive: true });
  fs.writeFileSync(path.join(BUILD, `inbox-${name}.cpuprofile`), JSON.stringify(profile));
  await cdp.detach();
}

async function profiled(page, name, fn) {
  const cdp = await startProfile(page);
  try {
    return await fn();
  } finally {
    await stopProfile(cdp, name);
  }
}

// A browser whose new pages start under the profiler (boot included).
function profilingPages(browser) {
  return eachNewPage(browser, async (page) => { page.bootProfile = await startProfile(page); });
}

// Waits until the hub has loaded every listed body and the drawn rows show
// their dots (the page is quiet).
const settled = (page) => page.waitForFunction((total) => {
  const n = document.querySelectorAll('.ib-row .ib-dot[data-tone="none"]').length;
  const { reads } = window.__benchStore;
  const same = window.__lastReads === reads;
  window.__lastReads = reads;
  return same && reads >= total && n === 0;
}, INBOXES * ITEMS, { polling: 500, timeout: 300000 });

// The floor: the same boot on a store of one inbox of 40 items, to the
// first list only (or of `items` items an inbox, for the boot comparison).
async function floorOnce(browser, server, data, items = 40) {
  const wrapped = withInitScript(measuredPages(servingTexts(browser, data)), pageStore, { items, now: NOW });
  const { page, context } = await openPage(wrapped, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'inbox' }) } }, { booted: false });
  const cpu = await bootCpu(page);
  await context.close();
  return cpu;
}

async function once(browser, server, data) {
  const t = {};
  const wrapped = withInitScript(profilingPages(measuredPages(servingTexts(browser, data))), pageStore, { items: ITEMS, now: NOW });
  const start = Date.now();
  const { page, context } = await openPage(wrapped, server, { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'inbox' }) } }, { booted: false });
  t.bootCpu = await bootCpu(page);
  t.firstList = await page.evaluate(() => window.__firstRow);
  await page.waitForFunction(() => window.__booted !== null, null, { timeout: 120000 });
  t.booted = await page.evaluate(() => window.__booted);
  t.bootWall = Date.now() - start;
  await stopProfile(page.bootProfile, 'boot');
  await page.evaluate(() => window.__openReads());
  await settled(page);
  t.heapBoot = await jsHeap(page);
  t.rssBoot = await rendererRss(browser);

  let c = (await pageCpu(page.perf)).process;
  t.switch = await profiled(page, 'switch', () => page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const out = [];
    const buttons = [...document.querySelectorAll('.ib-inbox')];
    for (const b of [...buttons.slice(1), buttons[0]]) {
      const t0 = performance.now();
      b.click();
      await frame();
      out.push(performance.now() - t0);
    }
    out.sort((a, b) => a - b);
    return { median: out[Math.floor(out.length / 2)], max: out[out.length - 1], n: out.length };
  }));
  t.switchCpu = ((await pageCpu(page.perf)).process - c) / t.switch.n;
  c = (await pageCpu(page.perf)).process;

  // A 1 MiB item arrives; opening it runs until its verdict shows.
  t.big = await profiled(page, 'big', () => page.evaluate(async ({ big }) => {
    const st = window.__benchStore;
    const inbox = window.__benchParsed().inboxes[0];
    st.bodies[big.sha] = big.body;
    inbox.items = [...inbox.items, { ...inbox.items[inbox.items.length - 1], id: 5000, title: 'Large query', sha256: big.sha, byteLength: big.body.length, queued: true, state: 'waiting', step: null }];
    inbox.queue = [...inbox.queue, 5000];
    st.snapshot = { ...st.snapshot, generation: 2 };
    for (const cb of st.listeners) cb(st.snapshot);
    document.querySelector(`.ib-inbox[data-agent="${inbox.agent}"]`).click();
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    // The list draws the rows in sight: the new item is the last one.
    const list = document.querySelector('.ib-list');
    list.scrollTop = list.scrollHeight;
    while (!document.querySelector('.ib-row[data-id="5000"]')) await frame();
    const row = document.querySelector('.ib-row[data-id="5000"]');
    const t0 = performance.now();
    row.click();
    while (!document.querySelector('.ibd[data-key="item:agent-0#5000"] .ibd-verdict:not([data-tone="neutral"])')) await frame();
    return performance.now() - t0;
  }, { big: data.big }));
  t.bigCpu = (await pageCpu(page.perf)).process - c;

  // Opening 100 items one after another.
  t.open100 = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const t0 = performance.now();
    let n = 0;
    for (const b of [...document.querySelectorAll('.ib-inbox')].slice(0, 10)) {
      b.click();
      await frame();
      for (const r of [...document.querySelectorAll('.ib-row')].slice(0, 10)) {
        r.click();
        n++;
        await frame();
      }
    }
    return { n, ms: performance.now() - t0 };
  });
  t.heap100 = await jsHeap(page);
  t.rss100 = await rendererRss(browser);
  await context.close();
  return t;
}

const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadNow = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// The boot alone, this tree against another page tree, in strict turns
// (the order within a turn alternating).
async function compareBoots(browser, data, small) {
  const trees = { this: await startServer(TREE), against: await startServer(path.resolve(AGAINST)) };
  const figures = { this: { big: [], small: [] }, against: { big: [], small: [] } };
  try {
    for (let i = 0; i < runs; i++) {
      const order = i % 2 === 0 ? ['this', 'against'] : ['against', 'this'];
      for (const tree of order) {
        figures[tree].small.push(await floorOnce(browser, trees[tree], small));
        figures[tree].big.push(await floorOnce(browser, trees[tree], data, ITEMS));
      }
    }
  } finally {
    for (const s of Object.values(trees)) await s.close();
  }
  console.log(`Boot to the first list, renderer CPU of the page, medians of ${runs} interleaved runs; load ${loadNow()}`);
  for (const [store, label] of [['small', '1 inbox x 40 items'], ['big', `${INBOXES} inboxes x ${ITEMS} items`]]) {
    const f = (tree, k) => med(figures[tree][store].map((x) => x[k]));
    console.log(`  ${label.padEnd(22)} this ${f('this', 'process').toFixed(1)} ms (main thread ${f('this', 'main').toFixed(1)}), against ${f('against', 'process').toFixed(1)} ms (main thread ${f('against', 'main').toFixed(1)}); ratio ${(f('this', 'process') / f('against', 'process')).toFixed(2)}`);
  }
}

checkTree();
console.log(`page tree: ${path.relative(process.cwd(), TREE) || '.'}${AGAINST ? `, against ${AGAINST}` : ''}`);
const server = await startServer(TREE);
const browser = await launchBrowser();
try {
  const data = store();
  data.text = JSON.stringify(data.snapshot);
  data.startText = startText(data.snapshot);
  const small = store(1, 40);
  small.text = JSON.stringify(small.snapshot);
  small.startText = startText(small.snapshot);
  if (AGAINST) {
    await compareBoots(browser, data, small);
  } else {
    const all = [];
    const floors = [];
    for (let i = 0; i < runs; i++) {
      floors.push(await floorOnce(browser, server, small));
      all.push(await once(browser, server, data));
    }
    const min = (f) => Math.min(...all.map(f));
    const fmt = (x) => x.toFixed(1);
    console.log(`Inbox tab, ${INBOXES} inboxes x ${ITEMS} items (all listed), min of ${runs} runs; load ${loadNow()}`);
    console.log(`  first list                   ${fmt(min((t) => t.firstList))} ms from navigation (the boot, which builds the other tools after the list, ended at ${fmt(min((t) => t.booted))} ms)`);
    console.log(`  page's renderer CPU from navigation to the first list, medians of ${runs}: ${fmt(med(all.map((t) => t.bootCpu.process)))} ms (target < 1000), main thread ${fmt(med(all.map((t) => t.bootCpu.main)))} ms;`);
    console.log(`    1 inbox x 40 items in the same runs ${fmt(med(floors.map((f) => f.process)))} ms, main thread ${fmt(med(floors.map((f) => f.main)))} ms; ratio ${(med(all.map((t) => t.bootCpu.process)) / med(floors.map((f) => f.process))).toFixed(2)}`);
    console.log(`    (the renderer's start before navigation, not counted: ${fmt(med(all.map((t) => t.bootCpu.start)))} ms)`);
    console.log(`  switching inbox              median ${fmt(min((t) => t.switch.median))} ms, max ${fmt(min((t) => t.switch.max))} ms, click to next frame; renderer CPU ${fmt(min((t) => t.switchCpu))} ms per switch (target < 100)`);
    console.log(`  1 MiB item to its verdict    ${fmt(min((t) => t.big))} ms; renderer CPU ${fmt(min((t) => t.bigCpu))} ms (target < 1000)`);
    console.log(`  opening 100 items            ${fmt(min((t) => t.open100.ms))} ms in all`);
    console.log(`  renderer RSS after boot      ${fmt(min((t) => t.rssBoot))} MB, JS heap ${fmt(min((t) => t.heapBoot))} MB (target < 300)`);
    console.log(`  after opening 100 items      ${fmt(min((t) => t.rss100))} MB, JS heap ${fmt(min((t) => t.heap100))} MB`);
  }
} finally {
  await browser.close();
  await server.close();
}
