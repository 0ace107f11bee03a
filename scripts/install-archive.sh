#!/usr/bin/env bash
# Builds the release archive from a build folder, in the format the updater
# installs: a .tar.gz with one folder "zelkwork/" holding bin/zelk (mode
# 0755), the marker .zelkwork-root and the icons, folders and regular files
# only. Prints the archive's path.
#
# usage: install-archive.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$build/zelk
[ -x "$program" ] || { echo "install: no program at $program; run make build first" >&2; exit 1; }
version=$("$program" --version | sed -n 's/^Zelkwork \([^ ]*\)$/\1/p')
[ -n "$version" ] || { echo "install: $program does not answer --version" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/zelkwork
install -d -m 0755 "$top" "$top/bin" "$top/share/icons/hicolor/scalable/apps"
install -m 0755 "$program" "$top/bin/zelk"
install -m 0644 /dev/null "$top/.zelkwork-root"
install -m 0644 icons/app.zelkwork.svg "$top/share/icons/hicolor/scalable/apps/app.zelkwork.svg"

mkdir -p "$build/release"
archive=$build/release/zelkwork-$version-linux-$(uname -m).tar.gz
tar --create --gzip --format=pax --owner=0 --group=0 --numeric-owner --sort=name \
    --mtime=@0 --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    --file "$archive" --directory "$stage" zelkwork
echo "$archive"
