// Terminal command rater: rates every command of a script with the rule
// table, the splitter and the secret rules. Pure; see engines/prerun.js.

import { asText, isEOL, isWS, scratchRun, stableSortByStart } from './prerun-text.js';
import { K_ANSI, K_BRACE, K_COMMENT, K_PAREN, K_SQ, K_SUBST, MAX_DEPTH, lexShell, nextOf, splitRegion } from './prerun-terminal-split.js';
import { wordsBack, wordsFrom, wordsOf } from './prerun-terminal-words.js';
import { movedFinding, remapFinding, shellGroupOf, spanMap } from './prerun-terminal-parts.js';
import { findingOf, pipelineText, rateWords, redirectFindings } from './prerun-terminal-command.js';
import { zshComments } from './prerun-terminal-kinds.js';

// Nested passes (groups, substitutions, quoted scripts, here-documents)
// read their text again. Each command of the script has its own budget for
// them, NESTED_BUDGET times its length and a little more, so a decoy in one
// command cannot use up what a later command needs; past it, the command
// gets one amber finding instead of its remaining nested ratings.
const NESTED_BUDGET = 4;
const NESTED_SLACK = 4096;
const SHARED_TEXT_MAX = 24;
const REPEATED_MAX = 4096;
const RESERVED_FIRST = 'itewud!';

const REGION_MEMO_LEN = 256;
const REGION_MEMO_MAX = 4096;

// Nothing the lexer marks (a quote, group, substitution, parameter,
// comment or here-document) opens inside [lo, hi).
function plainRegion(lx, lo, hi) {
  const kind = lx.kind;
  for (let i = lo; i < hi; i++) if (kind[i] !== 0) return false;
  return true;
}


// No character of [cs, ce) opens a quote, group, substitution, here-document
// or comment, escapes, redirects or splits: the command's words are its
// text split at white space, whatever comes before it.
function plainCommand(text, cs, ce) {
  for (let i = cs; i < ce; i++) {
    const c = text.charCodeAt(i);
    if (c === 39 || c === 34 || c === 36 || c === 40 || c === 41 || c === 123 || c === 125 || c === 35 || c === 92 || c === 60 || c === 62 || c === 124 || c === 38 || c === 59 || isEOL(c)) return false;
  }
  return true;
}

// Two findings say the same when their start, end, label and severity are
// equal; findings kept for that test are filed by start.
const sameFinding = (a, b) => a.end === b.end && a.label === b.label && a.sev === b.sev;
function fileFinding(at, f) {
  const had = at.get(f.start);
  if (had === undefined) at.set(f.start, f);
  else if (Array.isArray(had)) had.push(f);
  else at.set(f.start, [had, f]);
}
function hasFinding(at, f) {
  const had = at.get(f.start);
  if (had === undefined) return false;
  if (Array.isArray(had)) return had.some((x) => sameFinding(x, f));
  return sameFinding(had, f);
}
// Nested scripts this short are lexed once per script however often they
// come («find … -exec ls \; -exec ls \; …»); a lexed text is only read.
const LEX_MEMO_LEN = 256;
const LEX_MEMO_MAX = 1024;

class Rater {
  constructor(src) {
    this.src = src;
    this.budget = 0;
    this.budgetNoted = false;
    this.budgetLow = 0;
    this.budgetMisses = 0;
    // findings of short plain nested regions by depth and text (see
    // rateRegionOnce)
    this.regions = new Map();
    this.downloads = new Set();
    this.shortTexts = new Map();
    this.unknown = new Map();
    // findings of short plain commands by text (see rateRepeated)
    this.repeated = new Map();
    this.wordLists = [];
    // per list of findings, the keys of its findings from a mark on
    this.seenKeys = new WeakMap();
    this.lexed = new Map();
    // the pipeline of the script's command being rated: start, end, its
    // text once taken (see pipelineText)
    this.pipe = null;
  }

  // The text of a command. Scripts repeat short commands («ls», «cd ..»,
  // «git status»), and every finding keeps its command's text: a short
  // one of the script itself is made once and shared.
  commandText(lx, cs, ce) {
    if (ce - cs > SHARED_TEXT_MAX || lx.text !== this.src) return lx.text.slice(cs, ce);
    const s = lx.text.slice(cs, ce);
    const had = this.shortTexts.get(s);
    if (had !== undefined) return had;
    this.shortTexts.set(s, s);
    return s;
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

  // Takes n from the nested-text budget, keeping its lowest point and the
  // number of times it ran out (see rateRegionOnce).
  spend(n) {
    this.budget -= n;
    if (this.budget < this.budgetLow) this.budgetLow = this.budget;
    if (this.budget < 0) this.budgetMisses++;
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
    if (depth > 0 && hi - lo <= REGION_MEMO_LEN && lx.text === this.src && plainRegion(lx, lo, hi)) {
      this.rateRegionOnce(lx, lo, hi, out, depth);
      return;
    }
    this.rateRegionText(lx, lo, hi, out, depth);
  }

  // A short nested region with no quote, group, substitution, comment or
  // here-document opened inside it (the text inside single quotes always,
  // «$(date +%s)»'s inside) is rated by its text, its depth and what
  // earlier commands downloaded: its findings and the nested-text budget
  // it takes are kept by text and made again, moved to its offsets,
  // wherever the same region comes back, while the budget left allows all
  // of it.
  rateRegionOnce(lx, lo, hi, out, depth) {
    const text = lx.text;
    // (the region with the character before it and the two after it, which
    // the splitter and the word reader look at; lengths first, so that no
    // two regions share a key)
    const a = Math.max(0, lo - 1);
    const b = Math.min(text.length, hi + 2);
    const key = `${depth}:${lo - a}:${hi - lo}:${b - hi}:` + text.slice(a, b);
    const dl = this.downloads.size;
    const seen = this.regions.get(key);
    if (seen !== undefined && seen.downloads === dl && this.budget >= seen.need) {
      if (this.budget - seen.need < this.budgetLow) this.budgetLow = this.budget - seen.need;
      this.budget -= seen.used;
      for (const f of seen.findings) out.push(movedFinding(f, lo));
      return;
    }
    const mark = out.length;
    const b0 = this.budget;
    const low0 = this.budgetLow;
    const misses = this.budgetMisses;
    this.budgetLow = b0;
    this.rateRegionText(lx, lo, hi, out, depth);
    const low = this.budgetLow;
    this.budgetLow = Math.min(low0, low);
    if (this.budgetMisses !== misses || this.downloads.size !== dl || this.regions.size >= REGION_MEMO_MAX) return;
    const findings = [];
    for (let k = mark; k < out.length; k++) findings.push(movedFinding(out[k], -lo));
    this.regions.set(key, { findings, need: b0 - low, used: b0 - this.budget, downloads: dl });
  }

  rateRegionText(lx, lo, hi, out, depth) {
    if (depth > 0) {
      this.spend(hi - lo);
      if (this.budget < 0) { this.budgetFinding(out, lo, hi, lx.text); return; }
    }
    const from = splitRegion(lx, lo, hi);
    const to = lx.cmdTop;
    // (lx.cmds is read again for each command: a nested region may grow it)
    for (let c = from; c < to; c += 3) this.rateCommand(lx, lx.cmds[c], lx.cmds[c + 1], lx.cmds[c + 2] === 1, out, depth);
    lx.cmdTop = from;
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
    this.spend(value.length);
    if (this.budget < 0) {
      this.budgetFinding(out, map.length ? map[0] : 0, map.length ? map[map.length - 1] + 1 : 0, lx.text);
      return;
    }
    const inner = this.lex(value);
    const sub = [];
    if (inner.capped) this.capFinding(sub, 0, value.length, 'Too many unclosed quotes to split this script reliably; read it before running.', value);
    if (substOnly) this.rateSubstitutions(inner, 0, value.length, sub, depth + 1);
    else this.rateRegion(inner, 0, value.length, sub, depth + 1);
    const isSrc = lx.text === this.src;
    // A substitution inside the quoted script was already rated where the
    // outer shell expands it («bash -c "$(curl ...)"»): keep one of the two.
    // (The findings moved in start at or after the map's least offset.)
    let lo = map.length ? map[0] : 0;
    for (let k = 1; k < map.length; k++) if (map[k] < lo) lo = map[k];
    const seen = this.keysFrom(out, mark || 0, lo);
    for (const f of sub) {
      remapFinding(f, map);
      if (isSrc) f.command = this.src.slice(f.cmdStart, f.cmdEnd);
      if (seen !== null && hasFinding(seen, f)) continue;
      out.push(f);
    }
  }

  lex(value) {
    if (value.length > LEX_MEMO_LEN) return lexShell(value);
    let lx = this.lexed.get(value);
    if (lx === undefined) {
      lx = lexShell(value);
      if (this.lexed.size < LEX_MEMO_MAX) this.lexed.set(value, lx);
    }
    return lx;
  }

  // out's findings from mark on, filed by start, or null when none of them
  // starts at or after lo (then none can be the same as a finding that
  // does). A command with many nested scripts («find … -exec a \; -exec b
  // \; …») asks again and again with the same mark: what is kept is only
  // brought up to date, and while each script lies past the findings made
  // before it, nothing is filed at all.
  keysFrom(out, mark, lo) {
    let k = this.seenKeys.get(out);
    if (!k || k.mark !== mark || k.upTo > out.length || k.scanned > out.length) {
      k = { mark, upTo: mark, at: null, scanned: mark, last: -1 };
      this.seenKeys.set(out, k);
    }
    for (let i = k.scanned; i < out.length; i++) if (out[i].start > k.last) k.last = out[i].start;
    k.scanned = out.length;
    if (k.last < lo) return null;
    if (k.at === null) k.at = new Map();
    for (let i = k.upTo; i < out.length; i++) fileFinding(k.at, out[i]);
    k.upTo = out.length;
    return k.at;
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


  rateCommand(lx, start, end, piped, out, depth) {
    const { text, close } = lx;
    let cs = start, ce = end;
    while (cs < ce && isWS(text.charCodeAt(cs))) cs++;
    while (ce > cs && isWS(text.charCodeAt(ce - 1))) ce--;
    if (cs >= ce) return;
    const base = { cmdStart: cs, cmdEnd: ce, command: this.commandText(lx, cs, ce), pipe: depth === 0 ? this.pipe : null };
    if (depth === 0 && ce - cs <= SHARED_TEXT_MAX && lx.text === this.src && plainCommand(text, cs, ce)) {
      this.rateRepeated(lx, base, piped, out);
      return;
    }
    this.rateCommandText(lx, cs, ce, base, piped, out, depth);
  }

  // A short command of the script with no quote, bracket, substitution,
  // redirection or escape in it is rated by its text alone (and whether a
  // pipe feeds it, and what earlier commands downloaded): its finding is
  // kept by text and made again, at its own offsets, wherever the same
  // command comes back («ls», «cd ..», «git status»).
  rateRepeated(lx, base, piped, out) {
    const cs = base.cmdStart;
    const seen = this.repeated.get(base.command);
    const p = piped ? 1 : 0;
    const dl = this.downloads.size;
    if (seen !== undefined && seen[p] !== null && seen[p].downloads === dl) {
      const r = seen[p];
      out.push(findingOf(base, cs + r.start, cs + r.end, r.sev, r.label, r.why, r.kind, cs + r.tokenStart, cs + r.tokenEnd, r.secretsTo));
      return;
    }
    const mark = out.length;
    this.rateCommandText(lx, cs, base.cmdEnd, base, piped, out, 0);
    if (out.length !== mark + 1 || this.downloads.size !== dl) return;
    const f = out[mark];
    if (f.cmdStart !== cs || f.group === undefined || f.redirect) return;
    const r = {
      start: f.start - cs, end: f.end - cs, sev: f.sev, label: f.label, why: f.why, kind: f.kind,
      tokenStart: f.tokenStart - cs, tokenEnd: f.tokenEnd - cs, secretsTo: f.secretsTo, downloads: dl,
    };
    if (seen !== undefined) seen[p] = r;
    else if (this.repeated.size < REPEATED_MAX) this.repeated.set(base.command, p ? [null, r] : [r, null]);
  }

  rateCommandText(lx, cs, ce, base, piped, out, depth) {
    const { text, close } = lx;
    // Groups, also behind reserved words («if (rm x); then»).
    let g = cs;
    for (let guard = 0; guard < 64; guard++) {
      let j = g;
      while (j < ce && !isWS(text.charCodeAt(j))) j++;
      // only words of up to five letters that start as a reserved word
      // does are read («until» is the longest)
      const w = j - g <= 5 && RESERVED_FIRST.includes(text[g]) ? text.slice(g, j) : '';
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
        redirectFindings(lx, wordsOf(lx, cl + 1, ce, depth > 0).redirs, base, out);
      }
      return;
    }
    // Command substitutions (and, beyond the plain rule, process substitutions and
    // { } or ( ) groups that do not open the command), rated first.
    const mark = out.length;
    this.rateSubstitutions(lx, cs, ce, out, depth);
    // (one list of words per level of nesting, lent to its commands in
    // turn: a command's words are read after the commands nested in it are
    // rated, and what its rating nests is two levels deeper)
    const buf = this.wordLists[depth] || (this.wordLists[depth] = []);
    const { words, redirs } = wordsOf(lx, cs, ce, depth > 0, buf);
    if (!words.length) { redirectFindings(lx, redirs, base, out); return; }
    rateWords(this, lx, piped, words, redirs, base, out, depth, mark);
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
}

export function checkShell(src) {
  const text = asText(src);
  try {
    return scratchRun(checkShellImpl, text);
  } catch {
    return { verdict: 'warn', findings: [{ sev: 'warn', label: 'Not checked', why: 'This check could not finish reading the commands; read them before running.', start: 0, end: 0, spans: [{ start: 0, end: 0 }], command: '', cmdStart: 0, cmdEnd: 0, tokenStart: 0, tokenEnd: 0, kind: 'unknown', group: 'flagged' }] };
  }
}

function checkShellImpl(text) {
  const mark = wordsFrom();
  try {
    return rateScript(text);
  } finally {
    wordsBack(mark);
  }
}

function rateScript(text) {
  const lx = lexShell(text);
  const rater = new Rater(text);
  const findings = [];
  if (lx.capped) rater.capFinding(findings, 0, text.length, 'Too many unclosed quotes to split this script reliably; read it before running.');
  // three numbers per command: start, end, piped (the commands nested in
  // them are pushed above these and leave them as they are)
  const first = splitRegion(lx, 0, text.length);
  const cmds = lx.cmds.subarray(first, lx.cmdTop);
  // the pipeline being rated: one record, set again for each pipeline (the
  // findings keep its offsets and text, never the record)
  const pipe = { start: 0, end: 0, text: null, src: text };
  rater.pipe = pipe;
  let i = 0;
  while (i < cmds.length) {
    let j = i;
    while (j + 3 < cmds.length && cmds[j + 5] === 1) j += 3;
    // the pipeline of commands i..j; its text is taken once, and only when
    // it is more than one command (else it is the command's own text)
    let ps = cmds[i];
    while (ps < cmds[i + 1] && isWS(text.charCodeAt(ps))) ps++;
    let pe = cmds[j + 1];
    while (pe > cmds[j] && isWS(text.charCodeAt(pe - 1))) pe--;
    pipe.start = ps;
    pipe.end = pe;
    pipe.text = null;
    for (let k = i; k <= j; k += 3) {
      const start = cmds[k], end = cmds[k + 1];
      let cs = start;
      while (cs < end && isWS(text.charCodeAt(cs))) cs++;
      const mark = findings.length;
      rater.startCommand(start, end);
      rater.rateCommand(lx, start, end, cmds[k + 2] === 1, findings, 0);
      // the findings not made with their pipeline (redirections, caps)
      for (let m = mark; m < findings.length; m++) {
        const f = findings[m];
        if (f.cmdStart !== cs || f.pipeStart !== undefined) continue;
        f.pipeStart = ps;
        f.pipeEnd = pe;
        f.pipeline = pipelineText(pipe, f);
      }
    }
    i = j + 3;
  }
  rater.pipe = null;
  zshComments(rater, lx, K_COMMENT, findings);
  for (const f of findings) if (f.group === undefined) f.group = shellGroupOf(f);
  // (most scripts' findings come in order already)
  let sorted = true;
  for (let k = 1; k < findings.length && sorted; k++) sorted = findings[k - 1].start <= findings[k].start;
  if (!sorted) stableSortByStart(findings);
  let verdict = 'ok';
  for (const f of findings) { if (f.sev === 'block') { verdict = 'block'; break; } if (f.sev === 'warn') verdict = 'warn'; }
  return { verdict, findings };
}
