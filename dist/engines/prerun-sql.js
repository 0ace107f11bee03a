// T-SQL read-only verifier: the statement scan's findings, the strings run
// as dynamic SQL, and the verdict. Pure; see engines/prerun.js.

import { IntList, LETTER_RE, SPELLINGS_MAX, asText, isWS, lineAt, lineStarts, scratchI32, scratchRun, scratchU8, stableSortByStart } from './prerun-text.js';
import { CV, NOTE, P_COMMA, P_DOT, P_EQ, P_OPEN, P_PLUS, P_SEMI, READ_STARTERS, REMOTE_WORDS, SQL_KEYWORDS, SQL_SEV, T_IDENT, T_NUMBER, T_PUNCT, T_STRING, T_WORD, W, WordSummary, lexSql, matchParens, sEnd, sIsP, sIsVar, sStart, sText, sType, sUpper, sVal, scanWords, sqlTests } from './prerun-sql-scan.js';
import { chainOffsets, parseChains } from './prerun-sql-chains.js';
import { procKind, procWhy } from './prerun-sql-procs.js';
import { assignmentsOf, flowRuns, visibleRun } from './prerun-sql-flow.js';

const EXEC_WHY = {
  procedure: (kw, obj) => `${kw} calls ${obj}, a stored procedure. This check cannot see inside it, so it cannot say whether it writes. Expand it inline to verify.`,
  system: (kw, obj) => `${kw} calls ${obj}, a system procedure. Many sp_ procs change state (sp_rename, sp_configure). This check cannot see inside it.`,
  extended: (kw, obj) => `${kw} calls ${obj}, an extended procedure that works outside the database (file system, shell, registry). This check cannot see what it does.`,
  dynamic: (kw) => `${kw} runs dynamic SQL. This check cannot read what the text holds when it runs. Expand it inline to verify.`,
  context: (kw, obj) => `${kw} AS ${obj || 'USER'} switches the user the rest of this script runs as. It writes nothing by itself; every statement after it is still checked here.`,
};

function sIsNamePart(L, k) { const ty = sType(L, k); return ty === T_WORD || ty === T_IDENT; }

// For each significant position, the position of the last part of the dotted
// name that starts there (right to left, so objectNameAt is O(1)).
function nameLasts(L) {
  const m = L.sig.length;
  const last = scratchI32(m);
  for (let i = m - 1; i >= 0; i--) {
    last[i] = i;
    if (!sIsNamePart(L, i)) continue;
    if (!sIsP(L, i + 1, P_DOT) || sStart(L, i + 1) !== sEnd(L, i)) continue;
    let q = i + 1;
    while (sIsP(L, q + 1, P_DOT) && sStart(L, q + 1) === sEnd(L, q)) q++;
    if (sIsNamePart(L, q + 1) && sStart(L, q + 1) === sEnd(L, q)) last[i] = last[q + 1];
  }
  return last;
}

function objectNameAt(L, i, lasts) {
  if (!sIsNamePart(L, i) || L.s.charCodeAt(sStart(L, i)) === 64) return null;
  const li = lasts()[i];
  let lastPart = sVal(L, li);
  if (lastPart.charCodeAt(0) === 91) lastPart = lastPart.slice(1);
  if (lastPart.charCodeAt(lastPart.length - 1) === 93) lastPart = lastPart.slice(0, -1);
  return { text: sText(L, sStart(L, i), sEnd(L, li)), start: sStart(L, i), end: sEnd(L, li), last: lastPart, next: li + 1 };
}

function execTarget(L, i, lasts) {
  let j = i + 1;
  let skipped = false;
  if (sIsVar(L, j) && sIsP(L, j + 1, P_EQ)) { j += 2; skipped = true; }
  const ty = sType(L, j);
  if (!ty) return { exec: 'unknown' };
  if (!skipped && sUpper(L, j) === 'AS') return { exec: 'context', object: sType(L, j + 1) === T_WORD ? sUpper(L, j + 1) : '' };
  if (sIsP(L, j, P_OPEN) || ty === T_STRING) return { exec: 'dynamic' };
  if (sIsVar(L, j)) return { exec: 'dynamic', object: sVal(L, j), objectStart: sStart(L, j), objectEnd: sEnd(L, j) };
  const name = objectNameAt(L, j, lasts);
  if (!name) return { exec: 'unknown' };
  const up = name.last.toUpperCase();
  const exec = up === 'SP_EXECUTESQL' ? 'dynamic' : up.startsWith('XP_') ? 'extended' : up.startsWith('SP_') ? 'system' : 'procedure';
  return { exec, object: name.text, objectStart: name.start, objectEnd: name.end };
}

// Rightmost range (in start order) that contains an offset, exactly, with a
// max-segment tree over the ends: the plain look-back of 9 ranges can miss an
// outer EXEC ( ... ) range behind many inner ones.
function rangeIndex(ranges) {
  const n = ranges.length;
  let size = 1;
  while (size < n) size <<= 1;
  const tree = new Float64Array(2 * size).fill(-Infinity);
  for (let i = 0; i < n; i++) tree[size + i] = ranges[i].end;
  for (let i = size - 1; i >= 1; i--) tree[i] = Math.max(tree[2 * i], tree[2 * i + 1]);
  return (pos) => {
    let lo = 0, hi = n - 1, idx = -1;
    while (lo <= hi) { const mid = (lo + hi) >> 1; if (ranges[mid].start <= pos) { idx = mid; lo = mid + 1; } else hi = mid - 1; }
    if (idx < 0) return null;
    const st = [1, 0, size - 1];
    while (st.length) {
      const r = st.pop(), l = st.pop(), nd = st.pop();
      if (l > idx || tree[nd] <= pos) continue;
      if (l === r) return ranges[l];
      const mid = (l + r) >> 1;
      st.push(2 * nd, l, mid, 2 * nd + 1, mid + 1, r); // the right child is searched first
    }
    return null;
  };
}

// Marks the chains the script runs: `ran`, and where the run starts
// (`runner`), whether it runs on another server (`remote`) or is only
// passed to a procedure (`passed`).
function executedStrings(L, match, chains, flows) {
  const m = L.sig.length;
  const ranges = [];
  const runs2 = new Map(); // VAR -> [{before, runner, seq}]
  let seq = 0;
  const addRun = (v, before, runner) => {
    let a = runs2.get(v);
    if (!a) { a = []; runs2.set(v, a); }
    a.push({ before, runner, seq: seq++ });
  };
  const argument = (j, R, remote) => {
    if (j >= m) return;
    if (sUpper(L, j) === '@STMT' && sIsP(L, j + 1, P_EQ)) { j += 2; if (j >= m) return; }
    const ty = sType(L, j);
    if (ty === T_STRING) {
      let k = j;
      while (sIsP(L, k + 1, P_PLUS) && k + 2 < m) k += 2;
      for (let z = j; z <= k; z++) if (sIsVar(L, z)) addRun(sUpper(L, z), R, R);
      ranges.push({ start: sStart(L, j), end: sEnd(L, k), runner: R, remote });
    } else if (sIsVar(L, j)) addRun(sUpper(L, j), R, R);
  };
  // Qualifier start for sp_executesql (left to right, linear), made on first use.
  let qual = null;
  const qualOf = (i) => {
    if (!qual) {
      qual = scratchI32(m);
      for (let z = 0; z < m; z++) {
        qual[z] = z;
        if (z >= 2 && sIsP(L, z - 1, P_DOT) && sEnd(L, z - 1) === sStart(L, z) && sEnd(L, z - 2) === sStart(L, z - 1)) qual[z] = qual[z - 2];
      }
    }
    return qual[i];
  };
  // Strings given to a procedure by EXEC («EXEC dbo.RunSql 'DELETE …'»): the
  // procedure may run them, which this check cannot see.
  const passedStrings = (j, at) => {
    // The name's parts touch each other («dbo.RunSql»); at most four.
    let k = j + 1;
    for (let parts = 0; k < m && parts < 8 && (sIsNamePart(L, k) || sIsP(L, k, P_DOT)) && sStart(L, k) === sEnd(L, k - 1); parts++) k++;
    for (let steps = 0; k < m && steps < 64; k++, steps++) {
      if (sType(L, k) === T_STRING) { ranges.push({ start: sStart(L, k), end: sEnd(L, k), runner: at, remote: false, passed: true }); continue; }
      if (sIsVar(L, k) || sIsP(L, k, P_EQ) || sIsP(L, k, P_COMMA) || sIsP(L, k, P_PLUS) || sType(L, k) === T_NUMBER) continue;
      break;
    }
  };
  // Where the call of the procedure named at i starts: its EXEC, or itself.
  const runnerOf = (i) => {
    let p = qualOf(i) - 1;
    if (sIsP(L, p, P_EQ) && sIsVar(L, p - 1)) p -= 2;
    const pu = sUpper(L, p);
    return (pu === 'EXEC' || pu === 'EXECUTE') ? sStart(L, p) : sStart(L, i);
  };
  // paren position -> kind (1 EXEC, 2 remote word), runner offset, close position
  let openKind = null, openRunner = null, openClose = null;
  const setOpener = (j, kind, runner, close) => {
    if (!openKind) { openKind = scratchU8(m); openRunner = scratchI32(m); openClose = scratchI32(m); }
    openKind[j] = kind; openRunner[j] = runner; openClose[j] = close;
  };
  for (let i = 0; i < m; i++) {
    const ty = sType(L, i);
    if (ty !== T_WORD && ty !== T_IDENT) continue;
    const len = sEnd(L, i) - sStart(L, i);
    if (len < 4 || len > 19) continue;
    // A procedure name may be bracketed or quoted («[sp_executesql]»).
    const up = ty === T_IDENT ? sVal(L, i).slice(1, -1).toUpperCase() : sUpper(L, i);
    if (up === 'SP_MSFOREACHTABLE' || up === 'SP_MSFOREACHDB') {
      // Runs each command string it is given, once per table or database.
      const at = runnerOf(i);
      for (let k = i + 1, steps = 0; k < m && steps < 64; k++, steps++) {
        if (sType(L, k) === T_STRING) { argument(k, at, false); while (sIsP(L, k + 1, P_PLUS)) k += 2; continue; }
        if (sIsVar(L, k) || sIsP(L, k, P_EQ) || sIsP(L, k, P_COMMA)) continue;
        break;
      }
      continue;
    }
    if (ty !== T_WORD && up !== 'SP_EXECUTESQL') continue;
    if (up === 'EXEC' || up === 'EXECUTE') {
      let j = i + 1;
      if (sIsVar(L, j) && sIsP(L, j + 1, P_EQ)) j += 2;
      if (j >= m) continue;
      const at = sStart(L, i);
      if (sIsP(L, j, P_OPEN)) {
        let close = match[j];
        if (close < 0) close = m - 1;
        ranges.push({ start: sEnd(L, j), end: sStart(L, close), runner: at, remote: false });
        setOpener(j, 1, at, close);
      } else if (sType(L, j) === T_STRING) argument(j, at, false);
      else if (sIsVar(L, j)) addRun(sUpper(L, j), at, at);
      else if (sIsNamePart(L, j)) passedStrings(j, at);
    } else if (up === 'SP_EXECUTESQL') {
      argument(i + 1, runnerOf(i), false);
    } else if (REMOTE_WORDS.has(up) && sIsP(L, i + 1, P_OPEN)) {
      let close = match[i + 1];
      if (close < 0) close = m - 1;
      setOpener(i + 1, 2, sStart(L, i), close);
    }
  }
  // One sweep with two stacks: variables inside EXEC ( ... ) get a run from
  // the innermost EXEC; strings inside OPENQUERY ( ... ) a remote range from
  // the innermost remote word (the one the plain lookup picks).
  if (openKind) {
    const execStack = []; // paren positions
    const remoteStack = [];
    for (let i = 0; i < m; i++) {
      while (execStack.length && openClose[execStack[execStack.length - 1]] <= i) execStack.pop();
      while (remoteStack.length && openClose[remoteStack[remoteStack.length - 1]] <= i) remoteStack.pop();
      if (execStack.length && sIsVar(L, i)) { const r = openRunner[execStack[execStack.length - 1]]; addRun(sUpper(L, i), r, r); }
      if (remoteStack.length && sType(L, i) === T_STRING) ranges.push({ start: sStart(L, i), end: sEnd(L, i), runner: openRunner[remoteStack[remoteStack.length - 1]], remote: true });
      const k = openKind[i];
      if (k === 1) execStack.push(i); else if (k === 2) remoteStack.push(i);
    }
  }
  // Runs reach the variables and strings a run variable was built from.
  if (flows && flows.list.length && runs2.size) {
    const latest = new Map();
    for (const [v, a] of runs2) for (const r of a) { const had = latest.get(v); if (!had || had.before < r.before) latest.set(v, { before: r.before, runner: r.runner }); }
    flowRuns(flows, latest, addRun);
  }
  ranges.sort((a, b) => a.start - b.start);
  const rangeAt = ranges.length ? rangeIndex(ranges) : () => null;
  for (const a of runs2.values()) a.sort((x, y) => (x.before - y.before) || (y.seq - x.seq));
  const runs5 = new Map(); // VAR -> {before, runner}: the latest set is the smallest before
  const firstAfter = (a, c) => {
    let lo = 0, hi = a.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (a[mid].before > c) hi = mid; else lo = mid + 1; }
    return lo < a.length ? a[lo] : null;
  };
  for (let ci = chains.length - 1; ci >= 0; ci--) {
    const ch = chains[ci];
    const r = rangeAt(ch.start);
    if (r) {
      ch.ran = true;
      ch.runner = r.runner;
      ch.remote = !r.passed && r.remote;
      ch.passed = !!r.passed;
    } else {
      let v = null;
      const f = ch.firstIdx;
      if (sIsP(L, f - 1, P_EQ)) {
        for (let k = f - 2, steps = 0; k >= 0 && steps < 8; k--, steps++) {
          if (sIsP(L, k, P_SEMI)) break;
          if (sIsVar(L, k)) { v = sUpper(L, k); break; }
        }
      }
      // a string inside the expression assigned to a variable
      // («SET @q = REPLACE(N'DELETE …', …)», «STRING_AGG(N'DROP …' + …)»)
      if (!v && flows && flows.owner && flows.owner[f] >= 0) v = flows.list[flows.owner[f]].v;
      if (v) {
        const c = ch.firstStart;
        const a5 = runs5.get(v);
        const a2 = runs2.get(v);
        const b2 = a2 ? firstAfter(a2, c) : null;
        let pick = null;
        if (a5 && a5.before > c) pick = a5;
        if (b2 && (!pick || b2.before < pick.before)) pick = b2;
        if (pick) { ch.ran = true; ch.runner = pick.runner; }
      }
    }
    if (ch.ran) for (const v of ch.vars) runs5.set(v, { before: ch.firstStart, runner: ch.runner });
  }
}

const SQL_HINT = /select|insert|update|delete|merge|drop|alter|create|truncate|exec|declare|set|with|grant|deny|revoke|bulk|backup|restore|dbcc|kill|use|into|shutdown|reconfigure|writetext|updatetext|enable|disable|send|receive|conversation|dialog|signature|sensitivity/i;

function previewOf(text) {
  // «text.replace(/\s+/g, ' ').trim().slice(0, 160)», read only as far as
  // the preview goes
  let out = '';
  const n = text.length;
  let i = 0;
  while (i < n && out.length < 160) {
    let j = i;
    while (j < n && !isWS(text.charCodeAt(j))) j++;
    out += text.slice(i, Math.min(j, i + 160 - out.length));
    if (j >= n || out.length >= 160) break;
    while (j < n && isWS(text.charCodeAt(j))) j++;
    if (j >= n) break;
    if (out.length) out += ' ';
    i = j;
  }
  return out;
}

// A string given to a procedure: amber when it is SQL that writes (the
// procedure may run it), else a note that says so.
function passedFinding(ch, preview, w0) {
  const tail = 'It is passed to a procedure, which may run it; this check cannot see whether it does.';
  if (!w0) return { sev: 'info', kind: NOTE, why: `Builds the text "${preview}". ${tail}`, label: 'SQL in string', start: ch.start, end: ch.end, dynamic: true };
  return { sev: SQL_SEV[CV], kind: CV, why: `Builds the text "${preview}". ${w0.why} ${tail}`, label: `${w0.label.toUpperCase()} in string`, start: ch.start, end: ch.end, dynamic: true, keyword: w0.label.toUpperCase() };
}

// How deep strings run by strings are read («EXEC('EXEC(''DELETE …'')')»).
// Each level reads only text inside the strings of the level before, so the
// work stays within this many passes over the script.
const NESTED_RUN_LEVELS = 8;

// The first writes found in the strings that a run string runs in turn,
// level by level, with the text that holds them; or null.
function runInside(text, levels) {
  let texts = [text];
  for (let d = 0; d < levels && texts.length; d++) {
    const next = [];
    for (const t of texts) {
      if (!/exec|sp_/i.test(t)) continue;
      const CL = lexSql(t);
      const match = matchParens(CL);
      const chains = parseChains(CL, match);
      executedStrings(CL, match, chains);
      for (let ci = chains.length - 1; ci >= 0; ci--) {
        const ch = chains[ci];
        if (!ch.ran) continue;
        const words = new WordSummary();
        scanWords(lexSql(ch.text), null, words);
        if (words.write) return { write: words.write, text: ch.text };
        next.push(ch.text);
      }
    }
    texts = next;
  }
  return null;
}

// What a string's text says as SQL, read once per distinct text of a script
// (a script that builds the same statement many times lexes it once): the
// SQL test with and without the assembled flag, its first write and the
// labels of all its writes, its first word that cannot be verified, its
// preview, and the sentences made from them.
const TEXT_FACTS_MAX = 4096;
function textFacts(memo, text) {
  let t = memo.get(text);
  if (t) return t;
  const CL = lexSql(text);
  const words = new WordSummary();
  scanWords(CL, null, words);
  t = {
    sqlLike: sqlTests(CL),
    write: words.write,
    writeLabels: words.labels,
    unseen: words.unseen,
    preview: previewOf(text),
    said: new Map(),
  };
  if (memo.size < TEXT_FACTS_MAX) memo.set(text, t);
  return t;
}

// A sentence made from a text's facts, made once per text and key.
function saidOnce(facts, key, make) {
  let s = facts.said.get(key);
  if (s === undefined) { s = make(); facts.said.set(key, s); }
  return s;
}

function scanDynamicSql(L, match, chains, flows) {
  const out = [];
  if (!chains.length) return out; // (nothing for the runs to reach)
  executedStrings(L, match, chains, flows);
  const memo = new Map();
  for (const ch of chains) {
    const run = ch.ran ? ch : null;
    // Without a word that can start or pair into SQL, neither the SQL test nor
    // the write scan can hold; skip the lexing of such literals.
    if (!SQL_HINT.test(ch.text)) continue;
    const facts = textFacts(memo, ch.text);
    // A string given to a procedure is taken for SQL only when it reads as SQL.
    const ran = !!run && !run.passed;
    const sqlLike = facts.sqlLike[ch.pieces > 1 || ran ? 1 : 0];
    // A string that this script runs is SQL whatever it starts with
    // («EXEC ('IF 1=1 DELETE t')»): scan it for writes even when the SQL test
    // fails, but add no note for it then.
    if (!sqlLike && !ran) continue;
    const first = facts.write;
    if (!sqlLike && !first) continue;
    const preview = facts.preview;
    const runSentence = run && run.remote ? 'It is sent to another server and runs there.' : 'This script runs it with EXEC or sp_executesql.';
    if (run && run.passed) { out.push(passedFinding(ch, preview, first)); continue; }
    if (first) {
      const label = saidOnce(facts, '', () => facts.writeLabels.join(', ') + ' in string');
      const kind = run ? W : NOTE;
      const tail = run ? runSentence : 'Nothing in this script runs it, so it is text only; but it is SQL that writes, so check where it goes.';
      const f = {
        sev: SQL_SEV[kind], kind, why: saidOnce(facts, tail, () => `Builds the text "${preview}". ${first.why} ${tail}`),
        label, start: ch.start, end: ch.end, dynamic: true,
        keyword: saidOnce(facts, 'keyword', () => first.label.toUpperCase()),
      };
      if (run) { f.runStart = run.runner; f.remote = run.remote; }
      const [m0, m1] = chainOffsets(L, ch, first.start, first.end - 1);
      if (m0 >= 0 && m1 >= 0 && m1 - m0 === first.end - 1 - first.start) { f.keywordStart = m0; f.keywordEnd = m1 + 1; }
      out.push(f);
    } else {
      // A run string may run another string in turn, or call code this
      // check cannot see; it is not said to only read then.
      const inner = run ? saidOnce(facts, 'inner', () => runInside(ch.text, NESTED_RUN_LEVELS)) : null;
      const unseen = run && !inner ? facts.unseen : null;
      let f;
      if (inner) {
        const w0 = inner.write;
        f = {
          sev: SQL_SEV[W], kind: W, why: `Builds the text "${preview}". ${runSentence} It runs the text "${previewOf(inner.text)}" in turn. ${w0.why}`,
          label: `${w0.label.toUpperCase()} in string`, start: ch.start, end: ch.end, dynamic: true, keyword: w0.label.toUpperCase(),
        };
      } else if (unseen) {
        f = { sev: SQL_SEV[CV], kind: CV, why: `Builds the text "${preview}". ${runSentence} ${unseen.why}`, label: 'SQL in string', start: ch.start, end: ch.end, dynamic: true };
      } else {
        const why = saidOnce(facts, run ? runSentence : 'text', () => (run ? `Builds the text "${preview}". ${runSentence} It only reads.` : `Builds the text "${preview}". Reads only; it matters only if executed.`));
        f = { sev: 'info', kind: NOTE, why, label: 'SQL in string', start: ch.start, end: ch.end, dynamic: true };
      }
      if (run) { f.runStart = run.runner; f.remote = run.remote; }
      out.push(f);
    }
  }
  return out;
}

// EXEC or EXECUTE in any case (labels are words of ASCII letters).
function isExecLabel(lab) {
  const n = lab.length;
  if (n !== 4 && n !== 7) return false;
  for (let i = 0; i < n; i++) if ((lab.charCodeAt(i) & ~32) !== 'EXECUTE'.charCodeAt(i)) return false;
  return true;
}

// The significant position of the token that starts at offset pos, or -1.
function sigIndexAt(L, pos) {
  let lo = 0, hi = L.sig.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const at = sStart(L, mid);
    if (at === pos) return mid;
    if (at < pos) lo = mid + 1; else hi = mid - 1;
  }
  return -1;
}

function isLetterPunctAt(L, k) {
  if (sType(L, k) !== T_PUNCT) return false;
  const c = L.s.charCodeAt(sStart(L, k));
  return c > 127 && LETTER_RE.test(L.s[sStart(L, k)]);
}

export function check(sql) {
  try {
    return scratchRun(checkSql, asText(sql));
  } catch {
    return { verdict: 'warn', state: 'cannot_verify', findings: [{ sev: 'warn', kind: CV, why: 'This check could not finish reading the script, so it cannot say whether it writes.', label: 'Not checked', start: 0, end: 0, line: 1 }] };
  }
}

function checkSql(sql) {
  const L = lexSql(sql);
  const m = L.sig.length;
  const match = matchParens(L);
  let lastsMemo = null;
  const lasts = () => lastsMemo || (lastsMemo = nameLasts(L));
  // A call whose target is read is made with every field it ends with, in
  // their order (the procedure, its offsets, then the line); its sentence
  // is made once per keyword, kind and procedure (maps by keyword, then
  // kind, then procedure).
  const whys = new Map();
  let whyCount = 0;
  const called = new IntList(); // the called names' [start, end) pairs, in order
  const execFinding = (i, start, end, label, kw) => {
    const tg = execTarget(L, i, lasts);
    if (tg.exec === 'unknown') return null;
    if ((tg.exec === 'system' || tg.exec === 'extended') && tg.objectStart !== undefined) {
      const last = tg.object.slice(tg.object.lastIndexOf('.') + 1).replace(/^\[|\]$/g, '');
      const pk = procKind(last.toUpperCase());
      if (pk) {
        called.push(tg.objectStart);
        called.push(tg.objectEnd);
        return { sev: pk === 'writes' ? SQL_SEV[W] : 'info', kind: pk === 'writes' ? W : NOTE, why: procWhy(pk, tg.object), label, start, end, exec: tg.exec, object: tg.object, objectStart: tg.objectStart, objectEnd: tg.objectEnd, line: 0 };
      }
    }
    const ctx = tg.exec === 'context';
    const sev = ctx ? 'info' : SQL_SEV[CV];
    const kind = ctx ? NOTE : CV;
    let byKind = whys.get(kw);
    if (!byKind) whys.set(kw, byKind = new Map());
    let byObject = byKind.get(tg.exec);
    if (!byObject) byKind.set(tg.exec, byObject = new Map());
    let why = byObject.get(tg.object);
    if (why === undefined) {
      why = EXEC_WHY[tg.exec](kw, tg.object);
      if (whyCount++ < SPELLINGS_MAX) byObject.set(tg.object, why);
    }
    if (ctx) label += ' AS';
    const exec = tg.exec;
    if (tg.objectStart !== undefined) {
      called.push(tg.objectStart);
      called.push(tg.objectEnd);
      return { sev, kind, why, label, start, end, exec, object: tg.object, objectStart: tg.objectStart, objectEnd: tg.objectEnd, line: 0 };
    }
    if ('object' in tg) return { sev, kind, why, label, start, end, exec, object: tg.object, line: 0 };
    return { sev, kind, why, label, start, end, exec, line: 0 };
  };
  let findings = scanWords(L, execFinding);
  // A word inside a called name («EXEC dbo.[Update]») is the name, not a
  // keyword. Calls are read in order and each name follows its EXEC, so the
  // names come sorted.
  if (called.n) {
    const names = called.a;
    let kept = 0;
    for (const f of findings) {
      let inName = false;
      if (!isExecLabel(f.label)) {
        let lo = 0, hi = (called.n >> 1) - 1, idx = -1;
        while (lo <= hi) { const mid = (lo + hi) >> 1; if (names[2 * mid] <= f.start) { idx = mid; lo = mid + 1; } else hi = mid - 1; }
        inName = idx >= 0 && f.end <= names[2 * idx + 1];
      }
      if (!inName) findings[kept++] = f;
    }
    findings.length = kept;
  }
  // A chain matters only when it could read as SQL (the dynamic SQL scan
  // skips the others) or carries variables that a run can reach.
  const chains = parseChains(L, match, (text, vars) => vars.length > 0 || SQL_HINT.test(text));
  const flows = assignmentsOf(L, match);
  for (const f of scanDynamicSql(L, match, chains, flows)) findings.push(f);
  // Dynamic SQL whose whole text is built in this script is rated by that
  // text (its strings' findings above): the run itself is only a note.
  const writes = findings.some((f) => f.kind === W || (f.kind === CV && f.exec !== 'dynamic'));
  for (let x = 0; x < findings.length && !writes; x++) {
    const f = findings[x];
    if (f.exec !== 'dynamic' || f.kind !== CV) continue;
    const i = sigIndexAt(L, f.start);
    if (i < 0 || !visibleRun(L, match, flows, i)) continue;
    findings[x] = { ...f, sev: 'info', kind: NOTE, why: `${f.label} runs text built in this script; that text is rated where it is built.` };
  }
  // The first statement: the first word, identifier or punctuation other than ;
  let fk = -1;
  for (let k = 0; k < m; k++) {
    const ty = sType(L, k);
    if (ty === T_STRING || ty === T_NUMBER) continue;
    if (sIsP(L, k, P_SEMI)) continue;
    fk = k;
    break;
  }
  if (fk >= 0) {
    const ty = sType(L, fk);
    const val = sVal(L, fk);
    const up = ty === T_WORD ? val.toUpperCase() : val;
    const at = sStart(L, fk);
    if (!READ_STARTERS.has(up) && !findings.some((f) => f.start === at)) {
      const c0 = val.charCodeAt(0);
      const bareWord = ty === T_WORD && c0 !== 64 && c0 !== 35 && !SQL_KEYWORDS.has(up);
      // A bracketed or quoted name, or a name that starts with a non-ASCII
      // letter, at the start of a batch also runs that stored procedure.
      const bareOther = ty === T_IDENT || isLetterPunctAt(L, fk);
      if (bareWord || bareOther) {
        let name = ty !== T_PUNCT ? objectNameAt(L, fk, lasts) : null;
        if (!name) {
          let k = fk;
          while (k + 1 < m && sStart(L, k + 1) === sEnd(L, k)) {
            const t2 = sType(L, k + 1);
            if (t2 === T_WORD || t2 === T_IDENT || t2 === T_NUMBER || sIsP(L, k + 1, P_DOT) || isLetterPunctAt(L, k + 1)) k++; else break;
          }
          name = { text: sql.slice(at, sEnd(L, k)), start: at, end: sEnd(L, k) };
        }
        findings.push({
          sev: 'warn', kind: CV,
          why: `Script opens with ${name.text}. A bare name at the start of a batch runs that stored procedure, and this check cannot see inside it.`,
          label: name.text, start: at, end: name.end, exec: 'procedure', object: name.text,
          objectStart: name.start, objectEnd: name.end,
        });
      } else {
        findings.push({ sev: 'info', kind: NOTE, why: 'Script does not open with SELECT, WITH, DECLARE or SET. Check what this first statement is.', label: val, start: at, end: sEnd(L, fk) });
      }
    }
  }
  const starts = lineStarts(sql);
  for (const f of findings) f.line = lineAt(starts, f.start);
  stableSortByStart(findings);
  let state = 'read_only';
  if (findings.some((f) => f.kind === W)) state = 'not_read_only';
  else if (findings.some((f) => f.kind === CV)) state = 'cannot_verify';
  const verdict = state === 'not_read_only' ? 'block' : state === 'cannot_verify' ? 'warn' : 'ok';
  return { verdict, state, findings };
}
