#!/usr/bin/env bash
# Inside Xvfb: a window manager, the app, and a screenshot once it has booted.
set -uo pipefail
build=$1
openbox >/dev/null 2>&1 &
"$build/zelk" &
app=$!
trap 'kill $app 2>/dev/null' INT TERM EXIT
for _ in $(seq 1 60); do
    sleep 0.5
    if xdotool search --name '^Zelkwork$' >/dev/null 2>&1; then
        sleep 2
        import -window root "$build/screenshot.png" && echo "screenshot: $build/screenshot.png"
        break
    fi
done
wait $app
