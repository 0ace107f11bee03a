// Prompt scope highlighter: marks the words of a prompt that widen or
// narrow what an agent may do. Pure; see engines/prerun.js.

import { IntList, asText, isAlpha, isDigit, isEOL, isWS, isWordChar, lineAt, lineStarts, scratchI32, scratchRun, scratchU8, stableSortByStart } from './prerun-text.js';
import { checkShell } from './prerun-terminal.js';
import { check as checkSql } from './prerun-sql.js';
import { maskPrompt } from './prerun-prompt-mask.js';
import { PROMPT_CATEGORIES } from './prerun-prompt-categories.js';
import { onlyTalkedAbout } from './prerun-prompt-verbs.js';

export { PROMPT_CATEGORIES };

const PROMPT_GROUP_OF = { irreversible: 'red', external: 'red', scope: 'amber', assumption: 'amber', decision: 'amber', discretion: 'amber', quantity: 'amber', constraint: 'grey' };
const ABBREVIATIONS = new Set(['e.g', 'i.e', 'eg', 'ie', 'etc', 'vs', 'approx', 'cf', 'dr', 'mr', 'mrs', 'ms', 'no', 'st', 'jr', 'sr']);
const NEG_FILLERS = new Set(['ever', 'even', 'any', 'to', 'be', 'been', 'being', 'also', 'again', 'accidentally', 'directly', 'automatically', 'manually', 'just', 'simply', 'actually', 'yet', 'ourselves', 'yourself']);
const NO_MODIFIERS = new Set(['prod', 'production', 'more', 'further', 'other', 'new', 'direct', 'manual', 'automatic', 'auto', 'force', 'forced', 'git', 'db', 'database', 'schema', 'data', 'live', 'public', 'remote', 'hard', 'mass', 'bulk']);
const NEGATORS = new Set(['no', 'not', 'never', 'without', 'cannot', "don't", 'dont', 'don\u2019t', "mustn't", 'mustnt', 'mustn\u2019t', 'avoid', 'avoiding', 'refrain', 'forbid', 'forbidden', 'prohibited']);
// Phrases that negate what follows them («Under no circumstances drop …»).
const NEG_PHRASE = /(?:under no circumstances?|in no (?:case|event)|at no (?:time|point)|by no means|on no account|refrain from)\s*,?\s*$/i;
const ASIDE_NEGATORS = new Set(['not', 'never', "don't", 'dont', 'don\u2019t', "mustn't", 'mustnt', 'mustn\u2019t', 'cannot']);

// Commands in code spans and fences are read for what they do: each red
// command becomes a red mark on its risky word (destroys or rewrites:
// Hard to undo; reaches another machine: Reaches outside).
function codeFindings(src, code, starts) {
  const out = [];
  // What each distinct code text says, read once (a prompt that shows the
  // same command many times checks it once): its red marks, relative to it.
  const said = new Map();
  for (const region of code) {
    const text = src.slice(region.start, region.end);
    const sql = isSql(src, region.start, text);
    let marks = said.get((sql ? 'q' : 's') + text);
    if (!marks) {
      marks = sql ? sqlMarks(text) : redMarks(text);
      if (said.size < CODE_TEXTS_MAX) said.set((sql ? 'q' : 's') + text, marks);
    }
    for (const m of marks) {
      const a = region.start + m.start, b = region.start + m.end;
      const cat = m.cat;
      out.push({
        sev: cat.sev, cat: cat.id, catName: cat.name, group: PROMPT_GROUP_OF[cat.id], label: m.label,
        why: m.why, sentence: m.sentence, start: a, end: b, line: lineAt(starts, a),
        spans: [{ start: a, end: b }],
      });
    }
  }
  return out;
}
const CODE_TEXTS_MAX = 4096;

// The red marks of one code text, offsets relative to it.
function redMarks(text) {
  const marks = [];
  for (const f of checkShell(text).findings) {
    if (f.sev !== 'block') continue;
    const cat = PROMPT_CATEGORIES[f.kind === 'network' ? 1 : 0];
    const a = f.tokenStart !== undefined ? f.tokenStart : f.start;
    const b = f.tokenEnd !== undefined ? f.tokenEnd : f.end;
    if (!(b > a)) continue;
    marks.push({ cat, start: a, end: b, label: text.slice(a, b).toLowerCase(), why: `${cat.why} The command: ${f.why}`, sentence: f.command || text.trim() });
  }
  return marks;
}

// Code in a fence marked as SQL, or that opens with a T-SQL statement, is
// read by the T-SQL verifier; other code by the terminal rater.
const SQL_FENCE = /^[ \t]{0,3}(?:`{3,}|~{3,})[ \t]*(?:sql|tsql|t-sql|mssql|sqlserver|plsql|pgsql|postgres(?:ql)?|mysql|sqlite)\b/i;
const SHELL_FENCE = /^[ \t]{0,3}(?:`{3,}|~{3,})[ \t]*(?:sh|bash|zsh|shell|console|terminal|powershell|ps1|pwsh|fish|cmd)\b/i;
const SQL_OPENING = /^\s*(?:SELECT|INSERT|UPDATE|DELETE|MERGE|DROP|ALTER|CREATE|TRUNCATE|EXEC|EXECUTE|DECLARE|WITH|USE|GRANT|REVOKE|DENY|BACKUP|RESTORE|DBCC|SET|BEGIN)\b/;
const SQL_OPENING_ANY_CASE = /^\s*(?:select|insert\s+into|update\s+\S+\s+set|delete\s+from|merge\s+into|drop\s+(?:table|view|database|index|procedure|proc|function|schema|trigger)|alter\s+(?:table|view|database|procedure|proc|function)|truncate\s+table|create\s+(?:table|view|index|procedure|proc|function|trigger))\b/i;
function isSql(src, start, text) {
  if (start > 0 && src.charCodeAt(start - 1) !== 96) {
    // the fence's opening line
    let e = start - 1;
    if (src.charCodeAt(e) === 10 && src.charCodeAt(e - 1) === 13) e--;
    let b = e;
    while (b > 0 && !isEOL(src.charCodeAt(b - 1)) && e - b < 200) b--;
    const line = src.slice(b, e);
    if (SQL_FENCE.test(line)) return true;
    if (SHELL_FENCE.test(line)) return false;
  }
  const head = text.slice(0, 200);
  return SQL_OPENING.test(head) ? !/^\s*(?:SET|USE|WITH|BEGIN|GRANT)\s+-/.test(head) : SQL_OPENING_ANY_CASE.test(head);
}

// The red marks of SQL: each write the verifier finds, on its keyword.
function sqlMarks(text) {
  const marks = [];
  const cat = PROMPT_CATEGORIES[0];
  for (const f of checkSql(text).findings) {
    if (f.sev !== 'block') continue;
    const a = f.keywordStart !== undefined ? f.keywordStart : f.start;
    const b = f.keywordEnd !== undefined ? f.keywordEnd : f.end;
    if (!(b > a)) continue;
    let ls = a, le = a;
    while (ls > 0 && text.charCodeAt(ls - 1) !== 59 && !isEOL(text.charCodeAt(ls - 1))) ls--;
    while (le < text.length && text.charCodeAt(le) !== 59 && !isEOL(text.charCodeAt(le))) le++;
    marks.push({ cat, start: a, end: b, label: text.slice(a, b).toLowerCase(), why: `${cat.why} The SQL: ${f.why}`, sentence: text.slice(ls, le).trim() || text.trim() });
  }
  return marks;
}

// Adds [s, e) to the sentences `out`, trimmed, unless only bullets are left.
function addSentence(masked, out, s, e) {
  while (s < e && isWS(masked.charCodeAt(s))) s++;
  while (e > s && isWS(masked.charCodeAt(e - 1))) e--;
  if (s >= e) return;
  let onlyBullets = true;
  for (let i = s; i < e; i++) {
    const c = masked.charCodeAt(i);
    if (!(c === 45 || c === 42 || c === 0x2022 || isDigit(c) || c === 46 || c === 41 || isWS(c))) { onlyBullets = false; break; }
  }
  if (onlyBullets) return;
  out.push(s); // the sentence's text is masked.slice(start, end), taken only where needed
  out.push(e);
}

// Sentences as [start, end) pairs of offsets, in order; between two
// sentences there is always a line end or a blank.
function sentences(masked) {
  const n = masked.length;
  const out = new IntList();
  let segStart = 0;
  let i = 0;
  while (i < n) {
    const c = masked.charCodeAt(i);
    if (isEOL(c)) { addSentence(masked, out, segStart, i); segStart = i + 1; i++; continue; }
    if (c === 46 || c === 33 || c === 63) {
      let j = i;
      while (j < n) { const d = masked.charCodeAt(j); if (d === 46 || d === 33 || d === 63) j++; else break; }
      if (j < n && !isWS(masked.charCodeAt(j))) { i = j; continue; }
      if (j - i === 1 && c === 46) {
        // the last letters-and-dots word of up to 12 characters before it
        let k = i;
        while (k > segStart && i - k < 12) {
          const d = masked.charCodeAt(k - 1);
          if (isAlpha(d) || d === 46) k--; else break;
        }
        while (k < i && !isAlpha(masked.charCodeAt(k))) k++;
        if (k < i) {
          const word = masked.slice(k, i).toLowerCase();
          let m = j;
          while (m < n && m - j < 39 && (masked.charCodeAt(m) === 32 || masked.charCodeAt(m) === 9)) m++;
          const nc = m < n ? masked.charCodeAt(m) : 0;
          if (ABBREVIATIONS.has(word) && nc >= 97 && nc <= 122) { i = j; continue; }
        }
      }
      addSentence(masked, out, segStart, j);
      segStart = j;
      i = j;
      continue;
    }
    i++;
  }
  addSentence(masked, out, segStart, n);
  return out;
}

// The trailing run of word characters and apostrophes ending at e.
function trailingWord(s, lo, e) {
  let k = e;
  while (k > lo) {
    const c = s.charCodeAt(k - 1);
    if (isWordChar(c) || c === 39 || c === 0x2019) k--; else break;
  }
  return k;
}
function trimEndTo(s, lo, e) { while (e > lo && isWS(s.charCodeAt(e - 1))) e--; return e; }
function endsWithNegator(s, lo, e, set) {
  e = trimEndTo(s, lo, e);
  const k = trailingWord(s, lo, e);
  return k < e && set.has(s.slice(k, e).toLowerCase());
}

// The word ending at t is «no» followed by a comma, stop or dash (an
// answer), or the «not» of «why not» (a suggestion): neither negates.
function answerNo(masked, lo, t) {
  const k = trailingWord(masked, lo, t);
  // («Why not delete it?» suggests it)
  if (t - k === 3 && masked.slice(k, t).toLowerCase() === 'not') {
    const b = trimEndTo(masked, lo, k);
    const j = trailingWord(masked, lo, b);
    return b - j === 3 && masked.slice(j, b).toLowerCase() === 'why';
  }
  if (t - k !== 2 || masked.slice(k, t).toLowerCase() !== 'no') return false;
  const c = masked.charCodeAt(t);
  return c === 44 || c === 46 || c === 33 || c === 59 || c === 58 || c === 0x2014 || c === 45;
}

function negated(masked, sStart, phraseStart, negEnds) {
  let e = phraseStart;
  let fillers = 0;
  for (let round = 0; round < 12; round++) {
    const t = trimEndTo(masked, sStart, e);
    // («No,» answering a question does not negate what follows it)
    if (endsWithNegator(masked, sStart, t, NEGATORS) && !answerNo(masked, sStart, t)) return true;
    if (negEnds[t]) return true;
    // The next item of a negated list («Do not delete, rename, or move …»).
    if (t > sStart && masked.charCodeAt(t - 1) === 44 && negEnds[trimEndTo(masked, sStart, t - 1)]) return true;
    if (NEG_PHRASE.test(masked.slice(Math.max(sStart, t - 40), t))) return true;
    // ends with the word or / nor
    {
      let k = t;
      while (k > sStart && isWordChar(masked.charCodeAt(k - 1))) k--;
      const w = masked.slice(k, t).toLowerCase();
      if (k < t && (w === 'or' || w === 'nor')) {
        let b = k;
        while (b > sStart) { const c = masked.charCodeAt(b - 1); if (isWS(c) || c === 44) b--; else break; }
        return negEnds[b] === 1;
      }
    }
    let w = null;
    let wStart = t;
    {
      let k = t;
      while (k > sStart && isAlpha(masked.charCodeAt(k - 1))) k--;
      if (k < t && (k === sStart || isWS(masked.charCodeAt(k - 1)))) { w = masked.slice(k, t).toLowerCase(); wStart = k; }
    }
    if (w !== null && NO_MODIFIERS.has(w)) {
      const b = trimEndTo(masked, sStart, wStart);
      const k = trailingWord(masked, sStart, b);
      if (k < b && masked.slice(k, b).toLowerCase() === 'no') return true;
    }
    if (w !== null && NEG_FILLERS.has(w) && fillers < 3) { fillers++; e = wStart; continue; }
    if (t > sStart && masked.charCodeAt(t - 1) === 44) {
      // a comma aside: «, under any circumstances,»
      let j = t - 1;
      let found = -1;
      while (j > sStart) {
        const c = masked.charCodeAt(j - 1);
        if (c === 44) { found = j - 1; break; }
        if (c === 46 || c === 59 || c === 58 || c === 33 || c === 63 || c === 10) break;
        if (!isWS(c) && (t - 1) - (j - 1) > 60) break;
        j--;
      }
      if (found >= 0) {
        let b = found + 1;
        while (b < t - 1 && isWS(masked.charCodeAt(b))) b++;
        const bodyLen = (t - 1) - b;
        const segLen = (t - 1) - (found + 1);
        if (segLen >= 1 && bodyLen <= 60 && endsWithNegator(masked, sStart, found, ASIDE_NEGATORS)) return true;
      }
      if (fillers > 0) { e = t - 1; continue; }
    }
    return false;
  }
  return false;
}

function onlyInCompound(masked, s, e) {
  if (s > 0 && masked.charCodeAt(s - 1) === 45) return true;
  if (e < masked.length && masked.charCodeAt(e) === 45) return true;
  // "read" followed by white space or underscores within the 12 characters before
  const lo = Math.max(0, s - 12);
  let k = s;
  while (k > lo) { const c = masked.charCodeAt(k - 1); if (isWS(c) || c === 95) k--; else break; }
  if (k === s || k - 4 < lo) return false;
  if (masked.slice(k - 4, k).toLowerCase() !== 'read') return false;
  return k - 4 === 0 || !isWordChar(masked.charCodeAt(k - 5));
}

// The categories' patterns with groups that do not capture, for searching:
// a match then makes no text per group (the exported patterns stay as they
// are).
const SEARCH_RE = PROMPT_CATEGORIES.map((c) => new RegExp(c.re.source.replace(/\((?!\?)/g, '(?:'), c.re.flags));
const SCOPE = 2;

// The matches of `re` in each sentence (the list of pairs `sents`), as if
// each sentence were searched alone, as flat triples (sentence, start, end)
// in order. One search runs
// over the whole text: the text beside a sentence is a line end or a blank
// (or nothing), so \b and look-aheads answer at its edges as they would
// alone, and a search that reaches a sentence unhindered tries the same
// places in it and finds the same matches. A match that reaches across a
// sentence's edge (\s takes a line end) is not one the sentence alone could
// give: each sentence it touches is searched alone instead.
function sentenceMatches(re, masked, sentList) {
  const out = new IntList();
  const sents = sentList.a;
  const S = sentList.n >> 1;
  let k = 0, alone = -1; // alone: the last sentence searched alone
  re.lastIndex = 0;
  let m;
  while ((m = re.exec(masked)) !== null) {
    const a = m.index, b = re.lastIndex;
    if (b === a) { re.lastIndex++; continue; }
    while (k < S && sents[2 * k + 1] <= a) k++;
    if (k === S) break;
    if (b <= sents[2 * k]) continue; // between two sentences
    if (a >= sents[2 * k] && b <= sents[2 * k + 1]) {
      if (k !== alone) { out.push(k); out.push(a); out.push(b); }
      continue;
    }
    for (; k < S && sents[2 * k] < b; k++) {
      if (k === alone) continue;
      while (out.n && out.a[out.n - 3] === k) out.n -= 3;
      searchAlone(re, masked, k, sents[2 * k], sents[2 * k + 1], out);
      alone = k;
    }
    k--; // the last sentence touched: its later matches are in already
    re.lastIndex = b;
  }
  return out;
}

function searchAlone(re, masked, k, s, e, out) {
  const part = masked.slice(s, e);
  re.lastIndex = 0;
  let m;
  while ((m = re.exec(part)) !== null) {
    if (re.lastIndex === m.index) { re.lastIndex++; continue; }
    out.push(k);
    out.push(s + m.index);
    out.push(s + re.lastIndex);
  }
}

// «only» in any case.
function isOnly(s, a, b) {
  return b - a === 4 && (s.charCodeAt(a) | 32) === 111 && (s.charCodeAt(a + 1) | 32) === 110 &&
    (s.charCodeAt(a + 2) | 32) === 108 && (s.charCodeAt(a + 3) | 32) === 121;
}

// The distinct lower-cased texts of the n / 2 spans (flat start, end pairs), in
// the order they first show, joined. A span of plain ASCII that spells one
// of the last few labels again is not sliced.
function labelsOf(src, pairs, n) {
  const labels = [];
  const seen = new Set();
  for (let i = 0; i < n; i += 2) {
    const a = pairs[i], b = pairs[i + 1];
    if (spellsRecent(src, a, b, labels)) continue;
    const l = src.slice(a, b).toLowerCase();
    if (!seen.has(l)) { seen.add(l); labels.push(l); }
  }
  return labels.join(', ');
}
function spellsRecent(src, a, b, labels) {
  for (let j = labels.length - 1; j >= 0 && j >= labels.length - 8; j--) {
    const l = labels[j];
    if (l.length !== b - a) continue;
    let i = 0;
    for (; i < l.length; i++) {
      let c = src.charCodeAt(a + i);
      if (c >= 128) return false;
      if (c >= 65 && c <= 90) c += 32;
      if (c !== l.charCodeAt(i)) break;
    }
    if (i === l.length) return true;
  }
  return false;
}

export function checkPrompt(text) {
  const src = asText(text);
  try {
    return scratchRun(checkPromptImpl, src);
  } catch {
    return { verdict: 'warn', findings: [{ sev: 'warn', cat: 'discretion', catName: 'Open discretion', group: 'amber', label: 'not checked', why: 'This check could not finish reading the prompt; read it before sending.', sentence: '', start: 0, end: 0, line: 1, spans: [] }], marks: 0, markLines: 0, lines: src ? lineStarts(src).length : 0 };
  }
}

function checkPromptImpl(src) {
  const { masked, code } = maskPrompt(src);
  const sentList = sentences(masked);
  const sents = sentList.a;
  const S = sentList.n >> 1;
  const starts = lineStarts(src);
  const findings = codeFindings(src, code, starts);
  const C = PROMPT_CATEGORIES.length;
  const lists = SEARCH_RE.map((re) => sentenceMatches(re, masked, sentList));
  const found = lists.map((l) => l.a), count = lists.map((l) => l.n);
  const at = new Int32Array(C); // per category, the next triple to read
  // Ends and starts of negated red marks, by offset (made only when there is
  // a red mark). Each sentence asks only about offsets inside itself, which
  // no other sentence's marks reach.
  const hasRed = count[0] > 0 || count[1] > 0;
  const negEnds = hasRed ? scratchU8(masked.length + 1) : null;
  const negStarts = hasRed ? scratchU8(masked.length + 1) : null;
  // Spans of one sentence as flat start, end pairs: those taken so far
  // (disjoint, sorted by start) and those one category keeps. No sentence
  // has more spans than the search found, so the arrays are made once.
  let most = 0;
  for (const c of count) most += c / 3;
  let taken = scratchI32(2 * most), merged = scratchI32(2 * most);
  const kept = scratchI32(2 * most);
  const [f0, f1] = found, [n0, n1] = count;
  for (;;) {
    // the next sentence with a match of any category
    let k = S;
    for (let c = 0; c < C; c++) if (at[c] < count[c] && found[c][at[c]] < k) k = found[c][at[c]];
    if (k === S) break;
    const sStart = sents[2 * k];
    // Red candidates in order of start (Hard to undo first on a tie). A
    // negation claims the whole span it covers: a mark that overlaps a
    // negated one («Never force-push to main») is negated with it.
    let negUpTo = -1;
    for (let i0 = at[0], i1 = at[1]; ;) {
      const has0 = i0 < n0 && f0[i0] === k, has1 = i1 < n1 && f1[i1] === k;
      if (!has0 && !has1) break;
      let a, b;
      if (has0 && (!has1 || f0[i0 + 1] <= f1[i1 + 1])) { a = f0[i0 + 1]; b = f0[i0 + 2]; i0 += 3; } else { a = f1[i1 + 1]; b = f1[i1 + 2]; i1 += 3; }
      if (a < negUpTo || negated(masked, sStart, a, negEnds)) {
        negEnds[b] = 1;
        negStarts[a] = 1;
        if (b > negUpTo) negUpTo = b;
      }
    }
    let nTaken = 0;
    let sentenceText = null;
    for (let c = 0; c < C; c++) {
      const f = found[c], nf = count[c];
      let i = at[c];
      if (i >= nf || f[i] !== k) continue;
      let nKept = 0;
      let p = 0;
      for (; i < nf && f[i] === k; i += 3) {
        const a = f[i + 1], b = f[i + 2];
        while (p < nTaken && taken[p + 1] <= a) p += 2;
        if (p < nTaken && taken[p] < b) continue;
        if (c === SCOPE && isOnly(masked, a, b) && onlyInCompound(masked, a, b)) continue;
        if (c <= 1 && (negStarts[a] || onlyTalkedAbout(masked, sStart, sents[2 * k + 1], a, b))) continue;
        kept[nKept++] = a;
        kept[nKept++] = b;
      }
      at[c] = i;
      if (!nKept) continue;
      // merge the kept spans into the taken ones (both sorted and disjoint)
      let nMerged = 0;
      for (let x = 0, y = 0; x < nTaken || y < nKept;) {
        const z = y >= nKept || (x < nTaken && taken[x] <= kept[y]);
        merged[nMerged++] = z ? taken[x++] : kept[y++];
        merged[nMerged++] = z ? taken[x++] : kept[y++];
      }
      [taken, merged] = [merged, taken];
      nTaken = nMerged;
      const cat = PROMPT_CATEGORIES[c];
      if (sentenceText === null) sentenceText = src.slice(sStart, sents[2 * k + 1]);
      const spans = new Array(nKept >> 1);
      for (let x = 0; x < nKept; x += 2) spans[x >> 1] = { start: kept[x], end: kept[x + 1] };
      findings.push({
        sev: cat.sev, cat: cat.id, catName: cat.name, group: PROMPT_GROUP_OF[cat.id], label: labelsOf(src, kept, nKept), why: cat.why,
        sentence: sentenceText, start: kept[0], end: kept[nKept - 1], line: lineAt(starts, kept[0]),
        spans,
      });
    }
  }
  stableSortByStart(findings);
  let verdict = 'ok';
  for (const f of findings) { if (f.sev === 'block') { verdict = 'block'; break; } if (f.sev === 'warn') verdict = 'warn'; }
  let marks = 0, markLines = 0;
  const lineMarked = scratchU8(starts.length + 1);
  for (const f of findings) {
    for (const s of f.spans) {
      marks++;
      const l = lineAt(starts, s.start);
      if (!lineMarked[l]) { lineMarked[l] = 1; markLines++; }
    }
  }
  return { verdict, findings, marks, markLines, lines: src.length ? starts.length : 0 };
}
