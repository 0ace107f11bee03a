// The page's copy of the native shortcut rules: it refuses a chord before
// asking native code, which checks it again.

import { MODIFIER_NAMES as MODIFIERS } from './accelerator.js';
import RESERVED_CHORDS from './reserved-chords.js';

const KEY_NAMES = {
  esc: 'Escape', escape: 'Escape',
  return: 'Enter', enter: 'Enter',
  numpadenter: 'NumpadEnter',
  tab: 'Tab',
  space: 'Space',
  up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight',
  arrowup: 'ArrowUp', arrowdown: 'ArrowDown', arrowleft: 'ArrowLeft', arrowright: 'ArrowRight',
};

function keyCode(part) {
  const letter = /^(?:key)?([a-z])$/i.exec(part);
  if (letter) return `Key${letter[1].toUpperCase()}`;
  const digit = /^(?:digit)?([0-9])$/i.exec(part);
  if (digit) return `Digit${digit[1]}`;
  return KEY_NAMES[part.toLowerCase()] || part;
}

export function parseChord(accelerator) {
  if (typeof accelerator !== 'string') return null;
  const text = accelerator.trim();
  if (text === '' || text.length > 64) return null;
  const mods = new Set();
  let key = null;
  for (const raw of text.split('+')) {
    const part = raw.trim();
    if (part === '') return null;
    const mod = MODIFIERS[part.toLowerCase()];
    if (mod) {
      mods.add(mod);
    } else {
      if (key !== null) return null;
      key = keyCode(part);
    }
  }
  if (key === null) return null;
  return { mods, key };
}

// The table's modifier names to the ones parseChord gives.
const TABLE_MODS = { ctrl: 'ctrl', alt: 'alt', shift: 'shift', super: 'cmd' };

// A key as the table names it: the letter or digit alone, named keys as
// they are (compared without case).
function tableKey(key) {
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(key);
  return (m ? m[1] || m[2] : key).toLowerCase();
}

const RESERVED = RESERVED_CHORDS.map((row) => ({
  mods: row.mods.map((m) => TABLE_MODS[m]),
  keys: new Set(row.keys.map((k) => k.toLowerCase())),
}));

export function isReserved(chord) {
  if (!chord || !(chord.mods instanceof Set) || typeof chord.key !== 'string') return false;
  const key = tableKey(chord.key);
  return RESERVED.some(({ mods, keys }) =>
    mods.length === chord.mods.size && mods.every((m) => chord.mods.has(m)) && keys.has(key));
}

export function shortcutRule(accelerator) {
  const chord = parseChord(accelerator);
  if (!chord || !(chord.mods.has('ctrl') || chord.mods.has('alt') || chord.mods.has('cmd'))) return 'invalid';
  if (isReserved(chord)) return 'reserved';
  return null;
}

export function shortcutErrorLine(code, { atStart = false, hasOld = false } = {}) {
  switch (code) {
    case 'invalid':
      return atStart
        ? 'The saved shortcut cannot be used as a shortcut. Choose another.'
        : 'That key combination cannot be used as a shortcut. Choose another.';
    case 'reserved':
      return atStart
        ? 'The desktop or this app already uses the saved shortcut. Choose another.'
        : 'The desktop or this app already uses that key combination. Choose another.';
    case 'taken':
      if (atStart) return 'Another app already has the saved shortcut, so it is not set. Choose another.';
      return hasOld
        ? 'Another app already has that shortcut. Your old shortcut still works. Choose another.'
        : 'Another app already has that shortcut. Choose another.';
    default:
      return atStart
        ? 'The saved shortcut could not be set. Choose another.'
        : 'That shortcut could not be set. Choose another.';
  }
}
