import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { Redactor as R } from '../../dist/engines/redactor.js';

const ALL = { toggles: { vovoId: true } };
const found = (text, opts = ALL) => R.findMatches(text, opts).map((m) => `${m.type}:${m.text}`);
const tags = (text, extra = {}) => R.redact(text, { ...ALL, style: 'tags', ...extra }).text;

describe('detectors', () => {
  // [text, expected findings], each with every detector on.
  const CASES = [
    ['mail a.b-c+d@mail.example.org now', ['email:a.b-c+d@mail.example.org']],
    ['x@y.c and x@y and @y.com', []],
    ['Call 555-123-4567 or +1 (555) 123-4567', ['phone:555-123-4567', 'phone:+1 (555) 123-4567']],
    ['ring 5551234567.', ['phone:5551234567']],
    ['ring 15551234567 now', []],
    ['ring 555-1234', ['phone:555-1234']],
    ['card 4111 1111 1111 1111.', ['card:4111 1111 1111 1111']],
    ['card 4111-1111-1111-1111', ['card:4111-1111-1111-1111']],
    ['card 4111111111111112 and 1111111111111117', []],
    ['DE89370400440532013000', ['iban:DE89370400440532013000']],
    ['DE89 3704 0044 0532 0130 00 is the account', ['iban:DE89 3704 0044 0532 0130 00']],
    ['host 192.168.1.10 and 256.1.1.1', ['ip:192.168.1.10']],
    ['v6 fe80::1 and 2001:db8:0:0:0:0:2:1 and ::', ['ip:fe80::1', 'ip:2001:db8:0:0:0:0:2:1']],
    ['at 10:30:45 ok', []],
    ['go https://ex.org/a?b=1). and www.ex.org, not http://.', ['url:https://ex.org/a?b=1', 'url:www.ex.org']],
    ['ssn 078-05-1120 and 900-12-3456', ['ssn:078-05-1120', 'ssn:900-12-3456']],
    ['ssn 000-12-3456 666-12-3456 123-00-4567 123-45-0000', []],
    ['lives at 12 N. Main St., Apt 4b today', ['address:12 N. Main St., Apt 4b']],
    ['at 4 5th Ave and 1600 Pennsylvania Avenue', ['address:4 5th Ave', 'address:1600 Pennsylvania Avenue']],
    ['born 1/2/1990', ['dob:1/2/1990']],
    ['1/2/1990', []],
    ['Date of birth: March 3rd, 1971', ['dob:March 3rd, 1971']],
    ['12 Jan 1980 was her birthday', ['dob:12 Jan 1980']],
    ['DOB 1985-04-12', ['dob:1985-04-12']],
    ['PersonId: 42 and person id #7, Person/8, persons/9, person # 10', ['vovoId:42', 'vovoId:7', 'vovoId:8', 'vovoId:9', 'vovoId:10']],
    ['John McDonald', ['name:John McDonald']],
    ['Today Sarah Jones came', ['name:Sarah Jones']],
    ['Sarah Jones Jr', ['name:Sarah Jones Jr']],
    ['Mary Ann Smith Carter', ['name:Mary Ann Smith Carter']],
    ["Sean O'Brien and Ann Smith-Jones", ["name:Sean O'Brien", 'name:Ann Smith-Jones']],
    ['Grace Church', []],
    ['May Johnson', []],
    ['April Johnson', ['name:April Johnson']],
    ['J. Smith', ['name:J. Smith']],
    ['Hello. Thanks Ann Lee', ['name:Ann Lee']],
    ['"Hi." Then Bob Ray', ['name:Bob Ray']],
  ];
  for (const [text, want] of CASES) test(JSON.stringify(text), () => assert.deepEqual(found(text), want));

  test('person ids only with their toggle on, and the number alone', () => {
    assert.deepEqual(R.findMatches('PersonId: 42'), []);
    assert.equal(R.redact('PersonId: 42', ALL).text, 'PersonId: Id A');
  });
  test('luhnValid', () => {
    assert.equal(R.luhnValid('4111111111111111'), true);
    for (const bad of ['4111111111111112', '411111111111', '41111111111111111111', '4111 1111 1111 1111', 4111111111111111]) {
      assert.equal(R.luhnValid(bad), false, String(bad));
    }
  });
});

describe('overlaps and the allowlist', () => {
  test('a higher priority wins; a longer one at equal priority; then the earlier', () => {
    // The URL (85) holds a phone number (70): only the URL stays.
    assert.deepEqual(found('see https://ex.org/call/555-123-4567 now'), ['url:https://ex.org/call/555-123-4567']);
    // An email (90) inside a URL (85) wins and the URL is dropped.
    assert.deepEqual(found('https://ex.org/?to=ann@ex.org'), ['email:ann@ex.org']);
    // Two patterns find the same person id: one match.
    assert.deepEqual(found('Person/8'), ['vovoId:8']);
  });
  test('allowlisted text is not redacted unless it reaches beyond the allowed span', () => {
    assert.deepEqual(found('on Sunday March 5 born', {}), ['dob:March 5']);
    assert.deepEqual(found('at 12 Main St', { allowlist: ['12 Main St'] }), []);
    assert.deepEqual(found('at 12 Main St', { allowlist: ['Main'] }), ['address:12 Main St']);
    assert.deepEqual(found('Ann Lee', { allowlist: ['Ann', 'Lee'] }), []);
    assert.deepEqual(found('Ann Lee', { allowlist: 'ann\r\nx' }), ['name:Ann Lee']);
  });
  test('custom terms skip the allowlist and need non-alphanumeric neighbours', () => {
    assert.deepEqual(found('Sunday x', { customList: ['sunday'] }), ['custom:Sunday']);
    assert.deepEqual(found('Annabel, ann_x, ANN.', { customList: ['  ann '] }), ['custom:ann', 'custom:ANN']);
  });
  test('an empty allowlist protects nothing; an absent or null one the 19 defaults', () => {
    assert.deepEqual(found('Sunday Lee', { allowlist: [] }), ['name:Sunday Lee']);
    assert.deepEqual(found('Sunday Monday', { allowlist: null }), []);
    assert.equal(R.normalizeOptions({}).allowlist.length, 19);
    assert.deepEqual(R.normalizeOptions({ allowlist: [] }).allowlist, []);
  });
});

describe('replacement styles', () => {
  test('pseudonyms count per type and repeat per value', () => {
    const r = R.redact('Ann Lee met Bob Ray. Ann Lee wrote a@b.co, Ring 555-123-4567 or (555) 123 4567.');
    assert.equal(r.text, 'Person A met Person B. Person A wrote Email A, Ring Phone A or Phone A.');
    assert.equal(R.redact('12 Main St or 12  MAIN\nst or 4 Elm Rd').text, 'Address A or Address A or Address B');
    assert.equal(r.count, 6);
    assert.deepEqual(r.matches[0], { start: 0, end: 7, text: 'Ann Lee', type: 'name', replacement: 'Person A' });
  });
  test('letter codes are bijective base 26', () => {
    const text = Array.from({ length: 28 }, (_, i) => `t${i}`).join(' ');
    const r = R.redact(text, { customList: Array.from({ length: 28 }, (_, i) => `t${i}`) });
    assert.deepEqual(r.matches.slice(24).map((m) => m.replacement), ['Term Y', 'Term Z', 'Term AA', 'Term AB']);
  });
  test('tags, blocks, and an unknown style as pseudonyms', () => {
    assert.equal(tags('Ann Lee, 078-05-1120, ab', { customList: ['ab'] }), '[NAME], [SSN], [REDACTED]');
    assert.equal(R.redact('ab and Ann Lee', { customList: ['ab'], style: 'blocks' }).text, '\u2022\u2022\u2022\u2022 and \u2022\u2022\u2022\u2022\u2022\u2022\u2022');
    assert.equal(R.redact('Ann Lee', { style: 'odd' }).text, 'Person A');
    assert.equal(R.redact('Ann Lee', { style: '' }).text, 'Person A');
  });
  test('a finding leaves the white space around it in the text', () => {
    // The card pattern reads a separator after each digit group, the last
    // one too; the replacement must not eat it ("Card Aexpires").
    for (const [text, want] of [
      ['Card 4111 1111 1111 1111 expires 09/27.', 'Card [CARD] expires 09/27.'],
      ['4111 1111 1111 1111 is', '[CARD] is'],
      ['4111\t1111\t1111\t1111\tdue', '[CARD]\tdue'],
      ['4111 1111 1111 1111.', '[CARD].'],
      ['IBAN DE89 3704 0044 0532 0130 00 today', 'IBAN [IBAN] today'],
    ]) {
      assert.equal(tags(text), want, text);
      for (const m of R.findMatches(text, ALL)) assert.equal(m.text, m.text.trim(), text);
    }
    assert.equal(R.redact('Card 4111 1111 1111 1111 expires 09/27.').text, 'Card Card A expires 09/27.');
  });
});

describe('options and odd input', () => {
  test('parseList and normalizeOptions', () => {
    assert.deepEqual(R.parseList(' a \r\n\nb\n'), ['a', 'b']);
    assert.deepEqual(R.parseList([' a ', '', 3, null]), ['a', '3']);
    assert.deepEqual(R.parseList(undefined), []);
    const o = R.normalizeOptions({ toggles: { name: false, email: 'no' }, customList: 'x' });
    assert.equal(o.toggles.name, false);
    assert.equal(o.toggles.email, true);
    assert.equal(o.toggles.vovoId, false);
    assert.deepEqual(o.customList, ['x']);
    assert.equal(o.style, 'pseudonyms');
  });
  test('tables and defaults', () => {
    assert.deepEqual(Object.keys(R.TYPE_LABEL), ['custom', 'email', 'phone', 'card', 'iban', 'ip', 'url', 'ssn', 'address', 'dob', 'name', 'vovoId']);
    assert.deepEqual(R.TOGGLE_META.map((t) => t.key), Object.keys(R.DEFAULT_TOGGLES));
    const allow = R.DEFAULT_ALLOWLIST;
    allow.push('Ann');
    assert.equal(R.DEFAULT_ALLOWLIST.length, 19);
    assert.deepEqual(found('Ann Lee', {}), ['name:Ann Lee']);
  });
  test('absent, non-text and hostile option values never throw', () => {
    assert.deepEqual(R.redact(undefined), { text: '', matches: [], count: 0 });
    assert.equal(R.redact(42).text, '42');
    const hostile = { get toggles() { throw new Error('x'); } };
    assert.deepEqual(R.findMatches('Ann Lee', hostile), [{ start: 0, end: 7, text: 'Ann Lee', type: 'name' }]);
    assert.deepEqual(R.findMatches('Ann Lee', null).length, 1);
  });
  test('an empty text finds nothing whatever the options, and leaves the next text to be read in full', () => {
    const text = 'Gemeindehaus — Café am Sonntag 📅: Ruth Bauer, ruth.bauer@gemeinde-beispiel.de';
    const cases = [
      ['no options', undefined],
      ['every detector on, tags', { toggles: { vovoId: true }, style: 'tags' }],
      ['a custom list of real names', { customList: ['Ruth Bauer', 'Gemeindehaus — Café am Sonntag 📅'], style: 'blocks' }],
      ['an empty allowlist', { allowlist: [], toggles: { name: true } }],
      ['hostile options', { get toggles() { throw new Error('boom'); } }],
    ];
    for (const [name, opts] of cases) {
      assert.deepEqual(R.redact('', opts), { text: '', matches: [], count: 0 }, name);
      assert.deepEqual(R.findMatches('', opts), [], name);
      const spans = R.findSpans('', opts);
      assert.deepEqual([spans.start.length, spans.end.length, spans.type], [0, 0, []], name);
      // Asked again after the empty text, the engine reads a real one whole.
      const after = R.findMatches(text, { ...ALL, customList: ['Ruth Bauer'] }).map((m) => `${m.type}:${m.text}`);
      assert.deepEqual(after, ['custom:Ruth Bauer', 'email:ruth.bauer@gemeinde-beispiel.de'], name);
    }
  });
});

describe('faults beyond the plain rules', () => {
  test('a custom term inside an email address takes the whole address', () => {
    for (const addr of ['john.smith@example.com', 'smith@example.com', 'john@smith.org']) {
      const r = R.redact(`mail ${addr} today`, { customList: ['smith'], style: 'tags' });
      assert.equal(r.text, 'mail [REDACTED] today', addr);
      assert.deepEqual(r.matches.map((m) => [m.type, m.text]), [['custom', addr]]);
    }
  });
  test('a custom term inside another finding takes that finding too', () => {
    assert.equal(tags('John Smith and Smith', { customList: ['smith'] }), '[REDACTED] and [REDACTED]');
    assert.equal(tags('see https://ex.org/smith/x ok', { customList: ['smith'] }), 'see [REDACTED] ok');
    // Two custom hits inside one address become one.
    assert.equal(tags('ann.lee@ex.org', { customList: ['ann', 'lee'] }), '[REDACTED]');
    // Two custom terms that overlap: the second reaches past the first.
    assert.deepEqual(found('a b c', { customList: ['a b', 'b c'] }), ['custom:a b c']);
  });
  test('an IBAN in groups stops where its words end, not at the words after it', () => {
    // Check digits right: the longest run of whole groups that passes.
    assert.equal(tags('paid from GB82 WEST 1234 5698 7654 32 for the roof fund'), 'paid from [IBAN] for the roof fund');
    // Check digits wrong: written in capitals, it stops before the first
    // group in small letters; all in small letters, it is taken whole.
    assert.equal(tags('acct DE00 3704 0044 0532 0130 00 is closed'), 'acct [IBAN] is closed');
    assert.deepEqual(found('de00 3704 0044 0532 0130 00 is closed'), ['iban:de00 3704 0044 0532 0130 00 is closed']);
  });
  test('"D.O.B." as people write it is a context word', () => {
    for (const t of ['D.O.B. 1/2/1990', 'd.o.b.: 1/2/1990', 'D.O.B 1/2/1990', '1/2/1990 (d.o.b.)']) {
      assert.deepEqual(found(t).filter((m) => m.startsWith('dob:')), ['dob:1/2/1990'], t);
    }
  });
  test('a custom hit that fails its boundary test does not hide a bounded one inside it', () => {
    assert.deepEqual(found('ba a a', { customList: ['a a'] }), ['custom:a a']);
    assert.deepEqual(R.findMatches('ba a a', { customList: ['a a'] })[0].start, 3);
  });
});

describe('long texts', () => {
  test('a call after a longer one, or made from inside an option read, finds what it finds alone', () => {
    const busy = 'a@b.co Ann Lee 555-123-4567 Smith '.repeat(3000);
    const want = ['name:Ann Lee', 'email:a@b.co', 'custom:Smith'];
    const opts = { customList: ['Smith'] };
    assert.deepEqual(found('Ann Lee a@b.co Smith', opts), want);
    R.redact(busy, opts);
    assert.deepEqual(found('Ann Lee a@b.co Smith', opts), want);
    const nested = { customList: ['Smith'], get toggles() { R.redact(busy, opts); return {}; } };
    assert.deepEqual(found('Ann Lee a@b.co Smith', nested), want);
  });
  test('a few matches in a long text come out as they do in a short one', () => {
    // Many matches to the length are put in start order by reading the
    // positions in turn, a few by sorting them: both give the same.
    const pad = ' '.repeat(4000);
    const cases = [
      ['Ann Lee a@b.co Smith', { customList: ['Smith'] }],
      ['ann.lee@ex.org', { customList: ['ann', 'lee'] }],
      ['a b c', { customList: ['a b', 'b c'] }],
      ['John Smith and Smith', { customList: ['smith'] }],
      ['https://ex.org/?to=ann@ex.org', {}],
    ];
    for (const [text, opts] of cases) {
      const short = R.findMatches(text, opts);
      assert.ok(short.length > 0, text);
      const long = R.findMatches(pad + text + pad, opts).map((m) => ({ ...m, start: m.start - pad.length, end: m.end - pad.length }));
      assert.deepEqual(long, short, text);
    }
  });
  test('a text of 8 Mi units or more is resolved in parts with the same matches', () => {
    const unit = 'Ann Lee a@b.co 555-123-4567 Smith\n';
    const one = R.findSpans(unit, { customList: ['Smith'] });
    assert.ok(one.start.length >= 3);
    const copies = Math.ceil((8.5 * 2 ** 20) / unit.length);
    const all = R.findSpans(unit.repeat(copies), { customList: ['Smith'] });
    assert.equal(all.start.length, copies * one.start.length);
    for (let c = 0, j = 0; c < copies; c++) {
      for (let i = 0; i < one.start.length; i++, j++) {
        if (all.start[j] !== one.start[i] + c * unit.length || all.end[j] !== one.end[i] + c * unit.length || all.type[j] !== one.type[i]) {
          assert.fail(`match ${j} of copy ${c}: ${all.start[j]}-${all.end[j]} ${all.type[j]}`);
        }
      }
    }
  });
});
