// Terminal command rater, one simple command: the wrappers before the
// program (sudo, env, xargs …), the program's rule and flags, shells and
// eval with the script they run, downloaded code, and the findings of its
// redirections. Nested scripts go back to the rater that asked. Pure; see
// engines/prerun.js.

import { DEV_SINKS, isDigit } from './prerun-text.js';
import { SHELL_RULES } from './prerun-terminal-rules.js';
import { mapOfWord } from './prerun-terminal-words.js';
import { secretRead, stdoutFile, uploadRead } from './prerun-secrets.js';
import { EXTRA_RULE_PROGS, extraRules } from './prerun-terminal-extra.js';
import { applyDryRun, rateKinds } from './prerun-terminal-kinds.js';
import { ASSIGN_RE, DOWNLOADERS, ENV_SETUP, FD_RUNS, FIND_RUNS, GLOBAL_ARG_OPTS, INTERPRETERS, NOTE_DOWNLOADED, NOTE_FETCHED, NOTE_PIPED_SHELL, NOTE_ROOT, NOTE_XARGS, NO_ASIDE, NO_WORDS, PIPED_SHELLS, PRINTS, RESERVED_ALONE, RESERVED_HEADERS, RESERVED_PREFIX, SEV_RANK, SHELLS, WRAPPERS, WRAPPER_ARG_OPTS, WRAPPER_NOTES, downloadTarget, flagHits, groupOf, joinWords, programNotes, ruleFinding, runsDownload, sevOut, shellScriptArg, worse } from './prerun-terminal-parts.js';

export function redirectFindings(lx, redirs, base, out) {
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

// Reads the wrappers (sudo, env, xargs, timeout …) and assignments before
// the program word. Answers the program's index, or -1 when the command
// has no program (its finding is then already made).
function peelWrappers(rater, lx, words, redirs, base, out, st) {
  let wrapper = null;
  let optsClosed = false;
  let timeoutDur = false;
  let envWord = null;
  for (let idx = 0; idx < words.length; idx++) {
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
        if (j >= words.length) { redirectFindings(lx, redirs, base, out); return -1; }
        idx = j;
        continue;
      }
      if (RESERVED_HEADERS.has(v) || RESERVED_ALONE.has(v)) { redirectFindings(lx, redirs, base, out); return -1; }
      // A case pattern such as «b)» or «*)» before its command.
      if (v.length > 1 && v.endsWith(')') && !v.includes('(') && idx + 1 < words.length) continue;
    }
    if (ASSIGN_RE.test(v)) { if (st.assigns === NO_WORDS) st.assigns = []; st.assigns.push(w); continue; }
    if (wrapper && !optsClosed && v === '--') { optsClosed = true; continue; }
    if (wrapper && !optsClosed && v.length >= 2 && v.charCodeAt(0) === 45) {
      if (wrapper === 'command' && (v === '-v' || v === '-V')) {
        out.push(commandFinding(base, words[0], words[words.length - 1], { sev: 'info', label: 'command', why: 'command -v only looks up where a program is.', kind: 'reads', token: words[0] }));
        { redirectFindings(lx, redirs, base, out); return -1; }
      }
      const opts = WRAPPER_ARG_OPTS[wrapper];
      if (opts && opts.has(v)) idx++;
      continue;
    }
    if (wrapper === 'timeout' && !timeoutDur && isDigit(v.charCodeAt(0))) { timeoutDur = true; continue; }
    if (wrapper === 'nice' && /^[+-]?\d+$/.test(v)) continue;
    if (!WRAPPERS.has(v)) { st.wrapper = wrapper; return idx; }
    if (v === 'sudo' || v === 'doas') { if (!st.baseTok) st.baseTok = w; st.baseSev = 'block'; if (!st.notes.includes(NOTE_ROOT)) st.notes.push(NOTE_ROOT); }
    if (v === 'xargs' && !st.notes.includes(NOTE_XARGS)) st.notes.push(NOTE_XARGS);
    if (v === 'env' && !envWord) envWord = w;
    if (!st.firstWrapper) st.firstWrapper = w;
    wrapper = v;
    optsClosed = false;
    timeoutDur = false;
  }
  // Wrappers with no command after them.
  const { baseSev, notes } = st;
  if (envWord) {
    const why = (st.outFile ? `env with no command writes every environment variable, secrets and tokens included, ${st.dest}.` : `env with no command prints every environment variable ${st.dest}, secrets and tokens included.`);
    out.push(commandFinding(base, words[0], words[words.length - 1], { sev: sevOut(worse(baseSev, 'warn')), label: 'env', why: [why, ...notes].join(' '), kind: 'sensitive', token: envWord, secretsTo: st.outFile || 'output' }));
  } else {
    const t = st.firstWrapper || words[0];
    out.push(commandFinding(base, words[0], words[words.length - 1], { sev: sevOut(baseSev), label: t.value, why: notes.length ? notes.join(' ') : 'Wrapper with no command.', kind: baseSev === 'block' ? 'destructive' : 'reads', token: t }));
  }
  redirectFindings(lx, redirs, base, out);
  return -1;
}

const ARGS_IN_PLACE = 256;

export function rateWords(rater, lx, piped, words, redirs, base, out, depth, mark) {
  const outFile = stdoutFile(redirs);
  const st = {
    baseSev: 'ok', baseTok: null, notes: [], wrapper: null, firstWrapper: null, assigns: NO_WORDS,
    outFile, dest: outFile ? `into ${outFile}` : PRINTS, redirs,
  };
  const idx = peelWrappers(rater, lx, words, redirs, base, out, st);
  if (idx < 0) return;
  const prog = words[idx];
  const pv = prog.value;
  const program = pv.slice(pv.lastIndexOf('/') + 1);
  const first = words[0];
  const last = words[words.length - 1];
  // (no list is made for a command without arguments; none is changed; a
  // long command's list becomes its arguments' in place: it is its own)
  const args = idx + 1 >= words.length ? NO_WORDS : words.length > ARGS_IN_PLACE ? (words.splice(0, idx + 1), words) : words.slice(idx + 1);
  const notes = st.notes;
  // «watch 'rm -rf x'»: watch hands its command string to sh -c.
  if (st.wrapper === 'watch' && /[\s;&|]/.test(pv)) {
    rater.rateNested(pv, mapOfWord(lx, prog), lx, out, depth + 1, mark);
    out.push(commandFinding(base, first, last, { sev: sevOut(worse(st.baseSev, 'warn')), label: 'watch', why: ['Runs the quoted command again and again; its commands are listed separately.', ...notes].join(' '), kind: 'unknown', token: st.firstWrapper || prog }));
    redirectFindings(lx, redirs, base, out);
    return;
  }
  if (piped && PIPED_SHELLS.has(program)) { st.baseSev = 'block'; notes.unshift(NOTE_PIPED_SHELL); }
  downloadedCode(rater, program, pv, prog, args, piped, st);
  if (SHELLS.has(program)) {
    rateShellProgram(rater, lx, program, prog, args, redirs, piped, st, out, depth, mark);
    rater.rateHeredocs(lx, redirs, out, depth, mark, !!st.heredocScript);
    out.push(commandFinding(base, first, last, st.shellFinding));
    redirectFindings(lx, redirs, base, out);
    return;
  }
  const r = {
    label: program, rating: 'ok', reason: '', riskTok: prog, kindSet: null, subWord: null,
    flagTok: null, flagWhy: '', ratingBeforeFlags: 'ok', notes, aside: NO_ASIDE,
  };
  rater.rateHeredocs(lx, redirs, out, depth, mark, false);
  if (program === 'find' || program === 'fd') rateArgCommands(rater, lx, program, args, out, depth, mark);
  applyRule(rater, program, args, r);
  // Writes that "Reads only." lets through (see the tests' notes).
  if (st.assigns.length || EXTRA_RULE_PROGS.has(program)) applyExtraRules(program, args, st, r);
  programNotes(program, args, prog, r);
  rateKinds(rater, lx, program, prog, args, st, r, out, depth, mark, piped);
  const sr = secretRead(program, args, r.aside, redirs, r.subWord, r.rating, r.riskTok, st.dest, prog);
  if (sr) { r.rating = worse(r.rating, 'warn'); r.reason = sr.why; r.kindSet = 'sensitive'; r.riskTok = sr.tok; r.flagTok = null; cutNotes(notes); }
  const up = uploadRead(program, args, redirs, piped, prog);
  if (up) { r.rating = 'block'; r.reason = up.why; r.kindSet = 'network'; r.riskTok = up.tok; r.flagTok = null; cutNotes(notes); }
  applyDryRun(program, args, r);
  out.push(commandFinding(base, first, last, ruleFinding(program, prog, st, r)));
  redirectFindings(lx, redirs, base, out);
}

// (kept out of rateWords, so that a command that needs neither makes no
// closure)
function applyExtraRules(program, args, st, r) {
  extraRules(program, r.subWord, args, r.aside, st.assigns, (sev, why, tok) => {
    if (SEV_RANK[sev] > SEV_RANK[r.rating] || (r.rating === 'ok' && sev !== 'ok')) {
      r.rating = worse(r.rating, sev);
      r.reason = why;
      r.notes.length = 0;
      r.riskTok = tok;
      r.flagTok = null;
    }
  });
}

// Only the wrappers' notes stay beside a secret read or an upload.
function cutNotes(notes) {
  const keep = notes.filter((x) => WRAPPER_NOTES.has(x));
  notes.length = 0;
  notes.push(...keep);
}

// Code fetched from the network and run, however it is run: piped into an
// interpreter («curl … | python3 -»), sourced from a download («source
// <(curl …)»), or saved by an earlier command and run («curl -o i.sh …
// && bash i.sh»). Downloads are remembered in script order.
// (Every command passes here: the common case makes no closure.)
function downloadedCode(rater, program, pv, prog, args, piped, st) {
  if (DOWNLOADERS.has(program)) { const f = downloadTarget(program, args); if (f) rater.downloads.add(f); }
  let first;
  for (const a of args) if (a.value.charCodeAt(0) !== 45 || a.value === '-') { first = a; break; }
  if (piped && INTERPRETERS.has(program) && (!first || first.value === '-') && !args.some((a) => /^-(c|e|m|E|r)$/.test(a.value) || a.value === '--eval')) runsCode(st, NOTE_PIPED_SHELL, prog);
  if (program === 'source' || program === '.' || INTERPRETERS.has(program) || (SHELLS.has(program) && program !== 'eval')) {
    const fetched = /^[<$]?\(\s*(sudo\s+)?(curl|wget|http|https|xh|fetch|aria2c)\b/;
    const sub = st.redirs.find((r) => r.op === '<' && fetched.test(r.target));
    if (sub) runsCode(st, NOTE_FETCHED, sub);
    else if (first && fetched.test(first.value)) runsCode(st, NOTE_FETCHED, first);
  }
  if (!rater.downloads.size) return;
  const plain = (v) => v.replace(/^\.\//, '');
  let ran = pv.includes('/') && rater.downloads.has(plain(pv)) ? prog : null;
  if (!ran && (SHELLS.has(program) || INTERPRETERS.has(program) || program === 'source' || program === '.') && first && rater.downloads.has(plain(first.value))) ran = first;
  if (ran) runsCode(st, `${NOTE_DOWNLOADED} (${plain(ran.value)}); what it does is not checked here.`, ran);
}

function runsCode(st, note, tok) {
  st.baseSev = 'block';
  if (!st.baseTok || st.baseTok === st.firstWrapper) st.baseTok = tok;
  if (!st.notes.includes(note)) st.notes.unshift(note);
}

// The command that find (-exec, -execdir, -ok, -okdir) or fd (-x, -X)
// runs on its matches, rated as a command of its own.
function rateArgCommands(rater, lx, program, args, out, depth, mark) {
  const starts = program === 'find' ? FIND_RUNS : FD_RUNS;
  for (let i = 0; i < args.length; i++) {
    if (!starts.has(args[i].value)) continue;
    let j = i + 1;
    while (j < args.length && args[j].value !== ';' && !(program === 'find' && args[j].value === '+')) j++;
    if (j > i + 1) {
      const { value, map } = joinWords(lx, args.slice(i + 1, j));
      rater.rateNested(value, map, lx, out, depth + 1, mark);
    }
    i = j;
  }
}

// A shell or eval: rated by the script it runs (-c, a here-string, a
// script file, a process substitution) or as starting a shell.
function rateShellProgram(rater, lx, program, prog, args, redirs, piped, st, out, depth, mark) {
  const notes = st.notes;
  let rating;
  let reason;
  let cArg = null;
  for (let i = 0; i + 1 < args.length; i++) if (args[i].value === '-c') { cArg = args[i + 1]; break; }
  const proper = program !== 'eval' ? shellScriptArg(args) : null;
  if (proper) cArg = proper;
  const inRedir = redirs.find((r) => r.op === '<' || r.op === '<<' || r.op === '<<<');
  const downloaded = () => { st.baseSev = 'block'; if (!notes.includes(NOTE_PIPED_SHELL)) notes.unshift(NOTE_PIPED_SHELL); };
  if (cArg) {
    rater.rateNested(cArg.value, mapOfWord(lx, cArg), lx, out, depth + 1, mark);
    rating = 'warn';
    reason = 'Runs the quoted script; its commands are listed separately.';
    // «bash -c "$(curl -fsSL ...)"» runs whatever the download holds.
    const tv = cArg.value.trim();
    if (tv.startsWith('$(') || tv.startsWith('`')) downloaded();
  } else if (program === 'eval' && args.length === 1 && ENV_SETUP.test(args[0].value)) {
    // «eval "$(ssh-agent -s)"»: the output of a known set-up tool only
    // sets variables in this shell.
    rating = 'warn';
    reason = `Evaluates what ${ENV_SETUP.exec(args[0].value)[2]} prints, which sets environment variables in this shell.`;
  } else if (program === 'eval') {
    rating = 'block';
    reason = 'Evaluates a string as code; it cannot be checked here.';
  } else if (args.length) {
    rating = 'warn';
    reason = 'Runs a script file; its contents are not checked here.';
    const a0 = args[0].value;
    if (a0.startsWith('<(') || a0.startsWith('$(')) downloaded();
  } else if (inRedir) {
    // A shell fed a script on its standard input runs it.
    rating = 'warn';
    if (inRedir.op === '<<<') {
      rater.rateNested(inRedir.tvalue, inRedir.tword ? mapOfWord(lx, inRedir.tword) : [], lx, out, depth + 1, mark);
      reason = 'Runs the script given after <<<; its commands are listed separately.';
    } else if (inRedir.op === '<<') {
      reason = 'Runs the here-document as a script; its lines are rated separately.';
      st.heredocScript = true;
    } else if (inRedir.target.startsWith('(')) {
      reason = 'Runs the output of the command in <( ) as a script.';
      downloaded();
    } else {
      reason = 'Runs a script file; its contents are not checked here.';
    }
  } else {
    rating = 'ok';
    reason = 'Starts a shell.';
  }
  const fin = worse(st.baseSev, rating);
  let kind;
  if (fin === 'ok') kind = 'reads';
  else if (program === 'eval' || piped || !cArg) kind = 'unknown';
  else kind = 'local';
  // Running downloaded code is worse than what the shell itself does, so
  // its note leads the reason («curl … | sh»).
  const lead = SEV_RANK[st.baseSev] > SEV_RANK[rating] ? notes.filter(runsDownload) : [];
  const why = lead.length ? [...lead, reason, ...notes.filter((x) => !lead.includes(x))] : [reason, ...notes];
  st.shellFinding = { sev: sevOut(fin), label: program, why: why.join(' '), kind, token: prog };
}

// The rule table: the program's rule, its subcommand's and its flags'.
// Whether a flag table also lists subcommands (keys not starting with -),
// worked out once per table.
const SUBCOMMAND_TABLES = new WeakMap();
function hasSubcommands(table) {
  let has = SUBCOMMAND_TABLES.get(table);
  if (has === undefined) {
    has = Object.keys(table).some((k) => k.charCodeAt(0) !== 45);
    SUBCOMMAND_TABLES.set(table, has);
  }
  return has;
}

// A program not in the list: its name and sentence, made once per name in
// a script (a script of one unknown command repeated keeps one of each).
function unknownProgram(rater, program) {
  let u = rater.unknown.get(program);
  if (u === undefined) {
    u = { label: program, why: `"${program}" is not in the list. Check what it does before running.` };
    rater.unknown.set(program, u);
  }
  return u;
}

function applyRule(rater, program, args, r) {
  const rule = SHELL_RULES[program];
  const notes = r.notes;
  r.aside = GLOBAL_ARG_OPTS[program] ? new Set() : NO_ASIDE;
  if (!rule) {
    r.rating = 'warn';
    r.kindSet = 'unknown';
    const u = unknownProgram(rater, program);
    r.label = u.label;
    r.reason = u.why;
    return;
  }
  r.rating = rule.sev;
  r.reason = rule.why;
  let table = rule.flags || null;
  const gopts = GLOBAL_ARG_OPTS[program];
  let subIdx = -1;
  for (let i = 0; i < args.length; i++) {
    const a = args[i].value;
    if (gopts && gopts.has(a)) { r.aside.add(i); if (i + 1 < args.length) r.aside.add(i + 1); i++; continue; }
    if (gopts && a.includes('=') && gopts.has(a.split('=')[0])) { r.aside.add(i); continue; }
    if (a.charCodeAt(0) !== 45) { subIdx = i; break; }
    if (gopts) r.aside.add(i);
  }
  const hasSubs = table && hasSubcommands(table);
  if (hasSubs && subIdx >= 0) {
    const sw = args[subIdx];
    r.label = program + ' ' + sw.value;
    r.riskTok = sw;
    r.subWord = sw;
    const sr = Object.prototype.hasOwnProperty.call(table, sw.value) ? table[sw.value] : null;
    if (sr) { r.rating = sr.sev; r.reason = sr.why; table = sr.flags || null; }
    else { r.rating = worse(r.rating, 'warn'); r.reason = `"${r.label}" is not in the list. Check what it does.`; table = null; }
  }
  r.ratingBeforeFlags = r.rating;
  let override = null;
  let flagRank = -1;
  const raiseBy = (h, tok) => {
    r.rating = worse(r.rating, h.sev);
    if (!notes.includes(h.why)) notes.push(h.why);
    if (SEV_RANK[h.sev] > flagRank) { flagRank = SEV_RANK[h.sev]; r.flagTok = tok; r.flagWhy = h.why; }
  };
  for (let i = 0; i < args.length; i++) {
    if (r.aside.has(i) || args[i] === r.subWord) continue;
    for (const h of flagHits(table, args[i].value)) {
      if (h.sev === 'ok') { override = h; continue; }
      raiseBy(h, args[i]);
    }
  }
  // Program-level flags that the subcommand lookup never reaches
  // (npm -g, docker-compose -v): applied when they raise the rating.
  if (r.subWord && rule.flags && (program === 'npm' || program === 'docker-compose')) {
    for (let i = subIdx + 1; i < args.length; i++) {
      const a = args[i].value;
      const key = program === 'npm' ? (a === '-g' || a === '--global' ? '-g' : null) : (a === '-v' || a === '--volumes' ? '-v' : null);
      if (!key) continue;
      raiseBy(rule.flags[key], args[i]);
    }
  }
  // An ok flag (a version or list flag) wins only when no other flag made
  // the command do more («python3 -c … -V» still runs the code); a dry-run
  // flag wins always.
  if (override && (override.dry || flagRank <= 0)) { r.rating = 'ok'; r.reason = override.why; notes.length = 0; r.flagTok = null; }
  else if (override && override.why !== 'Reads only.') notes.push(override.why);
  if (r.flagTok && r.rating !== 'ok' && flagRank >= SEV_RANK[r.ratingBeforeFlags]) r.riskTok = r.flagTok;
}

// A finding gets its group here, and a command of the script itself
// (base.pipe set) its pipeline too, in the one object made for it: a
// script of many short commands is many findings, and each field added
// later would cost every one of them a larger object.
function commandFinding(base, first, last, f) {
  return findingOf(base, first.start, last.end, f.sev, f.label, f.why || 'Reads only.', f.kind, f.token.start, f.token.end, f.secretsTo);
}

// The finding of a command from its parts (see commandFinding).
export function findingOf(base, start, end, sev, label, why, kind, tokenStart, tokenEnd, secretsTo) {
  const pipe = base.pipe;
  const group = groupOf(sev, kind);
  if (!pipe) {
    if (secretsTo === undefined) {
      return {
        sev, label, why, start, end, spans: [{ start, end }],
        command: base.command, cmdStart: base.cmdStart, cmdEnd: base.cmdEnd,
        tokenStart, tokenEnd, kind, group,
      };
    }
    return {
      sev, label, why, start, end, spans: [{ start, end }],
      command: base.command, cmdStart: base.cmdStart, cmdEnd: base.cmdEnd,
      tokenStart, tokenEnd, kind, secretsTo, group,
    };
  }
  const pipeline = pipelineText(pipe, base);
  if (secretsTo === undefined) {
    return {
      sev, label, why, start, end, spans: [{ start, end }],
      command: base.command, cmdStart: base.cmdStart, cmdEnd: base.cmdEnd,
      tokenStart, tokenEnd, kind,
      pipeStart: pipe.start, pipeEnd: pipe.end, pipeline, group,
    };
  }
  return {
    sev, label, why, start, end, spans: [{ start, end }],
    command: base.command, cmdStart: base.cmdStart, cmdEnd: base.cmdEnd,
    tokenStart, tokenEnd, kind, secretsTo,
    pipeStart: pipe.start, pipeEnd: pipe.end, pipeline, group,
  };
}

// The text of the pipeline a command of the script belongs to: the
// command's own text when it is alone, else taken once for the pipeline.
export function pipelineText(pipe, base) {
  if (pipe.start === base.cmdStart && pipe.end === base.cmdEnd) return base.command;
  if (pipe.text === null) pipe.text = pipe.src.slice(pipe.start, pipe.end);
  return pipe.text;
}
