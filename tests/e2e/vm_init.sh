#!/bin/busybox sh
# PID 1 of the test VM. Runs the cases of one plan, reports each on the serial
# console as "E2E ..." lines for the host to parse, then powers off. The host
# compares what the relay board saw (QEMU's capture of the parallel port)
# with what it expects. The kernel command line carries
#   tarnwick_plan=rawio|ppdev   which cases to run
#   tarnwick_seed=N             what the data register holds before the program starts
#   tarnwick_steps=A,B,...      the operator actions of relay_sequence
# $steps is meant to split into one argument per action.
# shellcheck shell=dash disable=SC2086

/bin/busybox mkdir -p /proc /sys /dev /tmp /etc
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo 'root:x:0:0::/:/bin/sh' >/etc/passwd
echo 'nobody:x:65534:65534::/:/bin/sh' >>/etc/passwd
echo 'root:x:0:' >/etc/group
echo 'nogroup:x:65534:' >>/etc/group

# Registers of the port at $378, reached through /dev/port so that the checks
# do not depend on the driver under test.
DATA=888
CONTROL=890

report() { echo "E2E $*"; }

cmdline_value() {
    tr ' ' '\n' </proc/cmdline | sed -n "s/^$1=//p"
}

port_read() {
    dd if=/dev/port bs=1 skip="$1" count=1 2>/dev/null | od -An -tx1 | tr -d ' \n'
}

port_write() {
    printf '%b' "\\0$(printf %o "$2")" | dd of=/dev/port bs=1 seek="$1" count=1 conv=notrunc 2>/dev/null
}

# run_case NAME COMMAND...: runs one case and reports how it went.
run_case() {
    name=$1
    shift
    report "case $name control-before=$(port_read $CONTROL)"
    "$@" >/tmp/out 2>/tmp/err
    rc=$?
    sed "s/^/E2E case $name stdout: /" /tmp/out
    sed "s/^/E2E case $name stderr: /" /tmp/err
    report "case $name control-after=$(port_read $CONTROL)"
    report "case $name exit=$rc"
}

load_module() {
    if insmod "/lib/modules/$1.ko"; then
        report "module $1 loaded"
    else
        report "module $1 failed"
    fi
}

plan=$(cmdline_value tarnwick_plan)
seed=$(cmdline_value tarnwick_seed)
steps=$(cmdline_value tarnwick_steps | tr ',' ' ')
report "begin plan=$plan seed=$seed steps=$steps"

case "$plan" in
rawio)
    # No parport module is loaded, and the port is as QEMU reset it.
    run_case ppdev-no-port env LPTIO_DRIVER=ppdev /relay_sequence $steps
    run_case rawio-unprivileged su -s /bin/sh -c "LPTIO_DRIVER=rawio /relay_sequence $steps" nobody
    # What the board held before the program started.
    port_write $DATA "$seed"
    run_case rawio env LPTIO_DRIVER=rawio /relay_sequence $steps
    run_case rawio-restart env LPTIO_DRIVER=rawio /relay_sequence $steps
    ;;
ppdev)
    load_module parport
    load_module parport_pc
    run_case ppdev-unloaded env LPTIO_DRIVER=ppdev /relay_sequence $steps
    load_module ppdev
    port_write $DATA "$seed"
    run_case ppdev env LPTIO_DRIVER=ppdev /relay_sequence $steps
    run_case ppdev-restart env LPTIO_DRIVER=ppdev /relay_sequence $steps
    ;;
*)
    report "unknown plan '$plan'"
    ;;
esac

dmesg | grep -iE 'parport|ppdev' | sed 's/^/E2E dmesg: /'
report end
sync
poweroff -f
