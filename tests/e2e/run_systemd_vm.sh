#!/usr/bin/env bash
# Deploys the freshly built packages the way a Debian 12 user does, on a
# Debian 12 userland with systemd as PID 1, in QEMU with the Debian kernel and
# emulated parallel ports at $378 and $278 whose latched bytes go to files on
# this host. systemd_vm_checks.sh runs inside (apt install, enable, MQTT, the
# socket, a second instance, reboot, remove, purge) and reports on the serial
# console; this script then checks what the two boards latched.
#
# Usage: run_systemd_vm.sh DEBS_DIR CACHE_DIR WORK_DIR [autopkgtest]
#   DEBS_DIR   the packages packaging/build-debs.sh made, and its deb-src/
#   CACHE_DIR  kept between runs: the kernel, the userland, downloaded packages
#   WORK_DIR   scratch space: the VM's disks, console log and captures
#
# The userland comes from Debian's packages (mmdebstrap, from the mirror in
# this machine's apt configuration) and is cached under a key of its recipe
# and the kernel. The VM has no network: the packages' dependencies come from
# a local apt repository that apt on this host prepares for the userland.
# With "autopkgtest", the VM runs the packages' autopkgtests with
# autopkgtest's null runner instead (tests/packaging/autopkgtest_vm.sh): the
# disposable VM is its testbed, the build machine stays untouched.
set -Eeuo pipefail
trap 'echo "systemd VM FAILED: line $LINENO: \"$BASH_COMMAND\" exited with $?" >&2' ERR

if [ $# -lt 3 ] || [ $# -gt 4 ] || { [ $# -eq 4 ] && [ "$4" != autopkgtest ]; }; then
    echo "usage: $0 DEBS_DIR CACHE_DIR WORK_DIR [autopkgtest]" >&2
    exit 2
fi
debs_dir=$(cd "$1" && pwd)
cache=$2
work=$3
mode=${4:-deployment}
here=$(cd "$(dirname "$0")" && pwd)
if [ "$mode" = autopkgtest ]; then
    checks_script=$here/../packaging/autopkgtest_vm.sh
    vm_packages="tarnwickd tarnwick-ctl tarnwick"
    # The testbed's own tools, from the local repository as well.
    extra_packages="autopkgtest"
else
    checks_script=$here/systemd_vm_checks.sh
    vm_packages="tarnwickd tarnwick-ctl"
    # pdudaemon_vm_checks.sh installs them as a lab does.
    extra_packages="pdudaemon pdudaemon-client"
fi
mkdir -p "$cache" "$work"
cache=$(cd "$cache" && pwd)
work=$(cd "$work" && pwd)
started=$SECONDS

# Booting twice, installing and the checks take about two minutes under TCG.
vm_timeout=${TARNWICK_SYSTEMD_VM_TIMEOUT:-420}

step() { echo "systemd VM: [$((SECONDS - started)) s] $*"; }

fail() {
    echo "systemd VM FAILED: $*" >&2
    exit 1
}

# fail_with_log LOG MESSAGE: fails, showing the end of LOG.
fail_with_log() {
    fail "$2 ($1):
$(tail -n 30 "$1")"
}

[ "$(id -u)" -eq 0 ] || fail "building the userland (mmdebstrap) and its disk image needs root"

is_installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

ensure_packages() {
    local missing=() pkg
    for pkg in mmdebstrap qemu-system-x86 busybox-static cpio e2fsprogs dpkg-dev; do
        is_installed "$pkg" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return
    step "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q \
        --no-install-recommends "${missing[@]}" >"$work/apt-install.log" 2>&1 ||
        fail_with_log "$work/apt-install.log" "apt-get install ${missing[*]} failed"
}

kernel_package_name() {
    { apt-cache depends linux-image-amd64 2>/dev/null || true; } |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}

# The mirror as this machine's apt configuration names it: each active
# sources file, handed to mmdebstrap as it is.
mirror_files() {
    local file
    if [ -f /etc/apt/sources.list ] && grep -Eq '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
        echo /etc/apt/sources.list
    fi
    for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && echo "$file"
    done
}

# Under TCG the kernel's own decompressor takes most of a boot; QEMU boots
# the uncompressed kernel directly through its PVH entry instead.
extract_vmlinux() {
    local vmlinuz=$1 out=$2 offset
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || return 1
    xz -dc --single-stream <(tail -c +$((offset + 1)) "$vmlinuz") >"$out" 2>/dev/null || return 1
    readelf -n "$out" 2>/dev/null | grep -q 'Unknown note type: (0x00000012)'
}

# The packages the userland is made of; the VM installs the rest (Mosquitto,
# the packages' dependencies) with apt, as a user would.
userland_packages=systemd,systemd-sysv,udev,libnss-systemd,kmod,procps,e2fsprogs
# pdudaemon's Python libraries: installed and compiled under TCG they would
# take minutes of each run; apt installs pdudaemon itself in the VM.
userland_packages+=,python3-aiohttp,python3-hid,python3-paramiko,python3-pexpect,python3-pyasn1
userland_packages+=,python3-pysnmp4,python3-requests,python3-serial,python3-systemd,python3-usb
userland_packages+=,python3-pkg-resources
# The autopkgtest testbed's own tools and the window's libraries, for the
# same reason: unpacked under TCG they took most of that run.
userland_packages+=,autopkgtest,libqt6widgets6,libcurl4
# Modules the VM's own initramfs loads to mount its disks.
initramfs_modules="virtio_pci virtio_blk ext4"

# The unit that runs the checks at every boot, from the second disk.
checks_unit='[Unit]
Description=Tarnwick deployment checks
After=local-fs.target

[Service]
Type=simple
ExecStartPre=/bin/mkdir -p /e2e
ExecStartPre=/bin/mount -o ro /dev/vdb /e2e
ExecStart=/bin/sh /e2e/systemd_vm_checks.sh
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS0

[Install]
WantedBy=multi-user.target'

# The initramfs: loads the disk modules, mounts the root disk and hands over
# to systemd.
initramfs_init='#!/bin/busybox sh
/bin/busybox mkdir -p /proc /dev /root
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox mount -t proc proc /proc
for module in $(/bin/busybox cat /modules.order); do
    /bin/busybox insmod "/modules/$module" || echo "initramfs: insmod $module failed"
done
for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -b /dev/vda ] && break
    /bin/busybox sleep 0.2
done
/bin/busybox mount -t ext4 -o rw /dev/vda /root || { echo "initramfs: cannot mount /dev/vda"; /bin/busybox sh; }
/bin/busybox umount /proc
/bin/busybox mount --move /dev /root/dev
exec /bin/busybox switch_root /root /sbin/init'

# build_userland NAME DIR: the userland for kernel package NAME into DIR:
# root.img, its dpkg status, boot-image and initramfs.cpio.
build_userland() {
    local name=$1 out=$2 tmp=$2.tmp version rootfs mirrors
    rm -rf "$tmp"
    mkdir -p "$tmp/kernel" "$tmp/initramfs/bin" "$tmp/initramfs/modules"
    step "downloading $name"
    (cd "$tmp/kernel" && apt-get download -q "$name") >"$work/kernel-download.log" 2>&1 ||
        fail_with_log "$work/kernel-download.log" "apt-get download $name failed"
    dpkg -x "$tmp"/kernel/*.deb "$tmp/kernel/root"
    version=${name#linux-image-}
    if ! extract_vmlinux "$tmp"/kernel/root/boot/vmlinuz-* "$tmp/boot-image"; then
        cp "$tmp"/kernel/root/boot/vmlinuz-* "$tmp/boot-image"
    fi

    mapfile -t mirrors < <(mirror_files)
    [ ${#mirrors[@]} -gt 0 ] || fail "this machine's apt configuration names no mirror"
    step "building the Debian 12 userland with mmdebstrap from ${mirrors[*]}"
    rootfs=$tmp/rootfs
    mmdebstrap --mode=root --variant=minbase --include="$userland_packages" \
        bookworm "$rootfs" "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1 ||
        fail_with_log "$work/mmdebstrap.log" "mmdebstrap failed"

    # The kernel's modules: those the disks need (for the initramfs) and the
    # parport ones, which the system itself loads at boot.
    mkdir -p "$rootfs/tmp/kernel"
    cp -a "$tmp/kernel/root/lib" "$rootfs/tmp/kernel/"
    chroot "$rootfs" depmod -b /tmp/kernel "$version"
    # modprobe takes one module, the words after it being its parameters.
    local module path
    for module in $initramfs_modules; do
        chroot "$rootfs" modprobe -d /tmp/kernel -S "$version" --show-depends "$module" ||
            fail "the kernel has no module $module"
    done | sed -n 's/^insmod \([^ ]*\).*/\1/p' | awk '!seen[$0]++' >"$tmp/initramfs-modules"
    while read -r path; do
        cp "$rootfs$path" "$tmp/initramfs/modules/"
        basename "$path" >>"$tmp/initramfs/modules.order"
    done <"$tmp/initramfs-modules"
    for module in parport_pc ppdev; do
        chroot "$rootfs" modprobe -d /tmp/kernel -S "$version" --show-depends "$module" ||
            fail "the kernel has no module $module"
    done | sed -n 's/^insmod \([^ ]*\).*/\1/p' | while read -r path; do
        mkdir -p "$rootfs/$(dirname "${path#/tmp/kernel}")"
        cp "$rootfs$path" "$rootfs${path#/tmp/kernel}"
    done
    cp "$rootfs/tmp/kernel/lib/modules/$version"/modules.{order,builtin,builtin.modinfo} \
        "$rootfs/lib/modules/$version/"
    rm -rf "$rootfs/tmp/kernel"
    chroot "$rootfs" depmod "$version"

    echo tarnwick-vm >"$rootfs/etc/hostname"
    printf '127.0.0.1 localhost\n127.0.1.1 tarnwick-vm\n' >"$rootfs/etc/hosts"
    echo '/dev/vda / ext4 defaults 0 1' >"$rootfs/etc/fstab"
    printf '%s\n' "$checks_unit" >"$rootfs/etc/systemd/system/tarnwick-checks.service"
    ln -sf /etc/systemd/system/tarnwick-checks.service \
        "$rootfs/etc/systemd/system/multi-user.target.wants/tarnwick-checks.service"
    # The serial console is the checks' own.
    ln -sf /dev/null "$rootfs/etc/systemd/system/serial-getty@ttyS0.service"
    ln -sf /dev/null "$rootfs/etc/systemd/system/getty@tty1.service"
    # apt knows only the local repository that each run brings.
    rm -f "$rootfs"/etc/apt/sources.list.d/* "$rootfs/etc/apt/sources.list"
    echo 'deb [trusted=yes] file:/e2e/repo ./' >"$rootfs/etc/apt/sources.list"
    cp "$rootfs/var/lib/dpkg/status" "$tmp/dpkg-status"

    mke2fs -q -t ext4 -L tarnwick-root -d "$rootfs" "$tmp/root.img" 2G >"$work/mke2fs.log" 2>&1 ||
        fail_with_log "$work/mke2fs.log" "mke2fs could not make the root disk"
    rm -rf "$rootfs" "$tmp/kernel"

    [ -x /bin/busybox ] || fail "/bin/busybox (busybox-static) is missing"
    cp /bin/busybox "$tmp/initramfs/bin/busybox"
    printf '%s\n' "$initramfs_init" >"$tmp/initramfs/init"
    chmod 755 "$tmp/initramfs/init"
    (cd "$tmp/initramfs" && find . | cpio -o -H newc --quiet) >"$tmp/initramfs.cpio"
    rm -rf "$tmp/initramfs"
    echo "$name" >"$tmp/kernel-package"
    rm -rf "$out"
    mv "$tmp" "$out"
}

ensure_userland() {
    local name key
    name=$(kernel_package_name)
    if [ -z "$name" ]; then
        # Without package lists, a userland built earlier is still good.
        userland=$(find "$cache" -mindepth 1 -maxdepth 1 -name 'userland-*' ! -name '*.tmp' | sort | tail -n 1)
        [ -n "$userland" ] && [ -f "$userland/kernel-package" ] && return
        apt-get -o DPkg::Lock::Timeout=300 update -q >"$work/apt-update.log" 2>&1 ||
            fail_with_log "$work/apt-update.log" "apt-get update failed"
        name=$(kernel_package_name)
        [ -n "$name" ] || fail "apt-cache finds no kernel package behind linux-image-amd64"
    fi
    key=$({
        echo "$name $userland_packages $initramfs_modules"
        echo "$checks_unit"
        echo "$initramfs_init"
        declare -f build_userland
    } | sha256sum | cut -c1-16)
    userland=$cache/userland-$key
    if [ ! -f "$userland/kernel-package" ]; then
        build_userland "$name" "$userland"
        # Userlands of other recipes or kernels are of no further use.
        find "$cache" -mindepth 1 -maxdepth 1 -name 'userland-*' ! -name "userland-$key" \
            -exec rm -rf {} +
    fi
}

# The packages dpkg-buildpackage made, but their -dbgsym packages.
take_packages() {
    step "taking the packages from $debs_dir"
    rm -rf "$work/debs"
    mkdir -p "$work/debs"
    local package
    for package in $vm_packages; do
        cp "$debs_dir/${package}_"*.deb "$work/debs/" ||
            fail "$debs_dir has no $package package (packaging/build-debs.sh makes it)"
    done
}

# The local apt repository: what apt on this host, taking the userland's
# dpkg status for the installed packages, downloads to install the packages
# and Mosquitto there. The downloads are kept in the cache.
prepare_repository() {
    step "preparing the VM's apt repository"
    mkdir -p "$cache/archives/partial"
    local apt_options=(-q -o "Dir::State::status=$userland/dpkg-status"
        -o "Dir::Cache::archives=$cache/archives" -o Debug::NoLocking=1
        -o APT::Sandbox::User=root)
    if ! apt-get "${apt_options[@]}" --download-only -y install \
        "$work"/debs/*.deb mosquitto mosquitto-clients $extra_packages >"$work/apt-repository.log" 2>&1; then
        apt-get -o DPkg::Lock::Timeout=300 update -q >"$work/apt-update.log" 2>&1 ||
            fail_with_log "$work/apt-update.log" "apt-get update failed"
        apt-get "${apt_options[@]}" --download-only -y install \
            "$work"/debs/*.deb mosquitto mosquitto-clients $extra_packages >"$work/apt-repository.log" 2>&1 ||
            fail_with_log "$work/apt-repository.log" "apt could not fetch the dependencies"
    fi
    local disk=$work/checks-disk
    rm -rf "$disk"
    mkdir -p "$disk/repo"
    cp "$cache"/archives/*.deb "$disk/repo/"
    # Only the packages themselves come as files: apt must find the rest.
    rm -f "$disk"/repo/tarnwick*.deb
    (cd "$disk/repo" && dpkg-scanpackages --multiversion . >Packages 2>"$work/scanpackages.log") ||
        fail_with_log "$work/scanpackages.log" "dpkg-scanpackages failed"
    cp -r "$work/debs" "$disk/debs"
    cp "$checks_script" "$disk/systemd_vm_checks.sh"
    cp "$here/pdudaemon_vm_checks.sh" "$disk/pdudaemon_vm_checks.sh"
    if [ "$mode" = autopkgtest ]; then
        # The tests and the control files they name.
        mkdir -p "$disk/src"
        cp -r "$debs_dir"/deb-src/tarnwick-*/debian "$disk/src/" ||
            fail "$debs_dir/deb-src holds no source tree"
    fi
    rm -f "$work/checks.img"
    mke2fs -q -t ext4 -d "$disk" "$work/checks.img" 512M >"$work/mke2fs.log" 2>&1 ||
        fail_with_log "$work/mke2fs.log" "mke2fs could not make the checks disk"
}

console() {
    tr -d '\r' <"$work/console.log" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\x1bc//g'
}

show_console() {
    echo "---- console of the VM ($work/console.log) ----"
    console | tail -n 120
    echo "---- end of console ----"
}

capture_hex() {
    [ -f "$1" ] || return 0
    od -An -v -tx1 "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
}

# in_order CAPTURE BYTE...: whether the board latched the bytes in this
# order (other latches may come between), the last of them last.
in_order() {
    local all bytes want
    all=$(capture_hex "$1")
    bytes=" $all "
    shift
    for want; do
        [[ "$bytes" == *" $want "* ]] || return 1
        bytes=" ${bytes#* "$want" }"
    done
    [ "${all##* }" = "$want" ]
}

ensure_packages
ensure_userland
take_packages
step "userland $userland ($(cat "$userland/kernel-package"))"
prepare_repository

rm -f "$work"/lpt378.capture "$work"/lpt278.capture "$work/console.log"
cp --sparse=always "$userland/root.img" "$work/root.img"
step "booting the VM (TCG)"
vm_status=0
timeout --kill-after=5 "$vm_timeout" qemu-system-x86_64 \
    -accel tcg -smp 2 -m 1024 -nographic -nic none \
    -kernel "$userland/boot-image" -initrd "$userland/initramfs.cpio" \
    -append "console=ttyS0 quiet loglevel=1 panic=-1 systemd.show_status=false" \
    -drive "file=$work/root.img,format=raw,if=virtio" \
    -drive "file=$work/checks.img,format=raw,if=virtio,readonly=on" \
    -chardev "file,id=lpt378,path=$work/lpt378.capture" \
    -device isa-parallel,chardev=lpt378,index=0,iobase=0x378,irq=7 \
    -chardev "file,id=lpt278,path=$work/lpt278.capture" \
    -device isa-parallel,chardev=lpt278,index=1,iobase=0x278,irq=5 \
    </dev/null >"$work/console.log" 2>&1 || vm_status=$?
step "the VM ended (exit $vm_status)"

{ console | grep '^E2E ' || true; } | sed 's/^E2E /systemd VM:   /'
if [ "$vm_status" -eq 124 ] || [ "$vm_status" -eq 137 ]; then
    show_console
    fail "the VM did not power off within $vm_timeout s; last step: $(console | sed -n 's/^E2E step //p' | tail -n 1)"
fi
[ "$vm_status" -eq 0 ] || { show_console; fail "qemu-system-x86_64 exited with $vm_status"; }
if console | grep -q '^E2E FAIL'; then
    show_console
    fail "in the VM: $(console | sed -n 's/^E2E FAIL //p' | head -n 5)"
fi
console | grep -q '^E2E done' ||
    { show_console; fail "the checks stopped after step: $(console | sed -n 's/^E2E step //p' | tail -n 1)"; }

if [ "$mode" = autopkgtest ]; then
    step "autopkgtest passed"
    exit 0
fi

# What the boards latched: at $378 the service's start (off), the MQTT
# command's A5, the failure states after SIGKILL (4C) and after the
# watchdog's kill and exit 138 (15), and at last ctl's 3C once the package
# was removed; at $278 the second instance's 5A, then ctl's C3. A program's
# first latch after it claimed the port shows the byte held before it too:
# its set-up of the control register strobes it.
step "378 latched: $(capture_hex "$work/lpt378.capture")"
step "278 latched: $(capture_hex "$work/lpt278.capture")"
in_order "$work/lpt378.capture" a5 4c 15 3c ||
    fail "the board at \$378 did not latch A5 (MQTT), the failure states 4C and 15, and then 3C (ctl after removal) last"
# pdudaemon's reboot of relay 2: off, then on again, before the removal.
in_order "$work/lpt378.capture" 62 60 62 3c ||
    fail "the board at \$378 did not latch 62, then 60 and 62 (pdudaemon's reboot of relay 2)"
# The clean stop kept 0x37 (0x33 with relay 3 inverted): its failure state
# never came.
if [[ " $(capture_hex "$work/lpt378.capture") " == *" 35 "* ]]; then
    fail "the board at \$378 latched the failure state 35 after a clean stop"
fi
in_order "$work/lpt278.capture" 5a c3 ||
    fail "the board at \$278 did not latch 5A (the instance) and then C3 (ctl after removal) last"
if [[ " $(capture_hex "$work/lpt278.capture") " == *" a5 "* ]]; then
    fail "the \$378 service's A5 reached the board at \$278"
fi
step "all checks passed"
