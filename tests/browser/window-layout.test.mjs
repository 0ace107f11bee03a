// The page's side of the shrunk panel: the edge strip on its own and in the
// shell, the bar's text as room runs out, and the global shortcut popover's
// checks and lines.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot, openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';
import { decodePng, markShape } from '../app/png-tools.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

const inboxes = (n, avatars = {}) => Array.from({ length: n }, (_, i) => ({
  agent: `a${i + 1}`, name: `Agent ${i + 1}`, avatar: avatars[i + 1] || null, digit: String(9 - i), count: i % 3,
}));

// Builds a strip in the page, renders it, and describes what it shows.
async function stripOf(page, n, edge = 'bottom', avatars = {}) {
  return page.evaluate(async ({ list, edge }) => {
    const m = await import('/js/edge-strip.js');
    document.getElementById('strip-host')?.remove();
    const host = document.createElement('div');
    host.id = 'strip-host';
    document.body.append(host);
    const picks = [];
    const s = m.createEdgeStrip({ onPick: (a) => picks.push(a), onExpand: () => picks.push('expand') });
    host.append(s.el);
    s.render({ inboxes: list, edge, arrivals: [] });
    s.show();
    window.__strip = s;
    window.__picks = picks;
    const sq = [...s.el.querySelectorAll('.es-sq:not(.es-more)')];
    const more = s.el.querySelector('.es-more');
    return {
      edge: s.el.dataset.edge,
      mark: s.el.querySelector('.es-mark').textContent,
      divider: !s.el.querySelector('.es-div').hidden,
      squares: sq.map((b) => ({
        agent: b.dataset.agent, num: b.querySelector('.es-num').textContent, label: b.getAttribute('aria-label'),
        av: b.classList.contains('es-has-av') ? b.querySelector('.es-av').dataset.kind : null,
        badge: b.querySelector('.es-badge').hidden ? null : b.querySelector('.es-badge').textContent,
      })),
      more: more && { text: more.textContent, label: more.getAttribute('aria-label'), folded: more.dataset.folded, agent: more.dataset.agent },
      length: m.stripLength(edge, list.length),
    };
  }, { list: inboxes(n, avatars), edge });
}

describe('edge strip', () => {
  test('0, 3, 8 and 12 inboxes: squares in list order, the rest folded into "+N"', async () => {
    const { page, context } = await openPage(browser, server, {});
    const none = await stripOf(page, 0);
    assert.deepEqual(none.squares, []);
    assert.equal(none.more, null);

    const three = await stripOf(page, 3);
    // Place numbers, not hot-key digits.
    assert.deepEqual(three.squares.map((s) => s.num), ['1', '2', '3']);
    assert.deepEqual(three.squares.map((s) => s.badge), [null, '1', '2']);
    assert.equal(three.squares[0].label, 'Agent 1, 0 waiting');
    assert.equal(three.more, null);
    assert.deepEqual([three.mark, three.divider], ['ZELK', true]);
    assert.deepEqual(three.length, { w: 274, h: 60 });

    const eight = await stripOf(page, 8, 'left');
    assert.equal(eight.squares.length, 8);
    assert.equal(eight.more, null);
    assert.deepEqual([eight.edge, eight.mark, eight.divider], ['left', 'Z', false]);
    assert.deepEqual(eight.length, { w: 44, h: 445 });

    const twelve = await stripOf(page, 12, 'sideways');
    assert.equal(twelve.edge, 'bottom');
    assert.deepEqual(twelve.squares.map((s) => s.agent), ['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8']);
    assert.deepEqual(twelve.more, { text: '+4', label: '4 more inboxes', folded: 'a9\na10\na11\na12', agent: 'a9' });
    assert.deepEqual(twelve.length, { w: 154 + 40 * 8 + 40, h: 60 });
    // The drawn strip is as long as native code makes the window.
    const box = await page.$eval('#edge-strip', (el) => {
      el.parentElement.style.cssText = 'width: 514px; height: 60px; display: flex';
      const last = el.querySelector('.es-expand').getBoundingClientRect();
      const first = el.getBoundingClientRect();
      return { right: last.right - first.left, w: first.width };
    });
    assert.equal(box.right, 514 - 7);

    // Picking: a primary press or Enter on a square, the "+N" square picks
    // its first folded inbox; expand reports itself.
    await page.click('#edge-strip .es-sq[data-agent="a3"]');
    await page.focus('#edge-strip .es-sq[data-agent="a2"]');
    await page.keyboard.press('Enter');
    await page.click('#edge-strip .es-more');
    await page.click('#edge-strip .es-expand');
    assert.deepEqual(await page.evaluate(() => window.__picks), ['a3', 'a2', 'a9', 'expand']);

    // A square with an avatar shows it and no number; the next one without
    // shows its place.
    const pictured = await stripOf(page, 3, 'top', { 1: { kind: 'icon', icon: 'star' }, 2: { kind: 'monogram', text: 'OP' } });
    assert.deepEqual(pictured.squares.map((s) => [s.av, s.num]), [['icon', ''], ['monogram', ''], [null, '3']]);
    await context.close();
  });

  test('an arrival lights the strip and pulses its square once; hiding puts it out', async () => {
    const { page, context } = await openPage(browser, server, {});
    await stripOf(page, 10);
    const state = () => page.evaluate(() => ({
      lit: window.__strip.el.dataset.lit,
      pulsing: [...window.__strip.el.querySelectorAll('.es-pulse')].map((e) => e.closest('.es-sq').dataset.agent),
    }));
    assert.deepEqual(await state(), { lit: 'false', pulsing: [] });
    const before = await page.$eval('.es-sq[data-agent="a2"]', (el) => { el.focus(); return el; });
    assert.ok(before !== null);
    await page.evaluate((list) => window.__strip.render({ inboxes: list, edge: 'bottom', arrivals: ['a2', 'a10', 'nobody'] }), inboxes(10));
    assert.deepEqual(await state(), { lit: 'true', pulsing: ['a2', 'a9'] });
    // The same square element serves the agent, so focus stays on it.
    assert.equal(await page.evaluate(() => document.activeElement.dataset.agent), 'a2');
    // The pulse runs once and goes.
    await page.waitForFunction(() => window.__strip.el.querySelectorAll('.es-pulse').length === 0);
    assert.equal((await state()).lit, 'true');
    await page.evaluate((list) => window.__strip.render({ inboxes: list, edge: 'bottom', arrivals: ['a4'] }), inboxes(10));
    assert.deepEqual((await state()).pulsing, ['a4']);
    await page.evaluate(() => window.__strip.hide());
    assert.deepEqual(await state(), { lit: 'false', pulsing: [] });
    await context.close();
  });

  test('the shell shows the strip while shrunk with active inboxes', async () => {
    const item = (id) => ({ id, title: `Query ${id}`, timestamp: '2026-01-01T00:00:00Z', sha256: '0'.repeat(64), byteLength: 9, queued: true, pinned: false, runId: null, state: 'waiting', step: null });
    const inbox = (agent, name, parked, ids) => ({ agent, name, avatar: null, parked, hotkey: null, digit: null, runBy: 'me', error: null, queue: ids, items: ids.map(item), runs: [] });
    const snapshot = {
      available: true, reason: null, error: null, generation: 1, runners: [],
      inboxes: [inbox('helper', 'Helper', false, [4, 5]), inbox('parked', 'Parked', true, [1]), inbox('docs', 'Docs', false, []), inbox('ops', 'Ops', false, [7])],
      saved: [], root: null, agentsPath: null,
    };
    const { page, context } = await openPage(browser, server, { store: { snapshot } }, { viewport: { width: 44, height: 235 } });
    await page.waitForSelector('#switcher [data-tool="inbox"]');
    await page.evaluate(() => window.__emit('layout-changed', { layout: 'shrink', prevLayout: 'float', barEdge: 'left', animGen: null, size: [44, 235] }));
    await page.waitForSelector('#edge-strip', { state: 'visible' });
    assert.equal(await page.isVisible('#bar'), false);
    assert.ok(await page.$eval('#panel', (el) => el.classList.contains('has-strip')));
    // The parked inbox is neither shown nor counted.
    assert.deepEqual(await page.$$eval('#edge-strip .es-sq', (els) => els.map((e) => e.dataset.agent)), ['helper', 'docs', 'ops']);
    assert.deepEqual(await page.$$eval('#edge-strip .es-num', (els) => els.map((e) => e.textContent)), ['1', '2', '3']);
    await screenshot(page, 'edge-strip-left.png');
    // Back out of shrink: the strip goes, the panel opens.
    await page.evaluate(() => window.__emit('layout-changed', { layout: 'float', prevLayout: 'shrink', barEdge: 'left', animGen: null }));
    await page.waitForSelector('#edge-strip', { state: 'hidden' });
    await context.close();
  });
});

describe('shrunk bar', () => {
  test('the bar gives up its hint, wordmark, long verdict, spacing and long name, in that order', async () => {
    const PRERUN = `export function createView() {
      const el = document.createElement('section');
      return { el, show() {}, hide() {}, statusText: () => '',
        barInfo: () => ({ tone: 'block', text: 'Not read only: 2 red, 1 amber', short: 'Not read only' }) };
    }`;
    const { page, context } = await openPage(browser, server, {}, { routes: { '/js/prerun-view.js': PRERUN }, viewport: { width: 700, height: 60 } });
    await page.evaluate(() => window.__emit('layout-changed', { layout: 'shrink', prevLayout: 'float', barEdge: 'bottom', animGen: null, size: [700, 60] }));
    await page.waitForSelector('#bar', { state: 'visible' });
    const seen = [];
    for (let w = 700; w >= 150; w -= 10) {
      await page.setViewportSize({ width: w, height: 60 });
      const s = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const bar = document.getElementById('bar');
        const c = [...bar.classList].filter((x) => x !== 'bar').sort().join(' ');
        resolve(`${c}|${document.getElementById('bar-res-text').textContent}|${document.getElementById('bar-tool').textContent}`);
      }))));
      if (seen.at(-1) !== s) seen.push(s);
      if (w === 600) await screenshot(page, 'bar-bottom.png');
    }
    assert.deepEqual(seen.slice(0, 6), [
      '|Not read only: 2 red, 1 amber|Pre-Run Checks',
      'no-hint|Not read only: 2 red, 1 amber|Pre-Run Checks',
      'no-hint no-wm|Not read only: 2 red, 1 amber|Pre-Run Checks',
      'no-hint no-wm|Not read only|Pre-Run Checks',
      'no-hint no-wm tight|Not read only|Pre-Run Checks',
      'no-hint no-wm tight|Not read only|Pre-Run',
    ]);
    await context.close();
  });
});

describe('side bar', () => {
  // The Pre-Run view's bar info comes from window.__barInfo.
  const PRERUN = `export function createView() {
    const el = document.createElement('section');
    return { el, show() {}, hide() {}, statusText: () => '', barInfo: () => window.__barInfo || null };
  }`;
  const INFO = {
    ok: { tone: 'ok', text: 'Read only', short: 'Read only' },
    warn: { tone: 'warn', text: 'Cannot verify: 2 amber', short: 'Cannot verify' },
    block: { tone: 'block', text: 'Not read only: 1 red', short: 'Not read only' },
  };
  const CASES = [[null, 'ring'], ['ok', 'circle'], ['warn', 'diamond'], ['block', 'square']];

  for (const edge of ['left', 'right']) {
    test(`on the ${edge} edge one dot above the wordmark shows the state by its shape`, async () => {
      const { page, context } = await openPage(browser, server, {}, { routes: { '/js/prerun-view.js': PRERUN }, viewport: { width: 44, height: 156 } });
      await page.evaluate((e) => window.__emit('layout-changed', { layout: 'shrink', prevLayout: 'float', barEdge: e, animGen: null, size: [44, 156] }), edge);
      await page.waitForSelector('#bar', { state: 'visible' });
      for (const [tone, shape] of CASES) {
        await page.evaluate(({ info, e }) => {
          window.__barInfo = info;
          window.__emit('bar-edge', { edge: e });
        }, { info: tone && INFO[tone], e: edge });
        const seen = await page.evaluate(() => {
          const dots = [...document.querySelectorAll('#bar .dot')].filter((d) => d.getClientRects().length > 0 && getComputedStyle(d).display !== 'none');
          const wm = document.querySelector('#bar .bar-wm').getBoundingClientRect();
          const bar = document.getElementById('bar');
          return { n: dots.length, dot: dots[0] && dots[0].getBoundingClientRect().toJSON(), wm: wm.toJSON(), name: bar.textContent.replace(/\s+/g, ' ').trim() };
        });
        assert.equal(seen.n, 1, `${edge} ${tone}: one dot`);
        assert.ok(seen.dot.bottom <= seen.wm.top, `${edge} ${tone}: the dot above the wordmark`);
        // The words stay in the bar's accessible name.
        assert.match(seen.name, tone ? new RegExp(INFO[tone].text) : /Local only/);
        const cx = seen.dot.left + seen.dot.width / 2;
        const cy = seen.dot.top + seen.dot.height / 2;
        const png = await page.screenshot({ clip: { x: cx - 10, y: cy - 10, width: 20, height: 20 } });
        const got = markShape(await decodePng(png));
        assert.equal(got.shape, shape, `${edge} ${tone}: ${JSON.stringify(got)}`);
        await screenshot(page, `bar-${edge}-${tone || 'no-result'}.png`);
      }
      await context.close();
    });
  }
});

describe('shortcut popover', () => {
  test('chords are checked with the shared Linux table; a taken chord keeps the old one', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.click('#sc-btn');
    await page.waitForSelector('#sc-pop', { state: 'visible' });
    assert.equal(await page.inputValue('#sc-field'), 'Ctrl + Shift + H');
    const cases = [
      ['Control+KeyQ', 'Ctrl + Q', 'The desktop or this app already uses that key combination. Choose another.'],
      ['Alt+F4', 'Alt + F4', 'The desktop or this app already uses that key combination. Choose another.'],
      ['Meta+KeyL', 'Super + L', 'The desktop or this app already uses that key combination. Choose another.'],
      ['Control+Alt+KeyT', 'Ctrl + Alt + T', 'The desktop or this app already uses that key combination. Choose another.'],
      ['Shift+KeyK', 'Ctrl + Alt + T', 'Press a key together with Ctrl, Alt or Super.'],
      ['Control+Alt+KeyJ', 'Ctrl + Alt + J', ''],
    ];
    await page.focus('#sc-field');
    for (const [keys, field, line] of cases) {
      await page.keyboard.press(keys);
      assert.equal(await page.inputValue('#sc-field'), field, keys);
      // A line said again is written on the next frame (announced anew).
      await page.waitForFunction((l) => document.getElementById('sc-msg').textContent.trim() === l, line);
    }
    // Native code answers "taken": the old shortcut still works.
    await page.evaluate(() => {
      window.__ZELK_BRIDGE__.setShortcut = async (acc) => {
        window.__bridgeCalls.push({ name: 'setShortcut', args: [acc] });
        return { ok: false, error: 'taken' };
      };
    });
    await page.click('#sc-save');
    await page.waitForFunction(() => document.getElementById('sc-msg').textContent.includes('Another app'));
    assert.equal(await page.textContent('#sc-msg'), 'Another app already has that shortcut. Your old shortcut still works. Choose another.');
    assert.equal(await page.textContent('#sc-btn-keys'), 'Ctrl + Shift + H');
    assert.ok(await page.isVisible('#sc-pop'));
    await context.close();
  });
});
