// The Vovo Grid Checker in the real page: flagging a column of emails,
// dropping it, comparing with a previous paste, copying TSV, saving
// Markdown, the Church terms, the narrow layout, and pasted markup staying
// text.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser, screenshot } from './harness.mjs';
import { openTool, pasteInto, callsOf, toastSays, HOSTILE, hostileTrace } from './tool-helpers.mjs';

let server;
let browser;
before(async () => ({ server, browser } = await openServerAndBrowser()));
after(() => closeServerAndBrowser({ server, browser }));

const FIRST = 'PersonId\tEmail\tGift\n1\tann@example.org\t10\n2\tbo@example.com\t20';
const SECOND = 'PersonId\tEmail\tGift\n1\tann@example.org\t15\n3\tcy@example.net\t5';

const title = (page) => page.textContent('.gv-banner-title');
const waitTitle = (page, t) => page.waitForFunction((x) => document.querySelector('.gv-banner-title').textContent === x, t);
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const shellRecord = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('zelk-work-v1') || '{}'));

describe('Vovo Grid Checker', () => {
  test('flags emails, drops them, compares with a previous paste, copies TSV and saves Markdown', async () => {
    const { page, context, errors } = await openTool(browser, server, 'grid');
    assert.equal(await page.textContent('#foot-status'), 'Only ids and counts should leave the page.');
    assert.equal(await page.$eval('.gv-empty', (e) => e.hidden), false);
    await pasteInto(page, '.gv-ta', FIRST);
    await waitTitle(page, '1 of 3 columns look like personal data: Email.');
    assert.equal(await page.textContent('.gv-read'), '2 rows and 3 columns read.');
    assert.equal(await page.textContent('.gv-banner .sr-only'), 'Warning: ');
    // Flagged first, with its reasons.
    assert.deepEqual(await texts(page, '.gv-cols .gv-name-text'), ['Email', 'PersonId', 'Gift']);
    assert.equal(await page.$eval('.gv-cols .gv-reason', (r) => r.title), 'header looks like an email; 2 value(s) look like emails');
    assert.equal(await page.textContent('.gv-col-note'), '3 columns, flagged first.');

    await page.click('.gv-banner .b');
    assert.equal(await title(page), '1 flagged column dropped. 2 of 3 columns are kept.');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Copy');
    assert.ok(await page.$eval('.gv-out-head .bp', (b) => b.textContent === 'Copy'));
    assert.equal(await page.textContent('.gv-kept'), '2 of 3 columns kept. 1 flagged column is left out.');
    assert.equal(await page.textContent('.gv-preview'), 'PersonId  Gift\n1         10\n2         20');

    await page.click('text=Set as previous');
    await toastSays(page, 'Held as previous. Paste the next grid to compare.');
    await pasteInto(page, '.gv-ta', SECOND);
    await page.waitForFunction(() => !document.querySelector('.gv-compare').hidden && document.querySelector('.gv-read').textContent.startsWith('2 rows'));
    await page.waitForFunction(() => document.querySelector('.gv-preview').textContent.includes('15'));
    // Same headers: the Email column stays left out.
    assert.equal(await title(page), '1 flagged column dropped. 2 of 3 columns are kept.');
    assert.deepEqual(await texts(page, '.gv-chip'), ['+ 1 id added', '1 id removed', '1 id changed']);
    assert.deepEqual(await texts(page, '.gv-change'), ['1 Gift was 10 now 15 (+5)']);
    assert.equal(await page.textContent('.gv-sums'), 'Column sums changed: PersonId 3 to 4 (+1); Gift 30 to 20 (-10).');
    assert.equal(await page.textContent('.gv-cmp-note'), 'PersonId is unique, so changes are shown per id. Showing 1 of 1. Previous paste: 2 rows, 3 columns.');
    assert.ok(!(await page.textContent('.gv-compare')).includes('example'), 'the email column never shows in the comparison');

    await page.click('.gv-out-head >> text=Copy');
    await toastSays(page, '2 columns copied as TSV.');
    assert.deepEqual(await callsOf(page, 'writeClipboardText'), [['PersonId\tGift\n1\t15\n3\t5']]);

    await page.click('.gv-formats .b[data-format="md"]');
    assert.equal((await shellRecord(page)).gridFormat, 'markdown');
    assert.equal(await page.textContent('.gv-preview'), '| PersonId | Gift |\n| --- | --- |\n| 1 | 15 |\n| 3 | 5 |');
    await page.click('.gv-out-head >> text=Download');
    await toastSays(page, 'Saved the grid.');
    assert.deepEqual(await callsOf(page, 'saveFile'), [[{ defaultName: 'safe-grid.md', kind: 'markdown', text: '| PersonId | Gift |\n| --- | --- |\n| 1 | 15 |\n| 3 | 5 |' }]]);
    await screenshot(page, 'grid-checker.png');

    // Including the flagged column again keeps the focus on its check box.
    await page.click('.gv-cols input[aria-label="Include column Email"]');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Include column Email');
    await page.click('.gv-out-head >> text=Download');
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.name === 'saveFile').length === 2);
    assert.equal((await callsOf(page, 'saveFile'))[1][0].defaultName, 'kept-columns.md');

    // Closing the panel empties the box and forgets the previous paste.
    await page.evaluate(() => window.__emit('panel-closed'));
    assert.equal(await page.$eval('.gv-ta', (t) => t.value), '');
    await pasteInto(page, '.gv-ta', SECOND);
    await page.waitForFunction(() => !document.querySelector('.gv-results').hidden);
    assert.equal(await page.$eval('.gv-compare', (c) => c.hidden), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('every column left out, and a header-only grid', async () => {
    const { page, context } = await openTool(browser, server, 'grid');
    await pasteInto(page, '.gv-ta', 'Id\tCampus\tMobile #\tCount');
    await page.waitForFunction(() => !document.querySelector('.gv-results').hidden);
    assert.equal(await page.textContent('.gv-read'), '0 rows and 4 columns read.');
    assert.equal(await title(page), '1 of 4 columns look like personal data: Mobile #.');
    for (const name of ['Id', 'Campus', 'Mobile #', 'Count']) await page.click(`.gv-cols input[aria-label="Include column ${name}"]`);
    assert.match(await page.textContent('.gv-kept'), /^0 of 4 columns kept\./);
    assert.deepEqual(await page.$$eval('.gv-out-head .b:not([data-format])', (bs) => bs.map((b) => b.disabled)), [true, true]);
    assert.equal(await page.$eval('.gv-preview', (p) => p.hidden), true);
    await context.close();
  });

  test('Church terms are saved, stop a cell counting as a name, and follow the narrow layout', async () => {
    const { page, context } = await openTool(browser, server, 'grid', {}, { viewport: { width: 700, height: 800 } });
    await pasteInto(page, '.gv-ta', 'Where\nGrace Chapel\nNorth Hills');
    await page.waitForFunction(() => !document.querySelector('.gv-results').hidden);
    assert.match(await title(page), /look like personal data: Where\.$/);
    // Narrow: the terms follow the result pane.
    assert.equal(await page.$eval('.gv-terms', (t) => t.previousElementSibling.classList.contains('gv-result')), true);
    await page.fill('#gv-terms', 'Grace Chapel\n North Hills \n');
    await waitTitle(page, 'No columns look like personal data.');
    assert.deepEqual((await shellRecord(page)).churchTerms, ['Grace Chapel', 'North Hills']);
    await page.setViewportSize({ width: 1100, height: 800 });
    await page.waitForFunction(() => document.querySelector('.gv-terms').parentElement.classList.contains('gv-side'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'gv-terms');
    await context.close();
  });

  test('pasted markup stays text in headers, cells, preview and comparison', async () => {
    const { page, context } = await openTool(browser, server, 'grid');
    const before = await hostileTrace(page);
    const grid = `Id\t${HOSTILE}\n1\t${HOSTILE}`;
    await pasteInto(page, '.gv-ta', grid);
    await page.waitForFunction(() => !document.querySelector('.gv-results').hidden);
    await page.click('text=Set as previous');
    await pasteInto(page, '.gv-ta', `Id\tNote\n1\t${HOSTILE}`);
    await page.waitForFunction(() => !document.querySelector('.gv-compare').hidden);
    assert.ok((await page.textContent('.gv-compare')).includes('<img src=x'));
    assert.deepEqual(await hostileTrace(page), before);
    assert.deepEqual(before.csp, []);
    await context.close();
  });

  test('a long preview comes in blocks of whole lines that together hold the whole text', async () => {
    const { page, context, errors } = await openTool(browser, server, 'grid');
    const rows = ['PersonId\tGift'];
    for (let i = 0; i < 450; i++) rows.push(`${i}\t${i * 3}`);
    await pasteInto(page, '.gv-ta', rows.join('\n'));
    await page.waitForFunction(() => document.querySelector('.gv-read').textContent.startsWith('450 rows'));
    const blocks = await page.$$eval('.gv-preview > .gv-preview-block', (els) => els.map((e) => [e.textContent, e.offsetHeight]));
    assert.deepEqual(blocks.map(([t]) => t.split('\n').filter(Boolean).length), [200, 200, 51]);
    assert.ok(blocks.slice(0, -1).every(([t]) => t.endsWith('\n')));
    // A block is as tall as its lines: no blank line where two blocks meet.
    assert.equal(blocks[0][1], blocks[1][1]);
    const whole = await page.textContent('.gv-preview');
    assert.equal(whole.split('\n').length, 451);
    assert.ok(whole.startsWith('PersonId  Gift\n0         0\n') && whole.endsWith('449       1347'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a large grid is analysed off the page thread with the Church terms, as the page would', async () => {
    const { page, context, errors } = await openTool(browser, server, 'grid', { storage: { 'zelk-work-v1': JSON.stringify({ tool: 'grid', churchTerms: ['Grace Chapel'] }) } });
    const rows = ['PersonId\tCampus\tContact\tGift'];
    for (let i = 0; i < 6000; i++) rows.push(`${i}\tGrace Chapel\t${i % 3 ? 'none' : `p${i}@example.org`}\t${i % 50}`);
    const text = rows.join('\n');
    assert.ok(text.length > 128 * 1024);
    await pasteInto(page, '.gv-ta', text);
    await page.waitForFunction(() => document.querySelector('.gv-read').textContent.startsWith('6,000 rows'), null, { timeout: 20000 });
    assert.ok(await page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/js/grid-worker.js'))),
      'the worker was loaded under the page policy');
    // The same analysis as the page's own engine, with the same terms.
    const want = await page.evaluate(async (t) => {
      const { GridEngine } = await import('/engines/grid.js');
      return GridEngine.analyzeGrid(GridEngine.parseGrid(t)).flagged.map((c) => c.header);
    }, text);
    assert.deepEqual(want, ['Contact']);
    assert.equal(await title(page), '1 of 4 columns look like personal data: Contact.');
    // The preview the worker made, then the page's own from the cells it
    // reads when a column is left out, in both formats; Copy gives the
    // engine's real text, never the padded preview.
    const own = (kept, md) => page.evaluate(async ([t, k, m]) => {
      const { GridEngine } = await import('/engines/grid.js');
      const { alignTsv } = await import('/js/grid-model.js');
      const g = GridEngine.parseGrid(t);
      const d = GridEngine.dropColumns(g, g.headers.map((h, i) => i).filter((i) => !k.includes(g.headers[i])));
      return { preview: m ? GridEngine.toMarkdown(d) : alignTsv(GridEngine.toTSV(d)), text: m ? GridEngine.toMarkdown(d) : GridEngine.toTSV(d) };
    }, [text, kept, md]);
    const all = ['PersonId', 'Campus', 'Contact', 'Gift'];
    assert.equal(await page.textContent('.gv-preview'), (await own(all, false)).preview);
    await page.click('.gv-formats .b[data-format="md"]');
    assert.equal(await page.textContent('.gv-preview'), (await own(all, true)).preview);
    await page.click('.gv-banner .b');
    const safe = await own(['PersonId', 'Campus', 'Gift'], true);
    assert.equal(await page.textContent('.gv-preview'), safe.preview);
    await page.click('.gv-out-head >> text=Copy');
    await page.click('.gv-formats .b[data-format="tsv"]');
    assert.equal(await page.textContent('.gv-preview'), (await own(['PersonId', 'Campus', 'Gift'], false)).preview);
    await page.click('.gv-out-head >> text=Copy');
    await toastSays(page, '3 columns copied as TSV.');
    assert.deepEqual(await callsOf(page, 'writeClipboardText'), [[safe.text], [(await own(['PersonId', 'Campus', 'Gift'], false)).text]]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

