#!/bin/sh
# Runs at the boot of the systemd VM (run_systemd_vm.sh ... autopkgtest) in
# place of the deployment checks: the packages' autopkgtests
# (debian/tests/control) with autopkgtest's null runner, this disposable VM
# being the testbed. Reports "E2E step|ok|FAIL|log ..." lines on the serial
# console and powers the VM off.
# shellcheck shell=dash
set -u

export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export DEBIAN_FRONTEND=noninteractive

report() { echo "E2E $*"; }

finish() {
    sync
    systemctl poweroff
    exit 0
}

fail() {
    report "FAIL autopkgtest: $*"
    for file in /tmp/out /tmp/summary; do
        [ -f "$file" ] && tail -n 80 "$file" | sed "s|^|E2E log $file: |"
    done
    finish
}

report "step autopkgtest"
systemctl is-system-running --wait >/dev/null
apt-get update -q >/tmp/out 2>&1 || fail "apt-get update"
apt-get install -y -q --no-install-recommends autopkgtest >/tmp/out 2>&1 ||
    fail "apt-get install autopkgtest"
# The checks' disk is read-only; autopkgtest works in a copy of the tree.
cp -r /e2e/src /tmp/src
autopkgtest --summary=/tmp/summary /tmp/src/ /e2e/debs/*.deb -- null >/tmp/out 2>&1
status=$?
sed 's/^/E2E summary /' /tmp/summary
# 0: all passed; 2: some skipped, which none of ours may be.
[ "$status" -eq 0 ] || fail "autopkgtest exited $status"
for test in ctl-sim tarnwickd-sim window-sim; do
    grep -Eq "^$test +PASS" /tmp/summary || fail "$test did not pass"
done
report "ok autopkgtest: $(grep -c PASS /tmp/summary) tests passed"
report "done"
finish
