// The linear forms of the detectors whose written patterns backtrack without
// bound give exactly the written patterns' hits, on every generated input
// small enough for the written patterns to finish.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  emails, walk, personIdsByKeyword, ADDRESS_WRITTEN, ADDRESS_LINEAR, nameTokens, names,
  ips, ip6Valid, IP4_WRITTEN, IP6_WRITTEN, phones, cards, luhnValid, phraseFinder, phraseHits, foldCase,
} from '../../dist/engines/redactor-detectors.js';
import { fitRows, findTextTables, scanTextTables, pipeRuler } from '../../dist/engines/result-tables.js';
import { WORD, INITIAL, PARTICLE_WORD, OTHER } from '../../dist/engines/redactor-names.js';
import { PARTICLES, ABBREVIATIONS, CAPITAL_PREFIXES } from '../../dist/engines/redactor-words.js';
import { rng, inputs } from './redact-inputs.mjs';

function spans(re, t, group) {
  const out = [];
  walk(re, t, (m) => {
    const e = m.index + m[0].length;
    out.push(group ? { start: e - m[group].length, end: e } : { start: m.index, end: e });
  });
  return out;
}

describe('linear forms equal the written patterns', () => {
  test('email hand scan', () => {
    const written = /\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b/gi;
    const parts = ['a', 'B', 'z', '1', '.', '@', '-', '_', '%', '+', ' ', 'com', '.org', 'é', '!', '@b.cd'];
    let n = 0;
    for (const t of inputs(parts, 60000, 12, 1)) {
      assert.deepEqual(emails(t), spans(written, t), JSON.stringify(t));
      n += emails(t).length;
    }
    assert.ok(n > 1000, 'the inputs hold many addresses');
  });

  test('street address with its unit part', () => {
    const written = new RegExp(ADDRESS_WRITTEN, 'gi');
    const linear = new RegExp(ADDRESS_LINEAR, 'gi');
    const parts = ['12 ', '1', ' ', '  ', '\t', ',', ', ', 'N ', 'N. ', 'Main ', 'Main', '5th ', 'St', 'Ave', ' St', '.', ' Apt', 'Apt ', '#', '4b', '-', 'x', "O'", '\n'];
    let n = 0;
    for (const t of inputs(parts, 80000, 14, 2)) {
      const a = spans(linear, t);
      assert.deepEqual(a, spans(written, t), JSON.stringify(t));
      n += a.length;
    }
    assert.ok(n > 500, 'the inputs hold many addresses');
  });

  test('person ids after PersonId and person id', () => {
    const written = [/\bPersonId\s*[:=]?\s*#?\s*(\d+)\b/gi, /\bperson\s+id\s*[:=]?\s*#?\s*(\d+)\b/gi];
    const parts = ['PersonId', 'personid', 'person', 'PERSON', ' id', 'Id', ' ', '\u00a0', ':', '=', '#', '4', '42', 'x', '_', '\n'];
    let n = 0;
    for (const t of inputs(parts, 40000, 10, 3)) {
      for (const k of [0, 1]) {
        const a = personIdsByKeyword(k, t);
        assert.deepEqual(a, spans(written[k], t, 1), `${k} ${JSON.stringify(t)}`);
        n += a.length;
      }
    }
    assert.ok(n > 1000, 'the inputs hold many ids');
  });
});

// Person-name tokens as first written: patterns tried at each letter that
// no letter stands before. A capital is \p{Lu}; a small letter \p{Ll} or a
// combining mark of U+0300 to U+036F, which goes with the letter before.
const LETTER = '\\p{Lu}\\p{Ll}\\u0300-\\u036f';
const SMALL = '[\\p{Ll}\\u0300-\\u036f]';
const at = (src) => new RegExp(src, 'uy');
const T = {
  letter: new RegExp(`[${LETTER}]`, 'u'),
  glued: at(`[${LETTER}]+`),
  small: at(`${SMALL}+`),
  initials: at('\\p{Lu}\\.(?:\\p{Lu}\\.)*'),
  word: at(`\\p{Lu}${SMALL}*`),
  prefixed: at(`\\p{Lu}${SMALL}+`),
  parts: at(`(?:['\u2019-]\\p{Lu}?${SMALL}+)*`),
};
function stick(re, t, i) {
  re.lastIndex = i;
  return re.exec(t) ? re.lastIndex : i;
}
function tokensWritten(t) {
  const out = [];
  const isLetter = (i) => i >= 0 && i < t.length && T.letter.test(t[i]);
  for (let i = 0; i < t.length; i++) {
    if (!isLetter(i) || isLetter(i - 1)) continue;
    let e, kind;
    if (/\d/.test(t[i - 1] || '')) {
      e = stick(T.glued, t, i); kind = OTHER;
    } else if (/^\p{Lu}$/u.test(t[i]) && t[i + 1] === '.') {
      e = stick(T.initials, t, i);
      kind = isLetter(e) || (e - i > 2 && ABBREVIATIONS.includes(t.slice(i, e).replace(/\./g, '').toLowerCase())) ? OTHER : INITIAL;
    } else if (/^\p{Lu}$/u.test(t[i])) {
      e = stick(T.word, t, i);
      if (e - i <= 4 && CAPITAL_PREFIXES.includes(t.slice(i, e).toLowerCase()) && t.slice(e, e + 2).match(/^\p{Lu}[\p{Ll}\u0300-\u036f]/u)) e = stick(T.prefixed, t, e);
      e = stick(T.parts, t, e);
      kind = WORD;
      if (isLetter(e)) { e = stick(T.glued, t, e); kind = OTHER; }
    } else {
      e = stick(T.small, t, i);
      if (!(e - i <= 4 && !isLetter(e) && PARTICLES.includes(t.slice(i, e)))) { i = e - 1; continue; }
      kind = PARTICLE_WORD;
    }
    out.push({ start: i, end: e, kind });
    i = e - 1;
  }
  return out;
}

describe('hand scans equal the written patterns', () => {
  test('IP addresses tried only near their full stops and colons', () => {
    const parts = ['1', '12', '255', '256', '0', 'a', 'F', 'fe80', 'g', '.', ':', '::', ' ', '-', '_', '1.2.3.4', '::1', 'x', '\n'];
    let n = 0;
    for (const t of inputs(parts, 60000, 14, 5)) {
      const six = spans(IP6_WRITTEN, t).filter((h) => ip6Valid(t, h.start, h.end));
      assert.deepEqual(ips(t), [...spans(IP4_WRITTEN, t), ...six], JSON.stringify(t));
      n += ips(t).length;
    }
    assert.ok(n > 5000, 'the inputs hold many addresses');
  });
  test('phone and card checks read the digits in place', () => {
    // As first written: the digits of the hit as a string.
    const digitsOf = (s) => s.replace(/\D+/g, '');
    const apart = (t, h) => !/\d/.test(t[h.start - 1] || '') && !/\d/.test(t[h.end] || '');
    const phoneOk = (t, h) => {
      let d = digitsOf(t.slice(h.start, h.end));
      if (d.length === 11 && d[0] === '1') d = d.slice(1);
      return apart(t, h) && d.length === 10;
    };
    const cardOk = (t, h) => {
      const d = digitsOf(t.slice(h.start, h.end));
      return apart(t, h) && d.length >= 13 && d.length <= 19 && '23456'.includes(d[0]) && luhnValid(d);
    };
    const PHONE = /(?:\+1[-.\s]*)?(?:\(?\d{3}\)?[-.\s]*)\d{3}[-.\s]*\d{4}\b/g;
    const CARD = /\b(?:\d[ \t-]?){13,19}\b/g;
    const parts = ['1', '4', '5', '555', '4111', '1111', '79927398713', ' ', '-', '.', '(', ')', '+1', '\t', 'x', '42424242'];
    let n = 0;
    for (const t of inputs(parts, 40000, 12, 6)) {
      const p = phones(t), c = cards(t);
      assert.deepEqual(p, spans(PHONE, t).filter((h) => phoneOk(t, h)), JSON.stringify(t));
      assert.deepEqual(c, spans(CARD, t).filter((h) => cardOk(t, h)), JSON.stringify(t));
      n += p.length + c.length;
    }
    assert.ok(n > 1000, 'the inputs hold many numbers');
  });
  test('terms found in the text itself as in the folded text', () => {
    // Dotless i and long s fold to ASCII letters; the Kelvin sign and the
    // sharp s do not fold to one ASCII letter.
    const parts = ['a', 'A', 'b', 's', 'S', 'i', 'I', '\u0131', '\u017f', '\u212a', 'k', '\u00df', '\u00e9', '\u00c9', ' ', '.', '-', '1', '(', '\n'];
    const terms = ['a', 'AB', 'sa', 'is', 'k', 'a b', 'a.b', 'a-', '(a', '\u00e9a', 'ss', '\u0131s', ' ', 'x*', 'a|b', '[a]', '\\'];
    let n = 0;
    for (const t of inputs(parts, 20000, 12, 7)) {
      const find = phraseFinder(t), folded = foldCase(t);
      for (const term of terms) {
        const hits = find(term);
        assert.deepEqual(hits, phraseHits(t, folded, term), `${JSON.stringify(term)} in ${JSON.stringify(t)}`);
        n += hits.length;
      }
    }
    assert.ok(n > 5000, 'the inputs hold many hits');
  });
  test('person-name tokens', () => {
    // Letters of many scripts and the marks that go with them; words glued
    // to numbers, name prefixes, products and abbreviations.
    const parts = ['A', 'Ann', 'b', 'Mc', 'Do', 'De', 'Shawn', '.', "'", '\u2019', '-', 'Lee', 'X', ' ', 'O', "'Neil", '-Smith', '-a', '\u00e9', '\u00c9',
      'Zo\u00eb', 'Nu\u00f1ez', '\u0141ucja', 'e\u0301', '\u00df', '\n', '1', '5K', 'Z.', 'J.R.', 'U.S.', 'aB', 'van', 'de', 'la', 'Pro', 'RMS', 'YouTube'];
    let n = 0;
    for (const t of inputs(parts, 60000, 12, 4)) {
      const hand = [];
      nameTokens(t, (start, end, kind) => { hand.push({ start, end, kind }); });
      assert.deepEqual(hand, tokensWritten(t), JSON.stringify(t));
      n += hand.length;
    }
    assert.ok(n > 100000, 'the inputs hold many tokens');
  });
});

// Fitting records to the header width, as first written: each record walks
// the records after it to see how far joining them can go, and a wide
// comma record folds its fields one splice at a time.
function fitRowsWalked(records, W, delimiter) {
  const ID_RE = /^\s*-?\d+\s*$/;
  const idColumn = W >= 2 && records.some((r) => r.length === W) && records.every((r) => r.length !== W || ID_RE.test(r[0]));
  const startsRow = (r) => idColumn && ID_RE.test(r[0]);
  const rows = [], spill = [];
  let fixed = 0;
  for (let i = 0; i < records.length;) {
    const rec = records[i], at = rows.length;
    if (rec.length > W) {
      const row = rec.slice();
      if (delimiter === ',') {
        let folded = false;
        for (let k = row.length - 1; k >= 1 && row.length > W; k--) {
          if (row[k].startsWith(' ')) {
            row[k - 1] += ',' + row[k];
            row.splice(k, 1);
            folded = true;
          }
        }
        const E = row.length - W;
        if (E > 0) {
          for (let c = 0; c < W; c++) {
            for (let d = c + 1; d <= Math.min(c + E, W - 1); d++) spill.push({ row: at, col: d, owner: c });
          }
          row.push(row.splice(W - 1).join(delimiter));
        }
        if (folded || E > 0) fixed++;
      }
      rows.push(row);
      i++;
      continue;
    }
    let count = rec.length, last = count === W ? i : -1, j = i + 1;
    while (j < records.length && records[j].length < W && !startsRow(records[j]) && count + records[j].length - 1 <= W) {
      count += records[j].length - 1;
      if (count === W) last = j;
      j++;
    }
    if (last > i) {
      const row = rec.slice();
      for (let k = i + 1; k <= last; k++) {
        const next = records[k], col = row.length - 1;
        row[col] += '\n' + next[0];
        if (!idColumn && col !== 0) spill.push({ row: at, col, owner: 0 });
        for (let f = 1; f < next.length; f++) {
          row.push(next[f]);
          if (!idColumn && row.length - 1 !== f) spill.push({ row: at, col: row.length - 1, owner: f });
        }
      }
      fixed++;
      rows.push(row);
      i = last + 1;
      continue;
    }
    const row = rec.slice();
    if (row.length < W) fixed++;
    while (row.length < W) row.push('');
    rows.push(row);
    i++;
  }
  return { rows, spill, fixed };
}

describe('fitting records in one pass equals the first form', () => {
  test('fitting records to the header width', () => {
    const r = rng(5);
    const pick = (list) => list[Math.floor(r() * list.length)];
    let joined = 0;
    for (let k = 0; k < 20000; k++) {
      const W = 1 + Math.floor(r() * 5);
      const records = [];
      const count = Math.floor(r() * 9);
      for (let i = 0; i < count; i++) {
        const len = 1 + Math.floor(r() * (W + 1));
        const rec = [];
        for (let f = 0; f < len + (r() < 0.2 ? 4 : 0); f++) rec.push(pick(['1', ' 2 ', 'x', '', 'a b', '-3', ' y']) + (f ? f : ''));
        records.push(rec);
      }
      const delimiter = pick(['\t', ',']);
      const want = fitRowsWalked(records, W, delimiter);
      assert.deepEqual(fitRows(records, W, delimiter), want, JSON.stringify([W, delimiter, records]));
      joined += want.rows.length < records.length ? 1 : 0;
    }
    assert.ok(joined > 1000, 'many inputs join records');
  });
});

// Tables inside text as first read: each line copied out and tested by
// pattern, each cell an object.
const DASH_RULER_RE = /^ *-+(?: +-+)+ *$/;
const BORDER_RE = /^\s*\+[-+]+\+?\s*$/;
const FOOTER_RE = /^\s*\(\d+ rows?(?: affected)?\)\s*$/i;
const isBlank = (s) => s.trim() === '';
function trimmedCell(text, s, e) {
  while (s < e && text[s].trim() === '') s++;
  while (e > s && text[e - 1].trim() === '') e--;
  return { text: text.slice(s, e), start: s, end: e };
}

// Cells of a line between unescaped bars, trimmed, with offsets in the text.
function pipeCellsCopied(text, ls, le) {
  const cells = [];
  let s = ls;
  for (let i = ls; i < le; i++) {
    if (text[i] === '\\') { i++; continue; }
    if (text[i] === '|') { cells.push(trimmedCell(text, s, i)); s = i + 1; }
  }
  cells.push(trimmedCell(text, s, le));
  const line = text.slice(ls, le).trim();
  if (line.startsWith('|') && cells.length && cells[0].text === '') cells.shift();
  if (line.endsWith('|') && cells.length && cells[cells.length - 1].text === '') cells.pop();
  return cells;
}

function dashCells(text, ls, le, cuts) {
  return cuts.map((c, k) => {
    const s = Math.min(ls + c, le), e = k + 1 < cuts.length ? Math.min(ls + cuts[k + 1], le) : le;
    return trimmedCell(text, s, e);
  });
}

// Every table in the text: {header: cells, rows: [cells]}, each cell
// {text, start, end}; the search goes on after each table.
function findTextTablesCopied(text, onlyFirstLine) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  const L = starts.length;
  const lineEnd = (k) => (k + 1 < L ? starts[k + 1] - 1 : text.length);
  const line = (k) => text.slice(starts[k], lineEnd(k));
  const tables = [];
  let k = 0;
  if (onlyFirstLine) while (k < L && isBlank(line(k))) k++;
  for (; k + 1 < L; k++) {
    const cur = line(k);
    if (!isBlank(cur)) {
      const next = line(k + 1);
      let table = null, end = k;
      if (cur.includes('|') && !pipeRuler(cur)) {
        // A line with a bar that is no ruler starts a pipe table or nothing.
        const segs = pipeRuler(next);
        if (segs) {
          const header = pipeCellsCopied(text, starts[k], lineEnd(k));
          if (header.length >= 2 && header.length === segs) {
            table = { header, rows: [] };
            end = k + 1;
            for (let r = k + 2; r < L; r++) {
              const row = line(r);
              if (BORDER_RE.test(row)) { end = r; continue; }
              if (isBlank(row) || !row.includes('|')) break;
              end = r;
              if (!pipeRuler(row)) table.rows.push(pipeCellsCopied(text, starts[r], lineEnd(r)));
            }
          }
        }
      } else if (!cur.includes('\t') && DASH_RULER_RE.test(next)) {
        const cuts = [];
        for (let i = 0; i < next.length; i++) if (next[i] === '-' && (i === 0 || next[i - 1] === ' ')) cuts.push(i);
        const header = dashCells(text, starts[k], lineEnd(k), cuts);
        if (header.every((c) => c.text !== '')) {
          table = { header, rows: [] };
          end = k + 1;
          for (let r = k + 2; r < L; r++) {
            const row = line(r);
            if (isBlank(row) || FOOTER_RE.test(row)) break;
            end = r;
            table.rows.push(dashCells(text, starts[r], lineEnd(r), cuts));
          }
        }
      }
      if (table) { tables.push(table); k = end; }
    }
    if (onlyFirstLine) break;
  }
  return tables;
}

describe('reading by position equals reading copied lines', () => {
  test('tables inside text', () => {
    const parts = ['|', ' | ', 'a', 'Ann Lee', '\\|', '---', ':-', '+', '\n', '\n', '\n\n', ' ', '  ', '\t', '-- ---', '(2 rows)', '\u00a0', 'x@y.co', '\r',
      '| a | b |\n', '|---|:-:|\n', '+--+--+\n', 'Name  Email\n', '----  -----\n', ' -- -\n', 'a|b\n'];
    let tables = 0;
    for (const t of inputs(parts, 30000, 16, 6)) {
      for (const first of [false, true]) {
        const want = findTextTablesCopied(t, first);
        assert.deepEqual(findTextTables(t, first), want, JSON.stringify([t, first]));
        tables += want.length;
      }
    }
    assert.ok(tables > 3000, 'many inputs hold tables');
  });
  test('tables inside long texts, read with the lines before the search let go', () => {
    const parts = ['| a | b |\n', '|---|:-:|\n', '| 1 | 2 |\n', 'Name  Email\n', '----  -----\n', 'Ann Lee  a@b.co\n', 'x\n', '\n', '\n\n', '(2 rows)\n', 'a|b\n'];
    let tables = 0;
    for (const t of inputs(parts, 40, 3000, 8)) {
      const want = findTextTablesCopied(t, false);
      assert.deepEqual(findTextTables(t, false), want);
      // Handed over one at a time, the same tables.
      const each = [];
      scanTextTables(t, false, (table) => each.push(table));
      assert.deepEqual(each, scanTextTables(t, false));
      tables += want.length;
    }
    // One table thousands of lines long, between long runs of other lines.
    const long = 'x\n'.repeat(3000) + '| a | b |\n|---|---|\n' + '| 1 | 2 |\n'.repeat(5000) + '\n'.repeat(3000) + 'Name  Email\n----  -----\nAnn  a@b\n';
    assert.deepEqual(findTextTables(long, false), findTextTablesCopied(long, false));
    assert.ok(tables > 1000, 'many inputs hold tables');
  });
});

// Person names do not hang on what stands lines away: each name found in a
// text is found again, at the same place, with other lines around it; and a
// name begins where a token begins.
describe('person names', () => {
  test('the names of a line are the same with other lines around it', () => {
    const stop = new Set(['the', 'church', 'and', 'jr']);
    const starters = new Set(['the', 'today', 'dear']);
    // No closing mark: one opens a sentence after the start of the text, not
    // after a line end.
    const parts = ['Ann', 'Lee', ' ', ' ', 'J.', 'A.', 'Jr', 'Jr.', 'III', 'The', 'Today', 'Church', 'and', 'Dear', '. ', "O'Neil", 'Mary-Jo', 'x', 'B', 'Smith', '?', ',', 'Sr.',
      ', ', '; ', 'Mrs. ', 'Pastor ', 'Thanks, ', 'van ', 'de ', 'Zo\u00eb ', 'Nu\u00f1ez', 'Sunday', 'Hall', 'Camp ', 'PowerPoint', '5K ',
      'Ann Lee ', ' Bob Ray', ' Mary J. Smith', ' The Church', ' Ann Lee Jr.', ' Al Bo Cy Di Ed Fa', ' Al Bo Cy Di Ed Fa Jr A.'];
    const spansOfNames = (t) => { const got = []; names(t, stop, starters, (s, e) => got.push([s, e])); return got; };
    let n = 0;
    for (const line of inputs(parts, 30000, 10, 9)) {
      const alone = spansOfNames(line);
      const starts = new Set();
      nameTokens(line, (s) => starts.add(s));
      for (const [s] of alone) assert.ok(starts.has(s), JSON.stringify(line));
      const pad = 'Visit from the team\n\n';
      const framed = spansOfNames(`${pad}${line}\n\nSee you Sunday.`).map(([s, e]) => [s - pad.length, e - pad.length]);
      assert.deepEqual(framed.filter(([s, e]) => s >= 0 && e <= line.length), alone, JSON.stringify(line));
      n += alone.length;
    }
    assert.ok(n > 10000, 'the inputs hold many names');
  });
});
