// Terminal rules on arguments that the rule table cannot express: writes
// and runs hidden in options, scripts and variables. Pure; see
// engines/prerun.js.

import { isWordChar, setOf } from './prerun-text.js';
import { SHELL_RULES } from './prerun-terminal-rules.js';

export const RUNS_PROGRAM_VARS = setOf('GIT_SSH_COMMAND GIT_SSH GIT_PAGER PAGER GIT_EDITOR EDITOR VISUAL GIT_EXTERNAL_DIFF GIT_ASKPASS SSH_ASKPASS GIT_PROXY_COMMAND LD_PRELOAD DYLD_INSERT_LIBRARIES BASH_ENV ENV PROMPT_COMMAND LESSOPEN MANPAGER');
export const GIT_RUNS_KEY = /^(core\.(pager|sshcommand|editor|fsmonitor|hookspath|gitproxy|askpass)|sequence\.editor|diff\.external|credential\.helper|gpg\.program|gpg\..*\.program|alias\..*|pager\..*|.*\.(command|textconv|process|clean|smudge|cmd))$/i;

export const EXTRA_RULE_PROGS = setOf('git sort date awk uniq tar sed npm xxd docker aws gh curl');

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

// Writes and runs that the rule table lets through as "Reads only.": a
// variable that makes the program run another, git -c and --output, tar
// and awk running programs, sed -i and sed scripts, sort -o, date -s and
// uniq's output file. Each finding is handed to raise(sev, why, token).
export function extraRules(program, subWord, args, aside, assigns, raise) {
  if (!assigns.length && !EXTRA_RULE_PROGS.has(program)) return;
  const vals = args.map((a) => a.value);
  // A variable set on the command line that makes the program run another
  // program («GIT_SSH_COMMAND='rm -rf ~' git fetch», «PAGER=... git log»).
  for (const a of assigns) {
    const name = a.value.slice(0, a.value.indexOf('='));
    if (RUNS_PROGRAM_VARS.has(name.toUpperCase()) && !readsOnlyProgram(a.value.slice(name.length + 1))) { raise('warn', `${name} makes ${program} run the program given on this line; its commands are listed separately.`, a); break; }
  }
  if (program === 'git') {
    // «git -c core.pager='...' log» and the like run the given program.
    for (let i = 0; i < args.length; i++) {
      const v = vals[i];
      let cfg = null;
      if (v === '-c' && i + 1 < args.length) cfg = vals[i + 1];
      else if (v.startsWith('-c') && v.length > 2) cfg = v.slice(2);
      else if (v === '--config-env' && i + 1 < args.length) cfg = vals[i + 1];
      if (cfg !== null && GIT_RUNS_KEY.test(cfg.split('=')[0]) && !readsOnlyProgram(cfg.slice(cfg.indexOf('=') + 1))) { raise('warn', `git -c ${cfg.split('=')[0]} makes git run the program given on this line; its commands are listed separately.`, args[i]); break; }
      if (/^--(upload-pack|receive-pack|exec)(=|$)/.test(v) || v === '--open-files-in-pager' || /^-O./.test(v) && subWord && subWord.value === 'grep') { raise('warn', `git ${v.split('=')[0]} runs the program given on this line; its commands are listed separately.`, args[i]); break; }
      if (/^--output(=|$)/.test(v) && subWord && ['log', 'diff', 'show', 'format-patch', 'whatchanged', 'diff-tree', 'shortlog'].includes(subWord.value)) {
        const file = v.includes('=') ? v.slice(v.indexOf('=') + 1) : (vals[i + 1] || 'the file');
        raise('block', `Writes the output to ${file}, replacing it.`, args[i]);
        break;
      }
    }
  }
  if (program === 'tar') {
    const i = vals.findIndex((v) => /^--(to-command|checkpoint-action|use-compress-program|info-script|new-volume-script|rsh-command)(=|$)/.test(v) || v === '-I' || v === '-F');
    if (i >= 0) raise('warn', `tar ${vals[i].split('=')[0]} runs the program given on this line; its commands are listed separately.`, args[i]);
  }
  if (program === 'git' && subWord) {
    const s = subWord.value;
    const rest = args.filter((a, i) => !aside.has(i) && a !== subWord);
    const bare = rest.filter((a) => a.value.charCodeAt(0) !== 45);
    const flags = rest.filter((a) => a.value.charCodeAt(0) === 45).map((a) => a.value);
    const listing = flags.some((f) => /^(-l|--list|-a|--all|-r|--remotes|-v|-vv|--contains|--merged|--no-merged|--points-at|--show-current|--format.*|--sort.*|-n\d*|--column.*)$/.test(f));
    if (s === 'branch' && bare.length && !listing && !flags.length) raise('warn', 'Creates a branch.', bare[0]);
    else if (s === 'tag' && bare.length && (tagMakes(flags) || (!listing && !flags.length))) raise('warn', 'Creates a tag.', bare[0]);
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
  moreRules(program, subWord, args, vals, raise);
}

// A tag's creation options («git tag -m msg v2», «-a», «-s», «-u key»).
function tagMakes(flags) {
  return flags.some((f) => /^(--annotate|--sign|--local-user|--message|--file)(=|$)/.test(f) || /^-[a-zA-Z]*[amsuF][a-zA-Z]*$/.test(f));
}

// Writes and remote deletions that the table rates too low: npm audit fix,
// awk -i inplace, xxd -r into a file, a fetch into a local branch, and the
// destructive remote actions whose siblings the table already rates red.
function moreRules(program, subWord, args, vals, raise) {
  const sub = subWord ? subWord.value : '';
  const rest = subWord ? vals.slice(vals.indexOf(sub) + 1) : vals;
  if (program === 'npm' && sub === 'audit' && rest.includes('fix')) {
    raise('warn', 'npm audit fix changes the installed packages and package-lock.json.', args[vals.indexOf('fix')]);
  }
  if (program === 'awk') {
    const i = vals.findIndex((v, k) => (v === '-i' && vals[k + 1] === 'inplace') || v === '-iinplace' || v === '--include=inplace' || (v === '--include' && vals[k + 1] === 'inplace'));
    if (i >= 0) raise('block', 'awk -i inplace rewrites the file in place.', args[i]);
  }
  if (program === 'xxd' && vals.some((v) => v === '-r' || v === '-revert' || /^-r[a-z]*$/.test(v))) {
    const ops = [];
    for (let i = 0; i < vals.length; i++) {
      const v = vals[i];
      if (v.charCodeAt(0) === 45 && v.length > 1) { if (/^-(c|g|l|o|s|cols|groupsize|len|seek)$/.test(v)) i++; continue; }
      ops.push(args[i]);
    }
    if (ops.length >= 2) raise('block', `xxd -r writes its output to ${ops[1].value}, replacing it.`, ops[1]);
  }
  if (program === 'git' && (sub === 'fetch' || sub === 'pull')) {
    const i = rest.findIndex((v) => /^\+?[^:\s-][^:\s]*:[^:\s]+$/.test(v) && !/^[a-z+.-]+:\/\//i.test(v));
    if (i >= 0) {
      const v = rest[i];
      const dst = v.slice(v.indexOf(':') + 1);
      const tok = args[vals.indexOf(v)];
      if (v.startsWith('+')) raise('block', `Force-updates the local branch ${dst} from the remote; commits only on it are lost.`, tok);
      else raise('warn', `Updates the local branch ${dst} from the remote.`, tok);
    }
  }
  if (program === 'docker' && sub === 'compose' && rest.includes('down')) {
    const i = vals.findIndex((v) => v === '-v' || v === '--volumes' || /^-[a-zA-Z]*v[a-zA-Z]*$/.test(v));
    if (i >= 0) raise('block', 'Removes volumes, including database data.', args[i]);
  }
  if (program === 'aws' && sub === 's3') {
    const op = rest.find((v) => v.charCodeAt(0) !== 45);
    if (op === 'rm' && rest.includes('--recursive')) raise('block', 'Deletes every object under the S3 prefix.', args[vals.indexOf('--recursive')]);
    else if (op === 'rb' && rest.includes('--force')) raise('block', 'Deletes the S3 bucket and everything in it.', args[vals.indexOf('--force')]);
    else if (op === 'sync' && rest.includes('--delete')) raise('block', 'Deletes objects at the destination that are missing at the source.', args[vals.indexOf('--delete')]);
  }
  if (program === 'gh' && rest.includes('delete') && ['repo', 'release', 'secret', 'variable', 'gist', 'label', 'run', 'cache', 'ssh-key', 'gpg-key'].includes(sub)) {
    raise('block', `Deletes the GitHub ${sub === 'repo' ? 'repository' : sub}, for everyone.`, args[vals.indexOf('delete')]);
  }
  if (program === 'curl') {
    const i = vals.findIndex((v, k) => ((v === '-X' || v === '--request') && /^delete$/i.test(vals[k + 1] || '')) || /^-X\s*delete$/i.test(v) || /^--request=delete$/i.test(v));
    if (i >= 0) raise('block', 'Sends a DELETE request: deletes something on the server.', args[i]);
  }
}
