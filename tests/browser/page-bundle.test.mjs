// The page as the app serves it: dist/ bundled by tools/bundle_page.py (the
// build's own step, minified as the build does). It boots, opens on the
// Inbox with its first list, builds every tool, and both workers load from
// the bundled tree and answer.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, DIST, startServer, launchBrowser, openPage } from './harness.mjs';
import { pasteInto } from './tool-helpers.mjs';

let tmp;
let server;
let browser;
before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'page-bundle-browser-'));
  const out = path.join(tmp, 'page');
  const run = spawnSync('python3', [path.join(ROOT, 'tools', 'bundle_page.py'), DIST, out, '--shell-src', path.join(ROOT, 'src'), '--minify'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  server = await startServer(out);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// Notes, in the page, every answer a worker sends and every error it raises
// (a worker that fails to load is replaced by work on the page thread, so
// the results alone would not show it).
function watchWorkers() {
  window.__workerLog = [];
  const Base = window.Worker;
  window.Worker = class extends Base {
    constructor(url, opts) {
      super(url, opts);
      const name = String(url).split('/').pop();
      this.addEventListener('message', (e) => window.__workerLog.push([name, e.data && e.data.failed ? 'failed' : 'answered']));
      this.addEventListener('error', () => window.__workerLog.push([name, 'error']));
      this.addEventListener('messageerror', () => window.__workerLog.push([name, 'error']));
    }
  };
}

const snapshot = {
  available: true, reason: null, error: null, generation: 1, runners: [],
  inboxes: [{
    agent: 'parish-office-helper', name: 'Pfarrbüro Assistent ✉️', avatar: null, parked: false, hotkey: null, digit: '1', runBy: 'me', error: null,
    queue: [11, 12],
    items: [
      { id: 11, title: 'Attendance for the Sunday services — Größe', timestamp: '2026-03-01T09:00:00Z', sha256: '1'.repeat(64), byteLength: 64, queued: true, pinned: false, runId: null, state: 'waiting', step: null },
      { id: 12, title: 'Volunteers rota for the café ☕ in April', timestamp: '2026-03-01T09:30:00Z', sha256: '2'.repeat(64), byteLength: 58, queued: true, pinned: false, runId: null, state: 'waiting', step: null },
    ],
    runs: [],
  }],
  saved: [], root: '/home/staff/.local/share/ZELK/Inbox', agentsPath: null,
};

describe('the bundled page', () => {
  test('boots on the Inbox, builds every tool, and both workers answer', async () => {
    const wrapped = {
      newContext: async (o) => {
        const c = await browser.newContext(o);
        await c.addInitScript(watchWorkers);
        return c;
      },
    };
    const { page, context, requests, errors } = await openPage(wrapped, server, { store: { delayMs: 100, snapshot } });

    // The Inbox opens first with its rows.
    await page.waitForSelector('.ib-row');
    assert.deepEqual(await page.$$eval('#switcher .sw[aria-pressed="true"]', (els) => els.map((e) => e.dataset.tool)), ['inbox']);
    const rows = await page.$$eval('.ib-row', (els) => els.map((e) => e.textContent));
    assert.ok(rows.some((t) => t.includes('Volunteers rota for the café ☕ in April')), rows.join(' | '));

    // The other tools are built behind it.
    await page.waitForFunction(() => ['prerun', 'text', 'shot', 'grid'].every((t) => document.querySelector(`#content .view[data-tool="${t}"]`)), null, { timeout: 20000 });

    // Text Redactor: a long text goes to its worker.
    await page.click('#switcher .sw[data-tool="text"]');
    const lines = [];
    for (let i = 0; lines.join('\n').length < 100 * 1024; i++) lines.push(`Zeile ${i}: schreiben Sie an gemeinde${i}@example.org, Frau Müller ruft 555-123-${String(1000 + (i % 9000))} an.`);
    await pasteInto(page, '.tr-ta', lines.join('\n'));
    await page.waitForFunction(() => document.querySelector('.tr-count').textContent !== '0 found', null, { timeout: 20000 });
    assert.match(await page.textContent('.tr-count'), /^[\d,]+ found$/);

    // Vovo Grid Checker: a large grid goes to its worker.
    await page.click('#switcher .sw[data-tool="grid"]');
    const grid = ['PersonId\tCampus\tContact\tGift'];
    for (let i = 0; i < 6000; i++) grid.push(`${i}\tSaint-Étienne Chapel\t${i % 3 ? 'none' : `p${i}@example.org`}\t${i % 50}`);
    await pasteInto(page, '.gv-ta', grid.join('\n'));
    await page.waitForFunction(() => document.querySelector('.gv-read').textContent.startsWith('6,000 rows'), null, { timeout: 20000 });
    assert.equal(await page.textContent('.gv-banner-title'), '1 of 4 columns look like personal data: Contact.');

    const log = await page.evaluate(() => window.__workerLog);
    for (const name of ['redactor-worker.js', 'grid-worker.js']) {
      assert.ok(log.some(([n, what]) => n === name && what === 'answered'), `${name} did not answer: ${JSON.stringify(log)}`);
    }
    assert.deepEqual(log.filter(([, what]) => what !== 'answered'), []);

    // Only files of the bundled tree were asked for, and all were there.
    const paths = requests.map((u) => new URL(u).pathname);
    assert.ok(!paths.some((p) => p.startsWith('/engines/')), 'the engines are served bundled');
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
