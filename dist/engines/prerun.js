// Pre-Run engines: the T-SQL read-only verifier, the terminal command rater
// and the prompt scope highlighter.
// Pure functions: no document, storage, clock or network. Every engine accepts
// any text, never throws, stays linear in the text (caps are reported as amber
// findings) and uses no recursion whose depth the text can choose.
//
// Where a rule, followed to the letter, would rate a write, a secret read, an
// upload or downloaded code as only reading, or would hide a later command or
// statement, the sound behaviour is built instead; each such place says so in
// a comment, and tests/js/prerun-*.test.mjs hold each case under "faults
// beyond the plain rules". No rating the rules give is lowered.

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

function isWS(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}
// Line ends for the shell splitter and the prompt masks: LF, CR, U+2028, U+2029.
function isEOL(c) { return c === 10 || c === 13 || c === 0x2028 || c === 0x2029; }
function isDigit(c) { return c >= 48 && c <= 57; }
function isAlpha(c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }
function isWordChar(c) { return isAlpha(c) || isDigit(c) || c === 95; }
const LETTER_RE = /\p{L}/u;

function asText(v) {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  try { return String(v); } catch { return ''; }
}

function stableSortByStart(list) {
  // Array.prototype.sort is stable; ties keep the order of making.
  return list.sort((a, b) => a.start - b.start);
}

// Offsets at which lines start: 0 and after every line feed.
function lineStarts(text) {
  const out = [0];
  let i = text.indexOf('\n');
  while (i !== -1) { out.push(i + 1); i = text.indexOf('\n', i + 1); }
  return out;
}
function lineAt(starts, pos) {
  let lo = 0, hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid; else hi = mid - 1;
  }
  return lo + 1;
}

// ---------------------------------------------------------------------------
// T-SQL lexer and statement scan
// ---------------------------------------------------------------------------

const SQL_SEV = { writes: 'block', cannot_verify: 'warn', note: 'info' };

const W = 'writes', CV = 'cannot_verify', NOTE = 'note';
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

const setOf = (s) => new Set(s.split(/\s+/).filter(Boolean));
const SET_STOPS = setOf('SELECT INSERT DELETE DECLARE SET WHERE FROM JOIN END BEGIN GO EXEC EXECUTE MERGE IF ELSE WHILE PRINT RETURN USE');
const INTO_STOPS = setOf('SELECT INSERT UPDATE DELETE MERGE DECLARE SET GO EXEC EXECUTE IF ELSE WHILE BEGIN END RETURN USE');
const OUTPUT_OWNERS = setOf('INSERT UPDATE DELETE MERGE EXEC EXECUTE');
const LOOK_BACK = 200;
const SQL_STARTERS = setOf('SELECT INSERT UPDATE DELETE MERGE DROP ALTER CREATE TRUNCATE EXEC EXECUTE DECLARE SET WITH GRANT DENY REVOKE BULK BACKUP RESTORE DBCC KILL USE');
const SQL_PAIRS = new Set(['DELETE FROM', 'INSERT INTO', 'TRUNCATE TABLE', 'ALTER TABLE', 'ALTER DATABASE',
  'DROP TABLE', 'DROP VIEW', 'DROP PROC', 'DROP PROCEDURE', 'DROP INDEX', 'DROP TRIGGER', 'DROP FUNCTION',
  'DROP DATABASE', 'CREATE TABLE', 'CREATE VIEW', 'CREATE INDEX', 'CREATE PROC', 'CREATE PROCEDURE', 'CREATE TRIGGER']);
const READ_STARTERS = setOf('SELECT WITH DECLARE SET IF BEGIN PRINT (');
const SQL_KEYWORDS = setOf('FROM WHERE ORDER GROUP HAVING JOIN INNER LEFT RIGHT FULL OUTER CROSS ON AND OR NOT UNION ALL EXCEPT INTERSECT ELSE WHILE RETURN OPEN FETCH CLOSE DEALLOCATE BREAK CONTINUE TRY CATCH END GOTO CASE WHEN THEN AS TOP DISTINCT VALUES REVERT TABLE VIEW INDEX OVER PARTITION BY IS NULL LIKE IN EXISTS BETWEEN');
const REMOTE_WORDS = setOf('OPENQUERY OPENROWSET OPENDATASOURCE');
// Service Broker statements that change state but have no keyword of RULES
// (found by reading what the rule table lets through; see tests).
const QUEUE_COLUMNS = setOf('STATUS PRIORITY QUEUING_ORDER CONVERSATION_GROUP_ID CONVERSATION_HANDLE MESSAGE_SEQUENCE_NUMBER SERVICE_NAME SERVICE_ID SERVICE_CONTRACT_NAME SERVICE_CONTRACT_ID MESSAGE_TYPE_NAME MESSAGE_TYPE_ID VALIDATION MESSAGE_BODY MESSAGE_ENQUEUE_TIME');

// Tokens are kept as parallel typed arrays (type, start, end) so that a
// megabyte of input does not become a million objects; `tokenize` builds the
// The token records from them.
const T_COMMENT = 1, T_STRING = 2, T_IDENT = 3, T_WORD = 4, T_NUMBER = 5, T_SPACE = 6, T_PUNCT = 7;
const TYPE_NAMES = ['', 'comment', 'string', 'ident', 'word', 'number', 'space', 'punct'];

function lexSql(s) {
  const n = s.length;
  // A text of n units has at most n tokens: the arrays are allocated once.
  // A token ends where the next starts, so `en` is a view of `st` shifted by
  // one; `sig` lists the significant tokens as they are made.
  const type = new Uint8Array(n + 1);
  const st = new Int32Array(n + 2);
  const sigAll = new Int32Array(n + 1);
  let ns = 0;
  let count = 0;
  let i = 0;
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
  return { s, n: count, type, st, en: st.subarray(1), sig: sigAll.subarray(0, ns) };
}

export function tokenize(sql) {
  const L = lexSql(asText(sql));
  const out = new Array(L.n);
  for (let t = 0; t < L.n; t++) out[t] = { type: TYPE_NAMES[L.type[t]], value: L.s.slice(L.st[t], L.en[t]), start: L.st[t], end: L.en[t] };
  return out;
}

// Helpers over significant positions (k indexes L.sig).
const tOf = (L, k) => (k >= 0 && k < L.sig.length ? L.sig[k] : -1);
const sType = (L, k) => { const t = tOf(L, k); return t < 0 ? 0 : L.type[t]; };
const sStart = (L, k) => L.st[L.sig[k]];
const sEnd = (L, k) => L.en[L.sig[k]];
const sVal = (L, k) => { const t = L.sig[k]; return L.s.slice(L.st[t], L.en[t]); };
function sIsP(L, k, code) {
  const t = tOf(L, k);
  return t >= 0 && L.type[t] === T_PUNCT && L.s.charCodeAt(L.st[t]) === code;
}
function sIsVar(L, k) {
  const t = tOf(L, k);
  return t >= 0 && L.type[t] === T_WORD && L.s.charCodeAt(L.st[t]) === 64;
}
function sUpper(L, k) {
  const t = tOf(L, k);
  if (t < 0 || L.type[t] !== T_WORD) return '';
  return L.s.slice(L.st[t], L.en[t]).toUpperCase();
}
const P_OPEN = 40, P_CLOSE = 41, P_SEMI = 59, P_PLUS = 43, P_DOT = 46, P_EQ = 61, P_STAR = 42;

// Matching parentheses over significant positions in one pass; -1 when unmatched.
function matchParens(L) {
  const m = L.sig.length;
  const match = new Int32Array(m).fill(-1);
  const stack = [];
  for (let k = 0; k < m; k++) {
    const t = L.sig[k];
    if (L.type[t] !== T_PUNCT) continue;
    const c = L.s.charCodeAt(L.st[t]);
    if (c === P_OPEN) stack.push(k);
    else if (c === P_CLOSE && stack.length) { const o = stack.pop(); match[o] = k; match[k] = o; }
  }
  return match;
}

// The word scan over every word token of L.
function scanWords(L) {
  const out = [];
  const s = L.s;
  let nw = 0;
  for (let t = 0; t < L.n; t++) if (L.type[t] === T_WORD) nw++;
  if (!nw) return out;
  const wTok = new Int32Array(nw);
  const stmt = new Int32Array(nw);
  const sigPos = new Int32Array(nw);
  {
    let semis = 0, wi = 0, k = 0;
    for (let t = 0; t < L.n; t++) {
      const ty = L.type[t];
      if (ty === T_PUNCT && s.charCodeAt(L.st[t]) === P_SEMI) semis++;
      if (ty === T_WORD) { wTok[wi] = t; stmt[wi] = semis; sigPos[wi] = k; wi++; }
      if (ty !== T_SPACE && ty !== T_COMMENT) k++;
    }
  }
  const up = new Array(nw);
  for (let w = 0; w < nw; w++) { const t = wTok[w]; up[w] = s.slice(L.st[t], L.en[t]).toUpperCase(); }
  const ownedOutput = new Uint8Array(nw);
  // The look backs, kept as running "last index" trackers so that
  // each costs O(1): a look back answers yes when its last hit lies within
  // LOOK_BACK words, in the same statement, and after the last stop word.
  let lastOwned = -1, lastIntoStop = -1, lastUpdate = -1, lastSetStop = -1, lastOwner = -1;
  const within = (k, j, stop) => j >= 0 && j >= k - LOOK_BACK && stmt[j] === stmt[k] && j > stop;
  const asWritten = (w) => s.slice(L.st[wTok[w]], L.en[wTok[w]]);
  const add = (w, kind, why, label, extra) => {
    const t = wTok[w];
    const f = { sev: SQL_SEV[kind], kind, why, label: label === undefined ? asWritten(w) : label, start: L.st[t], end: L.en[t] };
    if (extra) Object.assign(f, extra);
    out.push(f);
  };
  for (let k = 0; k < nw; k++) {
    if (k > 0) {
      const u = up[k - 1];
      if (u === 'OUTPUT' && ownedOutput[k - 1] === 1) lastOwned = k - 1;
      if (INTO_STOPS.has(u)) lastIntoStop = k - 1;
      if (u === 'UPDATE') lastUpdate = k - 1;
      if (SET_STOPS.has(u)) lastSetStop = k - 1;
      if (OUTPUT_OWNERS.has(u)) lastOwner = k - 1;
    }
    const w = up[k];
    const c0 = w.charCodeAt(0);
    if (c0 === 64) continue;
    const prev = k > 0 ? up[k - 1] : '';
    const next = k + 1 < nw ? up[k + 1] : '';
    if (c0 === 35) {
      add(k, NOTE, 'Temp table reference. Something must have created it; if that is in this script, CREATE / SELECT INTO will be flagged above.');
      continue;
    }
    if (w.startsWith('XP_')) {
      add(k, CV, 'xp_ procedures run outside the database (file system, shell, registry). This check cannot see what they do.', undefined, { exec: 'extended', object: asWritten(k) });
      continue;
    }
    if (w.startsWith('SP_')) {
      add(k, CV, 'System procedure. Many sp_ procs change state (sp_rename, sp_executesql, sp_configure). This check cannot see inside it.', undefined, { exec: w === 'SP_EXECUTESQL' ? 'dynamic' : 'system', object: asWritten(k) });
      continue;
    }
    if (w.length > 15) continue; // longer than every keyword below
    if (w === 'INTO') {
      if (prev === 'INSERT' || prev === 'MERGE') continue;
      // An OUTPUT ... INTO clause belongs to its statement only when that
      // OUTPUT is owned by a write or a call; a column named Output is not.
      if (within(k, lastOwned, lastIntoStop)) continue;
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
      add(k, NOTE, `SET ${nx} is a session option. Read-only.`, `SET ${nx}`);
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
    if (rule) add(k, rule[0], rule[1], undefined, (w === 'EXEC' || w === 'EXECUTE') ? { exec: 'unknown' } : undefined);
  }
  return out;
}

// Unquoting a string token at token index t; the map is built
// only when asked for (most literals never need it).
function unquoteMapped(L, t, withMap) {
  const s = L.s;
  let p = L.st[t];
  const b = L.en[t];
  if (s.charCodeAt(p) === 78 || s.charCodeAt(p) === 110) p++;
  if (s.charCodeAt(p) === 39) p++;
  let end = b;
  if (end > p && s.charCodeAt(end - 1) === 39) end--;
  const map = withMap ? [] : null;
  const nextPair = (from) => { for (let z = from; z + 1 < end; z++) if (s.charCodeAt(z) === 39 && s.charCodeAt(z + 1) === 39) return z; return -1; };
  let k = nextPair(p);
  if (k === -1) {
    if (map) for (let z = p; z < end; z++) map.push(z);
    return { text: s.slice(p, end), map };
  }
  const parts = [];
  let from = p;
  while (k !== -1) {
    parts.push(s.slice(from, k + 1));
    if (map) for (let z = from; z <= k; z++) map.push(z);
    from = k + 2;
    k = nextPair(from);
  }
  parts.push(s.slice(from, end));
  if (map) for (let z = from; z < end; z++) map.push(z);
  return { text: parts.join(''), map };
}

const NO_STRINGS = [];

// The source offset of every character of a chain's text (-1 for placeholders).
function chainMap(L, ch) {
  const map = [];
  for (const e of ch.els) {
    if (e.map) { for (const m of e.map) map.push(m); continue; }
    if (e.isString) { for (const m of unquoteMapped(L, e.tok, true).map) map.push(m); continue; }
    for (let z = 0; z < e.text.length; z++) map.push(-1);
  }
  return map;
}

// One element of a concatenation chain at significant position i.
// `nested` is kept as a position range [lo, hi) rather than a copy.
function parseElement(L, i, match, hi) {
  if (i >= hi) return null;
  const ty = sType(L, i);
  const tok = L.sig[i];
  if (ty === T_STRING) return { text: unquoteMapped(L, tok, false).text, next: i + 1, isString: true, tok, strings: [tok] };
  if (ty === T_NUMBER) return { text: sVal(L, i), next: i + 1, isString: false, tok, strings: NO_STRINGS };
  if (ty !== T_WORD) return null;
  const name = sVal(L, i);
  if (name.charCodeAt(0) === 64) {
    return { text: '{' + name + '}', next: i + 1, isString: false, tok, strings: NO_STRINGS, isVar: true };
  }
  if (i + 1 < hi && sIsP(L, i + 1, P_OPEN)) {
    const open = i + 1;
    let close = match[open];
    if (close < 0) close = L.sig.length - 1;
    const next = close + 1;
    const up = name.length <= 9 ? name.toUpperCase() : '';
    if (up === 'CHAR' || up === 'NCHAR') return { text: ' ', next, isString: false, tok, strings: NO_STRINGS };
    if (up === 'CONCAT' || up === 'CONCAT_WS') {
      const parts = [];
      const map = [];
      const strings = [];
      const vars = [];
      let depth = 0;
      for (let k = open + 1; k < close; k++) {
        const uty = sType(L, k);
        if (uty === T_PUNCT) {
          if (sIsP(L, k, P_OPEN)) depth++;
          else if (sIsP(L, k, P_CLOSE)) depth--;
          continue;
        }
        if (uty === T_STRING) {
          const q = unquoteMapped(L, L.sig[k], true);
          parts.push(q.text);
          for (const m of q.map) map.push(m);
          strings.push(L.sig[k]);
        } else if (uty === T_WORD) {
          const v = sVal(L, k);
          if (v.charCodeAt(0) === 64) {
            const x = '{' + v + '}';
            parts.push(x);
            for (let z = 0; z < x.length; z++) map.push(-1);
            vars.push(v.toUpperCase());
          } else if (depth === 0 && k + 1 < close && sIsP(L, k + 1, P_OPEN)) {
            const x = '{' + v + '(\u2026)}';
            parts.push(x);
            for (let z = 0; z < x.length; z++) map.push(-1);
          }
        }
      }
      return { text: parts.join(''), map, next, isString: strings.length > 0, tok, strings, vars };
    }
    return { text: '{' + name + '(\u2026)}', next, isString: false, tok, strings: NO_STRINGS, nested: [open + 1, close] };
  }
  return null;
}

// Chains of literal text, found with a work list instead of
// recursion; each element's nested tokens are searched exactly once.
function parseChains(L, match) {
  const chains = [];
  const work = [[0, L.sig.length]];
  while (work.length) {
    const [lo, hi] = work.pop();
    let i = lo;
    while (i < hi) {
      const first = parseElement(L, i, match, hi);
      if (!first) { i++; continue; }
      const els = [first];
      let last = first;
      while (last.next + 1 < hi && sIsP(L, last.next, P_PLUS)) {
        const e = parseElement(L, last.next + 1, match, hi);
        if (!e) break;
        els.push(e);
        last = e;
      }
      let hasString = false;
      for (const e of els) {
        if (e.nested && e.nested[0] < e.nested[1]) work.push(e.nested);
        if (e.isString) hasString = true;
      }
      if (hasString) {
        let text;
        if (els.length === 1) text = first.text;
        else { const texts = []; for (const e of els) texts.push(e.text); text = texts.join(''); }
        const strings = [];
        const vars = [];
        for (const e of els) {
          for (const x of e.strings) strings.push(x);
          if (e.isVar) vars.push(L.s.slice(L.st[e.tok], L.en[e.tok]).toUpperCase());
          if (e.vars) for (const v of e.vars) vars.push(v);
        }
        chains.push({
          text, els, strings,
          start: L.st[strings[0]], end: L.en[strings[strings.length - 1]],
          pieces: els.length, first: els[0].tok, firstStart: L.st[els[0].tok], vars, firstIdx: i,
        });
      }
      // With or without strings, every later element of this run would only
      // repeat a suffix of it (and its nested pass), so go on after the last.
      i = last.next;
    }
  }
  chains.sort((a, b) => a.firstStart - b.firstStart);
  return chains;
}

// The SQL test over the word tokens of L.
function looksLikeSql(L, assembled) {
  const up = [];
  for (let t = 0; t < L.n; t++) if (L.type[t] === T_WORD) up.push(L.s.slice(L.st[t], L.en[t]).toUpperCase());
  if (!up.length) return false;
  if (SQL_STARTERS.has(up[0]) && (assembled || (up[0] === 'SELECT' && up.length >= 3))) return true;
  for (let i = 0; i + 1 < up.length; i++) {
    if (SQL_PAIRS.has(up[i] + ' ' + up[i + 1])) return true;
    if (up[i] === 'UPDATE' && i + 2 < up.length && up[i + 2] === 'SET') return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// T-SQL read-only verifier
// ---------------------------------------------------------------------------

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
  const last = new Int32Array(m);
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
  return { text: L.s.slice(sStart(L, i), sEnd(L, li)), start: sStart(L, i), end: sEnd(L, li), last: lastPart, next: li + 1 };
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

function executedStrings(L, match, chains) {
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
      qual = new Int32Array(m);
      for (let z = 0; z < m; z++) {
        qual[z] = z;
        if (z >= 2 && sIsP(L, z - 1, P_DOT) && sEnd(L, z - 1) === sStart(L, z) && sEnd(L, z - 2) === sStart(L, z - 1)) qual[z] = qual[z - 2];
      }
    }
    return qual[i];
  };
  // paren position -> kind (1 EXEC, 2 remote word), runner offset, close position
  let openKind = null, openRunner = null, openClose = null;
  const setOpener = (j, kind, runner, close) => {
    if (!openKind) { openKind = new Uint8Array(m); openRunner = new Int32Array(m); openClose = new Int32Array(m); }
    openKind[j] = kind; openRunner[j] = runner; openClose[j] = close;
  };
  for (let i = 0; i < m; i++) {
    if (sType(L, i) !== T_WORD) continue;
    const len = sEnd(L, i) - sStart(L, i);
    if (len < 4 || len > 14) continue;
    const up = sUpper(L, i);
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
    } else if (up === 'SP_EXECUTESQL') {
      let p = qualOf(i) - 1;
      if (sIsP(L, p, P_EQ) && sIsVar(L, p - 1)) p -= 2;
      const pu = sUpper(L, p);
      const runner = (pu === 'EXEC' || pu === 'EXECUTE') ? sStart(L, p) : sStart(L, i);
      argument(i + 1, runner, false);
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
  ranges.sort((a, b) => a.start - b.start);
  const rangeAt = ranges.length ? rangeIndex(ranges) : () => null;
  for (const a of runs2.values()) a.sort((x, y) => (x.before - y.before) || (y.seq - x.seq));
  const runs5 = new Map(); // VAR -> {before, runner}: the latest set is the smallest before
  const firstAfter = (a, c) => {
    let lo = 0, hi = a.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (a[mid].before > c) hi = mid; else lo = mid + 1; }
    return lo < a.length ? a[lo] : null;
  };
  const result = new Map();
  for (let ci = chains.length - 1; ci >= 0; ci--) {
    const ch = chains[ci];
    let run = null;
    const r = rangeAt(ch.start);
    if (r) run = { runner: r.runner, remote: r.remote };
    else {
      let v = null;
      const f = ch.firstIdx;
      if (sIsP(L, f - 1, P_EQ)) {
        for (let k = f - 2, steps = 0; k >= 0 && steps < 8; k--, steps++) {
          if (sIsP(L, k, P_SEMI)) break;
          if (sIsVar(L, k)) { v = sUpper(L, k); break; }
        }
      }
      if (v) {
        const c = ch.firstStart;
        const a5 = runs5.get(v);
        const a2 = runs2.get(v);
        const b2 = a2 ? firstAfter(a2, c) : null;
        let pick = null;
        if (a5 && a5.before > c) pick = a5;
        if (b2 && (!pick || b2.before < pick.before)) pick = b2;
        if (pick) run = { runner: pick.runner, remote: false };
      }
    }
    if (run) {
      result.set(ch, run);
      for (const v of ch.vars) runs5.set(v, { before: ch.firstStart, runner: run.runner });
    }
  }
  return result;
}

const SQL_HINT = /select|insert|update|delete|merge|drop|alter|create|truncate|exec|declare|set|with|grant|deny|revoke|bulk|backup|restore|dbcc|kill|use|into|shutdown|reconfigure|writetext|updatetext|enable|disable|send|receive|conversation|dialog|signature|sensitivity/i;

function previewOf(text) {
  return text.replace(/\s+/g, ' ').trim().slice(0, 160);
}

function scanDynamicSql(L, match, chains) {
  const out = [];
  const runs = executedStrings(L, match, chains);
  for (const ch of chains) {
    const run = runs.get(ch) || null;
    // Without a word that can start or pair into SQL, neither the SQL test nor
    // the write scan can hold; skip the lexing of such literals.
    if (!SQL_HINT.test(ch.text)) continue;
    const CL = lexSql(ch.text);
    const sqlLike = looksLikeSql(CL, ch.pieces > 1 || !!run);
    // A string that this script runs is SQL whatever it starts with
    // («EXEC ('IF 1=1 DELETE t')»): scan it for writes even when the SQL test
    // fails, but add no note for it then.
    if (!sqlLike && !run) continue;
    const writes = scanWords(CL).filter((f) => f.kind === W);
    if (!sqlLike && !writes.length) continue;
    const preview = previewOf(ch.text);
    const runSentence = run && run.remote ? 'It is sent to another server and runs there.' : 'This script runs it with EXEC or sp_executesql.';
    if (writes.length) {
      const labels = [];
      const seen = new Set();
      for (const f of writes) { const u = f.label.toUpperCase(); if (!seen.has(u)) { seen.add(u); labels.push(u); } }
      const kind = run ? W : NOTE;
      const first = writes[0];
      const tail = run ? runSentence : 'Nothing in this script runs it, so it is text only; but it is SQL that writes, so check where it goes.';
      const f = {
        sev: SQL_SEV[kind], kind, why: `Builds the text "${preview}". ${first.why} ${tail}`,
        label: labels.join(', ') + ' in string', start: ch.start, end: ch.end, dynamic: true,
        keyword: first.label.toUpperCase(),
      };
      if (run) { f.runStart = run.runner; f.remote = run.remote; }
      const map = chainMap(L, ch);
      const m0 = map[first.start];
      const m1 = map[first.end - 1];
      if (m0 >= 0 && m1 >= 0 && m1 - m0 === first.end - 1 - first.start) { f.keywordStart = m0; f.keywordEnd = m1 + 1; }
      out.push(f);
    } else {
      const why = run ? `Builds the text "${preview}". ${runSentence} It only reads.` : `Builds the text "${preview}". Reads only; it matters only if executed.`;
      const f = { sev: 'info', kind: NOTE, why, label: 'SQL in string', start: ch.start, end: ch.end, dynamic: true };
      if (run) { f.runStart = run.runner; f.remote = run.remote; }
      out.push(f);
    }
  }
  return out;
}

function isLetterPunctAt(L, k) {
  if (sType(L, k) !== T_PUNCT) return false;
  const c = L.s.charCodeAt(sStart(L, k));
  return c > 127 && LETTER_RE.test(L.s[sStart(L, k)]);
}

export function check(sql) {
  try {
    return checkSql(asText(sql));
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
  const sigIndexOf = (pos) => {
    let lo = 0, hi = m - 1;
    while (lo <= hi) { const mid = (lo + hi) >> 1; const v = sStart(L, mid); if (v === pos) return mid; if (v < pos) lo = mid + 1; else hi = mid - 1; }
    return -1;
  };
  let findings = scanWords(L);
  const spans = [];
  for (const f of findings) {
    if (f.exec !== 'unknown') continue;
    const i = sigIndexOf(f.start);
    if (i < 0) continue;
    const tg = execTarget(L, i, lasts);
    if (tg.exec === 'unknown') continue;
    f.exec = tg.exec;
    if ('object' in tg) f.object = tg.object;
    if (tg.objectStart !== undefined) { f.objectStart = tg.objectStart; f.objectEnd = tg.objectEnd; spans.push({ start: tg.objectStart, end: tg.objectEnd }); }
    f.why = EXEC_WHY[tg.exec](f.label.toUpperCase(), tg.object);
    if (tg.exec === 'context') { f.kind = NOTE; f.sev = 'info'; f.label += ' AS'; }
  }
  if (spans.length) {
    spans.sort((a, b) => a.start - b.start);
    findings = findings.filter((f) => {
      const lab = f.label.toUpperCase();
      if (lab === 'EXEC' || lab === 'EXECUTE') return true;
      let lo = 0, hi = spans.length - 1, idx = -1;
      while (lo <= hi) { const mid = (lo + hi) >> 1; if (spans[mid].start <= f.start) { idx = mid; lo = mid + 1; } else hi = mid - 1; }
      return !(idx >= 0 && f.end <= spans[idx].end);
    });
  }
  const chains = parseChains(L, match);
  for (const f of scanDynamicSql(L, match, chains)) findings.push(f);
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

// ---------------------------------------------------------------------------
// Terminal rule table
// ---------------------------------------------------------------------------

const RB = (why, flags) => (flags ? { sev: 'block', why, flags } : { sev: 'block', why });
const RW = (why, flags) => (flags ? { sev: 'warn', why, flags } : { sev: 'warn', why });
const ROK = (why, flags) => {
  const r = { sev: 'ok', why: why || 'Reads only.' };
  if (flags) r.flags = flags;
  return r;
};

const FORCE = {
  '--dry-run': ROK('git push --dry-run sends nothing.'),
  '-n': ROK('git push -n (dry run) sends nothing.'),
  '-f': RB('Force push rewrites the remote branch. Anyone else on it loses commits.'),
  '--force': RB('Force push rewrites the remote branch. Anyone else on it loses commits.'),
  '--force-with-lease': RB('Force push (with lease) still rewrites the remote branch.'),
  '--delete': RB('Deletes a remote branch.'),
  '-d': RB('Deletes a remote branch.'),
  '--mirror': RB('Mirrors all refs, deleting remote refs that do not exist locally.'),
  '--prune': RB('Prunes remote refs.'),
};

const SHELL_RULES = Object.create(null);
for (const p of ('ls ll dir cat less more head tail wc pwd stat file tree du df grep rg egrep fgrep ag fd which whereis type echo printf date whoami id uname env printenv man help true false sleep diff cmp md5sum sha256sum uniq cut awk tr jq xxd hexdump basename dirname realpath readlink ps top htop lsof netstat ss ping nslookup dig host uptime free nproc lscpu nvidia_smi nvidia-smi pushd popd').split(' ')) SHELL_RULES[p] = ROK();
// sort and yq only read unless told to write a file (found by reading what
// "Reads only." lets through; see the tests).
SHELL_RULES.sort = ROK(undefined, { '-o': RB('sort -o writes the sorted output to a file, replacing it.'), '--output': RB('sort -o writes the sorted output to a file, replacing it.') });
SHELL_RULES.yq = ROK(undefined, { '-i': RB('yq -i rewrites the file in place.'), '--inplace': RB('yq -i rewrites the file in place.') });
Object.assign(SHELL_RULES, {
  pbpaste: ROK('Prints the clipboard.'),
  cd: ROK('Changes directory for what follows.'),
  export: RW('Sets an environment variable for this session.'),
  unset: RW('Removes an environment variable.'),
  alias: RW('Defines an alias for this session.'),
  source: RW('Runs a file in the current shell; its contents are not checked here.'),
  '.': RW('Runs a file in the current shell; its contents are not checked here.'),
  rmdir: RB('Removes a directory.'),
  unlink: RB('Deletes a file.'),
  shred: RB('Overwrites and deletes a file beyond recovery.'),
  mkdir: RW('Creates a directory.'),
  touch: RW('Creates a file or updates its timestamp.'),
  chgrp: RW('Changes group.'),
  truncate: RB('Empties or resizes a file.'),
  dd: RB('Raw byte copy; can overwrite disks and partitions.'),
  mkfs: RB('Formats a filesystem. Everything on it is gone.'),
  fdisk: RB('Edits partition tables.'),
  parted: RB('Edits partition tables.'),
  mount: RB('Mounts a filesystem.'),
  umount: RB('Unmounts a filesystem.'),
  zip: RW('Creates an archive.'),
  gzip: RW('Replaces the file with a compressed copy.'),
  gunzip: RW('Replaces the archive with its contents.'),
  scp: RB('Copies files to or from another machine.'),
  sftp: RB('Transfers files with another machine.'),
  ssh: RB('Opens a session on another machine; whatever runs there is not checked here.'),
  wget: RW('Downloads to a file.'),
  http: RW('Makes an HTTP request.'),
  nc: RB('Opens a raw network connection.'),
  ncat: RB('Opens a raw network connection.'),
  netcat: RB('Opens a raw network connection.'),
  telnet: RB('Opens a raw network connection.'),
  sudo: RB('Runs the following command as root.'),
  su: RB('Switches user.'),
  doas: RB('Runs the following command as another user.'),
  kill: RB('Ends a process.'),
  killall: RB('Ends every process with that name.'),
  pkill: RB('Ends matching processes.'),
  service: RB('Controls system services.'),
  reboot: RB('Reboots the machine.'),
  shutdown: RB('Shuts the machine down.'),
  halt: RB('Halts the machine.'),
  'apt-get': RB('Installs or removes system packages.'),
  yum: RB('Installs or removes system packages.'),
  dnf: RB('Installs or removes system packages.'),
  pacman: RB('Installs or removes system packages.'),
  npx: RW('Downloads and runs a package binary; check what the binary does.'),
  tsx: RW('Runs a TypeScript program; its effects are not checked here.'),
  vitest: RW('Runs tests.'),
  jest: RW('Runs tests.'),
  make: RW('Runs a Makefile target; check what the target does.'),
  drizzle_kit: RW('Drizzle migration tooling.'),
  gcloud: RW('Google Cloud CLI.'),
  az: RW('Azure CLI.'),
  netlify: RB('Deploys or changes a Netlify site.'),
  fly: RB('Changes a Fly.io app.'),
  heroku: RB('Changes a Heroku app.'),
  railway: RB('Changes a Railway project.'),
  history: ROK('Lists past commands.', { '-c': RW('Clears the shell history.') }),
  tee: ROK('Copies its input to the output and to any file named.', { '-a': RW('Appends to the file instead of replacing it.') }),
  find: ROK('Reads only unless -delete or -exec is present.', {
    '-delete': RB('find -delete removes every matched file.'),
    '-exec': RW('find -exec runs a command on each match; check the command after it.'),
    '-execdir': RW('find -execdir runs a command on each match; check the command after it.'),
    '-ok': RW('find -ok runs a command on each match, prompting first.'),
    // find writes files with these (not in the plain table; see tests).
    '-fprint': RB('find -fprint writes the list to a file, replacing it.'),
    '-fprint0': RB('find -fprint0 writes the list to a file, replacing it.'),
    '-fprintf': RB('find -fprintf writes the list to a file, replacing it.'),
    '-fls': RB('find -fls writes the list to a file, replacing it.'),
  }),
  sed: ROK('Prints transformed text; the file is untouched unless -i is present.', { '-i': RB('sed -i rewrites the file in place.'), '--in-place': RB('sed -i rewrites the file in place.') }),
  perl: RW('Runs a Perl program.', { '-i': RB('perl -i rewrites files in place.') }),
  rm: RB('Deletes files. There is no undo.', {
    '-r': RB('Recursive delete: removes whole directory trees.'), '-R': RB('Recursive delete: removes whole directory trees.'),
    '-f': RB('Force: no prompts, ignores missing files, no second chance.'),
    '-rf': RB('Recursive force delete of whole trees, no prompts.'), '-fr': RB('Recursive force delete of whole trees, no prompts.'),
  }),
  mv: RB('Moves or renames. Silently overwrites an existing destination.', { '-n': RW('mv -n: will not overwrite an existing file.'), '-i': RW('mv -i: prompts before overwriting.') }),
  cp: RW('Copies files; overwrites an existing destination silently.', { '-f': RB('cp -f removes the destination first if needed.'), '-r': RW('Recursive copy.'), '-R': RW('Recursive copy.') }),
  ln: RW('Creates a link.', { '-f': RB('ln -f replaces an existing file with the link.'), '-sf': RB('ln -sf replaces an existing file with the link.') }),
  chmod: RW('Changes permissions.', { '-R': RB('Recursive permission change over a whole tree.') }),
  chown: RW('Changes ownership.', { '-R': RB('Recursive ownership change over a whole tree.') }),
  tar: RW('Creates or extracts an archive; extraction overwrites existing files.', { '-t': ROK('tar -t only lists the archive.'), '--list': ROK('tar --list only lists the archive.') }),
  unzip: RW('Extracts; overwrites existing files when -o is set.', { '-l': ROK('unzip -l only lists the archive.'), '-o': RB('unzip -o overwrites existing files without asking.') }),
  rsync: RB('Syncs files, often to another machine; deletes with --delete.', { '--dry-run': RW('rsync --dry-run changes nothing.'), '-n': RW('rsync -n (dry run) changes nothing.'), '--delete': RB('rsync --delete removes files at the destination that are missing at the source.') }),
  curl: RW('Makes an HTTP request. GET reads; other methods write.', {
    '-X': RW('Explicit HTTP method; POST, PUT, PATCH and DELETE change something on the server.'),
    '-d': RB('Sends a body, which is a write on the server side.'), '--data': RB('Sends a body, which is a write on the server side.'),
    '--data-binary': RB('Sends a body, which is a write on the server side.'), '--data-raw': RB('Sends a body, which is a write on the server side.'),
    '--data-ascii': RB('Sends a body, which is a write on the server side.'), '--data-urlencode': RB('Sends a body, which is a write on the server side.'),
    '--json': RB('Sends a JSON body, which is a write on the server side.'),
    '-F': RB('Uploads form data.'), '--form': RB('Uploads form data.'), '--form-string': RB('Uploads form data.'),
    '-T': RB('Uploads a file.'), '--upload-file': RB('Uploads a file.'),
    '-o': RW('Writes the response to a file.'), '-O': RW('Writes the response to a file.'),
  }),
  security: RW('Runs the macOS security tool; check the subcommand.', {
    'list-keychains': ROK(), 'show-keychain-info': ROK(), 'find-certificate': ROK(),
    'find-generic-password': RW('Looks up a keychain item.'), 'find-internet-password': RW('Looks up a keychain item.'),
    'dump-keychain': RW('Dumps the keychain.'),
    'delete-generic-password': RB('Deletes a keychain item.'), 'delete-internet-password': RB('Deletes a keychain item.'),
    'add-generic-password': RW('Adds a keychain item.'), 'add-internet-password': RW('Adds a keychain item.'),
  }),
  systemctl: RB('Controls system services.', { status: ROK('systemctl status only reads.'), 'list-units': ROK('Reads only.') }),
  crontab: RB('Edits scheduled jobs.', { '-l': ROK('crontab -l only lists jobs.') }),
  apt: RB('Installs or removes system packages.', { list: ROK(), search: ROK(), show: ROK(), policy: ROK() }),
  brew: RW('Manages packages.', {
    list: ROK(), info: ROK(), search: ROK(), outdated: ROK(), deps: ROK(),
    install: RW('Installs a package.'), uninstall: RB('Removes a package.'), remove: RB('Removes a package.'),
    upgrade: RW('Upgrades packages.'), cleanup: RB('Removes old versions.'),
  }),
  npm: RW('Runs npm.', {
    ls: ROK(), list: ROK(), view: ROK(), info: ROK(), outdated: ROK(), audit: ROK('npm audit reads unless "fix" follows.'),
    test: RW('Runs the test suite.'), run: RW('Runs a package script; check what the script does.'), start: RW('Runs the start script.'),
    install: RW('Installs dependencies into node_modules and may change the lockfile.'), i: RW('Installs dependencies into node_modules and may change the lockfile.'),
    ci: RW('Clean-installs dependencies from the lockfile.'), uninstall: RB('Removes a dependency and edits package.json.'),
    publish: RB('Publishes the package to the registry. Public and permanent.'), unpublish: RB('Removes a published version.'),
    version: RB('Bumps the version, edits package.json and creates a git tag.'), link: RW('Symlinks a package globally.'),
    '-g': RB('Global install changes the machine, not just this project.'),
  }),
  pnpm: RW('Runs pnpm (treated like npm).', { install: RW('Installs dependencies.'), publish: RB('Publishes to the registry.'), remove: RB('Removes a dependency.') }),
  yarn: RW('Runs yarn (treated like npm).', { publish: RB('Publishes to the registry.'), remove: RB('Removes a dependency.') }),
  node: RW('Runs a JavaScript program; its effects are not checked here.', { '-v': ROK(), '--version': ROK(), '-e': RW('Runs inline code.'), '--check': ROK('Syntax check only.') }),
  tsc: RW('Compiles TypeScript and writes output files.', { '--noEmit': ROK('tsc --noEmit only type-checks.') }),
  eslint: ROK('Lints; changes files only with --fix.', { '--fix': RW('eslint --fix edits source files.') }),
  prettier: ROK('Checks formatting; changes files only with --write.', { '--write': RW('prettier --write edits source files.'), '-w': RW('prettier -w edits source files.') }),
  python: RW('Runs a Python program; its effects are not checked here.', { '-V': ROK(), '--version': ROK(), '-c': RW('Runs inline code.') }),
  python3: RW('Runs a Python program; its effects are not checked here.', { '-V': ROK(), '--version': ROK(), '-c': RW('Runs inline code.') }),
  pip: RW('Manages Python packages.', { list: ROK(), show: ROK(), freeze: ROK(), check: ROK(), install: RW('Installs packages into the environment.'), uninstall: RB('Removes packages.') }),
  pip3: RW('Manages Python packages.', { list: ROK(), show: ROK(), freeze: ROK(), install: RW('Installs packages.'), uninstall: RB('Removes packages.') }),
  cargo: RW('Runs cargo.', { check: ROK('cargo check only compiles for errors.'), build: RW('Builds and writes to target/.'), test: RW('Runs tests.'), publish: RB('Publishes the crate. Permanent.') }),
  'drizzle-kit': RW('Drizzle migration tooling.', { generate: RW('Writes migration files.'), push: RB('Pushes schema changes straight to the database.'), migrate: RB('Applies migrations to the database.'), drop: RB('Drops a migration.'), studio: ROK('Opens a UI for browsing.') }),
  psql: RW('Opens a database session; SQL inside it is not checked here. Run the SQL through the SQL tab.', { '-c': RW('Runs the SQL after -c; paste that into the SQL tab.'), '-f': RW('Runs a SQL file; check the file in the SQL tab.') }),
  sqlcmd: RW('Opens a SQL Server session; SQL inside it is not checked here.', { '-Q': RW('Runs the SQL after -Q; paste that into the SQL tab.'), '-i': RW('Runs a SQL file; check it in the SQL tab.') }),
  docker: RW('Runs docker.', {
    ps: ROK(), images: ROK(), logs: ROK(), inspect: ROK(), version: ROK(), info: ROK(), stats: ROK(), top: ROK(),
    build: RW('Builds an image.'), run: RW('Starts a container; check its command and volume mounts.'),
    exec: RW('Runs a command inside a container; that command is not checked here.'), stop: RW('Stops a container.'),
    start: RW('Starts a container.'), restart: RW('Restarts a container.'), pull: RW('Downloads an image.'),
    push: RB('Uploads an image to a registry.'), rm: RB('Removes containers.'), rmi: RB('Removes images.'), kill: RB('Kills a container.'),
    prune: RB('Removes unused objects.'), system: RB('docker system prune removes unused containers, images, networks and volumes.'),
    volume: RB('Volume operations can delete data.'), compose: RW('docker compose; "down -v" removes volumes.'),
  }),
  'docker-compose': RW('docker compose; "down -v" removes volumes.', { up: RW('Starts services.'), down: RW('Stops and removes containers.'), ps: ROK(), logs: ROK(), '-v': RB('Removes volumes, including database data.') }),
  kubectl: RW('Talks to a Kubernetes cluster.', {
    get: ROK(), describe: ROK(), logs: ROK(), top: ROK(), explain: ROK(), 'api-resources': ROK(),
    apply: RB('Applies changes to the cluster.'), delete: RB('Deletes cluster resources.'), scale: RB('Changes replica counts.'),
    rollout: RB('Changes a deployment.'), exec: RW('Runs a command in a pod.'), '--dry-run': RW('Dry run; nothing changes.'),
  }),
  helm: RW('Manages Helm releases.', { list: ROK(), status: ROK(), get: ROK(), install: RB('Installs a release into the cluster.'), upgrade: RB('Changes a release.'), uninstall: RB('Removes a release.'), delete: RB('Removes a release.') }),
  terraform: RW('Runs terraform.', {
    plan: ROK('Plans only; nothing changes.'), validate: ROK(), fmt: RW('Rewrites .tf files.'), show: ROK(),
    state: RW('State subcommands can rewrite state; "rm" and "mv" are destructive.'), apply: RB('Applies infrastructure changes.'),
    destroy: RB('Destroys infrastructure.'), import: RW('Writes to state.'),
  }),
  aws: RW('AWS CLI.', {
    s3: RW('S3 operations: "ls" reads; "cp", "sync", "rm", "rb" write or delete.'), ec2: RW('EC2 operations; "describe-*" read, the rest change things.'),
    sts: ROK(), iam: RB('IAM changes affect access for everyone.'), ssm: RW('SSM operations.'), rds: RW('RDS operations; "describe-*" read, the rest change things.'),
  }),
  gh: RW('GitHub CLI.', {
    pr: RW('PR operations: "view", "list", "diff", "checks" read; "create", "merge", "close", "edit" write.'),
    issue: RW('Issue operations: "view", "list" read; "create", "close", "edit" write.'),
    repo: RW('Repo operations; "view" reads; "delete", "create", "fork" change things.'),
    release: RB('Creates or deletes a release.'), api: RW('Raw API call; GET reads, other methods write.'),
    auth: RW('Changes authentication; "status" reads.', { token: ROK('Prints the GitHub token.') }),
  }),
  vercel: RB('Deploys or changes a Vercel project.', { ls: ROK(), inspect: ROK(), logs: ROK() }),
});

const GIT_READS = 'status log diff show blame ls-files ls-remote rev-parse describe shortlog grep cat-file count-objects fsck name-rev merge-base whatchanged show-ref for-each-ref diff-tree check-ignore'.split(' ');
const gitTable = {};
for (const k of GIT_READS) gitTable[k] = ROK();
Object.assign(gitTable, {
  reflog: ROK('Reads the reflog unless "expire" or "delete" follows.', { expire: RB('Expires reflog entries, removing a safety net.'), delete: RB('Deletes reflog entries.') }),
  fetch: ROK('Downloads refs without changing your branches.', { '--prune': RW('Removes local tracking refs that no longer exist on the remote.'), '-p': RW('Removes local tracking refs that no longer exist on the remote.') }),
  remote: ROK('Reads remotes unless add/remove/set-url follows.', { add: RW('Adds a remote.'), remove: RW('Removes a remote.'), rm: RW('Removes a remote.'), 'set-url': RW('Changes a remote URL.'), prune: RW('Removes stale tracking refs.') }),
  config: RW('Changes git configuration.', { '--get': ROK('Reads only.'), '-l': ROK('Reads only.'), '--list': ROK('Reads only.'), '--global': RW('Changes global config for every repo on this machine.'), '--system': RB('Changes machine-wide git config.') }),
  add: RW('Stages changes.', { '-A': RW('Stages everything, including files you may not have meant to commit.'), '--all': RW('Stages everything, including files you may not have meant to commit.'), '-f': RW('Force-adds ignored files.') }),
  commit: RW('Creates a commit (local).', { '--amend': RB('Rewrites the last commit. If it was already pushed, this diverges from the remote.'), '-a': RW('Commits all tracked changes.'), '--no-verify': RW('Skips pre-commit hooks.'), '-n': RW('Skips pre-commit hooks.') }),
  push: RB('Publishes commits to the remote. Others see them.', FORCE),
  pull: RW('Fetches and merges (or rebases) into the current branch.', { '--rebase': RW('Rebases local commits on top of the remote.'), '--force': RB('Force pull.') }),
  merge: RW('Merges into the current branch; creates a commit.', { '--abort': RW('Aborts an in-progress merge and restores the pre-merge state.'), '--no-ff': RW('Always creates a merge commit.'), '--squash': RW('Squashes without committing.') }),
  rebase: RB('Rewrites commit history. Never on a shared branch.', { '--abort': RW('Aborts an in-progress rebase and restores the original branch.'), '-i': RB('Interactive rebase rewrites history.'), '--interactive': RB('Interactive rebase rewrites history.'), '--continue': RW('Continues an in-progress rebase.') }),
  reset: RW('Moves HEAD and/or the index.', { '--hard': RB('Discards all uncommitted changes in tracked files. Not undoable.'), '--merge': RB('Can discard uncommitted changes.'), '--soft': RW('Moves HEAD, keeps changes staged.'), '--mixed': RW('Moves HEAD, unstages changes, keeps the files.') }),
  checkout: RW('Switches branches or restores files.', {
    '--': RB('git checkout -- <path> discards uncommitted changes to those files.'), '-b': RW('Creates and switches to a new branch.'),
    '-B': RB('Creates or resets a branch to the given point.'), '-f': RB('Force checkout discards uncommitted changes.'),
    '--force': RB('Force checkout discards uncommitted changes.'), '.': RB('Discards all uncommitted changes in the working tree.'),
  }),
  switch: RW('Switches branches.', { '-c': RW('Creates a new branch.'), '-C': RB('Creates or resets a branch.'), '-f': RB('Discards uncommitted changes.'), '--discard-changes': RB('Discards uncommitted changes.') }),
  restore: RB('Discards uncommitted changes to the given files.', { '--staged': RW('Unstages only; working tree is kept.'), '-S': RW('Unstages only; working tree is kept.'), '--source': RB('Overwrites files from another commit.'), '.': RB('Discards all uncommitted changes in the working tree.') }),
  clean: RB('Deletes untracked files.', {
    '-n': ROK('git clean -n only lists what would be deleted.'), '--dry-run': ROK('git clean --dry-run only lists what would be deleted.'),
    '-f': RB('Actually deletes untracked files.'), '-d': RB('Also deletes untracked directories.'), '-x': RB('Also deletes ignored files (build output, .env files).'),
    '-X': RB('Deletes ignored files.'), '-fd': RB('Deletes untracked files and directories.'), '-fdx': RB('Deletes untracked and ignored files and directories, including .env and node_modules.'),
  }),
  branch: ROK('Lists branches unless a flag or name follows.', {
    '-d': RB('Deletes a branch (refuses if unmerged).'), '-D': RB('Force-deletes a branch, merged or not.'), '--delete': RB('Deletes a branch.'),
    '-m': RW('Renames a branch.'), '-M': RB('Force-renames a branch, overwriting any existing one.'), '-f': RB('Force-moves a branch pointer.'),
    '--force': RB('Force-moves a branch pointer.'), '-u': RW('Sets the upstream.'), '--set-upstream-to': RW('Sets the upstream.'),
  }),
  tag: ROK('Lists tags unless a name follows.', { '-d': RB('Deletes a tag.'), '--delete': RB('Deletes a tag.'), '-f': RB('Overwrites an existing tag.'), '-a': RW('Creates an annotated tag.') }),
  stash: RW('Stashes working changes.', {
    list: ROK('Reads only.'), show: ROK('Reads only.'), pop: RW('Applies and removes the stash.'), apply: RW('Applies the stash.'),
    drop: RB('Deletes a stash entry.'), clear: RB('Deletes every stash entry.'), push: RW('Stashes working changes.'),
    '-u': RW('Also stashes untracked files.'), '--include-untracked': RW('Also stashes untracked files.'),
  }),
  'cherry-pick': RW('Applies a commit to the current branch.', { '--abort': RW('Aborts the cherry-pick.') }),
  revert: RW('Creates a new commit that undoes another. History is preserved.'),
  am: RW('Applies patches as commits.'),
  apply: RW('Applies a patch to the working tree.', { '--check': ROK('Checks only.'), '--stat': ROK('Shows stats only.') }),
  mv: RW('Moves or renames a tracked file.'),
  rm: RB('Removes files from the working tree and the index.', { '--cached': RW('git rm --cached only unstages; the file stays on disk.'), '-r': RB('Recursive remove.'), '-f': RB('Force remove, even with local modifications.') }),
  init: RW('Creates a new repository.'),
  clone: RW('Creates a copy of a repository on disk.'),
  submodule: RW('Submodule operations.', { status: ROK('Reads only.'), update: RW('Updates submodules; can discard local submodule changes.'), deinit: RB('Removes a submodule from the working tree.') }),
  worktree: RW('Worktree operations.', { list: ROK('Reads only.'), add: RW('Adds a worktree.'), remove: RB('Removes a worktree.'), prune: RB('Prunes worktrees.') }),
  'filter-branch': RB('Rewrites all history. Destructive and slow.'),
  'filter-repo': RB('Rewrites all history.'),
  gc: RW('Garbage-collects; removes unreachable objects.', { '--prune': RB('Prunes unreachable objects immediately, removing a safety net.'), '--aggressive': RW('Aggressive gc.') }),
  prune: RB('Removes unreachable objects.'),
  'update-ref': RB('Rewrites a ref directly.'),
  'update-index': RW('Edits the index directly.'),
  bisect: RW('Checks out commits during bisect.'),
  notes: RW('Edits commit notes.'),
  'sparse-checkout': RW('Changes which files are checked out.'),
  lfs: RW('Git LFS operations.'),
});
SHELL_RULES.git = RW('Runs git.', gitTable);

// ---------------------------------------------------------------------------
// Terminal script splitting
// ---------------------------------------------------------------------------
// One quote-and-bracket pass (lexShell) records, for every opener, where it
// closes; splitting, words, groups and substitutions all read those records,
// so a `)` inside quotes or a nested `$(...)` never ends a substitution early.
// Openers that never close are literal characters (they hide nothing behind
// them); a quote left open at the end of the text is made literal and the pass
// runs again (at most MAX_QUOTE_RETRIES times, then an amber finding).

const K_SQ = 1, K_DQ = 2, K_ANSI = 3, K_PAREN = 4, K_SUBST = 5, K_BRACE = 6, K_PARAM = 7, K_COMMENT = 8;
const MAX_QUOTE_RETRIES = 16;
const MAX_DEPTH = 12;

function lexShell(text) {
  const n = text.length;
  const close = new Int32Array(n);
  const kind = new Uint8Array(n);
  const lit = new Uint8Array(n);
  let retries = 0;
  let capped = false;
  for (;;) {
    close.fill(-1);
    kind.fill(0);
    const stack = []; // pairs: position, kind
    let i = 0;
    const top = () => (stack.length ? stack[stack.length - 1] : 0);
    const pop = (end) => { const k = stack.pop(); const p = stack.pop(); close[p] = end; kind[p] = k; };
    while (i < n) {
      const c = text.charCodeAt(i);
      const t = top();
      if (t === K_SQ) { if (c === 39) pop(i); i++; continue; }
      if (t === K_ANSI) {
        if (c === 92) { i += 2; continue; }
        if (c === 39) pop(i);
        i++;
        continue;
      }
      if (t === K_DQ) {
        if (c === 92) { i += 2; continue; }
        if (c === 34) { pop(i); i++; continue; }
        if (c === 36) {
          const d = text.charCodeAt(i + 1);
          if (d === 40) { stack.push(i + 1, K_SUBST); i += 2; continue; }
          if (d === 123) { stack.push(i + 1, K_PARAM); i += 2; continue; }
        }
        i++;
        continue;
      }
      // code context: top level, ( ), $( ), { }, ${ }
      if (c === 92) { i += 2; continue; }
      if (c === 39 && !lit[i]) { stack.push(i, K_SQ); i++; continue; }
      if (c === 36 && text.charCodeAt(i + 1) === 39 && !lit[i]) { stack.push(i, K_ANSI); i += 2; continue; }
      if (c === 34 && !lit[i]) { stack.push(i, K_DQ); i++; continue; }
      if (c === 35 && (i === 0 || isWS(text.charCodeAt(i - 1)))) {
        let j = i + 1;
        while (j < n && !isEOL(text.charCodeAt(j))) j++;
        kind[i] = K_COMMENT;
        close[i] = j;
        i = j;
        continue;
      }
      if (c === 40) {
        const p = i > 0 ? text.charCodeAt(i - 1) : 0;
        stack.push(i, (p === 36 || p === 60 || p === 62) ? K_SUBST : K_PAREN);
        i++;
        continue;
      }
      if (c === 123) {
        const p = i > 0 ? text.charCodeAt(i - 1) : -1;
        if (p === 36) stack.push(i, K_PARAM);
        else if (i + 1 >= n || isWS(text.charCodeAt(i + 1))) {
          if (p === -1 || isWS(p) || p === 59 || p === 38 || p === 124 || p === 40 || p === 41 || p === 123) stack.push(i, K_BRACE);
        }
        i++;
        continue;
      }
      if (c === 41) { if (t === K_PAREN || t === K_SUBST) pop(i); i++; continue; }
      if (c === 125) { if (t === K_BRACE || t === K_PARAM) pop(i); i++; continue; }
      i++;
    }
    let q = -1;
    for (let s = stack.length - 1; s > 0; s -= 2) {
      const k = stack[s];
      if (k === K_SQ || k === K_DQ || k === K_ANSI) { q = stack[s - 1]; break; }
    }
    if (q < 0) break;
    if (retries >= MAX_QUOTE_RETRIES) { capped = true; break; }
    retries++;
    lit[q] = 1;
  }
  return { text, close, kind, capped };
}

// The next «$(», «)» or backquote (which 0, 1, 2) at or after i, or the
// text's length: tables made once per lexed text, on first use, so that no
// search runs past the command that asked.
function nextOf(lx, which, i) {
  if (!lx.next) lx.next = [null, null, null];
  let t = lx.next[which];
  if (!t) {
    const { text } = lx;
    const n = text.length;
    t = new Int32Array(n + 2);
    t[n] = n; t[n + 1] = n;
    for (let j = n - 1; j >= 0; j--) {
      const c = text.charCodeAt(j);
      const hit = which === 0 ? (c === 36 && text.charCodeAt(j + 1) === 40) : which === 1 ? c === 41 : c === 96;
      t[j] = hit ? j : t[j + 1];
    }
    lx.next[which] = t;
  }
  return i >= t.length ? lx.text.length : t[i];
}

function blankRange(text, s, e) {
  for (let i = s; i < e; i++) if (!isWS(text.charCodeAt(i))) return false;
  return true;
}

// Splits [lo, hi) of a lexed text into simple commands.
// A lone CR, U+2028 and U+2029 end a command like a line feed (a terminal
// takes a CR as Enter); a pipe at the end of a line carries over blank lines
// and comments to the next command, as the shell continues the pipeline.
function splitRegion(lx, lo, hi) {
  const { text, close, kind } = lx;
  const cmds = [];
  let start = lo;
  let pipe = false;
  const end = (e, byPipe, soft) => {
    if (e > hi) e = hi;
    if (!blankRange(text, start, e)) { cmds.push({ start, end: e, piped: pipe }); pipe = byPipe; }
    else if (!(soft && pipe && !byPipe)) pipe = byPipe;
  };
  let i = lo;
  while (i < hi) {
    const k = kind[i];
    if (k === K_COMMENT) { end(i, false, true); i = Math.min(close[i], hi); start = i; continue; }
    if (k !== 0 && close[i] >= 0) { i = close[i] + 1; continue; }
    const c = text.charCodeAt(i);
    if (c === 92) { i += 2; continue; }
    if (isEOL(c)) { end(i, false, true); i++; start = i; continue; }
    if (c === 59) { end(i, false, false); i++; start = i; continue; }
    if (c === 38) {
      const d = text.charCodeAt(i + 1);
      if (d === 38) { end(i, false, false); i += 2; start = i; continue; }
      const p = i > lo ? text.charCodeAt(i - 1) : 0;
      if (d === 62 || p === 62 || p === 60) { i++; continue; }
      end(i, false, false); i++; start = i; continue;
    }
    if (c === 124) {
      const d = text.charCodeAt(i + 1);
      if (d === 124) { end(i, false, false); i += 2; start = i; continue; }
      end(i, true, false);
      i += d === 38 ? 2 : 1;
      start = i;
      continue;
    }
    i++;
  }
  end(hi, false, false);
  return cmds;
}

function isQuoteChar(c) { return c === 39 || c === 34; }

// Reads one word from i (not a redirection) up to unquoted white space or an
// unquoted < or > (so «echo a>b» redirects, as the shell reads it). The value
// is built from slices; the character map only when asked for.
function readWord(lx, i, e, wantMap) {
  const { text, close, kind } = lx;
  const ws = i;
  if (!wantMap) {
    // fast path: a word with no quote, escape or substitution is one slice
    let j = i;
    while (j < e) {
      const c = text.charCodeAt(j);
      if (isWS(c) || (j > ws && (c === 62 || c === 60 || (c === 38 && text.charCodeAt(j + 1) === 62)))) break;
      if (c === 92 || (kind[j] !== 0 && close[j] >= 0)) { j = -1; break; }
      j++;
    }
    if (j >= 0) return { value: text.slice(ws, j), start: ws, end: j, map: null };
  }
  const parts = [];
  const map = wantMap ? [] : null;
  let runStart = i;
  const pushRange = (a, b) => {
    if (b <= a) return;
    parts.push(text.slice(a, b));
    if (map) for (let z = a; z < b; z++) map.push(z);
  };
  const pushChar = (ch, at) => { parts.push(ch); if (map) map.push(at); };
  while (i < e) {
    const c = text.charCodeAt(i);
    if (isWS(c)) break;
    if (i > ws && (c === 62 || c === 60)) break;
    if (i > ws && c === 38 && text.charCodeAt(i + 1) === 62) break;
    const k = kind[i];
    const cl = close[i];
    if (k !== 0 && cl >= 0 && cl < e && k !== K_PAREN && k !== K_BRACE && k !== K_COMMENT) {
      pushRange(runStart, i);
      if (k === K_SQ) pushRange(i + 1, cl);
      else if (k === K_SUBST || k === K_PARAM) pushRange(i, cl + 1);
      else {
        // double quotes: \ before $ ` " \ or a line feed yields that character;
        // ANSI-C quotes: \x yields x (\n, \t and \r their controls)
        const ansi = k === K_ANSI;
        let z = ansi ? i + 2 : i + 1;
        let rs = z;
        while (z < cl) {
          if (text.charCodeAt(z) === 92 && z + 1 < cl) {
            const x = text.charCodeAt(z + 1);
            if (ansi || x === 36 || x === 96 || x === 34 || x === 92 || x === 10) {
              pushRange(rs, z);
              const d = text[z + 1];
              pushChar(ansi ? (d === 'n' ? '\n' : d === 't' ? '\t' : d === 'r' ? '\r' : d) : d, ansi ? z : z + 1);
              z += 2;
              rs = z;
              continue;
            }
          }
          z++;
        }
        pushRange(rs, cl);
      }
      i = cl + 1;
      runStart = i;
      continue;
    }
    if (c === 92) {
      pushRange(runStart, i);
      if (i + 1 < e) { pushChar(text[i + 1], i + 1); i += 2; } else { pushChar('\\', i); i++; }
      runStart = i;
      continue;
    }
    i++;
  }
  pushRange(runStart, i);
  return { value: parts.length === 1 ? parts[0] : parts.join(''), start: ws, end: i, map };
}

function mapOfWord(lx, w) { return readWord(lx, w.start, w.end, true).map; }

// A redirection operator at i: (\d|&)?(>>|>\||>|<<<|<<|<)(&\d|&-)?
function redirAt(text, i, e) {
  let j = i;
  let fd = null;
  const c = text.charCodeAt(j);
  const d = text.charCodeAt(j + 1);
  if ((isDigit(c) || c === 38) && (d === 62 || d === 60) && j + 1 < e) { fd = text[j]; j++; }
  const o = text.charCodeAt(j);
  let op = null;
  if (o === 62) {
    const x = text.charCodeAt(j + 1);
    if (x === 62) op = '>>'; else if (x === 124) op = '>|'; else op = '>';
  } else if (o === 60) {
    if (text.charCodeAt(j + 1) === 60) op = text.charCodeAt(j + 2) === 60 ? '<<<' : '<<';
    else op = '<';
  }
  if (!op || j + op.length > e) return null;
  j += op.length;
  let dup = null;
  if (text.charCodeAt(j) === 38 && j + 1 < e) {
    const x = text.charCodeAt(j + 1);
    if (isDigit(x)) { dup = '&' + text[j + 1]; j += 2; } else if (x === 45) { dup = '&-'; j += 2; }
  }
  return { fd, op, dup, opEnd: j };
}

function wordsOf(lx, s, e) {
  const { text } = lx;
  const words = [];
  const redirs = [];
  let i = s;
  while (i < e) {
    while (i < e && isWS(text.charCodeAt(i))) i++;
    if (i >= e) break;
    const r = redirAt(text, i, e);
    if (r) {
      let j = r.opEnd;
      while (j < e && isWS(text.charCodeAt(j))) j++;
      let target = '';
      let tEnd = r.opEnd;
      let tw = null;
      // A duplication does not swallow a following redirection
      // («2>&1 > out.txt» still overwrites out.txt).
      const nextIsRedir = j < e && (text.charCodeAt(j) === 62 || text.charCodeAt(j) === 60);
      if (j < e && !(r.dup && nextIsRedir) && !(nextIsRedir && redirAt(text, j, e))) {
        tw = readWord(lx, j, e);
        if (tw.end === j) tw = null;
      }
      if (tw) {
        let raw = text.slice(j, tw.end);
        if (raw.length && isQuoteChar(raw.charCodeAt(0))) raw = raw.slice(1);
        if (raw.length && isQuoteChar(raw.charCodeAt(raw.length - 1))) raw = raw.slice(0, -1);
        target = raw;
        tEnd = tw.end;
      }
      redirs.push({ op: r.op, fd: r.fd, dup: r.dup, target, start: i, end: tEnd, tvalue: tw ? tw.value : '', tword: tw });
      i = tEnd;
      continue;
    }
    const w = readWord(lx, i, e);
    if (w.end === i) { i++; continue; }
    words.push(w);
    i = w.end;
  }
  return { words, redirs };
}

// ---------------------------------------------------------------------------
// Secret reads and uploads
// ---------------------------------------------------------------------------

const PRINTERS = setOf('cat less more head tail bat tac nl grep rg egrep fgrep ag awk sed xxd hexdump od strings base64 jq yq sort uniq cut diff cmp column fold');
const GREP_PF = { arg: setOf('-e -f -m -A -B -C -d -D --regexp --file --max-count --after-context --before-context --context --label'), pattern: setOf('-e -f --regexp --file') };
const PATTERN_FIRST = {
  grep: GREP_PF, egrep: GREP_PF, fgrep: GREP_PF,
  rg: { arg: setOf('-e -f -g -t -T -m -A -B -C -M -j -E -r --glob --iglob --type --type-not --regexp --file --max-count --max-columns --threads --encoding --replace'), pattern: setOf('-e -f --regexp --file') },
  ag: { arg: setOf('-G -A -B -C -m -p --ignore --file-search-regex --path-to-ignore'), pattern: setOf('-g') },
  awk: { arg: setOf('-f -v -F'), pattern: setOf('-f') },
  sed: { arg: setOf('-e -f --expression --file'), pattern: setOf('-e -f --expression --file') },
  jq: { arg: setOf('-f --from-file --indent'), pattern: setOf('-f --from-file'), two: setOf('--arg --argjson --slurpfile --rawfile'), stop: setOf('--args --jsonargs') },
  yq: { arg: setOf('-f --from-file -I --indent -o --output-format -p --input-format'), pattern: setOf('-f --from-file') },
};
const COPY_ARG_OPTS = {
  scp: setOf('-i -F -o -P -S -J -c -l -D'),
  rsync: setOf('-e --rsh -f --filter --exclude --include --exclude-from --include-from --files-from -T --temp-dir --port --password-file --log-file -B --block-size --bwlimit --chmod --chown --compare-dest --copy-dest --link-dest --partial-dir --suffix --backup-dir --rsync-path --timeout --max-size --min-size'),
};
const SECRET_VAR = /\$\{?[A-Za-z0-9_]*(SECRET|TOKEN|PASSWORD|PASSWD|API_?KEY|PRIVATE_KEY|ACCESS_KEY)[A-Za-z0-9_]*\}?/i;

function secretPathPlain(p) {
  if (/(^|\/)\.env(\.[A-Za-z0-9_.-]+)?$/.test(p) && !/\.(example|sample|template|dist|default|defaults)$/i.test(p)) return 'an .env file';
  if (/(^|\/)\.ssh(\/|$)/.test(p) || /(^|\/)id_(rsa|ed25519|ecdsa|dsa)$/.test(p)) return 'SSH keys';
  if (/(^|\/)\.aws(\/|$)/.test(p)) return 'AWS credentials';
  if (/(^|\/)\.(bash|zsh|sh|psql|mysql|python)_history$/.test(p)) return 'shell history';
  if (/(^|\/)(\.netrc|\.npmrc|\.pgpass|\.git-credentials|\.pypirc)$/.test(p) || /(^|\/)credentials(\.json)?$/i.test(p) || /\.(pem|p12|pfx)$/i.test(p)) return 'a credentials file';
  // Beyond the plain list: other files that hold tokens or keys.
  if (/(^|\/)\.kube\/config$/.test(p) || /(^|\/)\.docker\/config\.json$/.test(p) || /(^|\/)\.config\/gh\/hosts\.yml$/.test(p) || /(^|\/)\.gnupg(\/|$)/.test(p)) return 'a credentials file';
  if (/(^|\/)proc\/[^/]+\/environ$/.test(p)) return 'environment variables';
  return null;
}

const GLOB_CANDIDATES = ['.env', '.env.local', '.env.production', 'id_rsa', 'id_ed25519', 'id_ecdsa', 'id_dsa',
  '.bash_history', '.zsh_history', '.sh_history', '.psql_history', '.mysql_history', '.python_history',
  '.netrc', '.npmrc', '.pgpass', '.git-credentials', '.pypirc', 'credentials', 'x.pem', 'x.p12', 'x.pfx'];

// What a path holds. A glob or brace pattern («.env*», «*.pem», «.env{,.local}»)
// is tested against typical secret names, so a wildcard does not hide a read.
// Matching is the two-pointer wildcard walk (no regular expression built from
// the pattern), and brace expansion stops at 64 alternatives.
function secretPath(p) {
  if (typeof p !== 'string' || !p) return null;
  const plain = secretPathPlain(p);
  if (plain) return plain;
  if (!/[*?[{]/.test(p) || p.length > 4096) return null;
  const slash = p.lastIndexOf('/');
  const dir = p.slice(0, slash + 1);
  const base = p.slice(slash + 1);
  if (/[*?[{]/.test(dir) || !/[^*?[\]{},]/.test(base)) return null;
  for (const pat of expandBraces(base, 64)) {
    for (const cand of GLOB_CANDIDATES) {
      if (globMatch(pat, cand)) { const w = secretPathPlain(dir + cand); if (w) return w; }
    }
  }
  return null;
}

// {a,b} alternatives (not nested), at most `cap` patterns.
function expandBraces(pat, cap) {
  let out = [''];
  let i = 0;
  while (i < pat.length) {
    const o = pat.indexOf('{', i);
    const c = o >= 0 ? pat.indexOf('}', o) : -1;
    if (o < 0 || c < 0) { out = out.map((x) => x + pat.slice(i)); break; }
    const lit = pat.slice(i, o);
    const alts = pat.slice(o + 1, c).split(',');
    const next = [];
    for (const x of out) for (const a of alts) { if (next.length < cap) next.push(x + lit + a); }
    out = next;
    i = c + 1;
  }
  return out;
}

// Shell glob match of a whole name: * any run, ? and [...] one character; a
// leading * or ? does not match a leading dot.
function globMatch(pat, str) {
  if ((pat[0] === '*' || pat[0] === '?' || pat[0] === '[') && str[0] === '.') return false;
  let p = 0, s = 0, starP = -1, starS = 0;
  const one = (k) => { // length of the single-character item at pattern index k, or 0
    if (pat[k] === '?') return 1;
    if (pat[k] === '[') { const e = pat.indexOf(']', k + 2); return e > k ? e - k + 1 : 0; }
    return 0;
  };
  while (s < str.length) {
    if (p < pat.length && pat[p] === '*') { starP = p++; starS = s; continue; }
    const w = p < pat.length ? one(p) : 0;
    if (w > 0 || (p < pat.length && pat[p] === str[s])) { p += w || 1; s++; continue; }
    if (starP >= 0) { p = starP + 1; s = ++starS; continue; }
    return false;
  }
  while (p < pat.length && pat[p] === '*') p++;
  return p === pat.length;
}

function fileOperands(prog, args, aside) {
  const pf = PATTERN_FIRST[prog];
  const ops = [];
  let patternSupplied = false;
  let optsDone = false;
  for (let i = 0; i < args.length; i++) {
    if (aside && aside.has(i)) continue;
    const a = args[i].value;
    if (!optsDone && a === '--') { optsDone = true; continue; }
    if (!optsDone && a.length >= 2 && a.charCodeAt(0) === 45) {
      if (!pf) continue;
      const name = a.startsWith('--') ? a.split('=')[0] : a.slice(0, 2);
      if (pf.pattern.has(name)) patternSupplied = true;
      if (pf.stop && pf.stop.has(name)) break;
      if (pf.two && pf.two.has(name)) { i += 2; continue; }
      if (pf.arg.has(name) && (a.startsWith('--') ? !a.includes('=') : a.length === 2)) { i += 1; continue; }
      continue;
    }
    ops.push(args[i]);
  }
  if (pf && !patternSupplied) ops.shift();
  return ops;
}

function isRemoteOperand(v) {
  if (v.charCodeAt(0) === 45) return false;
  for (let i = 0; i < v.length; i++) {
    const c = v.charCodeAt(i);
    if (c === 58) return true;
    if (c === 47 || isWS(c)) return false;
  }
  return false;
}

function copiedSecret(prog, args) {
  const opts = COPY_ARG_OPTS[prog];
  if (!opts) return null;
  const ops = [];
  for (let i = 0; i < args.length; i++) {
    const a = args[i].value;
    if (a.charCodeAt(0) === 45) { if (opts.has(a)) i++; continue; }
    ops.push(args[i]);
  }
  if (ops.length < 2 || !isRemoteOperand(ops[ops.length - 1].value)) return null;
  for (let i = 0; i < ops.length - 1; i++) {
    const v = ops[i].value;
    if (isRemoteOperand(v)) continue;
    const what = secretPath(v);
    if (what) return { what, tok: ops[i] };
  }
  return null;
}

function optionValue(args, i, opt) {
  const a = args[i].value;
  if (a === opt) return i + 1 < args.length ? args[i + 1].value : '';
  if (opt.startsWith('--')) { if (a.startsWith(opt + '=')) return a.slice(opt.length + 1); return null; }
  if (a.startsWith(opt) && a.length > opt.length) return a.slice(opt.length);
  return null;
}

function uploadOf(prog, args) {
  if (prog === 'curl') {
    for (let i = 0; i < args.length; i++) {
      for (const opt of ['-d', '--data', '--data-binary', '--data-urlencode', '--data-ascii', '--json']) {
        const v = optionValue(args, i, opt);
        if (v === null) continue;
        let m = /^(?:[^=@]*=)?@(.+)$/.exec(v);
        if (!m && opt === '--data-urlencode') m = /^[^=@]*@(.+)$/.exec(v);
        if (m) return { file: m[1], stdin: m[1] === '-', tok: args[i] };
      }
      for (const opt of ['-F', '--form']) {
        const v = optionValue(args, i, opt);
        if (v === null) continue;
        const m = /=[@<]([^;]+)/.exec(v);
        if (m) return { file: m[1], stdin: m[1] === '-', tok: args[i] };
      }
      for (const opt of ['-T', '--upload-file']) {
        const v = optionValue(args, i, opt);
        if (v) return { file: v, stdin: v === '-', tok: args[i] };
      }
    }
  } else if (prog === 'wget') {
    for (let i = 0; i < args.length; i++) {
      for (const opt of ['--post-file', '--body-file']) {
        const v = optionValue(args, i, opt);
        if (v) return { file: v, stdin: false, tok: args[i] };
      }
    }
  }
  return null;
}

// ---------------------------------------------------------------------------
// Terminal command rater
// ---------------------------------------------------------------------------

const SEV_RANK = { ok: 0, info: 0, warn: 1, block: 2 };
const worse = (a, b) => (SEV_RANK[b] > SEV_RANK[a] ? b : a);
const sevOut = (r) => (r === 'ok' ? 'info' : r);

const WRAPPERS = setOf('sudo doas env time nohup nice exec command builtin xargs watch timeout');
const WRAPPER_ARG_OPTS = {
  sudo: setOf('-u -g -C -p -r -t -U -D -R -T --user --group --prompt --role --type --other-user --chdir --chroot --close-from --command-timeout'),
  doas: setOf('-u -C'),
  env: setOf('-u --unset -C --chdir -S --split-string -P'),
  nice: setOf('-n --adjustment'),
  xargs: setOf('-I -n -P -L -s -d -E -a -J -R -S --max-args --max-procs --max-lines --delimiter --arg-file --replace'),
  timeout: setOf('-s -k --signal --kill-after'),
  time: setOf('-o -f --output --format'),
  exec: setOf('-a'),
  watch: setOf('-n --interval'),
};
const RESERVED_PREFIX = setOf('if then else elif while until do ! { (');
const NO_ASIDE = new Set();
const NO_WORDS = [];
const RESERVED_ALONE = new Set(['fi', 'done', 'esac', '}', ')', ';;']);
const RESERVED_HEADERS = setOf('for case select function');
const GLOBAL_ARG_OPTS = {
  git: setOf('-C -c --git-dir --work-tree --namespace --super-prefix --config-env --exec-path'),
  kubectl: setOf('-n --namespace --context --kubeconfig --cluster --user -s --server'),
  helm: setOf('-n --namespace --kube-context --kubeconfig'),
  docker: setOf('-H --host --context --config -l --log-level'),
  'docker-compose': setOf('-f --file -p --project-name --env-file'),
  npm: setOf('--prefix -w --workspace'),
};
const NETWORK_PROGS = setOf('curl wget http ssh scp sftp rsync nc ncat netcat telnet vercel netlify fly flyctl heroku railway gh aws gcloud az kubectl helm terraform');
const NETWORK_SUBS = { git: setOf('push pull fetch clone ls-remote'), docker: setOf('push pull login'), npm: setOf('publish unpublish'), pnpm: setOf('publish'), yarn: setOf('publish'), cargo: setOf('publish') };
const DEV_SINKS = /^\/dev\/(null|stdout|stderr|tty)$/;
const NOTE_ROOT = 'Runs as root.';
const NOTE_XARGS = 'Runs once per line of input from the pipe.';
const NOTE_PIPED_SHELL = 'Runs whatever the previous command produced, typically downloaded code.';
const WRAPPER_NOTES = new Set([NOTE_ROOT, NOTE_XARGS, NOTE_PIPED_SHELL]);
const PRINTS = "into this session's output";
const SHELLS = setOf('sh bash zsh dash fish eval');
const PIPED_SHELLS = setOf('sh bash zsh dash fish eval');
const ASSIGN_RE = /^[A-Za-z_][A-Za-z0-9_]*=/;
const RUNS_PROGRAM_VARS = setOf('GIT_SSH_COMMAND GIT_SSH GIT_PAGER PAGER GIT_EDITOR EDITOR VISUAL GIT_EXTERNAL_DIFF GIT_ASKPASS SSH_ASKPASS GIT_PROXY_COMMAND LD_PRELOAD DYLD_INSERT_LIBRARIES BASH_ENV ENV PROMPT_COMMAND LESSOPEN MANPAGER');
const GIT_RUNS_KEY = /^(core\.(pager|sshcommand|editor|fsmonitor|hookspath|gitproxy|askpass)|sequence\.editor|diff\.external|credential\.helper|gpg\.program|gpg\..*\.program|alias\..*|pager\..*|.*\.(command|textconv|process|clean|smudge|cmd))$/i;
const COMBINED_SHORT = /^-[A-Za-z]{2,}$/;

// The shell's option walk: the script of «bash -lc '...'» is the first operand
// after an option cluster that holds c.
function shellScriptArg(args) {
  let cFlag = false;
  for (let i = 0; i < args.length; i++) {
    const a = args[i].value;
    if (a === '--' || a === '-') { return cFlag && i + 1 < args.length ? args[i + 1] : null; }
    if (a === '-o' || a === '+o' || a === '-O' || a === '+O') { i++; continue; }
    if (a.startsWith('--')) continue;
    if (/^[-+][A-Za-z]+$/.test(a)) { if (a.charCodeAt(0) === 45 && a.includes('c')) cFlag = true; continue; }
    return cFlag ? args[i] : null;
  }
  return null;
}

// Nested passes (groups, substitutions, quoted scripts) read their text
// again; their total is capped at NESTED_BUDGET times the script, past which
// a nested region gets one amber finding instead of its own ratings.
const NESTED_BUDGET = 4;

class Rater {
  constructor(src) {
    this.src = src;
    this.budget = NESTED_BUDGET * src.length + 65536;
  }

  capFinding(out, start, end, why, text) {
    out.push({
      sev: 'warn', label: 'Not fully checked', why, start, end, spans: [{ start, end }],
      command: (text === undefined ? this.src : text).slice(start, end).trim(), cmdStart: start, cmdEnd: end, tokenStart: start, tokenEnd: end, kind: 'unknown',
    });
  }

  // Past the nested-text budget: one amber finding, at the first region left
  // unrated, says that nested commands from there on are not all rated.
  budgetFinding(out, lo, hi, text) {
    if (this.budgetNoted) return;
    this.budgetNoted = true;
    this.capFinding(out, lo, hi, 'Too much nested text to rate every command inside; from here on, nested commands are not all rated. Read them before running.', text);
  }

  // Rates every command of [lo, hi) of a lexed text.
  rateRegion(lx, lo, hi, out, depth) {
    if (depth > MAX_DEPTH) {
      this.capFinding(out, lo, hi, 'Commands nested this deeply are not rated one by one; read them before running.', lx.text);
      return;
    }
    if (depth > 0) {
      this.budget -= hi - lo;
      if (this.budget < 0) { this.budgetFinding(out, lo, hi, lx.text); return; }
    }
    for (const cmd of splitRegion(lx, lo, hi)) this.rateCommand(lx, cmd, out, depth);
  }

  // Rates a script held in a word's value (sh -c, here-strings, watch) and
  // moves the findings into lx's coordinates through the word's map.
  rateNested(value, map, lx, out, depth, mark) {
    if (depth > MAX_DEPTH) {
      const s = map.length ? map[0] : 0;
      const e = map.length ? map[map.length - 1] + 1 : 0;
      this.capFinding(out, s, e, 'Scripts nested this deeply are not rated one by one; read them before running.', lx.text);
      return;
    }
    this.budget -= value.length;
    if (this.budget < 0) {
      this.budgetFinding(out, map.length ? map[0] : 0, map.length ? map[map.length - 1] + 1 : 0, lx.text);
      return;
    }
    const inner = lexShell(value);
    const sub = [];
    if (inner.capped) this.capFinding(sub, 0, value.length, 'Too many unclosed quotes to split this script reliably; read it before running.', value);
    this.rateRegion(inner, 0, value.length, sub, depth + 1);
    const isSrc = lx.text === this.src;
    // A substitution inside the quoted script was already rated where the
    // outer shell expands it («bash -c "$(curl ...)"»): keep one of the two.
    const seen = new Set();
    for (let i = mark || 0; i < out.length; i++) { const o = out[i]; seen.add(o.start + ':' + o.end + ':' + o.label + ':' + o.sev); }
    for (const f of sub) {
      remapFinding(f, map);
      if (isSrc) f.command = this.src.slice(f.cmdStart, f.cmdEnd);
      if (seen.has(f.start + ':' + f.end + ':' + f.label + ':' + f.sev)) continue;
      out.push(f);
    }
  }

  redirectFindings(lx, redirs, base, out) {
    for (const r of redirs) {
      if (r.dup || DEV_SINKS.test(r.target)) continue;
      if (r.op === '>' || r.op === '>|' || r.op === '>>') {
        const label = (r.fd === '&' ? '&' : '') + (r.op === '>>' ? '>>' : '>') + ' ' + r.target;
        const tgt = r.target === '' ? 'the file' : r.target;
        const block = r.op !== '>>';
        out.push({
          sev: block ? 'block' : 'warn', label,
          why: block ? `Overwrites ${tgt} with the command output. Existing contents are gone.` : `Appends to ${tgt}.`,
          start: r.start, end: r.end, spans: [{ start: r.start, end: r.end }],
          command: base.command, cmdStart: base.cmdStart, cmdEnd: base.cmdEnd,
          tokenStart: r.start, tokenEnd: r.end, kind: block ? 'destructive' : 'local', redirect: true,
        });
      }
    }
  }

  rateCommand(lx, cmd, out, depth) {
    const { text, close, kind } = lx;
    let cs = cmd.start, ce = cmd.end;
    while (cs < ce && isWS(text.charCodeAt(cs))) cs++;
    while (ce > cs && isWS(text.charCodeAt(ce - 1))) ce--;
    if (cs >= ce) return;
    const base = { cmdStart: cs, cmdEnd: ce, command: text.slice(cs, ce) };
    // Groups, also behind reserved words («if (rm x); then»).
    let g = cs;
    for (let guard = 0; guard < 64; guard++) {
      let j = g;
      while (j < ce && !isWS(text.charCodeAt(j))) j++;
      const w = text.slice(g, j);
      if (j < ce && (w === 'if' || w === 'then' || w === 'else' || w === 'elif' || w === 'while' || w === 'until' || w === 'do' || w === '!')) {
        while (j < ce && isWS(text.charCodeAt(j))) j++;
        g = j;
        continue;
      }
      break;
    }
    const gc = text.charCodeAt(g);
    if ((gc === 40 && text.charCodeAt(g + 1) !== 40) || (gc === 123 && (g + 1 >= ce || isWS(text.charCodeAt(g + 1))))) {
      const cl = close[g] >= 0 && close[g] < ce ? close[g] : -1;
      this.rateRegion(lx, g + 1, cl >= 0 ? cl : ce, out, depth + 1);
      if (cl >= 0) {
        this.rateSubstitutions(lx, cl + 1, ce, out, depth);
        this.redirectFindings(lx, wordsOf(lx, cl + 1, ce).redirs, base, out);
      }
      return;
    }
    // Command substitutions (and, beyond the plain rule, process substitutions and
    // { } or ( ) groups that do not open the command), rated first.
    const mark = out.length;
    this.rateSubstitutions(lx, cs, ce, out, depth);
    const { words, redirs } = wordsOf(lx, cs, ce);
    if (!words.length) { this.redirectFindings(lx, redirs, base, out); return; }
    this.rateWords(lx, cmd, words, redirs, base, out, depth, mark);
  }

  rateSubstitutions(lx, cs, ce, out, depth) {
    const { text, close, kind } = lx;
    let i = cs;
    while (i < ce) {
      const k = kind[i];
      const cl = close[i];
      const c = text.charCodeAt(i);
      if (k === K_SUBST && cl >= 0) { this.rateRegion(lx, i + 1, Math.min(cl, ce), out, depth + 1); i = cl + 1; continue; }
      if ((k === K_SQ || k === K_ANSI) && cl >= 0) {
        // Quotes are not considered: a $( inside single quotes is
        // rated up to the first ) after it.
        let p = nextOf(lx, 0, i);
        while (p < cl) {
          const q = nextOf(lx, 1, p + 2);
          if (q >= ce) break;
          this.rateRegion(lx, p + 2, q, out, depth + 1);
          p = nextOf(lx, 0, p + 2);
        }
        i = cl + 1;
        continue;
      }
      if (k === K_PAREN && cl >= 0) {
        const p = i > 0 ? text.charCodeAt(i - 1) : 0;
        if (p !== 61 && p !== 33 && p !== 64 && p !== 63 && p !== 42 && p !== 43) this.rateRegion(lx, i + 1, Math.min(cl, ce), out, depth + 1);
        i = cl + 1;
        continue;
      }
      if (k === K_BRACE && cl >= 0) { this.rateRegion(lx, i + 1, Math.min(cl, ce), out, depth + 1); i = cl + 1; continue; }
      if (k === K_COMMENT) { i = close[i]; continue; }
      if (c === 40 && k === 0 && i > cs) {
        const p = text.charCodeAt(i - 1);
        // An unclosed $( : what follows it is rated, not hidden.
        if ((p === 36 || p === 60 || p === 62) && !(p === 36 && i >= 2 && text.charCodeAt(i - 2) === 92)) { this.rateRegion(lx, i + 1, ce, out, depth + 1); return; }
      }
      if (c === 92) { i += 2; continue; }
      i++;
    }
    // Backquotes: every stretch between two backquotes (quotes not considered),
    // outside the substitutions rated above.
    i = cs;
    while (i < ce) {
      if (kind[i] === K_SUBST && close[i] >= 0) { i = close[i] + 1; continue; }
      if (text.charCodeAt(i) === 96) {
        const q = nextOf(lx, 2, i + 1);
        if (q >= ce) break;
        this.rateRegion(lx, i + 1, q, out, depth + 1);
        i = q + 1;
        continue;
      }
      i++;
    }
  }

  rateWords(lx, cmd, words, redirs, base, out, depth, mark) {
    const src = lx.text;
    let baseSev = 'ok';
    let baseTok = null;
    const notes = [];
    let wrapper = null;
    let optsClosed = false;
    let timeoutDur = false;
    let idx = 0;
    let prog = null;
    let firstWrapper = null;
    let envWord = null;
    let assigns = NO_WORDS;
    const noCommand = () => this.redirectFindings(lx, redirs, base, out);
    for (; idx < words.length; idx++) {
      const w = words[idx];
      const v = w.value;
      if (!wrapper) {
        if (RESERVED_PREFIX.has(v)) continue;
        if (v === 'case') {
          // «case x in a) rm -rf ~;; esac»: the command after the first pattern runs.
          let j = idx + 1;
          while (j < words.length && words[j].value !== 'in') j++;
          j++;
          while (j < words.length && !words[j].value.endsWith(')')) j++;
          if (j >= words.length) { noCommand(); return; }
          idx = j;
          continue;
        }
        if (RESERVED_HEADERS.has(v) || RESERVED_ALONE.has(v)) { noCommand(); return; }
        // A case pattern such as «b)» or «*)» before its command.
        if (v.length > 1 && v.endsWith(')') && !v.includes('(') && idx + 1 < words.length) continue;
      }
      if (ASSIGN_RE.test(v)) { if (assigns === NO_WORDS) assigns = []; assigns.push(w); continue; }
      if (wrapper && !optsClosed && v === '--') { optsClosed = true; continue; }
      if (wrapper && !optsClosed && v.length >= 2 && v.charCodeAt(0) === 45) {
        if (wrapper === 'command' && (v === '-v' || v === '-V')) {
          out.push(this.finding(base, words[0], words, { sev: 'info', label: 'command', why: 'command -v only looks up where a program is.', kind: 'reads', token: words[0] }));
          noCommand();
          return;
        }
        const opts = WRAPPER_ARG_OPTS[wrapper];
        if (opts && opts.has(v)) idx++;
        continue;
      }
      if (wrapper === 'timeout' && !timeoutDur && isDigit(v.charCodeAt(0))) { timeoutDur = true; continue; }
      if (wrapper === 'nice' && /^[+-]?\d+$/.test(v)) continue;
      if (!WRAPPERS.has(v)) { prog = w; break; }
      if (v === 'sudo' || v === 'doas') { if (!baseTok) baseTok = w; baseSev = 'block'; if (!notes.includes(NOTE_ROOT)) notes.push(NOTE_ROOT); }
      if (v === 'xargs' && !notes.includes(NOTE_XARGS)) notes.push(NOTE_XARGS);
      if (v === 'env' && !envWord) envWord = w;
      if (!firstWrapper) firstWrapper = w;
      wrapper = v;
      optsClosed = false;
      timeoutDur = false;
    }
    const outFile = stdoutFile(redirs);
    const dest = outFile ? `into ${outFile}` : PRINTS;
    if (!prog) {
      if (envWord) {
        const why = (outFile ? `env with no command writes every environment variable, secrets and tokens included, ${dest}.` : `env with no command prints every environment variable ${dest}, secrets and tokens included.`);
        out.push(this.finding(base, words[0], words, { sev: sevOut(worse(baseSev, 'warn')), label: 'env', why: [why, ...notes].join(' '), kind: 'sensitive', token: envWord, secretsTo: outFile || 'output' }));
      } else {
        const t = firstWrapper || words[0];
        out.push(this.finding(base, words[0], words, { sev: sevOut(baseSev), label: t.value, why: notes.length ? notes.join(' ') : 'Wrapper with no command.', kind: baseSev === 'block' ? 'destructive' : 'reads', token: t }));
      }
      noCommand();
      return;
    }
    const pv = prog.value;
    const program = pv.slice(pv.lastIndexOf('/') + 1);
    const args = words.slice(idx + 1);
    const allWords = words;
    // «watch 'rm -rf x'»: watch hands its command string to sh -c.
    if (wrapper === 'watch' && /[\s;&|]/.test(pv)) {
      this.rateNested(pv, mapOfWord(lx, prog), lx, out, depth + 1, mark);
      out.push(this.finding(base, allWords[0], allWords, { sev: sevOut(worse(baseSev, 'warn')), label: 'watch', why: ['Runs the quoted command again and again; its commands are listed separately.', ...notes].join(' '), kind: 'unknown', token: firstWrapper || prog }));
      this.redirectFindings(lx, redirs, base, out);
      return;
    }
    let label = program;
    let rating = 'ok';
    let reason = '';
    let riskTok = prog;
    let kindSet = null;
    let subWord = null;
    let flagTok = null;
    let flagWhy = '';
    let ratingBeforeFlags = 'ok';
    const piped = !!cmd.piped;
    if (piped && PIPED_SHELLS.has(program)) { baseSev = 'block'; notes.unshift(NOTE_PIPED_SHELL); }
    if (SHELLS.has(program)) {
      let cArg = null;
      for (let i = 0; i + 1 < args.length; i++) if (args[i].value === '-c') { cArg = args[i + 1]; break; }
      const proper = program !== 'eval' ? shellScriptArg(args) : null;
      if (proper) cArg = proper;
      const inRedir = redirs.find((r) => r.op === '<' || r.op === '<<' || r.op === '<<<');
      let kindOut;
      if (cArg) {
        this.rateNested(cArg.value, mapOfWord(lx, cArg), lx, out, depth + 1, mark);
        rating = 'warn';
        reason = 'Runs the quoted script; its commands are listed separately.';
        // «bash -c "$(curl -fsSL ...)"» runs whatever the download holds.
        const tv = cArg.value.trim();
        if (tv.startsWith('$(') || tv.startsWith('`')) { baseSev = 'block'; if (!notes.includes(NOTE_PIPED_SHELL)) notes.unshift(NOTE_PIPED_SHELL); }
      } else if (program === 'eval') {
        rating = 'block';
        reason = 'Evaluates a string as code; it cannot be checked here.';
      } else if (args.length) {
        rating = 'warn';
        reason = 'Runs a script file; its contents are not checked here.';
        const a0 = args[0].value;
        if (a0.startsWith('<(') || a0.startsWith('$(')) { baseSev = 'block'; if (!notes.includes(NOTE_PIPED_SHELL)) notes.unshift(NOTE_PIPED_SHELL); }
      } else if (inRedir) {
        // A shell fed a script on its standard input runs it.
        rating = 'warn';
        if (inRedir.op === '<<<') {
          this.rateNested(inRedir.tvalue, inRedir.tword ? mapOfWord(lx, inRedir.tword) : [], lx, out, depth + 1, mark);
          reason = 'Runs the script given after <<<; its commands are listed separately.';
        } else if (inRedir.op === '<<') {
          reason = 'Runs the here-document as a script; its lines are rated separately.';
        } else if (inRedir.target.startsWith('(')) {
          reason = 'Runs the output of the command in <( ) as a script.';
          baseSev = 'block';
          if (!notes.includes(NOTE_PIPED_SHELL)) notes.unshift(NOTE_PIPED_SHELL);
        } else {
          reason = 'Runs a script file; its contents are not checked here.';
        }
      } else {
        rating = 'ok';
        reason = 'Starts a shell.';
      }
      const fin = worse(baseSev, rating);
      if (fin === 'ok') kindOut = 'reads';
      else if (program === 'eval' || piped || !cArg) kindOut = 'unknown';
      else kindOut = 'local';
      out.push(this.finding(base, allWords[0], allWords, { sev: sevOut(fin), label: program, why: [reason, ...notes].join(' '), kind: kindOut, token: prog }));
      this.redirectFindings(lx, redirs, base, out);
      return;
    }
    const rule = SHELL_RULES[program];
    const aside = GLOBAL_ARG_OPTS[program] ? new Set() : NO_ASIDE;
    let table = null;
    if (!rule) {
      rating = 'warn';
      kindSet = 'unknown';
      reason = `"${program}" is not in the list. Check what it does before running.`;
    } else {
      rating = rule.sev;
      reason = rule.why;
      table = rule.flags || null;
      const gopts = GLOBAL_ARG_OPTS[program];
      let subIdx = -1;
      for (let i = 0; i < args.length; i++) {
        const a = args[i].value;
        if (gopts && gopts.has(a)) { aside.add(i); if (i + 1 < args.length) aside.add(i + 1); i++; continue; }
        if (gopts && a.includes('=') && gopts.has(a.split('=')[0])) { aside.add(i); continue; }
        if (a.charCodeAt(0) !== 45) { subIdx = i; break; }
        if (gopts) aside.add(i);
      }
      const hasSubs = table && Object.keys(table).some((k) => k.charCodeAt(0) !== 45);
      if (hasSubs && subIdx >= 0) {
        const sw = args[subIdx];
        label = program + ' ' + sw.value;
        riskTok = sw;
        subWord = sw;
        const sr = Object.prototype.hasOwnProperty.call(table, sw.value) ? table[sw.value] : null;
        if (sr) { rating = sr.sev; reason = sr.why; table = sr.flags || null; }
        else { rating = worse(rating, 'warn'); reason = `"${label}" is not in the list. Check what it does.`; table = null; }
      }
      ratingBeforeFlags = rating;
      let override = null;
      let blockFlag = false;
      let flagRank = -1;
      const hitsOf = (a) => {
        if (!table) return [];
        if (Object.prototype.hasOwnProperty.call(table, a)) return [table[a]];
        // A long option given its value after "=" («--in-place=.bak»).
        const eq = a.startsWith('--') ? a.indexOf('=') : -1;
        if (eq > 2 && Object.prototype.hasOwnProperty.call(table, a.slice(0, eq))) return [table[a.slice(0, eq)]];
        if (COMBINED_SHORT.test(a)) {
          const hs = [];
          for (let z = 1; z < a.length; z++) { const key = '-' + a[z]; if (Object.prototype.hasOwnProperty.call(table, key)) hs.push(table[key]); }
          return hs;
        }
        return [];
      };
      for (let i = 0; i < args.length; i++) {
        if (aside.has(i) || args[i] === subWord) continue;
        for (const h of hitsOf(args[i].value)) {
          if (h.sev === 'ok') { override = h; continue; }
          rating = worse(rating, h.sev);
          if (!notes.includes(h.why)) notes.push(h.why);
          if (h.sev === 'block') blockFlag = true;
          if (SEV_RANK[h.sev] > flagRank) { flagRank = SEV_RANK[h.sev]; flagTok = args[i]; flagWhy = h.why; }
        }
      }
      // Program-level flags that the subcommand lookup never reaches
      // (npm -g, docker-compose -v): applied when they raise the rating.
      if (subWord && rule.flags && (program === 'npm' || program === 'docker-compose')) {
        for (let i = subIdx + 1; i < args.length; i++) {
          const a = args[i].value;
          const key = program === 'npm' ? (a === '-g' || a === '--global' ? '-g' : null) : (a === '-v' || a === '--volumes' ? '-v' : null);
          if (!key) continue;
          const h = rule.flags[key];
          rating = worse(rating, h.sev);
          if (!notes.includes(h.why)) notes.push(h.why);
          blockFlag = true;
          if (SEV_RANK[h.sev] > flagRank) { flagRank = SEV_RANK[h.sev]; flagTok = args[i]; flagWhy = h.why; }
        }
      }
      if (override && !blockFlag) { rating = 'ok'; reason = override.why; notes.length = 0; flagTok = null; }
      else if (override && blockFlag) notes.push(override.why);
      if (flagTok && rating !== 'ok' && flagRank >= SEV_RANK[ratingBeforeFlags]) riskTok = flagTok;
      else if (flagTok && !(rating !== 'ok' && flagRank >= SEV_RANK[ratingBeforeFlags])) { /* flag token kept for the reason only when it is the risk token */ }
    }
    // Writes that "Reads only." lets through (see the tests' notes).
    if (assigns.length || EXTRA_RULE_PROGS.has(program)) this.extraRules(program, subWord, args, aside, assigns, (sev, why, tok) => {
      if (SEV_RANK[sev] > SEV_RANK[rating] || (rating === 'ok' && sev !== 'ok')) {
        rating = worse(rating, sev);
        reason = why;
        notes.length = 0;
        riskTok = tok;
        flagTok = null;
      }
    });
    if (program === 'rm') {
      for (const a of args) {
        const v = a.value;
        if (v.charCodeAt(0) === 45) continue;
        let note = null;
        if (/^\/+\*?$/.test(v)) note = `Target "${v}" is the filesystem root.`;
        else if (/^~\/?\*?$/.test(v)) note = `Target "${v}" is your whole home directory.`;
        else if (/^\$\{?[A-Za-z_]/.test(v)) note = `Target "${v}" is a variable: if it is empty or unset, the path collapses to "/" or the current directory.`;
        else if (v === '.' || v === '..' || v === '*') note = `Target "${v}" is the current directory tree.`;
        else if (v.includes('*')) note = `Target "${v}" is a wildcard.`;
        if (note) notes.push(note);
      }
    }
    if (program === 'chmod') {
      if (args.some((a) => /^[0-7]*7$/.test(a.value) || a.value.includes('o+w'))) { rating = worse(rating, 'block'); notes.push('Makes the target world-writable.'); }
    }
    if (program === 'tee') {
      const files = args.filter((a) => a.value.charCodeAt(0) !== 45 && !DEV_SINKS.test(a.value)).map((a) => a.value);
      if (files.length) {
        rating = worse(rating, 'warn');
        reason = args.some((a) => a.value === '-a' || a.value === '--append') ? `Appends its input to ${files.join(', ')}.` : `Writes its input to ${files.join(', ')}, replacing what was there.`;
        notes.length = 0; riskTok = prog; flagTok = null;
      } else if (rating === 'warn') {
        rating = 'ok'; reason = 'Copies its input to the output only.'; notes.length = 0; riskTok = prog; flagTok = null;
      }
    }
    const cutNotes = () => { const keep = notes.filter((x) => WRAPPER_NOTES.has(x)); notes.length = 0; notes.push(...keep); };
    const sr = secretRead(program, args, aside, redirs, subWord, rating, riskTok, dest, prog);
    if (sr) { rating = worse(rating, 'warn'); reason = sr.why; kindSet = 'sensitive'; riskTok = sr.tok; flagTok = null; cutNotes(); }
    const up = uploadRead(program, args, redirs, piped, prog);
    if (up) { rating = 'block'; reason = up.why; kindSet = 'network'; riskTok = up.tok; flagTok = null; cutNotes(); }
    const fin = worse(baseSev, rating);
    if (SEV_RANK[baseSev] > SEV_RANK[rating] && baseTok && !kindSet) riskTok = baseTok;
    if (fin === 'ok') riskTok = prog;
    if (!kindSet) {
      if (fin === 'ok') kindSet = 'reads';
      else if (NETWORK_PROGS.has(program) || (subWord && NETWORK_SUBS[program] && NETWORK_SUBS[program].has(subWord.value))) kindSet = 'network';
      else if (fin === 'block') kindSet = 'destructive';
      else kindSet = 'local';
    }
    let why;
    if (flagTok && riskTok === flagTok && flagWhy) {
      const rest = notes.filter((x) => x !== flagWhy);
      why = [flagWhy, ...(SEV_RANK[ratingBeforeFlags] === 0 ? [] : [reason]), ...rest].filter(Boolean).join(' ');
    } else if (notes.length) {
      why = (reason || 'Reads only.') + ' ' + notes.join(' ');
    } else {
      why = reason || 'Reads only.';
    }
    const f = { sev: sevOut(fin), label, why, kind: kindSet, token: riskTok };
    if (kindSet === 'sensitive') f.secretsTo = outFile || 'output';
    out.push(this.finding(base, allWords[0], allWords, f));
    this.redirectFindings(lx, redirs, base, out);
  }

  extraRules(program, subWord, args, aside, assigns, raise) {
    if (!assigns.length && !EXTRA_RULE_PROGS.has(program)) return;
    const vals = args.map((a) => a.value);
    // A variable set on the command line that makes the program run another
    // program («GIT_SSH_COMMAND='rm -rf ~' git fetch», «PAGER=... git log»).
    for (const a of assigns) {
      const name = a.value.slice(0, a.value.indexOf('='));
      if (RUNS_PROGRAM_VARS.has(name.toUpperCase()) && !readsOnlyProgram(a.value.slice(name.length + 1))) { raise('warn', `${name} makes ${program} run the program given on this line; that program is not checked here.`, a); break; }
    }
    if (program === 'git') {
      // «git -c core.pager='...' log» and the like run the given program.
      for (let i = 0; i < args.length; i++) {
        const v = vals[i];
        let cfg = null;
        if (v === '-c' && i + 1 < args.length) cfg = vals[i + 1];
        else if (v.startsWith('-c') && v.length > 2) cfg = v.slice(2);
        else if (v === '--config-env' && i + 1 < args.length) cfg = vals[i + 1];
        if (cfg !== null && GIT_RUNS_KEY.test(cfg.split('=')[0]) && !readsOnlyProgram(cfg.slice(cfg.indexOf('=') + 1))) { raise('warn', `git -c ${cfg.split('=')[0]} makes git run the program given on this line; that program is not checked here.`, args[i]); break; }
        if (/^--(upload-pack|receive-pack|exec)(=|$)/.test(v) || v === '--open-files-in-pager' || /^-O./.test(v) && subWord && subWord.value === 'grep') { raise('warn', `git ${v.split('=')[0]} runs the program given on this line; that program is not checked here.`, args[i]); break; }
        if (/^--output(=|$)/.test(v) && subWord && ['log', 'diff', 'show', 'format-patch', 'whatchanged', 'diff-tree', 'shortlog'].includes(subWord.value)) {
          const file = v.includes('=') ? v.slice(v.indexOf('=') + 1) : (vals[i + 1] || 'the file');
          raise('block', `Writes the output to ${file}, replacing it.`, args[i]);
          break;
        }
      }
    }
    if (program === 'tar') {
      const i = vals.findIndex((v) => /^--(to-command|checkpoint-action|use-compress-program|info-script|new-volume-script|rsh-command)(=|$)/.test(v) || v === '-I' || v === '-F');
      if (i >= 0) raise('warn', `tar ${vals[i].split('=')[0]} runs the program given on this line; that program is not checked here.`, args[i]);
    }
    if (program === 'git' && subWord) {
      const s = subWord.value;
      const rest = args.filter((a, i) => !aside.has(i) && a !== subWord);
      const bare = rest.filter((a) => a.value.charCodeAt(0) !== 45);
      const flags = rest.filter((a) => a.value.charCodeAt(0) === 45).map((a) => a.value);
      const listing = flags.some((f) => /^(-l|--list|-a|--all|-r|--remotes|-v|-vv|--contains|--merged|--no-merged|--points-at|--show-current|--format.*|--sort.*|-n\d*|--column.*)$/.test(f));
      if (s === 'branch' && bare.length && !listing && !flags.length) raise('warn', 'Creates a branch.', bare[0]);
      else if (s === 'tag' && bare.length && !listing && !flags.length) raise('warn', 'Creates a tag.', bare[0]);
      else if (s === 'remote' && bare.length && !['show', 'get-url', 'add', 'remove', 'rm', 'set-url', 'prune'].includes(bare[0].value)) raise('warn', `git remote ${bare[0].value} changes the repository's remotes.`, bare[0]);
    }
    if (program === 'sort') {
      const i = vals.findIndex((v) => v.startsWith('--output='));
      if (i >= 0) raise('block', 'sort -o writes the sorted output to a file, replacing it.', args[i]);
    }
    if (program === 'date') {
      const i = vals.findIndex((v) => v === '-s' || v === '--set' || v.startsWith('--set='));
      if (i >= 0) raise('warn', 'date -s sets the system clock.', args[i]);
    }
    if (program === 'awk') {
      const i = vals.findIndex((v) => /\bsystem\s*\(/.test(v) || /\|\s*getline/.test(v) || awkPrintRedirect(v));
      if (i >= 0) raise('warn', 'The awk program writes a file or runs a command; that is not checked here.', args[i]);
    }
    if (program === 'sed') {
      // -i with its backup suffix run on («-i.bak», «-ni.orig»): no e, f or l
      // before it, which would take the rest of the word as their value.
      const inPlace = args.find((a) => /^-[^-efl]*i/.test(a.value));
      if (inPlace) raise('block', 'sed -i rewrites the file in place.', inPlace);
      const script = sedScripts(args, vals).find((a) => sedWritesOrRuns(a.value));
      if (script) raise('warn', 'The sed script writes a file or runs a command; that is not checked here.', script);
    }
    if (program === 'uniq') {
      const ops = [];
      for (let i = 0; i < args.length; i++) {
        const v = vals[i];
        if (v.charCodeAt(0) === 45 && v.length > 1) { if (/^-[fsw]$/.test(v)) i++; continue; }
        ops.push(args[i]);
      }
      if (ops.length >= 2) raise('block', `uniq writes its output to ${ops[1].value}, replacing it.`, ops[1]);
    }
  }

  finding(base, first, words, f) {
    const start = first.start;
    const end = words[words.length - 1].end;
    const out = {
      sev: f.sev, label: f.label, why: f.why || 'Reads only.', start, end, spans: [{ start, end }],
      command: base.command, cmdStart: base.cmdStart, cmdEnd: base.cmdEnd,
      tokenStart: f.token.start, tokenEnd: f.token.end, kind: f.kind,
    };
    if (f.secretsTo !== undefined) out.secretsTo = f.secretsTo;
    return out;
  }
}

const EXTRA_RULE_PROGS = setOf('git sort date awk uniq tar sed');

// Whether a sed script writes a file (w, W, or the w flag of s) or runs a
// command (e, or the e flag of s). Walks the script command by command:
// addresses, blocks, the s and y commands with their own delimiters and
// escapes, the commands that take the rest of the line (a, i, c, and the r
// and R file names) and labels, which end at a semicolon too. One pass.
function sedWritesOrRuns(v) {
  const n = v.length;
  let i = 0;
  const skipDelimited = (delim) => {
    // From just after an opening delimiter to just after its closing one.
    while (i < n && v[i] !== delim) {
      if (v[i] === '\\') i++;
      else if (v[i] === '\n' && delim !== '\n') return false;
      i++;
    }
    if (i >= n) return false;
    i++;
    return true;
  };
  const toLineEnd = () => {
    while (i < n && v[i] !== '\n') {
      if (v[i] === '\\') i++;
      i++;
    }
  };
  const skipAddress = () => {
    if (v[i] === '$') i++;
    else if (/[0-9]/.test(v[i] || '')) while (i < n && /[0-9~]/.test(v[i])) i++;
    else if (v[i] === '/') { i++; if (!skipDelimited('/')) return false; }
    else if (v[i] === '\\' && i + 1 < n) { const d = v[i + 1]; i += 2; if (!skipDelimited(d)) return false; }
    else return true;
    while (i < n && /[IM]/.test(v[i])) i++;
    return true;
  };
  while (i < n) {
    const c = v[i];
    if (/[\s;{}!]/.test(c)) { i++; continue; }
    if (c === '#') { toLineEnd(); continue; }
    if (c === '$' || c === '/' || c === '\\' || /[0-9]/.test(c)) {
      const at = i;
      if (!skipAddress()) return false;
      if (i === at) i++;
      while (i < n && v[i] === ' ') i++;
      if (v[i] === ',') { i++; while (i < n && v[i] === ' ') i++; if (v[i] === '+' || v[i] === '~') i++; if (!skipAddress()) return false; }
      continue;
    }
    i++;
    if (c === 'w' || c === 'W' || c === 'e') return true;
    if (c === 's' || c === 'y') {
      const d = v[i];
      if (d === undefined || d === '\n' || d === '\\') return false;
      i++;
      if (!skipDelimited(d) || !skipDelimited(d)) return false;
      if (c === 'y') continue;
      while (i < n && /[0-9gpIiMme]/.test(v[i])) { if (v[i] === 'e') return true; i++; }
      if (v[i] === 'w') return true;
      continue;
    }
    if ('aicrR'.includes(c)) toLineEnd();
    else if (':btT'.includes(c)) while (i < n && v[i] !== ';' && v[i] !== '\n') i++;
  }
  return false;
}

// The scripts sed runs: each -e / --expression value, else its first
// operand. A script read from a file (-f) is not seen here.
function sedScripts(args, vals) {
  const out = [];
  let sawFile = false;
  const operands = [];
  for (let i = 0; i < vals.length; i++) {
    const v = vals[i];
    if (v === '--') { for (let j = i + 1; j < vals.length; j++) operands.push(args[j]); break; }
    if (v.startsWith('--')) {
      if (v === '--expression' && i + 1 < vals.length) out.push(args[++i]);
      else if (v.startsWith('--expression=')) out.push({ ...args[i], value: v.slice(13) });
      else if (v === '--file' || v.startsWith('--file=')) { sawFile = true; if (v === '--file') i++; }
      else if (v === '--line-length') i++;
      continue;
    }
    if (v.length > 1 && v.charCodeAt(0) === 45) {
      // Short options run together: the first of e, f, i and l takes the
      // rest of the word (or, for e, f and l, the next word) as its value.
      const k = v.slice(1).search(/[efil]/);
      if (k < 0) continue;
      const opt = v[k + 1];
      const rest = v.slice(k + 2);
      if (opt === 'e') {
        if (rest) out.push({ ...args[i], value: rest });
        else if (i + 1 < vals.length) out.push(args[++i]);
      } else if (opt === 'f') {
        sawFile = true;
        if (!rest) i++;
      } else if (opt === 'l' && !rest) {
        i++;
      }
      continue;
    }
    operands.push(args[i]);
  }
  if (!out.length && !sawFile && operands.length) out.push(operands[0]);
  return out;
}

// Whether an awk program has a print or printf whose output goes to a file or
// a command: a > or | after the print within the same statement. One pass.
function awkPrintRedirect(v) {
  let sawPrint = false;
  const re = /print|[;{}>|]/g;
  let m;
  while ((m = re.exec(v)) !== null) {
    const t = m[0];
    if (t === 'print') {
      const before = m.index > 0 ? v.charCodeAt(m.index - 1) : 32;
      if (!isWordChar(before)) sawPrint = true;
    } else if (t === '>' || t === '|') { if (sawPrint) return true; }
    else sawPrint = false;
  }
  return false;
}

// A program string such as «cat» or «less -R» that only reads (no shell syntax).
function readsOnlyProgram(v) {
  const t = v.trim();
  if (!t) return true;
  if (/[;&|$`<>()'"\\]/.test(t)) return false;
  const first = t.split(/\s+/)[0];
  const prog = first.slice(first.lastIndexOf('/') + 1);
  const rule = SHELL_RULES[prog];
  return !!rule && rule.sev === 'ok' && !rule.flags;
}

function stdoutFile(redirs) {
  for (const r of redirs) {
    if (r.dup) continue;
    if (r.op !== '>' && r.op !== '>>' && r.op !== '>|') continue;
    if (r.fd !== null && r.fd !== '1' && r.fd !== '&') continue;
    return DEV_SINKS.test(r.target) ? null : r.target;
  }
  return null;
}

function secretRead(program, args, aside, redirs, subWord, rating, riskTok, dest, progWord) {
  if (PRINTERS.has(program) && rating !== 'block') {
    for (const op of fileOperands(program, args, aside)) {
      const what = secretPath(op.value);
      if (what) return { why: `Prints ${what} ${dest}, secrets included.`, tok: op };
    }
  }
  for (const r of redirs) {
    if (r.op !== '<') continue;
    const what = secretPath(r.target);
    if (what) return { why: `Feeds ${what} to ${program}; whatever it prints lands ${dest}, secrets included.`, tok: r };
  }
  if (program === 'printenv') return { why: `printenv prints environment variables ${dest}, secrets and tokens included.`, tok: progWord };
  if (program === 'history' && !args.some((a) => a.value === '-c')) return { why: `history prints past commands ${dest}; tokens and passwords typed on a command line show up too.`, tok: progWord };
  if (program === 'pbpaste') return { why: `pbpaste prints the clipboard ${dest}; it may hold a password or token.`, tok: progWord };
  if (program === 'security' && subWord && ['find-generic-password', 'find-internet-password', 'dump-keychain'].includes(subWord.value)) {
    const sub = subWord.value;
    const a = args.find((x) => x.value === '-w' || x.value === '-g' || (COMBINED_SHORT.test(x.value) && /[wg]/.test(x.value.slice(1))));
    if (a) return { why: `security ${sub} ${a.value} prints the stored password itself ${dest}.`, tok: a };
    return { why: `security ${sub} reads the keychain; with -w or -g it prints the stored password ${dest}.`, tok: riskTok };
  }
  if (program === 'gh' && subWord && subWord.value === 'auth') {
    const t = args.find((x) => x.value === 'token');
    if (t) return { why: `gh auth token prints your GitHub token ${dest}.`, tok: t };
  }
  if (program === 'echo' || program === 'printf') {
    for (const a of args) {
      const m = SECRET_VAR.exec(a.value);
      if (m) return { why: `Prints ${m[0]} ${dest}; the name says it holds a secret.`, tok: a };
    }
  }
  // Beyond the plain rules: a secret variable fed to a printer through <<<, and
  // Kubernetes secrets printed by kubectl get or describe.
  if (PRINTERS.has(program)) {
    for (const r of redirs) {
      if (r.op !== '<<<') continue;
      const m = SECRET_VAR.exec(r.target);
      if (m) return { why: `Prints ${m[0]} ${dest}; the name says it holds a secret.`, tok: r };
    }
  }
  if (program === 'aws' && subWord && subWord.value === 'sts') {
    const t = args.find((x) => /^(get-session-token|assume-role|assume-role-with-saml|assume-role-with-web-identity|get-federation-token)$/.test(x.value));
    if (t) return { why: `aws sts ${t.value} prints temporary AWS credentials ${dest}.`, tok: t };
  }
  if (program === 'kubectl' && subWord && (subWord.value === 'get' || subWord.value === 'describe')) {
    const t = args.find((x) => x !== subWord && /^(secrets?|secret\/.+|secrets\/.+)$/.test(x.value));
    if (t) return { why: `kubectl ${subWord.value} ${t.value} prints Kubernetes secrets ${dest}.`, tok: t };
  }
  return null;
}

function uploadRead(program, args, redirs, piped, progWord) {
  const u = uploadOf(program, args);
  if (u) {
    if (u.stdin) return { why: piped ? "Uploads the previous command's output to another machine." : 'Uploads its standard input to another machine.', tok: u.tok };
    const what = secretPath(u.file);
    return { why: `Uploads ${u.file} to another machine.` + (what ? ` It is ${what}, which usually holds secrets.` : ''), tok: u.tok };
  }
  if (program === 'nc' || program === 'ncat' || program === 'netcat' || program === 'telnet') {
    const r = redirs.find((x) => x.op === '<');
    if (r) {
      const what = secretPath(r.target);
      return { why: `Sends ${r.target} over a raw network connection.` + (what ? ` It is ${what}, which usually holds secrets.` : ''), tok: progWord };
    }
    if (piped) return { why: "Sends the previous command's output over a raw network connection.", tok: progWord };
  }
  const c = copiedSecret(program, args);
  if (c) return { why: `Copies ${c.what} to another machine.`, tok: c.tok };
  return null;
}

function remapFinding(f, map) {
  if (!map.length) return f;
  const last = map[map.length - 1] + 1;
  const st = (p) => (p < 0 ? map[0] : p < map.length ? map[p] : last);
  const en = (p) => (p <= 0 ? map[0] : p - 1 < map.length ? map[p - 1] + 1 : last);
  f.start = st(f.start); f.end = en(f.end);
  if (f.cmdStart !== undefined) f.cmdStart = st(f.cmdStart);
  if (f.cmdEnd !== undefined) f.cmdEnd = en(f.cmdEnd);
  if (f.tokenStart !== undefined) f.tokenStart = st(f.tokenStart);
  if (f.tokenEnd !== undefined) f.tokenEnd = en(f.tokenEnd);
  if (f.spans) f.spans = f.spans.map((s) => ({ start: st(s.start), end: en(s.end) }));
  return f;
}

function shellGroupOf(f) {
  if (f.sev === 'block' || f.kind === 'sensitive') return 'flagged';
  if (f.sev === 'warn') return 'local';
  return 'reads';
}

export function checkShell(src) {
  const text = asText(src);
  try {
    return checkShellImpl(text);
  } catch {
    return { verdict: 'warn', findings: [{ sev: 'warn', label: 'Not checked', why: 'This check could not finish reading the commands; read them before running.', start: 0, end: 0, spans: [{ start: 0, end: 0 }], command: '', cmdStart: 0, cmdEnd: 0, tokenStart: 0, tokenEnd: 0, kind: 'unknown', group: 'flagged' }] };
  }
}

function checkShellImpl(text) {
  const lx = lexShell(text);
  const rater = new Rater(text);
  const findings = [];
  if (lx.capped) rater.capFinding(findings, 0, text.length, 'Too many unclosed quotes to split this script reliably; read it before running.');
  const cmds = splitRegion(lx, 0, text.length);
  let head = 0;
  for (let i = 0; i < cmds.length; i++) {
    if (!cmds[i].piped) head = i;
    cmds[i].head = head;
  }
  let i = 0;
  while (i < cmds.length) {
    let j = i;
    while (j + 1 < cmds.length && cmds[j + 1].piped) j++;
    // the pipeline of commands i..j
    let ps = cmds[i].start;
    while (ps < cmds[i].end && isWS(text.charCodeAt(ps))) ps++;
    let pe = cmds[j].end;
    while (pe > cmds[j].start && isWS(text.charCodeAt(pe - 1))) pe--;
    const pipeline = text.slice(ps, pe);
    for (let k = i; k <= j; k++) {
      const cmd = cmds[k];
      let cs = cmd.start;
      while (cs < cmd.end && isWS(text.charCodeAt(cs))) cs++;
      const sub = [];
      rater.rateCommand(lx, cmd, sub, 0);
      for (const f of sub) {
        if (f.cmdStart === cs) { f.pipeStart = ps; f.pipeEnd = pe; f.pipeline = pipeline; }
        findings.push(f);
      }
    }
    i = j + 1;
  }
  for (const f of findings) f.group = shellGroupOf(f);
  stableSortByStart(findings);
  let verdict = 'ok';
  for (const f of findings) { if (f.sev === 'block') { verdict = 'block'; break; } if (f.sev === 'warn') verdict = 'warn'; }
  return { verdict, findings };
}

// ---------------------------------------------------------------------------
// Prompt scope highlighter
// ---------------------------------------------------------------------------

export const PROMPT_CATEGORIES = [
  { id: 'irreversible', name: 'Hard to undo', sev: 'block', why: 'Destroys, overwrites or restructures something. Confirm this is what you asked for.',
    re: /\b(delete[sd]?|deleting|drop(s|ped|ping)?|remov(e|es|ed|ing)|overwrit(e|es|ing|ten)|rewrit(e|es|ing|ten)|wip(e|es|ed|ing)|purg(e|es|ed|ing)|truncat(e|es|ed|ing)|reset(s|ting)?|force[- ]push(es|ed)?|rm -rf|revert(s|ed|ing)?|roll(s|ed|ing)? ?back|migrat(e|es|ed|ing|ion|ions)|renam(e|es|ed|ing)|destroy(s|ed|ing)?|replac(e|es|ed|ing) (the|all|every)|consolidat(e|es|ed|ing)|collaps(e|es|ed|ing))\b/gi },
  { id: 'external', name: 'Reaches outside', sev: 'block', why: 'Has an effect beyond the workspace: sends, publishes, deploys or writes back somewhere shared.',
    re: /\b(send(s|ing)?|email(s|ed|ing)?|post(s|ed|ing)? (to|in|on)|publish(es|ed|ing)?|deploy(s|ed|ing)?|push(es|ed|ing)? (to|the)|merg(e|es|ed|ing) (to|into|the)|commit(s|ted|ting)? (to|the|and)|write(s)? back|write(s)? to (vovo|prod|production|the (db|database))|in production|to production|notif(y|ies|ied)|open(s|ed)? a (pr|pull request|ticket|issue)|create(s|d)? a (pr|pull request|ticket|issue)|release(s|d)?)\b/gi },
  { id: 'scope', name: 'Scope cut', sev: 'warn', why: 'Narrows what gets done. Check the cut matches what you agreed.',
    re: /\b(only|just|solely|limited to|limit(ed|ing)? (this|the|it|scope|ourselves)|in scope|out of scope|out-of-scope|not in scope|defer(red|ring)?( to| until)?|for now|for this (pass|round|iteration|sprint)|in this (pass|round|iteration|sprint)|first pass|initially|phase \d+|v1(?!\.\d)|v2(?!\.\d)|mvp|later|skip(ping|s|ped)?|leave (out|aside)|left out|exclud(e|es|ed|ing)|except(ing)?|not (yet|now|today|here)|no need to|don'?t need to|won'?t (do|cover|handle|touch|include)|will not (do|cover|handle|touch|include)|out of this|beyond this|separately|follow[- ]up|punt(s|ed|ing)?|minimal|minimum viable|stub(s|bed)?|placeholder|hard-?cod(e|ed|ing)|temporar(y|ily)|quick fix|workaround|good enough)\b/gi },
  { id: 'assumption', name: 'Assumption', sev: 'warn', why: 'Fills a gap with a guess. If the guess is wrong, everything downstream is wrong.',
    re: /\b(assum(e|es|ed|ing|ption|ptions)|presum(e|es|ed|ing|ably)|treat(s|ed|ing)? \w+ as|interpret(s|ed|ing)? (\w+ )?as|default(s|ed|ing)? to|by default|take(n)? (this |that |it )?to mean|i'?ll take|we'?ll take|understood (as|to)|read(s)? (this |that |it )?as|infer(s|red|ring)?|likely|probably|presumably|appears to|seems? (to|like)|should be fine|i (think|believe|expect)|we (think|believe|expect)|as (i|we) understand|given that|since (you|we|it|the))\b/gi },
  { id: 'decision', name: 'Decision made', sev: 'warn', why: "Picks one option over others. Was this your call or the agent's?",
    re: /\b(decid(e|es|ed|ing)|decision|chos(e|en)|choos(e|es|ing)|go(es|ing)? with|went with|instead of|instead\b|rather than|in place of|switch(es|ed|ing)? to|pick(s|ed|ing)?|opt(s|ed|ing)? (for|to)|settl(e|es|ed|ing) on|the plan is|the approach is|we'?ll use|i'?ll use|will use|use \w+ (for|as) the|standardi[sz](e|es|ed|ing) on|prefer(s|red|ring)?|simpler to|easier to|better to|cleaner to|makes sense to|it'?s best to)\b/gi },
  { id: 'discretion', name: 'Open discretion', sev: 'warn', why: 'Leaves the choice to the agent. This is where silent scoping usually hides.',
    re: /\b(if needed|as needed|where (needed|appropriate|possible|applicable)|as (appropriate|necessary|required|you see fit)|if necessary|if (it|that) makes sense|use (your )?(best )?judg?e?ment|at your discretion|your call|or similar|or equivalent|or whatever|something like|along (those|these) lines|etc\.?|and so on|and the like|tbd|tbc|todo|to be determined|to be decided|feel free( to)?|optionally|if time (permits|allows)|if possible|as (much|far) as possible|wherever|whatever|anything else|other (things|stuff|items) (that|as|you)|reasonable|sensible|appropriate)\b/gi },
  { id: 'quantity', name: 'Number or limit', sev: 'warn', why: 'A concrete limit. Check it is the one you meant.',
    re: /\b(top|first|last|up to|at most|at least|no more than|max(imum)?|min(imum)?|limit(ed)? to|cap(ped)? at)\s+\d+\b|\b\d+(\.\d+)?\s?(%|percent|tokens|rows|items|files|records|results|questions|days|hours|minutes|weeks|k\b|ms\b|seconds)/gi },
  { id: 'constraint', name: 'Explicit rule', sev: 'info', why: 'A stated must or must-not. Explicit, which is good; listed so you can see the whole set.',
    re: /\b(must not|must never|must|never|always|do not|don['\u2019]?t|should not|shouldn['\u2019]?t|cannot|can['\u2019]?t|required|mandatory|hard (constraint|rule|limit)|non-?negotiable|forbidden|not allowed|prohibited)\b/gi },
];
const PROMPT_GROUP_OF = { irreversible: 'red', external: 'red', scope: 'amber', assumption: 'amber', decision: 'amber', discretion: 'amber', quantity: 'amber', constraint: 'grey' };
const ABBREVIATIONS = new Set(['e.g', 'i.e', 'eg', 'ie', 'etc', 'vs', 'approx', 'cf', 'dr', 'mr', 'mrs', 'ms', 'no', 'st', 'jr', 'sr']);
const NEG_FILLERS = new Set(['ever', 'even', 'any', 'to', 'be', 'been', 'being', 'also', 'again', 'accidentally', 'directly', 'automatically', 'manually', 'just', 'simply', 'actually', 'yet', 'ourselves', 'yourself']);
const NO_MODIFIERS = new Set(['prod', 'production', 'more', 'further', 'other', 'new', 'direct', 'manual', 'automatic', 'auto', 'force', 'forced', 'git', 'db', 'database', 'schema', 'data', 'live', 'public', 'remote', 'hard', 'mass', 'bulk']);
const NEGATORS = new Set(['no', 'not', 'never', 'without', 'cannot', "don't", 'dont', 'don\u2019t', "mustn't", 'mustnt', 'mustn\u2019t']);
const ASIDE_NEGATORS = new Set(['not', 'never', "don't", 'dont', 'don\u2019t', "mustn't", 'mustnt', 'mustn\u2019t', 'cannot']);

// Masking, every step a linear scan over lines. Lines end at
// LF, CR, U+2028 and U+2029, so no mask runs past any of them.
function maskPrompt(text) {
  const n = text.length;
  const buf = new Uint16Array(n);
  for (let i = 0; i < n; i++) buf[i] = text.charCodeAt(i);
  const blank = (s, e) => { for (let i = s; i < e; i++) if (!isEOL(buf[i])) buf[i] = 32; };
  const lineEnd = (i) => { while (i < n && !isEOL(buf[i])) i++; return i; };
  const nextLine = (e) => (e >= n ? n : (buf[e] === 13 && buf[e + 1] === 10 ? e + 2 : e + 1));
  // 1. Fenced code. An unclosed fence masks only its own line, so a missing
  // closing fence cannot hide the rest of a prompt. Lines are listed once,
  // with the fence each could close; a suffix maximum per fence character
  // tells at once when no later line can close an opener.
  {
    const lsArr = [], leArr = [], chArr = [], runArr = [], closeRun = [];
    for (let ls = 0; ls < n;) {
      const le = lineEnd(ls);
      let i = ls, sp = 0;
      while (i < le && buf[i] === 32 && sp < 4) { i++; sp++; }
      const ch = buf[i];
      let run = 0, cr = 0;
      if (sp <= 3 && (ch === 96 || ch === 126)) {
        let j = i;
        while (j < le && buf[j] === ch) j++;
        run = j - i;
        let b = j;
        while (b < le && (buf[b] === 96 || buf[b] === 126)) b++;
        let ok = true;
        for (let z = b; z < le; z++) if (buf[z] !== 32 && buf[z] !== 9) { ok = false; break; }
        if (ok) cr = run;
      }
      lsArr.push(ls); leArr.push(le); chArr.push(run ? ch : 0); runArr.push(run); closeRun.push(cr);
      ls = nextLine(le);
    }
    const L = lsArr.length;
    const sufBq = new Int32Array(L + 1), sufTl = new Int32Array(L + 1);
    for (let k = L - 1; k >= 0; k--) {
      sufBq[k] = Math.max(sufBq[k + 1], chArr[k] === 96 ? closeRun[k] : 0);
      sufTl[k] = Math.max(sufTl[k + 1], chArr[k] === 126 ? closeRun[k] : 0);
    }
    for (let k = 0; k < L;) {
      const run = runArr[k];
      if (run >= 3) {
        const ch = chArr[k];
        const suf = ch === 96 ? sufBq : sufTl;
        if (suf[k + 1] >= run) {
          let c = k + 1;
          while (!(chArr[c] === ch && closeRun[c] >= run)) c++;
          blank(lsArr[k], leArr[c]);
          k = c + 1;
          continue;
        }
        blank(lsArr[k], leArr[k]);
      }
      k++;
    }
  }
  // 2. Inline code: a backquote run closed by the next run of the same length on the line.
  {
    let ls = 0;
    while (ls < n) {
      const le = lineEnd(ls);
      const runs = [];
      for (let i = ls; i < le;) {
        if (buf[i] === 96) { let j = i; while (j < le && buf[j] === 96) j++; runs.push(i, j - i); i = j; } else i++;
      }
      if (runs.length >= 4) {
        const nextSame = new Int32Array(runs.length / 2).fill(-1);
        const lastByLen = new Map();
        for (let r = runs.length / 2 - 1; r >= 0; r--) {
          const L = runs[2 * r + 1];
          nextSame[r] = lastByLen.has(L) ? lastByLen.get(L) : -1;
          lastByLen.set(L, r);
        }
        for (let r = 0; r < runs.length / 2;) {
          const c = nextSame[r];
          if (c >= 0) { blank(runs[2 * r], runs[2 * c] + runs[2 * c + 1]); r = c + 1; } else r++;
        }
      }
      ls = nextLine(le);
    }
  }
  // 3. Straight double quotes.
  {
    let ls = 0;
    const isCloseFollow = (c) => c === 46 || c === 44 || c === 59 || c === 58 || c === 33 || c === 63 || c === 41 || c === 93 || c === 125;
    while (ls < n) {
      const le = lineEnd(ls);
      const qs = [];
      for (let i = ls; i < le; i++) if (buf[i] === 34) qs.push(i);
      for (let k = 0; k + 1 < qs.length; k++) {
        const p = qs[k];
        const pc = p > ls ? buf[p - 1] : -1;
        if (!(pc === -1 || isWS(pc) || pc === 40 || pc === 91 || pc === 123)) continue;
        const q = qs[k + 1];
        if (q - p < 2 || isWS(buf[p + 1]) || isWS(buf[q - 1])) continue;
        const f = q + 1 < le ? buf[q + 1] : -1;
        if (!(f === -1 || isWS(f) || isCloseFollow(f))) continue;
        blank(p, q + 1);
        k++;
      }
      ls = nextLine(le);
    }
  }
  // 4. Curly quotes: from \u201c to the next \u201d on the same line.
  {
    let ls = 0;
    while (ls < n) {
      const le = lineEnd(ls);
      let i = ls;
      while (i < le) {
        if (buf[i] === 0x201c) {
          let j = i + 1;
          while (j < le && buf[j] !== 0x201d) j++;
          if (j < le) { blank(i, j + 1); i = j + 1; continue; }
          break; // no closing quote left on this line
        }
        i++;
      }
      ls = nextLine(le);
    }
  }
  // 5, 6. Heading lines and empty heading lines.
  {
    let ls = 0;
    while (ls < n) {
      const le = lineEnd(ls);
      let i = ls, sp = 0;
      while (i < le && buf[i] === 32 && sp < 4) { i++; sp++; }
      if (sp <= 3) {
        let j = i;
        while (j < le && buf[j] === 35) j++;
        const h = j - i;
        if (h >= 1 && h <= 6 && (j === le || buf[j] === 32 || buf[j] === 9)) blank(ls, le);
      }
      ls = nextLine(le);
    }
  }
  // Back to a string, in chunks (no spread of a huge array into one call).
  let out = '';
  for (let i = 0; i < n; i += 8192) out += String.fromCharCode.apply(null, buf.subarray(i, Math.min(n, i + 8192)));
  return out;
}

function sentences(masked) {
  const n = masked.length;
  const out = [];
  let segStart = 0;
  const push = (s, e) => {
    while (s < e && isWS(masked.charCodeAt(s))) s++;
    while (e > s && isWS(masked.charCodeAt(e - 1))) e--;
    if (s >= e) return;
    let onlyBullets = true;
    for (let i = s; i < e; i++) {
      const c = masked.charCodeAt(i);
      if (!(c === 45 || c === 42 || c === 0x2022 || isDigit(c) || c === 46 || c === 41 || isWS(c))) { onlyBullets = false; break; }
    }
    if (onlyBullets) return;
    out.push({ start: s, end: e }); // the sentence's text is masked.slice(start, end), taken only where needed
  };
  let i = 0;
  while (i < n) {
    const c = masked.charCodeAt(i);
    if (isEOL(c)) { push(segStart, i); segStart = i + 1; i++; continue; }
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
      push(segStart, j);
      segStart = j;
      i = j;
      continue;
    }
    i++;
  }
  push(segStart, n);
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

function negated(masked, sStart, phraseStart, negEnds) {
  let e = phraseStart;
  let fillers = 0;
  for (let round = 0; round < 12; round++) {
    const t = trimEndTo(masked, sStart, e);
    if (endsWithNegator(masked, sStart, t, NEGATORS)) return true;
    if (negEnds.has(t)) return true;
    // ends with the word or / nor
    {
      let k = t;
      while (k > sStart && isWordChar(masked.charCodeAt(k - 1))) k--;
      const w = masked.slice(k, t).toLowerCase();
      if (k < t && (w === 'or' || w === 'nor')) {
        let b = k;
        while (b > sStart) { const c = masked.charCodeAt(b - 1); if (isWS(c) || c === 44) b--; else break; }
        return negEnds.has(b);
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

function matchesIn(re, masked, s, e) {
  const part = masked.slice(s, e);
  const out = [];
  re.lastIndex = 0;
  let m;
  while ((m = re.exec(part)) !== null) {
    if (m[0].length === 0) { re.lastIndex++; continue; }
    out.push({ start: s + m.index, end: s + m.index + m[0].length });
  }
  return out;
}

export function checkPrompt(text) {
  const src = asText(text);
  try {
    return checkPromptImpl(src);
  } catch {
    return { verdict: 'warn', findings: [{ sev: 'warn', cat: 'discretion', catName: 'Open discretion', group: 'amber', label: 'not checked', why: 'This check could not finish reading the prompt; read it before sending.', sentence: '', start: 0, end: 0, line: 1, spans: [] }], marks: 0, markLines: 0, lines: src ? lineStarts(src).length : 0 };
  }
}

function checkPromptImpl(src) {
  const masked = maskPrompt(src);
  const sents = sentences(masked);
  const starts = lineStarts(src);
  const findings = [];
  const red = [PROMPT_CATEGORIES[0], PROMPT_CATEGORIES[1]];
  for (const st of sents) {
    const cands = [];
    for (const c of red) for (const m of matchesIn(c.re, masked, st.start, st.end)) cands.push(m);
    cands.sort((a, b) => a.start - b.start);
    const negEnds = new Set();
    const negStarts = new Set();
    for (const m of cands) {
      if (negated(masked, st.start, m.start, negEnds)) { negEnds.add(m.end); negStarts.add(m.start); }
    }
    let taken = []; // disjoint spans, sorted by start
    let sentenceText = null;
    for (const cat of PROMPT_CATEGORIES) {
      const ms = matchesIn(cat.re, masked, st.start, st.end);
      if (!ms.length) continue;
      const kept = [];
      let p = 0;
      for (const m of ms) {
        while (p < taken.length && taken[p].end <= m.start) p++;
        if (p < taken.length && taken[p].start < m.end) continue;
        if (cat.id === 'scope' && masked.slice(m.start, m.end).toLowerCase() === 'only' && onlyInCompound(masked, m.start, m.end)) continue;
        if ((cat.id === 'irreversible' || cat.id === 'external') && negStarts.has(m.start)) continue;
        kept.push(m);
      }
      if (!kept.length) continue;
      // merge the kept spans into the taken ones (both sorted and disjoint)
      const merged = [];
      let a = 0, b = 0;
      while (a < taken.length || b < kept.length) {
        if (b >= kept.length || (a < taken.length && taken[a].start <= kept[b].start)) merged.push(taken[a++]);
        else merged.push(kept[b++]);
      }
      taken = merged;
      const labels = [];
      const seen = new Set();
      for (const m of kept) { const l = src.slice(m.start, m.end).toLowerCase(); if (!seen.has(l)) { seen.add(l); labels.push(l); } }
      if (sentenceText === null) sentenceText = src.slice(st.start, st.end);
      findings.push({
        sev: cat.sev, cat: cat.id, catName: cat.name, group: PROMPT_GROUP_OF[cat.id], label: labels.join(', '), why: cat.why,
        sentence: sentenceText, start: kept[0].start, end: kept[kept.length - 1].end, line: lineAt(starts, kept[0].start),
        spans: kept.map((m) => ({ start: m.start, end: m.end })),
      });
    }
  }
  stableSortByStart(findings);
  let verdict = 'ok';
  for (const f of findings) { if (f.sev === 'block') { verdict = 'block'; break; } if (f.sev === 'warn') verdict = 'warn'; }
  let marks = 0;
  const markLineSet = new Set();
  for (const f of findings) for (const s of f.spans) { marks++; markLineSet.add(lineAt(starts, s.start)); }
  return { verdict, findings, marks, markLines: markLineSet.size, lines: src.length ? starts.length : 0 };
}
