// Managing agents from the Inbox tab: the manage popover (rename, picture,
// moves, inactive, delete), its keys, and reordering by dragging.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServerAndBrowser, closeServerAndBrowser } from './harness.mjs';
import { openInbox, flashSays, storeCalls, item } from './inbox-helpers.mjs';

let sb;
before(async () => {
  sb = await openServerAndBrowser();
});
after(() => closeServerAndBrowser(sb));

const three = () => ({
  inboxes: [
    { agent: 'data-lead', name: 'Data Lead', items: [item(1)] },
    { agent: 'writer', name: 'Writer', items: [item(2)] },
    { agent: 'ops', name: 'Ops', items: [] },
  ],
});
const manage = async (page, agent) => {
  await page.click(`.ib-inbox[data-agent="${agent}"]`);
  await page.click(`.ib-inbox-manage[data-agent="${agent}"]`);
  await page.waitForSelector('.ib-agentmenu[data-panel="items"]:not([hidden])');
};
const menuItems = (page) => page.$$eval('.ib-agentmenu .ib-menu-item', (bs) => bs.map((b) => `${b.textContent}${b.disabled ? ' (off)' : ''}`));
const railOrder = (page) => page.$$eval('.ib-inbox', (bs) => bs.map((b) => `${b.querySelector('.ib-inbox-key').textContent}:${b.dataset.agent}`));

test('rename: a refused name keeps the panel and the typed text; a good one closes it', async () => {
  const { page, context, errors } = await open();
  try {
    await manage(page, 'writer');
    assert.equal(await page.getAttribute('.ib-inbox-manage[data-agent="writer"]', 'aria-expanded'), 'true');
    assert.deepEqual(await menuItems(page), ['Copy agent setup', 'Rename', 'Picture', 'Move up', 'Move down', 'Make inactive', 'Delete inbox']);
    await page.click('.ib-menu-item:has-text("Rename")');
    await page.waitForSelector('.ib-rename:focus');
    await page.fill('.ib-rename', 'data lead');
    await page.press('.ib-rename', 'Enter');
    await flashSays(page, 'Another agent already has that name.');
    assert.equal(await page.inputValue('.ib-rename'), 'data lead');
    assert.equal(await page.getAttribute('.ib-agentmenu', 'data-panel'), 'rename');
    await page.fill('.ib-rename', ' Copy Desk ');
    await page.click('.ib-agentmenu button[type="submit"]');
    await flashSays(page, 'Renamed to Copy Desk.');
    assert.deepEqual(await storeCalls(page, 'updateAgent'), [['writer', 'data lead'], ['writer', ' Copy Desk ']]);
    await page.waitForSelector('.ib-agentmenu[hidden]', { state: 'attached' });
    assert.equal(await page.evaluate(() => document.activeElement.dataset.agent), 'writer');
    assert.equal(await page.textContent('.ib-inbox[data-agent="writer"] .ib-inbox-name'), 'Copy Desk');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('moves, inactive and delete', async () => {
  const { page, context } = await open();
  try {
    await manage(page, 'data-lead');
    assert.deepEqual((await menuItems(page)).slice(3, 5), ['Move up (off)', 'Move down']);
    await page.click('.ib-menu-item:has-text("Move down")');
    await flashSays(page, 'Data Lead is now number 2.');
    assert.deepEqual(await storeCalls(page, 'reorderInboxes'), [[['writer', 'data-lead', 'ops']]]);
    assert.deepEqual(await railOrder(page), ['1:writer', '2:data-lead', '3:ops']);

    await manage(page, 'ops');
    assert.deepEqual((await menuItems(page)).slice(3, 5), ['Move up', 'Move down (off)']);
    await page.click('.ib-menu-item:has-text("Make inactive")');
    await flashSays(page, 'Ops is inactive. Its inbox still accepts items.');
    await page.waitForSelector('.ib-inbox-li[data-parked][data-agent="ops"]');
    assert.equal(await page.getAttribute('.ib-inactive-toggle', 'aria-expanded'), 'true');
    // A parked agent's popover offers no moves.
    await manage(page, 'ops');
    assert.deepEqual(await menuItems(page), ['Copy agent setup', 'Rename', 'Picture', 'Make active', 'Delete inbox']);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.ib-agentmenu[hidden]', { state: 'attached' });
    // Folding Inactive while it is shown moves to the first busy inbox.
    await page.click('.ib-inactive-toggle');
    await page.waitForSelector('.ib-inbox[data-agent="writer"][aria-pressed="true"]');

    await manage(page, 'data-lead');
    await page.click('.ib-menu-item:has-text("Delete inbox")');
    await page.waitForSelector('.ib-agentmenu[data-panel="delete"] .ib-cancel:focus');
    assert.match(await page.textContent('.ib-agentmenu .ib-confirm'), /^Delete the inbox for Data Lead\? /);
    await page.click('.ib-agentmenu .ib-danger');
    await flashSays(page, 'Inbox for Data Lead deleted. Its items are in the trash folder.');
    await page.waitForSelector('.ib-inbox[data-agent="data-lead"]', { state: 'detached' });
    assert.deepEqual(await storeCalls(page, 'deleteInbox'), [['data-lead']]);
  } finally {
    await context.close();
  }
});

test('picture: an icon, letters, and a text file refused without a call', async () => {
  const { page, context } = await open();
  try {
    await manage(page, 'writer');
    await page.click('.ib-menu-item:has-text("Picture")');
    await page.waitForSelector('.ib-agentmenu[data-panel="avatar"]');
    assert.equal(await page.inputValue('.ib-letters'), 'WR');
    await page.setInputFiles('.ib-avatar-file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await flashSays(page, 'That picture could not be used. Try a PNG or JPEG image.');
    assert.deepEqual(await storeCalls(page, 'setAvatar'), []);
    // Escape goes back to the items, a second one closes on the manage button.
    await page.keyboard.press('Escape');
    await page.waitForSelector('.ib-agentmenu[data-panel="items"]');
    await page.click('.ib-menu-item:has-text("Picture")');
    await page.click('.ib-bm-icon[aria-label="Star"]');
    await flashSays(page, 'Picture updated.');
    await page.waitForSelector('.ib-inbox[data-agent="writer"] .ib-inbox-av[data-kind="icon"] svg');
    await manage(page, 'writer');
    await page.click('.ib-menu-item:has-text("Picture")');
    assert.equal(await page.getAttribute('.ib-bm-icon[aria-label="Star"]', 'aria-pressed'), 'true');
    await page.fill('.ib-letters', 'q7');
    await page.click('.ib-agentmenu button:has-text("Use letters")');
    await page.waitForSelector('.ib-inbox[data-agent="writer"] .ib-inbox-av[data-kind="monogram"]');
    assert.deepEqual((await storeCalls(page, 'setAvatar')).map((a) => a[1]), [{ kind: 'icon', icon: 'star' }, { kind: 'monogram', text: 'q7' }]);
  } finally {
    await context.close();
  }
});

test('a picked photo becomes a 64 by 64 PNG of its centred square', async () => {
  const { page, context } = await open();
  try {
    const png = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 400;
      c.height = 300;
      const g = c.getContext('2d');
      g.fillStyle = '#ff0000';
      g.fillRect(0, 0, 400, 300);
      g.fillStyle = '#0000ff';
      g.fillRect(50, 0, 300, 300);
      return c.toDataURL('image/png').split(',')[1];
    });
    await manage(page, 'writer');
    await page.click('.ib-menu-item:has-text("Picture")');
    await page.setInputFiles('.ib-avatar-file', { name: 'photo.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await flashSays(page, 'Picture updated.');
    const [[agent, avatar, b64]] = await storeCalls(page, 'setAvatar');
    assert.deepEqual([agent, avatar], ['writer', { kind: 'image' }]);
    const px = await page.evaluate(async (data) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return [img.width, img.height, [...g.getImageData(0, 0, 1, 1).data], [...g.getImageData(63, 63, 1, 1).data]];
    }, b64);
    // Only the blue centre square is kept.
    assert.deepEqual(px.slice(0, 2), [64, 64]);
    assert.ok(px[2][2] > 200 && px[2][0] < 50 && px[3][2] > 200 && px[3][0] < 50, JSON.stringify(px));
    await page.waitForSelector('.ib-inbox[data-agent="writer"] .ib-inbox-av[data-kind="image"] img');
  } finally {
    await context.close();
  }
});

test('dragging an agent onto the lower half of the last active one puts it last; a parked one takes no drop', async () => {
  const cfg = three();
  cfg.inboxes.push({ agent: 'old', name: 'Old', parked: true, items: [] });
  const { page, context } = await open(cfg);
  try {
    const box = await page.$eval('.ib-inbox[data-agent="ops"]', (b) => { const r = b.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
    await page.dragAndDrop('.ib-inbox[data-agent="data-lead"]', '.ib-inbox[data-agent="ops"]', { targetPosition: { x: box.w / 2, y: box.h - 4 } });
    await flashSays(page, 'Data Lead is now number 3.');
    assert.deepEqual(await storeCalls(page, 'reorderInboxes'), [[['writer', 'ops', 'data-lead']]]);
    await page.click('.ib-inactive-toggle');
    await page.dragAndDrop('.ib-inbox[data-agent="writer"]', '.ib-inbox[data-agent="old"]');
    assert.equal((await storeCalls(page, 'reorderInboxes')).length, 1);
    // Alt and Down on a focused inbox button moves that agent down.
    await page.focus('.ib-inbox[data-agent="writer"]');
    await page.keyboard.press('Alt+ArrowDown');
    await flashSays(page, 'Writer is now number 2.');
    await page.waitForFunction(() => document.activeElement.dataset.agent === 'writer');
  } finally {
    await context.close();
  }
});

function open(cfg = three(), opts) {
  return openInbox(sb.browser, sb.server, cfg, opts);
}
