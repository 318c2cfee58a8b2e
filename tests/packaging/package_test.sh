#!/usr/bin/env bash
# Builds the Debian package, checks its metadata and file list, and starts the
# installed program headless until its window has bound the driver.
# Usage: package_test.sh <build dir>
set -euo pipefail

build_dir=$1
work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
deb=$(find "$work/out" -maxdepth 1 -name 'tarnwick_1.0.0.0_*.deb')
[ -n "$deb" ] || fail "no tarnwick_1.0.0.0_<arch>.deb in $(ls "$work/out")"
[ "$(basename "$deb")" = "tarnwick_1.0.0.0_$(dpkg --print-architecture).deb" ] ||
    fail "unexpected package name $(basename "$deb")"

info=$(dpkg-deb -I "$deb")
echo "$info"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarnwick ] || fail "Package is $(field Package)"
[ "$(field Version)" = 1.0.0.0 ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no long description: $description"
# The package may bring files only: no maintainer scripts that add groups or rules.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
    [ ! -e "$work/control/$script" ] || fail "package carries a $script script"
done

expected="./usr/bin/tarnwick
./usr/share/applications/tarnwick.desktop
./usr/share/doc/tarnwick/README.md
./usr/share/icons/hicolor/128x128/apps/tarnwick.png
./usr/share/icons/hicolor/32x32/apps/tarnwick.png"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$actual" = "$expected" ] || fail "file list differs:
$actual
expected:
$expected"

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/tarnwick.desktop" || fail "desktop entry invalid"
[ "$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/32x32/apps/tarnwick.png")" = 32x32 ] ||
    fail "32x32 icon has another size"

trace="$work/trace"
QT_QPA_PLATFORM=offscreen LPTIO_DRIVER=sim LPTIO_TRACE="$trace" "$root/usr/bin/tarnwick" \
    >"$work/stdout" 2>"$work/stderr" &
pid=$!
# The window's start-up initialises the control register: a read and a write.
for _ in $(seq 1 100); do
    if [ -s "$trace" ] && [ "$(wc -l <"$trace")" -ge 2 ]; then
        break
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$work/stderr" >&2; fail "tarnwick ended early"; }
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null || { cat "$work/stderr" >&2; fail "tarnwick ended early"; }
awk '{print $2, $3}' "$trace" | head -2 | tr '\n' ' ' | grep -q '^R 0x037A W 0x037A $' ||
    fail "installed tarnwick did not initialise the port: $(cat "$trace")"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "package $(basename "$deb") passed"
