// The update row's view in a real DOM: the popover opening, the shrunk
// panel's pending mark, presses and their answers, and the wait for the
// first status (shortened through the view's waitMs).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

const PAGE = `<!doctype html><meta charset="utf-8">
<div id="pop" tabindex="-1" hidden><button id="btn">Check for updates</button><p id="line" role="status" aria-live="polite"></p></div>
<script type="module" src="/update-row-test.js"></script>`;

const SCRIPT = `import { mountUpdateStatus } from '/js/update-status.js';
const pop = document.getElementById('pop');
window.__log = [];
window.__answers = [];
window.__shrunk = false;
window.__pending = null;
const bridge = {
  checkForUpdates() {
    window.__log.push('check');
    const a = window.__answers.shift();
    if (a === 'hang') return new Promise((resolve) => { window.__resolve = resolve; });
    if (a === 'throw') return Promise.reject(new Error('gone'));
    return Promise.resolve(a);
  },
};
window.__view = mountUpdateStatus({
  bridge, host: 'updates.example.test', button: document.getElementById('btn'), line: document.getElementById('line'),
  waitMs: Number(new URLSearchParams(location.search).get('wait') || 200),
  popover: {
    isHidden: () => pop.hidden,
    open: () => { pop.hidden = false; window.__log.push('open'); },
    takeFocus: () => pop.focus(),
  },
  isShrunk: () => window.__shrunk,
  setPending: (flag) => { window.__pending = flag; },
});
window.__ready = true;`;

async function open(waitMs = 200) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route((url) => url.pathname === '/update-row.html', (r) => r.fulfill({ status: 200, contentType: 'text/html', body: PAGE }));
  await page.route(`${server.origin}/update-row-test.js`, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: SCRIPT }));
  await page.goto(`${server.origin}/update-row.html?wait=${waitMs}`);
  await page.waitForFunction(() => window.__ready === true);
  return { context, page };
}

const line = (page) => page.textContent('#line');
const showPopover = (page) => page.evaluate(() => { document.getElementById('pop').hidden = false; });

describe('update row', () => {
  test('a new status opens the closed popover and writes the line on the next frame', async () => {
    const { context, page } = await open();
    const at = await page.evaluate(() => {
      window.__view.update({ state: 'checking' });
      return { log: [...window.__log], text: document.getElementById('line').textContent };
    });
    assert.deepEqual(at, { log: ['open'], text: '' });
    await page.waitForFunction(() => document.getElementById('line').textContent === 'Checking updates.example.test for updates\u2026');
    // The same state again, after the person closed it: no reopening.
    await page.evaluate(() => {
      document.getElementById('pop').hidden = true;
      window.__view.update({ state: 'checking' });
    });
    assert.equal(await page.isHidden('#pop'), true);
    assert.deepEqual(await page.evaluate(() => window.__log), ['open']);
    await context.close();
  });

  test('while the panel is shrunk a status marks the popover and writes at once; idle clears both', async () => {
    const { context, page } = await open();
    const at = await page.evaluate(() => {
      window.__shrunk = true;
      window.__view.update({ state: 'downloading', version: '1.4.0', progress: 12.9 });
      return { pending: window.__pending, hidden: document.getElementById('pop').hidden, text: document.getElementById('line').textContent };
    });
    assert.deepEqual(at, { pending: true, hidden: true, text: 'Downloading 1.4.0: 12%' });
    await page.evaluate(() => window.__view.update({ state: 'idle' }));
    assert.equal(await page.evaluate(() => window.__pending), false);
    assert.equal(await line(page), '');
    await context.close();
  });

  test('a press asks once and waits for the first status', async () => {
    const { context, page } = await open(60000);
    await showPopover(page);
    await page.evaluate(() => window.__answers.push({ ok: true, started: true }));
    await page.click('#btn');
    assert.equal(await page.isDisabled('#btn'), true);
    await page.evaluate(() => document.getElementById('btn').click());
    assert.deepEqual(await page.evaluate(() => window.__log), ['check']);
    await page.evaluate(() => window.__view.update({ state: 'checking' }));
    assert.equal(await page.isDisabled('#btn'), true, 'checking is busy');
    await page.evaluate(() => window.__view.update({ state: 'latest', current: '1.3.0' }));
    assert.equal(await page.isDisabled('#btn'), false);
    await context.close();
  });

  test('native code that never reports frees the button after the wait', async () => {
    const { context, page } = await open(200);
    await showPopover(page);
    await page.evaluate(() => window.__answers.push({ ok: true, started: true }));
    await page.click('#btn');
    await page.waitForFunction(() => !document.getElementById('btn').disabled);
    assert.deepEqual(await page.evaluate(() => window.__log), ['check']);
    assert.equal(await line(page), '');
    await context.close();
  });

  test('answers without a started check', async () => {
    const cases = [
      [{ ok: true, started: false }, ''],
      [{ ok: false }, 'The update check could not start. Try again.'],
      ['throw', 'The update check could not start. Try again.'],
      [undefined, 'The update check could not start. Try again.'],
    ];
    const { context, page } = await open();
    await showPopover(page);
    for (const [answer, want] of cases) {
      await page.evaluate((a) => {
        document.getElementById('line').textContent = '';
        window.__answers.push(a);
      }, answer === undefined ? null : answer);
      await page.click('#btn');
      await page.waitForFunction(() => !document.getElementById('btn').disabled);
      assert.equal(await line(page), want, JSON.stringify(answer));
    }
    await context.close();
  });

  test('a status that arrives before the answer wins over it', async () => {
    const { context, page } = await open();
    await showPopover(page);
    await page.evaluate(() => window.__answers.push('hang'));
    await page.click('#btn');
    await page.evaluate(() => window.__view.update({ state: 'checking' }));
    await page.evaluate(() => window.__resolve({ ok: false }));
    await page.waitForFunction(() => document.getElementById('line').textContent.startsWith('Checking'));
    assert.equal(await page.isDisabled('#btn'), true, 'checking is busy');
    await page.evaluate(() => window.__view.update({ state: 'error', message: 'Could not\nreach it.' }));
    assert.equal(await line(page), 'Could not reach it.');
    assert.equal(await page.isDisabled('#btn'), false);
    await context.close();
  });

  test('focus moves to the popover when the focused button turns disabled; destroy unwires the press', async () => {
    const { context, page } = await open();
    await showPopover(page);
    await page.evaluate(() => window.__answers.push({ ok: true, started: true }));
    await page.focus('#btn');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pop');
    await page.evaluate(() => window.__view.update({ state: 'latest', current: '1.3.0' }));
    await page.evaluate(() => window.__view.destroy());
    await page.click('#btn');
    assert.deepEqual(await page.evaluate(() => window.__log), ['check']);
    assert.equal(await line(page), 'You have the latest version, 1.3.0.');
    await context.close();
  });
});
