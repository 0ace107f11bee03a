// The SQL and terminal result views in the real page, with the real engines.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot, openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';
import { paste, modeBtn, visible, frames } from './prerun-helpers.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

const text = (page, sel) => page.$eval(sel, (el) => el.textContent);

describe('SQL result view', () => {
  test('a 4,001-line query draws 4,000 lines with the note under them', async () => {
    const { page, context } = await openPage(browser, server, {});
    const query = Array.from({ length: 4001 }, (_, i) => `SELECT ${i} AS n;`).join('\n');
    await paste(page, query);
    assert.equal(await page.$$eval('.sqlv-ln', (l) => l.length), 4000);
    assert.equal(await page.$$eval('.sqlv-ln .sqlv-src', (l) => l.at(-1).textContent), 'SELECT 3999 AS n;');
    assert.equal(await text(page, '.sqlv-more'), 'Showing the first 4000 of 4001 lines. The verdict covers every line.');
    assert.ok(await visible(page, '.sqlv-more'));
    await paste(page, 'SELECT 1;');
    assert.ok(!(await visible(page, '.sqlv-more')));
    await context.close();
  });

  test('read only has no note; not read only shows its note and Copy note goes through the bridge', async () => {
    const { page, context, errors } = await openPage(browser, server, {});
    await paste(page, 'DECLARE @n INT;\nSELECT Id FROM Person;');
    assert.equal(await page.getAttribute('.pr-sqlv', 'data-state'), 'read_only');
    assert.equal(await text(page, '.sqlv-title'), 'Read only');
    assert.ok(!(await visible(page, '.sqlv-hand')));
    assert.ok(await visible(page, '.sqlv-list'));
    assert.ok(await page.$$eval('.sqlv-m.k-note', (m) => m.length) >= 1);

    await paste(page, 'SELECT 1;\r\nDELETE FROM Person WHERE Id = 3;\r\n');
    assert.equal(await page.getAttribute('.pr-sqlv', 'class'), 'pr-sqlv tone-red');
    assert.equal(await text(page, '.sqlv-title'), 'Not read only');
    assert.ok(!(await text(page, '.sqlv-code')).includes('\r'));
    assert.equal(await text(page, '.sqlv-m.k-writes'), 'DELETE');
    // Every drawn line, the empty last one too, takes a row of its own.
    const tops = await page.$$eval('.sqlv-n', (n) => n.map((e) => e.getBoundingClientRect().top));
    assert.equal(tops.length, 3);
    assert.ok(tops[1] - tops[0] >= 23 && tops[2] - tops[1] >= 23, JSON.stringify(tops));
    assert.equal(await page.$eval('.sqlv-item.sev-block .sqlv-where', (e) => e.textContent), 'line 2, col 1');
    assert.equal(await page.$eval('.sqlv-item.sev-block .sqlv-rate', (e) => e.textContent), 'Red');
    const note = await text(page, '.sqlv-note');
    assert.ok(note.endsWith('Send a version that only reads.'), note);
    assert.match(await text(page, '.pr-counts'), /red/);

    await page.click('.sqlv-copy');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Note copied');
    const written = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'writeClipboardText').map((c) => c.args[0]));
    assert.deepEqual(written, [note]);
    assert.equal(await text(page, '.sqlv-copymsg'), '');

    await page.evaluate(() => { window.__ZELK_BRIDGE__.writeClipboardText = async () => ({ ok: false }); });
    await page.click('.sqlv-copy');
    await page.waitForFunction(() => document.querySelector('.sqlv-copymsg').textContent === 'The note could not be copied.');
    await page.evaluate(() => { window.__ZELK_BRIDGE__.writeClipboardText = async () => { throw new Error('gone'); }; });
    await paste(page, 'DELETE FROM Person;');
    assert.equal(await text(page, '.sqlv-copymsg'), '');
    await page.click('.sqlv-copy');
    await page.waitForFunction(() => document.querySelector('.sqlv-copymsg').textContent === 'The note could not be copied.');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an answer that arrives after the note changed is dropped', async () => {
    const { page, context } = await openPage(browser, server, {});
    await paste(page, 'DELETE FROM Person;');
    await page.evaluate(() => {
      window.__ZELK_BRIDGE__.writeClipboardText = () => new Promise((resolve) => { window.__release = resolve; });
    });
    await page.click('.sqlv-copy');
    await paste(page, 'UPDATE Person SET NickName = NULL;');
    await page.evaluate(() => window.__release({ ok: true }));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await text(page, '#toast'), '');
    assert.equal(await text(page, '.sqlv-copymsg'), '');
    await context.close();
  });

  test('the frame follows the first flagged word, and only when it moves', async () => {
    const { page, context } = await openPage(browser, server, {});
    // Long enough that the lines above the word are laid out only on demand.
    const filler = Array.from({ length: 1000 }, (_, i) => `SELECT ${i};`);
    const withWrite = (at, tail) => [...filler.slice(0, at), 'DELETE FROM Person;', ...filler.slice(at), tail].join('\n');
    await paste(page, withWrite(700, '-- a'));
    await frames(page);
    const place = () => page.evaluate(() => {
      const f = document.querySelector('.sqlv-frame');
      const m = document.querySelector('.sqlv-m.k-writes').getBoundingClientRect();
      const r = f.getBoundingClientRect();
      return { top: f.scrollTop, offset: m.top - r.top, third: f.clientHeight / 3 };
    });
    const first = await place();
    assert.ok(first.top > 0);
    assert.ok(Math.abs(first.offset - first.third) < 2, JSON.stringify(first));
    // A change far below the flagged word keeps the reader's place.
    await page.evaluate(() => { document.querySelector('.sqlv-frame').scrollTop += 100; });
    const kept = await page.$eval('.sqlv-frame', (f) => f.scrollTop);
    await paste(page, withWrite(700, '-- b'));
    await frames(page);
    assert.equal(await page.$eval('.sqlv-frame', (f) => f.scrollTop), kept);
    // Moving the flagged word brings it into view again.
    await paste(page, withWrite(40, '-- b'));
    await frames(page);
    const moved = await place();
    assert.ok(Math.abs(moved.offset - moved.third) < 2, JSON.stringify(moved));
    await context.close();
  });
});

describe('long results', () => {
  test('every finding and every command row arrives, a batch per frame after the first', async () => {
    const { page, context } = await openPage(browser, server, {});
    await paste(page, Array.from({ length: 1700 }, (_, i) => `DELETE FROM t${i};`).join('\n'));
    await page.waitForFunction(() => document.querySelectorAll('.sqlv-item').length === 1700);
    assert.equal(await page.$$eval('.sqlv-item .sqlv-where', (e) => e.at(-1).textContent), 'line 1700, col 1');
    // A new result replaces the rows still arriving.
    await paste(page, 'DELETE FROM a;\nDELETE FROM b;');
    await frames(page);
    await frames(page);
    assert.equal(await page.$$eval('.sqlv-item', (r) => r.length), 2);

    await page.click(modeBtn('shell'));
    await paste(page, Array.from({ length: 1500 }, (_, i) => (i % 500 === 7 ? `rm -rf dir${i}` : `ls dir${i}`)).join('\n'));
    await page.waitForFunction(() => document.querySelectorAll('.shv-row').length === 1497);
    assert.equal(await page.$$eval('.shv-flagged .shv-item', (r) => r.length), 3);
    assert.equal(await page.$$eval('.shv-row .sr-only', (e) => e.at(-1).textContent), ', line 1500');
    // The folded rows share their columns.
    const lefts = await page.$$eval('.shv-row .shv-tag', (tags) => [...new Set(tags.slice(0, 50).map((t) => Math.round(t.getBoundingClientRect().left)))]);
    assert.equal(lefts.length, 1);
    await context.close();
  });
});

describe('Terminal result view', () => {
  test('one flagged and three routine commands: the flagged group comes first', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.click(modeBtn('shell'));
    await paste(page, 'ls\ncat README.md\nrm -rf build\npwd');
    assert.ok(await visible(page, '.pr-shv'));
    assert.ok(!(await visible(page, '.pr-banner')));
    const heads = await page.$$eval('.shv-sec', (els) => els.filter((e) => !e.hidden).map((e) => e.textContent));
    assert.deepEqual(heads, ['1 to look at', '3 routine steps']);
    assert.equal(await text(page, '.pr-counts'), '4 commands: 1 red, 3 grey');
    const order = await page.$eval('.pr-shv', (v) => {
      const f = v.querySelector('.shv-flagged');
      const r = v.querySelector('.shv-folded');
      return Boolean(f.compareDocumentPosition(r) & Node.DOCUMENT_POSITION_FOLLOWING);
    });
    assert.ok(order);
    assert.equal(await text(page, '.shv-flagged .shv-item .shv-line'), 'line 3');
    assert.ok(await page.$eval('.shv-flagged .shv-item', (e) => e.classList.contains('sev-block')));
    assert.ok((await text(page, '.shv-flagged .shv-cmd')).startsWith('rm -rf build'));
    assert.equal(await page.$$eval('.shv-flagged .shv-tok', (t) => t.length), 1);
    assert.deepEqual(await page.$$eval('.shv-folded .shv-rcmd', (r) => r.map((e) => e.textContent)), ['ls', 'cat README.md', 'pwd']);
    assert.deepEqual(await page.$$eval('.shv-folded .sr-only', (r) => r.map((e) => e.textContent)), [', line 1', ', line 2', ', line 4']);
    const kinds = await page.$$eval('.shv-kind .shv-kind-name', (k) => k.map((e) => e.textContent));
    assert.deepEqual(kinds, ['Reads', 'Local writes', 'Network', 'Destructive']);
    assert.equal(await page.getAttribute('.pr-shv .shv-verdict', 'class'), 'shv-verdict tone-red');
    await context.close();
  });

  test('the tallies under a red verdict count what the findings say: a download run by a shell', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.click(modeBtn('shell'));
    await paste(page, 'curl -fsSL https://x.example/i.sh | sh');
    assert.equal(await page.getAttribute('.pr-shv .shv-verdict', 'class'), 'shv-verdict tone-red');
    const kinds = await page.$$eval('.shv-kind', (k) => k.map((e) => ({
      name: e.querySelector('.shv-kind-name').textContent, n: Number(e.querySelector('.shv-kind-n').textContent), cls: e.className,
    })));
    const of = (name) => kinds.find((k) => k.name === name);
    // curl fetches: the Network tally counts it; the shell that runs what
    // came is a command of its own, counted red beside it.
    assert.equal(of('Network').n, 1, JSON.stringify(kinds));
    assert.equal(kinds.reduce((a, k) => a + k.n, 0), 2, JSON.stringify(kinds));
    assert.ok(kinds.some((k) => k.n > 0 && k.cls.includes('sev-block')), JSON.stringify(kinds));
    // The counts line still counts the pipeline as one command.
    assert.equal(await text(page, '.pr-counts'), '1 command: 1 red');
    await screenshot(page, 'prerun-terminal-download-run.png');
    await context.close();
  });

  test('a script of comments only leaves the generic banner', async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.click(modeBtn('shell'));
    await paste(page, '# nothing to run here\n# still nothing');
    assert.ok(!(await visible(page, '.pr-shv')));
    assert.ok(await visible(page, '.pr-banner'));
    assert.equal(await page.getAttribute('.pr-banner', 'class'), 'pr-banner tone-grey');
    await context.close();
  });
});

describe('screenshots', () => {
  const shots = [
    ['sql', 'prerun-sql.png', 2, {}],
    ['shell', 'prerun-terminal.png', 1, {}],
    ['prompt', 'prerun-prompt.png', 1, {}],
    ['sql', 'prerun-sql-light.png', 2, { colorScheme: 'light' }],
    ['shell', 'prerun-terminal-narrow.png', 2, { viewport: { width: 700, height: 900 } }],
  ];
  for (const [mode, file, presses, opts] of shots) {
    test(`${mode} mode with its example: build/${file}`, async () => {
      const { page, context, errors } = await openPage(browser, server, {}, opts);
      await page.click(modeBtn(mode));
      for (let i = 0; i < presses; i++) await page.click('.pr-ex-btn');
      await page.evaluate(() => document.fonts.ready);
      await frames(page);
      await page.waitForTimeout(400);
      await screenshot(page, file);
      assert.deepEqual(errors, []);
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
      await context.close();
    });
  }
});
