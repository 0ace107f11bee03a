// T-SQL lexer and statement scan: tokens, word rules, parentheses and the
// SQL test (the strings that dynamic SQL assembles:
// engines/prerun-sql-chains.js). Pure; see engines/prerun.js.

import { dbccRead, procKind, procWhy } from './prerun-sql-procs.js';
import { asText, isAlpha, isDigit, isWS, isWordChar, scratchI32, scratchU8, setOf, Spellings, SPELLINGS_MAX } from './prerun-text.js';

export const SQL_SEV = { writes: 'block', cannot_verify: 'warn', note: 'info' };

export const W = 'writes', CV = 'cannot_verify', NOTE = 'note';
const RULES = {
  INSERT: [W, 'INSERT writes rows.'],
  UPDATE: [W, 'UPDATE changes rows.'],
  DELETE: [W, 'DELETE removes rows.'],
  MERGE: [W, 'MERGE inserts, updates or deletes.'],
  TRUNCATE: [W, 'TRUNCATE empties a table.'],
  DROP: [W, 'DROP removes an object.'],
  ALTER: [W, 'ALTER changes schema.'],
  CREATE: [W, 'CREATE adds an object (even a temp table or index).'],
  GRANT: [W, 'GRANT changes permissions.'],
  REVOKE: [W, 'REVOKE changes permissions.'],
  DENY: [W, 'DENY changes permissions.'],
  BACKUP: [W, 'BACKUP touches the server, not just data.'],
  RESTORE: [W, 'RESTORE overwrites a database.'],
  KILL: [W, 'KILL ends another session.'],
  SHUTDOWN: [W, 'SHUTDOWN stops the server.'],
  RECONFIGURE: [W, 'RECONFIGURE changes server config.'],
  WRITETEXT: [W, 'WRITETEXT writes data.'],
  UPDATETEXT: [W, 'UPDATETEXT writes data.'],
  DBCC: [W, 'DBCC commands can repair, shrink or alter state.'],
  OPENROWSET: [CV, 'OPENROWSET reaches outside the database; this check cannot see its target.'],
  OPENDATASOURCE: [CV, 'OPENDATASOURCE reaches outside the database; this check cannot see its target.'],
  OPENQUERY: [CV, 'OPENQUERY runs a pass-through string on another server; this check cannot see what it does there.'],
  EXEC: [CV, 'EXEC runs a procedure or dynamic SQL whose body this check cannot see. Expand it inline to verify.'],
  EXECUTE: [CV, 'EXECUTE runs a procedure or dynamic SQL whose body this check cannot see. Expand it inline to verify.'],
  OUTPUT: [CV, 'OUTPUT only appears on INSERT/UPDATE/DELETE/MERGE or a procedure call.'],
  COMMIT: [NOTE, 'COMMIT only matters if something was written; anything that writes is flagged on its own.'],
  ROLLBACK: [NOTE, 'ROLLBACK is harmless on its own, but implies a transaction with writes in it.'],
  SAVE: [NOTE, 'SAVE TRAN implies a transaction with writes in it.'],
  WAITFOR: [NOTE, 'WAITFOR holds the connection open; Vovo will sit on it.'],
  CURSOR: [NOTE, 'Cursors are read-only unless FOR UPDATE, but they are slow and hold locks.'],
  USE: [NOTE, 'USE switches database context; make sure it is the Vovo database.'],
  GO: [NOTE, 'GO is a client batch separator, not T-SQL. Vovo sends the text as one batch, so this will error.'],
  UPDLOCK: [NOTE, 'UPDLOCK takes update locks and will block writers while it runs.'],
  XLOCK: [NOTE, 'XLOCK takes exclusive locks and will block everyone.'],
  TABLOCKX: [NOTE, 'TABLOCKX locks the whole table exclusively.'],
  HOLDLOCK: [NOTE, 'HOLDLOCK keeps shared locks until the statement ends; can block writers.'],
  SERIALIZABLE: [NOTE, 'SERIALIZABLE isolation holds range locks; can block writers.'],
  DECLARE: [NOTE, 'DECLARE creates a variable or table variable. Read-only.'],
  BEGIN: [NOTE, 'BEGIN block.'],
  RAISERROR: [NOTE, 'RAISERROR only sends a message.'],
  THROW: [NOTE, 'THROW only raises an error.'],
  PRINT: [NOTE, 'PRINT only sends a message.'],
};

const SET_STOPS = setOf('SELECT INSERT DELETE DECLARE SET WHERE FROM JOIN END BEGIN GO EXEC EXECUTE MERGE IF ELSE WHILE PRINT RETURN USE');
const INTO_STOPS = setOf('SELECT INSERT UPDATE DELETE MERGE DECLARE SET GO EXEC EXECUTE IF ELSE WHILE BEGIN END RETURN USE');
const OUTPUT_OWNERS = setOf('INSERT UPDATE DELETE MERGE EXEC EXECUTE');
const LOOK_BACK = 200;
const SQL_STARTERS = setOf('SELECT INSERT UPDATE DELETE MERGE DROP ALTER CREATE TRUNCATE EXEC EXECUTE DECLARE SET WITH GRANT DENY REVOKE BULK BACKUP RESTORE DBCC KILL USE');
const SQL_PAIRS = new Set(['DELETE FROM', 'INSERT INTO', 'TRUNCATE TABLE', 'ALTER TABLE', 'ALTER DATABASE',
  'DROP TABLE', 'DROP VIEW', 'DROP PROC', 'DROP PROCEDURE', 'DROP INDEX', 'DROP TRIGGER', 'DROP FUNCTION',
  'DROP DATABASE', 'CREATE TABLE', 'CREATE VIEW', 'CREATE INDEX', 'CREATE PROC', 'CREATE PROCEDURE', 'CREATE TRIGGER']);
export const READ_STARTERS = setOf('SELECT WITH DECLARE SET IF BEGIN PRINT (');
export const SQL_KEYWORDS = setOf('FROM WHERE ORDER GROUP HAVING JOIN INNER LEFT RIGHT FULL OUTER CROSS ON AND OR NOT UNION ALL EXCEPT INTERSECT ELSE WHILE RETURN OPEN FETCH CLOSE DEALLOCATE BREAK CONTINUE TRY CATCH END GOTO CASE WHEN THEN AS TOP DISTINCT VALUES REVERT TABLE VIEW INDEX OVER PARTITION BY IS NULL LIKE IN EXISTS BETWEEN');
export const REMOTE_WORDS = setOf('OPENQUERY OPENROWSET OPENDATASOURCE');
// Service Broker statements that change state but have no keyword of RULES
// (found by reading what the rule table lets through; see tests).
const QUEUE_COLUMNS = setOf('STATUS PRIORITY QUEUING_ORDER CONVERSATION_GROUP_ID CONVERSATION_HANDLE MESSAGE_SEQUENCE_NUMBER SERVICE_NAME SERVICE_ID SERVICE_CONTRACT_NAME SERVICE_CONTRACT_ID MESSAGE_TYPE_NAME MESSAGE_TYPE_ID VALIDATION MESSAGE_BODY MESSAGE_ENQUEUE_TIME');

// Tokens are kept as parallel typed arrays (type, start, end) so that a
// megabyte of input does not become a million objects; `tokenize` builds the
// The token records from them.
export const T_COMMENT = 1, T_STRING = 2, T_IDENT = 3, T_WORD = 4, T_NUMBER = 5, T_SPACE = 6, T_PUNCT = 7;
const TYPE_NAMES = ['', 'comment', 'string', 'ident', 'word', 'number', 'space', 'punct'];

export function lexSql(s) {
  const n = s.length;
  // A text of n units has at most n tokens: the arrays are allocated once.
  // A token ends where the next starts, so `en` is a view of `st` shifted by
  // one; `sig` lists the significant tokens as they are made.
  const type = scratchU8(n + 1);
  const st = scratchI32(n + 2);
  const sigAll = scratchI32(n + 1);
  let ns = 0;
  let count = 0;
  let i = 0;
  // SET QUOTED_IDENTIFIER OFF makes double quotes delimit strings, as
  // single quotes do, until it is set ON again.
  let qiSeen = false, qiOff = false;
  while (i < n) {
    const c = s.charCodeAt(i);
    let j = i + 1;
    let ty;
    if (c === 45 && s.charCodeAt(i + 1) === 45) {
      // Line comment. SQL Server's lexer ends it at a line feed or a carriage
      // return; ending it at LF only would hide a statement after a lone CR.
      j = i + 2;
      while (j < n) { const d = s.charCodeAt(j); if (d === 10 || d === 13) break; j++; }
      ty = T_COMMENT;
    } else if (c === 47 && s.charCodeAt(i + 1) === 42) {
      let depth = 1;
      j = i + 2;
      while (j < n && depth > 0) {
        const d = s.charCodeAt(j);
        if (d === 47 && s.charCodeAt(j + 1) === 42) { depth++; j += 2; }
        else if (d === 42 && s.charCodeAt(j + 1) === 47) { depth--; j += 2; }
        else j++;
      }
      if (j > n) j = n;
      ty = T_COMMENT;
    } else if (c === 39 || ((c === 78 || c === 110) && s.charCodeAt(i + 1) === 39)) {
      j = c === 39 ? i + 1 : i + 2;
      while (j < n) {
        const k = s.indexOf("'", j);
        if (k === -1) { j = n; break; }
        if (s.charCodeAt(k + 1) === 39) { j = k + 2; continue; }
        j = k + 1;
        break;
      }
      ty = T_STRING;
    } else if (c === 91) {
      j = i + 1;
      while (j < n) {
        const k = s.indexOf(']', j);
        if (k === -1) { j = n; break; }
        if (s.charCodeAt(k + 1) === 93) { j = k + 2; continue; }
        j = k + 1;
        break;
      }
      ty = T_IDENT;
    } else if (c === 34 && qiOff) {
      j = i + 1;
      while (j < n) {
        const k = s.indexOf('"', j);
        if (k === -1) { j = n; break; }
        if (s.charCodeAt(k + 1) === 34) { j = k + 2; continue; }
        j = k + 1;
        break;
      }
      ty = T_STRING;
    } else if (c === 34) {
      const k = s.indexOf('"', i + 1);
      j = k === -1 ? n : k + 1;
      ty = T_IDENT;
    } else if (isAlpha(c) || c === 95 || c === 64 || c === 35) {
      while (j < n) {
        const d = s.charCodeAt(j);
        if (isWordChar(d) || d === 64 || d === 35 || d === 36) j++; else break;
      }
      ty = T_WORD;
      if (j - i === 17 && (c | 32) === 113 && s.slice(i, j).toUpperCase() === 'QUOTED_IDENTIFIER') qiSeen = true;
      else if (qiSeen) {
        qiSeen = false;
        if (j - i === 3 && s.slice(i, j).toUpperCase() === 'OFF') qiOff = true;
        else if (j - i === 2 && s.slice(i, j).toUpperCase() === 'ON') qiOff = false;
      }
    } else if (isDigit(c)) {
      // Digits and dots, then at most one exponent mark followed by digits:
      // «1EEXEC» is the number 1E and the word EXEC, as SQL Server reads it.
      while (j < n) { const d = s.charCodeAt(j); if (isDigit(d) || d === 46) j++; else break; }
      const e = s.charCodeAt(j);
      if (e === 101 || e === 69) {
        j++;
        while (j < n && isDigit(s.charCodeAt(j))) j++;
      }
      ty = T_NUMBER;
    } else if (isWS(c)) {
      while (j < n && isWS(s.charCodeAt(j))) j++;
      ty = T_SPACE;
    } else {
      ty = T_PUNCT;
    }
    type[count] = ty; st[count] = i;
    if (ty !== T_SPACE && ty !== T_COMMENT) sigAll[ns++] = count;
    count++;
    i = j;
  }
  st[count] = n;
  return { s, n: count, type, st, en: st.subarray(1), sig: sigAll.subarray(0, ns), words: null, calls: null };
}

export const wordsOfL = (L) => L.words || (L.words = new Spellings(L.s));

export function tokenize(sql) {
  const L = lexSql(asText(sql));
  const out = new Array(L.n);
  for (let t = 0; t < L.n; t++) out[t] = { type: TYPE_NAMES[L.type[t]], value: L.s.slice(L.st[t], L.en[t]), start: L.st[t], end: L.en[t] };
  return out;
}

// Helpers over significant positions (k indexes L.sig).
const tOf = (L, k) => (k >= 0 && k < L.sig.length ? L.sig[k] : -1);
export const sType = (L, k) => { const t = tOf(L, k); return t < 0 ? 0 : L.type[t]; };
export const sStart = (L, k) => L.st[L.sig[k]];
export const sEnd = (L, k) => L.en[L.sig[k]];
export const sVal = (L, k) => { const t = L.sig[k]; return wordsOfL(L).written(L.st[t], L.en[t]); };
// The text [a, b) of L's script, shared with every other slice of the same spelling.
export const sText = (L, a, b) => wordsOfL(L).written(a, b);
export function sIsP(L, k, code) {
  const t = tOf(L, k);
  return t >= 0 && L.type[t] === T_PUNCT && L.s.charCodeAt(L.st[t]) === code;
}
export function sIsVar(L, k) {
  const t = tOf(L, k);
  return t >= 0 && L.type[t] === T_WORD && L.s.charCodeAt(L.st[t]) === 64;
}
export function sUpper(L, k) {
  const t = tOf(L, k);
  if (t < 0 || L.type[t] !== T_WORD) return '';
  return wordsOfL(L).upperOf(L.st[t], L.en[t]);
}
export const P_OPEN = 40, P_CLOSE = 41, P_SEMI = 59, P_PLUS = 43, P_DOT = 46, P_EQ = 61, P_STAR = 42, P_COMMA = 44;

// Matching parentheses over significant positions in one pass; -1 when unmatched.
// The open ones wait on a stack allocated once (a growing list of a million
// unclosed parentheses costs far more than the scan).
export function matchParens(L) {
  const { s, sig, type, st } = L;
  const m = sig.length;
  const match = scratchI32(m, -1);
  const stack = scratchI32(m);
  let top = 0;
  for (let k = 0; k < m; k++) {
    const t = sig[k];
    if (type[t] !== T_PUNCT) continue;
    const c = s.charCodeAt(st[t]);
    if (c === P_OPEN) stack[top++] = k;
    else if (c === P_CLOSE && top) { const o = stack[--top]; match[o] = k; match[k] = o; }
  }
  return match;
}

// What the words of a text say, in short, for a string read as SQL: its
// first write, the distinct upper-cased labels of its writes in order, and
// its first word that cannot be verified; no finding is made for the others.
export class WordSummary {
  constructor() {
    this.write = null; // { why, label, start, end }
    this.labels = [];
    this.unseen = null; // { why }
    this.written = new Set();
    this.upper = new Set();
  }

  take(kind, why, label, start, end) {
    if (kind === W) {
      if (!this.write) this.write = { why, label, start, end };
      if (this.written.has(label)) return;
      this.written.add(label);
      const u = label.toUpperCase();
      if (!this.upper.has(u)) { this.upper.add(u); this.labels.push(u); }
    } else if (kind === CV && !this.unseen) this.unseen = { why };
  }
}

// One object of each kind a check makes and drops, kept for the life of the
// module. Compiled code is made for the shapes of the objects it meets, and
// a shape that no object has any more is dropped at a collection, throwing
// that code away; without these the scan would be compiled afresh after
// every collection between two checks.
const KEPT_SHAPES = [new Spellings(''), new WordSummary()];

// The word scan over every word token of L. `onExec(i, start, end, label,
// upper)`, when given, makes the finding of the EXEC or EXECUTE at
// significant position i whose target it reads (null leaves the plain one). With a
// `summary` (a WordSummary), the findings go to it and none is answered.
export function scanWords(L, onExec, summary) {
  const out = [];
  const s = L.s;
  let nw = 0;
  for (let t = 0; t < L.n; t++) if (L.type[t] === T_WORD) nw++;
  if (!nw) return out;
  const wTok = scratchI32(nw);
  const stmt = scratchI32(nw);
  const sigPos = scratchI32(nw);
  {
    let semis = 0, wi = 0, k = 0;
    for (let t = 0; t < L.n; t++) {
      const ty = L.type[t];
      if (ty === T_PUNCT && s.charCodeAt(L.st[t]) === P_SEMI) semis++;
      if (ty === T_WORD) { wTok[wi] = t; stmt[wi] = semis; sigPos[wi] = k; wi++; }
      if (ty !== T_SPACE && ty !== T_COMMENT) k++;
    }
  }
  const table = wordsOfL(L);
  // The upper-cased words k - 1 to k + 2 (a window moved along the words;
  // '' past either end).
  const upAt = (w) => (w < nw ? table.upperOf(L.st[wTok[w]], L.en[wTok[w]]) : '');
  let prev = '', w = upAt(0), next = upAt(1), next2 = upAt(2);
  const ownedOutput = scratchU8(nw);
  // The look backs, kept as running "last index" trackers so that
  // each costs O(1): a look back answers yes when its last hit lies within
  // LOOK_BACK words, in the same statement, and after the last stop word.
  let lastOwned = -1, lastIntoStop = -1, lastUpdate = -1, lastSetStop = -1, lastOwner = -1, lastFetch = -1;
  const within = (k, j, stop) => j >= 0 && j >= k - LOOK_BACK && stmt[j] === stmt[k] && j > stop;
  const asWritten = (w) => table.written(L.st[wTok[w]], L.en[wTok[w]]);
  // Every finding is made with all its fields, the line too (filled in by
  // the caller), so that setting them adds no storage to the object; a call
  // (`exec`) names its procedure (`object`) when it is known.
  const add = (w, kind, why, label, exec, object) => {
    const t = wTok[w];
    const lab = label === undefined ? asWritten(w) : label;
    if (summary) summary.take(kind, why, lab, L.st[t], L.en[t]);
    else if (object !== undefined) out.push({ sev: SQL_SEV[kind], kind, why, label: lab, start: L.st[t], end: L.en[t], exec, object, line: 0 });
    else if (exec !== undefined) out.push({ sev: SQL_SEV[kind], kind, why, label: lab, start: L.st[t], end: L.en[t], exec, line: 0 });
    else out.push({ sev: SQL_SEV[kind], kind, why, label: lab, start: L.st[t], end: L.en[t], line: 0 });
  };
  // «SET x» sentences by option name, made once per name
  const setNotes = new Map();
  for (let k = 0; k < nw; k++) {
    if (k > 0) {
      prev = w; w = next; next = next2; next2 = upAt(k + 2);
      const u = prev;
      if (u === 'OUTPUT' && ownedOutput[k - 1] === 1) lastOwned = k - 1;
      if (INTO_STOPS.has(u)) lastIntoStop = k - 1;
      if (u === 'UPDATE') lastUpdate = k - 1;
      if (SET_STOPS.has(u)) lastSetStop = k - 1;
      if (OUTPUT_OWNERS.has(u)) lastOwner = k - 1;
      if (u === 'FETCH') lastFetch = k - 1;
    }
    const c0 = w.charCodeAt(0);
    if (c0 === 64) continue;
    if (c0 === 35) {
      add(k, NOTE, 'Temp table reference. Something must have created it; if that is in this script, CREATE / SELECT INTO will be flagged above.');
      continue;
    }
    if ((w.startsWith('XP_') || w.startsWith('SP_')) && w !== 'SP_EXECUTESQL') {
      const pk = procKind(w);
      if (pk) { add(k, pk === 'writes' ? W : NOTE, procWhy(pk, asWritten(k)), undefined, w.startsWith('XP_') ? 'extended' : 'system', asWritten(k)); continue; }
    }
    if (w === 'DBCC') {
      const later = [];
      for (let j = k + 1; j < nw && j <= k + 16 && stmt[j] === stmt[k]; j++) later.push(upAt(j));
      const why = later.length ? dbccRead(later[0], later.slice(1)) : null;
      if (why) { add(k, NOTE, why, `DBCC ${asWritten(k + 1)}`); continue; }
    }
    if (w.startsWith('XP_')) {
      add(k, CV, 'xp_ procedures run outside the database (file system, shell, registry). This check cannot see what they do.', undefined, 'extended', asWritten(k));
      continue;
    }
    if (w.startsWith('SP_')) {
      add(k, CV, 'System procedure. Many sp_ procs change state (sp_rename, sp_executesql, sp_configure). This check cannot see inside it.', undefined, w === 'SP_EXECUTESQL' ? 'dynamic' : 'system', asWritten(k));
      continue;
    }
    if (w === 'NEXT' && next === 'VALUE' && next2 === 'FOR') {
      add(k, W, 'NEXT VALUE FOR advances a sequence: every call changes its current value.', 'NEXT VALUE FOR');
      continue;
    }
    if (w.length > 15) continue; // longer than every keyword below
    if (w === 'INTO') {
      if (prev === 'INSERT' || prev === 'MERGE') continue;
      // An OUTPUT ... INTO clause belongs to its statement only when that
      // OUTPUT is owned by a write or a call; a column named Output is not.
      if (within(k, lastOwned, lastIntoStop)) continue;
      // A cursor's FETCH ... INTO fills variables.
      if (within(k, lastFetch, lastIntoStop)) continue;
      add(k, W, 'SELECT ... INTO creates a new table (including #temp tables) and writes to it.');
      continue;
    }
    if (w === 'OUTPUT' && within(k, lastOwner, -1)) { ownedOutput[k] = 1; continue; }
    if (w === 'SET') {
      if (next.charCodeAt(0) === 64) continue;
      if (next === 'IDENTITY_INSERT') { add(k, W, 'SET IDENTITY_INSERT is only used before an INSERT.', 'SET IDENTITY_INSERT'); continue; }
      if (next === 'TRANSACTION') { add(k, NOTE, 'SET TRANSACTION ISOLATION LEVEL changes locking behaviour for the session.', 'SET TRANSACTION'); continue; }
      if (prev === 'UPDATE' || prev === 'MATCHED' || prev === 'THEN') continue;
      if (within(k, lastUpdate, lastSetStop)) continue;
      const nx = k + 1 < nw ? asWritten(k + 1) : '';
      let note = setNotes.get(nx);
      if (!note) {
        note = [`SET ${nx} is a session option. Read-only.`, `SET ${nx}`];
        if (setNotes.size < SPELLINGS_MAX) setNotes.set(nx, note);
      }
      add(k, NOTE, note[0], note[1]);
      continue;
    }
    // Service Broker: BEGIN DIALOG / CONVERSATION opens a dialog (a write).
    if (w === 'BEGIN' && (next === 'DIALOG' || next === 'CONVERSATION')) {
      add(k, W, `BEGIN ${next} opens a Service Broker conversation, which writes to the database.`, `${asWritten(k)} ${asWritten(k + 1)}`);
      continue;
    }
    if (w === 'BEGIN' && (next === 'TRAN' || next === 'TRANSACTION')) {
      add(k, NOTE, 'Opens a transaction. Harmless for reads, but usually a sign writes follow.', `${asWritten(k)} ${asWritten(k + 1)}`);
      continue;
    }
    if (w === 'FOR' && next === 'UPDATE') continue;
    if (w === 'BULK') {
      if (next === 'INSERT') add(k, W, 'BULK INSERT loads data from a file.', 'BULK INSERT');
      continue;
    }
    if (w === 'ENABLE' || w === 'DISABLE') {
      if (next === 'TRIGGER') add(k, W, `${w} TRIGGER changes behaviour on a table.`, `${asWritten(k)} TRIGGER`);
      continue;
    }
    if (w === 'INSERT' && prev === 'BULK') continue;
    // Service Broker and module signatures: writes that no keyword of RULES names.
    if (w === 'SEND' && next === 'ON') { add(k, W, 'SEND puts a message on a Service Broker queue.'); continue; }
    if ((w === 'END' || w === 'MOVE') && next === 'CONVERSATION') {
      add(k, W, `${w} CONVERSATION changes a Service Broker conversation.`, `${asWritten(k)} ${asWritten(k + 1)}`);
      continue;
    }
    if (w === 'ADD' && (next === 'SIGNATURE' || next === 'COUNTER' || next === 'SENSITIVITY')) {
      add(k, W, `ADD ${next} changes database metadata.`, `${asWritten(k)} ${asWritten(k + 1)}`);
      continue;
    }
    if (w === 'RECEIVE') {
      const si = sigPos[k];
      const afterWaitfor = sIsP(L, si - 1, P_OPEN) && sUpper(L, si - 2) === 'WAITFOR';
      if (next === 'TOP' || sIsP(L, si + 1, P_STAR) || (sIsVar(L, si + 1) && sIsP(L, si + 2, P_EQ)) ||
          (sType(L, si + 1) === T_WORD && QUEUE_COLUMNS.has(next) && !sIsP(L, si - 1, P_DOT)) || afterWaitfor) {
        add(k, W, 'RECEIVE takes messages off a Service Broker queue, removing them.');
      }
      continue;
    }
    const rule = RULES[w];
    if (!rule) continue;
    if (w === 'EXEC' || w === 'EXECUTE') {
      const f = onExec ? onExec(sigPos[k], L.st[wTok[k]], L.en[wTok[k]], asWritten(k), w) : null;
      if (f) out.push(f); else add(k, rule[0], rule[1], undefined, 'unknown');
      continue;
    }
    add(k, rule[0], rule[1]);
  }
  return out;
}

const PAIR_SECONDS = new Map();
for (const p of SQL_PAIRS) {
  const [a, b] = p.split(' ');
  if (!PAIR_SECONDS.has(a)) PAIR_SECONDS.set(a, new Set());
  PAIR_SECONDS.get(a).add(b);
}
export function sqlTests(L) {
  const table = wordsOfL(L);
  // the last three words' upper-cased texts, newest first
  let w0 = null, w1 = null, w2 = null;
  let first = null, count = 0, pair = false;
  for (let t = 0; t < L.n && !pair; t++) {
    if (L.type[t] !== T_WORD) continue;
    w2 = w1; w1 = w0; w0 = table.upperOf(L.st[t], L.en[t]);
    if (count++ === 0) first = w0;
    if (w1 !== null) { const seconds = PAIR_SECONDS.get(w1); if (seconds && seconds.has(w0)) pair = true; }
    if (w2 === 'UPDATE' && w0 === 'SET') pair = true;
  }
  if (!count) return [false, false];
  if (pair) return [true, true];
  // (no pair: every word was counted; read plain, a SELECT needs three)
  const starter = SQL_STARTERS.has(first);
  return [starter && first === 'SELECT' && count >= 3, starter];
}
