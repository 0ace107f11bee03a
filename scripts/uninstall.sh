#!/usr/bin/env bash
# Removes what `make install` put in place: the install folder (only when
# it carries the Zelkwork marker), what an interrupted install or update
# left beside it, and the desktop entry and the icon while the entry starts
# this install (another install may have taken it over since), with the
# folders that held them once they are empty. Your Inbox, settings and
# window state are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-paths.sh

if [ -e "$prefix" ] && [ ! -f "$prefix/.zelkwork-root" ]; then
    echo "uninstall: $prefix is not a Zelkwork install folder; it was left alone" >&2
    exit 1
fi
recover_leftovers
rm -rf -- "$prefix"
remove_empty_folders "$parent"

if entry_is_ours; then
    rm -f -- "$desktop_file" "$icon_file"
    # The desktop database's cache describes the entries of the folder; with
    # none left it goes too, else it is brought up to date.
    if ! compgen -G "$apps/*.desktop" >/dev/null; then
        rm -f -- "$apps/mimeinfo.cache"
    elif command -v update-desktop-database >/dev/null; then
        update-desktop-database -q "$apps" 2>/dev/null || true
    fi
    remove_empty_folders "$apps"
    remove_empty_folders "$icon_dir"
elif [ -f "$desktop_file" ]; then
    echo "uninstall: the desktop entry starts another install of Zelkwork; it was left in place" >&2
fi
echo "Removed Zelkwork from $prefix"
