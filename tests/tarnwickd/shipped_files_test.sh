#!/usr/bin/env bash
# The units, as an install writes them, start the program where that install
# puts it, pass systemd-analyze verify and security, and keep the facts that
# make them work on a real PC; the man page is clean groff, and the example
# config is one the bridge accepts and holds no secret.
# Usage: shipped_files_test.sh SOURCE_DIR BINARY BUILD_DIR
set -euo pipefail
source_dir=$1
binary=$2
build_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

groff -man -ww -z "$source_dir/tarnwickd.8"

# make install's prefix: the units must name /usr/local/sbin, not the
# package's /usr/sbin.
DESTDIR="$work/root" cmake --install "$build_dir" --component tarnwickd --prefix /usr/local \
    >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
units=$work/root/usr/local/lib/systemd/system
[ -x "$work/root/usr/local/sbin/tarnwickd" ] || fail "no /usr/local/sbin/tarnwickd"
grep -qx 'ExecStart=/usr/local/sbin/tarnwickd' "$units/tarnwickd.service" ||
    fail "tarnwickd.service: $(grep ExecStart "$units/tarnwickd.service")"
# The instance names the port, and its own config file.
grep -qx 'ExecStart=/usr/local/sbin/tarnwickd --config /etc/tarnwick/tarnwickd@%i.conf --port 0x%i' \
    "$units/tarnwickd@.service" || fail "tarnwickd@.service: $(grep ExecStart "$units/tarnwickd@.service")"
# The failsafe takes the options of ExecStart, which name the port and the
# state folder.
failsafe=/usr/local/libexec/tarnwick/tarnwickd-failsafe
[ -x "$work/root$failsafe" ] || fail "no $failsafe"
grep -qx "ExecStopPost=$failsafe" "$units/tarnwickd.service" ||
    fail "tarnwickd.service: $(grep ExecStopPost "$units/tarnwickd.service")"
grep -qx "ExecStopPost=$failsafe --config /etc/tarnwick/tarnwickd@%i.conf --port 0x%i" \
    "$units/tarnwickd@.service" || fail "tarnwickd@.service: $(grep ExecStopPost "$units/tarnwickd@.service")"
# systemd loads the modules at boot from /usr/local/lib/modules-load.d too
# (the packaging folder installs the file, in builds with the window).
if [ -d "$build_dir/packaging" ]; then
    modules=$work/root/usr/local/lib/modules-load.d/tarnwickd.conf
    [ "$(grep -v '^#' "$modules" 2>/dev/null)" = "parport_pc
ppdev" ] || fail "$modules does not load parport_pc and ppdev"
fi

[ "$(grep -v '^#' "$work/root/usr/local/lib/tmpfiles.d/tarnwickd.conf")" = \
    'd /run/tarnwick 2770 root lp -' ] || fail "tmpfiles.d does not make /run/tarnwick for lp"

# Both units are one service but for the port: the rest is the same.
directives() {
    grep -v '^#' "$1" | grep -v -e '^Description=' -e '^ExecStart=' -e '^ExecStopPost=' -e '^$'
}
diff <(directives "$units/tarnwickd.service") <(directives "$units/tarnwickd@.service") ||
    fail "tarnwickd.service and tarnwickd@.service differ in more than Description and their programs' options"

check_unit() {
    local unit=$1
    grep -qx 'DynamicUser=yes' "$unit" || fail "$unit: no DynamicUser"
    # One name, one dynamic UID for every instance.
    grep -qx 'User=tarnwickd' "$unit" || fail "$unit: not User=tarnwickd"
    # The sockets' folder is tmpfiles.d's: a RuntimeDirectory= would go when
    # one instance stops, or, preserved, move below /run/private.
    grep -qx 'ReadWritePaths=/run/tarnwick' "$unit" || fail "$unit: /run/tarnwick is not writable"
    ! grep -q '^RuntimeDirectory' "$unit" || fail "$unit: a RuntimeDirectory"
    # The bound markers the failsafe needs; per port, so one folder for all.
    grep -qx 'StateDirectory=tarnwick' "$unit" || fail "$unit: not StateDirectory=tarnwick"
    grep -qx 'SupplementaryGroups=lp' "$unit" || fail "$unit: not in lp"
    grep -qx 'DevicePolicy=closed' "$unit" || fail "$unit: no DevicePolicy=closed"
    # The device group is ppdev's (/proc/devices), not "parport".
    grep -qx 'DeviceAllow=char-ppdev rw' "$unit" || fail "$unit: not DeviceAllow=char-ppdev rw"
    # The binder lists /proc/sys/dev/parport, which ProcSubset=pid would hide.
    ! grep -q '^ProcSubset=pid' "$unit" || fail "$unit: ProcSubset=pid hides /proc/sys/dev/parport"
    grep -q '^Wants=.*modprobe@parport_pc.service.*modprobe@ppdev.service' "$unit" ||
        fail "$unit: does not want the modules"
    grep -q '^After=.*modprobe@parport_pc.service.*modprobe@ppdev.service' "$unit" ||
        fail "$unit: not ordered after the modules"
    # Only a configuration error (exit 78, EX_CONFIG) is kept from restarting;
    # a port that cannot be used yet (exit 1) is retried without a limit.
    grep -qx 'Restart=on-failure' "$unit" || fail "$unit: not Restart=on-failure"
    grep -qx 'RestartPreventExitStatus=78' "$unit" || fail "$unit: not RestartPreventExitStatus=78"
    # Ready once served, and reloaded by a command that waits.
    grep -qx 'Type=notify' "$unit" || fail "$unit: not Type=notify"
    grep -q '^ExecReload=.* --reload \$MAINPID$' "$unit" || fail "$unit: no ExecReload with --reload"
    sed -n '/^\[Unit\]/,/^\[/p' "$unit" | grep -qx 'StartLimitIntervalSec=0' ||
        fail "$unit: retries are limited ([Unit] StartLimitIntervalSec=0 missing)"
}
check_unit "$units/tarnwickd.service"
check_unit "$units/tarnwickd@.service"

if ! command -v systemd-analyze >/dev/null; then
    echo "########################################################################"
    echo "# systemd-analyze is missing: the units were NOT verified.            #"
    echo "########################################################################"
else
    # verify needs the programs to exist; point it at the binary just built
    # and the failsafe just installed. The template is verified as the
    # instance for $278.
    mkdir "$work/verify"
    programs="s|^\(Exec[A-Za-z]*\)=/usr/local/sbin/tarnwickd|\1=$binary|; s|=$failsafe|=$work/root$failsafe|"
    sed "$programs" "$units/tarnwickd.service" >"$work/verify/tarnwickd.service"
    sed "$programs" "$units/tarnwickd@.service" >"$work/verify/tarnwickd@278.service"
    for unit in tarnwickd.service tarnwickd@278.service; do
        systemd-analyze verify --man=no "$work/verify/$unit" 2>"$work/verify.log" ||
            { cat "$work/verify.log" >&2; fail "systemd-analyze verify rejects $unit"; }
        # systemd's warnings (an unknown key, a key in the wrong section) do
        # not fail verify.
        [ ! -s "$work/verify.log" ] || { cat "$work/verify.log" >&2; fail "$unit: warnings"; }
        systemd-analyze security --offline=yes "$work/verify/$unit" >"$work/security.log" 2>&1 || true
        score=$(sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\).*/\1/p' "$work/security.log")
        [ -n "$score" ] || { cat "$work/security.log" >&2; fail "no security score for $unit"; }
        echo "systemd-analyze security: $unit $score"
        awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "$unit: exposure $score is above 2.0"
    done
fi

if grep -Eiq '^[[:space:]]*#?[[:space:]]*password[[:space:]]*=' "$source_dir/tarnwickd.conf"; then
    echo "tarnwickd.conf must hold no password line" >&2
    exit 1
fi
# Every commented example line is a key the bridge takes: uncommented, the
# file must get past option reading (the run then fails on the port). The
# examples that name files which are not here, and the HTTP door, which
# would listen, are left out.
sed -n 's/^# \([a-z.0-9-]* = .*\)$/\1/p' "$source_dir/tarnwickd.conf" |
    grep -v '^broker = mqtts' | grep -v '^\(cafile\|certfile\|keyfile\|username\|password-file\) ' |
    grep -v '^http-' >"$work/tarnwickd.conf"
set +e
LPTIO_DRIVER=ppdev LPTIO_MAP=378=/nonexistent/parport "$binary" --config "$work/tarnwickd.conf" \
    >"$work/out" 2>&1
status=$?
set -e
if grep -q "Try 'tarnwickd --help'" "$work/out"; then
    echo "the example config is refused:" >&2
    cat "$work/out" >&2
    exit 1
fi
if [ "$status" -ne 1 ]; then
    echo "a bridge that finds no port must exit 1 (retried by the unit), not $status:" >&2
    cat "$work/out" >&2
    exit 1
fi
echo "shipped files OK (exit 1 of the bridge, which found no port)"
