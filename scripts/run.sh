#!/usr/bin/env bash
# Starts the app; with no X display (a Wayland-only session included: the app
# speaks X11), under Xvfb, saving a screenshot of the screen to
# build/screenshot.png once the page has booted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -n "${DISPLAY:-}" ]; then
    exec "$build/zelk"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" bash scripts/run-headless.sh "$build"
