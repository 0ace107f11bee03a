// Accelerators (the global shortcut's text, "Control+Shift+H"): the one map
// of modifier names, the accelerator in words and from a key press. The
// shortcut rules (shortcut-rules.js) read the same map.
//
// Stored accelerators keep the names they were saved with (Control, Alt or
// Option, Shift, Command), so a saved shortcut stays valid; only the words
// shown to the person are the ones on a Linux keyboard. Command, and the
// names that mean it, is the Super key here: that is what native code
// registers for it.

// Every spelling of a modifier that an accelerator may use, lower-cased, to
// the modifier it names.
export const MODIFIER_NAMES = Object.freeze({
  control: 'ctrl', ctrl: 'ctrl',
  alt: 'alt', option: 'alt',
  shift: 'shift',
  command: 'cmd', cmd: 'cmd', super: 'cmd', meta: 'cmd',
  commandorcontrol: 'cmd', cmdorctrl: 'cmd', commandorctrl: 'cmd', cmdorcontrol: 'cmd',
});
const MOD_ORDER = ['ctrl', 'alt', 'shift', 'cmd'];
const MOD_WORDS = { ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift', cmd: 'Super' };

const KEY_WORDS = {
  space: 'Space',
  backquote: '`', minus: '-', equal: '=', bracketleft: '[', bracketright: ']',
  backslash: '\\', semicolon: ';', quote: "'", comma: ',', period: '.', slash: '/',
  up: 'Up', down: 'Down', left: 'Left', right: 'Right',
  arrowup: 'Up', arrowdown: 'Down', arrowleft: 'Left', arrowright: 'Right',
  enter: 'Return', return: 'Return',
  tab: 'Tab', home: 'Home', end: 'End', pageup: 'Page Up', pagedown: 'Page Down',
};

function splitAccelerator(acc) {
  const mods = new Set();
  let key = null;
  if (typeof acc !== 'string') return { mods, key };
  for (const raw of acc.split('+')) {
    const part = raw.trim();
    if (part === '') continue;
    const mod = MODIFIER_NAMES[part.toLowerCase()];
    if (mod) mods.add(mod);
    else key = part;
  }
  return { mods, key };
}

function keyWord(key) {
  let k = key;
  if (/^Key[A-Za-z]$/.test(k)) k = k.slice(3);
  else if (/^Digit[0-9]$/.test(k)) k = k.slice(5);
  if (k.length === 1) k = k.toUpperCase();
  const word = KEY_WORDS[k.toLowerCase()];
  return word === undefined ? k : word;
}

export function formatAccelerator(acc) {
  const { mods, key } = splitAccelerator(acc);
  if (key === null) return '';
  const parts = MOD_ORDER.filter((m) => mods.has(m)).map((m) => MOD_WORDS[m]);
  parts.push(keyWord(key));
  return parts.join(' + ');
}

const EVENT_CODES = new Set([
  'Space', 'Backquote', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash',
  'Semicolon', 'Quote', 'Comma', 'Period', 'Slash', 'ArrowUp', 'ArrowDown', 'ArrowLeft',
  'ArrowRight', 'Enter', 'Tab', 'Home', 'End', 'PageUp', 'PageDown',
]);

export function acceleratorFromEvent(e) {
  if (!e || typeof e.code !== 'string') return null;
  const code = e.code;
  let key = null;
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3);
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) key = code;
  else if (EVENT_CODES.has(code)) key = code;
  if (key === null) return null;
  if (!e.ctrlKey && !e.altKey && !e.metaKey) return null;
  const parts = [];
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Command');
  parts.push(key);
  return parts.join('+');
}
