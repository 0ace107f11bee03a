// Terminal rule table: what each program and subcommand does, by the
// severity of its worst effect. Pure data; see engines/prerun.js.

const RB = (why, flags) => (flags ? { sev: 'block', why, flags } : { sev: 'block', why });
const RW = (why, flags) => (flags ? { sev: 'warn', why, flags } : { sev: 'warn', why });
const ROK = (why, flags) => {
  const r = { sev: 'ok', why: why || 'Reads only.' };
  if (flags) r.flags = flags;
  return r;
};

// An ok flag that makes the whole command a dry run, whatever else is given
// («git clean -fdn» deletes nothing).
const RDRY = (why) => ({ sev: 'ok', why, dry: true });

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

export const SHELL_RULES = Object.create(null);
for (const p of ('ls ll dir cat less more head tail wc pwd stat file tree du df grep rg egrep fgrep ag fd which whereis type echo printf date whoami id uname env printenv man help true false sleep diff cmp md5sum sha256sum uniq cut awk tr jq xxd hexdump basename dirname realpath readlink ps top htop lsof netstat ss ping nslookup dig host uptime free nproc lscpu nvidia_smi nvidia-smi pushd popd').split(' ')) SHELL_RULES[p] = ROK();
// Common system tools that only report (the ones that can change something
// are listed below with the flags that do).
for (const p of ('vmstat iostat mpstat pidstat sar lsblk blkid lshw lspci lsusb lsmod last lastlog w who groups getent pgrep pidof pstree iotop iftop nethogs nload btop glances findmnt locale getconf zcat zless zgrep bzcat xzcat strings od nm ldd objdump readelf sha1sum sha512sum b2sum cksum column paste join comm nl fold fmt rev tac seq expr cal tty arch lsb_release sw_vers traceroute tracepath mtr whois arp bat tldr apropos whatis info lsattr getfacl numfmt ipcs lslocks lsns lscpu lsipc lsmem dstat atop ncal hostname tput').split(' ')) SHELL_RULES[p] = ROK();
SHELL_RULES.journalctl = ROK('Reads the system journal.', {
  '--vacuum-size': RB('journalctl --vacuum-size deletes old journal files.'), '--vacuum-time': RB('journalctl --vacuum-time deletes old journal files.'),
  '--vacuum-files': RB('journalctl --vacuum-files deletes old journal files.'), '--rotate': RW('journalctl --rotate starts new journal files.'),
  '--flush': RW('journalctl --flush moves the journal to disk.'), '--relinquish-var': RW('Changes where the journal is written.'),
});
SHELL_RULES.dmesg = ROK('Reads the kernel messages.', { '-c': RB('dmesg -c clears the kernel messages after printing them.'), '-C': RB('dmesg -C clears the kernel messages.'), '--clear': RB('dmesg -C clears the kernel messages.'), '--read-clear': RB('dmesg -c clears the kernel messages after printing them.'), '-n': RW('dmesg -n changes the console log level.') });
SHELL_RULES.sysctl = ROK('Reads kernel settings.', { '-w': RB('sysctl -w changes a kernel setting.'), '--write': RB('sysctl -w changes a kernel setting.'), '-p': RB('sysctl -p loads kernel settings from a file.'), '--load': RB('sysctl -p loads kernel settings from a file.'), '--system': RB('sysctl --system loads kernel settings from every file.') });
SHELL_RULES.hostnamectl = ROK('Reads the host name settings.', { 'set-hostname': RB('Changes the host name of this computer.'), hostname: RW('Sets the host name when a name follows.'), 'set-chassis': RW('Changes a host setting.'), 'set-icon-name': RW('Changes a host setting.'), 'set-deployment': RW('Changes a host setting.'), 'set-location': RW('Changes a host setting.'), status: ROK() });
SHELL_RULES.timedatectl = ROK('Reads the clock settings.', { 'set-time': RB('Sets the system clock.'), 'set-timezone': RW('Changes the time zone.'), 'set-ntp': RW('Changes time synchronisation.'), 'set-local-rtc': RW('Changes how the hardware clock is read.'), status: ROK(), 'list-timezones': ROK(), 'show': ROK(), 'timesync-status': ROK() });
SHELL_RULES.ip = ROK('Shows network settings.', {
  addr: ROK('Shows addresses unless add, del or flush follows.', { add: RB('Changes the network addresses of this computer.'), del: RB('Removes a network address.'), delete: RB('Removes a network address.'), flush: RB('Removes every address of the interface.'), change: RB('Changes a network address.'), replace: RB('Changes a network address.') }),
  address: ROK('Shows addresses unless add, del or flush follows.', { add: RB('Changes the network addresses of this computer.'), del: RB('Removes a network address.'), flush: RB('Removes every address of the interface.') }),
  a: ROK(), r: ROK(), l: ROK(), n: ROK(), neigh: ROK('Shows neighbours unless add, del or flush follows.', { add: RW('Adds a neighbour entry.'), del: RB('Removes a neighbour entry.'), flush: RB('Removes neighbour entries.') }),
  route: ROK('Shows routes unless add, del or flush follows.', { add: RB('Changes the routing table.'), del: RB('Removes a route.'), delete: RB('Removes a route.'), flush: RB('Removes routes.'), change: RB('Changes a route.'), replace: RB('Changes a route.') }),
  link: ROK('Shows interfaces unless set, add or del follows.', { set: RB('Changes a network interface (it can cut this computer off the network).'), add: RW('Adds a network interface.'), del: RB('Removes a network interface.'), delete: RB('Removes a network interface.') }),
  rule: ROK(), '-s': ROK(), '-br': ROK(), '-c': ROK(), '-4': ROK(), '-6': ROK(), '-j': ROK(),
});
SHELL_RULES.dropdb = RB('Deletes a PostgreSQL database and everything in it.');
SHELL_RULES.dropuser = RB('Deletes a PostgreSQL role.');
SHELL_RULES.createdb = RW('Creates a PostgreSQL database.');
// Formatters that rewrite files unless asked only to check.
for (const p of ['black', 'isort', 'ruff', 'gofmt', 'rustfmt', 'clang-format', 'autopep8', 'yapf', 'stylua', 'shfmt']) {
  SHELL_RULES[p] = RW('Reformats source files in place.', { '--check': RDRY('Only checks the formatting; changes nothing.'), '--diff': RDRY('Only shows the changes it would make.'), '-l': RDRY('Only lists the files it would change.'), '-d': RDRY('Only shows the changes it would make.'), '--dry-run': RDRY('Only shows the changes it would make.') });
}
// fd runs a command on each match with -x or -X; the command is rated too.
SHELL_RULES.fd = ROK(undefined, {
  '-x': RW('fd -x runs a command on each match; the command is rated separately.'), '--exec': RW('fd --exec runs a command on each match; the command is rated separately.'),
  '-X': RW('fd -X runs a command on all matches; the command is rated separately.'), '--exec-batch': RW('fd --exec-batch runs a command on all matches; the command is rated separately.'),
});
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
    '-okdir': RW('find -okdir runs a command on each match, prompting first.'),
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
    '-n': RDRY('git clean -n only lists what would be deleted.'), '--dry-run': RDRY('git clean --dry-run only lists what would be deleted.'),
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
