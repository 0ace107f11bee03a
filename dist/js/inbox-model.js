// The Inbox page model. It gathers the sections that live in their own
// modules:
//   inbox-constants  the store's limits, the page's timings and name lists
//   inbox-normalize  the snapshot turned into the Model, hot keys, avatars,
//                    references
//   inbox-listing    lists, counts, phases, row labels, search, arrivals
//   inbox-detect     item type detection
//   inbox-checks     item checks and the note to the agent
//   inbox-actions    the item state table, action buttons and keys
// Pure throughout: no page elements, storage, bridge or timers; the current
// time is passed in.
//
// The hub and the views that draw the first list import the sections they
// need directly, never this module: through inbox-checks it brings in the
// Pre-Run engines, which load only once a check is first needed (the hub's
// `import()` of inbox-checks.js) or with the open item pane.

export {
  QUEUE_CAP, HISTORY_KEEP, PIN_CAP, COMMAND_CAP, TITLE_MAX, BODY_MAX, RESULT_MAX, NOTE_MAX,
  LIST_WINDOW_HOURS, COOLDOWN_MS, UNDO_NOTE_MS, RUNNER_MAX, POLL_MS, FLASH_MS, STRIP_MAX, NAME_MAX,
  STATES, TYPES, DEFAULT_RUNNERS, ICONS, noteLength, noteOver,
} from './inbox-constants.js';
export {
  normalize, findInbox, findItem, findSaved, glyphs, hotkeyDigit, inboxOrder, monogramOf,
  refKey, itemKey, itemRef,
} from './inbox-normalize.js';
export {
  activeInboxes, parkedInboxes, setupText, listing, listingSpan, keptListing, inboxCount, counts, progress, firstWaiting,
  defaultSelection, phase, cooledFor, undoable, hasResult, rowState, isDim, isSaved, nextRunBy,
  nextDeadline, search, arrivals, reviewArrivals,
} from './inbox-listing.js';
export {
  TERMINAL_WORDS, SQL_WORDS, PROSE_WORDS, SHELL_SIGN, STRONG_SIGN, PATH_WORD, SQL_SHAPE,
  detectType, commandLines, isSqlText, isCommandLine,
} from './inbox-detect.js';
export { CLOSING, REF_OF, checkItem, noteFor } from './inbox-checks.js';
export {
  TRANSITIONS, next, cleanIds, canApproveAll, variantOf, actionsFor, keyReducer, narrowKey,
} from './inbox-actions.js';
