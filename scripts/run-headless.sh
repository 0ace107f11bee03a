#!/usr/bin/env bash
# Inside Xvfb: a window manager, the app, and a screenshot once it has booted.
set -uo pipefail
build=$1
openbox >/dev/null 2>&1 &
"$build/zelk" &
app=$!
trap 'kill $app 2>/dev/null' INT TERM EXIT

# The number of colours inside the app's window: one while the page has not
# painted yet.
window_colours() {
    local id geo
    id=$(xdotool search --onlyvisible --name '^Zelkwork$' 2>/dev/null | head -1)
    [ -n "$id" ] || { echo 0; return; }
    geo=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null) || { echo 0; return; }
    eval "$geo"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" png:- 2>/dev/null | identify -format '%k' png:- 2>/dev/null || echo 0
}

for _ in $(seq 1 120); do
    sleep 0.5
    kill -0 $app 2>/dev/null || break
    if [ "$(window_colours)" -gt 50 ]; then
        sleep 0.5
        import -window root "$build/screenshot.png" && echo "screenshot: $build/screenshot.png"
        break
    fi
done
wait $app
