# Sourced by systemd_vm_checks.sh while tarnwickd serves $378: Debian's
# pdudaemon installed with apt and set up as the README says (its
# configuration and the drop-in that gives the unit the lp group, from
# tarnwickd's examples), then a reboot request through pduclient
# power-cycles relay 2. run_systemd_vm.sh finds 62, 60, 62 in the capture
# of $378. Uses the helpers of systemd_vm_checks.sh (step, ok, fail, run,
# wait_until, journal_has).
# shellcheck shell=dash

examples=/usr/share/doc/tarnwickd/examples

pdudaemon_listens() {
    python3 -c 'import socket; socket.create_connection(("127.0.0.1", 16421), 1).close()' 2>/dev/null
}

# pdudaemon_journal_has TEXT: a line of pdudaemon's unit in this boot holds TEXT.
pdudaemon_journal_has() { journalctl -b --no-pager -u pdudaemon | grep -qF "$1"; }

pdudaemon_checks() {
    step pdudaemon-install
    run apt install -y -q --no-install-recommends pdudaemon pdudaemon-client
    [ "$rc" -eq 0 ] || fail "apt install pdudaemon pdudaemon-client: $(tail -n 5 /tmp/err)"
    for file in pdudaemon-tarnwick.conf pdudaemon-tarnwick.drop-in; do
        [ -f "$examples/$file" ] || fail "tarnwickd ships no $examples/$file"
    done
    cp "$examples/pdudaemon-tarnwick.conf" /etc/pdudaemon/pdudaemon.conf
    # Relays 2, 6 and 7 on, nothing inverted: the capture shows the cycle.
    rm -f /etc/tarnwick/board.conf
    run systemctl reload tarnwickd
    [ "$rc" -eq 0 ] || fail "systemctl reload tarnwickd without a profile: $(cat /tmp/err)"
    run tarnwick-ctl --quiet set 0x62
    [ "$rc" -eq 0 ] || fail "tarnwick-ctl set 0x62 exited $rc: $(cat /tmp/err)"
    run systemctl restart pdudaemon
    [ "$rc" -eq 0 ] || fail "systemctl restart pdudaemon: $(cat /tmp/err)"
    wait_until 30 pdudaemon_listens || fail "pdudaemon does not listen on 16421"
    ok "pdudaemon from Debian runs with the README's configuration"

    step pdudaemon-without-lp
    # As Debian ships the unit: its dynamic user is not in lp. The request
    # is acknowledged all the same; ctl's message is in the unit's journal.
    run pduclient --daemon localhost --hostname bench-07 --port 2 --command off
    [ "$rc" -eq 0 ] || fail "pduclient off exited $rc: $(cat /tmp/out)"
    wait_until 20 pdudaemon_journal_has "Cannot connect to tarnwickd's control socket /run/tarnwick/378.sock" ||
        fail "ctl's refusal is not in journalctl -u pdudaemon: $(journalctl -b --no-pager -u pdudaemon | tail -n 10)"
    journal_has tarnwickd ": off 2: " && fail "relay 2 switched without the lp group"
    ok "without the lp group pduclient says '$(cat /tmp/out)', and journalctl -u pdudaemon has ctl's refusal"

    step pdudaemon-reboot
    mkdir -p /etc/systemd/system/pdudaemon.service.d
    cp "$examples/pdudaemon-tarnwick.drop-in" /etc/systemd/system/pdudaemon.service.d/tarnwick.conf
    systemctl daemon-reload
    run systemctl restart pdudaemon
    [ "$rc" -eq 0 ] || fail "systemctl restart pdudaemon with the drop-in: $(cat /tmp/err)"
    wait_until 30 pdudaemon_listens || fail "pdudaemon does not listen on 16421 with the drop-in"
    run pduclient --daemon localhost --hostname bench-07 --port 2 --command reboot --delay 2
    [ "$rc" -eq 0 ] || fail "pduclient reboot exited $rc: $(cat /tmp/out)"
    # pdudaemon answers once the reboot's off, wait and on have run.
    cycled() { journal_has tarnwickd ": off 2: latched 0x60" && journal_has tarnwickd ": on 2: latched 0x62"; }
    wait_until 10 cycled ||
        fail "the reboot did not switch relay 2 off and on: $(journalctl -b --no-pager -u tarnwickd | tail -n 5)"
    run systemctl disable --now pdudaemon
    ok "with SupplementaryGroups=lp a pduclient reboot switched relay 2 off, then on"
}
