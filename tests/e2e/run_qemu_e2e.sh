#!/usr/bin/env bash
# Boots a Debian kernel in QEMU with an emulated parallel port at $378 whose
# output goes to a file, runs the relay test program in it through the ppdev
# and the raw I/O backends, tarnwick-ctl through ppdev, and tarnwickd on
# ppdev with tarnwick-ctl going through it, and compares what the relay board
# saw with what it must have seen.
#
# Usage: run_qemu_e2e.sh PROGRAM CTL SERVICE CACHE_DIR WORK_DIR
#   PROGRAM    the statically linked relay_sequence executable
#   CTL        the statically linked tarnwick-ctl
#   SERVICE    tarnwickd, dynamically linked: its libraries go in with it
#   CACHE_DIR  kept between runs: the kernel and its parport modules
#   WORK_DIR   scratch space for the initramfs, captures and console logs
#
# QEMU's parallel port writes the data byte to its file at every 0-to-1 edge
# of control bit 0 made while control bits 2 and 3 are set: the file holds
# exactly the bytes the relay board latched.
set -Eeuo pipefail
trap 'echo "e2e FAILED: line $LINENO: \"$BASH_COMMAND\" exited with $?" >&2' ERR

if [ $# -ne 5 ]; then
    echo "usage: $0 PROGRAM CTL SERVICE CACHE_DIR WORK_DIR" >&2
    exit 2
fi
program=$1
ctl=$2
service=$3
cache=$4
work=$5
here=$(cd "$(dirname "$0")" && pwd)

# A VM run takes about 6 s under TCG; the limit is for a loaded machine.
vm_timeout=${TARNWICK_E2E_VM_TIMEOUT:-60}

# The operator actions each backend runs after start-up: toggle 1, toggle 3,
# all on, all off, toggle 8.
steps=1,3,on,off,8

fail() {
    echo "e2e FAILED: $*" >&2
    exit 1
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo -n "$@" || fail "'$*' needs root and sudo -n refused; run it once as root"
    else
        fail "'$*' needs root and there is no sudo"
    fi
}

apt_update() {
    echo "e2e: apt-get update"
    as_root apt-get -o DPkg::Lock::Timeout=300 update -q >"$work/apt-update.log" 2>&1 ||
        fail "apt-get update failed ($work/apt-update.log):
$(tail -n 20 "$work/apt-update.log")"
}

is_installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

ensure_packages() {
    local missing=() pkg
    # xz-utils and binutils unpack the kernel and check its boot entry.
    for pkg in qemu-system-x86 busybox-static cpio xz-utils binutils; do
        is_installed "$pkg" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return
    for pkg in "${missing[@]}"; do
        if ! apt-cache show "$pkg" >/dev/null 2>&1; then
            apt_update
            break
        fi
    done
    echo "e2e: installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q \
        --no-install-recommends "${missing[@]}" >"$work/apt-install.log" 2>&1 ||
        fail "apt-get install ${missing[*]} failed ($work/apt-install.log):
$(tail -n 20 "$work/apt-install.log")"
}

# The versioned package behind linux-image-amd64, e.g. linux-image-6.1.0-58-amd64.
# Empty when the package lists do not know it.
kernel_package_name() {
    { apt-cache depends linux-image-amd64 2>/dev/null || true; } |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}

find_module() {
    find "$1/lib/modules" \( -name "$2.ko" -o -name "$2.ko.xz" \) | head -n 1
}

# Under TCG the kernel's own decompressor takes most of a boot; QEMU boots
# the uncompressed kernel directly through its PVH entry instead.
extract_vmlinux() {
    local vmlinuz=$1 out=$2 offset
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || return 1
    xz -dc --single-stream <(tail -c +$((offset + 1)) "$vmlinuz") >"$out" 2>/dev/null || return 1
    # XEN_ELFNOTE_PHYS32_ENTRY, the PVH entry point.
    readelf -n "$out" 2>/dev/null | grep -q 'Unknown note type: (0x00000012)'
}

# download_kernel NAME DIR: fetches the package into DIR.
download_kernel() {
    echo "e2e: downloading $1"
    (cd "$2" && apt-get download -q "$1") >"$work/apt-download.log" 2>&1
}

# unpack_kernel NAME DIR: keeps, in $cache/NAME, only what the VM needs from
# the package in DIR: the kernel and the three parport modules.
unpack_kernel() {
    local name=$1 tmp=$2 deb mod src
    deb=$(ls "$tmp"/*.deb)
    dpkg -x "$deb" "$tmp/root"
    mkdir -p "$tmp/kernel"
    if ! extract_vmlinux "$tmp"/root/boot/vmlinuz-* "$tmp/kernel/boot-image"; then
        echo "e2e: no PVH entry in $name; booting it compressed (slower)"
        cp "$tmp"/root/boot/vmlinuz-* "$tmp/kernel/boot-image"
    fi
    for mod in parport parport_pc ppdev; do
        src=$(find_module "$tmp/root" "$mod")
        [ -n "$src" ] || fail "$name has no $mod module"
        case "$src" in
        # busybox's insmod takes plain modules only.
        *.xz) xz -dc "$src" >"$tmp/kernel/$mod.ko" ;;
        *) cp "$src" "$tmp/kernel/$mod.ko" ;;
        esac
    done
    dpkg-deb -f "$deb" Package Version | tr '\n' ' ' >"$tmp/kernel/package"
    rm -rf "${cache:?}/$name"
    mv "$tmp/kernel" "$cache/$name"
    # The download, and kernels left by earlier runs, are of no further use.
    find "$cache" -mindepth 1 -maxdepth 1 ! -name "$name" -exec rm -rf {} +
}

ensure_kernel() {
    local name
    name=$(kernel_package_name)
    if [ -z "$name" ]; then
        # Without package lists, a kernel fetched earlier is still good.
        kernel_dir=$(find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' | sort | tail -n 1)
        if [ -n "$kernel_dir" ] && [ -f "$kernel_dir/package" ]; then
            return
        fi
        apt_update
        name=$(kernel_package_name)
        [ -n "$name" ] || fail "apt-cache finds no kernel package behind linux-image-amd64"
    fi
    kernel_dir=$cache/$name
    [ -f "$kernel_dir/package" ] && return
    local tmp
    tmp=$(mktemp -d "$cache/fetch.XXXXXX")
    if ! download_kernel "$name" "$tmp"; then
        # The lists may name a kernel that the mirror no longer has.
        apt_update
        name=$(kernel_package_name)
        kernel_dir=$cache/$name
        download_kernel "$name" "$tmp" || fail "apt-get download $name failed:
$(tail -n 20 "$work/apt-download.log")"
    fi
    unpack_kernel "$name" "$tmp"
}

build_initramfs() {
    local root=$work/initramfs
    # busybox-static's: the initramfs has no shared libraries.
    [ -x /bin/busybox ] || fail "/bin/busybox (busybox-static) is missing"
    rm -rf "$root"
    mkdir -p "$root/bin" "$root/lib/modules"
    cp /bin/busybox "$root/bin/busybox"
    cp "$here/vm_init.sh" "$root/init"
    # Without their debug information: the initramfs is unpacked into the
    # VM's memory.
    strip -o "$root/relay_sequence" "$program"
    strip -o "$root/tarnwick-ctl" "$ctl"
    strip -o "$root/tarnwickd" "$service"
    chmod 755 "$root/init" "$root/relay_sequence" "$root/tarnwick-ctl" "$root/tarnwickd"
    # The service's shared libraries (libmosquitto, OpenSSL, libstdc++, ...)
    # and the dynamic loader, at the paths the host's loader found them.
    local library
    for library in $(ldd "$service" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
        mkdir -p "$root$(dirname "$library")"
        cp -L "$library" "$root$library"
    done
    cp "$kernel_dir"/*.ko "$root/lib/modules/"
    (cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"
}

# Seconds since $1 (an $EPOCHREALTIME), to a tenth.
elapsed() {
    local now=${EPOCHREALTIME/./} then=${1/./}
    local tenths=$(((now - then) / 100000))
    echo "$((tenths / 10)).$((tenths % 10))"
}

# The VM's console without carriage returns and terminal control sequences.
console() {
    tr -d '\r' <"$work/$1.log" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\x1bc//g'
}

show_console() {
    echo "---- console of VM '$1' ($work/$1.log) ----"
    console "$1" | tail -n 80
    echo "---- end of console ----"
}

# start_vm PLAN SEED: boots the VM for one plan in the background; its
# console goes to $work/PLAN.log and the parallel port's output to
# $work/PLAN.capture.
declare -A vm_plan_of
start_vm() {
    local plan=$1 seed=$2
    rm -f "$work/$plan".{capture,log,status}
    timeout --kill-after=5 "$vm_timeout" qemu-system-x86_64 \
        -accel tcg -nographic -no-reboot -m 256 -net none \
        -kernel "$kernel_dir/boot-image" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 loglevel=1 panic=-1 tarnwick_plan=$plan tarnwick_seed=$seed tarnwick_steps=$steps" \
        -chardev "file,id=p0,path=$work/$plan.capture" -device isa-parallel,chardev=p0 \
        </dev/null >"$work/$plan.log" 2>&1 &
    vm_plan_of[$!]=$plan
}

# Waits for every VM and writes its exit code and run time to $work/PLAN.status.
wait_vms() {
    local started=$1 pid rc
    while [ ${#vm_plan_of[@]} -gt 0 ]; do
        rc=0
        wait -n -p pid "${!vm_plan_of[@]}" || rc=$?
        echo "$rc $(elapsed "$started")" >"$work/${vm_plan_of[$pid]}.status"
        unset "vm_plan_of[$pid]"
    done
}

# timeout passes the signal on to QEMU.
stop_vms() {
    local pid
    for pid in "${!vm_plan_of[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}

# check_vm_ran PLAN: fails unless the VM ran its init script to the end.
check_vm_ran() {
    local plan=$1 rc seconds
    read -r rc seconds <"$work/$plan.status" || fail "VM '$plan' left no status"
    echo "e2e: VM '$plan' ran $seconds s"
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
        show_console "$plan"
        fail "VM '$plan' did not power off within $vm_timeout s and was killed"
    fi
    if [ "$rc" -ne 0 ]; then
        show_console "$plan"
        fail "qemu-system-x86_64 could not run VM '$plan' (exit $rc); see the console above"
    fi
    if ! console "$plan" | grep -q '^E2E end'; then
        show_console "$plan"
        fail "VM '$plan' stopped before its init script finished"
    fi
}

# field PLAN CASE NAME: what the init script reported as "case CASE NAME=value".
field() {
    console "$1" | sed -n "s/^E2E case $2 $3=//p" | tail -n 1
}

# stream PLAN CASE stdout|stderr: that output of the case, one line per line.
stream() {
    console "$1" | sed -n "s/^E2E case $2 $3: //p"
}

capture_hex() {
    [ -f "$work/$1.capture" ] || return 0
    od -An -v -tx1 "$work/$1.capture" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
}

wrong=0

check_equal() {
    if [ "$2" = "$3" ]; then
        echo "e2e:   ok     $1: $3"
    else
        echo "e2e:   WRONG  $1: expected '$2', got '$3'"
        wrong=$((wrong + 1))
    fi
}

check_mentions() {
    if [[ "$3" == *"$2"* ]]; then
        echo "e2e:   ok     $1 mentions '$2'"
    else
        echo "e2e:   WRONG  $1 does not mention '$2'"
        wrong=$((wrong + 1))
    fi
}

# A case whose binding must fail: exit code 1, the error on stderr naming
# each of the given texts.
check_binding_failure() {
    local plan=$1 name=$2 text
    shift 2
    echo "e2e: case $name"
    check_equal "exit code" 1 "$(field "$plan" "$name" exit)"
    check_equal "stdout" "" "$(stream "$plan" "$name" stdout)"
    text=$(stream "$plan" "$name" stderr)
    echo "e2e:          stderr: $text"
    for needle in "$@"; do
        check_mentions stderr "$needle" "$text"
    done
}

# A case that must run the whole sequence on the given backend.
check_sequence() {
    local plan=$1 name=$2 backend=$3 control_after=$4
    echo "e2e: case $name"
    check_equal "exit code" 0 "$(field "$plan" "$name" exit)"
    check_equal "bound driver" "driver $backend" "$(stream "$plan" "$name" stdout | head -n 1)"
    check_equal "control register after the run" "$control_after" \
        "$(field "$plan" "$name" control-after)"
    stream "$plan" "$name" stdout | sed 's/^/e2e:          /'
    stream "$plan" "$name" stderr | sed 's/^/e2e:          stderr: /'
}

# A tarnwick-ctl case that must succeed and print exactly `expected`.
check_ctl() {
    local plan=$1 name=$2 expected=$3
    echo "e2e: case $name"
    check_equal "exit code" 0 "$(field "$plan" "$name" exit)"
    check_equal "stdout" "$expected" "$(stream "$plan" "$name" stdout)"
    check_equal "stderr" "" "$(stream "$plan" "$name" stderr)"
}

check_capture() {
    echo "e2e: what the relay board latched in VM '$1'"
    # Two spaces in the expectation only set the runs apart.
    check_equal "capture ($work/$1.capture)" "${2//  / }" "$(capture_hex "$1")"
}

mkdir -p "$cache" "$work"
[ -x "$program" ] || fail "test program $program is missing"
[ -x "$ctl" ] || fail "tarnwick-ctl $ctl is missing"
[ -x "$service" ] || fail "tarnwickd $service is missing"
ensure_packages
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"
ensure_kernel
echo "e2e: kernel $(cat "$kernel_dir/package")from $kernel_dir"
build_initramfs

# The seeds stand for whatever relays a previous program left on; each run
# gets its own, so a byte cannot pass for another run's. The two VMs run at
# once, one per core.
trap stop_vms EXIT
vm_started=$EPOCHREALTIME
start_vm rawio 0xA5
start_vm ppdev 0x5A
wait_vms "$vm_started"
check_vm_ran rawio
check_vm_ran ppdev

# Raw I/O, in a VM with no parport module loaded.
check_binding_failure rawio ppdev-no-port \
    "kernel lists no parallel port" "/proc/sys/dev/parport: No such file or directory" \
    "modprobe parport_pc ppdev"
check_binding_failure rawio rawio-unprivileged \
    "ioperm refused access to the port at \$378" "Operation not permitted" "CAP_SYS_RAWIO"
check_sequence rawio rawio rawio df
check_sequence rawio rawio-restart rawio df
# QEMU resets the control register to 0xCC: strobe low, init and select-in
# high. Start-up writes 0xCC | 0xDF = 0xDF, a strobe edge, so the board
# latches the seed the data register still holds. Each later latch writes
# 0xDE then 0xDF and latches the relay byte of that step. The restarted
# program finds the strobe high (0xDF), so its start-up latches nothing. The
# two failed bindings before the first run must have latched nothing.
check_capture rawio "a5 01 05 ff 00 80  01 05 ff 00 80"

# ppdev, in a VM with parport and parport_pc loaded, and ppdev only from the
# second case on.
check_binding_failure ppdev ppdev-unloaded \
    "Cannot open /dev/parport0 for the port at \$378" "No such file or directory" \
    "modprobe ppdev"
check_sequence ppdev ppdev ppdev df
check_sequence ppdev ppdev-restart ppdev df
# parport_pc's probe leaves the control register at 0x0C. Claiming the port
# writes the new ppdev device's initial control byte: 0x0C plus IRQ enable
# (bit 4, since parport0 has IRQ 7 and ppdev takes interrupts), strobe low.
# ppdev reads control from the kernel's copy, bits 0-3 only (0x0C), and the
# driver passes bits 0-3 of start-up's 0xDF, so the kernel writes 0x1F: a
# strobe edge that latches the seed. Each latch then writes 0x1E and 0x1F.
# The restarted program claims the port again, strobe low, so its start-up
# latches the byte the board already holds (0x80) and no relay changes. QEMU
# reads bits 6 and 7 as set, hence 0xDF at the end, as with raw I/O.

# tarnwick-ctl, one process per command, on the port relay_sequence left.
check_ctl ppdev ctl-all-off ""
check_ctl ppdev ctl-on-1 ""
check_ctl ppdev ctl-on-3 ""
check_ctl ppdev ctl-status \
    '{"port":"$378","address":888,"byte":5,"relays":[true,false,true,false,false,false,false,false],"names":[null,null,null,null,null,null,null,null],"on_left_ms":[null,null,null,null,null,null,null,null],"locks":[null,null,null,null,null,null,null,null],"held_by":[null,null,null,null,null,null,null,null]}'
check_ctl ppdev ctl-off-1 ""
check_binding_failure ppdev ctl-busy "tarnwick-ctl: " "/dev/parport0" "held by ppdev0"
check_ctl ppdev ctl-wait ""
check_ctl ppdev ctl-after-holder '{"port":"$378","address":888,"byte":5,"relays":[true,false,true,false,false,false,false,false],"names":[null,null,null,null,null,null,null,null],"on_left_ms":[null,null,null,null,null,null,null,null],"locks":[null,null,null,null,null,null,null,null],"held_by":[null,null,null,null,null,null,null,null]}'
echo "e2e: case ctl-holder"
check_equal "exit code" 0 "$(field ppdev ctl-holder exit)"
check_equal "the port's holder during the busy case" ppdev0 "$(field ppdev ctl-holder active-before)"
check_equal "the port's holder once the holder ended" none "$(field ppdev ctl-holder active-after)"
check_equal "the holder still running when the waiting command ended" no \
    "$(field ppdev ctl-holder running-after-wait)"
# Each ctl command claims the port with the strobe low, and its start-up
# then latches what the data register holds: the byte of the last latch,
# so no relay changes. "all off" then latches 00, "on 1" 01, "on 3" 05,
# "off 1" 04. status only reads: no claim edge, no latch. The holder's pulse
# of relay 2 latches 06 for its 3 s and 04 again; only then does the waiting
# "on 1" get the port and latch 05.

# tarnwickd holds the port; ctl goes through its socket, and claims the port
# itself again once the service has stopped.
echo "e2e: case service"
check_equal "the port's holder while the service runs" ppdev0 "$(field ppdev service active)"
check_ctl ppdev service-ctl-on-2 ""
check_ctl ppdev service-ctl-status \
    '{"port":"$378","address":888,"byte":7,"relays":[true,true,true,false,false,false,false,false],"names":[null,null,null,null,null,null,null,null],"on_left_ms":[null,null,null,null,null,null,null,null],"locks":[null,null,null,null,null,null,null,null],"held_by":[null,null,null,null,null,null,null,null]}'
check_equal "the service's exit code after SIGTERM" 0 "$(field ppdev service exit)"
stream ppdev service log | sed 's/^/e2e:          log: /'
check_equal "the port's holder once the service ended" none "$(field ppdev service active-after)"
check_ctl ppdev service-after-stop \
    '{"port":"$378","address":888,"byte":7,"relays":[true,true,true,false,false,false,false,false],"names":[null,null,null,null,null,null,null,null],"on_left_ms":[null,null,null,null,null,null,null,null],"locks":[null,null,null,null,null,null,null,null],"held_by":[null,null,null,null,null,null,null,null]}'
# The service claims the port with the strobe low and latches nothing until
# ctl's "on 2" comes through its socket: then its set-up latches what the
# data register holds (05) and the command latches 07. status reads only,
# through the service and without it.
check_capture ppdev "5a 01 05 ff 00 80  80 01 05 ff 00 80  80 00  00 01  01 05  05 04  04 06 04  04 05  05 07"

if [ "$wrong" -ne 0 ]; then
    show_console rawio
    show_console ppdev
    fail "$wrong check(s) went wrong; see above"
fi
echo "e2e: all checks passed"
