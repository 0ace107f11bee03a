// The names the Inbox views import from the model, the texts and the hub.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as model from '../../dist/js/inbox-model.js';
import * as copy from '../../dist/js/inbox-copy.js';
import * as hub from '../../dist/js/inbox-bridge.js';

test('inbox-model exports every section', () => {
  const constants = {
    QUEUE_CAP: 30, HISTORY_KEEP: 20, PIN_CAP: 50, COMMAND_CAP: 100, TITLE_MAX: 80, BODY_MAX: 1048576,
    RESULT_MAX: 2097152, NOTE_MAX: 4000, LIST_WINDOW_HOURS: 12, COOLDOWN_MS: 10000, UNDO_NOTE_MS: 300000,
    RUNNER_MAX: 6, POLL_MS: 1000, FLASH_MS: 2400, STRIP_MAX: 8, NAME_MAX: 40,
  };
  for (const [k, v] of Object.entries(constants)) assert.equal(model[k], v, k);
  assert.deepEqual(model.STATES, ['waiting', 'copied', 'sent', 'approved', 'running', 'review', 'done']);
  assert.deepEqual(model.TYPES, ['sql', 'prompt', 'terminal']);
  assert.deepEqual(model.DEFAULT_RUNNERS, ['Claude Code', 'Cursor']);
  assert.deepEqual(model.ICONS, ['spark', 'chart', 'table', 'terminal', 'book', 'people', 'bolt', 'star', 'heart', 'flag', 'compass', 'leaf']);
  const functions = [
    'normalize', 'findInbox', 'findItem', 'findSaved', 'glyphs', 'hotkeyDigit', 'inboxOrder', 'monogramOf',
    'activeInboxes', 'parkedInboxes', 'setupText', 'listing', 'inboxCount', 'counts', 'progress', 'firstWaiting',
    'defaultSelection', 'phase', 'cooledFor', 'undoable', 'hasResult', 'rowState', 'isDim', 'isSaved', 'nextRunBy',
    'nextDeadline', 'search', 'arrivals', 'reviewArrivals', 'refKey', 'itemKey', 'itemRef',
    'detectType', 'commandLines', 'isSqlText', 'checkItem', 'noteFor',
    'next', 'cleanIds', 'canApproveAll', 'variantOf', 'actionsFor', 'keyReducer', 'narrowKey',
  ];
  for (const f of functions) assert.equal(typeof model[f], 'function', f);
  assert.equal(model.TRANSITIONS.length, 16);
  assert.deepEqual(Object.keys(copy).sort(), ['COPY', 'errorLine', 'footerStatus', 'looseCount', 'stateLine']);
  assert.deepEqual([hub.BODY_CACHE_MAX, hub.LOAD_PARALLEL, [...hub.TRANSIENT]], [200, 4, ['busy', 'io']]);
  assert.equal(typeof hub.createInbox, 'function');
  assert.equal(typeof hub.hasInbox, 'function');
});
