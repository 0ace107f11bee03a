import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot, openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

const tabs = (page) =>
  page.$$eval('#switcher .sw', (els) => els.map((e) => [e.dataset.tool, e.getAttribute('aria-pressed')]));
const shownTool = (page) =>
  page.$$eval('#content .view', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.tool));

// Every request stays on the page's own origin; nothing breaks the policy.
async function assertClean(opened) {
  const { page, requests, errors } = opened;
  for (const url of requests) assert.ok(url.startsWith(`${server.origin}/`), `request left the origin: ${url}`);
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  assert.deepEqual(errors, []);
}

describe('boot', () => {
  test('boots with the four tools on Pre-Run Checks', async () => {
    const opened = await openPage(browser, server, {});
    const { page, context } = opened;
    assert.deepEqual(await tabs(page), [['prerun', 'true'], ['text', 'false'], ['shot', 'false'], ['grid', 'false']]);
    assert.deepEqual(await shownTool(page), ['prerun']);
    assert.equal(await page.textContent('#foot-status'), 'Reads the text only. It does not run anything.');
    assert.equal(await page.textContent('.foot-hint'), 'Alt or Ctrl + 1 to 4 switches tools');
    assert.equal(await page.getAttribute('#panel', 'data-vibrancy'), 'off');
    assert.ok(await page.$eval('#panel', (el) => el.classList.contains('solid')));
    // The appearance goes to native code before the native state is asked.
    const names = await page.evaluate(() => window.__bridgeCalls.map((c) => c.name).filter((n) => n !== 'on'));
    assert.deepEqual(names.slice(0, 2), ['setAppearanceMode', 'getNativeState']);
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, 'page-boot.png');
    await assertClean(opened);
    await context.close();
  });

  const store = (delayMs) => ({ store: { delayMs } });
  const saved = (tool) => ({ storage: { 'zelk-work-v1': JSON.stringify({ tool }) } });
  const cases = [
    ['no saved tool, snapshot in time: the Inbox opens first', store(250), 'inbox'],
    ['no saved tool, late snapshot: the tab is added, Pre-Run stays', store(900), 'prerun'],
    ['saved tool grid, snapshot in time: the tab is added, grid stays', { ...store(100), ...saved('grid') }, 'grid'],
    ['saved tool inbox, snapshot in time: the Inbox opens', { ...store(100), ...saved('inbox') }, 'inbox'],
  ];
  for (const [name, cfg, shown] of cases) {
    test(`with a store: ${name}`, async () => {
      const opened = await openPage(browser, server, cfg);
      const { page, context } = opened;
      await page.waitForSelector('#switcher .sw[data-tool="inbox"]');
      await page.waitForTimeout(50);
      const t = await tabs(page);
      assert.equal(t[0][0], 'inbox', 'the Inbox tab comes first');
      assert.equal(t.length, 5);
      assert.deepEqual(t.filter(([, pressed]) => pressed === 'true').map(([id]) => id), [shown]);
      assert.deepEqual(await shownTool(page), [shown]);
      assert.equal(await page.textContent('.foot-hint'), 'Alt or Ctrl + 1 to 5 switches tools');
      assert.equal(await page.getAttribute('#switcher .sw[data-tool="inbox"]', 'aria-label'), 'Inbox, 2 waiting');
      if (shown === 'inbox') await screenshot(page, 'page-inbox.png');
      await assertClean(opened);
      await context.close();
    });
  }

  test('saved tool inbox without a store opens on Pre-Run Checks', async () => {
    const opened = await openPage(browser, server, saved('inbox'));
    assert.deepEqual(await tabs(opened.page), [['prerun', 'true'], ['text', 'false'], ['shot', 'false'], ['grid', 'false']]);
    await opened.context.close();
  });

  test('a tool picked before the first snapshot is kept', async () => {
    const opened = await openPage(browser, server, store(400));
    const { page, context } = opened;
    await page.waitForFunction(() => window.__snapshotAsked !== null);
    await page.click('#switcher .sw[data-tool="text"]');
    await page.waitForSelector('#switcher .sw[data-tool="inbox"]');
    await page.waitForTimeout(50);
    assert.deepEqual(await shownTool(page), ['text']);
    await context.close();
  });

  test('a store that says unavailable adds nothing until a snapshot says available', async () => {
    const opened = await openPage(browser, server, {
      store: { delayMs: 0, snapshot: { available: false, reason: 'no_store', error: null, inboxes: [], saved: [] } },
    });
    const { page, context } = opened;
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'on' && c.args[0] === 'agent-inbox-changed'));
    assert.equal((await tabs(page)).length, 4);
    await page.evaluate(() => window.__emit('agent-inbox-changed', {
      available: true, error: null, inboxes: [{ agent: 'a1', name: 'A', parked: false, queue: [] }],
    }));
    await page.waitForSelector('#switcher .sw[data-tool="inbox"]');
    assert.deepEqual((await tabs(page)).map(([id]) => id), ['inbox', 'prerun', 'text', 'shot', 'grid']);
    assert.deepEqual(await shownTool(page), ['prerun'], 'a later snapshot only adds the tab');
    assert.match(await page.textContent('#priv-line'), /stored in your Inbox on this computer\./);

    // The store going away again removes the tab.
    await page.evaluate(() => window.__emit('agent-inbox-changed', { available: false, inboxes: [] }));
    await page.waitForFunction(() => !document.querySelector('#switcher .sw[data-tool="inbox"]'));
    assert.equal(await page.textContent('.foot-hint'), 'Alt or Ctrl + 1 to 4 switches tools');
    await context.close();
  });

  test('a saved Light choice is in the first frame', async () => {
    const cases = [
      // saved choice, system look, look, choice, solid panel colour
      ['light', 'dark', 'light', 'light', 'rgb(243, 239, 231)'],
      ['Light', 'dark', 'dark', 'system', 'rgb(28, 27, 25)'],
      [undefined, 'dark', 'dark', 'system', 'rgb(28, 27, 25)'],
      [undefined, 'light', 'light', 'system', 'rgb(243, 239, 231)'],
      ['dark', 'light', 'dark', 'dark', 'rgb(28, 27, 25)'],
    ];
    for (const [appearance, colorScheme, theme, choice, solid] of cases) {
      const opened = await openPage(browser, server,
        { storage: { 'zelk-work-v1': JSON.stringify({ appearance }) } }, { colorScheme });
      const { page, context } = opened;
      assert.equal(await page.evaluate(() => window.__firstSheetTheme), theme, `first sheet, ${appearance}`);
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      assert.equal(await page.getAttribute('html', 'data-appearance'), choice);
      assert.equal(await page.$eval('#panel', (el) => getComputedStyle(el).backgroundColor), solid);
      if (appearance === 'light') await screenshot(page, 'page-light.png');
      await context.close();
    }
  });

  test('a failing view shows the placeholder without breaking the others', async () => {
    const opened = await openPage(browser, server, {}, {
      routes: {
        '/js/grid-view.js': 'export function createView() { throw new Error("grid broke"); }',
        '/js/shot-view.js': 'export const createView = ;',
      },
    });
    const { page, context } = opened;
    for (const tool of ['grid', 'shot']) {
      await page.click(`#switcher .sw[data-tool="${tool}"]`);
      const view = await page.$(`#content .view[data-tool="${tool}"]`);
      assert.equal(await view.textContent(), 'This tool did not load.');
      assert.equal(await view.isVisible(), true);
    }
    await page.click('#switcher .sw[data-tool="text"]');
    const text = page.locator('#content .view[data-tool="text"]');
    assert.equal(await text.isVisible(), true);
    assert.ok(!(await text.evaluate((el) => el.classList.contains('tool-error'))), 'the other views still load');
    assert.equal(await page.textContent('#foot-status'), 'Redacts as you type. Nothing to press.');
    await context.close();
  });

  // The panel paints with the tool it opens on; the others are built after.
  const painted = (page) => page.waitForFunction(() => performance.getEntriesByName('panel-painted').length === 1);
  const viewTools = (page) => page.$$eval('#content .view', (els) => els.map((e) => e.dataset.tool));
  const booted = (page) => page.evaluate(() => document.documentElement.getAttribute('data-booted'));

  test('the first paint has the panel and its tool; a tool picked before it is built is built, then shown', async () => {
    const slow = { '/js/grid-view.js': 1500, '/js/redactor-view.js': 1500 };
    const opened = await openPage(browser, server, {}, { delays: slow, booted: false });
    const { page, context } = opened;
    await painted(page);
    assert.equal(await booted(page), null);
    assert.deepEqual(await shownTool(page), ['prerun']);
    assert.ok(!(await viewTools(page)).includes('grid'), 'the Vovo Grid Checker is not built yet');
    assert.equal(await page.textContent('.foot-hint'), 'Alt or Ctrl + 1 to 4 switches tools');
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.map((c) => c.name).filter((n) => n !== 'on').slice(0, 2)),
      ['setAppearanceMode', 'getNativeState'], 'native code is asked before the other tools are built');

    await page.keyboard.press('Alt+4');
    await page.waitForFunction(() => {
      const v = document.querySelector('#content .view[data-tool="grid"]');
      return v && !v.hidden;
    });
    assert.deepEqual(await tabs(page), [['prerun', 'false'], ['text', 'false'], ['shot', 'false'], ['grid', 'true']]);
    assert.equal(await page.textContent('#foot-status'), 'Only ids and counts should leave the page.');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-booted') === 'true');
    assert.deepEqual(await viewTools(page), ['prerun', 'text', 'shot', 'grid'], 'the views stay in tab order');
    await assertClean(opened);
    await context.close();
  });

  // The order in which the views join the content host, noted from before boot.
  // (`__viewAt` holds when each joined, on the page's clock.)
  function insertionOrder() {
    const order = [];
    const at = {};
    window.__viewOrder = order;
    window.__viewAt = at;
    const note = (name) => {
      if (order.includes(name)) return;
      order.push(name);
      at[name] = performance.now();
    };
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('#content .view')) note(el.dataset.tool);
      if (document.querySelector('.ib-row')) note('rows');
    }).observe(document, { childList: true, subtree: true });
  }
  // The other tools wait for the Inbox's first list at most this long after
  // the paint; a machine too busy to draw the list by then builds them first.
  const INBOX_START_WAIT_MS = 2000;
  const paintedAt = (page) => page.evaluate(() => performance.getEntriesByName('panel-painted')[0].startTime);

  test('with a store, the other tools are built once the Inbox has drawn its first list', async () => {
    const context = await browser.newContext({ viewport: { width: 1040, height: 680 } });
    await context.addInitScript(insertionOrder);
    const fresh = { newContext: async () => context };
    const opened = await openPage(fresh, server, { ...store(100), ...saved('inbox') });
    const { page } = opened;
    await page.waitForSelector('.ib-row');
    const { order, at } = await page.evaluate(() => ({ order: window.__viewOrder, at: window.__viewAt }));
    const painted = await paintedAt(page);
    assert.equal(order[0], 'prerun');
    assert.ok(order.indexOf('inbox') >= 0 && order.indexOf('inbox') < order.indexOf('rows'), 'the Inbox is drawn with its rows');
    assert.deepEqual(order.filter((t) => !['prerun', 'inbox', 'rows'].includes(t)).sort(), ['grid', 'shot', 'text']);
    for (const tool of ['grid', 'shot', 'text']) {
      const early = order.indexOf(tool) < order.indexOf('rows');
      assert.ok(!early || at[tool] - painted >= INBOX_START_WAIT_MS, `${tool} was built before the first list and before the wait ran out`);
    }
    // Pre-Run Checks, built for the paint, loads its engines after the list too.
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((r) => r.name.endsWith('/engines/prerun.js')));
    const engines = await page.evaluate(() => performance.getEntriesByType('resource').find((r) => r.name.endsWith('/engines/prerun.js')).startTime);
    assert.ok(engines >= at.rows || engines - painted >= INBOX_START_WAIT_MS, 'the Pre-Run engines were asked for before the first list and before the wait ran out');
    assert.deepEqual(await shownTool(page), ['inbox']);
    await assertClean(opened);
    await context.close();
  });

  test('pointing at a tab builds its tool before the others are built', async () => {
    // A store that answers late keeps the other tools waiting for it.
    const opened = await openPage(browser, server, store(1500), { booted: false });
    const { page, context } = opened;
    await painted(page);
    await page.hover('#switcher .sw[data-tool="grid"]');
    await page.waitForSelector('#content .view[data-tool="grid"]', { state: 'attached' });
    // Read while the store has not answered (it answers 1.5 s after the
    // paint's ask), the others are still waiting; a machine too busy to get
    // here by then may have built them already.
    const seen = await page.evaluate(() => ({ views: [...document.querySelectorAll('#content .view')].map((e) => e.dataset.tool), now: performance.now() }));
    if (seen.now - (await paintedAt(page)) < 1400) assert.deepEqual(seen.views, ['prerun', 'grid']);
    else assert.ok(seen.views.includes('grid'));
    assert.deepEqual(await shownTool(page), ['prerun'], 'pointing builds the tool without showing it');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-booted') === 'true');
    // The Inbox's view joins wherever its store's answer finds the others (on
    // a busy machine before some of them): the four tools keep their order.
    const tools = (await viewTools(page)).filter((t) => t !== 'inbox');
    assert.deepEqual(tools, ['prerun', 'text', 'shot', 'grid'], 'the views stay in tab order');
    await context.close();
  });

  test("the shortcut's clipboard text waits for Pre-Run Checks to be built", async () => {
    // Pre-Run Checks' module arrives only once the shortcut has been handed over.
    let arrive;
    const gate = new Promise((resolve) => {
      arrive = resolve;
    });
    const opened = await openPage(browser, server, saved('text'), { gates: { '/js/prerun-view.js': gate }, booted: false });
    const { page, context } = opened;
    await painted(page);
    assert.deepEqual(await shownTool(page), ['text']);
    assert.ok(!(await viewTools(page)).includes('prerun'));
    await page.evaluate(() => window.__emit('shortcut-show', { clip: { ok: true, text: 'UPDATE t SET a = 1;' } }));
    assert.equal(await page.$('.pr-ta'), null, 'nothing is shown before the tool is built');
    arrive();
    await page.waitForFunction(() => document.querySelector('.pr-ta') && document.querySelector('.pr-ta').value !== '');
    assert.equal(await page.$eval('.pr-ta', (ta) => ta.value), 'UPDATE t SET a = 1;');
    assert.deepEqual(await shownTool(page), ['prerun']);
    await context.close();
  });

  const panelVisibility = (page) => page.$eval('#panel', (el) => getComputedStyle(el).visibility);

  test('nothing of the panel is painted until the boot has drawn it with its tool', async () => {
    let arrive;
    const gate = new Promise((resolve) => {
      arrive = resolve;
    });
    const { page, context } = await openPage(browser, server, {}, { gates: { '/js/prerun-view.js': gate }, booted: false, stillClock: true });
    assert.equal(await panelVisibility(page), 'hidden');
    // Laid out all the same: sizes read while hidden are the real ones.
    assert.ok(await page.$eval('#switcher', (el) => el.getBoundingClientRect().width) > 0);
    arrive();
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-drawn'));
    assert.equal(await panelVisibility(page), 'visible');
    assert.deepEqual(await shownTool(page), ['prerun']);
    await context.close();
  });

  test('a boot that never draws the panel: it shows after 2 s all the same', async () => {
    const { page, context } = await openPage(browser, server, {}, { routes: { '/js/app.js': 'export {};' }, booted: false, stillClock: true });
    await page.clock.runFor(1999);
    assert.equal(await panelVisibility(page), 'hidden');
    await page.clock.runFor(1);
    assert.equal(await panelVisibility(page), 'visible');
    await context.close();
  });

  test('a tool whose module fails after the first paint shows the placeholder', async () => {
    const opened = await openPage(browser, server, {}, {
      routes: { '/js/shot-view.js': 'export const createView = ;' },
      delays: { '/js/shot-view.js': 800 },
      booted: false,
    });
    const { page, context } = opened;
    await painted(page);
    await page.keyboard.press('Control+3');
    await page.waitForSelector('#content .view[data-tool="shot"]:not([hidden])');
    assert.equal(await page.textContent('#content .view[data-tool="shot"]'), 'This tool did not load.');
    await context.close();
  });

  test('the native state: glass only from a timely answer, layout and shortcut always', async () => {
    const glass = {
      ok: true, layout: 'dock', prevLayout: 'float', reduceTransparency: false, increaseContrast: false,
      reduceMotion: true, vibrancyActive: true, shortcut: 'Control+Option+H', shortcutError: null, barEdge: 'left',
    };
    const cases = [
      ['in time', 0, 'on'],
      ['after 2 s', 2300, 'off'],
    ];
    for (const [name, delay, vibrancy] of cases) {
      const opened = await openPage(browser, server, { nativeState: glass, nativeStateDelayMs: delay });
      const { page, context } = opened;
      await page.waitForFunction(() => document.getElementById('panel').classList.contains('layout-dock'), null, { timeout: 5000 });
      assert.equal(await page.getAttribute('#panel', 'data-vibrancy'), vibrancy, name);
      assert.equal(await page.getAttribute('#panel', 'data-bar-edge'), 'left');
      assert.equal(await page.textContent('#sc-btn-keys'), 'Ctrl + Alt + H');
      assert.equal(await page.getAttribute('#sc-btn', 'aria-label'), 'Global shortcut: Ctrl + Alt + H. Change it');
      await context.close();
    }
  });

  test('an appearance event before the native state wins over its flags', async () => {
    const opened = await openPage(browser, server, {
      nativeState: { ok: true, layout: 'float', prevLayout: 'float', vibrancyActive: true },
      nativeStateDelayMs: 1500,
    });
    const { page, context } = opened;
    await page.evaluate(() => window.__emit('appearance-changed', { vibrancyActive: false, reduceMotion: true }));
    await page.waitForTimeout(1800);
    assert.equal(await page.getAttribute('#panel', 'data-vibrancy'), 'off');
    assert.ok(await page.$eval('html', (el) => el.classList.contains('reduce-motion')));
    await context.close();
  });
});

describe('boot over the shell IPC object', () => {
  test('the native bridge sends the boot commands and delivers events', async () => {
    const opened = await openPage(browser, server, {
      ipc: {
        answers: {
          set_appearance_mode: { ok: true, mode: 'system', effective: 'dark' },
          get_native_state: { layout: 'float', prev_layout: 'float', vibrancy_active: true, shortcut: 'Control+Shift+H', shortcut_error: 'taken' },
          agent_inbox_snapshot: { available: true, error: null, inboxes: [] },
          set_layout: { layout: 'dock', prevLayout: 'float', barEdge: null, animGen: null },
        },
      },
    });
    const { page, context } = opened;
    await page.waitForSelector('#switcher .sw[data-tool="inbox"]');
    const calls = await page.evaluate(() => window.__ipcCalls.map((c) => [c.cmd, c.args]));
    const commands = calls.filter(([cmd]) => !cmd.startsWith('shell_'));
    assert.deepEqual(commands.slice(0, 2), [['set_appearance_mode', { mode: 'system' }], ['get_native_state', {}]]);
    // The first snapshot is asked for in its short start form.
    assert.deepEqual(commands[2], ['agent_inbox_snapshot', { start: true }]);
    const listened = calls.filter(([cmd]) => cmd === 'shell_event_listen').map(([, a]) => a.event);
    assert.deepEqual(listened, ['update-status', 'appearance-changed', 'layout-changed', 'bar-edge', 'panel-closed',
      'shortcut-show', 'appearance-changed', 'agent-inbox-changed']);
    assert.ok(calls.filter(([cmd]) => cmd === 'shell_event_listen').every(([, a]) => Number.isInteger(a.handler)));

    // Snake-case native state: glass on, the shortcut error shows "not set".
    assert.equal(await page.getAttribute('#panel', 'data-vibrancy'), 'on');
    assert.equal(await page.textContent('#sc-btn-keys'), 'not set');

    // A native event reaches the page through the callback handle.
    await page.evaluate(() => window.__ipcEmit('layout-changed', { layout: 'dock', prevLayout: 'float', barEdge: null, animGen: null }));
    assert.ok(await page.$eval('#panel', (el) => el.classList.contains('layout-dock')));

    // A refused command becomes an answer with ok false, and the page goes on.
    await page.click('#close-btn');
    await page.click('#switcher .sw[data-tool="grid"]');
    assert.equal(await page.textContent('#foot-status'), 'Only ids and counts should leave the page.');
    for (const url of opened.requests) assert.ok(url.startsWith(`${server.origin}/`), url);
    assert.deepEqual(opened.errors, []);
    await context.close();
  });
});
