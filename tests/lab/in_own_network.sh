#!/bin/sh
# Runs a command in a network namespace of its own with only loopback, up:
# the fixed ports of pduclient (16421) and of labgrid's MQTT driver (1883)
# then meet nothing of the machine's, and nothing outside meets the test's.
# Exits 77 (skipped) where no namespace can be made.
set -eu
if [ "$(id -u)" -eq 0 ]; then
    unshare_words="unshare --net"
else
    unshare_words="unshare -rn"
fi
if ! $unshare_words true 2>/dev/null; then
    echo "in_own_network.sh: cannot make a network namespace here ($unshare_words)" >&2
    exit 77
fi
exec $unshare_words sh -c 'ip link set lo up && exec "$@"' in_own_network "$@"
