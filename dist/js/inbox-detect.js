// Item type detection: whether a body is a list of terminal commands, a SQL
// statement or a prompt. A type stored with the item always wins; detection
// is strict, so a first word alone never makes a command or a query ("Update
// the onboarding copy" is a prompt): the text must have the shape of one.
//
// Pure and linear: every pattern runs on one line or is anchored at one
// position (sticky), and the chain of statements that a USE or a bare BEGIN
// asks for is followed by a loop, never by recursion.

import { TYPES } from './inbox-constants.js';

export const TERMINAL_WORDS = Object.freeze([
  'git', 'npm', 'npx', 'node', 'pnpm', 'yarn', 'cd', 'ls', 'rm', 'mv', 'cp', 'mkdir', 'chmod', 'chown', 'cat',
  'echo', 'export', 'sudo', 'brew', 'python', 'python3', 'pip', 'cargo', 'make', 'docker', 'kubectl', 'ssh',
  'scp', 'rsync', 'curl', 'wget', 'tar', 'find', 'grep', 'sed', 'awk', 'touch', 'open', 'swift', 'xcodebuild',
  'gh', 'sh', 'bash', 'zsh', 'fish', 'dash', 'ksh', 'env', 'xargs', 'nohup', 'source', 'osascript', 'launchctl',
  'killall', 'kill', 'pkill', 'defaults', 'psql', 'sqlite3', 'mysql', 'mongosh', 'redis-cli', 'go', 'bun',
  'deno', 'ruby', 'perl', 'php', 'java', 'dotnet', 'pip3', 'pipx', 'uv', 'poetry', 'gem', 'bundle', 'rake',
  'rustc', 'rustup', 'tsc', 'terraform', 'aws', 'gcloud', 'az', 'systemctl', 'diskutil', 'dd', 'ln', 'chflags',
  'xattr', 'codesign', 'security', 'plutil', 'ditto', 'hdiutil', 'tmutil', 'softwareupdate', 'nvram', 'pmset',
  'scutil', 'networksetup', 'csrutil', 'spctl', 'mdutil', 'shutdown', 'reboot', 'launchd', 'crontab', 'ps',
  'lsof', 'jq', 'tee', 'shred', 'unzip', 'zip', 'gunzip',
]);

export const SQL_WORDS = Object.freeze([
  'SELECT', 'WITH', 'INSERT', 'UPDATE', 'DELETE', 'MERGE', 'EXEC', 'EXECUTE', 'CREATE', 'ALTER', 'DROP',
  'DECLARE', 'TRUNCATE', 'BEGIN', 'SET', 'USE',
]);

export const PROSE_WORDS = Object.freeze([
  'the', 'a', 'an', 'to', 'and', 'or', 'of', 'for', 'why', 'how', 'what', 'when', 'where', 'who', 'which',
  'that', 'this', 'these', 'those', 'it', 'its', 'is', 'are', 'was', 'were', 'be', 'been', 'being', 'sure',
  'please', 'so', 'then', 'than', 'with', 'without', 'about', 'into', 'from', 'your', 'my', 'our', 'their',
  'i', 'we', 'you', 'he', 'she', 'they', 'them', 'me', 'us', 'if', 'but', 'not', 'do', 'does', 'did', 'can',
  'could', 'should', 'would', 'will', 'just', 'also', 'any', 'some', 'each', 'every', 'there', 'here',
  'because', 'while',
]);

const TERMINAL_SET = new Set(TERMINAL_WORDS);
const SQL_SET = new Set(SQL_WORDS);
const PROSE_SET = new Set(PROSE_WORDS);

export const SHELL_SIGN = /(?:^|\s)--?[A-Za-z0-9]|\||&&|;|[<>]|\$|`|(?:^|\s)[A-Za-z_]\w*=|\\$/;
export const STRONG_SIGN = /\$\(|\$\{|`[^`]+`|&&|\|\||\|\s*[a-z][\w.-]*/;
export const PATH_WORD = /^(?:\.{1,2}\/|~\/|\/[\w.@+-]+\/)\S*$/;

// SQL shapes, one per keyword, matched ignoring case at the statement's start.
const ID_PART = '(?:\\[[^\\]\\n]+\\]|"[^"\\n]+"|[A-Za-z_@#][\\w@#$]*)';
const ID = `${ID_PART}(?:\\s*\\.\\s*${ID_PART})*`;
const NOT_DET = '(?!(?:the|a|an|any|all|some|my|our|your|their|this|that|these|those|each|every|it|them|me|us)\\b)';
const OBJ = `${NOT_DET}${ID}`;
const STOP = '(?=\\s*(?:[;,]|\\n|$))';
const TOP = '(?:top\\s*\\(?\\s*\\d+\\s*\\)?\\s+)?';
const OBJ_KIND = 'table|view|index|proc|procedure|function|trigger|schema|database|type|sequence|synonym|login|user|role|statistics';
const SET_OPT = [
  'nocount', 'xact_abort', 'ansi_\\w+', 'quoted_identifier', 'arithabort', 'concat_null_yields_null',
  'numeric_roundabort', 'implicit_transactions', 'identity_insert', 'rowcount', 'datefirst', 'dateformat',
  'language', 'deadlock_priority', 'lock_timeout', 'noexec', 'parseonly', 'fmtonly', 'showplan_\\w+',
  'statistics', 'transaction\\s+isolation\\s+level', 'context_info', 'textsize',
].join('|');

const EXEC_SHAPE = `exec(?:ute)?\\s*(?:\\(|\\s(?:@\\w+\\s*=\\s*)?${OBJ}(?:\\s+(?:@\\w|N?'|\\d)|${STOP}))`;
const DDL_SHAPE = `(?:create|alter|drop)\\s+(?:(?:or\\s+(?:alter|replace)|unique|clustered|nonclustered|temporary|temp)\\s+)*(?:${OBJ_KIND})\\s+(?:if\\s+(?:not\\s+)?exists\\s+)?${OBJ}(?:${STOP}|\\s*\\(|\\s+(?:as|on|with|for|after|instead|returns|authorization|add|alter|drop|cascade|restrict)\\b)`;

const SHAPE_SOURCES = {
  SELECT: `select\\s+(?:(?:top\\s*\\(?\\s*\\d+\\s*\\)?|distinct|all)\\s+)*(?:\\*|@@?\\w|\\w+\\s*\\(|\\d[\\d.]*\\s*(?:[,+*/-]|\\bas\\b|\\bfrom\\b|${STOP})|N?'[^'\\n]*'\\s*(?:,|\\bas\\b|\\bfrom\\b|${STOP})|${ID}\\s*(?:[,=.]|\\bas\\b|\\bfrom\\s+${OBJ}|\\binto\\s+${OBJ})|${OBJ}${STOP})`,
  WITH: `with\\s+(?:${OBJ}(?:\\s*\\([^)]*\\))?\\s+as\\s*\\(|xmlnamespaces\\s*\\()`,
  INSERT: `insert\\s+${TOP}(?:into\\s+)?${OBJ}\\s*(?:\\(|\\b(?:values|select|exec|execute|output|default\\s+values)\\b)`,
  UPDATE: `update\\s+${TOP}${OBJ}(?:\\s+(?:as\\s+)?${NOT_DET}[A-Za-z_]\\w*)?\\s+set\\s+[^=\\n]{1,200}?=`,
  DELETE: `delete\\s+${TOP}(?:from\\s+${OBJ}|${OBJ}\\s+from\\s+${OBJ}|${OBJ}\\s+where\\b[^\\n]*?(?:[=<>]|\\bin\\s*\\(|\\blike\\b|\\bis\\s+(?:not\\s+)?null\\b))`,
  MERGE: `merge\\s+${TOP}(?:into\\s+)?${OBJ}[\\s\\S]*?\\busing\\s+(?:\\(|${ID}(?:\\s+(?:as\\s+)?\\w+)?\\s+on\\b)`,
  EXEC: EXEC_SHAPE,
  EXECUTE: EXEC_SHAPE,
  CREATE: DDL_SHAPE,
  ALTER: DDL_SHAPE,
  DROP: DDL_SHAPE,
  DECLARE: 'declare\\s+(?:@\\w|\\w+\\s+cursor\\b)',
  TRUNCATE: `truncate\\s+table\\s+${OBJ}`,
  BEGIN: 'begin\\s+(?:tran|transaction|try|distributed)\\b',
  SET: `set\\s+(?:@\\w+\\s*[-+]?=|(?:${SET_OPT})\\b)`,
  USE: `use\\s+${OBJ}\\s*;?[ \\t]*(?=\\n|$)`,
};

// Sticky, so that a shape is tried at the statement's start only.
export const SQL_SHAPE = Object.freeze(Object.fromEntries(
  Object.entries(SHAPE_SOURCES).map(([k, src]) => [k, new RegExp(src, 'iy')]),
));
const BARE_BEGIN = /begin\s*;?[ \t]*(?=\n|$)/iy;
const GO_WORD = /go\b/iy;

function isPageSpace(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}
const isAsciiLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isBlank = (s) => s.trim() === '';

// Words of a line with their surrounding brackets, quotes and punctuation
// stripped, lower-cased.
const LEAD = /^[("']+/;
const TRAIL = /[)"',.:;!?]+$/;
const bareWord = (w) => w.toLowerCase().replace(LEAD, '').replace(TRAIL, '');
const hasProse = (words) => words.some((w) => PROSE_SET.has(bareWord(w)));
const wordsOf = (s) => s.split(/\s+/).filter((w) => w !== '');

const QUOTED = /"[^"\n]*"|'[^'\n]*'/g;
const SENTENCE_END = /[A-Za-z0-9)"'][.!?]$/;
const DOTTED_END = /[./~]\.+$/;
const LOWER_HEAD = /^[a-z][\w.+-]*$/;
const FLAG = /^--?[A-Za-z0-9]/;

const SPACE = /\s/;
const firstWord = (s) => {
  const t = s.trimStart();
  const at = t.search(SPACE);
  return at === -1 ? t : t.slice(0, at);
};

// Whether one line reads as a command line. The line is split into words
// only as far as a rule needs: most command lines are settled by their
// first word and a sign after it.
export function isCommandLine(line) {
  if (typeof line !== 'string') return false;
  const text = line.trim();
  if (text === '') return false;
  const head = firstWord(text);
  const tail = text.slice(head.length);
  if (PATH_WORD.test(head)) return true;
  if (TERMINAL_SET.has(head)) {
    if (SHELL_SIGN.test(tail)) return true;
    const unquoted = tail.replace(QUOTED, '');
    if (unquoted.length !== tail.length && isBlank(unquoted)) return true;
    if (hasProse(wordsOf(unquoted))) return false;
    if (SENTENCE_END.test(text)) {
      const words = wordsOf(text);
      if (words.length >= 3 && !DOTTED_END.test(words[words.length - 1])) return false;
    }
    return true;
  }
  if (LOWER_HEAD.test(head) && !PROSE_SET.has(head) && !SQL_SET.has(head.toUpperCase())) {
    const second = firstWord(tail);
    if (second === '') return false;
    if (FLAG.test(second)) return true;
    if (STRONG_SIGN.test(tail)) return !hasProse(wordsOf(tail));
  }
  return false;
}

// Each line of a body that reads as a command line, after an optional
// leading "$ " prompt sign.
export function commandLines(body) {
  const out = [];
  if (typeof body !== 'string') return out;
  const lines = body.split('\n');
  for (let i = 0; i < lines.length; i++) {
    let s = lines[i].trimStart();
    if (s === '') continue;
    if (s.startsWith('$ ')) s = s.slice(2);
    if (!isBlank(s) && isCommandLine(s)) out.push({ line: i + 1, text: s.trim() });
  }
  return out;
}

// The position after white space, semicolons and comments from `pos`.
function skipLeading(text, pos) {
  let i = pos;
  const n = text.length;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (isPageSpace(c) || c === 59) {
      i++;
    } else if (c === 45 && text.charCodeAt(i + 1) === 45) {
      const eol = text.indexOf('\n', i + 2);
      i = eol === -1 ? n : eol + 1;
    } else if (c === 47 && text.charCodeAt(i + 1) === 42) {
      const end = text.indexOf('*/', i + 2);
      i = end === -1 ? n : end + 2;
    } else {
      break;
    }
  }
  return i;
}

const stickyAt = (re, text, pos) => {
  re.lastIndex = pos;
  return re.test(text);
};

// One statement from `start` (leading matter already skipped): true, false,
// or the position where the next statement test must look.
function statementAt(text, start) {
  let end = start;
  while (end < text.length && isAsciiLetter(text.charCodeAt(end))) end++;
  const word = text.slice(start, end);
  const upper = word.toUpperCase();
  if (!SQL_SET.has(upper)) return false;
  const after = text.charCodeAt(end);
  if (word === upper && (end === text.length || isPageSpace(after) || after === 59 || after === 40)) return true;
  const eol = text.indexOf('\n', start);
  const lineEnd = eol === -1 ? text.length : eol;
  const firstLine = text.slice(start, lineEnd).trim();
  if (/[.!?:]$/.test(firstLine)) return false;
  const nextPos = eol === -1 ? -1 : eol + 1;
  if (stickyAt(SQL_SHAPE[upper], text, start)) return upper === 'USE' ? nextPos : true;
  if (stickyAt(BARE_BEGIN, text, start)) return nextPos;
  return false;
}

function sqlFrom(text, pos) {
  let at = skipLeading(text, pos);
  for (;;) {
    if (at >= text.length) return false;
    const r = statementAt(text, at);
    if (r === true || r === false) return r;
    // The next statement test: a GO line or SQL text of its own.
    if (r === -1) return false;
    at = skipLeading(text, r);
    if (at >= text.length) return false;
    if (stickyAt(GO_WORD, text, at)) return true;
  }
}

export function isSqlText(body) {
  if (typeof body !== 'string') return false;
  return sqlFrom(body, 0);
}

// The first line that is not blank, without its leading white space.
function firstLine(body) {
  let start = 0;
  while (start <= body.length) {
    const eol = body.indexOf('\n', start);
    const end = eol === -1 ? body.length : eol;
    const line = body.slice(start, end);
    if (!isBlank(line)) return line.trimStart();
    if (eol === -1) break;
    start = eol + 1;
  }
  return '';
}

export function detectType(meta, body) {
  const step = meta && typeof meta === 'object' && meta.step && typeof meta.step === 'object' ? meta.step : null;
  if (step && TYPES.includes(step.type)) return step.type;
  if (typeof body !== 'string') return 'prompt';
  const first = firstLine(body);
  if (first.startsWith('#!') || first.startsWith('$ ') || isCommandLine(first)) return 'terminal';
  if (isSqlText(body)) return 'sql';
  return 'prompt';
}
