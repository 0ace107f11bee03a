// The terminal rater's tables and helpers: wrappers, reserved words, the
// notes it adds, reading flags against the rule table, the notes that depend
// on a program's arguments, the sentence of a command's finding, and moving
// a nested finding into the source. Pure; see engines/prerun.js.

import { COMBINED_SHORT, DEV_SINKS, setOf } from './prerun-text.js';
import { mapOfWord } from './prerun-terminal-words.js';

export const SEV_RANK = { ok: 0, info: 0, warn: 1, block: 2 };
export const worse = (a, b) => (SEV_RANK[b] > SEV_RANK[a] ? b : a);
export const sevOut = (r) => (r === 'ok' ? 'info' : r);

export const WRAPPERS = setOf('sudo doas env time nohup nice exec command builtin xargs watch timeout');
export const WRAPPER_ARG_OPTS = {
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
export const RESERVED_PREFIX = setOf('if then else elif while until do ! { (');
export const NO_ASIDE = new Set();
export const NO_WORDS = [];
export const RESERVED_ALONE = new Set(['fi', 'done', 'esac', '}', ')', ';;']);
export const RESERVED_HEADERS = setOf('for case select function');
export const GLOBAL_ARG_OPTS = {
  git: setOf('-C -c --git-dir --work-tree --namespace --super-prefix --config-env --exec-path'),
  kubectl: setOf('-n --namespace --context --kubeconfig --cluster --user -s --server'),
  helm: setOf('-n --namespace --kube-context --kubeconfig'),
  docker: setOf('-H --host --context --config -l --log-level'),
  'docker-compose': setOf('-f --file -p --project-name --env-file'),
  npm: setOf('--prefix -w --workspace'),
};
const NETWORK_PROGS = setOf('curl wget http ssh scp sftp rsync nc ncat netcat telnet vercel netlify fly flyctl heroku railway gh aws gcloud az kubectl helm terraform');
const NETWORK_SUBS = { git: setOf('push pull fetch clone ls-remote'), docker: setOf('push pull login'), npm: setOf('publish unpublish'), pnpm: setOf('publish'), yarn: setOf('publish'), cargo: setOf('publish') };
export const NOTE_ROOT = 'Runs as root.';
export const NOTE_XARGS = 'Runs once per line of input from the pipe.';
export const NOTE_PIPED_SHELL = 'Runs whatever the previous command produced, typically downloaded code.';
export const WRAPPER_NOTES = new Set([NOTE_ROOT, NOTE_XARGS, NOTE_PIPED_SHELL]);
export const NOTE_DOWNLOADED = 'Runs a file that an earlier command downloaded';
export const NOTE_FETCHED = 'Runs the code that the command inside it downloads; what it does is not checked here.';
export const runsDownload = (note) => note === NOTE_PIPED_SHELL || note === NOTE_FETCHED || note.startsWith(NOTE_DOWNLOADED) || note.startsWith('Runs the code at ');
// Programs that run code read from standard input when given no script or «-».
export const INTERPRETERS = setOf('python python3 python2 node nodejs deno ruby perl php lua');
export const DOWNLOADERS = setOf('curl wget http https xh fetch aria2c');
export const PRINTS = "into this session's output";
export const SHELLS = setOf('sh bash zsh dash fish eval');
export const PIPED_SHELLS = setOf('sh bash zsh dash fish eval iex invoke-expression Invoke-Expression');
export const ASSIGN_RE = /^[A-Za-z_][A-Za-z0-9_]*=/;

// The shell's option walk: the script of «bash -lc '...'» is the first operand
// after an option cluster that holds c.
export function shellScriptArg(args) {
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

// The rules of a flag table that an argument hits: itself, a long option
// given its value after "=" («--in-place=.bak»), or each letter of a
// cluster of short options.
const NO_HITS = Object.freeze([]);
export function flagHits(table, a) {
  if (!table) return NO_HITS;
  if (Object.prototype.hasOwnProperty.call(table, a)) return [table[a]];
  const eq = a.startsWith('--') ? a.indexOf('=') : -1;
  if (eq > 2 && Object.prototype.hasOwnProperty.call(table, a.slice(0, eq))) return [table[a.slice(0, eq)]];
  if (COMBINED_SHORT.test(a)) {
    const hs = [];
    for (let z = 1; z < a.length; z++) { const key = '-' + a[z]; if (Object.prototype.hasOwnProperty.call(table, key)) hs.push(table[key]); }
    return hs;
  }
  return NO_HITS;
}

// Notes and ratings that depend on the arguments of rm, chmod and tee.
export function programNotes(program, args, prog, r) {
  const notes = r.notes;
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
    if (args.some((a) => /^[0-7]*7$/.test(a.value) || a.value.includes('o+w'))) { r.rating = worse(r.rating, 'block'); notes.push('Makes the target world-writable.'); }
  }
  if (program === 'tee') {
    const files = args.filter((a) => a.value.charCodeAt(0) !== 45 && !DEV_SINKS.test(a.value)).map((a) => a.value);
    if (files.length) {
      r.rating = worse(r.rating, 'warn');
      r.reason = args.some((a) => a.value === '-a' || a.value === '--append') ? `Appends its input to ${files.join(', ')}.` : `Writes its input to ${files.join(', ')}, replacing what was there.`;
      notes.length = 0; r.riskTok = prog; r.flagTok = null;
    } else if (r.rating === 'warn') {
      r.rating = 'ok'; r.reason = 'Copies its input to the output only.'; notes.length = 0; r.riskTok = prog; r.flagTok = null;
    }
  }
}

// The one finding of a rated command: its severity with the wrappers', its
// kind, the token to mark and the sentence.
export function ruleFinding(program, prog, st, r) {
  let { notes } = r;
  const fin = worse(st.baseSev, r.rating);
  let riskTok = r.riskTok;
  let kindSet = r.kindSet;
  // Running downloaded code is worse than what the program itself does, so
  // its note leads («curl … | python3 -»).
  const lead = SEV_RANK[st.baseSev] > SEV_RANK[r.rating] ? notes.filter(runsDownload) : NO_WORDS;
  if (lead.length) {
    r = { ...r, reason: lead.join(' '), flagTok: null, notes: [r.reason, ...notes.filter((x) => !lead.includes(x))].filter(Boolean) };
    notes = r.notes;
    if (!kindSet) kindSet = 'unknown';
  }
  if (SEV_RANK[st.baseSev] > SEV_RANK[r.rating] && st.baseTok && !kindSet) riskTok = st.baseTok;
  if (fin === 'ok') riskTok = prog;
  if (!kindSet) {
    if (fin === 'ok') kindSet = 'reads';
    else if (NETWORK_PROGS.has(program) || (r.subWord && NETWORK_SUBS[program] && NETWORK_SUBS[program].has(r.subWord.value))) kindSet = 'network';
    else if (fin === 'block') kindSet = 'destructive';
    else kindSet = 'local';
  }
  let why;
  if (r.flagTok && riskTok === r.flagTok && r.flagWhy) {
    const rest = notes.filter((x) => x !== r.flagWhy);
    why = [r.flagWhy, ...(SEV_RANK[r.ratingBeforeFlags] === 0 ? [] : [r.reason]), ...rest].filter(Boolean).join(' ');
  } else if (notes.length) {
    why = (r.reason || 'Reads only.') + ' ' + notes.join(' ');
  } else {
    why = r.reason || 'Reads only.';
  }
  const f = { sev: sevOut(fin), label: r.label, why, kind: kindSet, token: riskTok };
  if (kindSet === 'sensitive') f.secretsTo = st.outFile || 'output';
  return f;
}

// The substitution of a tool that prints shell set-up to evaluate.
export const ENV_SETUP = /^(\$\(|`)\s*((?:ssh-agent|brew shellenv|pyenv (?:init|virtualenv-init)|rbenv init|nodenv init|goenv init|jenv init|direnv (?:hook|export)|starship init|zoxide init|fnm env|mise activate|rtx activate|opam env|dircolors|keychain|conda shell\.[a-z]+ hook|luarocks path)\b[^;&|`$()<>\n\r\u2028\u2029]*?)[^\S\n\r\u2028\u2029]*(\)|`)$/;

export const FIND_RUNS = setOf('-exec -execdir -ok -okdir');
export const FD_RUNS = setOf('-x --exec -X --exec-batch');

// Words as one command line, each character mapped to the source; a word
// with white space or shell syntax in it is put in single quotes again.
export function joinWords(lx, words) {
  let value = '';
  const map = [];
  for (const w of words) {
    // Quotes, escapes and joined lines only ever take characters away: a
    // word as long as its source text is that text, mapped one to one.
    const plain = w.value.length === w.end - w.start;
    const wm = plain ? null : mapOfWord(lx, w) || [];
    if (value) { value += ' '; map.push(w.start); }
    const quote = /[^A-Za-z0-9_./{}=:@%+,~-]/.test(w.value) && !w.value.includes("'");
    if (quote) { value += "'"; map.push(w.start); }
    value += w.value;
    if (plain) for (let k = 0; k < w.value.length; k++) map.push(w.start + k);
    else for (let k = 0; k < w.value.length; k++) map.push(k < wm.length ? wm[k] : w.end - 1);
    if (quote) { value += "'"; map.push(Math.max(w.start, w.end - 1)); }
  }
  return { value, map };
}

// The file a download writes: curl -o/--output (or -O, the URL's last
// part), wget -O/--output-document (or, without it, the URL's last part).
export function downloadTarget(program, args) {
  let url = null;
  let remoteName = program === 'wget';
  for (let i = 0; i < args.length; i++) {
    const v = args[i].value;
    const next = i + 1 < args.length ? args[i + 1].value : '';
    if (program === 'curl' && (v === '-o' || v === '--output')) return next.replace(/^\.\//, '') || null;
    if (program === 'curl' && v.startsWith('--output=')) return v.slice(9).replace(/^\.\//, '') || null;
    if (program === 'curl' && /^-[a-zA-Z]*o$/.test(v) && !v.startsWith('--')) return next.replace(/^\.\//, '') || null;
    if (program === 'curl' && /^-[a-zA-Z]*o./.test(v) && !v.startsWith('--')) return v.slice(v.indexOf('o') + 1).replace(/^\.\//, '') || null;
    if (program === 'curl' && (v === '-O' || v === '--remote-name' || (/^-[a-zA-Z]*O[a-zA-Z]*$/.test(v) && !v.startsWith('--')))) remoteName = true;
    if (program === 'wget' && (v === '-O' || v === '--output-document')) return next.replace(/^\.\//, '') || null;
    if (program === 'wget' && v.startsWith('--output-document=')) return v.slice(18).replace(/^\.\//, '') || null;
    if (/^[a-z]+:\/\//i.test(v)) url = v;
  }
  if (!remoteName || !url) return null;
  const path = url.replace(/[?#].*$/, '');
  const base = path.slice(path.lastIndexOf('/') + 1);
  return base || null;
}

// The character map of n characters of the source from offset at.
export function spanMap(at, n) {
  const map = new Array(n);
  for (let k = 0; k < n; k++) map[k] = at + k;
  return map;
}

// A start or an end offset of a nested text in the source, through its map.
function mapStart(map, p) { return p < 0 ? map[0] : p < map.length ? map[p] : map[map.length - 1] + 1; }
function mapEnd(map, p) { return p <= 0 ? map[0] : p - 1 < map.length ? map[p - 1] + 1 : map[map.length - 1] + 1; }

// Moves a finding of a nested text into the source's offsets. The finding
// and its spans were made for the nested text alone, so they are moved in
// place.
export function remapFinding(f, map) {
  if (!map.length) return f;
  f.start = mapStart(map, f.start); f.end = mapEnd(map, f.end);
  if (f.cmdStart !== undefined) f.cmdStart = mapStart(map, f.cmdStart);
  if (f.cmdEnd !== undefined) f.cmdEnd = mapEnd(map, f.cmdEnd);
  if (f.tokenStart !== undefined) f.tokenStart = mapStart(map, f.tokenStart);
  if (f.tokenEnd !== undefined) f.tokenEnd = mapEnd(map, f.tokenEnd);
  if (f.spans) for (const s of f.spans) { s.start = mapStart(map, s.start); s.end = mapEnd(map, s.end); }
  return f;
}

export function groupOf(sev, kind) {
  if (sev === 'block' || kind === 'sensitive') return 'flagged';
  if (sev === 'warn') return 'local';
  return 'reads';
}
export const shellGroupOf = (f) => groupOf(f.sev, f.kind);

// A copy of a finding moved by d: its offsets and its spans'.
export function movedFinding(f, d) {
  const g = { ...f };
  g.start += d; g.end += d;
  g.spans = f.spans.map((x) => ({ start: x.start + d, end: x.end + d }));
  if (g.cmdStart !== undefined) { g.cmdStart += d; g.cmdEnd += d; }
  if (g.tokenStart !== undefined) { g.tokenStart += d; g.tokenEnd += d; }
  if (g.pipeStart !== undefined) { g.pipeStart += d; g.pipeEnd += d; }
  return g;
}
