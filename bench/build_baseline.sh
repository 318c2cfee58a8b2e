#!/usr/bin/env bash
# Builds tarnwickd and tarnwick-ctl of an earlier commit once, beside the
# current build, so that the bench can measure both in one run.
# Usage: build_baseline.sh SOURCE_REPOSITORY COMMIT FOLDER BUILD_TYPE
# Leaves FOLDER/build/tarnwickd, FOLDER/build/tarnwick-ctl and the mark
# FOLDER/built-COMMIT; a folder with that mark is reused as it is.
set -euo pipefail

repository=$1
commit=$2
folder=$3
build_type=$4

mark=$folder/built-$commit
if [ -e "$mark" ] && [ -x "$folder/build/tarnwickd" ] && [ -x "$folder/build/tarnwick-ctl" ]; then
    exit 0
fi

# git archive reads the commit without touching the repository's work tree,
# its index or its list of worktrees.
rm -rf "$folder"
mkdir -p "$folder/src"
git -C "$repository" archive "$commit" | tar -x -C "$folder/src"
cmake -S "$folder/src" -B "$folder/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DTARNWICK_BUILD_UI=OFF -DBUILD_TESTING=OFF -DTARNWICK_BUILD_BENCH=OFF \
    -DTARNWICK_BUILD_SERVICE=ON >"$folder/configure.log"
# One job: the machine is shared, and this runs once.
ninja -C "$folder/build" -j1 tarnwickd tarnwick-ctl >"$folder/build.log"
touch "$mark"
