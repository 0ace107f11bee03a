// Terminal command rater: rates every command of a script with the rule
// table, the splitter and the secret rules. Pure; see engines/prerun.js.

import { DEV_SINKS, asText, isDigit, isWS, stableSortByStart } from './prerun-text.js';
import { SHELL_RULES } from './prerun-terminal-rules.js';
import { K_ANSI, K_BRACE, K_COMMENT, K_PAREN, K_SQ, K_SUBST, MAX_DEPTH, lexShell, mapOfWord, nextOf, splitRegion, wordsOf } from './prerun-terminal-split.js';
import { secretRead, stdoutFile, uploadRead } from './prerun-secrets.js';
import { EXTRA_RULE_PROGS, extraRules } from './prerun-terminal-extra.js';
import { ASSIGN_RE, DOWNLOADERS, ENV_SETUP, FD_RUNS, FIND_RUNS, GLOBAL_ARG_OPTS, INTERPRETERS, NOTE_DOWNLOADED, NOTE_FETCHED, NOTE_PIPED_SHELL, NOTE_ROOT, NOTE_XARGS, NO_ASIDE, NO_WORDS, PIPED_SHELLS, PRINTS, RESERVED_ALONE, RESERVED_HEADERS, RESERVED_PREFIX, SEV_RANK, SHELLS, WRAPPERS, WRAPPER_ARG_OPTS, WRAPPER_NOTES, downloadTarget, flagHits, joinWords, programNotes, remapFinding, ruleFinding, runsDownload, sevOut, shellGroupOf, shellScriptArg, spanMap, worse } from './prerun-terminal-parts.js';

// Nested passes (groups, substitutions, quoted scripts, here-documents)
// read their text again. Each command of the script has its own budget for
// them, NESTED_BUDGET times its length and a little more, so a decoy in one
// command cannot use up what a later command needs; past it, the command
// gets one amber finding instead of its remaining nested ratings.
const NESTED_BUDGET = 4;
const NESTED_SLACK = 4096;

class Rater {
  constructor(src) {
    this.src = src;
    this.budget = 0;
    this.budgetNoted = false;
    this.downloads = new Set();
  }

  // A fresh budget for the command of the script at [start, end).
  startCommand(start, end) {
    this.budget = NESTED_BUDGET * (end - start) + NESTED_SLACK;
    this.budgetNoted = false;
  }

  capFinding(out, start, end, why, text) {
    out.push({
      sev: 'warn', label: 'Not fully checked', why, start, end, spans: [{ start, end }],
      command: (text === undefined ? this.src : text).slice(start, end).trim(), cmdStart: start, cmdEnd: end, tokenStart: start, tokenEnd: end, kind: 'unknown',
    });
  }

  // Past the command's nested-text budget: one amber finding, at the first
  // region left unrated, says that its nested commands from there on are not
  // all rated.
  budgetFinding(out, lo, hi, text) {
    if (this.budgetNoted) return;
    this.budgetNoted = true;
    this.capFinding(out, lo, hi, 'Too much nested text in this command to rate every command inside; from here on, its nested commands are not all rated. Read them before running.', text);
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
  rateNested(value, map, lx, out, depth, mark, substOnly) {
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
    if (substOnly) this.rateSubstitutions(inner, 0, value.length, sub, depth + 1);
    else this.rateRegion(inner, 0, value.length, sub, depth + 1);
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

  // A here-document's body: a shell given it runs it as a script; any other
  // program reads it as data, but an unquoted delimiter lets the shell
  // expand it first, as text in double quotes, so its substitutions run.
  rateHeredocs(lx, redirs, out, depth, mark, asScript) {
    for (const r of redirs) {
      const hd = r.heredoc;
      if (!hd) continue;
      const body = lx.text.slice(hd.bodyStart, hd.bodyEnd);
      // The body belongs to this command: its budget grows with it.
      this.budget += NESTED_BUDGET * body.length;
      if (asScript) {
        this.rateNested(body, spanMap(hd.bodyStart, body.length), lx, out, depth + 1, mark);
      } else if (!hd.quoted && (body.includes('$(') || body.includes('`'))) {
        const map = spanMap(hd.bodyStart - 1, body.length + 2);
        map[0] = hd.bodyStart;
        map[map.length - 1] = Math.max(hd.bodyStart, hd.bodyEnd - 1);
        this.rateNested('"' + body + '"', map, lx, out, depth + 1, mark, true);
      }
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
        // Each $( is read once: the next one looked for starts past the )
        // that closed this one, so «'$( $( $( … )'» is not read again and
        // again.
        let p = nextOf(lx, 0, i);
        while (p < cl) {
          const q = nextOf(lx, 1, p + 2);
          if (q >= ce) break;
          this.rateRegion(lx, p + 2, q, out, depth + 1);
          p = nextOf(lx, 0, Math.max(p + 2, q + 1));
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

  // Reads the wrappers (sudo, env, xargs, timeout …) and assignments before
  // the program word. Answers the program's index, or -1 when the command
  // has no program (its finding is then already made).
  peelWrappers(lx, words, redirs, base, out, st) {
    let wrapper = null;
    let optsClosed = false;
    let timeoutDur = false;
    let envWord = null;
    const noCommand = () => { this.redirectFindings(lx, redirs, base, out); return -1; };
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
          if (j >= words.length) return noCommand();
          idx = j;
          continue;
        }
        if (RESERVED_HEADERS.has(v) || RESERVED_ALONE.has(v)) return noCommand();
        // A case pattern such as «b)» or «*)» before its command.
        if (v.length > 1 && v.endsWith(')') && !v.includes('(') && idx + 1 < words.length) continue;
      }
      if (ASSIGN_RE.test(v)) { if (st.assigns === NO_WORDS) st.assigns = []; st.assigns.push(w); continue; }
      if (wrapper && !optsClosed && v === '--') { optsClosed = true; continue; }
      if (wrapper && !optsClosed && v.length >= 2 && v.charCodeAt(0) === 45) {
        if (wrapper === 'command' && (v === '-v' || v === '-V')) {
          out.push(this.finding(base, words[0], words, { sev: 'info', label: 'command', why: 'command -v only looks up where a program is.', kind: 'reads', token: words[0] }));
          return noCommand();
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
      out.push(this.finding(base, words[0], words, { sev: sevOut(worse(baseSev, 'warn')), label: 'env', why: [why, ...notes].join(' '), kind: 'sensitive', token: envWord, secretsTo: st.outFile || 'output' }));
    } else {
      const t = st.firstWrapper || words[0];
      out.push(this.finding(base, words[0], words, { sev: sevOut(baseSev), label: t.value, why: notes.length ? notes.join(' ') : 'Wrapper with no command.', kind: baseSev === 'block' ? 'destructive' : 'reads', token: t }));
    }
    return noCommand();
  }

  rateWords(lx, cmd, words, redirs, base, out, depth, mark) {
    const outFile = stdoutFile(redirs);
    const st = {
      baseSev: 'ok', baseTok: null, notes: [], wrapper: null, firstWrapper: null, assigns: NO_WORDS,
      outFile, dest: outFile ? `into ${outFile}` : PRINTS, redirs,
    };
    const idx = this.peelWrappers(lx, words, redirs, base, out, st);
    if (idx < 0) return;
    const prog = words[idx];
    const pv = prog.value;
    const program = pv.slice(pv.lastIndexOf('/') + 1);
    const args = words.slice(idx + 1);
    const notes = st.notes;
    // «watch 'rm -rf x'»: watch hands its command string to sh -c.
    if (st.wrapper === 'watch' && /[\s;&|]/.test(pv)) {
      this.rateNested(pv, mapOfWord(lx, prog), lx, out, depth + 1, mark);
      out.push(this.finding(base, words[0], words, { sev: sevOut(worse(st.baseSev, 'warn')), label: 'watch', why: ['Runs the quoted command again and again; its commands are listed separately.', ...notes].join(' '), kind: 'unknown', token: st.firstWrapper || prog }));
      this.redirectFindings(lx, redirs, base, out);
      return;
    }
    const piped = !!cmd.piped;
    if (piped && PIPED_SHELLS.has(program)) { st.baseSev = 'block'; notes.unshift(NOTE_PIPED_SHELL); }
    this.downloadedCode(program, pv, prog, args, piped, st);
    if (SHELLS.has(program)) {
      this.rateShellProgram(lx, program, prog, args, redirs, piped, st, out, depth, mark);
      this.rateHeredocs(lx, redirs, out, depth, mark, !!st.heredocScript);
      out.push(this.finding(base, words[0], words, st.shellFinding));
      this.redirectFindings(lx, redirs, base, out);
      return;
    }
    const r = {
      label: program, rating: 'ok', reason: '', riskTok: prog, kindSet: null, subWord: null,
      flagTok: null, flagWhy: '', ratingBeforeFlags: 'ok', notes, aside: NO_ASIDE,
    };
    this.rateHeredocs(lx, redirs, out, depth, mark, false);
    if (program === 'find' || program === 'fd') this.rateArgCommands(lx, program, args, out, depth, mark);
    this.applyRule(program, args, r);
    // Writes that "Reads only." lets through (see the tests' notes).
    if (st.assigns.length || EXTRA_RULE_PROGS.has(program)) extraRules(program, r.subWord, args, r.aside, st.assigns, (sev, why, tok) => {
      if (SEV_RANK[sev] > SEV_RANK[r.rating] || (r.rating === 'ok' && sev !== 'ok')) {
        r.rating = worse(r.rating, sev);
        r.reason = why;
        notes.length = 0;
        r.riskTok = tok;
        r.flagTok = null;
      }
    });
    programNotes(program, args, prog, r);
    const cutNotes = () => { const keep = notes.filter((x) => WRAPPER_NOTES.has(x)); notes.length = 0; notes.push(...keep); };
    const sr = secretRead(program, args, r.aside, redirs, r.subWord, r.rating, r.riskTok, st.dest, prog);
    if (sr) { r.rating = worse(r.rating, 'warn'); r.reason = sr.why; r.kindSet = 'sensitive'; r.riskTok = sr.tok; r.flagTok = null; cutNotes(); }
    const up = uploadRead(program, args, redirs, piped, prog);
    if (up) { r.rating = 'block'; r.reason = up.why; r.kindSet = 'network'; r.riskTok = up.tok; r.flagTok = null; cutNotes(); }
    out.push(this.finding(base, words[0], words, ruleFinding(program, prog, st, r)));
    this.redirectFindings(lx, redirs, base, out);
  }

  // Code fetched from the network and run, however it is run: piped into an
  // interpreter («curl … | python3 -»), sourced from a download («source
  // <(curl …)»), or saved by an earlier command and run («curl -o i.sh …
  // && bash i.sh»). Downloads are remembered in script order.
  downloadedCode(program, pv, prog, args, piped, st) {
    const notes = st.notes;
    const runs = (note, tok) => {
      st.baseSev = 'block';
      if (!st.baseTok || st.baseTok === st.firstWrapper) st.baseTok = tok;
      if (!notes.includes(note)) notes.unshift(note);
    };
    if (DOWNLOADERS.has(program)) { const f = downloadTarget(program, args); if (f) this.downloads.add(f); }
    const first = args.find((a) => a.value.charCodeAt(0) !== 45 || a.value === '-');
    if (piped && INTERPRETERS.has(program) && (!first || first.value === '-') && !args.some((a) => /^-(c|e|m|E|r)$/.test(a.value) || a.value === '--eval')) runs(NOTE_PIPED_SHELL, prog);
    if (program === 'source' || program === '.') {
      const fetched = /^[<$]?\(\s*(sudo\s+)?(curl|wget|http|https|xh|fetch)\b/;
      const sub = st.redirs.find((r) => r.op === '<' && fetched.test(r.target));
      if (sub) runs(NOTE_FETCHED, sub);
      else if (first && fetched.test(first.value)) runs(NOTE_FETCHED, first);
    }
    if (!this.downloads.size) return;
    const plain = (v) => v.replace(/^\.\//, '');
    let ran = pv.includes('/') && this.downloads.has(plain(pv)) ? prog : null;
    if (!ran && (SHELLS.has(program) || INTERPRETERS.has(program) || program === 'source' || program === '.') && first && this.downloads.has(plain(first.value))) ran = first;
    if (ran) runs(`${NOTE_DOWNLOADED} (${plain(ran.value)}); what it does is not checked here.`, ran);
  }

  // The command that find (-exec, -execdir, -ok, -okdir) or fd (-x, -X)
  // runs on its matches, rated as a command of its own.
  rateArgCommands(lx, program, args, out, depth, mark) {
    const starts = program === 'find' ? FIND_RUNS : FD_RUNS;
    for (let i = 0; i < args.length; i++) {
      if (!starts.has(args[i].value)) continue;
      let j = i + 1;
      while (j < args.length && args[j].value !== ';' && !(program === 'find' && args[j].value === '+')) j++;
      if (j > i + 1) {
        const { value, map } = joinWords(lx, args.slice(i + 1, j));
        this.rateNested(value, map, lx, out, depth + 1, mark);
      }
      i = j;
    }
  }

  // A shell or eval: rated by the script it runs (-c, a here-string, a
  // script file, a process substitution) or as starting a shell.
  rateShellProgram(lx, program, prog, args, redirs, piped, st, out, depth, mark) {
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
      this.rateNested(cArg.value, mapOfWord(lx, cArg), lx, out, depth + 1, mark);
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
        this.rateNested(inRedir.tvalue, inRedir.tword ? mapOfWord(lx, inRedir.tword) : [], lx, out, depth + 1, mark);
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
  applyRule(program, args, r) {
    const rule = SHELL_RULES[program];
    const notes = r.notes;
    r.aside = GLOBAL_ARG_OPTS[program] ? new Set() : NO_ASIDE;
    if (!rule) {
      r.rating = 'warn';
      r.kindSet = 'unknown';
      r.reason = `"${program}" is not in the list. Check what it does before running.`;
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
    const hasSubs = table && Object.keys(table).some((k) => k.charCodeAt(0) !== 45);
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
      rater.startCommand(cmd.start, cmd.end);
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
