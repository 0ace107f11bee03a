import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  STORAGE_KEYS, TOGGLE_KEYS, defaultShell, defaultRedactor, cleanList,
  sanitizeShell, sanitizeRedactor, loadSettings, createSettings,
  formatAccelerator, acceleratorFromEvent,
} from '../../dist/js/settings.js';

function memoryStorage(init = {}, { failWrites = false } = {}) {
  const data = new Map(Object.entries(init));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => {
      if (failWrites) throw new Error('QuotaExceededError');
      data.set(k, String(v));
    },
  };
}

const WORDS_19 = [
  'Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday',
  'January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
  'October', 'November', 'December',
];

test('defaults', () => {
  assert.deepEqual(defaultShell(), {
    tool: 'prerun', prerunMode: 'sql', pixelSize: 12, gridFormat: 'tsv', churchTerms: [], appearance: 'system',
  });
  const r = defaultRedactor();
  assert.deepEqual(Object.keys(r.toggles), TOGGLE_KEYS);
  assert.deepEqual(Object.values(r.toggles), [true, true, true, true, true, true, true, true, true, true, false]);
  assert.equal(r.style, 'pseudonyms');
  assert.deepEqual(r.allow, WORDS_19);
  r.allow.push('x');
  r.toggles.email = false;
  assert.equal(defaultRedactor().allow.length, 19, 'each default is a fresh copy');
  assert.equal(defaultRedactor().toggles.email, true);
});

test('cleanList', () => {
  const long200 = 'x'.repeat(200);
  const cases = [
    ['text lines with CRLF, blanks and spaces', 'Alpha\r\nBeta\n\n  Gamma  \n', ['Alpha', 'Beta', 'Gamma']],
    ['array keeps strings only', [' a ', 1, null, 'b', ''], ['a', 'b']],
    ['200 kept, 201 dropped', [long200, long200 + 'y'], [long200]],
    ['not a list', 5, undefined],
    ['object', { a: 1 }, undefined],
    ['empty array', [], []],
  ];
  for (const [name, input, want] of cases) assert.deepEqual(cleanList(input), want, name);
  const many = Array.from({ length: 2005 }, (_, i) => (i === 3 ? '  ' : `w${i}`));
  const kept = cleanList(many);
  assert.equal(kept.length, 2000);
  assert.equal(kept[1999], 'w2000', 'a dropped blank does not count towards the 2,000');
});

test('sanitizeShell', () => {
  const cases = [
    ['not an object', null, {}],
    ['array', ['tool'], {}],
    ['text', 'grid', {}],
    ['valid fields', { tool: 'grid', prerunMode: 'shell', appearance: 'dark', gridFormat: 'tsv' },
      { tool: 'grid', prerunMode: 'shell', appearance: 'dark', gridFormat: 'tsv' }],
    ['case matters', { tool: 'Grid', appearance: 'Light', gridFormat: 'MD', prerunMode: 'SQL' }, {}],
    ['md becomes markdown', { gridFormat: 'md' }, { gridFormat: 'markdown' }],
    ['pixelSize 3.5 rounds up to 4', { pixelSize: 3.5 }, { pixelSize: 4 }],
    ['pixelSize 64.4 is 64', { pixelSize: 64.4 }, { pixelSize: 64 }],
    ['pixelSize 64.5 refused', { pixelSize: 64.5 }, {}],
    ['pixelSize as text refused', { pixelSize: '16' }, {}],
    ['pixelSize NaN refused', { pixelSize: NaN }, {}],
    ['pixelSize 70 refused', { pixelSize: 70 }, {}],
    ['churchTerms list, empty list taken', { churchTerms: [] }, { churchTerms: [] }],
    ['churchTerms wrong type dropped', { churchTerms: 3 }, {}],
    ['unknown fields dropped', { tool: 'text', pasted: 'secret', lastSql: 'select 1' }, { tool: 'text' }],
  ];
  for (const [name, input, want] of cases) assert.deepEqual(sanitizeShell(input), want, name);
});

test('sanitizeRedactor', () => {
  const cases = [
    ['not an object', [], {}],
    ['toggles: only booleans of the eleven keys', { toggles: { email: false, phone: 'no', other: true } },
      { toggles: { email: false } }],
    ['toggles without a valid one dropped', { toggles: { phone: 1 } }, {}],
    ['toggles not an object', { toggles: [true] }, {}],
    ['style', { style: 'tags' }, { style: 'tags' }],
    ['unknown style', { style: 'Tags' }, {}],
    ['lists', { custom: 'Ann\nBob', allow: [] }, { custom: ['Ann', 'Bob'], allow: [] }],
  ];
  for (const [name, input, want] of cases) assert.deepEqual(sanitizeRedactor(input), want, name);
});

test('loadSettings merges stored records over the defaults', () => {
  const s = loadSettings(memoryStorage({
    [STORAGE_KEYS.shell]: JSON.stringify({ tool: 'grid', pixelSize: 70, appearance: 'light' }),
    [STORAGE_KEYS.redactor]: JSON.stringify({ allow: [], toggles: { vovoId: true }, style: 'nope' }),
  }));
  assert.equal(s.shell.tool, 'grid');
  assert.equal(s.shell.pixelSize, 12);
  assert.equal(s.shell.appearance, 'light');
  assert.equal(s.hasSavedTool, true);
  assert.deepEqual(s.redactor.allow, [], 'an empty stored allow list stays empty');
  assert.equal(s.redactor.toggles.vovoId, true);
  assert.equal(s.redactor.toggles.email, true);
  assert.equal(s.redactor.style, 'pseudonyms');

  const broken = [
    ['no storage', null],
    ['bad JSON', memoryStorage({ [STORAGE_KEYS.shell]: '{nope', [STORAGE_KEYS.redactor]: '[]' })],
    ['empty text', memoryStorage({ [STORAGE_KEYS.shell]: '' })],
    ['throwing storage', { getItem() { throw new Error('SecurityError'); } }],
    ['invalid tool', memoryStorage({ [STORAGE_KEYS.shell]: JSON.stringify({ tool: 'Inbox' }) })],
  ];
  for (const [name, storage] of broken) {
    const d = loadSettings(storage);
    assert.deepEqual(d.shell, defaultShell(), name);
    assert.deepEqual(d.redactor, defaultRedactor(), name);
    assert.equal(d.hasSavedTool, false, name);
  }
});

test('save writes whole records of listed fields only, in field order', () => {
  const storage = memoryStorage();
  const { settings, save } = createSettings(storage);
  const shellRef = settings.shell;
  const redRef = settings.redactor;

  assert.equal(save({ shell: { tool: 'calendar' } }), settings);
  assert.equal(storage.data.size, 0, 'a patch with no valid field writes nothing');
  save('shell');
  save(null);
  assert.equal(storage.data.size, 0);

  save({ shell: { pixelSize: 16, pasted: 'SELECT secret' }, redactor: { toggles: { email: false, phone: 'x', zip: true } } });
  assert.equal(settings.shell, shellRef, 'changed in place');
  assert.equal(settings.redactor, redRef);
  assert.equal(storage.data.get(STORAGE_KEYS.shell),
    '{"tool":"prerun","prerunMode":"sql","pixelSize":16,"gridFormat":"tsv","churchTerms":[],"appearance":"system"}');
  const red = JSON.parse(storage.data.get(STORAGE_KEYS.redactor));
  assert.deepEqual(Object.keys(red), ['toggles', 'style', 'custom', 'allow']);
  assert.deepEqual(Object.keys(red.toggles), TOGGLE_KEYS);
  assert.equal(red.toggles.email, false);
  assert.equal(red.toggles.phone, true);
  assert.deepEqual(red.allow, WORDS_19);

  save({ shell: { gridFormat: 'md', churchTerms: 'Alpha\r\nBeta\n\n  Gamma  \n' } });
  const shell = JSON.parse(storage.data.get(STORAGE_KEYS.shell));
  assert.equal(shell.gridFormat, 'markdown');
  assert.deepEqual(shell.churchTerms, ['Alpha', 'Beta', 'Gamma']);
  assert.equal(shell.pixelSize, 16);

  // Reloading gives back what was saved.
  const again = loadSettings(storage);
  assert.deepEqual(again.shell, settings.shell);
  assert.deepEqual(again.redactor, settings.redactor);
});

test('save without working storage still changes the settings for this page', () => {
  for (const storage of [null, memoryStorage({}, { failWrites: true })]) {
    const { settings, save } = createSettings(storage);
    save({ shell: { tool: 'shot' }, redactor: { style: 'blocks' } });
    assert.equal(settings.shell.tool, 'shot');
    assert.equal(settings.redactor.style, 'blocks');
  }
});

test('accelerator helpers', () => {
  // Shown with the names of a Linux keyboard; the stored names are kept.
  const cases = [
    ['Control+Shift+H', 'Ctrl + Shift + H'],
    ['cmd+alt+ctrl+KeyH', 'Ctrl + Alt + Super + H'],
    ['Command+Option+Control+Shift+K', 'Ctrl + Alt + Shift + Super + K'],
    ['CmdOrCtrl+Shift+Space', 'Shift + Super + Space'],
    ['meta+Digit9', 'Super + 9'],
    ['Control+Digit1', 'Ctrl + 1'],
    ['Option+ArrowUp', 'Alt + Up'],
    ['Control+Enter', 'Ctrl + Return'],
    ['Control+PageDown', 'Ctrl + Page Down'],
    ['Control+Backquote', 'Ctrl + `'],
    ['super + q', 'Super + Q'],
    ['Control+A+B', 'Ctrl + B'],
    ['Control+Shift', ''],
    ['', ''],
    [null, ''],
  ];
  for (const [acc, words] of cases) assert.equal(formatAccelerator(acc), words, String(acc));
  // A recorded chord is stored with the stored names and shown in words.
  const events = [
    [{ code: 'KeyH', ctrlKey: true, shiftKey: true }, 'Control+Shift+H', 'Ctrl + Shift + H'],
    [{ code: 'Digit2', altKey: true, metaKey: true }, 'Alt+Command+2', 'Alt + Super + 2'],
    [{ code: 'F13', ctrlKey: true }, 'Control+F13', 'Ctrl + F13'],
    [{ code: 'F25', ctrlKey: true }, null, ''],
    [{ code: 'KeyH', shiftKey: true }, null, ''],
    [{ code: 'ShiftLeft', ctrlKey: true }, null, ''],
    [{ code: 'Space', metaKey: true, ctrlKey: true, altKey: true, shiftKey: true },
      'Control+Alt+Shift+Command+Space', 'Ctrl + Alt + Shift + Super + Space'],
  ];
  for (const [e, want, shown] of events) {
    const acc = acceleratorFromEvent(e);
    assert.equal(acc, want, JSON.stringify(e));
    assert.equal(formatAccelerator(acc), shown, JSON.stringify(e));
  }
});
