// The Inbox tab against an in-memory store behind the injected bridge: the
// first agent, arrivals and their verdicts, the item buttons, results
// through the redaction gate, Saved and its editor, the panel keys and the
// narrow layout's drill-in.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser, screenshot } from './harness.mjs';
import { openInbox, flashSays, storeCalls, item } from './inbox-helpers.mjs';

let sb;
before(async () => {
  sb = await openServerAndBrowser();
});
after(() => closeServerAndBrowser(sb));

const open = (cfg, opts) => openInbox(sb.browser, sb.server, cfg, opts);
const detailText = (page) => page.$eval('.ibd', (e) => e.textContent);
const acts = (page) => page.$$eval('.ibd [data-act]', (bs) => bs.map((b) => `${b.dataset.act}${b.classList.contains('ibd-primary') ? '*' : ''}`));
const DATA = { agent: 'data-lead', name: 'Data Lead' };

describe('setting up and arrivals', () => {
  test('the first agent is set up from the onboarding form', async () => {
    const { page, context, errors } = await open({ inboxes: [] });
    try {
      await page.waitForSelector('.ib[data-view="onboard"] .ib-onboard');
      assert.match(await page.textContent('.ib-ob-root'), /\/tmp\/zelk-store on this computer/);
      // An empty name only refocuses the field.
      await page.click('.ib-ob-add');
      assert.deepEqual(await storeCalls(page, 'createInbox'), []);
      assert.equal(await page.evaluate(() => document.activeElement.className), 'ib-ob-input');
      await page.fill('.ib-ob-input', '  Data Lead ');
      await page.press('.ib-ob-input', 'Enter');
      await flashSays(page, 'Inbox added for Data Lead.');
      assert.deepEqual(await storeCalls(page, 'createInbox'), [['Data Lead']]);
      await page.waitForSelector('.ib[data-view="inbox"] .ib-inbox[data-agent="data-lead"][aria-pressed="true"]');
      assert.equal(await page.textContent('.ib-head-title'), 'Nothing waiting');
      assert.match(await detailText(page), /data-leadNo prompt/);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('an item that arrives is listed with its verdict', async () => {
    const { page, context, errors } = await open({ inboxes: [{ ...DATA, items: [] }] });
    try {
      await page.waitForSelector('.ib-setup');
      await page.evaluate(() => window.__inbox.drop('data-lead', { id: 3, title: 'Clean up', body: 'DELETE FROM people WHERE id = 3;' }));
      await page.waitForSelector('.ib-row[data-id="3"] .ib-dot[data-tone="red"]');
      await page.waitForSelector('.ibd .ibd-verdict[data-tone="red"]');
      assert.equal(await page.getAttribute('.ibd-text', 'data-frame'), 'red');
      assert.equal(await page.textContent('.ib-inbox[data-agent="data-lead"] .ib-inbox-count'), '1');
      assert.equal(await page.textContent('.ibd-note-label'), 'Note for data-lead');
      assert.deepEqual(await acts(page), ['save', 'send_note*', 'copy_note', 'copy_anyway']);
      assert.ok((await page.$$('.ibd mark.ibd-m[data-k="writes"]')).length > 0);
      await screenshot(page, 'inbox-arrival.png');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('the first answer at start', () => {
  test('inboxes given by their counts show them, and their lists once the whole snapshot comes', async () => {
    const ops = {
      agent: 'ops-helper', name: 'Équipe ops ☕',
      items: [item(3, { title: 'Attendance by campus — été' }), item(4, { title: 'Refresh the rota totals', state: 'review' })],
    };
    const { page, context, errors } = await open({ startForm: true, inboxes: [{ ...DATA, items: [item(1), item(2)] }, ops] });
    try {
      await page.waitForSelector('.ib-row[data-agent="data-lead"][data-id="1"]');
      assert.equal(await page.textContent('.ib-inbox[data-agent="ops-helper"] .ib-inbox-count'), '2');
      await page.click('.ib-inbox[data-agent="ops-helper"]');
      await page.waitForSelector('.ib-inbox[data-agent="ops-helper"][aria-pressed="true"]');
      assert.equal(await page.textContent('.ib-head-title'), 'Loading…', 'not "Nothing waiting"');
      assert.equal(await page.$$eval('.ib-row', (rows) => rows.length), 0);
      await page.evaluate(() => window.__inbox.release('snapshot-whole'));
      await page.waitForSelector('.ib-row[data-agent="ops-helper"][data-id="4"]');
      assert.deepEqual(await page.$$eval('.ib-row', (rows) => rows.map((r) => r.dataset.id)), ['3', '4']);
      assert.equal(await page.textContent('.ib-inbox[data-agent="ops-helper"] .ib-inbox-count'), '2');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('the first list before the checks and the item pane', () => {
  test('is drawn while their modules are held; an item opened meanwhile shows once they arrive', async () => {
    const held = {};
    const gates = {};
    for (const name of ['inbox-checks', 'inbox-detail']) gates[`/js/${name}.js`] = new Promise((r) => { held[name] = r; });
    const items = [
      item(1, { title: 'Présences du dimanche — été ☕' }),
      item(2, { title: 'Remove the old rota rows', body: 'DELETE FROM rota WHERE week < 10;' }),
    ];
    const { page, context, errors } = await open({ inboxes: [{ ...DATA, items }] }, { gates });
    try {
      await page.waitForSelector('.ib-row[data-id="2"]');
      assert.match(await page.textContent('.ib-row[data-id="1"]'), /Présences du dimanche — été ☕/);
      assert.deepEqual(await page.$$eval('.ib-row .ib-dot', (ds) => ds.map((d) => d.dataset.tone)), ['none', 'none'], 'no dots without the checks');
      // A plain line shows in the waiting pane as in the pane.
      await page.fill('.ib-search', 'nothing like this');
      await page.waitForSelector('.ib-none');
      assert.equal(await page.textContent('.ibd[aria-busy="true"] .ibd-empty-line'), 'No matches');
      await page.fill('.ib-search', '');
      await page.waitForSelector('.ib-row[data-id="2"]');
      await page.click('.ib-row[data-id="2"]');
      await page.waitForSelector('.ib-row[data-id="2"][aria-current="true"]');
      assert.equal(await page.getAttribute('.ibd', 'aria-busy'), 'true', 'the pane waits for its module');
      assert.equal(await page.textContent('.ibd'), '');
      held['inbox-checks']();
      await page.waitForSelector('.ib-row[data-id="2"] .ib-dot[data-tone="red"]');
      await page.waitForSelector('.ib-row[data-id="1"] .ib-dot[data-tone="green"]');
      held['inbox-detail']();
      await page.waitForSelector('.ibd .ibd-verdict[data-tone="red"]');
      assert.equal(await page.textContent('.ibd-title'), 'Remove the old rota rows');
      assert.equal(await page.$('.ibd[aria-busy]'), null);
      assert.deepEqual(await acts(page), ['save', 'send_note*', 'copy_note', 'copy_anyway']);
      assert.deepEqual(errors, []);
    } finally {
      for (const release of Object.values(held)) release();
      await context.close();
    }
  });

  test('a new saved item asked for before the pane is in opens its editor once it is', async () => {
    let release;
    const gates = { '/js/inbox-detail.js': new Promise((r) => { release = r; }) };
    const { page, context, errors } = await open({ inboxes: [{ ...DATA, items: [item(1, { title: 'Attendance by campus — été' })] }] }, { gates });
    try {
      await page.waitForSelector('.ib-row[data-id="1"]');
      await page.click('.ib-more');
      await page.click('.ib-menu-item:has-text("New saved item")');
      assert.equal(await page.getAttribute('.ibd', 'aria-busy'), 'true');
      release();
      await page.waitForSelector('.ibd[data-editing="true"] .ibd-edit-title:focus');
      await page.fill('.ibd-edit-title', 'Résumé hebdomadaire ✓');
      assert.equal(await page.inputValue('.ibd-edit-title'), 'Résumé hebdomadaire ✓');
      assert.deepEqual(errors, []);
    } finally {
      release();
      await context.close();
    }
  });
});

describe('item buttons', () => {
  test('copy, approve by a runner, take back, and send a question', async () => {
    const items = [item(1), item(2), item(3, { title: 'Run a procedure', body: 'EXEC dbo.refresh_totals;' })];
    const { page, context } = await open({ inboxes: [{ ...DATA, items }] });
    try {
      await page.waitForSelector('.ibd-primary[data-act="copy"]');
      await page.click('.ibd-primary[data-act="copy"]');
      await flashSays(page, 'Copied. SHA-256 matched the stored body.');
      assert.deepEqual(await storeCalls(page, 'copy'), [[{ kind: 'item', agent: 'data-lead', id: 1 }]]);
      await page.waitForSelector('.ib-row[data-id="1"] .ib-state[data-state="cooling"] .ib-drain');
      // The copied item shows its drain and offers to paste a result.
      await page.waitForSelector('.ibd-tag .ibd-drain');
      assert.ok((await acts(page)).includes('paste*'));

      // Run by turns to the first runner; a green step can then be approved.
      await page.click('.ib-row[data-id="2"]');
      await page.click('.ib-runby');
      await page.waitForFunction(() => document.querySelector('.ib-runby').textContent === 'Run by Claude Code');
      assert.deepEqual(await storeCalls(page, 'setRunBy'), [['data-lead', 'Claude Code']]);
      await page.click('.ibd-primary[data-act="approve"]');
      await flashSays(page, 'Approved. data-lead can read it now.');
      assert.deepEqual(await storeCalls(page, 'approve'), [['data-lead', [2]]]);
      await page.waitForSelector('.ibd [data-act="take_back"]');
      assert.match(await page.textContent('.ibd-stateline'), /Approved for Claude Code\. Not pulled yet\./);
      await page.click('.ibd [data-act="take_back"]');
      await flashSays(page, 'Taken back.');
      assert.deepEqual(await storeCalls(page, 'step'), [['data-lead', 2, 'take_back']]);

      // An amber step asks a question instead.
      await page.click('.ib-row[data-id="3"]');
      await page.waitForSelector('.ibd-primary[data-act="send_question"]');
      assert.equal(await page.getAttribute('.ibd-note', 'data-kind'), 'question');
      await page.click('.ibd-primary[data-act="send_question"]');
      await flashSays(page, 'Note written to the inbox.');
      const [[agent, id, kind, text]] = await storeCalls(page, 'sendNote');
      assert.deepEqual([agent, id, kind], ['data-lead', 3, 'question']);
      assert.match(text, /^This query: /);
      await page.waitForSelector('.ibd-verdict[data-tone="neutral"]');
      assert.match(await detailText(page), /Sent back/);
      assert.ok((await acts(page)).includes('undo'));
    } finally {
      await context.close();
    }
  });

  test('a failed or held command changes nothing and a second press is ignored', async () => {
    const { page, context } = await open({ inboxes: [{ ...DATA, items: [item(1)] }] });
    try {
      await page.evaluate(() => window.__inbox.fail('copy', 'hash_mismatch'));
      await page.click('.ibd-primary[data-act="copy"]');
      await flashSays(page, 'SHA-256 did not match the stored body. Nothing was copied.');
      assert.equal(await page.getAttribute('.ib-row[data-id="1"] .ib-state', 'data-state'), 'none');
      await page.evaluate(() => window.__inbox.hold('step'));
      await page.click('.ibd [data-act="done"]');
      await page.click('.ibd [data-act="done"]');
      await page.evaluate(() => window.__inbox.release('step'));
      await flashSays(page, 'Marked done.');
      assert.equal((await storeCalls(page, 'step')).length, 1);
    } finally {
      await context.close();
    }
  });
  test('a press on the header or a run\'s Approve all is not lost to a snapshot that arrives while the button is down', async () => {
    const run = { id: 'r1', title: 'Totals', ids: [1, 2] };
    const { page, context } = await open({ inboxes: [{ ...DATA, runs: [run], items: [item(1, { runId: 'r1' }), item(2, { runId: 'r1' }), item(3)] }] });
    const pressAcrossSnapshot = async (selector) => {
      const box = await (await page.waitForSelector(selector)).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.evaluate(() => window.__inbox.push());
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      await page.mouse.up();
    };
    try {
      await pressAcrossSnapshot('.ib-runby');
      await page.waitForFunction(() => document.querySelector('.ib-runby').textContent === 'Run by Claude Code');
      assert.deepEqual(await storeCalls(page, 'setRunBy'), [['data-lead', 'Claude Code']]);
      await pressAcrossSnapshot('.ib-approve-all[data-run="r1"]');
      await flashSays(page, '2 steps approved.');
      assert.deepEqual(await storeCalls(page, 'approve'), [['data-lead', [1, 2]]]);
    } finally {
      await context.close();
    }
  });
});

describe('results', () => {
  test('a pasted result with an email passes the gate, is attached and its chat line copied', async () => {
    const step = { type: 'sql', state: 'copied', stateAt: '2026-03-02T09:00:00Z', copiedAt: '2026-03-02T09:00:00Z', notes: [], result: null };
    const { page, context } = await open({ inboxes: [{ ...DATA, items: [item(4, { state: 'copied', step })] }] });
    try {
      await page.waitForSelector('.ibd-primary[data-act="paste"]');
      await page.evaluate(() => { window.__inbox.st.clipboard = 'Name,Email,Visits\nAnn Lee,ann@example.org,3\nBo Park,bo@example.org,5\n'; });
      await page.click('.ibd-primary[data-act="paste"]');
      await page.waitForSelector('.ibd-gate-row[data-name="Email"][data-out="true"]');
      assert.equal(await page.getAttribute('.ibd-gate-row[data-name="Email"]', 'aria-checked'), 'false');
      assert.match(await page.textContent('.ibd-meta'), /^pasted, 2 rows, 3 columns$/);
      assert.equal(await page.getAttribute('.ibd-text', 'data-folded'), 'true');
      await page.click('.ibd-primary[data-act="attach"]');
      await flashSays(page, 'Attached.');
      const [[args]] = await storeCalls(page, 'attachResult');
      assert.doesNotMatch(args.text, /example\.org/);
      assert.deepEqual([args.ext, args.source, args.approve, args.redaction.tool, args.redaction.count], ['tsv', 'pasted', false, 'grid', 2]);
      await page.waitForSelector('.ibd-attached[data-stripe="green"]');
      assert.equal(await page.textContent('.ibd-att-title'), 'Clean copy attached');
      const chat = await page.textContent('.ibd-chip');
      assert.match(chat, /^inbox result data-lead #4 [0-9a-f]{8}$/);
      await page.click('.ibd-primary[data-act="copy_line"]');
      await flashSays(page, 'Line copied. Paste it in the chat.');
      assert.equal(await page.evaluate(() => window.__inbox.st.clipboard), chat);
    } finally {
      await context.close();
    }
  });

  test('a blank clipboard gives its line; redaction switched off stays off for the next paste', async () => {
    const step = { type: 'prompt', state: 'done', stateAt: '2026-03-02T09:00:00Z', notes: [], result: null };
    const { page, context } = await open({ inboxes: [{ ...DATA, items: [item(5, { body: 'Summarise the notes.', state: 'done', step })] }] });
    try {
      await page.waitForSelector('.ibd [data-act="paste"]');
      await page.click('.ibd [data-act="paste"]');
      await flashSays(page, 'The clipboard has no text to check.');
      await page.click('.ibd-switch');
      await page.waitForSelector('.ibd-switch[aria-checked="false"]');
      await page.evaluate(() => { window.__inbox.st.clipboard = 'Call ann@example.org today.'; });
      await page.click('.ibd [data-act="paste"]');
      await page.waitForSelector('.ibd-raw');
      assert.deepEqual((await acts(page)).filter((a) => a.startsWith('attach')), ['attach*']);
      assert.equal(await page.getAttribute('.ibd-primary', 'data-variant'), 'raw');
      await page.click('.ibd [data-act="drop_paste"]');
      await page.click('.ibd [data-act="paste"]');
      await page.waitForSelector('.ibd-raw');
    } finally {
      await context.close();
    }
  });
});

test('a runner\'s result is read once, checked and approved', async () => {
  const { page, context } = await open({ inboxes: [{ ...DATA, runBy: 'Cursor', items: [item(6, { body: 'Summarise the notes.' })] }] });
  try {
    await page.evaluate(() => window.__inbox.setRunner('data-lead', 6, 'Done. Wrote to ann@example.org and filed the notes.'));
    await page.waitForSelector('.ibd-gate-row[data-name="Email"][data-out="true"]');
    assert.match(await page.textContent('.ibd-meta'), /^Cursor, 1 line$/);
    assert.deepEqual(await storeCalls(page, 'readIncoming'), [['data-lead', 6]]);
    assert.equal(await page.textContent('.ibd-primary'), 'Approve clean copy');
    await page.click('.ibd-primary[data-act="approve_result"]');
    await flashSays(page, 'Approved. Result stored on this computer.');
    const [[args]] = await storeCalls(page, 'attachResult');
    assert.deepEqual([args.source, args.approve, args.ext], ['runner', true, 'md']);
    assert.equal(args.text, 'Done. Wrote to [EMAIL] and filed the notes.');
    await page.waitForSelector('.ibd-attached');
    assert.match(await page.textContent('.ibd-meta'), /^Cursor, 1 line$/);
  } finally {
    await context.close();
  }
});

describe('saved', () => {
  test('the editor rewrites its kind word only when the typed text changes kind', async () => {
    const { page, context, errors } = await open({ inboxes: [{ ...DATA, items: [item(1)] }] });
    try {
      await page.click('.ib-more');
      await page.click('.ib-menu-item:has-text("New saved item")');
      await page.focus('.ibd-edit-body');
      await page.keyboard.type('git log --oneline');
      const word = () => page.evaluate(() => {
        const node = document.querySelector('.ibd-head .ibd-type').firstChild;
        const same = node === window.__word;
        window.__word = node;
        return { text: node.data, same, kind: document.querySelector('.ibd-edit-body').dataset.type };
      });
      assert.deepEqual(await word(), { text: 'Terminal', same: false, kind: 'terminal' });
      // More of the same kind leaves the word's text node as it was.
      await page.keyboard.type(' --since="two weeks ago" -- src/ask/rosters.ts');
      assert.deepEqual(await word(), { text: 'Terminal', same: true, kind: 'terminal' });
      await page.fill('.ibd-edit-body', 'SELECT FirstName, LastName FROM People WHERE Campus = \'Église Nord\';');
      assert.deepEqual(await word(), { text: 'SQL', same: false, kind: 'sql' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('save an item, then make and edit a saved item', async () => {
    const { page, context } = await open({ inboxes: [{ ...DATA, items: [item(1)] }] });
    try {
      await page.click('.ibd-save');
      await flashSays(page, 'Saved. Clear prompts will not remove it.');
      await page.waitForSelector('.ibd-save[aria-pressed="true"]');
      assert.equal(await page.textContent('.ib-saved .ib-inbox-count'), '1');
      await page.click('.ib-saved');
      await page.waitForSelector('.ibd[data-kind="saved"] .ibd-origin');
      // The pin is still served by the inbox: Edit is refused in the page.
      await page.click('.ibd [data-act="edit"]');
      await flashSays(page, 'The inbox still serves its own copy of this item. Edit it after it leaves the inbox history.');
      assert.deepEqual(await storeCalls(page, 'savedWrite'), []);

      await page.click('.ib-more');
      await page.click('.ib-menu-item:has-text("New saved item")');
      await page.waitForSelector('.ibd[data-editing="true"] .ibd-edit-title:focus');
      await page.fill('.ibd-edit-title', 'Weekly check');
      await page.fill('.ibd-edit-body', 'git status');
      assert.equal(await page.textContent('.ibd-head .ibd-type'), 'Terminal');
      // A snapshot while editing keeps the typed text.
      await page.evaluate(() => window.__inbox.push());
      assert.equal(await page.inputValue('.ibd-edit-body'), 'git status');
      await page.press('.ibd-edit-title', 'Enter');
      await flashSays(page, 'Saved.');
      assert.deepEqual(await storeCalls(page, 'savedWrite'), [[null, 'Weekly check', 'git status']]);
      await page.waitForSelector('.ib-saved-row[data-key="command:#1"]');
      await page.click('.ib-saved-row[data-key="command:#1"]');
      await page.click('.ibd [data-act="edit"]');
      await page.waitForSelector('.ibd-edit-body');
      await page.fill('.ibd-edit-body', 'SELECT 1;');
      await page.click('.ibd [data-act="save_edit"]');
      await page.waitForSelector('.ibd[data-kind="saved"]:not([data-editing]) .ibd-verdict[data-tone="green"]');
      assert.deepEqual((await storeCalls(page, 'savedWrite'))[1], [{ kind: 'command', id: 1 }, 'Weekly check', 'SELECT 1;']);
    } finally {
      await context.close();
    }
  });
});

describe('keys and layout', () => {
  const two = () => ({ inboxes: [{ ...DATA, items: [item(1), item(2)] }, { agent: 'writer', name: 'Writer', items: [item(7, { body: 'Summarise the notes.' })] }] });

  test('panel keys: rows, digits, Return once while held', async () => {
    const { page, context } = await open(two());
    try {
      await page.waitForSelector('.ib-row[data-id="1"][aria-current="true"]');
      await page.keyboard.press('ArrowDown');
      await page.waitForSelector('.ib-row[data-id="2"][aria-current="true"]');
      await page.keyboard.press('2');
      await page.waitForSelector('.ib-inbox[data-agent="writer"][aria-pressed="true"]');
      await page.waitForSelector('.ib-row[data-id="7"][aria-current="true"]');
      // No visible inbox has the digit 3.
      await page.keyboard.press('3');
      assert.equal(await page.getAttribute('.ib-inbox[data-agent="writer"]', 'aria-pressed'), 'true');
      await page.keyboard.press('ArrowLeft');
      await page.waitForSelector('.ib-inbox[data-agent="data-lead"][aria-pressed="true"]');
      await page.waitForSelector('.ibd-primary[data-act="copy"]');
      await page.keyboard.down('Enter');
      await page.keyboard.down('Enter');
      await page.keyboard.down('Enter');
      await page.keyboard.up('Enter');
      await flashSays(page, 'Copied. SHA-256 matched the stored body.');
      assert.equal((await storeCalls(page, 'copy')).length, 1);
    } finally {
      await context.close();
    }
  });

  test('a long list draws the rows in sight at its full height; the keys scroll the open row in; a snapshot keeps the rows', async () => {
    const items = Array.from({ length: 120 }, (_, i) => item(i + 1));
    const { page, context, errors } = await open({ inboxes: [{ ...DATA, items }] });
    try {
      await page.waitForSelector('.ib-row[data-id="1"][aria-current="true"]');
      const shape = () => page.evaluate(() => {
        const list = document.querySelector('.ib-list');
        const rows = [...document.querySelectorAll('.ib-row')];
        const ids = rows.map((r) => Number(r.dataset.id));
        const lr = list.getBoundingClientRect();
        const cur = document.querySelector('.ib-row[aria-current="true"]').getBoundingClientRect();
        return {
          ids, olHeight: document.querySelector('.ib-rows').offsetHeight, rowHeight: rows[0].offsetHeight,
          scrollTop: list.scrollTop, currentInView: cur.top >= lr.top - 0.5 && cur.bottom <= lr.bottom + 0.5,
          focused: document.activeElement.classList.contains('ib-row') ? Number(document.activeElement.dataset.id) : null,
        };
      });
      let s = await shape();
      assert.ok(s.ids.length < 60, `${s.ids.length} rows drawn`);
      assert.equal(s.olHeight, 120 * s.rowHeight);
      assert.deepEqual(s.ids, [...s.ids].sort((a, b) => a - b), 'rows in list order');

      await page.focus('.ib-row[data-id="1"]');
      for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
      await page.waitForSelector('.ib-row[data-id="41"][aria-current="true"]');
      s = await shape();
      assert.equal(s.focused, 41);
      assert.ok(s.currentInView, 'the open row is scrolled into view');
      assert.ok(s.scrollTop > 0);
      assert.ok(!s.ids.includes(1), 'rows far out of sight are not drawn');
      await page.keyboard.press('ArrowUp');
      await page.waitForSelector('.ib-row[data-id="40"][aria-current="true"]');

      // A snapshot redraws the list: the same row elements stay, with focus
      // and scroll position.
      await page.evaluate(() => { document.activeElement.kept = true; });
      const before = await shape();
      await page.evaluate(() => window.__inbox.drop('data-lead', { id: 500, title: 'Late one', body: 'SELECT 500;' }));
      await page.waitForFunction(() => document.querySelector('.ib-rows').offsetHeight === 121 * document.querySelector('.ib-row').offsetHeight);
      s = await shape();
      assert.equal(await page.evaluate(() => document.activeElement.kept === true && document.activeElement.dataset.id), '40');
      assert.equal(s.scrollTop, before.scrollTop);

      // Scrolling to the end draws the last rows.
      await page.evaluate(() => { const l = document.querySelector('.ib-list'); l.scrollTop = l.scrollHeight; });
      await page.waitForSelector('.ib-row[data-id="500"]');
      s = await shape();
      assert.ok(s.ids.length < 60 && s.ids.includes(120), `${s.ids.length} rows drawn`);
      assert.ok(s.ids.includes(40), 'the focused row stays drawn');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('search: no match in the shown inbox gives the no-matches line in both columns', async () => {
    const { page, context } = await open(two());
    try {
      await page.fill('.ib-search', 'writer');
      await page.waitForSelector('.ib-inbox-li[data-agent="data-lead"][hidden]', { state: 'attached' });
      await page.waitForSelector('.ib-none');
      assert.equal(await page.textContent('.ib-none'), 'No matches');
      assert.match(await detailText(page), /No matches/);
    } finally {
      await context.close();
    }
  });

  test('the narrow layout: a row of agents and the drill-in', async () => {
    const { page, context } = await open(two(), { viewport: { width: 600, height: 700 } });
    try {
      await page.waitForSelector('.ib[data-pane="list"]');
      assert.equal(await page.$eval('.ib-inboxes', (e) => getComputedStyle(e).flexDirection), 'row');
      assert.equal(await page.$eval('.ib-detail', (e) => getComputedStyle(e).display), 'none');
      await page.click('.ib-row[data-id="2"]');
      await page.waitForSelector('.ib[data-pane="detail"]');
      assert.equal(await page.textContent('.ib-back-pos'), '2 of 2');
      assert.equal(await page.getAttribute('.ib-back-btn', 'aria-label'), 'Back to Data Lead');
      assert.equal(await page.$eval('.ib-rail', (e) => getComputedStyle(e).display), 'none');
      await screenshot(page, 'inbox-narrow-detail.png');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.ib[data-pane="list"]');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.id), '2');
      await page.click('.ib-inbox[data-agent="writer"]');
      await page.waitForSelector('.ib-row[data-id="7"][aria-current="true"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.ib[data-pane="detail"]');
      await page.click('.ib-back-btn');
      await page.waitForSelector('.ib[data-pane="list"]');
    } finally {
      await context.close();
    }
  });
});
