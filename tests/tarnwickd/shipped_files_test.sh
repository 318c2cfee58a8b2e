#!/usr/bin/env bash
# The unit passes systemd-analyze verify, the man page is clean groff, and
# the example config is one the bridge accepts and holds no secret.
set -euo pipefail
source_dir=$1
binary=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

groff -man -ww -z "$source_dir/tarnwickd.8"

if ! command -v systemd-analyze >/dev/null; then
    echo "########################################################################"
    echo "# systemd-analyze is missing: tarnwickd.service was NOT verified.  #"
    echo "########################################################################"
else
    # verify needs ExecStart to exist; point it at the binary just built.
    sed "s|^ExecStart=/usr/sbin/tarnwickd|ExecStart=$binary|" \
        "$source_dir/tarnwickd.service" >"$work/tarnwickd.service"
    systemd-analyze verify --man=no "$work/tarnwickd.service"
    grep -qx 'DynamicUser=yes' "$work/tarnwickd.service"
    grep -qx 'SupplementaryGroups=lp' "$work/tarnwickd.service"
    # ProtectSystem=strict leaves /run read only but for the unit's own folder,
    # where the control socket goes.
    grep -qx 'RuntimeDirectory=tarnwick' "$work/tarnwickd.service"
    grep -qx 'DevicePolicy=closed' "$work/tarnwickd.service"
    # The device group is ppdev's (/proc/devices), not "parport".
    grep -qx 'DeviceAllow=char-ppdev rw' "$work/tarnwickd.service"
    # The binder lists /proc/sys/dev/parport, which ProcSubset=pid would hide.
    ! grep -q '^ProcSubset=pid' "$work/tarnwickd.service"
    grep -q '^Wants=.*modprobe@parport_pc.service.*modprobe@ppdev.service' \
        "$work/tarnwickd.service"
    grep -q '^After=.*modprobe@parport_pc.service.*modprobe@ppdev.service' \
        "$work/tarnwickd.service"
    # Only a configuration error (exit 3) is kept from restarting; a port that
    # cannot be used yet (exit 1) is retried.
    grep -qx 'RestartPreventExitStatus=3' "$work/tarnwickd.service"
fi

if grep -Eiq '^[[:space:]]*#?[[:space:]]*password[[:space:]]*=' "$source_dir/tarnwickd.conf"; then
    echo "tarnwickd.conf must hold no password line" >&2
    exit 1
fi
# Every commented example line is a key the bridge takes: uncommented, the
# file must get past option reading (the run then fails on the port).
sed -n 's/^# \([a-z.0-9-]* = .*\)$/\1/p' "$source_dir/tarnwickd.conf" |
    grep -v '^broker = mqtts' | grep -v '^\(cafile\|certfile\|keyfile\|username\|password-file\) ' \
        >"$work/tarnwickd.conf"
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
