#!/bin/sh
# Runs at every boot of the systemd VM (tarnwick-checks.service, from the
# read-only second disk at /e2e) and deploys tarnwickd as a Debian user does:
# apt install, enable, configure, a second instance, the failure state
# after SIGKILL, the watchdog and a signal that restarts it, a reboot, an
# upgrade, a late ppdev, remove and purge. Reports "E2E step|ok|FAIL|log ..." lines on the
# serial console for run_systemd_vm.sh; the first failure stops the VM.
# The phase survives the reboot in /var/lib/tarnwick-checks.
# shellcheck shell=dash
set -u

export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export DEBIAN_FRONTEND=noninteractive
phase_file=/var/lib/tarnwick-checks/phase
current=start

report() { echo "E2E $*"; }
step() {
    current=$1
    report "step $*"
}
ok() { report "ok $current: $*"; }

# Everything that tells why: the units' state and log, the sockets.
show_logs() {
    systemctl --no-pager status 'tarnwickd*' 2>&1 | sed 's/^/E2E log status: /'
    journalctl -b --no-pager -o short-monotonic -u 'tarnwickd*' -u mosquitto 2>&1 |
        tail -n 40 | sed 's/^/E2E log journal: /'
    ls -la /run/tarnwick 2>&1 | sed 's/^/E2E log run: /'
    for file in /tmp/out /tmp/err; do
        [ -f "$file" ] && sed "s|^|E2E log $file: |" "$file"
    done
}

finish() {
    sync
    systemctl poweroff
    exit 0
}

fail() {
    report "FAIL $current: $*"
    show_logs
    finish
}

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_until() {
    limit=$(($1 * 5))
    shift
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -ge "$limit" ] && return 1
        sleep 0.2
    done
}

# run COMMAND...: runs it with its output in /tmp/out and /tmp/err; $rc.
run() {
    "$@" >/tmp/out 2>/tmp/err
    rc=$?
}

is_running() {
    [ "$(systemctl show -p ActiveState --value "$1")" = active ] &&
        [ "$(systemctl show -p SubState --value "$1")" = running ]
}

main_pid() { systemctl show -p MainPID --value "$1"; }

# Served again by a new process, once $pid ended: systemd brought tarnwickd
# back ($restarts: its NRestarts before).
restarted() {
    [ "$(systemctl show -p NRestarts --value tarnwickd)" -gt "$restarts" ] &&
        is_running tarnwickd && [ "$(main_pid tarnwickd)" != "$pid" ] &&
        [ -S /run/tarnwick/378.sock ]
}

# journal_has UNIT TEXT: a line of UNIT's in this boot holds TEXT.
journal_has() { journalctl -b --no-pager -u "$1" | grep -qF "$2"; }
# journal_field_has FIELD=VALUE TEXT: a line of tarnwickd's in this boot
# with that journal field holds TEXT.
journal_field_has() { journalctl -b --no-pager -o cat -u tarnwickd "$1" | grep -qF "$2"; }

# marker_is_run UNIT PORT: the state folder's marker of PORT holds UNIT's
# invocation ID, as tarnwickd writes it once it has bound the port.
marker_is_run() {
    [ "$(cat "/var/lib/tarnwick/bound-$2" 2>/dev/null)" = "$(systemctl show -p InvocationID --value "$1")" ]
}

# retained_payload TOPIC: the retained message on TOPIC, within 5 s.
retained_payload() { mosquitto_sub -h localhost -t "$1" -C 1 -W 5 2>/dev/null; }

payload_is() { [ "$(retained_payload "$1")" = "$2" ]; }

state_byte_is() { retained_payload "tarnwick/$1/state" | grep -q "^{\"byte\":$2,"; }

# Whose the main process is: the unit's dynamic user, in lp.
check_user() {
    unit=$1
    pid=$(main_pid "$unit")
    [ "$pid" -gt 0 ] || fail "$unit has no main process"
    user=$(ps -o user= -p "$pid" | tr -d ' ')
    uid=$(ps -o uid= -p "$pid" | tr -d ' ')
    [ "$user" = tarnwickd ] || fail "$unit runs as '$user', not tarnwickd"
    [ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || fail "$unit's UID $uid is not a dynamic one"
    lp_gid=$(getent group lp | cut -d: -f3)
    grep '^Groups:' "/proc/$pid/status" | tr '\t' ' ' | grep -q " $lp_gid\( \|$\)" ||
        fail "$unit's process is not in lp: $(grep '^Groups:' "/proc/$pid/status")"
    ok "$unit runs as $user (UID $uid, dynamic), in lp"
}

check_security() {
    unit=$1
    systemd-analyze security "$unit" >/tmp/out 2>&1 || true
    score=$(sed -n "s/^→ Overall exposure level for $unit: \([0-9.]*\).*/\1/p" /tmp/out)
    [ -n "$score" ] || fail "systemd-analyze security printed no score for $unit"
    report "score $unit $score"
    awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "$unit's exposure $score is above 2.0"
    ok "systemd-analyze security rates $unit $score"
}

# ctl_as USER ARGS...: tarnwick-ctl as USER; output in /tmp/out, /tmp/err, $rc.
ctl_as() {
    who=$1
    shift
    run runuser -u "$who" -- tarnwick-ctl "$@"
}

first_boot() {
    step boot
    systemctl is-system-running --wait >/dev/null
    ok "systemd is PID 1: $(ps -o comm= -p 1), $(systemctl is-system-running)"

    step install
    run apt-get update -q
    [ "$rc" -eq 0 ] || fail "apt-get update: $(cat /tmp/err)"
    cd /e2e/debs || fail "no /e2e/debs"
    run apt install -y -q ./tarnwickd_*.deb ./tarnwick-ctl_*.deb mosquitto mosquitto-clients
    [ "$rc" -eq 0 ] || fail "apt install: $(tail -n 5 /tmp/err)"
    cd / || fail "no /"
    grep -q '^Setting up libmosquitto1' /tmp/out || fail "apt did not bring libmosquitto1"
    ok "apt install resolved the dependencies: $(grep -c '^Setting up' /tmp/out) packages set up"
    [ "$(systemctl is-enabled tarnwickd)" = disabled ] ||
        fail "tarnwickd is $(systemctl is-enabled tarnwickd) after install, not disabled"
    ! systemctl -q is-active tarnwickd || fail "tarnwickd runs after install"
    ok "tarnwickd is neither enabled nor started on install"
    systemctl show -p ExecStart --value tarnwickd | grep -q 'path=/usr/sbin/tarnwickd ' ||
        fail "the unit starts $(systemctl show -p ExecStart --value tarnwickd)"
    for package in tarnwickd tarnwick-ctl; do
        grep -qx ppdev "/usr/lib/modules-load.d/$package.conf" ||
            fail "$package loads no ppdev at boot"
    done
    ok "ExecStart is /usr/sbin/tarnwickd; both packages load the modules at boot"
    systemctl -q is-active mosquitto || fail "Mosquitto does not run"
    useradd -m -G lp alice || fail "useradd alice"
    useradd -m bob || fail "useradd bob"

    step enable
    printf 'broker = mqtt://localhost\nboard = vm378\n' >/etc/tarnwick/tarnwickd.conf
    printf 'broker = mqtt://localhost\nboard = vm278\n' >/etc/tarnwick/tarnwickd@278.conf
    run systemctl enable --now tarnwickd
    [ "$rc" -eq 0 ] || fail "systemctl enable --now tarnwickd: $(cat /tmp/err)"
    # Type=notify: the start returns once the socket listens, so a script
    # that goes on at once is served by the service, not by ctl claiming.
    [ -S /run/tarnwick/378.sock ] || fail "systemctl start returned before 378.sock was there"
    ctl_as alice --quiet on 1
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl on 1 right after the start exited $rc: $(cat /tmp/err)"
    systemctl show -p StatusText --value tarnwickd | grep -q '^port \$378; socket: ' ||
        fail "no status line: $(systemctl show -p StatusText --value tarnwickd)"
    ok "ready once served: ctl went through at once; status '$(systemctl show -p StatusText --value tarnwickd)'"
    wait_until 20 is_running tarnwickd || fail "tarnwickd is not running"
    check_user tarnwickd.service
    wait_until 20 payload_is tarnwick/vm378/availability online ||
        fail "tarnwickd did not announce online on Mosquitto"
    ok "tarnwickd is active and online on Mosquitto"
    check_security tarnwickd.service

    step mqtt
    mosquitto_pub -h localhost -q 1 -t tarnwick/vm378/set -m '$A5' || fail "mosquitto_pub"
    wait_until 10 state_byte_is vm378 165 || fail "the state did not become 165"
    ok "an MQTT command latched A5 at \$378"

    step reload
    pid=$(main_pid tarnwickd)
    printf 'relay.1 = lamp\n' >/etc/tarnwick/board.conf
    run systemctl reload tarnwickd
    [ "$rc" -eq 0 ] || fail "systemctl reload tarnwickd: $(cat /tmp/err)"
    ctl_as alice --json status
    grep -q '"lamp"' /tmp/out || fail "the reload did not bring the name lamp: $(cat /tmp/out)"
    printf 'relay.9 = nowhere\n' >/etc/tarnwick/board.conf
    run systemctl reload tarnwickd
    [ "$rc" -ne 0 ] || fail "a reload with a bad board profile reported success"
    rm /etc/tarnwick/board.conf
    is_running tarnwickd && [ "$(main_pid tarnwickd)" = "$pid" ] ||
        fail "a reload stopped or restarted tarnwickd"
    journalctl -b --no-pager -p warning -u tarnwickd | grep -q 'the configuration running stays as it was' ||
        fail "the refused reload is not a warning in the journal"
    state_byte_is vm378 165 || fail "a reload changed the relays"
    ok "systemctl reload took the new name, reported the bad profile, and kept the service and its relays"

    step instance
    run systemctl enable --now tarnwickd@278
    [ "$rc" -eq 0 ] || fail "systemctl enable --now tarnwickd@278: $(cat /tmp/err)"
    wait_until 20 is_running tarnwickd@278 || fail "tarnwickd@278 is not running"
    check_user tarnwickd@278.service
    [ "$(ps -o user= -p "$(main_pid tarnwickd)")" = "$(ps -o user= -p "$(main_pid tarnwickd@278)")" ] ||
        fail "the instances run as two users"
    wait_until 20 payload_is tarnwick/vm278/availability online ||
        fail "tarnwickd@278 did not announce online"
    mosquitto_pub -h localhost -q 1 -t tarnwick/vm278/set -m '$5A' || fail "mosquitto_pub"
    wait_until 10 state_byte_is vm278 90 || fail "the state of vm278 did not become 90"
    state_byte_is vm378 165 || fail "vm378's state changed with vm278's command"
    ok "tarnwickd@278 serves \$278 beside tarnwickd: 5A there, A5 still at \$378"
    check_security tarnwickd@278.service

    step socket
    [ -S /run/tarnwick/378.sock ] && [ -S /run/tarnwick/278.sock ] ||
        fail "sockets: $(ls -la /run/tarnwick 2>&1)"
    # The service holds the port, so an answer can only come through the socket.
    ctl_as alice --json status
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl status as alice (lp) exited $rc: $(cat /tmp/err)"
    grep -q '"byte":165' /tmp/out || fail "tarnwick-ctl status as alice: $(cat /tmp/out)"
    ctl_as alice --quiet --port 0x278 on 8
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl --port 0x278 on 8 as alice exited $rc: $(cat /tmp/err)"
    wait_until 10 state_byte_is vm278 218 || fail "ctl's on 8 did not reach vm278's state"
    ok "tarnwick-ctl as a user in lp goes through the sockets of both ports"
    # Relay 3 is on already: the command's line is written all the same.
    run tarnwick-ctl --quiet on 3
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl on 3 exited $rc: $(cat /tmp/err)"
    for field in TARNWICK_RELAY=3 TARNWICK_UID=0 TARNWICK_DOOR=socket; do
        wait_until 10 journal_field_has "$field" "uid 0 gid 0: on 3: " ||
            fail "journalctl -u tarnwickd $field does not find the line of on 3: $(journalctl -b --no-pager -o verbose -u tarnwickd -n 3 2>&1)"
    done
    ok "the journal finds the line of on 3 by TARNWICK_RELAY=3, TARNWICK_UID=0 and TARNWICK_DOOR=socket"
    ctl_as bob --json status
    [ "$rc" -ne 0 ] || fail "tarnwick-ctl as bob (not in lp) was not refused: $(cat /tmp/out)"
    [ -s /tmp/err ] || fail "tarnwick-ctl as bob was refused without a word"
    ok "tarnwick-ctl as a user outside lp is refused (exit $rc): $(head -n 1 /tmp/err)"

    step stop-instance
    run systemctl stop tarnwickd@278
    [ "$rc" -eq 0 ] || fail "systemctl stop tarnwickd@278: $(cat /tmp/err)"
    is_running tarnwickd || fail "stopping tarnwickd@278 stopped tarnwickd"
    [ -S /run/tarnwick/378.sock ] || fail "stopping tarnwickd@278 took 378.sock: $(ls -la /run/tarnwick 2>&1)"
    ctl_as alice --json status
    [ "$rc" -eq 0 ] && grep -q '"byte":165' /tmp/out ||
        fail "tarnwickd does not answer once tarnwickd@278 stopped (exit $rc): $(cat /tmp/out /tmp/err)"
    run systemctl start tarnwickd@278
    wait_until 20 is_running tarnwickd@278 || fail "tarnwickd@278 did not start again"
    wait_until 20 test -S /run/tarnwick/278.sock || fail "no 278.sock after the restart"
    ok "stopping tarnwickd@278 left tarnwickd, its socket and its state alone"

    step failsafe
    # Relay 2 goes off when tarnwickd ends unasked, and relay 3, whose load
    # is on while its bit is 0, too. Each byte set below has relay 2 on, so
    # its failure state is a byte that no set latches: the capture tells.
    printf 'failure.2 = off\nfailure.3 = off\npolarity.3 = inverted\n' >/etc/tarnwick/board.conf
    run systemctl reload tarnwickd
    [ "$rc" -eq 0 ] || fail "systemctl reload tarnwickd with the failure profile: $(cat /tmp/err)"
    [ -L /var/lib/tarnwick ] && [ -d /var/lib/private/tarnwick ] ||
        fail "the state folder is not DynamicUser's: $(ls -la /var/lib/tarnwick /var/lib/private 2>&1)"
    marker_is_run tarnwickd 378 && marker_is_run tarnwickd@278 278 ||
        fail "the bound markers do not hold the runs' IDs: $(ls -la /var/lib/private/tarnwick 2>&1)"
    ok "each instance marked its port in /var/lib/private/tarnwick with its invocation ID"
    ctl_as alice --quiet set 0x4A
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl set 0x4A exited $rc: $(cat /tmp/err)"
    pid=$(main_pid tarnwickd)
    restarts=$(systemctl show -p NRestarts --value tarnwickd)
    systemctl kill -s SIGKILL tarnwickd || fail "systemctl kill -s SIGKILL tarnwickd"
    wait_until 30 restarted || fail "tarnwickd was not restarted after SIGKILL"
    wait_until 10 journal_has tarnwickd \
        "tarnwickd ended with result 'signal': latched 0x4C on \$378 (failure state: relays 2, 3 off" ||
        fail "no failure state after SIGKILL"
    marker_is_run tarnwickd 378 || fail "the new run did not mark \$378 as its own"
    ok "after SIGKILL the failsafe latched 4C on \$378: relays 2 and 3 off, the others kept"

    step watchdog
    [ "$(systemctl show -p WatchdogUSec --value tarnwickd)" = 10s ] ||
        fail "WatchdogUSec is '$(systemctl show -p WatchdogUSec --value tarnwickd)', not 10s"
    ctl_as alice --quiet set 0x13
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl set 0x13 exited $rc: $(cat /tmp/err)"
    pid=$(main_pid tarnwickd)
    restarts=$(systemctl show -p NRestarts --value tarnwickd)
    # A loop that stops turning pings no more.
    kill -STOP "$pid" || fail "kill -STOP $pid"
    wait_until 40 restarted || fail "the stopped tarnwickd was not killed and restarted"
    journal_has tarnwickd "Failed with result 'watchdog'" || fail "the restart was not the watchdog's"
    # The kill ends no pulse; the failsafe switches the failure state's
    # relays off and keeps relays 1 and 5.
    wait_until 10 journal_has tarnwickd "tarnwickd ended with result 'watchdog': latched 0x15 on \$378" ||
        fail "no failure state after the watchdog's kill"
    ok "a stopped loop was killed by the watchdog after 10 s and restarted; the failure state 15 was latched"
    pid=$(main_pid tarnwickd)
    restarts=$(systemctl show -p NRestarts --value tarnwickd)
    kill -USR1 "$pid" || fail "kill -USR1 $pid"
    wait_until 20 restarted || fail "tarnwickd was not restarted after SIGUSR1"
    journalctl -b --no-pager -u tarnwickd |
        grep -q 'stopped on signal 10 (SIGUSR1, User defined signal 1), which is no stop request' ||
        fail "no line names SIGUSR1"
    journalctl -b --no-pager -u tarnwickd | grep -q 'status=138' ||
        fail "SIGUSR1 did not end tarnwickd with exit 138"
    wait_until 10 journal_has tarnwickd "tarnwickd ended with result 'exit-code': latched 0x15 on \$378" ||
        fail "no failure state after exit 138"
    ok "SIGUSR1 stopped tarnwickd the clean way with exit 138, a failure: its state latched, and systemd restarted it"

    step stop
    ctl_as alice --quiet set 0x33
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl set 0x33 exited $rc: $(cat /tmp/err)"
    mosquitto_sub -h localhost -t tarnwick/vm378/availability -C 2 -W 30 >/tmp/availability 2>&1 &
    subscriber=$!
    # The retained "online" comes first: then the subscription stands.
    wait_until 10 grep -qx online /tmp/availability || fail "no retained online before the stop"
    run systemctl stop tarnwickd
    [ "$rc" -eq 0 ] || fail "systemctl stop tarnwickd: $(cat /tmp/err)"
    wait "$subscriber"
    [ "$(sed -n 2p /tmp/availability)" = offline ] ||
        fail "availability after the stop: $(cat /tmp/availability)"
    status=$(systemctl show -p ExecMainStatus --value tarnwickd)
    result=$(systemctl show -p Result --value tarnwickd)
    [ "$status" = 0 ] && [ "$result" = success ] ||
        fail "tarnwickd stopped with exit status $status, result $result"
    wait_until 10 journal_has tarnwickd "tarnwickd ended with result 'success': relays kept" ||
        fail "the failsafe did not keep the relays at the clean stop"
    ! [ -e /var/lib/tarnwick/bound-378 ] || fail "the clean stop left the bound marker"
    ok "systemctl stop: offline published, exit 0, relays kept"
    is_running tarnwickd@278 || fail "stopping tarnwickd stopped tarnwickd@278"
    ctl_as alice --json --port 0x278 status
    [ "$rc" -eq 0 ] && grep -q '"byte":218' /tmp/out ||
        fail "tarnwickd@278 does not answer once tarnwickd stopped (exit $rc): $(cat /tmp/out /tmp/err)"
    ok "stopping tarnwickd left tarnwickd@278, its socket and its state alone"

    step config-error
    cp /etc/tarnwick/tarnwickd@278.conf /tmp/good.conf
    printf 'broker = ftp://localhost\nboard = vm278\n' >/etc/tarnwick/tarnwickd@278.conf
    run systemctl restart tarnwickd@278
    [ "$rc" -ne 0 ] || fail "a start with a bad config file reported success"
    [ "$(systemctl show -p ExecMainStatus --value tarnwickd@278)" = 78 ] ||
        fail "exit status $(systemctl show -p ExecMainStatus --value tarnwickd@278), not 78"
    # Not "activating (auto-restart)": a configuration error is not retried.
    [ "$(systemctl show -p ActiveState --value tarnwickd@278)" = failed ] ||
        fail "after a configuration error the unit is $(systemctl show -p ActiveState --value tarnwickd@278)"
    systemctl status tarnwickd@278 2>&1 | grep -q 'status=78/CONFIG' ||
        fail "systemctl status does not say CONFIG: $(systemctl status tarnwickd@278 2>&1 | head -n 8)"
    journalctl -b --no-pager -p err -u tarnwickd@278 | grep -q 'ftp://' ||
        fail "the configuration error is not an error in the journal"
    cp /tmp/good.conf /etc/tarnwick/tarnwickd@278.conf
    systemctl reset-failed tarnwickd@278
    run systemctl start tarnwickd@278
    [ "$rc" -eq 0 ] || fail "systemctl start tarnwickd@278 after the fix: $(cat /tmp/err)"
    ok "a bad config file: exit 78, shown as CONFIG, not retried, started once fixed"

    step reboot
    mkdir -p "${phase_file%/*}"
    echo after-reboot >"$phase_file"
    sync
    report "rebooting with tarnwickd and tarnwickd@278 enabled"
    systemctl reboot
    exit 0
}

after_reboot() {
    step after-reboot
    systemctl is-system-running --wait >/dev/null
    for unit in tarnwickd tarnwickd@278; do
        wait_until 30 is_running "$unit" || fail "$unit is not running after the reboot"
    done
    lsmod | grep -q '^ppdev ' && lsmod | grep -q '^parport_pc ' ||
        fail "parport_pc and ppdev are not loaded: $(lsmod | grep parport)"
    wait_until 20 payload_is tarnwick/vm378/availability online || fail "vm378 is not online"
    wait_until 20 payload_is tarnwick/vm278/availability online || fail "vm278 is not online"
    ok "both units came up at boot, the modules loaded without a modprobe by hand"

    step upgrade
    before=$(main_pid tarnwickd)
    before_278=$(main_pid tarnwickd@278)
    cd /e2e/debs || fail "no /e2e/debs"
    run apt install -y -q --reinstall ./tarnwickd_*.deb
    [ "$rc" -eq 0 ] || fail "apt install --reinstall: $(tail -n 5 /tmp/err)"
    cd / || fail "no /"
    wait_until 20 is_running tarnwickd || fail "tarnwickd is not running after the upgrade"
    wait_until 20 is_running tarnwickd@278 || fail "tarnwickd@278 is not running after the upgrade"
    [ "$(main_pid tarnwickd)" != "$before" ] || fail "the upgrade did not restart tarnwickd"
    [ "$(main_pid tarnwickd@278)" != "$before_278" ] || fail "the upgrade did not restart tarnwickd@278"
    [ "$(systemctl is-enabled tarnwickd)" = enabled ] || fail "the upgrade disabled tarnwickd"
    ok "an upgrade restarted both running units and kept them enabled"

    step late-ppdev
    systemctl stop tarnwickd tarnwickd@278
    rmmod ppdev || fail "rmmod ppdev: $(lsmod | grep ppdev)"
    # modprobe@ppdev.service ran at boot; nothing else may load it meanwhile.
    echo 'blacklist ppdev' >/etc/modprobe.d/tarnwick-checks.conf
    restarts=$(systemctl show -p NRestarts --value tarnwickd)
    systemctl start tarnwickd
    retried() { [ "$(systemctl show -p NRestarts --value tarnwickd)" -gt "$restarts" ]; }
    wait_until 20 retried || fail "tarnwickd without ppdev was not retried"
    # A start that failed before it had the port: the failure state is not
    # the failsafe's to latch.
    wait_until 10 journal_has tarnwickd \
        "tarnwickd ended with result 'exit-code': relays kept; that run never bound \$378" ||
        fail "the failsafe did not leave the port of a run that never bound it"
    ! [ -e /dev/parport0 ] || fail "/dev/parport0 exists without ppdev"
    modprobe ppdev || fail "modprobe ppdev"
    rm -f /etc/modprobe.d/tarnwick-checks.conf
    up() { is_running tarnwickd && payload_is tarnwick/vm378/availability online; }
    wait_until 20 up || fail "tarnwickd did not come up once ppdev was there"
    ok "started before ppdev, tarnwickd came up once the module was there ($(systemctl show -p NRestarts --value tarnwickd) restarts)"
    journalctl -b --no-pager -u tarnwickd | grep -m 1 'parport0' | sed 's/^/E2E log journal: /'
    systemctl start tarnwickd@278

    . /e2e/pdudaemon_vm_checks.sh
    pdudaemon_checks

    step remove
    # ctl below latches the bytes as they are, with no relay inverted.
    rm -f /etc/tarnwick/board.conf
    run apt remove -y -q tarnwickd
    [ "$rc" -eq 0 ] || fail "apt remove: $(tail -n 5 /tmp/err)"
    ! pgrep -x tarnwickd >/dev/null || fail "tarnwickd still runs: $(pgrep -a -x tarnwickd)"
    ! systemctl -q is-active tarnwickd tarnwickd@278 || fail "a unit is still active"
    ! [ -e /run/tarnwick ] || fail "/run/tarnwick is left: $(ls -la /run/tarnwick)"
    ctl_as alice --quiet set 0x3C
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl set 0x3C at \$378 exited $rc: $(cat /tmp/err)"
    ctl_as alice --quiet --port 0x278 set 0xC3
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl set 0xC3 at \$278 exited $rc: $(cat /tmp/err)"
    ok "apt remove stopped both units; tarnwick-ctl claims both ports itself"

    step purge
    run apt purge -y -q tarnwickd
    [ "$rc" -eq 0 ] || fail "apt purge: $(tail -n 5 /tmp/err)"
    left=$(find /etc/systemd/system /etc/tarnwick /var/lib/systemd/deb-systemd-helper-enabled \
        -name '*tarnwickd*' 2>/dev/null)
    [ -z "$left" ] || fail "purge left: $left"
    ! [ -e /var/lib/tarnwick ] && ! [ -e /var/lib/private/tarnwick ] ||
        fail "purge left the state folder: $(ls -la /var/lib/tarnwick /var/lib/private 2>&1)"
    ok "purge left no enable links, config files, state folder or helper state"

    report done
    finish
}

case "$(cat "$phase_file" 2>/dev/null)" in
after-reboot) after_reboot ;;
*) first_boot ;;
esac
