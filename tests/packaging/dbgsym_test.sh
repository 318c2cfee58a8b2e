#!/usr/bin/env bash
# The -dbgsym package symbolises tarnwickd: gdb, attached to the packaged
# program running on the simulated board, names tarnwickd's own functions
# with their source lines from the dbgsym's /usr/lib/debug/.build-id files
# alone; without them the stripped program shows neither.
# Usage: dbgsym_test.sh <folder of the built packages>
set -euo pipefail

debs=$1
work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

arch=$(dpkg --print-architecture)
program_deb=$(ls "$debs"/tarnwickd_*_"$arch".deb)
dbgsym_deb=$(ls "$debs"/tarnwickd-dbgsym_*_"$arch".*deb)
dpkg-deb -x "$program_deb" "$work/root"
dpkg-deb -x "$dbgsym_deb" "$work/debug"
program=$work/root/usr/sbin/tarnwickd
build_id=$(readelf -n "$program" | sed -n 's/^ *Build ID: //p')
[ -n "$build_id" ] || fail "tarnwickd has no build ID"
[ -f "$work/debug/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] ||
    fail "the dbgsym package has no file for build ID $build_id"
! readelf -S "$program" | grep -q '\.debug_info' || fail "the packaged tarnwickd is not stripped"

mkdir -p "$work/sockets" "$work/state"
: >"$work/tarnwickd.conf"
LPTIO_DRIVER=sim LPTIO_SIM_FILE="$work/board" TARNWICK_SOCKET_DIR="$work/sockets" \
    "$program" --config "$work/tarnwickd.conf" --state-directory "$work/state" 2>"$work/log" &
pid=$!
for _ in $(seq 1 100); do
    [ -S "$work/sockets/378.sock" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/log" >&2; fail "tarnwickd ended early"; }
    sleep 0.1
done
[ -S "$work/sockets/378.sock" ] || fail "tarnwickd did not open its socket"

# backtrace DEBUG_DIR: the waiting service's backtrace, all threads.
backtrace() {
    gdb -batch -nx -iex "set debug-file-directory $1" -ex 'thread apply all bt' -p "$pid" 2>&1
}
mkdir -p "$work/no-debug"
backtrace "$work/no-debug" >"$work/bare.txt"
backtrace "$work/debug/usr/lib/debug" >"$work/symbolised.txt"
cat "$work/symbolised.txt"
kill -0 "$pid" 2>/dev/null || fail "tarnwickd did not survive gdb"

# The loop's wait, called from main: our own frames with file and line.
for frame in 'tarnwickd::EventLoop::Run' 'main '; do
    grep -E "in ${frame}.* at .*\.cpp:[0-9]+" "$work/symbolised.txt" >/dev/null ||
        fail "no frame of $frame with a source line"
done
grep -Eq ' at [^ ]*tarnwickd/event_loop\.cpp:[0-9]+' "$work/symbolised.txt" ||
    fail "no line of tarnwickd/event_loop.cpp"
! grep -Eq 'tarnwickd::EventLoop::Run|\.cpp:[0-9]+' "$work/bare.txt" ||
    fail "the stripped program shows symbols without the dbgsym: $(cat "$work/bare.txt")"
echo "the dbgsym package symbolised tarnwickd's backtrace"
