// The page at rest: once it has booted and the person stops, nothing keeps
// running in it. In the desktop's web view every timer, animation frame or
// endless animation wakes the web process and makes it draw, for as long as
// the app stays open (it often stays open all day). A running item's pulse
// is the one endless animation, and it stops when reduced motion is asked.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';
import { openInbox, withInitScript, item } from './inbox-helpers.mjs';
import { openPage } from './harness.mjs';

let sb;
before(async () => {
  sb = await openServerAndBrowser();
});
after(() => closeServerAndBrowser(sb));

// Before the page's own scripts: note every timer and animation frame asked
// for, and the intervals still set.
function countWakes() {
  const asked = [];
  window.__wakes = { asked, intervals: new Set() };
  const wrap = (name, keep) => {
    const real = window[name];
    window[name] = function (...args) {
      asked.push({ name, at: performance.now(), ms: typeof args[1] === 'number' ? args[1] : 0 });
      const id = real.apply(this, args);
      if (keep) window.__wakes.intervals.add(id);
      return id;
    };
  };
  wrap('setTimeout', false);
  wrap('setInterval', true);
  wrap('requestAnimationFrame', false);
  const clear = window.clearInterval;
  window.clearInterval = function (id) {
    window.__wakes.intervals.delete(id);
    return clear.call(this, id);
  };
}

// What the page asks for over `ms` from now, and the animations running at
// its end.
async function restFor(page, ms) {
  const from = await page.evaluate(() => performance.now());
  await page.waitForTimeout(ms);
  return page.evaluate((t) => ({
    asked: window.__wakes.asked.filter((w) => w.at > t).map((w) => `${w.name}(${w.ms})`),
    intervals: window.__wakes.intervals.size,
    running: document.getAnimations()
      .filter((a) => a.playState === 'running')
      .map((a) => `${a.animationName || a.transitionProperty || 'script'} on ${a.effect && a.effect.target ? a.effect.target.className : '?'}`),
  }), from);
}

// The page is settled when it asks for nothing for a while after the last
// thing the person did (a toast's timer or a pane's frame may still be
// finishing what that began).
async function settle(page) {
  // Polled from here: a poll inside the page would ask for timers itself.
  const end = Date.now() + 15000;
  for (;;) {
    const since = await page.evaluate(() => {
      const last = window.__wakes.asked.at(-1);
      return last ? performance.now() - last.at : Infinity;
    });
    if (since > 1500) return;
    if (Date.now() > end) throw new Error('the page kept asking for timers or frames');
    await page.waitForTimeout(200);
  }
}

const quiet = { asked: [], intervals: 0, running: [] };

const openTool = async (tool, { focusBox = false, reducedMotion } = {}) => {
  const browser = withInitScript(sb.browser, countWakes);
  const opened = await openPage(browser, sb.server, { storage: { 'zelk-work-v1': JSON.stringify({ tool }) } });
  if (reducedMotion) await opened.page.emulateMedia({ reducedMotion });
  if (focusBox) await opened.page.click(`.view[data-tool="${tool}"] textarea`);
  return opened;
};

describe('the page at rest', () => {
  const tools = [
    { name: 'Pre-Run Checks, its box focused with the caret in it', tool: 'prerun', focusBox: true },
    { name: 'Pre-Run Checks, as it opens', tool: 'prerun' },
    { name: 'Text Redactor, its box focused', tool: 'text', focusBox: true },
    { name: 'Screenshot Redactor', tool: 'shot' },
    { name: 'Grid Checker', tool: 'grid' },
  ];
  for (const c of tools) {
    test(`${c.name}: no timer, frame or animation runs`, async () => {
      const { page, context, errors } = await openTool(c.tool, c);
      try {
        await settle(page);
        assert.deepEqual(await restFor(page, 1500), quiet);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  const inbox = {
    agent: 'reporting-weekly',
    name: 'Reporting café 📊',
    items: [
      item(1, { title: 'Weekly attendance — São Paulo campus' }),
      item(2, { title: 'Volunteer rota for Zoë’s team', state: 'review' }),
    ],
  };
  const running = { ...inbox, items: [...inbox.items, item(3, { title: 'Nightly backup check — Kraków', state: 'running' })] };
  const inboxes = [
    { name: 'the Inbox with items waiting and in review', cfg: { inboxes: [inbox] }, rows: 2, expect: quiet },
    { name: 'the Inbox with no agent yet', cfg: { inboxes: [] }, rows: 0, expect: quiet },
    { name: 'a running item under reduced motion', cfg: { inboxes: [running] }, rows: 3, reducedMotion: 'reduce', expect: quiet },
  ];
  for (const c of inboxes) {
    test(`${c.name}: no timer, frame or animation runs`, async () => {
      const browser = withInitScript(sb.browser, countWakes);
      const { page, context, errors } = await openInbox(browser, sb.server, c.cfg);
      try {
        if (c.reducedMotion) await page.emulateMedia({ reducedMotion: c.reducedMotion });
        await settle(page);
        assert.equal(await page.locator('.ib-state').count(), c.rows, 'the rows are shown');
        assert.deepEqual(await restFor(page, 1500), c.expect);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  test('a running item pulses, and only its state does', async () => {
    const browser = withInitScript(sb.browser, countWakes);
    const { page, context } = await openInbox(browser, sb.server, { inboxes: [running] });
    try {
      await settle(page);
      const rest = await restFor(page, 500);
      assert.deepEqual(rest.asked, []);
      assert.ok(rest.running.length > 0 && rest.running.every((a) => a.startsWith("ib-pulse on ib-state")), JSON.stringify(rest));
      assert.equal(await page.locator('.ib-state[data-state="running"]').count(), 1);
    } finally {
      await context.close();
    }
  });
});
