#!/bin/sh
# Runs a command on its own Xvfb display, with no window manager and Qt's X11
# platform: what a kiosk session or a bare remote X server gives a program.
# Usage: run_on_xvfb.sh COMMAND [ARGS...]
set -eu

command -v Xvfb >/dev/null || { echo "run_on_xvfb.sh: Xvfb is missing; tools/install-deps.sh test installs it" >&2; exit 1; }

folder=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$folder"
}
trap cleanup EXIT INT TERM

# -displayfd: Xvfb picks a free display and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" 2>"$folder/log" &
server=$!
tries=0
while [ ! -s "$folder/display" ]; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 100 ]; then
        echo "run_on_xvfb.sh: Xvfb did not start:" >&2
        cat "$folder/log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done

status=0
DISPLAY=":$(cat "$folder/display")" QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
