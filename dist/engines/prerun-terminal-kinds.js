// Terminal rater, judgement by kind beyond the rule table: destructive verbs
// of cloud, cluster, hosting, database and cache tools; database clients
// rated by the SQL they are given; programs that run a command handed to
// them as an option or argument; PowerShell cmdlets by their verb; runtimes
// started on a URL; dry runs and checks. Pure; see engines/prerun.js.

import { setOf } from './prerun-text.js';
import { check as checkSql } from './prerun-sql.js';
import { mapOfWord } from './prerun-terminal-words.js';
import { NOTE_FETCHED, WRAPPER_NOTES, joinWords, movedFinding } from './prerun-terminal-parts.js';
import { GIT_RUNS_KEY, RUNS_PROGRAM_VARS } from './prerun-terminal-extra.js';

// Tools whose subcommands act on servers, clusters, hosted apps, databases
// or caches somewhere else.
export const SERVICE_TOOLS = setOf('aws gcloud gsutil bq az doctl pulumi terraform tofu terragrunt kubectl oc k9s helm eksctl kind k3d minikube microk8s ' +
  'fly flyctl heroku vercel netlify railway render firebase supabase wrangler linode-cli hcloud scw ibmcloud oci vultr-cli exoscale upcloud civo ' +
  'redis-cli valkey-cli keydb-cli memcached-tool mongo mongosh etcdctl consul nomad vault docker podman nerdctl crictl ctr gh glab s3cmd rclone mc ' +
  'openstack nova cinder swift sam cdk serverless sls copilot ecs-cli eb amplify dropdb dropuser pg_ctl pg_ctlcluster pg_dropcluster mysqladmin ' +
  'influx cqlsh clickhouse-client cockroach rabbitmqctl rabbitmqadmin kafka-topics kafka-topics.sh elasticsearch-curator ansible ansible-playbook ' +
  'prisma sequelize knex typeorm rails rake artisan php manage.py django-admin flask alembic dbmate goose migrate atlas liquibase flyway sqitch');

// The verbs that delete, empty or end something for good.
const DESTRUCTIVE_VERB = /^(fresh|rollback|delete|del|destroy|terminate|remove|rm|rmi|rb|purge|drain|flush|flushall|flushdb|erase|drop|dropdb|truncate|wipe|nuke|reset|prune|uninstall|deregister|decommission|evict|unlink|unset|expire|discard|clear|clean|force-delete|hdel|zrem|srem|lrem|xdel|unpublish|teardown|down)$/i;
// «down» only takes down what compose-like tools started: it counts as a
// verb only as the whole word of these.
const DOWN_TOOLS = setOf('pulumi sam amplify copilot');

// The part of a word that names the verb: the word itself, or one of its
// parts joined by - : or _ («delete-db-instance», «pg:reset»,
// «firestore:delete», «db:drop», «terminate-instances»).
function destructiveIn(v) {
  if (v.length > 64 || v.charCodeAt(0) === 45 || v.includes('/') || v.includes('=')) return null;
  if (DESTRUCTIVE_VERB.test(v)) return v;
  const parts = v.split(/[-:_]/);
  if (parts.length < 2) return null;
  for (const p of [parts[0], parts[parts.length - 1]]) if (p !== 'down' && p !== 'clean' && p !== 'clear' && DESTRUCTIVE_VERB.test(p)) return p;
  // «cache:clear», «db:reset», «apps:destroy»
  if (v.includes(':') && /^(clear|clean)$/i.test(parts[parts.length - 1])) return parts[parts.length - 1];
  return null;
}

// The first destructive verb among the words that name what a service tool
// does: its leading operands, up to the first option (whose values are
// names, not verbs) or the fourth operand.
function serviceVerb(program, args) {
  let seen = 0;
  for (let i = 0; i < args.length && seen < 4; i++) {
    const v = args[i].value;
    if (v === '--') break;
    if (v.charCodeAt(0) === 45) {
      // options of the tool itself before the subcommand («kubectl -n x
      // delete …», «redis-cli -h host flushdb»): skip a value after them
      if (seen === 0 && i + 1 < args.length && !v.includes('=') && args[i + 1].value.charCodeAt(0) !== 45 && /^-[a-zA-Z]$|^--(namespace|context|host|port|profile|region|project|app|a|config|kubeconfig|stack|server|cluster|user|db|database|url|uri|zone|resource-group|subscription|account|org|team|scope|env|environment)$/.test(v)) i++;
      continue;
    }
    seen++;
    if (/^down$/i.test(v) && !DOWN_TOOLS.has(program)) continue;
    const verb = destructiveIn(v);
    if (verb) return { tok: args[i], verb: verb.toLowerCase() };
  }
  return null;
}

// Dry runs and checks: the tool reports what it would do and changes nothing.
const DRY_FLAG = /^(--dry-?run(=(client|server|true|1|all))?|--check|-check|--plan|-whatif|--what-if|--simulate|--noop|--no-act|--just-print|--recon|--diff-only)$/i;
const DRY_SHORT = { rsync: 'n', make: 'n', 'apt-get': 's', ansible: 'C', 'ansible-playbook': 'C' };
export function dryRunFlag(program, args) {
  for (const a of args) {
    const v = a.value;
    if (v === '--') break;
    if (DRY_FLAG.test(v)) return a;
    const s = DRY_SHORT[program];
    if (s && v.length > 1 && v.charCodeAt(0) === 45 && v.charCodeAt(1) !== 45 && /^-[A-Za-z]+$/.test(v) && v.includes(s)) return a;
  }
  return null;
}

// Database clients given a statement: the option that carries it.
const SQL_OPTS = {
  mysql: setOf('-e --execute'), mariadb: setOf('-e --execute'), psql: setOf('-c --command'), sqlcmd: setOf('-Q -q'),
  'clickhouse-client': setOf('-q --query'), duckdb: setOf('-c'), usql: setOf('-c --command'), snowsql: setOf('-q --query'),
  cockroach: setOf('-e --execute'), 'mssql-cli': setOf('-Q --query'), isql: setOf(''), cqlsh: setOf('-e --execute'),
};
// Cache and document stores whose command words are given as operands.
const CACHE_CLIS = setOf('redis-cli valkey-cli keydb-cli');
const CACHE_READS = /^(get|mget|hget|hgetall|hmget|hkeys|hvals|hlen|exists|ttl|pttl|type|keys|scan|sscan|hscan|zscan|info|ping|dbsize|lrange|llen|smembers|scard|sismember|zrange|zrevrange|zcard|zscore|strlen|getrange|memory|slowlog|client|monitor|latency|config|object|dump|time|lastsave|role|echo|command|randomkey|xrange|xlen|xinfo|pubsub|cluster|--scan|--bigkeys|--memkeys|--stat|--latency)$/i;
const CACHE_WRITES_RED = /^(flushall|flushdb|del|unlink|hdel|srem|zrem|lrem|xdel|xtrim|ltrim|zremrangebyscore|zremrangebyrank|rename|shutdown|debug|swapdb|restore|migrate|script|function|acl|failover|replicaof|slaveof)$/i;

// MongoDB shell scripts: the methods that change data, and those that read.
const MONGO_WRITES = /\.(drop|dropDatabase|dropIndex|dropIndexes|dropUser|dropAllUsers|delete(One|Many)|remove|update(One|Many)?|insert(One|Many)?|replaceOne|findOneAnd(Delete|Update|Replace)|findAndModify|renameCollection|createCollection|createIndex|save|bulkWrite)\s*\(/;
const MONGO_READS = /\.(find|findOne|count|countDocuments|estimatedDocumentCount|aggregate|distinct|getCollectionNames|getIndexes|stats|explain|serverStatus|version|hostInfo|isMaster|hello|ping|getName|getUsers|listCollections)\s*\(/;
const MONGO_READS_ALL = new RegExp(MONGO_READS.source, 'g');

// The statement a database client is given, rated by the T-SQL verifier.
function sqlStatement(program, args) {
  const opts = SQL_OPTS[program];
  if (!opts) return null;
  for (let i = 0; i < args.length; i++) {
    const v = args[i].value;
    if (opts.has(v) && i + 1 < args.length) return { opt: args[i], stmt: args[i + 1] };
    for (const o of opts) {
      if (o.startsWith('--') && v.startsWith(o + '=')) return { opt: args[i], stmt: { ...args[i], value: v.slice(o.length + 1), eq: o.length + 1 } };
    }
  }
  // «sqlite3 members.db "DELETE …"»: the statement after the file.
  return null;
}

// PowerShell cmdlets, Verb-Noun: rated by the verb.
const PS_READ = setOf('get measure select sort where format test find compare group resolve show search read trace wait watch convertto convertfrom split join out-string out-host out-null write-host write-output write-verbose write-debug write-information write-warning write-error write-progress tee-object foreach-object import-module');
const PS_RED = setOf('remove clear stop uninstall disable reset unregister revoke dismount suspend format-volume initialize-disk clear-disk restart kill set-content set-executionpolicy set-acl set-itemproperty set-item set-service send-mailmessage publish invoke-expression invoke-command rename move');
const PS_OK_SET = setOf('set-location set-strictmode set-psreadlineoption set-variable set-alias set-psdebug');
const CMDLET = /^[A-Za-z]+-[A-Za-z][A-Za-z0-9]*$/;
const PS_ALIASES = { iex: 'invoke-expression', iwr: 'invoke-webrequest', irm: 'invoke-restmethod', gci: 'get-childitem', gc: 'get-content', del: 'remove-item', erase: 'remove-item', rd: 'remove-item', ri: 'remove-item', rni: 'rename-item', sls: 'select-string', ni: 'new-item', spps: 'stop-process', sc: 'set-content', ac: 'add-content', gps: 'get-process', gsv: 'get-service', cls: 'clear-host' };
const PS_DOWNLOAD = /\b(iwr|irm|invoke-webrequest|invoke-restmethod|downloadstring|downloadfile|downloaddata|net\.webclient|webclient|curl|wget|start-bitstransfer|https?:\/\/)/i;

const PS_VERBS = setOf('add clear close copy enter exit find format get hide join lock move new open optimize pop push redo remove rename reset resize search select set show skip split step switch undo unlock watch connect disconnect read receive send write backup checkpoint compare compress convert convertfrom convertto dismount edit expand export group import initialize limit merge mount out publish restore save sync unpublish update approve assert build complete confirm deny deploy disable enable install invoke register request restart resume start stop submit suspend uninstall unregister wait debug measure ping repair resolve test trace block grant protect revoke unblock unprotect use where sort tee foreach');
export function cmdletOf(program) {
  const low = program.toLowerCase();
  if (CMDLET.test(program) && PS_VERBS.has(low.slice(0, low.indexOf('-')))) return low;
  return Object.prototype.hasOwnProperty.call(PS_ALIASES, low) && (low.length > 2 || low === 'rd' || low === 'gc' || low === 'ri' || low === 'sc' || low === 'ac') ? PS_ALIASES[low] : null;
}

function rateCmdlet(cmd, program, prog, args, r, st) {
  const verb = cmd.slice(0, cmd.indexOf('-'));
  const all = args.map((a) => a.value).join(' ');
  const set = (sev, why, tok) => {
    r.rating = sev; r.reason = why; r.riskTok = tok || prog; r.flagTok = null; r.kindSet = null; r.label = program;
    // (only the wrappers' notes stay: root, xargs, a pipe into a shell)
    const keep = r.notes.filter((x) => WRAPPER_NOTES.has(x));
    r.notes.length = 0;
    r.notes.push(...keep);
  };
  if (cmd === 'invoke-expression') {
    if (PS_DOWNLOAD.test(all) || st.piped) { st.baseSev = 'block'; set('block', `${program} evaluates the text it is given as code.`); r.kindSet = 'unknown'; }
    else set('block', `${program} evaluates a string as code; it cannot be checked here.`);
    r.kindSet = 'unknown';
    return;
  }
  if (cmd === 'invoke-webrequest' || cmd === 'invoke-restmethod') {
    const method = args.findIndex((a) => /^-method$/i.test(a.value));
    const body = args.find((a) => /^-(body|infile)$/i.test(a.value));
    if (body || (method >= 0 && method + 1 < args.length && !/^(get|head|options)$/i.test(args[method + 1].value))) set('block', `${program} sends data to the server, which changes something there.`, body || args[method]);
    else set('warn', `${program} makes an HTTP request; GET reads.`);
    return;
  }
  if (cmd === 'out-file' || cmd === 'export-csv' || cmd === 'export-clixml') {
    const append = args.some((a) => /^-append$/i.test(a.value));
    set(append ? 'warn' : 'block', append ? `${program} appends to a file.` : `${program} writes a file, replacing what was there.`);
    return;
  }
  if (PS_OK_SET.has(cmd)) { set('ok', cmd === 'set-location' ? 'Changes directory for what follows.' : 'Changes a setting of this session only.'); return; }
  if (PS_READ.has(verb) || PS_READ.has(cmd)) {
    if (verb === 'format' && cmd !== 'format-table' && cmd !== 'format-list' && cmd !== 'format-wide' && cmd !== 'format-custom' && cmd !== 'format-hex') { set('block', `${program} formats a volume; everything on it is gone.`); return; }
    set('ok', `${verb[0].toUpperCase()}${verb.slice(1)}- cmdlets only read.`);
    return;
  }
  if (PS_RED.has(verb) || PS_RED.has(cmd)) {
    set('block', `${program} changes or removes what it names (${verb[0].toUpperCase()}${verb.slice(1)}- cmdlets do), with no undo here.`);
    return;
  }
  set('warn', `${program} changes something on this computer (${verb[0].toUpperCase()}${verb.slice(1)}- cmdlet); check what it does before running.`);
}

// Programs that run the command given after them as their operands: the
// number of operands before the command.
const RUNS_REST = { setsid: 0, stdbuf: 0, unbuffer: 0, caffeinate: 0, strace: 0, ltrace: 0, 'systemd-run': 0, entr: 0, ionice: 0, chrt: 1, taskset: 1, chroot: 1, flock: 1, firejail: 0, proxychains: 0, proxychains4: 0, torsocks: 0, runuser: 0, 'sudo-rs': 0, numactl: 0, faketime: 1, nsenter: 0, unshare: 0, cgexec: 0, 'op': -1, dotenv: 0, 'with-contenv': 0 };
// Options of those programs that take a value.
const RUNS_REST_OPTS = setOf('-o -e -p -s -u -g -c -w -E -i -n -t -l -m -W --output --user --group --unit --property --timeout --conflict-exit-code --nice');
// Programs that run a command string given as an option's value.
const RUNS_OPT = {
  su: setOf('-c --command'), runuser: setOf('-c --command'), script: setOf('-c --command'), tmux: setOf(''), screen: setOf(''),
  vim: setOf('-c --cmd'), vi: setOf('-c --cmd'), nvim: setOf('-c --cmd'), view: setOf('-c --cmd'), ex: setOf('-c --cmd'), less: setOf(''),
  pwsh: setOf('-c -command -Command'), powershell: setOf('-c -command -Command'), cmd: setOf('/c /C /k /K'),
  npx: setOf('-c --call'), npm: setOf('-c --call'), flock: setOf('-c --command'), expect: setOf('-c'),
};

// The commands a program runs from its options and operands, as texts of
// shell with their map to the source.
function handedCommands(lx, program, args, assigns) {
  const out = [];
  // «GIT_SSH_COMMAND='rm -rf ~' git fetch», «git -c core.sshCommand=… fetch»:
  // the value after = runs as a command.
  const valueAfterEq = (w, from) => {
    const k = w.value.indexOf('=', Math.max(0, from));
    const map = mapOfWord(lx, w);
    const s = w.value.slice(k + 1);
    if ((/[\s;&|$`]/.test(s) || /^[./~]/.test(s)) && !PLAIN_SSH.test(s)) out.push({ value: s, map: map.slice(k + 1, k + 1 + s.length), tok: w });
  };
  for (const a of assigns) if (RUNS_PROGRAM_VARS.has(a.value.slice(0, a.value.indexOf('=')).toUpperCase())) valueAfterEq(a, 0);
  // Options whose value is a command the program runs («tar
  // --to-command=…», «git fetch --upload-pack=…», «rsync -e …», «ssh -o
  // ProxyCommand=…»).
  for (let i = 0; i < args.length; i++) {
    const v = args[i].value;
    const m = RUNS_VALUE_OPT.exec(v);
    if (m) valueAfterEq(args[i], m[1].length - 1);
    else if ((v === '-e' && program === 'rsync') || (v === '--rsh' && program === 'rsync') || (v === '-o' && program === 'ssh' && i + 1 < args.length && /^Proxy|^LocalCommand|^PermitLocalCommand/i.test(args[i + 1].value))) {
      if (i + 1 < args.length) {
        const w = args[i + 1];
        if (v === '-o') valueAfterEq(w, 0);
        else if (!PLAIN_SSH.test(w.value)) { const map = mapOfWord(lx, w); out.push({ value: w.value, map, tok: args[i] }); }
      }
      i++;
    }
  }
  if (program === 'git') {
    for (let i = 0; i + 1 < args.length; i++) {
      if (args[i].value !== '-c' && args[i].value !== '--config-env') continue;
      const cfg = args[i + 1].value;
      if (cfg.includes('=') && GIT_RUNS_KEY.test(cfg.slice(0, cfg.indexOf('=')))) valueAfterEq(args[i + 1], 0);
      i++;
    }
  }
  const opts = RUNS_OPT[program];
  if (opts) {
    for (let i = 0; i < args.length; i++) {
      const v = args[i].value;
      const editor = program === 'vim' || program === 'vi' || program === 'nvim' || program === 'view' || program === 'ex' || program === 'less';
      let w = null, off = 0;
      if (opts.has(v) && i + 1 < args.length) w = args[++i];
      else if (editor && v.charCodeAt(0) === 43 && v.length > 1) { w = args[i]; off = 1; }
      if (!w) continue;
      let s = w.value.slice(off);
      if (editor) {
        // an editor runs a shell command only through «!» («:!rm -rf x»,
        // «silent !cmd», «r !cmd», «w !cmd»)
        const m = /^\s*:?\s*(?:silent!?\s*|r(?:ead)?\s*|w(?:rite)?\s*|\d*,?\d*)?!/.exec(s);
        if (!m) continue;
        off += m[0].length;
        s = s.slice(m[0].length);
      }
      const map = mapOfWord(lx, w);
      out.push({ value: s, map: map.slice(off, off + s.length), tok: args[i] });
    }
  }
  if (program === 'parallel') {
    // «parallel rm -rf ::: a b»: the words before ::: (or :::: and the
    // like) are the command run on each argument.
    let end = args.findIndex((a) => /^:::+\+?$/.test(a.value));
    if (end < 0) end = args.length;
    let s = 0;
    while (s < end && args[s].value.charCodeAt(0) === 45) s += /^-(j|S|P|N|n|L|l|I|E|d|a)$|^--(jobs|sshlogin|arg-file|delimiter|joblog|results|env)$/.test(args[s].value) ? 2 : 1;
    if (s < end) { const j = joinWords(lx, args.slice(s, end)); out.push({ value: j.value, map: j.map, tok: args[s] }); }
  }
  if (Object.prototype.hasOwnProperty.call(RUNS_REST, program) && RUNS_REST[program] >= 0) {
    let s = 0;
    while (s < args.length && args[s].value.charCodeAt(0) === 45) s += RUNS_REST_OPTS.has(args[s].value) && program !== 'caffeinate' ? 2 : 1;
    s += RUNS_REST[program];
    if (s < args.length) { const j = joinWords(lx, args.slice(s)); out.push({ value: j.value, map: j.map, tok: args[s] }); }
  }
  if ((program === 'docker' || program === 'podman' || program === 'kubectl' || program === 'oc') && args.some((a) => a.value === 'exec')) {
    // the command after the container («docker exec -it db psql …») or
    // after «--» (kubectl)
    let s = args.findIndex((a) => a.value === '--');
    if (s >= 0) s++;
    else if (program === 'docker' || program === 'podman') {
      s = args.findIndex((a) => a.value === 'exec') + 1;
      while (s < args.length && args[s].value.charCodeAt(0) === 45) s += /^-(e|u|w)$|^--(env|user|workdir|env-file)$/.test(args[s].value) ? 2 : 1;
      s++;
    }
    if (s > 0 && s < args.length) { const j = joinWords(lx, args.slice(s)); out.push({ value: j.value, map: j.map, tok: args[s] }); }
  }
  return out;
}

// ssh given as the transport of git or rsync, with its options only.
const PLAIN_SSH = /^\s*(\S*\/)?ssh(\s+[^\s;&|$`<>()]+)*\s*$/;
const RUNS_VALUE_OPT = /^(--(?:to-command|use-compress-program|upload-pack|receive-pack|rsh|rsh-command|info-script|new-volume-script|exec|checkpoint-action=exec)=|-oProxyCommand=|-oLocalCommand=)/;

// Runtimes that run a program named by a URL.
const RUNTIMES = setOf('deno bun node nodejs ts-node tsx python python3 ruby perl php pwsh powershell jbang groovy');
function runtimeUrl(program, args) {
  if (!RUNTIMES.has(program)) return null;
  let i = 0;
  if ((program === 'deno' || program === 'bun') && args.length && /^(run|x|install|exec)$/.test(args[0].value)) i = 1;
  for (; i < args.length; i++) {
    const v = args[i].value;
    if (v.charCodeAt(0) === 45) continue;
    return /^https?:\/\//i.test(v) ? args[i] : null;
  }
  return null;
}

// Applies the kinds above to the rating r of a command (see rateWords).
export function rateKinds(rater, lx, program, prog, args, st, r, out, depth, mark, piped) {
  const set = (sev, why, tok) => {
    if (sev === r.rating && r.reason === why) return;
    r.rating = sev; r.reason = why; r.riskTok = tok || prog; r.flagTok = null; r.notes.length = 0;
  };
  const cmd = r.kindSet === 'unknown' || !r.kindSet ? cmdletOf(program) : null;
  if (cmd && r.kindSet === 'unknown') {
    r.kindSet = null;
    st.piped = piped;
    rateCmdlet(cmd, program, prog, args, r, st);
    if (r.rating === 'block' && st.baseSev === 'block' && r.kindSet === 'unknown' && !piped) runs(st, NOTE_FETCHED, prog);
    return;
  }
  // A runtime started on a URL runs the code it downloads.
  const url = runtimeUrl(program, args);
  if (url) runs(st, `Runs the code at ${url.value}, downloaded as it starts; what it does is not checked here.`, url);
  // Commands handed over as options or operands, rated as commands of their own.
  const handed = handedCommands(lx, program, args, st.assigns);
  for (const h of handed) {
    rateNestedOnce(rater, h.value, h.map, lx, out, depth + 1, mark);
    if (r.rating === 'ok' || (r.kindSet === 'unknown' && !RUNS_OPT[program] && program !== 'parallel')) { r.kindSet = null; set('warn', `${program} runs the command given on this line; its commands are listed separately.`, h.tok); }
  }
  // Database clients given a statement: the SQL is rated.
  const st0 = sqlStatement(program, args);
  if (st0) {
    const res = checkSql(st0.stmt.value);
    const worst = res.findings.find((f) => f.sev === 'block') || res.findings.find((f) => f.sev === 'warn');
    const opt = st0.opt.value.split('=')[0];
    if (res.verdict === 'block') { r.kindSet = 'destructive'; set('block', `The SQL after ${opt} writes: ${worst.why}`, st0.opt); }
    else if (res.verdict === 'ok') { r.kindSet = null; set('ok', `The SQL after ${opt} only reads.`, st0.opt); }
    else set('warn', `The SQL after ${opt} cannot be verified as read-only: ${worst ? worst.why : 'check it in the SQL tab.'}`, st0.opt);
    return;
  }
  if (program === 'sqlite3' || program === 'sqlite') {
    const ops = args.filter((a) => a.value.charCodeAt(0) !== 45);
    if (ops.length >= 2) {
      const res = checkSql(ops[1].value);
      if (res.verdict === 'block') { r.kindSet = 'destructive'; set('block', `The SQL given to ${program} writes: ${res.findings.find((f) => f.sev === 'block').why}`, ops[1]); return; }
      if (res.verdict === 'ok') { r.kindSet = null; set('ok', `The SQL given to ${program} only reads.`, ops[1]); return; }
    }
  }
  if (program === 'sysctl') {
    const w = args.find((a) => a.value.charCodeAt(0) !== 45 && a.value.includes('='));
    if (w) { r.kindSet = null; set('block', `sysctl ${w.value} changes a kernel setting.`, w); return; }
  }
  if (program === 'mongo' || program === 'mongosh') {
    const k = args.findIndex((a) => a.value === '--eval' || a.value === '-eval');
    const js = k >= 0 && k + 1 < args.length ? args[k + 1] : null;
    if (js) {
      if (MONGO_WRITES.test(js.value)) { r.kindSet = 'destructive'; set('block', `The script after --eval changes or deletes data in the database.`, js); return; }
      if (MONGO_READS.test(js.value) && !/[=;]\s*\w+\s*\(|\beval\b/.test(js.value.replace(MONGO_READS_ALL, ''))) { r.kindSet = null; set('ok', 'The script after --eval only reads.', js); return; }
    }
  }
  if (CACHE_CLIS.has(program) && args.some((a) => /^--(scan|bigkeys|memkeys|hotkeys|stat|latency|latency-history)$/.test(a.value))) { r.kindSet = null; set('ok', `${program} only reads and reports.`); return; }
  if (CACHE_CLIS.has(program)) {
    let i = 0;
    while (i < args.length && args[i].value.charCodeAt(0) === 45) i += /^-(h|p|a|n|u|s|-user|-pass)$|^--(tls|cacert|cert|key|user|pass)$/.test(args[i].value) ? 2 : 1;
    const w = i < args.length ? args[i] : null;
    if (w && CACHE_WRITES_RED.test(w.value)) { r.kindSet = 'destructive'; set('block', `${program} ${w.value} deletes or changes data in the cache for every client; there is no undo.`, w); return; }
    if (w && CACHE_READS.test(w.value) && !/^(config|client|script|debug)$/i.test(w.value)) { r.kindSet = null; set('ok', `${program} ${w.value} only reads.`, w); return; }
    if (!w) { set('warn', `${program} opens a session with the cache; what is typed there is not checked here.`); return; }
    set('warn', `${program} ${w.value} changes data in the cache.`, w);
    return;
  }
  // Launchers and scripts of service tools («npx prisma migrate reset»,
  // «python manage.py flush», «php artisan migrate:fresh»): the tool they start.
  let tool = program, targs = args;
  if ((LAUNCHERS.has(program) || RUNTIMES.has(program)) && args.length) {
    const k = args.findIndex((a) => a.value.charCodeAt(0) !== 45);
    const name = k >= 0 ? args[k].value.slice(args[k].value.lastIndexOf('/') + 1) : '';
    if (k >= 0 && (SERVICE_TOOLS.has(name) || SCRIPT_TOOLS.has(name)) && (LAUNCHERS.has(program) || SCRIPT_TOOLS.has(name))) { tool = name; targs = args.slice(k + 1); }
  }
  // Destructive verbs of service tools.
  if (SERVICE_TOOLS.has(tool) || SCRIPT_TOOLS.has(tool) || r.kindSet === 'unknown') {
    const v = serviceVerb(tool, targs);
    if (v && !(r.rating === 'block' && r.kindSet !== 'unknown')) {
      const dry = dryRunFlag(program, args);
      if ((SERVICE_TOOLS.has(tool) || SCRIPT_TOOLS.has(tool)) && !dry) {
        r.kindSet = 'destructive';
        set('block', `"${commandName(tool, targs, v.tok)}" deletes, empties or ends what it names (a server, cluster, app, bucket, database or cache); there is no undo from here.`, v.tok);
      } else if (r.kindSet === 'unknown' && !dry) {
        r.notes.push(`"${v.tok.value}" says it deletes or ends something.`);
      }
      return;
    }
    // Service tools asked only to list, describe or show: they read.
    if (SERVICE_TOOLS.has(tool) && !v && (r.rating === 'warn' || (r.rating === 'block' && (!r.subWord || r.reason.includes('is not in the list'))))) {
      const rd = serviceRead(targs);
      if (rd) { r.kindSet = null; set('ok', `"${commandName(tool, targs, rd)}" only reads.`, rd); }
    }
  }
}

// The tool and its operands up to the word that says what it does
// («doctl compute droplet delete»).
function commandName(tool, args, tok) {
  const parts = [tool];
  for (const a of args) {
    if (a.value.charCodeAt(0) !== 45) parts.push(a.value);
    if (a === tok || parts.length > 6) break;
  }
  return parts.join(' ');
}

const LAUNCHERS = setOf('npx pnpx bunx uvx pipx dotnet');
const SCRIPT_TOOLS = setOf('manage.py artisan console');
const READ_VERB = /^(describe|list|ls|get|show|status|info|logs?|inspect|view|top|version|whoami|explain|cat|head|tail|search|find|check|diff|plan|validate|history|events|browse|query|output|outputs|preview|ps|stats|tree|lint|doctor|graph|providers|current|print-(?:project|account|region)|account|regions|zones|(?:describe|list|get|show)-[a-z0-9-]+)$/i;
const SECRET_WORD = /secret|password|passwd|token|credential|api-?key|private|auth|env|config|decrypt|parameter/i;
// The reading verb of a service tool's command, when nothing among its
// leading operands asks for more.
function serviceRead(args) {
  let found = null;
  let seen = 0;
  for (let i = 0; i < args.length && seen < 4; i++) {
    const v = args[i].value;
    if (v === '--') break;
    if (v.charCodeAt(0) === 45) {
      if (/^--with-decryption$|^--show-secrets?$|^--reveal$|^--decrypt$/.test(v)) return null;
      if (seen === 0 && i + 1 < args.length && !v.includes('=') && args[i + 1].value.charCodeAt(0) !== 45 && /^-[a-zA-Z]$|^--[a-z-]+$/.test(v)) i++;
      continue;
    }
    seen++;
    if (SECRET_WORD.test(v)) return null;
    if (!found && READ_VERB.test(v)) found = args[i];
  }
  return found;
}

function runs(st, note, tok) {
  st.baseSev = 'block';
  if (!st.baseTok || st.baseTok === st.firstWrapper) st.baseTok = tok;
  if (!st.notes.includes(note)) st.notes.unshift(note);
}

// A dry run or check changes nothing, whatever its other flags say: the
// rating of a known program given one is grey (downloaded code and root
// stay as they are).
export function applyDryRun(program, args, r) {
  if ((r.kindSet === 'unknown' && !SERVICE_TOOLS.has(program)) || r.rating === 'ok') return;
  const dry = dryRunFlag(program, args);
  if (!dry) return;
  r.rating = 'ok';
  r.reason = `${dry.value.split('=')[0]} is a dry run: it shows what would happen and changes nothing.`;
  r.notes.length = 0;
  r.riskTok = dry;
  r.flagTok = null;
  r.kindSet = null;
}

// A # after a command on the same line, followed by a separator and a
// command («git status # ; git reset --hard»): bash reads the rest of the
// line as a comment, but interactive zsh (without interactive_comments)
// reads # as a word and runs what follows the separator. That command is
// rated, and the # gets an amber finding saying why. Comment lines and
// ordinary trailing comments are left as they are. Each comment is read
// once.
const AFTER_HASH = /^[^;&|\n]*?(;|&&|\|\||\||&)\s*(?=[A-Za-z0-9_./~$"'({\\[-])/;
export function zshComments(rater, lx, kindComment, findings) {
  const { text, kind, close } = lx;
  let lineHasWord = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10 || c === 13 || c === 0x2028 || c === 0x2029) { lineHasWord = false; continue; }
    if (kind[i] !== kindComment) {
      if (c !== 32 && c !== 9) lineHasWord = true;
      continue;
    }
    const end = close[i] > i ? close[i] : text.length;
    if (lineHasWord) {
      const body = text.slice(i + 1, end);
      const m = AFTER_HASH.exec(body);
      if (m) {
        const at = i + 1 + m[0].length;
        const tail = text.slice(at, end);
        const map = new Array(tail.length);
        for (let k = 0; k < tail.length; k++) map[k] = at + k;
        rater.startCommand(at, end);
        const mark = findings.length;
        const cmd = text.slice(i, end).trim();
        findings.push({
          sev: 'warn', label: '#', why: `Interactive zsh does not read this # as a comment: it runs the command after "${m[1]}" too, which bash would skip. That command is listed separately.`,
          start: i, end, spans: [{ start: i, end }], command: cmd, cmdStart: i, cmdEnd: end, tokenStart: i, tokenEnd: i + 1,
          kind: 'unknown', pipeStart: i, pipeEnd: end, pipeline: cmd,
        });
        rateNestedOnce(rater, tail, map, lx, findings, 0, mark + 1);
        // (a separator inside the comment's prose, «# last ten; see
        // below», counts only when what follows it is red)
        if (/\S/.test(body.slice(0, m[0].lastIndexOf(m[1])))) {
          let red = false;
          for (let k = mark + 1; k < findings.length && !red; k++) red = findings[k].sev === 'block';
          if (!red) { findings.length = mark; i = end - 1; continue; }
        }
        for (let k = mark + 1; k < findings.length; k++) {
          const f = findings[k];
          if (f.pipeStart === undefined) { f.pipeStart = f.cmdStart; f.pipeEnd = f.cmdEnd; f.pipeline = f.command; }
        }
      }
    }
    i = end - 1;
  }
}

// A short command handed over in the script's own text, with no
// substitution in it, is rated once per text: a script that repeats it
// («git -c core.pager=… log» on every line) gets its findings again, moved
// to each place, while the budget allows.
const ONCE_LEN = 256;
function rateNestedOnce(rater, value, map, lx, out, depth, mark) {
  const n = value.length;
  let plain = n > 0 && n <= ONCE_LEN && map.length === n && lx.text === rater.src && !/[$`<>]/.test(value);
  for (let k = 1; plain && k < n; k++) plain = map[k] === map[0] + k;
  if (!plain) { rater.rateNested(value, map, lx, out, depth, mark); return; }
  const at = map[0];
  const memo = rater.onceMemo || (rater.onceMemo = new Map());
  const key = `${depth}:${rater.downloads.size}:${value}`;
  const seen = memo.get(key);
  if (seen !== undefined && rater.budget >= seen.need) {
    rater.budget -= seen.need;
    for (const f of seen.findings) out.push(movedFinding(f, at));
    return;
  }
  const m0 = out.length;
  const b0 = rater.budget;
  const dl = rater.downloads.size;
  const noted = rater.budgetNoted;
  rater.rateNested(value, map, lx, out, depth, mark);
  if (rater.downloads.size !== dl || rater.budgetNoted !== noted || memo.size >= 4096) return;
  const findings = [];
  for (let k = m0; k < out.length; k++) findings.push(movedFinding(out[k], -at));
  memo.set(key, { need: b0 - rater.budget, findings });
}

