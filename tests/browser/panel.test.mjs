import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot, openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

// A view that hands its tool context to the test and counts its calls.
const PROBE = `export function createView(ctx) {
  window.__ctx = ctx;
  window.__probe = { shows: 0, hides: 0, cleared: 0, layouts: [] };
  ctx.onLayout((a) => window.__probe.layouts.push(a));
  const el = document.createElement('section');
  const ta = document.createElement('textarea');
  ta.id = 'probe-ta';
  el.append('Probe', ta);
  return {
    el,
    show() { window.__probe.shows++; },
    hide() { window.__probe.hides++; },
    clearInput() { window.__probe.cleared++; },
    barInfo: () => null,
    statusText: () => '',
  };
}`;
// A Pre-Run view that records what the shortcut hands it.
const PRERUN_PROBE = `export function createView() {
  window.__clips = [];
  const el = document.createElement('section');
  el.textContent = 'Pre-Run probe';
  return { el, show() {}, hide() {}, barInfo: () => null,
    runClipboard(clip, opts) { window.__clips.push([clip, opts]); } };
}`;
const probeRoutes = { routes: { '/js/redactor-view.js': PROBE, '/js/prerun-view.js': PRERUN_PROBE } };

const pressed = (page) =>
  page.$$eval('#switcher .sw[aria-pressed="true"]', (els) => els.map((e) => e.dataset.tool));

describe('panel', () => {
  test('digit keys switch tools', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.evaluate(() => {
      window.__unprevented = [];
      document.addEventListener('keydown', (e) => {
        if (!e.defaultPrevented && /^(Digit|Numpad)/.test(e.code)) window.__unprevented.push(e.code);
      });
    });
    const cases = [
      ['Alt+Digit2', 'text'],
      ['Control+Digit1', 'prerun'],
      ['Control+Digit2', 'text'],
      ['Control+Shift+Digit3', 'shot'],
      ['Control+Numpad4', 'grid'],
      ['Alt+Numpad1', 'prerun'],
      ['Alt+Digit5', 'prerun'],
      ['Digit2', 'prerun'],
      ['Meta+Digit3', 'prerun'],
    ];
    for (const [keys, want] of cases) {
      await page.keyboard.press(keys);
      assert.deepEqual(await pressed(page), [want], keys);
    }
    assert.deepEqual(await page.evaluate(() => window.__unprevented), ['Digit5', 'Digit2', 'Digit3'],
      'a digit without a tool, without a modifier or with Super alone keeps its normal effect');
    // Focus moves to the chosen tool (its tab, for a view without focus()).
    await page.keyboard.press('Alt+Digit3');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tool), 'shot');
    // A digit chord typed into the shortcut field is not a tool switch.
    await page.click('#sc-btn');
    await page.focus('#sc-field');
    await page.keyboard.press('Control+Digit2');
    assert.deepEqual(await pressed(page), ['shot']);
    assert.equal(await page.inputValue('#sc-field'), 'Ctrl + 2');
    assert.equal(await page.textContent('#sc-msg'),
      'The desktop or this app already uses that key combination. Choose another.');
    // A press on the Shortcut button while the popover is open closes it.
    await page.click('#sc-btn');
    assert.equal(await page.isVisible('#sc-pop'), false);
    assert.equal(await page.getAttribute('#sc-btn', 'aria-expanded'), 'false');
    await context.close();
  });

  test('with the Inbox, Alt+5 and Ctrl+5 select the Vovo Grid Checker', async () => {
    const { page, context } = await openPage(browser, server, { store: { delayMs: 0 } });
    await page.waitForSelector('#switcher .sw[data-tool="inbox"]');
    await page.keyboard.press('Alt+Digit5');
    assert.deepEqual(await pressed(page), ['grid']);
    await page.keyboard.press('Control+Digit2');
    assert.deepEqual(await pressed(page), ['prerun']);
    await page.keyboard.press('Control+Digit5');
    assert.deepEqual(await pressed(page), ['grid']);
    assert.equal(await page.getAttribute('#switcher .sw[data-tool="grid"]', 'aria-keyshortcuts'), 'Alt+5 Control+5');
    assert.equal(await page.textContent('.foot-hint'), 'Alt or Ctrl + 1 to 5 switches tools');
    await context.close();
  });

  // What a person reads of keys and of the machine: the words of a Linux
  // keyboard, never the Mac's names or its key symbols.
  const MAC_WORDS = /\bMac\b|macOS|\bOption\b|\bCmd\b|\bCommand ?[+-]|\bMeta\b|[\u2318\u2325\u2303\u21e7]/;
  const readable = (page) => page.evaluate(() => {
    const out = [document.body.innerText];
    for (const el of document.querySelectorAll('*')) {
      for (const a of ['title', 'aria-label', 'aria-keyshortcuts', 'placeholder']) {
        if (el.hasAttribute(a)) out.push(`${el.id || el.className} ${a}: ${el.getAttribute(a)}`);
      }
    }
    return out;
  });

  test('keys and the machine are named as on Linux', async () => {
    const { page, context } = await openPage(browser, server, { store: { delayMs: 0 } });
    await page.waitForSelector('#switcher .sw[data-tool="inbox"]');
    // The footer.
    assert.equal(await page.textContent('.foot-hint'), 'Alt or Ctrl + 1 to 5 switches tools');
    assert.equal(await page.textContent('#close-btn'), 'Close Ctrl + W');
    assert.equal(await page.getAttribute('#close-btn', 'aria-keyshortcuts'), 'Control+W');
    assert.equal(await page.textContent('#sc-btn-keys'), 'Ctrl + Shift + H');
    assert.equal(await page.getAttribute('#sc-btn', 'aria-label'), 'Global shortcut: Ctrl + Shift + H. Change it');
    assert.deepEqual(await page.$$eval('#switcher .sw', (els) => els.map((e) => e.getAttribute('aria-keyshortcuts'))),
      ['Alt+1 Control+1', 'Alt+2 Control+2', 'Alt+3 Control+3', 'Alt+4 Control+4', 'Alt+5 Control+5']);
    // The window buttons' titles.
    assert.deepEqual(await page.$$eval('.win-btns .win-btn', (els) => els.map((e) => e.title)), [
      'Float: a window you can move',
      'Sidebar: dock to the side of this screen. Shift-click for the other side',
      'Minimize to the edge strip. Or double-click the header',
    ]);
    // The Local only popover.
    await page.click('#priv-btn');
    assert.match(await page.textContent('#priv-line'), /stored in your Inbox on this computer\./);
    await page.keyboard.press('Escape');

    // The shortcut popover: the prompt, and recorded chords shown in words
    // while the chord itself keeps its stored names.
    await page.click('#sc-btn');
    assert.equal(await page.inputValue('#sc-field'), 'Ctrl + Shift + H');
    const chords = [
      ['KeyK', ''],
      ['Control+Alt+KeyJ', 'Ctrl + Alt + J'],
      ['Meta+Shift+KeyK', 'Shift + Super + K'],
      ['Meta+Alt+Control+F5', 'Ctrl + Alt + Super + F5'],
    ];
    for (const [keys, shown] of chords) {
      await page.focus('#sc-field');
      await page.keyboard.press('Backspace');
      await page.keyboard.press(keys);
      assert.equal(await page.inputValue('#sc-field'), shown, keys);
      if (!shown) assert.equal(await page.textContent('#sc-msg'), 'Press a key together with Ctrl, Alt or Super.');
    }
    for (const text of await readable(page)) assert.doesNotMatch(text, MAC_WORDS, text);
    await page.click('#sc-save');
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'setShortcut').map((c) => c.args[0])),
      ['Control+Alt+Command+F5']);
    assert.equal(await page.textContent('#sc-btn-keys'), 'Ctrl + Alt + Super + F5');
    await screenshot(page, 'page-linux-keys.png');
    await context.close();
  });

  test('the shortcut saved at launch with an error, and a reserved chord, are named for Linux', async () => {
    const { page, context } = await openPage(browser, server, {
      nativeState: { ok: true, layout: 'dock', prevLayout: 'float', shortcut: 'Command+Space', shortcutError: 'reserved' },
    });
    // The layout and the shortcut come in the same answer.
    await page.waitForFunction(() => document.getElementById('panel').classList.contains('layout-dock'));
    assert.equal(await page.textContent('#sc-btn-keys'), 'not set');
    await page.click('#sc-btn');
    assert.equal(await page.textContent('#sc-msg'), 'The desktop or this app already uses the saved shortcut. Choose another.');
    await page.focus('#sc-field');
    await page.keyboard.press('Meta+KeyL');
    assert.equal(await page.inputValue('#sc-field'), 'Super + L');
    assert.equal(await page.textContent('#sc-msg'), 'The desktop or this app already uses that key combination. Choose another.');
    await context.close();
  });

  test('the toast appears and goes', async () => {
    const { page, context } = await openPage(browser, server, {}, probeRoutes);
    const toast = page.locator('#toast');
    // Timers inside the page keep their order however slow the machine is:
    // a second toast one second later restarts the 2.2 s and is announced
    // again (cleared, then written on the next frame).
    const seen = await page.evaluate(() => new Promise((resolve) => {
      const el = document.getElementById('toast');
      window.__ctx.toast('Copied');
      const out = { first: el.textContent, shown: !el.hidden && el.getBoundingClientRect().width > 0 };
      setTimeout(() => {
        window.__ctx.toast('Copied');
        out.between = el.textContent;
        setTimeout(() => {
          out.later = el.textContent;
          resolve(out);
        }, 1600);
      }, 1000);
    }));
    assert.deepEqual(seen, { first: 'Copied', shown: true, between: '', later: 'Copied' });
    await page.waitForFunction(() => document.getElementById('toast').textContent === '', null, { timeout: 2000 });
    assert.ok(await toast.evaluate((el) => el.classList.contains('say-empty') && !el.hidden));
    assert.equal(await toast.evaluate((el) => el.getBoundingClientRect().width), 0);
    await page.evaluate(() => window.__ctx.toast(''));
    assert.equal(await toast.textContent(), '');
    await page.evaluate(() => window.__ctx.toast('Copied'));
    await screenshot(page, 'page-toast.png');
    await context.close();
  });

  test('an empty toast runs no pop; its text brings the pop back', async () => {
    const { page, context } = await openPage(browser, server, {}, probeRoutes);
    // Read in the same turn as the toast call: the pop lasts 0.28 s, less
    // than a round trip to a loaded browser.
    const animation = (text) => page.evaluate((t) => {
      if (t !== null) window.__ctx.toast(t);
      const el = document.getElementById('toast');
      return { name: getComputedStyle(el).animationName, running: el.getAnimations().length, empty: el.classList.contains('say-empty') };
    }, text);
    // From the start: the static page gives it the pop's class.
    assert.deepEqual(await animation(null), { name: 'none', running: 0, empty: true });
    assert.deepEqual(await animation('Gemeindehaus — Café am Sonntag 📅 kopiert'), { name: 'toast-pop', running: 1, empty: false });
    await context.close();
  });

  test('the footer confirmation appears, goes, and never grows the footer', async () => {
    const { page, context } = await openPage(browser, server, {}, probeRoutes);
    const footHeight = () => page.$eval('#foot', (el) => el.getBoundingClientRect().height);
    const before = await footHeight();
    await page.evaluate(() => window.__ctx.flash('Saved to file'));
    assert.equal(await page.textContent('#foot-status'), 'Saved to file');
    assert.equal(await page.textContent('#foot-say'), 'Saved to file');
    assert.ok(await page.$eval('#foot', (el) => el.classList.contains('foot-flashing')));
    await page.waitForFunction(
      () => document.getElementById('foot-status').textContent === 'Reads the text only. It does not run anything.',
      null, { timeout: 3500 });
    assert.ok(!(await page.$eval('#foot', (el) => el.classList.contains('foot-flashing'))));

    const long = 'A confirmation far longer than the footer has room for, '.repeat(8);
    await page.evaluate((t) => window.__ctx.flash(t), long);
    assert.equal(await footHeight(), before, 'a long confirmation is clamped');
    await screenshot(page, 'page-flash.png');
    // A tool switch ends it at once and shows the new tool's line.
    await page.click('#switcher .sw[data-tool="grid"]');
    assert.equal(await page.textContent('#foot-status'), 'Only ids and counts should leave the page.');
    assert.ok(!(await page.$eval('#foot', (el) => el.classList.contains('foot-flashing'))));
    await context.close();
  });

  const privCases = [
    ['without the Inbox, with updates', {},
      'Nothing is uploaded or tracked. Pasted text, grids and images are never saved. A few settings stay on this device only. Checking for updates contacts updates.zelkwork.invalid, and only when you press it.',
      true],
    ['without an updater', { updater: false },
      'Nothing is uploaded or tracked. Pasted text, grids and images are never saved. A few settings stay on this device only.',
      false],
    ['with the Inbox', { store: { delayMs: 0 } },
      'Nothing is uploaded or tracked. Pasted text, grids and images are not saved, except a result you attach or an item you save in the Inbox, which is stored in your Inbox on this computer. A few settings stay on this device only. Checking for updates contacts updates.zelkwork.invalid, and only when you press it.',
      true],
  ];
  for (const [name, cfg, line, row] of privCases) {
    test(`the Local only popover: ${name}`, async () => {
      const { page, context } = await openPage(browser, server, cfg);
      if (cfg.store) await page.waitForSelector('#switcher .sw[data-tool="inbox"]');
      assert.equal(await page.isVisible('#priv-pop'), false);
      await page.click('#priv-btn');
      assert.equal(await page.isVisible('#priv-pop'), true);
      assert.equal(await page.getAttribute('#priv-btn', 'aria-expanded'), 'true');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'priv-pop');
      assert.equal(await page.textContent('#priv-line'), line);
      assert.equal(await page.isVisible('#update-btn'), row);
      if (!cfg.store && row) {
        await page.waitForTimeout(400);
        await screenshot(page, 'page-local-only.png');
      }
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#priv-pop'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'priv-btn');
      // A press outside closes it too.
      await page.click('#priv-btn');
      await page.mouse.click(500, 300);
      assert.equal(await page.isVisible('#priv-pop'), false);
      await context.close();
    });
  }

  test('the update row: a press asks native code once, statuses show as one plain line', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.click('#priv-btn');
    await page.click('#update-btn');
    assert.equal(await page.isDisabled('#update-btn'), true, 'waits for the first status');
    const statuses = [
      [{ state: 'checking' }, 'Checking updates.zelkwork.invalid for updates\u2026', true],
      [{ state: 'downloading', version: '1.4.0', progress: 99.7 }, 'Downloading 1.4.0: 99%', true],
      [{ state: 'error', message: 'Signature\n\tdid not match' }, 'Signature did not match', false],
      [{ state: 'latest', current: '1.3.0' }, 'You have the latest version, 1.3.0.', false],
    ];
    for (const [payload, line, busy] of statuses) {
      await page.evaluate((p) => window.__emit('update-status', p), payload);
      await page.waitForFunction((t) => document.getElementById('update-status').textContent === t, line);
      assert.equal(await page.isDisabled('#update-btn'), busy, payload.state);
    }
    assert.equal(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'checkForUpdates').length), 1);
    await context.close();
  });

  test('the appearance button cycles System, Light, Dark, System and saves each', async () => {
    const { page, context } = await openPage(browser, server, {});
    const steps = [
      ['light', 'light', 'Appearance: Light. Press to change'],
      ['dark', 'dark', 'Appearance: Dark. Press to change'],
      ['system', 'dark', 'Appearance: System. Press to change'],
    ];
    for (const [choice, theme, label] of steps) {
      await page.click('#appear-btn');
      assert.equal(await page.getAttribute('html', 'data-appearance'), choice);
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      assert.equal(await page.getAttribute('#appear-btn', 'aria-label'), label);
      assert.deepEqual(await page.$$eval('#appear-btn [data-mode]:not([hidden])', (els) => els.map((e) => e.dataset.mode)), [choice]);
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('zelk-work-v1'))).appearance, choice);
    }
    const sent = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'setAppearanceMode').map((c) => c.args[0]));
    assert.deepEqual(sent, ['system', 'light', 'dark', 'system']);
    await context.close();
  });

  test('panel-closed clears inputs; shortcut-show checks the clipboard', async () => {
    const { page, context } = await openPage(browser, server, {}, probeRoutes);
    await page.evaluate(() => window.__emit('panel-closed'));
    assert.equal(await page.evaluate(() => window.__probe.cleared), 1);

    await page.click('#switcher .sw[data-tool="text"]');
    await page.evaluate(() => window.__emit('shortcut-show', { clip: { ok: false, reason: 'empty' } }));
    await page.evaluate(() => window.__emit('shortcut-show', {}));
    assert.deepEqual(await pressed(page), ['text'], 'an empty clipboard changes nothing');
    assert.deepEqual(await page.evaluate(() => window.__clips), []);

    await page.evaluate(() => window.__emit('shortcut-show', { clip: { ok: false, reason: 'too_large' } }));
    await page.waitForFunction(() => window.__clips.length === 1);
    assert.deepEqual(await pressed(page), ['prerun']);
    assert.deepEqual(await page.evaluate(() => window.__clips[0]), [{ ok: false, reason: 'too_large' }, { fromShortcut: true }]);
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('zelk-work-v1'))).tool, 'prerun');
    await context.close();
  });

  test('the tool context: layout, settings and shortcut label', async () => {
    const { page, context } = await openPage(browser, server, {}, { ...probeRoutes, viewport: { width: 700, height: 560 } });
    const ctx = await page.evaluate(() => ({
      keys: Object.keys(window.__ctx),
      layout: window.__ctx.layout(),
      label: window.__ctx.getShortcutLabel(),
      hasSavedTool: window.__ctx.settings.hasSavedTool,
    }));
    assert.deepEqual(ctx.keys, ['bridge', 'settings', 'saveSettings', 'layout', 'toast', 'onLayout',
      'onSqlResult', 'getShortcutLabel', 'onShortcutLabel', 'flash']);
    assert.equal(ctx.layout, 'dock', 'one column under 758 px');
    assert.equal(ctx.label, 'Ctrl + Shift + H');
    assert.equal(ctx.hasSavedTool, false);
    await page.setViewportSize({ width: 900, height: 560 });
    await page.waitForFunction(() => window.__ctx.layout() === 'float');
    assert.equal(await page.evaluate(() => window.__probe.layouts.at(-1)), 'float');
    const saved = await page.evaluate(() => {
      const s = window.__ctx.saveSettings({ shell: { pixelSize: 20, pasted: 'x' } });
      return [s === window.__ctx.settings, s.shell.pixelSize, localStorage.getItem('zelk-work-v1')];
    });
    assert.equal(saved[0], true);
    assert.equal(saved[1], 20);
    assert.ok(!saved[2].includes('pasted'));
    await context.close();
  });

  test('widths: short tab labels under 1,028 px, one column under 758 px; reduced motion', async () => {
    const { page, context } = await openPage(browser, server, {}, probeRoutes);
    // The panel's content is the window less its 1 px border on each side.
    const cases = [
      [1029, 'short', 'float'],
      [1030, 'full', 'float'],
      [759, 'short', 'dock'],
      [760, 'short', 'float'],
    ];
    for (const [width, labels, arrangement] of cases) {
      await page.setViewportSize({ width, height: 600 });
      await page.waitForFunction((a) => window.__ctx.layout() === a, arrangement);
      const shown = await page.$eval('#switcher .sw[data-tool="prerun"]', (tab) =>
        getComputedStyle(tab.querySelector('.sw-short')).display !== 'none' ? 'short' : 'full');
      assert.equal(shown, labels, `labels at ${width}`);
    }
    // A hidden element stays hidden whatever rule gives it a display.
    assert.equal(await page.$eval('#sc-pop', (el) => getComputedStyle(el).display), 'none');
    await page.evaluate(() => window.__emit('appearance-changed', { reduceMotion: true }));
    await page.evaluate(() => window.__ctx.toast('Saved'));
    assert.equal(await page.$eval('#toast', (el) => getComputedStyle(el).animationName), 'none');
    await context.close();
  });

  test('the drop guard refuses stray files and lets text into fields', async () => {
    const { page, context } = await openPage(browser, server, {}, probeRoutes);
    await page.click('#switcher .sw[data-tool="text"]');
    const results = await page.evaluate(() => {
      const fire = (target, type, withFile) => {
        const dt = new DataTransfer();
        if (withFile) dt.items.add(new File(['x'], 'a.txt', { type: 'text/plain' }));
        else dt.setData('text/plain', 'hello');
        const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
        target.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const foot = document.getElementById('foot');
      const ta = document.getElementById('probe-ta');
      return [fire(foot, 'dragover', true), fire(foot, 'drop', true), fire(ta, 'drop', false), fire(ta, 'drop', true)];
    });
    assert.deepEqual(results, [true, true, false, true]);
    await context.close();
  });

  test('window buttons ask native code for the layout; the bar restores', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.click('#win-dock');
    assert.ok(await page.$eval('#panel', (el) => el.classList.contains('layout-dock')));
    assert.equal(await page.getAttribute('#win-dock', 'aria-pressed'), 'true');
    await page.click('#win-shrink');
    await page.waitForSelector('#bar', { state: 'visible' });
    assert.equal(await page.isVisible('#open'), false);
    assert.equal(await page.textContent('#bar-tool'), 'Pre-Run Checks');
    await page.focus('#bar');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#open', { state: 'visible' });
    const names = await page.evaluate(() => window.__bridgeCalls.map((c) => `${c.name} ${c.args.join(',')}`.trim())
      .filter((n) => /setLayout|restoreFromShrink|barPress/.test(n)));
    assert.deepEqual(names, ['setLayout dock', 'setLayout shrink', 'restoreFromShrink']);
    // Shift-click on Sidebar, as its title says, docks to the other side;
    // so does Alt-click where the window manager lets it through.
    for (const modifier of ['Shift', 'Alt']) {
      await page.click('#win-dock', { modifiers: [modifier] });
      assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'setLayout').at(-1).args),
        ['dock', 'otherSide'], modifier);
    }

    // A layout applied again changes nothing in the page: the switcher
    // keeps its place (and the focus in it), the panel its one layout class.
    const { page: page2, context: context2 } = await openPage(browser, server, {});
    await page2.evaluate(() => {
      // Moves in the header, and the panel's classes where they changed
      // (one record's new value is the next one's old value).
      window.__moves = [];
      const panel = document.getElementById('panel');
      new MutationObserver((recs) => {
        const classes = recs.filter((r) => r.type === 'attributes' && r.target === panel);
        for (const r of recs) {
          if (r.type === 'childList' && r.target.classList.contains('hdr')) window.__moves.push('header');
          if (r.type !== 'attributes' || r.target !== panel) continue;
          const i = classes.indexOf(r);
          const now = i + 1 < classes.length ? classes[i + 1].oldValue : panel.className;
          if (now !== r.oldValue) window.__moves.push(`${r.oldValue} > ${now}`);
        }
      }).observe(panel, { childList: true, subtree: true, attributeFilter: ['class'], attributeOldValue: true });
    });
    await page2.focus('#switcher .sw[data-tool="text"]');
    const layoutOf = () => page2.evaluate(() => ({
      classes: [...document.getElementById('panel').classList].filter((c) => c.startsWith('layout-')),
      after: document.getElementById('switcher').previousElementSibling.className,
      focused: document.activeElement.dataset.tool,
      moves: window.__moves.splice(0),
    }));
    const cases = [
      ['float', { classes: ['layout-float'], after: 'wordmark', focused: 'text', moves: [] }],
      ['dock', { classes: ['layout-dock'], after: 'win-btns', focused: 'text', moves: ['panel solid layout-float > panel solid', 'panel solid > panel solid layout-dock', 'header', 'header'] }],
      ['dock', { classes: ['layout-dock'], after: 'win-btns', focused: 'text', moves: [] }],
      ['float', { classes: ['layout-float'], after: 'wordmark', focused: 'text', moves: ['panel solid layout-dock > panel solid', 'panel solid > panel solid layout-float', 'header', 'header'] }],
    ];
    for (const [layout, want] of cases) {
      await page2.evaluate((l) => window.__emit('layout-changed', { layout: l, prevLayout: 'float', barEdge: null, animGen: null }), layout);
      assert.deepEqual(await layoutOf(), want, layout);
    }
    await context2.close();

    // A layout change from native code is answered with anim_ready two frames later.
    await page.evaluate(() => window.__emit('layout-changed', { layout: 'dock', prevLayout: 'float', barEdge: null, animGen: 7 }));
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'animReady'));
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'animReady').map((c) => c.args)), [[7]]);
    await context.close();
  });
});
