// The page's shared constants: the value sets that more than one module
// checks against, the tools in tab order, and the build's own settings.

// The program's version and the host of the update endpoint, fixed when the
// web UI is built. The build rewrites these two lines from its settings (the
// project version and ZELK_UPDATE_HOST), so they always equal what the
// native configuration uses.
export const VERSION = '1.3.0';
export const UPDATE_HOST = 'updates.zelkwork.invalid';

export const LAYOUTS = Object.freeze(['float', 'dock', 'shrink']);
// Screen edges of the shrunk bar, in this order.
export const EDGES = Object.freeze(['top', 'bottom', 'left', 'right']);
// Appearance choices in the order the appearance button cycles them.
export const APPEARANCES = Object.freeze(['system', 'light', 'dark']);

// The tools in the order of the tabs and of the digit keys.
export const TOOLS = Object.freeze(['inbox', 'prerun', 'text', 'shot', 'grid']);
export const TOOL_NAMES = Object.freeze({
  inbox: Object.freeze({ full: 'Inbox', short: 'Inbox' }),
  prerun: Object.freeze({ full: 'Pre-Run Checks', short: 'Pre-Run' }),
  text: Object.freeze({ full: 'Text Redactor', short: 'Text' }),
  shot: Object.freeze({ full: 'Screenshot Redactor', short: 'Screenshot' }),
  grid: Object.freeze({ full: 'Vovo Grid Checker', short: 'Grid' }),
});
// Each tool's default footer line (the Inbox always gives its own).
export const TOOL_FOOT = Object.freeze({
  inbox: '',
  prerun: 'Reads the text only. It does not run anything.',
  text: 'Redacts as you type. Nothing to press.',
  shot: 'You draw the boxes. This tool does not detect text for you. Export re-encodes the pixels, so hidden file details are dropped.',
  grid: 'Only ids and counts should leave the page.',
});
// The module of each tool that the panel builds itself (the Inbox is
// mounted with its store).
export const TOOL_MODULES = Object.freeze({
  prerun: './prerun-view.js',
  text: './redactor-view.js',
  shot: './shot-view.js',
  grid: './grid-view.js',
});
