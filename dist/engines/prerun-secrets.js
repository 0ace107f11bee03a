// Secret reads and uploads: secret-named files and variables, copies of
// them and programs that send files away. Pure; see engines/prerun.js.

import { COMBINED_SHORT, DEV_SINKS, isWS, setOf } from './prerun-text.js';

export const PRINTERS = setOf('cat less more head tail bat tac nl grep rg egrep fgrep ag awk sed xxd hexdump od strings base64 jq yq sort uniq cut diff cmp column fold');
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
  rclone: setOf('--config --transfers --checkers --include --exclude --filter --bwlimit --log-file --backup-dir'),
  s3cmd: setOf('-c --config --exclude --include'),
  mc: setOf('--config-dir --encrypt-key'),
  rsync: setOf('-e --rsh -f --filter --exclude --include --exclude-from --include-from --files-from -T --temp-dir --port --password-file --log-file -B --block-size --bwlimit --chmod --chown --compare-dest --copy-dest --link-dest --partial-dir --suffix --backup-dir --rsync-path --timeout --max-size --min-size'),
};
// Beyond the plain list, names of connection strings and credentials
// («$DATABASE_URL», «$SENTRY_DSN», «$GOOGLE_CREDENTIALS») say so too.
export const SECRET_VAR = /\$\{?[A-Za-z0-9_]*(SECRET|TOKEN|PASSWORD|PASSWD|PASSPHRASE|API_?KEY|PRIVATE_KEY|ACCESS_KEY|CREDENTIAL|DATABASE_URL|DB_URL|DSN|CONNECTION_STRING)[A-Za-z0-9_]*\}?/i;

function secretPathPlain(p) {
  // A public key is made to be shared.
  if (/\.pub$/.test(p)) return null;
  if (/(^|\/)\.env(rc|\.[A-Za-z0-9_.-]+)?$/.test(p) && !/\.(example|sample|template|dist|default|defaults)$/i.test(p)) return 'an .env file';
  if (/(^|\/)\.ssh(\/|$)/.test(p) || /(^|\/)id_(rsa|ed25519|ecdsa|dsa)$/.test(p)) return 'SSH keys';
  if (/(^|\/)\.aws(\/|$)/.test(p)) return 'AWS credentials';
  if (/(^|\/)\.(bash|zsh|sh|psql|mysql|python)_history$/.test(p)) return 'shell history';
  if (/(^|\/)(\.netrc|\.npmrc|\.pgpass|\.git-credentials|\.pypirc)$/.test(p) || /(^|\/)credentials(\.json)?$/i.test(p) || /\.(pem|p12|pfx|key)$/i.test(p)) return 'a credentials file';
  // Beyond the plain list: other files that hold tokens or keys.
  if (/(^|\/)\.kube\/config$/.test(p) || /(^|\/)\.docker\/config\.json$/.test(p) || /(^|\/)\.config\/gh\/hosts\.yml$/.test(p) || /(^|\/)\.gnupg(\/|$)/.test(p)) return 'a credentials file';
  if (/(^|\/)application_default_credentials\.json$/.test(p) || /(^|\/)\.config\/gcloud(\/|$)/.test(p) || /(^|\/)\.azure(\/|$)/.test(p) || /(^|\/)credentials\.tfrc\.json$/.test(p)) return 'cloud credentials';
  if (/(^|\/)[^/]*\.tfstate(\.backup)?$/.test(p)) return 'a Terraform state file';
  if (/(^|\/)proc\/[^/]+\/environ$/.test(p)) return 'environment variables';
  return null;
}

const GLOB_CANDIDATES = ['.env', '.env.local', '.env.production', 'id_rsa', 'id_ed25519', 'id_ecdsa', 'id_dsa',
  '.bash_history', '.zsh_history', '.sh_history', '.psql_history', '.mysql_history', '.python_history',
  '.netrc', '.npmrc', '.pgpass', '.git-credentials', '.pypirc', 'credentials', 'x.pem', 'x.p12', 'x.pfx',
  '.envrc', 'x.key', 'terraform.tfstate', 'application_default_credentials.json'];

// What a path holds. A glob or brace pattern («.env*», «*.pem», «.env{,.local}»)
// is tested against typical secret names, so a wildcard does not hide a read.
// Matching is the two-pointer wildcard walk (no regular expression built from
// the pattern), and brace expansion stops at 64 alternatives.
// (A command names the same short paths again and again, «cat x x x …»:
// each is tested once, and its answer kept, at most PATH_MEMO_MAX of them.)
const PATH_MEMO_LEN = 256;
const PATH_MEMO_MAX = 4096;
const pathMemo = new Map();
export function secretPath(p) {
  if (typeof p !== 'string' || !p) return null;
  if (p.length > PATH_MEMO_LEN) return secretPathOf(p);
  let what = pathMemo.get(p);
  if (what === undefined) {
    what = secretPathOf(p);
    if (pathMemo.size >= PATH_MEMO_MAX) pathMemo.clear();
    pathMemo.set(p, what);
  }
  return what;
}

function secretPathOf(p) {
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

// Walks the file operands of prog's arguments in order, calling visit with
// each until it answers true (a pattern-first program's pattern operand
// included: see fileOperands). Answers whether an option gave the pattern.
function walkOperands(prog, args, aside, visit) {
  const pf = PATTERN_FIRST[prog];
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
    if (visit !== null && visit(args[i])) break;
  }
  return patternSupplied;
}

export function fileOperands(prog, args, aside) {
  const ops = [];
  const supplied = walkOperands(prog, args, aside, (a) => { ops.push(a); return false; });
  if (PATTERN_FIRST[prog] && !supplied) ops.shift();
  return ops;
}

// The first file operand that names a secret, or null (no list of the
// operands is made: «cat x x x …» may have hundreds of thousands).
function secretOperand(prog, args, aside) {
  let skip = PATTERN_FIRST[prog] && !walkOperands(prog, args, aside, null);
  let found = null;
  walkOperands(prog, args, aside, (op) => {
    if (skip) { skip = false; return false; }
    const what = secretPath(op.value);
    if (what) found = { what, op };
    return what !== null;
  });
  return found;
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

export function copiedSecret(prog, args) {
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

export function uploadOf(prog, args) {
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

// Programs that send what their arguments hold to another machine, and the
// subcommands of cloud tools whose operands are files sent away.
const SENDERS = setOf('curl wget http https xh nc ncat netcat telnet socat gh glab aws gcloud gsutil az vault kubectl heroku fly flyctl vercel netlify railway doppler wrangler supabase firebase s3cmd rclone mc ssh lftp ftp smbclient mail mailx s-nail mutt sendmail msmtp swaks Invoke-RestMethod Invoke-WebRequest irm iwr');
const MAILERS = setOf('mail mailx s-nail mutt sendmail msmtp swaks neomutt');
const STORE_SENDERS = setOf('gh glab aws gcloud az vault kubectl heroku fly flyctl vercel netlify railway doppler wrangler supabase firebase');
const FILE_SENDS = { gh: setOf('gist release'), aws: setOf('s3'), gsutil: setOf('cp mv rsync'), gcloud: setOf('storage'), az: setOf('storage') };

// A secret that a network program sends in its arguments: a variable whose
// name says it holds a secret («curl "https://x/?k=$AWS_SECRET_ACCESS_KEY"»),
// a command inside the argument that reads a secret file («-H "X: $(cat
// .env)"»), or a secret file given to a cloud tool that uploads its operands
// («aws s3 cp ~/.aws/credentials s3://b/», «gh gist create .env»).
function sentSecret(program, args) {
  if (!SENDERS.has(program)) return null;
  for (const a of args) {
    const m = SECRET_VAR.exec(a.value);
    if (m) return { why: `Sends ${m[0]} to another machine; the name says it holds a secret.`, tok: a };
    if (a.value.includes('$(') || a.value.includes('`') || a.value.includes('<(')) {
      for (const piece of a.value.split(/[\s|;&()<>`"'$]+/)) {
        const what = piece && secretPath(piece);
        if (what) return { why: `Sends ${what} to another machine: the command inside this argument reads it.`, tok: a };
      }
    }
  }
  if (STORE_SENDERS.has(program)) {
    for (const a of args) {
      const v = a.value;
      const m = /^(?:--?[A-Za-z-]+=)?(?:[A-Za-z0-9_.-]+=)?(?:file:\/\/|fileb:\/\/|@)?(.+)$/.exec(v);
      const what = m && !/^https?:/.test(m[1]) ? secretPath(m[1]) : null;
      if (what) return { why: `Sends ${m[1]} to another machine. It is ${what}, which usually holds secrets.`, tok: a };
    }
  }
  const subs = FILE_SENDS[program];
  const sub = args.find((a) => a.value.charCodeAt(0) !== 45);
  if (subs && sub && subs.has(sub.value)) {
    for (const a of args) {
      if (a === sub || a.value.charCodeAt(0) === 45) continue;
      const what = secretPath(a.value);
      if (what) return { why: `Sends ${a.value} to another machine. It is ${what}, which usually holds secrets.`, tok: a };
    }
  }
  return null;
}

export function stdoutFile(redirs) {
  for (const r of redirs) {
    if (r.dup) continue;
    if (r.op !== '>' && r.op !== '>>' && r.op !== '>|') continue;
    if (r.fd !== null && r.fd !== '1' && r.fd !== '&') continue;
    return DEV_SINKS.test(r.target) ? null : r.target;
  }
  return null;
}

export function secretRead(program, args, aside, redirs, subWord, rating, riskTok, dest, progWord) {
  if (PRINTERS.has(program) && rating !== 'block') {
    const found = secretOperand(program, args, aside);
    if (found) return { why: `Prints ${found.what} ${dest}, secrets included.`, tok: found.op };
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

export function uploadRead(program, args, redirs, piped, progWord) {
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
  // Mail programs send what they are fed and what they attach.
  if (MAILERS.has(program)) {
    const r = redirs.find((x) => x.op === '<');
    if (r) {
      const what = secretPath(r.target);
      return { why: `Mails ${r.target} to another person.` + (what ? ` It is ${what}, which usually holds secrets.` : ''), tok: progWord };
    }
    for (let i = 0; i < args.length; i++) {
      const v = args[i].value;
      const file = /^(-a|-A|--attach)$/.test(v) && i + 1 < args.length ? args[i + 1].value : v.startsWith('--attach=') ? v.slice(9) : null;
      if (file === null) continue;
      const what = secretPath(file);
      return { why: `Mails ${file} as an attachment.` + (what ? ` It is ${what}, which usually holds secrets.` : ''), tok: args[i] };
    }
    if (piped) return { why: "Mails the previous command's output to another person.", tok: progWord };
  }
  const c = copiedSecret(program, args);
  if (c) return { why: `Copies ${c.what} to another machine.`, tok: c.tok };
  return sentSecret(program, args);
}
