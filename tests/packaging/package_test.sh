#!/usr/bin/env bash
# Checks the Debian packages that dpkg-buildpackage made (packaging/build-debs.sh)
# as a Debian user meets them: lintian on the source and binary packages,
# their fields and files, the maintainer scripts, the manual pages, the
# AppStream metadata and desktop entry, the installed window started on the
# simulated board, and F1 in its menu opening the manual.
# Usage: package_test.sh <folder of the built packages>
set -euo pipefail

debs=$1
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

arch=$(dpkg --print-architecture)
# A package per program, its -dbgsym beside it, and the source package.
packages=(tarnwick tarnwick-ctl tarnwickd)
expected_files=$(
    for package in "${packages[@]}"; do
        echo "${package}_1.0.0.0_$arch.deb"
        echo "${package}-dbgsym_1.0.0.0_$arch.deb"
    done
    echo tarnwick_1.0.0.0.dsc
    echo tarnwick_1.0.0.0.tar.xz
    echo "tarnwick_1.0.0.0_$arch.changes"
    echo "tarnwick_1.0.0.0_$arch.buildinfo"
)
actual_files=$(find "$debs" -maxdepth 1 -name 'tarnwick*_1.0.0.0*' -printf '%f\n' | sort)
[ "$actual_files" = "$(sort <<<"$expected_files")" ] || fail "packages differ:
$actual_files
expected:
$expected_files"

# Errors and warnings fail; info and pedantic tags are printed for the record.
lintian_status=0
lintian --display-info --pedantic --fail-on error,warning "$debs/tarnwick_1.0.0.0_$arch.changes" \
    >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian finds errors or warnings"
# Info tags, but those that say something is missing: hardening flags that
# did not reach the build, a manual page, systemd's part.
! grep -E '^I: [^ ]+: [a-z.-]*(hardening-no-|manual-page|systemd|init\.d|missing)' "$work/lintian.log" ||
    fail "lintian says that something is missing"
grep -qx 'Format: 3.0 (native)' "$debs/tarnwick_1.0.0.0.dsc" || fail "the source package is not 3.0 (native)"

# The daemon lives in /usr/sbin with its manual in section 8, the others in
# /usr/bin and section 1.
program_path() {
    [ "$1" = tarnwickd ] && echo "usr/sbin/$1" || echo "usr/bin/$1"
}
man_path() {
    [ "$1" = tarnwickd ] && echo "usr/share/man/man8/$1.8.gz" || echo "usr/share/man/man1/$1.1.gz"
}

# The files every package must have, beside its program.
required_files() {
    local package=$1
    echo "./usr/share/doc/$package/copyright"
    echo "./usr/share/doc/$package/changelog.gz"
    echo "./$(man_path "$package")"
    echo "./$(program_path "$package")"
}

field() { dpkg-deb -f "$deb" "$1"; }
summaries=()
for package in "${packages[@]}"; do
    deb="$debs/${package}_1.0.0.0_$arch.deb"
    echo "== $package"
    dpkg-deb -I "$deb"
    [ "$(field Package)" = "$package" ] || fail "$package: Package is $(field Package)"
    [ "$(field Version)" = 1.0.0.0 ] || fail "$package: Version is $(field Version)"
    [ "$(field Architecture)" = "$arch" ] || fail "$package: Architecture is $(field Architecture)"
    [ "$(field Section)" = electronics ] || fail "$package: Section is $(field Section)"
    # No web site yet.
    [ -z "$(field Homepage)" ] || fail "$package: Homepage is $(field Homepage)"
    description=$(field Description)
    [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$package: no long description: $description"
    summaries+=("$(head -1 <<<"$description")")
    depends=$(field Depends)
    # tarnwick-ctl carries its own libstdc++ (it starts faster that way).
    case "$package" in
        tarnwick) libraries=(libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6) ;;
        tarnwickd) libraries=(libc6 libstdc++6 libmosquitto1) ;;
        *) libraries=(libc6) ;;
    esac
    for library in "${libraries[@]}"; do
        grep -q "$library" <<<"$depends" || fail "$package: Depends lacks $library: $depends"
    done
    if [ "$package" != tarnwick ] && grep -Eq 'libqt|(^|[ ,])tarnwick([ ,(]|$)' <<<"$depends"; then
        # A headless bench takes the command line or the bridge alone.
        fail "$package needs Qt or the window: $depends"
    fi
    # Only the service has maintainer scripts (its units'); none adds groups
    # or rules.
    dpkg-deb -e "$deb" "$work/control-$package"
    for script in preinst postinst prerm postrm; do
        control_script=$work/control-$package/$script
        if [ "$package" = tarnwickd ] && [ "$script" != preinst ]; then
            [ -x "$control_script" ] || fail "$package has no executable $script"
            sh -n "$control_script" || fail "$package's $script is not valid sh"
        else
            [ ! -e "$control_script" ] || fail "$package carries a $script script"
        fi
    done
    # Every file in /etc is a conffile, so dpkg keeps the administrator's edits.
    etc_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' | grep '^/etc/' | sort || true)
    conffiles=$(sort "$work/control-$package/conffiles" 2>/dev/null || true)
    [ "$conffiles" = "$etc_files" ] || fail "$package's conffiles: '$conffiles', files in /etc: '$etc_files'"
    # Each package loads the port's modules at boot from a file of its own.
    modules_file=./usr/lib/modules-load.d/$package.conf
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "$modules_file" | grep -v '^#' >"$work/modules" ||
        fail "$package lacks $modules_file"
    [ "$(cat "$work/modules")" = "parport_pc
ppdev" ] || fail "$package's $modules_file: $(cat "$work/modules")"

    files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
    for file in $(required_files "$package"); do
        grep -qxF "$file" <<<"$files" || fail "$package lacks $file:
$files"
    done

    root="$work/root-$package"
    dpkg-deb -x "$deb" "$root"
    [ -x "$root/$(program_path "$package")" ] ||
        fail "$package: /$(program_path "$package") is not a program"
    man_page="$root/$(man_path "$package")"
    zcat "$man_page" | groff -man -ww -z 2>"$work/groff.log" ||
        fail "$package: groff cannot render its manual page"
    [ ! -s "$work/groff.log" ] || fail "$package: manual page warnings: $(cat "$work/groff.log")"
    lexgrog "$man_page" | grep -q ": \"$package - " ||
        fail "$package: manual page has no NAME line for whatis: $(lexgrog "$man_page" || true)"
done
[ "$(printf '%s\n' "${summaries[@]}" | sort -u | wc -l)" -eq "${#packages[@]}" ] ||
    fail "packages share a summary: ${summaries[*]}"

# The service's maintainer scripts, debhelper's parts and ours, run as dpkg
# runs them on a system image (DPKG_ROOT) with the helpers replaced by
# recorders: what they are asked, and what purge leaves in /etc.
check_maintainer_scripts() {
    local control=$work/control-tarnwickd image=$work/image calls=$work/helper-calls helper
    mkdir -p "$work/helper-bin"
    for helper in deb-systemd-helper deb-systemd-invoke systemctl systemd-tmpfiles; do
        # debian-installed and was-enabled answer as $HELPER_ANSWER says.
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "${HELPER_ANSWER:-no}" = yes ]\n' \
            "$helper" "$calls" >"$work/helper-bin/$helper"
        chmod +x "$work/helper-bin/$helper"
    done
    # run_script SCRIPT ARGS...: the helper calls it made but the questions.
    run_script() {
        : >"$calls"
        PATH="$work/helper-bin:$PATH" DPKG_ROOT="$image" sh "$control/$1" "${@:2}" ||
            fail "tarnwickd's $* failed"
        grep -Ev '^deb-systemd-helper (--quiet )?(debian-installed|was-enabled)' "$calls" || true
    }
    # A first install makes the sockets' folder in the image, enables
    # nothing, and records the links for purge.
    [ "$(run_script postinst configure)" = "systemd-tmpfiles --root=$image --create tarnwickd.conf
deb-systemd-helper update-state tarnwickd.service" ] || fail "postinst configure on install: $(cat "$calls")"
    # An upgrade of an enabled service makes the links of a changed [Install].
    [ "$(HELPER_ANSWER=yes run_script postinst configure 1.0.0.0)" = "systemd-tmpfiles --root=$image --create tarnwickd.conf
deb-systemd-helper unmask tarnwickd.service
deb-systemd-helper enable tarnwickd.service
deb-systemd-helper update-state tarnwickd.service" ] || fail "postinst configure on upgrade: $(cat "$calls")"
    # Purge: the helper's links and state, the instances' links and config
    # files, the service's config folder; board.conf is ctl's too and stays.
    mkdir -p "$image/etc/systemd/system/multi-user.target.wants" "$image/etc/tarnwick"
    ln -s /usr/lib/systemd/system/tarnwickd@.service \
        "$image/etc/systemd/system/multi-user.target.wants/tarnwickd@278.service"
    ln -s /usr/lib/systemd/system/other.service \
        "$image/etc/systemd/system/multi-user.target.wants/other.service"
    touch "$image/etc/tarnwick/tarnwickd@278.conf" "$image/etc/tarnwick/board.conf"
    [ "$(run_script postrm purge)" = "deb-systemd-helper purge tarnwickd.service" ] ||
        fail "postrm purge: $(cat "$calls")"
    local left
    left=$(cd "$image" && find . ! -type d | sort)
    [ "$left" = "./etc/systemd/system/multi-user.target.wants/other.service
./etc/tarnwick/board.conf" ] || fail "purge left or took: $left"
    rm "$image/etc/tarnwick/board.conf"
    run_script postrm purge >/dev/null
    [ ! -e "$image/etc/tarnwick" ] || fail "purge left an empty /etc/tarnwick"
    # On a system image systemd does not run: neither upgrade nor removal
    # asks it for anything.
    [ -z "$(run_script prerm upgrade 1.0.0.0)" ] || fail "prerm upgrade: $(cat "$calls")"
    [ -z "$(run_script prerm remove)" ] || fail "prerm remove in an image: $(cat "$calls")"
    echo "tarnwickd's maintainer scripts passed"
}
check_maintainer_scripts

# The window's package, file by file.
deb="$debs/tarnwick_1.0.0.0_$arch.deb"
root="$work/root-tarnwick"
expected="./usr/bin/tarnwick
./usr/lib/modules-load.d/tarnwick.conf
./usr/lib/tarnwick/tarnwick
./usr/lib/tarnwick/tarnwick.hlp
./usr/share/applications/tarnwick.desktop
./usr/share/doc/tarnwick/README.md.gz
./usr/share/doc/tarnwick/changelog.gz
./usr/share/doc/tarnwick/copyright
./usr/share/icons/hicolor/128x128/apps/tarnwick.png
./usr/share/icons/hicolor/32x32/apps/tarnwick.png
./usr/share/man/man1/tarnwick.1.gz
./usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$actual" = "$expected" ] || fail "file list differs:
$actual
expected:
$expected"
# Relative, so the extracted tree and an installed one both work.
[ "$(readlink "$root/usr/bin/tarnwick")" = ../lib/tarnwick/tarnwick ] ||
    fail "/usr/bin/tarnwick links to $(readlink "$root/usr/bin/tarnwick")"

desktop-file-validate "$root/usr/share/applications/tarnwick.desktop" || fail "desktop entry invalid"
grep -qx 'Exec=tarnwick' "$root/usr/share/applications/tarnwick.desktop" ||
    fail "desktop entry does not start tarnwick from PATH"
[ "$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/32x32/apps/tarnwick.png")" = 32x32 ] ||
    fail "32x32 icon has another size"
metainfo="$root/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"
appstreamcli validate --no-net --explain "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "appstreamcli rejects the metainfo"; }
cat "$work/appstream.log"
# Warnings do not fail appstreamcli; software centres show them to nobody.
! grep -E '^(E|W):' "$work/appstream.log" || fail "appstreamcli reports errors or warnings"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$root/usr/share/applications/$launchable" ] ||
    fail "the metainfo launches $launchable, which the package does not install"

# The installed window starts on the simulated board: its start-up
# initialises the control register, a read and a write.
trace="$work/trace"
QT_QPA_PLATFORM=offscreen LPTIO_DRIVER=sim LPTIO_TRACE="$trace" "$root/usr/bin/tarnwick" \
    >"$work/stdout" 2>"$work/stderr" &
pid=$!
pids+=("$pid")
for _ in $(seq 1 100); do
    if [ -s "$trace" ] && [ "$(wc -l <"$trace")" -ge 2 ]; then
        break
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$work/stderr" >&2; fail "tarnwick ended early"; }
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null || { cat "$work/stderr" >&2; fail "tarnwick ended early"; }
awk '{print $2, $3}' "$trace" | head -2 | tr '\n' ' ' | grep -q '^R 0x037A W 0x037A $' ||
    fail "installed tarnwick did not initialise the port: $(cat "$trace")"
kill "$pid"
wait "$pid" 2>/dev/null || true

# F1 in an open menu, on a real X server, with the desktop's handler replaced
# by one that records what it was asked to open and what that file holds.
mkdir -p "$work/bin" "$work/runtime"
chmod 700 "$work/runtime"
record="$work/opened"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >>"$record.args"
for url; do
    path=\${url#file://}
    cat -- "\$path" >"$record.content"
    readlink -f -- "\$path" >"$record.resolved"
done
EOF
chmod +x "$work/bin/xdg-open"

Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" 2>"$work/xvfb.log" &
pids+=("$!")
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(cat "$work/display")"
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }

PATH="$work/bin:$PATH" XDG_RUNTIME_DIR="$work/runtime" LPTIO_DRIVER=sim \
    "$root/usr/bin/tarnwick" >"$work/stdout" 2>"$work/stderr" &
pid=$!
pids+=("$pid")
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarnwick$' | head -1) ||
    { cat "$work/stderr" >&2; fail "the installed window did not appear on $DISPLAY"; }
xdotool windowfocus --sync "$window"
# F1 with no menu open does nothing. The window takes its keys in order, so
# a call of this F1 would come before the menu's below, and the count of
# calls at the end (one) tells.
xdotool key F1
before=$(visible_windows)
xdotool key alt+f
for _ in $(seq 1 50); do
    [ "$(visible_windows)" -gt "$before" ] && break
    sleep 0.1
done
[ "$(visible_windows)" -gt "$before" ] || fail "Alt+F did not open the File menu"
xdotool key F1
for _ in $(seq 1 100); do
    [ -s "$record.resolved" ] && break
    sleep 0.1
done
[ -s "$record.args" ] || { cat "$work/stderr" >&2; fail "F1 in the File menu did not call xdg-open"; }
echo "xdg-open was asked to open: $(cat "$record.args")"
[ "$(wc -l <"$record.args")" -eq 1 ] ||
    fail "xdg-open was called more than once (F1 outside the menu too?): $(cat "$record.args")"
# A browser opens it by its name: the desktop types *.hlp as WinHelp.
grep -q '\.html$' "$record.args" || fail "the manual is not handed over as an .html file"
[ "$(cat "$record.resolved")" = "$(readlink -f "$root/usr/lib/tarnwick/tarnwick.hlp")" ] ||
    fail "xdg-open got $(cat "$record.resolved"), not the installed manual"
cmp -s "$record.content" "$root/usr/lib/tarnwick/tarnwick.hlp" ||
    fail "xdg-open's file does not hold the manual"
[ "$(file --brief --mime-type "$record.content")" = text/html ] || fail "the manual is not HTML"
grep -q 'LPTIO_DRIVER' "$record.content" || fail "the manual does not describe the settings"
kill -0 "$pid" 2>/dev/null || { cat "$work/stderr" >&2; fail "tarnwick ended after F1"; }

echo "packages ${packages[*]} passed"
