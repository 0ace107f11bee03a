// The Inbox tab laid out at the panel's widths: docked at 460 px, and floating
// at 700 by 600, 758 and 1040 px; first run, several inboxes, and the open
// item of the narrow drill-in. Every control can be seen whole and pressed,
// nothing is drawn over another, and the narrow row of agents keeps its
// search field narrow and its chips whole. Screenshots are kept in build/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser, screenshot } from './harness.mjs';
import { openInbox, item } from './inbox-helpers.mjs';
import { layoutFaultsIn } from './layout-check.mjs';

let sb;
before(async () => {
  sb = await openServerAndBrowser();
});
after(() => closeServerAndBrowser(sb));

const DOCK = {
  ok: true, layout: 'dock', prevLayout: 'float', reduceTransparency: false, increaseContrast: false,
  reduceMotion: false, vibrancyActive: false, shortcut: 'Control+Shift+H', shortcutError: null, barEdge: null,
};

const SIZES = [
  { name: 'dock-460', viewport: { width: 460, height: 968 }, nativeState: DOCK },
  { name: 'float-700x600', viewport: { width: 700, height: 600 } },
  { name: 'float-758', viewport: { width: 758, height: 680 } },
  { name: 'float-1040', viewport: { width: 1040, height: 680 } },
];

const AGENTS = [
  { agent: 'data-lead', name: 'Data Lead', items: [item(1, { title: 'Attendance by campus for the last 12 weeks' }), item(2)] },
  { agent: 'writer', name: 'Writer Åsa Lindqvist', items: [item(7, { title: 'Rücksprache: giving statement wording' })] },
  { agent: 'docs-bot', name: 'Docs Bot 🦊', items: [item(9)] },
  { agent: 'volunteers', name: 'Volunteer rota helper for Grace Chapel', items: [] },
  { agent: 'old-agent', name: 'Old reporting agent', parked: true, items: [] },
];
const ACTIVE = AGENTS.filter((a) => !a.parked);
const RAIL = ['.ib-search', '.ib-saved', '.ib-more'];

const open = (cfg, size) => openInbox(sb.browser, sb.server, cfg, { viewport: size.viewport, nativeState: size.nativeState });

for (const size of SIZES) {
  test(`${size.name}: the first-run form under the rail, whole and clear of it`, async () => {
    const { page, context, errors } = await open({ inboxes: [] }, size);
    try {
      await page.waitForSelector('.ib[data-view="onboard"] .ib-onboard');
      assert.deepEqual(await page.evaluate(layoutFaultsIn('#panel', [...RAIL, '.ib-ob-input', '.ib-ob-add'])), []);
      // The form's top is below the rail's bottom (nothing of it beside or
      // over the rail), and the name field and Add show without scrolling.
      const [rail, form] = await page.$$eval('.ib-rail, .ib-onboard', (els) => els.map((e) => e.getBoundingClientRect().toJSON()));
      assert.ok(form.top >= rail.bottom - 1 || form.left >= rail.right - 1, `form ${JSON.stringify(form)} rail ${JSON.stringify(rail)}`);
      assert.deepEqual(await page.evaluate(() => ['.ib-ob-input', '.ib-ob-add'].filter((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        const v = document.querySelector('.ib').getBoundingClientRect();
        return !(r.width > 0 && r.left >= v.left && r.right <= v.right && r.top >= v.top && r.bottom <= v.bottom);
      })), [], 'out of sight');
      await screenshot(page, `inbox-layout-${size.name}-first-run.png`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test(`${size.name}: several inboxes, every control whole and clear`, async () => {
    const { page, context, errors } = await open({ inboxes: AGENTS }, size);
    try {
      await page.waitForSelector('.ib-row[data-id="1"]');
      const chips = ACTIVE.map((a) => `.ib-inbox[data-agent="${a.agent}"]`);
      assert.deepEqual(await page.evaluate(layoutFaultsIn('#panel', [...RAIL, ...chips, '.ib-row[data-id="2"]'])), []);
      await screenshot(page, `inbox-layout-${size.name}-inboxes.png`);
      if (size.viewport.width < 758) {
        // The narrow drill-in: the open item's pane.
        await page.click('.ib-row[data-id="2"]');
        await page.waitForSelector('.ib[data-pane="detail"]');
        assert.deepEqual(await page.evaluate(layoutFaultsIn('#panel', ['.ib-back-btn', '.ibd [data-act]'])), []);
        await screenshot(page, `inbox-layout-${size.name}-item.png`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

test('docked at 460 px the row of agents keeps its search field narrow, its chips whole, and reaches every inbox', async () => {
  const { page, context } = await open({ inboxes: AGENTS }, SIZES[0]);
  try {
    await page.waitForSelector('.ib-row[data-id="1"]');
    const row = await page.evaluate(() => {
      const box = (e) => e.getBoundingClientRect();
      const list = document.querySelector('.ib-inboxes');
      return {
        search: box(document.querySelector('.ib-srch')).width,
        list: { left: box(list).left, right: box(list).right },
        chips: [...document.querySelectorAll('.ib-inbox')].filter((b) => !b.closest('[hidden]')).map((b) => {
          const n = b.querySelector('.ib-inbox-name');
          return { agent: b.dataset.agent, left: box(b).left, name: n.textContent, whole: n.scrollWidth <= n.clientWidth + 0.5, width: n.clientWidth };
        }),
      };
    });
    assert.equal(Math.round(row.search), 104);
    // No name is squeezed: it shows whole, or is cut at the chip's full
    // 120 px only when longer than that.
    for (const c of row.chips) assert.ok(c.whole || c.width >= 119, `${c.name} squeezed to ${c.width} px`);
    assert.deepEqual(row.chips.map((c) => c.whole), [true, false, true, false]);
    assert.deepEqual(row.chips.map((c) => c.agent), ACTIVE.map((a) => a.agent));
    // Beside the first whole chip the second already starts in sight.
    assert.ok(row.chips[1].left < row.list.right - 28, JSON.stringify(row));
    // The keyboard brings each of the others into the row's clear middle.
    await page.focus('.ib-inbox[data-agent="data-lead"]');
    for (const a of ACTIVE.slice(1)) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.agent), a.agent);
      await page.waitForFunction((agent) => {
        const list = document.querySelector('.ib-inboxes').getBoundingClientRect();
        const b = document.querySelector(`.ib-inbox[data-agent="${agent}"]`).getBoundingClientRect();
        return b.left >= list.left - 0.5 && b.right <= list.right + 0.5;
      }, a.agent);
    }
  } finally {
    await context.close();
  }
});
