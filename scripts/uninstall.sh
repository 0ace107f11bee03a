#!/usr/bin/env bash
# Removes what `make install` put in place: the install folder (only when
# it carries the Zelkwork marker), the desktop entry and the icon. Your
# Inbox, settings and window state are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-paths.sh

if [ -e "$prefix" ]; then
    if [ ! -f "$prefix/.zelkwork-root" ]; then
        echo "uninstall: $prefix is not a Zelkwork install folder; it was left alone" >&2
        exit 1
    fi
    rm -rf -- "$prefix"
fi
rm -f -- "$desktop_file" "$icon_file"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps" 2>/dev/null || true
echo "Removed Zelkwork from $prefix"
