#!/usr/bin/env bash
# Fetches Debian's nginx package and unpacks it into a folder, without
# installing it: the bench runs it as a child of its own, so no system
# service is ever started. Its libraries come from tools/install-deps.sh.
# Usage: unpack_nginx.sh FOLDER
# Leaves FOLDER/root/usr/sbin/nginx; a folder that holds it is reused.
set -euo pipefail

folder=$1
nginx=$folder/root/usr/sbin/nginx

if [ -x "$nginx" ]; then
    exit 0
fi
rm -rf "$folder"
mkdir -p "$folder"
# Debian 12's nginx-light is an empty package that pulls in this one.
if ! (cd "$folder" && apt-get download -q nginx); then
    echo "cannot fetch Debian's nginx package: run apt-get update and try again" >&2
    exit 1
fi
dpkg-deb -x "$folder"/nginx_*.deb "$folder/root"
if ldd "$nginx" | grep -q 'not found'; then
    echo "nginx lacks libraries (tools/install-deps.sh bench installs them):" >&2
    ldd "$nginx" | grep 'not found' >&2
    exit 1
fi
