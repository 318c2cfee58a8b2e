#!/usr/bin/env bash
# Installs the Debian packages that a build needs and that are missing.
# Usage: tools/install-deps.sh run|test|bench|package
set -euo pipefail

# What building the packages needs is debian/control's Build-Depends: the
# names without versions or alternatives, less what the build profile in
# DEB_BUILD_PROFILES (as dpkg-buildpackage reads it) leaves out;
# debhelper-compat is debhelper's.
build_depends() {
    local control profile=(cat)
    control=$(dirname "$0")/../debian/control
    if [[ " ${DEB_BUILD_PROFILES:-} " == *" pkg.tarnwick.nowindow "* ]]; then
        profile=(grep -vF '<!pkg.tarnwick.nowindow>')
    fi
    sed -n '/^Build-Depends:/,/^[^ ]/p' "$control" | sed '1s/^Build-Depends://; /^[^ ]/d' |
        tr ',' '\n' | "${profile[@]}" |
        sed 's/[(<[|].*//; s/^ *//; s/ *$//; /^$/d; s/^debhelper-compat$/debhelper/'
    echo build-essential
}
mapfile -t build_packages < <(build_depends)

# The window alone, as make run builds it (no service, no packages); its
# configure step also sets up tarnwick-ctl, whose --url module needs libcurl.
run_packages=(cmake ninja-build g++ make qt6-base-dev libgl-dev fonts-wine nlohmann-json3-dev
    libcurl4-openssl-dev)
test_packages=(libgtest-dev libgmock-dev clang libclang-rt-14-dev clang-format
    qemu-system-x86 busybox-static cpio xz-utils zstd
    xvfb xauth imagemagick desktop-file-utils dpkg-dev file libbenchmark-dev
    mosquitto mosquitto-clients openssl lintian appstream systemd man-db xdotool bash-completion zsh
    mmdebstrap e2fsprogs devscripts gdb
    curl chromium chromium-driver python3-selenium wrk whois prometheus
    python3-labgrid pdudaemon pdudaemon-client iproute2)
# The libraries of Debian's nginx, the HTTP floor: the bench fetches nginx's
# own package with apt-get download and unpacks it in the build folder
# (bench/unpack_nginx.sh), so that no system service is installed or started.
# The bench's own broker, mkpasswd (whois) for its users file, and paho on
# Debian's python3 for the Python relay daemon's floor; the first two are
# test packages too.
bench_packages=(libcrypt1 libpcre2-8-0 libssl3 zlib1g mosquitto python3-paho-mqtt whois)

case "${1:-}" in
    run) wanted=("${run_packages[@]}") ;;
    package) wanted=("${build_packages[@]}") ;;
    test) wanted=("${run_packages[@]}" "${build_packages[@]}" "${test_packages[@]}") ;;
    bench) wanted=("${run_packages[@]}" "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
    *)
        echo "usage: $0 run|test|bench|package" >&2
        exit 2
        ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}) and run make again." >&2
    exit 1
fi

# Prometheus and pdudaemon are the tests' scraper and PDU daemon, run as
# their children: their packages' servers must never start. Masked where
# systemd runs; elsewhere a policy-rc.d of our own refuses every start while
# apt-get runs, and goes afterwards.
policy=/usr/sbin/policy-rc.d
own_policy=no
if [[ " ${missing[*]} " == *" prometheus "* || " ${missing[*]} " == *" pdudaemon "* ]]; then
    if [ -d /run/systemd/system ]; then
        "${as_root[@]}" systemctl mask prometheus.service prometheus-node-exporter.service \
            pdudaemon.service
    elif [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
        "${as_root[@]}" chmod 755 "$policy"
        own_policy=yes
        trap '"${as_root[@]}" rm -f "$policy"' EXIT
    fi
fi

echo "Installing missing Debian packages: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ "$own_policy" = yes ]; then
    "${as_root[@]}" rm -f "$policy"
    trap - EXIT
fi
