// The page's preferences: two local-storage records with strict field lists.
// This module is the only code that writes them. A save keeps only the listed
// fields with values of the right type and silently drops everything else, so
// nothing the person pastes can reach storage through here.

import { DEFAULT_TOGGLES, DEFAULT_STYLE, defaultAllowlist } from '../engines/redactor-defaults.js';
import { TOOLS, APPEARANCES } from './constants.js';

export { TOOLS, APPEARANCES };

export const STORAGE_KEYS = Object.freeze({
  shell: 'zelk-work-v1',
  redactor: 'zelk-text-redactor-v1',
});

export const PRERUN_MODES = Object.freeze(['sql', 'prompt', 'shell']);
export const GRID_FORMATS = Object.freeze(['tsv', 'markdown']);
export const REDACTOR_STYLES = Object.freeze(['pseudonyms', 'tags', 'blocks']);
export const SHELL_FIELDS = Object.freeze(['tool', 'prerunMode', 'pixelSize', 'gridFormat', 'churchTerms', 'appearance']);
export const REDACTOR_FIELDS = Object.freeze(['toggles', 'style', 'custom', 'allow']);
export const TOGGLE_KEYS = Object.freeze([
  'email', 'phone', 'card', 'iban', 'ip', 'url', 'ssn', 'address', 'dob', 'name', 'vovoId',
]);

export const LIST_MAX_CHARS = 200;
export const LIST_MAX_ITEMS = 2000;
const PIXEL_MIN = 4;
const PIXEL_MAX = 64;

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

function isPlainObject(v) {
  if (v === null || typeof v !== 'object') return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

export function defaultShell() {
  return {
    tool: 'prerun',
    prerunMode: 'sql',
    pixelSize: 12,
    gridFormat: 'tsv',
    churchTerms: [],
    appearance: 'system',
  };
}

export function defaultRedactor() {
  const toggles = {};
  for (const k of TOGGLE_KEYS) toggles[k] = DEFAULT_TOGGLES[k] === true;
  return {
    toggles,
    style: DEFAULT_STYLE,
    custom: [],
    allow: defaultAllowlist(),
  };
}

export function cleanList(v) {
  let entries;
  if (typeof v === 'string') entries = v.split(/\r?\n/);
  else if (Array.isArray(v)) entries = v.filter((x) => typeof x === 'string');
  else return undefined;
  const out = [];
  for (const raw of entries) {
    if (out.length >= LIST_MAX_ITEMS) break;
    const t = raw.trim();
    if (t === '' || t.length > LIST_MAX_CHARS) continue;
    out.push(t);
  }
  return out;
}

export function sanitizeShell(o) {
  const out = {};
  if (!isPlainObject(o)) return out;
  if (TOOLS.includes(o.tool)) out.tool = o.tool;
  if (PRERUN_MODES.includes(o.prerunMode)) out.prerunMode = o.prerunMode;
  if (typeof o.pixelSize === 'number' && Number.isFinite(o.pixelSize)) {
    const n = Math.floor(o.pixelSize + 0.5);
    if (n >= PIXEL_MIN && n <= PIXEL_MAX) out.pixelSize = n;
  }
  if (o.gridFormat === 'md') out.gridFormat = 'markdown';
  else if (GRID_FORMATS.includes(o.gridFormat)) out.gridFormat = o.gridFormat;
  if (has(o, 'churchTerms')) {
    const list = cleanList(o.churchTerms);
    if (list !== undefined) out.churchTerms = list;
  }
  if (APPEARANCES.includes(o.appearance)) out.appearance = o.appearance;
  return out;
}

export function sanitizeRedactor(o) {
  const out = {};
  if (!isPlainObject(o)) return out;
  if (isPlainObject(o.toggles)) {
    const toggles = {};
    let any = false;
    for (const k of TOGGLE_KEYS) {
      if (has(o.toggles, k) && typeof o.toggles[k] === 'boolean') {
        toggles[k] = o.toggles[k];
        any = true;
      }
    }
    if (any) out.toggles = toggles;
  }
  if (REDACTOR_STYLES.includes(o.style)) out.style = o.style;
  for (const k of ['custom', 'allow']) {
    if (!has(o, k)) continue;
    const list = cleanList(o[k]);
    if (list !== undefined) out[k] = list;
  }
  return out;
}

function defaultStorage() {
  try {
    return globalThis.localStorage || null;
  } catch (e) {
    return null;
  }
}

function readRecord(storage, key) {
  if (!storage) return undefined;
  try {
    const text = storage.getItem(key);
    if (text === null || text === undefined || text === '') return undefined;
    return JSON.parse(text);
  } catch (e) {
    return undefined;
  }
}

function writeRecord(storage, key, value) {
  if (!storage) return;
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch (e) {
    // Storage full or refused: the settings still hold for this page's life.
  }
}

function layRedactor(target, clean) {
  if (clean.toggles) {
    for (const k of TOGGLE_KEYS) if (has(clean.toggles, k)) target.toggles[k] = clean.toggles[k];
  }
  if (has(clean, 'style')) target.style = clean.style;
  if (has(clean, 'custom')) target.custom = clean.custom;
  if (has(clean, 'allow')) target.allow = clean.allow;
}

function shellRecord(shell) {
  const out = {};
  for (const k of SHELL_FIELDS) out[k] = k === 'churchTerms' ? [...shell[k]] : shell[k];
  return out;
}

function redactorRecord(r) {
  const toggles = {};
  for (const k of TOGGLE_KEYS) toggles[k] = r.toggles[k];
  return { toggles, style: r.style, custom: [...r.custom], allow: [...r.allow] };
}

export function loadSettings(storage) {
  const store = storage === undefined ? defaultStorage() : storage;
  const storedShell = sanitizeShell(readRecord(store, STORAGE_KEYS.shell));
  const shell = Object.assign(defaultShell(), storedShell);
  const redactor = defaultRedactor();
  layRedactor(redactor, sanitizeRedactor(readRecord(store, STORAGE_KEYS.redactor)));
  return { shell, redactor, hasSavedTool: has(storedShell, 'tool') };
}

export function createSettings(storage) {
  const store = storage === undefined ? defaultStorage() : storage;
  const settings = loadSettings(store);

  function save(patch) {
    if (!isPlainObject(patch)) return settings;
    if (has(patch, 'shell')) {
      const clean = sanitizeShell(patch.shell);
      if (Object.keys(clean).length > 0) {
        Object.assign(settings.shell, clean);
        writeRecord(store, STORAGE_KEYS.shell, shellRecord(settings.shell));
      }
    }
    if (has(patch, 'redactor')) {
      const clean = sanitizeRedactor(patch.redactor);
      if (Object.keys(clean).length > 0) {
        layRedactor(settings.redactor, clean);
        writeRecord(store, STORAGE_KEYS.redactor, redactorRecord(settings.redactor));
      }
    }
    return settings;
  }

  return { settings, save };
}

// The accelerator helpers of the global-shortcut popover live in their own
// module; they stay reachable from here.
export { formatAccelerator, acceleratorFromEvent } from './accelerator.js';
