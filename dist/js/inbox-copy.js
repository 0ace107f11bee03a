// Every text the Inbox shows: labels, action labels, footer flash lines, the
// line for each store error code, and the few lines composed from an item or
// from counts. No page elements and no state: the views, the inbox model and
// the shell's Inbox tab take their words from here and hold none of their own.
//
// A text that names a count, an agent or a file is a function of those
// values; names go in unquoted and numbers in decimal. No text holds an em
// dash or an en dash. Keys are named as Linux users read them, and the
// machine is "this computer".

const freeze = (o) => Object.freeze(o);

const TYPE = freeze({ sql: 'SQL', prompt: 'Prompt', terminal: 'Terminal' });
const TOOL = freeze({ grid: 'Vovo Grid Checker', text: 'Text Redactor' });
const NO_STORE = 'Your Inbox folder could not be set up on this computer.';
const FALLBACK = 'That did not work. Nothing was changed.';

const pick = (table, key, fallback) =>
  typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : fallback;

const ACTION = freeze({
  copy: 'Copy',
  done: 'Done',
  approve: 'Approve',
  send_note: 'Send note',
  send_question: 'Send question',
  copy_note: 'Copy note',
  copy_body: (type) => pick({ sql: 'Copy query', prompt: 'Copy prompt', terminal: 'Copy commands' }, type, 'Copy prompt'),
  copy_anyway: 'Copy anyway',
  paste: 'Paste result',
  choose_file: 'Choose file',
  copy_again: 'Copy again',
  undo: 'Undo',
  next: 'Next step',
  take_back: 'Take it back',
  approve_result: (variant) => pick({ clean: 'Approve clean copy', copy: 'Approve copy', raw: 'Approve as returned' }, variant, 'Approve clean copy'),
  discard: 'Discard',
  drop_paste: 'Discard',
  reopen: 'Reopen',
  attach: (variant) => pick({ clean: 'Attach clean copy', copy: 'Attach copy', raw: 'Attach as pasted' }, variant, 'Attach clean copy'),
  copy_line: 'Copy line',
  replace: 'Replace',
  remove_result: 'Remove',
  copy_saved: 'Copy',
  edit: 'Edit',
  remove_saved: 'Remove',
  save_edit: 'Save',
  cancel_edit: 'Cancel',
});

const FLASH = freeze({
  copied: 'Copied. SHA-256 matched the stored body.',
  noteCopied: 'Note copied.',
  noteSent: 'Note written to the inbox.',
  noteUndone: 'Note taken back.',
  approvedOne: (agent) => `Approved. ${agent} can read it now.`,
  approvedMany: (n, agent) => `${n} steps approved. ${agent} can read them now.`,
  takenBack: 'Taken back.',
  runnerFinished: (runner) => `${runner} finished. Result ready to review.`,
  attached: 'Attached.',
  resultApproved: 'Approved. Result stored on this computer.',
  discarded: 'Discarded. The step is waiting again.',
  lineCopied: 'Line copied. Paste it in the chat.',
  done: 'Marked done.',
  reopened: 'Reopened.',
  resultRemoved: 'Result removed.',
  savedOn: 'Saved. Clear prompts will not remove it.',
  savedOff: 'Removed from Saved.',
  savedWrite: 'Saved.',
  cleared: 'Prompts cleared. Saved items, inboxes and hotkeys kept.',
  // Clearing prompts that fails with `io` may already have cleared some
  // inboxes, so the general `io` line ("Nothing was changed") would be false.
  clearStopped: 'Clear prompts stopped partway. Some prompts may already be cleared. Saved items kept.',
  clipCleared: 'Clipboard cleared.',
  agentAdded: (name) => `Inbox added for ${name}.`,
  setupCopied: (name) => `Setup for ${name} copied. Paste it into the agent.`,
  agentRenamed: (name) => `Renamed to ${name}.`,
  agentMoved: (name, d) => (d === undefined || d === null || d === '' ? `${name} moved.` : `${name} is now number ${d}.`),
  agentParked: (name) => `${name} is inactive. Its inbox still accepts items.`,
  agentActive: (name) => `${name} is active again.`,
  agentDeleted: (name) => `Inbox for ${name} deleted. Its items are in the trash folder.`,
  avatarSet: 'Picture updated.',
});

const ICON = freeze({
  spark: 'Spark', chart: 'Chart', table: 'Table', terminal: 'Terminal', book: 'Book', people: 'People',
  bolt: 'Bolt', star: 'Star', heart: 'Heart', flag: 'Flag', compass: 'Compass', leaf: 'Leaf',
});

const counted = (n, one, many) => (n === 1 ? `${n} ${one}` : `${n} ${many}`);

export const COPY = freeze({
  // Tab, panes and lists.
  tab: 'Inbox',
  search: 'Search',
  saved: 'Saved',
  savedUpper: 'SAVED',
  savedEmpty: 'Nothing saved',
  more: 'More',
  inboxesLabel: 'Inboxes',
  backTo: (name) => `Back to ${name}`,
  position: (i, n) => `${i} of ${n}`,
  nothingWaiting: 'Nothing waiting',
  loadingInbox: 'Loading…',
  noPrompt: 'No prompt',
  noMatches: 'No matches',
  noStore: NO_STORE,
  goneStep: 'This step is no longer in the inbox.',
  inboxLabel: (agent, n) => `${agent}, ${n} waiting`,
  expand: 'Expand',
  moreInboxes: (k) => `${k} more inboxes`,
  inactive: (n) => `Inactive (${n})`,
  inactiveHint: 'Inactive inboxes still accept items. They are left out of the counts and the edge strip.',

  // The More menu and clearing.
  menuNew: 'New saved item',
  menuClip: 'Clear clipboard',
  menuClear: 'Clear prompts',
  confirmClear: 'Clear every prompt and result in every inbox?',
  confirmYes: 'Clear prompts',
  cancel: 'Cancel',

  // Runs and who runs them.
  runByMe: 'Run by me',
  runBy: (name) => `Run by ${name}`,
  whoRuns: 'Who runs this',
  approveAll: (n) => `Approve ${n} clean steps`,
  stepOf: (x, n) => `STEP ${x} OF ${n}`,
  progress: (done, n) => `${done} of ${n}`,

  // Item types, tags and row states.
  type: TYPE,
  save: 'Save',
  savedToggle: 'Saved',
  copiedTag: 'Copied',
  sentBack: 'Sent back',
  rowState: freeze({ next: 'NEXT', copied: 'COPIED', sent: 'SENT', approved: 'APPROVED', running: 'RUNNING', review: 'REVIEW' }),
  rowStateLabel: freeze({ ring: 'Copied, no result yet', check: 'Done' }),

  // Results and the redaction gate.
  result: 'Result',
  redactionOff: 'Redaction off',
  tool: TOOL,
  switchLabel: (kind, on) => (on ? pick(TOOL, kind, '') : 'Redaction off'),
  high: 'High',
  low: 'Low',
  included: (name) => `Included: ${name}`,
  stripped: (name) => `Stripped: ${name}`,
  rawWarn: (agent) => `Redaction is off for this result. It goes to ${agent} as it is.`,
  onThisMac: (path) => `${path} on this computer`,
  gateReview: (n, kind, highOut) => {
    const head = kind === 'grid' ? `Review ${counted(n, 'column', 'columns')}` : `Review ${counted(n, 'kind', 'kinds')}`;
    return highOut !== undefined && highOut !== null && highOut !== 0 ? `${head}, ${highOut} High stripped` : head;
  },
  gateHide: 'Hide the list',

  // Notes and saved entries.
  noteFor: (agent) => `Note for ${agent}`,
  questionFor: (agent) => `Question for ${agent}`,
  noteTooLong: (over) => `This note is too long by ${counted(over, 'character', 'characters')}. A note holds up to 4,000 characters.`,
  origin: (agent) => `from ${agent}`,
  editTitle: 'Title',
  editBody: 'Text',

  // Setting up and managing agents.
  onboardTitle: 'Set up your Inbox',
  onboardBody: 'Agents send queries and prompts here for you to review. Nothing runs until you approve it. Start by adding an inbox for each agent you use.',
  agentName: 'Agent name',
  agentNameHint: 'For example Data Lead',
  addInbox: 'Add agent inbox',
  copySetup: 'Copy agent setup',
  manage: (name) => `Manage ${name}`,
  menuRename: 'Rename',
  menuAvatar: 'Picture',
  menuUp: 'Move up',
  menuDown: 'Move down',
  menuPark: 'Make inactive',
  menuActivate: 'Make active',
  menuDelete: 'Delete inbox',
  renameSave: 'Save name',
  confirmDelete: (name) => `Delete the inbox for ${name}? Its items move to the trash folder inside the Inbox. The agent can no longer send work here.`,
  confirmDeleteYes: 'Delete inbox',
  avatarTitle: (name) => `Picture for ${name}`,
  avatarImage: 'Choose image',
  avatarIcons: 'Icons',
  avatarLetters: 'Letters',
  avatarLettersHint: 'Up to 2 letters',
  avatarUseLetters: 'Use letters',
  avatarDefault: 'Use default',
  avatarDone: 'Done',
  icon: ICON,

  action: ACTION,
  flash: FLASH,
});

// One line per code of the store's error vocabulary, in its order, then the
// page's own codes. The numbers are the store's limits, written in.
const ERRORS = freeze({
  no_store: NO_STORE,
  permissions: 'Inbox files have the wrong owner or permissions. Nothing was changed.',
  busy: 'The Inbox is busy. Try again.',
  io: 'The Inbox could not be read. Nothing was changed.',
  bad_config: 'The Inbox settings file could not be read. Nothing was changed.',
  unknown_id: 'This item is no longer in the inbox.',
  hash_mismatch: 'SHA-256 did not match the stored body. Nothing was copied.',
  non_utf8_body: 'This item is not UTF-8 text, so it was not copied.',
  clipboard: 'The clipboard could not be written.',
  queue_cap: 'This inbox already has 30 prompts waiting.',
  pin_cap: 'This inbox already has 50 saved items.',
  command_cap: 'The saved list is full.',
  hotkey_pin: 'This saved item has a global hotkey. Clear the hotkey first.',
  pin_in_history: 'The inbox still serves its own copy of this item. Edit it after it leaves the inbox history.',
  bad_title: 'Use a short title without a line break.',
  empty_body: 'There is nothing to save.',
  oversize: 'This text is larger than 1 MB.',
  bad_state: 'This step has moved on. Nothing was changed.',
  not_runner: 'Pick who runs it first.',
  result_mismatch: 'The stored result does not match its SHA-256. Nothing was copied.',
  too_large: 'The result is larger than 2 MB, so it was not loaded.',
  sidecar_version: 'This inbox was written by a newer ZELK. Update ZELK to use it.',
  bad_args: FALLBACK,
  name_taken: 'Another agent already has that name.',
  bad_name: 'Use a name of 1 to 40 characters on one line.',
  bad_avatar: 'That picture could not be used. Try a PNG or JPEG image.',
  inbox_cap: 'This Inbox already has 24 agent inboxes.',
  file_not_text: 'This file is not UTF-8 text, so it was not loaded.',
  // A note the page refused before sending; the answer's `over` says by how
  // much, for COPY.noteTooLong.
  note_too_long: 'This note is too long. A note holds up to 4,000 characters.',
});

export function errorLine(code) {
  if (code === 'no_store') return COPY.noStore;
  return pick(ERRORS, code, FALLBACK);
}

const textOr = (v, d) => (typeof v === 'string' ? v : d);

export function stateLine(item, agent) {
  if (!item || typeof item !== 'object') return null;
  const step = item.step && typeof item.step === 'object' ? item.step : null;
  const runner = textOr(step && step.runBy, '');
  switch (item.state) {
    case 'approved':
      return { label: null, text: `Approved for ${runner}. Not pulled yet.` };
    case 'running':
      return { label: null, text: `In progress. ${runner} pulled it from the inbox.` };
    case 'review':
      return { label: null, text: `${runner} finished. Its result waits for your review.` };
    case 'sent':
      return { label: COPY.sentBack, text: `The note is in the ${agent} inbox. The rest of the queue is not blocked.` };
    case 'done': {
      const result = step && step.result && typeof step.result === 'object' ? step.result : null;
      if (!result || result.source !== 'runner') return null;
      const by = typeof result.by === 'string' && result.by !== '' ? result.by : runner;
      return { label: null, text: `Done by ${by}.` };
    }
    default:
      return null;
  }
}

const countOf = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function footerStatus(counts) {
  const c = counts && typeof counts === 'object' ? counts : {};
  const total = countOf(c.total);
  const busy = countOf(c.busy);
  if (total === 0) return COPY.nothingWaiting;
  return `${total} waiting in ${busy} ${busy === 1 ? 'inbox' : 'inboxes'}`;
}

const LOOSE = {
  sql: ['query', 'queries'],
  prompt: ['prompt', 'prompts'],
  terminal: ['terminal item', 'terminal items'],
};

export function looseCount(items) {
  const list = Array.isArray(items) ? items.filter((x) => x && typeof x === 'object' && !x.gone) : [];
  const n = list.length;
  const type = n > 0 ? list[0].type : undefined;
  const words = n > 0 && list.every((x) => x.type === type) ? pick(LOOSE, type, null) : null;
  const [one, many] = words || ['item', 'items'];
  return counted(n, one, many);
}
