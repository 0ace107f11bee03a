// Realistic and hostile inputs for the redaction engines and the result gate,
// shared by the robustness tests and bench/redaction.mjs. Each generator
// returns a text of about n UTF-16 units.

// A small deterministic generator, so a failure names an input that repeats.
export function rng(seed) {
  let s = seed >>> 0;
  return () => { s = (s * 1664525 + 1013904223) >>> 0; return s / 2 ** 32; };
}
// `count` texts, each of up to `maxParts` pieces picked from `parts`.
export function* inputs(parts, count, maxParts, seed) {
  const r = rng(seed);
  for (let k = 0; k < count; k++) {
    let t = '';
    const len = Math.floor(r() * (maxParts + 1));
    for (let i = 0; i < len; i++) t += parts[Math.floor(r() * parts.length)];
    yield t;
  }
}

export function fill(unit, n) {
  if (!unit.length) return '';
  return unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
}

const NOTE = 'Today Sarah Jones (sarah.jones@example.org, 555-123-4567) asked about PersonId: 48213. ' +
  'Pastor Mike said Ann Lee lives at 12 N. Main St., Apt 4b and was born March 3rd, 1971. ' +
  'Her card 4111 1111 1111 1111 and IBAN DE89 3704 0044 0532 0130 00 are on file; see https://vovo.example.org/person/48213 ' +
  'or 192.168.1.10. SSN 078-05-1120, d.o.b. 1/2/1990. Grace Church meets on Sunday in April.\n';

const ROW = (i) => `${i}\tAnn Lee ${i % 97}\tann${i}@example.org\t(555) 123-${String(1000 + (i % 9000))}\t${12 + (i % 900)} Main Street\t1990-01-${String(1 + (i % 28)).padStart(2, '0')}\t${i % 13}.50\tok, "fine"\n`;
function grid(n, header, row) {
  let s = header;
  for (let i = 1; s.length < n; i++) s += row(i);
  return s.slice(0, n);
}

// Prose for the redactor and the gate's text path.
export const TEXT_INPUTS = {
  realistic: (n) => fill(NOTE, n),
  manyNames: (n) => fill('Ann Lee and Bob Ray. ', n),
  manyEmails: (n) => fill('a@b.co ', n),
  manyPhones: (n) => fill('555-123-4567 ', n),
  manyCustom: (n) => fill('Smith ', n),
  emailDots: (n) => fill('a.', n),
  emailDashes: (n) => fill('1-', n),
  atDots: (n) => 'a@' + fill('a.', n - 2),
  atRuns: (n) => fill('a@', n),
  personIdSpaces: (n) => 'PersonId' + fill(' ', n - 8),
  personIdRepeated: (n) => fill('PersonId   person id  #', n),
  addressSpaces: (n) => '1 Main St' + fill(' ', n - 10) + 'x',
  addressWords: (n) => fill('1 Main Oak Elm Pine ', n),
  digits: (n) => fill('1', n),
  digitSpaces: (n) => fill('1 ', n),
  colons: (n) => fill('a:', n),
  doubleColons: (n) => fill('1::', n),
  capitals: (n) => fill('A', n),
  capitalWords: (n) => fill('Ab ', n),
  initials: (n) => fill('A. ', n),
  spaces: (n) => 'x' + fill(' ', n - 2) + 'x',
  months: (n) => 'born ' + fill('Jan 1 ', n - 5),
  urls: (n) => fill('http://', n),
  quotes: (n) => fill('"', n),
  bars: (n) => fill('| a | b |\n|---|---|\n', n),
  dashTables: (n) => fill('Name  Email\n----  -----\nAnn Lee  a@b.co\n\n', n),
  longLine: (n) => fill('abc def ', n).replace(/ /g, '_'),
  blankRun: (n) => fill('\n', n - 1) + 'x',
  // The forms church text adds: names in lists, titles, accents, numbers
  // with a plus, boxes and roads before long runs of spaces, phone words,
  // date labels over lines.
  churchNote: (n) => fill('Thanks, Brenda.\nUshers: Okafor, Chidi; Brennan, Maeve\nMrs. Lindqvist (+44 20 7946 0958, 555-0142x12) ' +
    'lives at PO Box 12 or 3301 County Road 12; DOB\n03.07.1958; SSN 078 05 1120. Zoë Nuñez met Pieter van der Meer in the Fellowship Hall ' +
    'on Palm Sunday; 4111.1111.1111.1111. Read John 3:16 at 10:15:42.\n', n),
  commaNames: (n) => fill('Ab, Cd; ', n),
  titles: (n) => fill('Mrs. ', n),
  particles: (n) => fill('Ab van de ', n),
  accents: (n) => fill('Zo\u00eb Nu\u00f1ez ', n),
  plusDigits: (n) => '+' + fill('1', n - 1),
  plusGroups: (n) => fill('+12 34 ', n),
  boxSpaces: (n) => 'PO Box' + fill(' ', n - 7) + 'x',
  highwaySpaces: (n) => '1 Highway' + fill(' ', n - 10) + 'x',
  phoneWords: (n) => fill('call me 555 0142 ', n),
  bornWords: (n) => fill('born ', n),
  dobLabels: (n) => fill('DOB ', n),
  dobLines: (n) => fill('DOB\n1.2.1990\n', n),
};

// Tables for the grid engine and the gate's grid path.
export const GRID_INPUTS = {
  realistic: (n) => grid(n, 'Id\tName\tEmail\tPhone\tAddress\tBirthDate\tGiving\tNotes\n', ROW),
  realisticCsv: (n) => grid(n, 'Id,Name,Email,Phone,Address,BirthDate,Giving,Notes\n', (i) => ROW(i).replace(/\t/g, ',')),
  oneCell: (n) => 'Notes\n' + fill('a', n - 6),
  oneCellDots: (n) => 'Notes\n' + fill('a.', n - 6),
  oneCellAts: (n) => 'Notes\n' + fill('a@', n - 6),
  oneCellSpaces: (n) => 'Notes\n1' + fill(' ', n - 8) + 'x',
  addressCell: (n) => 'Where\n1 Main' + fill(' Oak', n - 12),
  quotes: (n) => 'a\tb\n' + fill('"', n - 4),
  openQuotes: (n) => grid(n, 'a\tb\n', (i) => `${i}\t"x\n`),
  quotedTabs: (n) => grid(n, 'a\tb\n', (i) => `${i}\t"x\ty"\n`),
  manyColumns: (n) => fill('a\t', n / 2) + '\n' + fill('1\t', n / 2),
  shortRows: (n) => grid(n, 'a,b,c,d\n', () => 'x\n'),
  wideRows: (n) => grid(n, 'a,b\n', () => '1,2,3,4,5,6,7,8\n'),
  foldedFields: (n) => 'a,b\n1' + fill(', x', n - 5),
  // A wide header and a row three times as wide: every column may hold the
  // value of any column before it.
  wideSpill: (n) => 'a,'.repeat(Math.floor(n / 8)) + 'a\n' + fill('x,', n - 2 * Math.floor(n / 8) - 2),
  blankLines: (n) => 'a\tb\n' + fill('\n \n', n - 4) + '1\t2',
};
