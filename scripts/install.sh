#!/usr/bin/env bash
# Installs Zelkwork for this user, in place for the updater: the release
# archive unpacked into the install folder (PREFIX, default
# ~/.local/opt/zelkwork), a desktop entry and the icon under
# ~/.local/share (XDG_DATA_HOME). Run again, it replaces the installed
# release. Interrupted at any point, the previous release stays installed.
#
# usage: install.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-paths.sh

archive=$(bash scripts/install-archive.sh "${1:-build}")
recover_leftovers
if [ -e "$prefix" ] && [ ! -f "$prefix/.zelkwork-root" ]; then
    echo "install: $prefix exists and is not a Zelkwork install folder; nothing was changed" >&2
    exit 1
fi

# Unpack beside the install folder, check the program, then swap it in.
mkdir -p "$parent"
stage=$(mktemp -d "$parent/.zelkwork-install-XXXXXX")
printf '%s' "$name" >"$stage/target"
# On any way out before the swap is over the previous release goes back in
# place; a kill that allows no clean-up leaves it in the staging folder,
# where the next install, update or uninstall finds it.
finish() {
    if [ ! -e "$prefix" ] && [ -d "$stage/previous" ]; then
        mv -T -- "$stage/previous" "$prefix" || return
    fi
    rm -rf -- "$stage"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
tar --extract --gzip --no-same-owner --no-same-permissions --file "$archive" --directory "$stage"
"$stage/zelkwork/bin/zelk" --version >/dev/null
if [ -e "$prefix" ]; then
    mv -T -- "$prefix" "$stage/previous"
fi
mv -T -- "$stage/zelkwork" "$prefix"

install -d -m 0755 "$apps" "$icon_dir"
install -m 0644 icons/app.zelkwork.svg "$icon_file"
tmp_entry=$(mktemp "$apps/.app.zelkwork.desktop.XXXXXX")
cat >"$tmp_entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=Zelkwork
Comment=Local-only data tools and an inbox for AI agents' work
Exec="$prefix/bin/zelk"
TryExec=$prefix/bin/zelk
Icon=app.zelkwork
Terminal=false
Categories=Office;Utility;
StartupNotify=true
ENTRY
chmod 0644 "$tmp_entry"
mv "$tmp_entry" "$desktop_file"
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$apps" 2>/dev/null || true
fi
echo "Installed Zelkwork in $prefix; start it from the desktop's launcher or with $prefix/bin/zelk"
