// T-SQL verifier, how text flows between variables before dynamic SQL runs
// it: «SET @q = REPLACE(@tpl, …)», «SET @b = @a», «SELECT @sql =
// STRING_AGG(N'DROP …' + …)», «DECLARE @s nvarchar(max) = CONCAT(…)». A run
// of a variable is a run of every variable and string it was built from;
// and a run whose whole text is built here from literals (names put in
// QUOTENAME included) is rated by that text alone. One pass each, no
// recursion. Pure; see engines/prerun.js.

import { setOf } from './prerun-text.js';
import { P_CLOSE, P_COMMA, P_EQ, P_OPEN, P_PLUS, P_SEMI, T_NUMBER, T_PUNCT, T_STRING, T_WORD, sIsP, sIsVar, sStart, sType, sUpper } from './prerun-sql-scan.js';

// Calls whose result is text made only from their arguments.
const TEXT_CALLS = setOf('CONCAT CONCAT_WS REPLACE STRING_AGG LTRIM RTRIM TRIM UPPER LOWER CAST CONVERT CHAR NCHAR LEFT RIGHT SUBSTRING ISNULL COALESCE REPLICATE STUFF FORMATMESSAGE');
// Words that may stand in such an expression and add no text of their own.
const TYPE_WORDS = setOf('AS NVARCHAR VARCHAR NCHAR CHAR MAX SYSNAME INT');
// Words that end an assignment's expression at its own level.
const ENDS = setOf('SELECT INSERT UPDATE DELETE EXEC EXECUTE SET DECLARE IF ELSE WHILE PRINT BEGIN END RETURN FROM WHERE ORDER GROUP GO USE MERGE TRUNCATE DROP ALTER CREATE');

// The assignments of the script, in order: the variable, the position of
// its =, the range [lo, hi) of its expression, the variables read there,
// and whether the text is all visible (literals, other variables, and
// names only inside QUOTENAME). `owner[k]` is the assignment whose
// expression holds position k, or -1.
export function assignmentsOf(L, match) {
  const m = L.sig.length;
  const list = [];
  const byVar = new Map();
  let owner = null;
  for (let e = 0; e < m; e++) {
    if (!sIsP(L, e, P_EQ)) continue;
    let v = -1;
    if (sIsVar(L, e - 1)) v = e - 1;
    else if (sIsP(L, e - 1, P_PLUS) && sIsVar(L, e - 2)) v = e - 2;
    else {
      // «DECLARE @s nvarchar(200) =»
      for (let k = e - 1, steps = 0; k >= 0 && steps < 6; k--, steps++) {
        if (sIsVar(L, k)) { v = k; break; }
        if (!(sType(L, k) === T_WORD || sType(L, k) === T_NUMBER || sIsP(L, k, P_OPEN) || sIsP(L, k, P_CLOSE))) break;
      }
    }
    if (v < 0) continue;
    const head = sUpper(L, v - 1);
    if (!(head === 'SET' || head === 'SELECT' || head === 'DECLARE' || sIsP(L, v - 1, P_COMMA))) continue;
    const vars = [];
    let plain = true;
    let depth = 0;
    let quoted = 0; // the depth at which a QUOTENAME opened, or 0
    let k = e + 1;
    for (; k < m; k++) {
      const ty = sType(L, k);
      if (ty === T_PUNCT) {
        if (sIsP(L, k, P_OPEN)) { depth++; continue; }
        if (sIsP(L, k, P_CLOSE)) { if (depth === 0) break; if (quoted === depth) quoted = 0; depth--; continue; }
        if (depth === 0 && (sIsP(L, k, P_SEMI) || sIsP(L, k, P_COMMA))) break;
        if (!sIsP(L, k, P_PLUS) && !sIsP(L, k, P_COMMA)) plain = false;
        continue;
      }
      if (ty === T_STRING || ty === T_NUMBER) continue;
      if (ty !== T_WORD) { if (!quoted) plain = false; continue; }
      if (sIsVar(L, k)) { if (!quoted) vars.push(sUpper(L, k)); continue; }
      const up = sUpper(L, k);
      if (depth === 0 && ENDS.has(up)) break;
      if (up === 'QUOTENAME' && sIsP(L, k + 1, P_OPEN)) { if (!quoted) quoted = depth + 1; continue; }
      if (TEXT_CALLS.has(up) && sIsP(L, k + 1, P_OPEN)) continue;
      if (TYPE_WORDS.has(up) || quoted) continue;
      plain = false;
    }
    const a = { v: sUpper(L, v), at: sStart(L, e), eqIdx: e, lo: e + 1, hi: k, vars, plain };
    list.push(a);
    let same = byVar.get(a.v);
    if (!same) byVar.set(a.v, same = []);
    same.push(a);
    if (k > e + 1) {
      if (!owner) { owner = new Int32Array(m); owner.fill(-1); }
      for (let z = e + 1; z < k; z++) owner[z] = list.length - 1;
    }
    // (the next assignment starts after this expression)
    e = k - 1 < e ? e : k - 1;
  }
  return { list, owner, byVar, budget: 1 << 18 };
}

// Adds, for each variable a later run reaches, a run of every variable
// its text was built from (latest assignments first, so a copy of a copy
// is reached too). `latest` is the latest run of each variable: its
// offset and runner.
export function flowRuns(flows, latest, addRun) {
  const { list } = flows;
  for (let i = list.length - 1; i >= 0; i--) {
    const a = list[i];
    const r = latest.get(a.v);
    if (!r || r.before <= a.at) continue;
    for (const y of a.vars) {
      if (y === a.v) continue;
      addRun(y, a.at, r.runner);
      const had = latest.get(y);
      if (!had || had.before < a.at) latest.set(y, { before: a.at, runner: r.runner });
    }
  }
}

// Whether every text a variable can hold at offset pos was built in this
// script from visible pieces. Variables it was built from are looked up in
// turn, with a work list and each variable read once.
export function visibleVar(flows, name, pos) {
  const { byVar } = flows;
  const seen = new Set();
  const work = [[name, pos]];
  while (work.length) {
    const [v, p] = work.pop();
    if (seen.has(v)) continue;
    seen.add(v);
    let any = false;
    for (const a of byVar.get(v) || []) {
      if (a.at >= p) break;
      if (--flows.budget < 0) return false;
      any = true;
      if (!a.plain) return false;
      for (const y of a.vars) if (y !== v) work.push([y, a.at]);
    }
    if (!any) return false;
    if (seen.size > 64) return false;
  }
  return true;
}

// Whether what EXEC or sp_executesql runs at significant position i (the
// EXEC word) is all visible: string literals joined by +, or variables
// built here from them.
export function visibleRun(L, match, flows, i) {
  const m = L.sig.length;
  let j = i + 1;
  if (sIsVar(L, j) && sIsP(L, j + 1, P_EQ)) j += 2;
  // «EXEC sp_executesql», «EXEC sys.sp_executesql»
  let name = false;
  // (a name has at most four parts: seven tokens with their dots)
  for (let steps = 0; j < m && steps < 8 && (sType(L, j) === T_WORD && !sIsVar(L, j) || sIsP(L, j, 46)); steps++) { name = true; j++; }
  if (name && sUpper(L, j - 1) !== 'SP_EXECUTESQL') return false;
  if (sUpper(L, j) === '@STMT' && sIsP(L, j + 1, P_EQ)) j += 2;
  let lo = j, hi;
  if (sIsP(L, j, P_OPEN)) { if (name || match[j] < 0) return false; lo = j + 1; hi = match[j]; }
  else { hi = j + 1; for (let steps = 0; sIsP(L, hi, P_PLUS); steps++) { if (steps >= 4096) return false; hi += 2; } }
  if (hi <= lo) return false;
  for (let k = lo; k < hi; k++) {
    if (sType(L, k) === T_STRING || sIsP(L, k, P_PLUS)) continue;
    if (sIsVar(L, k) && visibleVar(flows, sUpper(L, k), sStart(L, k))) continue;
    return false;
  }
  return true;
}
