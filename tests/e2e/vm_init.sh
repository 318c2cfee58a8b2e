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

# The port's holder as the kernel names it, "none" when it is free.
active_device() {
    cat /proc/sys/dev/parport/parport0/devices/active 2>/dev/null
}

# tarnwick-ctl through ppdev, one process per command, then busy while a
# second ppdev user (a ctl pulse) holds the port, and a command that waits
# for that holder to end.
run_ctl_cases() {
    export LPTIO_DRIVER=ppdev
    run_case ctl-all-off /tarnwick-ctl --quiet all off
    run_case ctl-on-1 /tarnwick-ctl --quiet on 1
    run_case ctl-on-3 /tarnwick-ctl --quiet on 3
    run_case ctl-status /tarnwick-ctl --json status
    # Relay 1 off, so that the waiting "on 1" latches a byte of its own.
    run_case ctl-off-1 /tarnwick-ctl --quiet off 1
    # Its exit code is kept in a file that exists only once it has ended.
    {
        /tarnwick-ctl --quiet pulse 2 3s >/tmp/holder.out 2>/tmp/holder.err
        echo $? >/tmp/holder.rc
    } &
    holder=$!
    tries=0
    while [ "$(active_device)" = none ] && [ $tries -lt 100 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    report "case ctl-holder active-before=$(active_device)"
    run_case ctl-busy /tarnwick-ctl --json status
    run_case ctl-wait /tarnwick-ctl --quiet --wait 20 on 1
    # Whether the holder had ended by the time the waiting command did.
    if [ -f /tmp/holder.rc ]; then
        report "case ctl-holder running-after-wait=no"
    else
        report "case ctl-holder running-after-wait=yes"
    fi
    wait $holder
    report "case ctl-holder exit=$(cat /tmp/holder.rc)"
    sed "s/^/E2E case ctl-holder stderr: /" /tmp/holder.err
    report "case ctl-holder active-after=$(active_device)"
    run_case ctl-after-holder /tarnwick-ctl --json status
    unset LPTIO_DRIVER
}

# tarnwickd on ppdev, without a broker; tarnwick-ctl goes through its
# socket, then claims the port itself once the service has stopped.
run_service_cases() {
    export LPTIO_DRIVER=ppdev TARNWICK_SOCKET_DIR=/tmp/run
    /tarnwickd >/tmp/service.log 2>&1 &
    service=$!
    # The socket listens before the port is bound; the start line comes once
    # the port is the service's.
    tries=0
    while ! grep -q '^start: ' /tmp/service.log && [ $tries -lt 200 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    [ -S /tmp/run/378.sock ] || report "case service no-socket"
    report "case service active=$(active_device)"
    run_case service-ctl-on-2 /tarnwick-ctl --quiet on 2
    run_case service-ctl-status /tarnwick-ctl --json status
    kill -TERM $service
    wait $service
    report "case service exit=$?"
    sed "s/^/E2E case service log: /" /tmp/service.log
    report "case service active-after=$(active_device)"
    run_case service-after-stop /tarnwick-ctl --json status
    unset LPTIO_DRIVER TARNWICK_SOCKET_DIR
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
    run_ctl_cases
    run_service_cases
    ;;
*)
    report "unknown plan '$plan'"
    ;;
esac

dmesg | grep -iE 'parport|ppdev' | sed 's/^/E2E dmesg: /'
report end
sync
poweroff -f
