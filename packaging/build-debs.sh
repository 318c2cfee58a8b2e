#!/usr/bin/env bash
# Builds the source package and the binary packages (with their -dbgsym
# packages) with dpkg-buildpackage from a copy of the checkout's
# sources, so that nothing lands beside the checkout, and puts them in
# OUT_DIR; the copy stays in OUT_DIR/deb-src for autopkgtest.
# Usage: packaging/build-debs.sh OUT_DIR [dpkg-buildpackage options, e.g. -Ppkg.tarnwick.nowindow]
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 OUT_DIR [dpkg-buildpackage options]" >&2
    exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
staging=$out/deb-src
source=$staging/tarnwick-$version
rm -rf "$staging"
mkdir -p "$source"

# The sources a commit would hold: tracked and new files, without the build
# trees and what .gitignore leaves out. Outside a checkout, the tree less its
# build trees.
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard) |
        while IFS= read -r -d '' file; do
            # A file deleted but not yet committed is listed still.
            if [ -e "$top/$file" ] || [ -L "$top/$file" ]; then
                printf '%s\0' "$file"
            fi
        done | tar -C "$top" --null --no-recursion -T - -cf - | tar -C "$source" -xf -
else
    tar -C "$top" --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$source" -xf -
fi

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-nocheck parallel=2}"
log=$staging/dpkg-buildpackage.log
if ! (cd "$source" && dpkg-buildpackage -us -uc "$@") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "dpkg-buildpackage failed; the whole log is $log" >&2
    exit 1
fi
rm -f "$out"/tarnwick*_"$version"[._]*
mv "$staging"/tarnwick*_"$version"[._]* "$out"/
ls "$out"/tarnwick*_"$version"[._]*
