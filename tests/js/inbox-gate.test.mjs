import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  HIGH, LOW, makeGate, rowKey, defaultIncluded, toggleIncluded, gateRows, riskyRows, nothingKept,
  summary, metaLine, attachedCard, gateVariant, gateOutput, redactionRecord, textMatches, CHUNK, lineCount,
} from '../../dist/js/inbox-gate.js';
import { readRecords, readGrid, findTextTables } from '../../dist/engines/result-tables.js';
import { GridEngine } from '../../dist/engines/grid.js';
import { COPY } from '../../dist/js/inbox-copy.js';

const out = (gate, text, included = defaultIncluded(gate), on = true) => gateOutput(gate, text, included, on, 'bot');
const rowsOf = (gate, inc = defaultIncluded(gate)) => gateRows(gate, inc).map((r) => `${r.key}|${r.hint}|${r.sensitivity}|${r.included}`);

describe('grid or text', () => {
  const CASES = [
    ['a tab grid with label headers', 'Id\tName\n1\tAnn Lee', 'grid'],
    ['a comma grid', 'Id,Total\n1,2\n2,3', 'grid'],
    ['one record', 'Id\tName', 'text'],
    ['prose that happens to hold commas', 'Here it is, as you asked: the totals.\nAll good, no changes.', 'text'],
    ['a first line ending in a colon', 'Results:\tnone\nabc', 'text'],
    ['ragged but SQL column names', 'Id,Note\n1,a\n2', 'grid'],
    ['ragged short labels, one flagged by name', 'Id,Home Email\n1,a@b.co,x\n2', 'grid'],
    ['a Markdown table first', '| Id | Name |\n|---|---|\n| 1 | Ann |', 'text'],
    ['one column of numbers under PersonId', 'PersonId\n12\n13', 'grid'],
    ['one column flagged by its header', 'Email\na@b.co', 'grid'],
    ['one column that is not a SQL name', 'Total count\n12', 'text'],
    ['one column whose values hold High kinds', 'Note\nCall 555-123-4567', 'text'],
    ['one bracketed column', '[Full Count]\n12', 'grid'],
  ];
  for (const [name, text, kind] of CASES) test(name, () => assert.equal(makeGate('sql', text, null).kind, kind));
  test('every other item type is text', () => {
    assert.equal(makeGate('prompt', 'Id\tName\n1\tAnn Lee', null).kind, 'text');
    assert.equal(makeGate('terminal', 'Id\tName\n1\tAnn Lee', null).kind, 'text');
  });
  test('HIGH and LOW are the Inbox texts', () => {
    assert.deepEqual([HIGH, LOW, COPY.high, COPY.low], ['High', 'Low', 'High', 'Low']);
  });
});

describe('reading and fitting records', () => {
  test('a Notes cell that opens a quote and never closes keeps every later row', () => {
    const g = makeGate('sql', 'Id\tNotes\n1\t"starts here\n2\tok\n3\tfine', null);
    assert.equal(g.kind, 'grid');
    assert.deepEqual(g.grid.rows, [['1', '"starts here'], ['2', 'ok'], ['3', 'fine']]);
  });
  test('a quoted field counts only when its closing quote ends the field', () => {
    assert.deepEqual(readRecords('a,b\n"x, ""y""",2\n"p"q,3').records, [['a', 'b'], ['x, "y"', '2'], ['"p"q', '3']]);
    // With tabs a quoted part that holds both a line feed and a tab is not one field.
    assert.deepEqual(readRecords('a\tb\n"x\ny"\t1\n"x\ty\nz"\t2').records, [['a', 'b'], ['x\ny', '1'], ['"x', 'y'], ['z"', '2']]);
  });
  test('a row split by a line break in an unquoted cell is joined back', () => {
    const r = readGrid('Name\tNote\tCity\nAnn\tfirst line\nsecond line\tParis');
    assert.deepEqual(r.grid.rows, [['Ann', 'first line\nsecond line', 'Paris']]);
    assert.equal(r.fixed, 1);
    // The joined cells sit one column right of their own: each may hold the
    // value of the column before it.
    assert.deepEqual(r.spill, [{ row: 0, col: 1, owner: 0 }, { row: 0, col: 2, owner: 1 }]);
  });
  test('with an id column a line that begins with an id is never joined', () => {
    const r = readGrid('Id\tNote\tCity\n1\tx\n2\ty\tParis');
    assert.deepEqual(r.grid.rows, [['1', 'x', ''], ['2', 'y', 'Paris']]);
    assert.deepEqual(r.spill, []);
  });
  test('a complete row takes the one-field records after it into its last cell', () => {
    assert.deepEqual(readGrid('a\tb\nx\ty\nmore\nand more').grid.rows, [['x', 'y\nmore\nand more']]);
  });
  test('a wide comma row folds fields that begin with a space, then spills', () => {
    const r = readGrid('Id,Note,City\n1,Hi, there,Paris\n2,a,b,Rome');
    assert.deepEqual(r.grid.rows, [['1', 'Hi, there', 'Paris'], ['2', 'a', 'b,Rome']]);
    assert.deepEqual(r.spill, [{ row: 1, col: 1, owner: 0 }, { row: 1, col: 2, owner: 1 }]);
    assert.equal(r.fixed, 2);
  });
  test('a value moved past a stripped FirstName column is replaced by its tag', () => {
    const text = 'Id,Note,FirstName,City\n1,a,b,Ann,Boston\n2,x,Bob Ray,Paris';
    const g = makeGate('sql', text, null);
    assert.deepEqual(rowsOf(g), ['Id|unique|Low|true', 'Note|2 values|Low|true', 'FirstName|person names|High|false', 'City|2 values|Low|true']);
    assert.equal(out(g, text).text, 'Id\tNote\tCity\n1\ta\t[NAME]\n2\tx\tParis');
  });
});

describe('grid gate rows and output', () => {
  test('repeated headers get numbered keys and switch on their own', () => {
    const g = makeGate('sql', 'a\t(No column name)\t(No column name)\n1\tx\ty', null);
    assert.deepEqual(g.rows.map(rowKey), ['a', '(No column name) #2', '(No column name) #3']);
    const inc = toggleIncluded(g, defaultIncluded(g), '(No column name) #3');
    assert.deepEqual(gateRows(g, inc).map((r) => r.included), [true, true, false]);
    assert.equal(out(g, '', inc).text, 'a\t(No column name)\n1\tx');
    assert.equal(toggleIncluded(g, inc, 'nope'), inc);
  });
  test('a key already taken gets "#" until it is free', () => {
    const g = makeGate('sql', 'x #2\tx\tx\n1\t2\t3', null);
    assert.deepEqual(g.rows.map(rowKey), ['x #2', 'x #2#', 'x #3']);
  });
  test('keys are as when every key taken is kept in one set', () => {
    const keysOf = (headers) => {
      const seen = new Map();
      for (const h of headers) seen.set(h, (seen.get(h) || 0) + 1);
      const used = new Set(headers.filter((h) => seen.get(h) === 1));
      return headers.map((h, i) => {
        if (seen.get(h) === 1) return h;
        let key = `${h} #${i + 1}`;
        while (used.has(key)) key += '#';
        used.add(key);
        return key;
      });
    };
    const names = ['x', 'x #1', 'x #2', 'x #2#', 'x #2##', 'x #3#', 'x #1 #2', 'y', 'x #12'];
    let seed = 7;
    const next = () => { seed = (seed * 1103515245 + 12345) >>> 0; return seed; };
    for (let k = 0; k < 3000; k++) {
      const headers = Array.from({ length: 2 + (next() % 13) }, () => names[next() % names.length]);
      const text = headers.join('\t') + '\n' + headers.map(() => '1').join('\t');
      assert.deepEqual(makeGate('sql', text, null).rows.map(rowKey), keysOf(headers), JSON.stringify(headers));
    }
  });
  test('hints of unflagged columns', () => {
    const g = makeGate('sql', 'e\td\tu\ti\tn\tv\tw\n\t2024-01-02\t1\t1\t1.5\tA\tnull\nNULL\t2024-02-03 10:00\t2\t1\t2\tB\t\n\t2024-01-02\t3\t2\t3\tA\t', null);
    assert.deepEqual(g.rows.map((r) => r.hint), ['empty', 'yyyy-mm-dd', 'unique', 'integer', 'number', '2 values', 'empty']);
    assert.equal(makeGate('sql', 'v\tw\nA\t1\nA\t1', null).rows[0].hint, '1 value');
  });
  test('flagged columns are High and stripped; the output drops them', () => {
    const text = 'Id\tEmail\tGiving\n1\ta@b.co\t5\n2\tc@d.co\t7';
    const g = makeGate('sql', text, null);
    assert.deepEqual(rowsOf(g), ['Id|unique|Low|true', 'Email|name@domain|High|false', 'Giving|unique|Low|true']);
    const o = out(g, text);
    assert.deepEqual(o, {
      text: 'Id\tGiving\n1\t5\n2\t7', ext: 'tsv', summary: '2 of 3 columns go to bot. 1 stripped.',
      rows: [
        { name: 'Id', hint: 'unique', sensitivity: 'Low', included: true },
        { name: 'Email', hint: 'name@domain', sensitivity: 'High', included: false },
        { name: 'Giving', hint: 'unique', sensitivity: 'Low', included: true },
      ],
      risky: false, out: 1, tool: 'grid', empty: false,
    });
  });
  test('every column stripped: nothing to attach', () => {
    const g = makeGate('sql', 'Email,Phone\na@b.co,555-123-4567', null);
    const inc = defaultIncluded(g);
    assert.equal(nothingKept(g, inc, true), true);
    assert.equal(nothingKept(g, inc, false), false);
    assert.deepEqual([out(g, 'x', inc).text, out(g, 'x', inc).empty, out(g, 'x', inc).ext], ['', true, 'tsv']);
    assert.equal(summary(g, inc, 'bot'), 'No column goes to bot. 2 stripped.');
  });
  test('a header named __proto__ is a key like any other', () => {
    const g = makeGate('sql', '__proto__\tEmail\n1\ta@b.co', null);
    let inc = defaultIncluded(g);
    assert.ok(inc instanceof Map);
    inc = toggleIncluded(g, inc, '__proto__');
    assert.deepEqual(gateRows(g, inc).map((r) => r.included), [false, false]);
    assert.equal(Object.getPrototypeOf({}), Object.prototype);
  });
  test('an included map that is a plain object or holds non-booleans falls back to defaults', () => {
    const g = makeGate('sql', 'Id\tEmail\n1\ta@b.co', null);
    assert.deepEqual(gateRows(g, { Email: true }).map((r) => r.included), [true, true]);
    assert.deepEqual(gateRows(g, new Map([['Id', 'no'], ['Email', 1]])).map((r) => r.included), [true, false]);
    assert.deepEqual(gateRows(g, null).map((r) => r.included), [true, false]);
  });
});

describe('text gate', () => {
  test('a Markdown table with a flagged Email column and prose examined by kind', () => {
    const text = 'Here you go:\n\n| Id | Email |\n|---|---|\n| 1 | a@b.co |\n| 2 | null |\n\nAnn Lee asked.';
    const g = makeGate('prompt', text, null);
    assert.deepEqual(rowsOf(g), ['Email|1 found|High|false', 'Name|1 found|High|false', 'Email column|name@domain|High|false']);
    assert.equal(out(g, text).text, 'Here you go:\n\n| Id | Email |\n|---|---|\n| 1 | [EMAIL] |\n| 2 | null |\n\n[NAME] asked.');
    assert.equal(out(g, text).ext, 'md');
  });
  test('a URL holding a phone number: both rows; the phone alone, or the whole URL', () => {
    const text = 'See https://x.org/call/555-123-4567 now';
    const g = makeGate('prompt', text, null);
    assert.deepEqual(rowsOf(g), ['Phone|1 found|High|false', 'URL|1 found|Low|true']);
    assert.equal(out(g, text).text, 'See https://x.org/call/[PHONE] now');
    const inc = toggleIncluded(g, defaultIncluded(g), 'URL');
    assert.equal(out(g, text, inc).text, 'See [URL] now');
    assert.equal(summary(g, inc, 'bot'), '2 of 2 kinds replaced before it goes to bot.');
  });
  test('every detector runs; the stored lists are used; person ids are Low', () => {
    const text = 'PersonId: 42, ip 10.0.0.1, Sunday Smith';
    const g = makeGate('prompt', text, { toggles: { name: false }, allow: [], custom: ['smith'] });
    assert.deepEqual(rowsOf(g), ['Custom|1 found|High|false', 'IP|1 found|Low|true', 'Vovo person id|1 found|Low|true']);
    // The custom term takes the name around it along.
    assert.equal(out(g, text).text, 'PersonId: 42, ip 10.0.0.1, [REDACTED]');
    assert.deepEqual(makeGate('prompt', 'Sunday Monday', null).rows, []);
  });
  test('psql and fixed-width tables', () => {
    const psql = ' name    | n\n---------+---\n Ann Lee | 1\n Bob Ray | 2\n(2 rows)\n';
    const fixed = 'Name      Email\n--------  ------\nAnn Lee   a@b.co\n\nafter';
    assert.deepEqual(findTextTables(psql).map((t) => t.rows.length), [2]);
    assert.deepEqual(findTextTables(fixed).map((t) => [t.header.map((c) => c.text), t.rows.map((r) => r.map((c) => c.text))]), [[['Name', 'Email'], [['Ann Lee', 'a@b.co']]]]);
    const g = makeGate('prompt', fixed, null);
    assert.equal(out(g, fixed).text, 'Name      Email\n--------  ------\n[NAME]   [EMAIL]\n\nafter');
  });
  test('a table\'s flagged columns: matches in text order, rows in order of first finding', () => {
    const text = 'Email     Name\n--------  ------\n          Bob Ray\nx@y.co    Ann Lee\n\nafter\n';
    assert.deepEqual(textMatches(text, [], []).map((m) => [m.start, m.type, m.text]), [
      [42, 'name', 'Bob Ray'], [42, 'col:Name', 'Bob Ray'], [50, 'email', 'x@y.co'],
      [50, 'col:Email', 'x@y.co'], [60, 'name', 'Ann Lee'], [60, 'col:Name', 'Ann Lee'],
    ]);
    const g = makeGate('prompt', text, null);
    assert.deepEqual(g.rows.map((r) => r.name), ['Email', 'Name', 'Name column', 'Email column']);
    assert.equal(out(g, text).text, 'Email     Name\n--------  ------\n          [NAME]\n[EMAIL]    [NAME]\n\nafter\n');
    assert.deepEqual(g.matches.map((m) => m.tag || m.type), ['name', '[NAME]', 'email', '[EMAIL]', 'name', '[NAME]']);
  });
  test('the output reuses the gate\'s matches for the same text and searches a new one', () => {
    const g = makeGate('prompt', 'Ann Lee', null);
    assert.equal(out(g, 'Bob Ray here').text, '[NAME] here');
  });
  test('tables of the same headers give one row per column and tag every table', () => {
    const table = 'Code  Contact\n----  -------\nA1    x@y.co\n';
    const text = `${table}\n${table}\nCode  Contact\n----  -------\nB2    Ann Lee\n`;
    const g = makeGate('prompt', text, null);
    assert.deepEqual(g.rows.map((r) => `${r.name}|${r.hint}`), ['Email|2 found', 'Name|1 found', 'Contact column|name@domain']);
    const cols = g.matches.filter((m) => m.type === 'col:Contact').map((m) => `${m.text}|${m.tag}|${m.name}`);
    assert.deepEqual(cols, ['x@y.co|[EMAIL]|Contact column', 'x@y.co|[EMAIL]|Contact column', 'Ann Lee|[NAME]|Contact column']);
    assert.equal(out(g, text).text.split('[EMAIL]').length, 3);
  });
  test('matches a caller sets are the ones the output replaces', () => {
    const g = makeGate('prompt', 'Ann Lee and Bob Ray', null);
    g.matches = [{ start: 0, end: 3, type: 'name' }, { start: 12, end: 15, type: 'name' }, { start: 16, end: 19, type: 'name', tag: '[ODD]' }];
    assert.equal(out(g, 'Ann Lee and Bob Ray').text, '[NAME] Lee and [NAME] [ODD]');
    assert.deepEqual(g.matches.map((m) => m.start), [0, 12, 16]);
  });
  test('line counts', () => {
    assert.equal(makeGate('prompt', 'a\nb\n\n\n', null).n, 2);
    assert.equal(makeGate('prompt', '', null).n, 0);
    assert.equal(makeGate('prompt', 'a', null).n, 1);
  });
});

describe('long texts are searched in chunks', () => {
  const line = 'Ann Lee wrote to a@b.co from 12 Main St.\n';
  test('exactly one chunk up to 65,536 characters and one more character', () => {
    for (const n of [CHUNK, CHUNK + 1]) {
      const text = (line.repeat(Math.ceil(n / line.length))).slice(0, n);
      assert.equal(text.length, n);
      const whole = textMatches(text, [], []);
      const lines = text.split('\n').length;
      assert.ok(whole.filter((m) => m.type === 'email').length >= lines - 1);
    }
  });
  test('every finding of a long text is found once, whole, across the cuts', () => {
    // Lines of varying length so that cuts fall everywhere; the address is cut
    // across a line end on purpose.
    let text = '';
    for (let i = 0; text.length < 5 * CHUNK; i++) text += 'x'.repeat(i % 50) + ' Ann Lee, a@b.co, 12 Main\nStreet\n';
    const m = textMatches(text, [], []);
    const count = (t) => m.filter((x) => x.type === t).length;
    const rows = text.split(' Ann Lee').length - 1;
    assert.deepEqual([count('name'), count('email'), count('address')], [rows, rows, rows]);
    assert.ok(m.filter((x) => x.type === 'address').every((x) => x.text === '12 Main\nStreet'));
  });
});

describe('texts and the record', () => {
  const gridText = 'Id\tEmail\tName\n1\ta@b.co\tAnn Lee\n2\tc@d.co\tBob Ray';
  const g = makeGate('sql', gridText, null);
  const t = makeGate('prompt', 'Ann Lee\nat 10.0.0.1', null);

  test('summary', () => {
    const all = new Map([['Email', true], ['Name', true]]);
    assert.equal(summary(g, all, 'bot'), '2 high sensitivity columns go to bot: Email, Name.');
    assert.equal(summary(g, new Map([['Email', true]]), 'bot'), '1 high sensitivity column goes to bot: Email.');
    assert.equal(summary(g, defaultIncluded(g), 'bot'), '1 of 3 columns go to bot. 2 stripped.');
    assert.equal(summary(makeGate('sql', 'a\n1', null), new Map(), 'bot'), '1 of 1 column goes to bot.');
    assert.equal(summary(t, defaultIncluded(t), 'bot'), '1 of 2 kinds replaced before it goes to bot.');
    assert.equal(summary(t, new Map([['Name', true]]), 'bot'), '1 high sensitivity kind stays to bot: Name.');
    assert.equal(summary(t, new Map([['Name', true], ['IP', false]]), 'bot'), '1 high sensitivity kind stays to bot: Name.');
    assert.equal(summary(makeGate('prompt', 'hello', null), new Map(), 'bot'), 'Nothing replaced.');
  });
  test('metaLine', () => {
    assert.equal(metaLine('pasted', g), 'pasted, 2 rows, 3 columns');
    assert.equal(metaLine('file', t), 'from file, 2 lines');
    assert.equal(metaLine('Runner Bot', makeGate('sql', 'a\tb\n1\t2', null)), 'Runner Bot, 1 row, 2 columns');
    assert.equal(metaLine(undefined, makeGate('prompt', 'x', null)), 'pasted, 1 line');
  });
  test('attachedCard and gateVariant', () => {
    const inc = defaultIncluded(g);
    assert.deepEqual(attachedCard(g, inc, true, 'bot'), { title: 'Clean copy attached', line: '2 rows, 1 column: Id. 2 stripped.', stripe: 'green' });
    assert.deepEqual(attachedCard(g, inc, false, 'bot'), { title: 'Attached without redaction', line: '2 rows, 3 columns: Id, Email, Name.', stripe: 'amber' });
    const risky = toggleIncluded(g, inc, 'Email');
    assert.deepEqual(attachedCard(g, risky, true, 'bot'), { title: 'Copy attached, with sensitive columns', line: '2 rows, 2 columns: Id, Email. 1 stripped.', stripe: 'amber' });
    const none = toggleIncluded(g, inc, 'Id');
    assert.deepEqual(attachedCard(g, none, true, 'bot').line, '2 rows, no columns. 3 stripped.');
    assert.deepEqual(attachedCard(t, defaultIncluded(t), true, 'bot'), { title: 'Clean copy attached', line: '2 lines. 1 of 2 kinds replaced before it goes to bot.', stripe: 'green' });
    assert.deepEqual(attachedCard(t, defaultIncluded(t), false, 'bot').line, '2 lines. Not checked.');
    assert.equal(attachedCard(t, new Map([['Name', true]]), true, 'bot').title, 'Copy attached, with sensitive kinds');
    assert.deepEqual([gateVariant(g, inc, false), gateVariant(g, risky, true), gateVariant(g, inc, true)], ['raw', 'copy', 'clean']);
    assert.deepEqual(riskyRows(g, risky).map((r) => r.name), ['Email']);
  });
  test('redaction off sends the text as it is, with the extension of its kind', () => {
    const csv = makeGate('sql', 'a,b\n1,2', null);
    assert.deepEqual(out(csv, 'a,b\n1,2', undefined, false), { text: 'a,b\n1,2', ext: 'csv', summary: '', rows: [{ name: 'a', hint: 'integer', sensitivity: 'Low', included: true }, { name: 'b', hint: 'integer', sensitivity: 'Low', included: true }], risky: false, out: 0, tool: 'off', empty: false });
    assert.equal(out(g, gridText, undefined, false).ext, 'tsv');
    assert.equal(out(t, 'x', undefined, false).ext, 'md');
    assert.equal(out(makeGate('terminal', 'x', null), 'x').ext, 'txt');
  });
  test('redactionRecord', () => {
    const inc = defaultIncluded(g);
    assert.deepEqual(redactionRecord(g, inc, true, 'bot'), {
      tool: 'grid', summary: '1 of 3 columns go to bot. 2 stripped.',
      rows: [
        { name: 'Id', hint: 'unique', sensitivity: 'Low', included: true },
        { name: 'Email', hint: 'name@domain', sensitivity: 'High', included: false },
        { name: 'Name', hint: 'person names', sensitivity: 'High', included: false },
      ],
    });
    assert.deepEqual(redactionRecord(g, inc, false, 'bot').tool, 'off');
    assert.deepEqual(redactionRecord(g, inc, false, 'bot').summary, '');
    assert.deepEqual(redactionRecord(t, defaultIncluded(t), true, 'bot').tool, 'text');
  });
  test('the gate reads the grid engine\'s allow words', () => {
    GridEngine.setAllowWords(['Ann Lee', 'Bob Ray']);
    try {
      assert.deepEqual(makeGate('sql', 'Who\tn\nAnn Lee\t1\nBob Ray\t2', null).rows.map((r) => r.sensitivity), [LOW, LOW]);
    } finally {
      GridEngine.setAllowWords([]);
    }
  });
});

describe('faults beyond the plain rules', () => {
  test('odd arguments never throw', () => {
    for (const args of [[undefined, undefined, undefined], ['sql', null, 7], ['sql', 42, { allow: 'x', custom: null }]]) {
      const gate = makeGate(...args);
      assert.doesNotThrow(() => gateOutput(gate, args[1], undefined, true, 'bot'));
      assert.doesNotThrow(() => attachedCard(gate, undefined, true, 'bot'));
    }
  });

  // Counted by hand: the pattern it replaces read a long run of line feeds
  // once from each of them, which took minutes on a result of 1 MiB.
  test('lines are counted without the trailing line feeds, also after a long blank run', () => {
    const run = '\n'.repeat(200000);
    for (const [text, n] of [['', 0], ['\n\n', 0], ['a', 1], ['a\n', 1], ['a\n\nb\n\n', 3], ['\nx', 2], [run + 'x', 200001], ['x' + run, 1]]) {
      assert.equal(lineCount(text), n, JSON.stringify(text.slice(0, 8)));
    }
    assert.equal(makeGate('prompt', run + 'x', {}).n, 200001);
  });
});
