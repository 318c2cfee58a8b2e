#!/usr/bin/env bash
# Completes tarnwick-ctl command lines with the shipped bash and zsh
# completions, as a TAB at the end of the line does, and checks what they
# offer. The names come from the ctl that was built, reading a profile here.
# Usage: completion_test.sh BASH_COMPLETION ZSH_COMPLETION CTL_DIRECTORY
set -uo pipefail
export LC_ALL=C

library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
    echo "bash-completion is missing ($library); tools/install-deps.sh test installs it" >&2
    exit 1
fi
if ! command -v zsh >/dev/null; then
    echo "zsh is missing; tools/install-deps.sh test installs it" >&2
    exit 1
fi
# shellcheck source=/dev/null
. "$library"
# shellcheck source=/dev/null
. "$1"
zsh_completion=$(realpath "$2")
zsh_offers=$(realpath "$(dirname "$0")/zsh_offers.zsh")
PATH="$(realpath "$3"):$PATH"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cat >board.conf <<'PROFILE'
relay.1 = Board
relay.3 = Bench PSU
relay.8 = Fan
group.rig = 1, 3
PROFILE
export TARNWICK_BOARD_CONFIG=$work/board.conf
mkdir certs
touch ca.pem token

# What a TAB at the end of `line` offers, sorted, on one line. The words are
# split as readline splits them: at blanks but for an escaped one, with "="
# a word of its own.
offers() {
    local line=$1 escaped=$'\x01' i
    COMP_LINE=$line
    COMP_POINT=${#line}
    line=${line//\\ /$escaped}
    read -ra COMP_WORDS <<<"${line//=/ = }"
    for i in "${!COMP_WORDS[@]}"; do
        COMP_WORDS[i]=${COMP_WORDS[i]//$escaped/\\ }
    done
    if [[ $line == *' ' ]]; then
        COMP_WORDS+=("")
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tarnwick_ctl tarnwick-ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if ((${#COMPREPLY[@]} > 0)); then
        printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
    fi
}

failures=0
# check_bash LINE OFFERS: a TAB at the end of LINE offers OFFERS, sorted,
# in bash; check_zsh in zsh; check in both.
check_bash() {
    local actual
    actual=$(offers "$1")
    if [ "$actual" != "$2" ]; then
        echo "FAIL: bash: '$1<TAB>' offers '$actual', not '$2'"
        failures=$((failures + 1))
    fi
}
check_zsh() {
    local actual
    actual=$(zsh -f "$zsh_offers" "$zsh_completion" "$1")
    if [ "$actual" != "$2" ]; then
        echo "FAIL: zsh: '$1<TAB>' offers '$actual', not '$2'"
        failures=$((failures + 1))
    fi
}
check() {
    check_bash "$@"
    check_zsh "$@"
}

ports='0x278 0x378 0x3BC'
commands='all cycle history hold lock off on pulse set status toggle unlock watch'
# Numbers, then the profile's names as a command line takes them.
relays='1 2 3 4 5 6 7 8 Bench\ PSU Board Fan'
targets="$relays rig"

check "tarnwick-ctl --port " "$ports"
check "tarnwick-ctl --port 0x3" "0x378 0x3BC"
check "tarnwick-ctl -p " "$ports"
check "tarnwick-ctl -jp " "$ports"
check "tarnwick-ctl --port=" "$ports"
check "tarnwick-ctl --port=0x2" "0x278"
check "tarnwick-ctl on 1 --port " "$ports"
check "tarnwick-ctl --wait " ""
check "tarnwick-ctl --json=" ""
check "tarnwick-ctl " "$commands"
check "tarnwick-ctl --port 0x278 t" "toggle"
check "tarnwick-ctl -w 5 " "$commands"
check "tarnwick-ctl --q" "--quiet"
check "tarnwick-ctl on 1 --j" "--json"
check "tarnwick-ctl on 1 --json " "$targets"
check "tarnwick-ctl all " "off on"
check "tarnwick-ctl all on " ""
check "tarnwick-ctl pulse " "$relays"
check "tarnwick-ctl pulse 2 --quiet " "1s 3s 500ms"
check "tarnwick-ctl pulse 2 3s " ""
check "tarnwick-ctl w" "watch"
check "tarnwick-ctl -- " "$commands"
check "tarnwick-ctl on -- -" ""
check "tarnwick-ctl cycle " "$targets"
check "tarnwick-ctl cycle 2 " "1s 3s 500ms"
check "tarnwick-ctl lock " "$targets"
check "tarnwick-ctl lock 3 " ""
check "tarnwick-ctl unlock " "$targets"
check "tarnwick-ctl history " "$relays"
check "tarnwick-ctl history 3 " ""
check "tarnwick-ctl history --l" "--limit"
check "tarnwick-ctl on --l" ""
check "tarnwick-ctl history --limit " "10 100 1000"
check "tarnwick-ctl history --limit 5 " "$relays"
check "tarnwick-ctl hold " "$targets"
check "tarnwick-ctl hold 2 " "off on"
check "tarnwick-ctl hold 2 on " "--"
# After the hold's `--` the program completes as its own: here ctl again
# in bash; zsh hands the words from the program on to its own completion.
check_bash "tarnwick-ctl hold 2 on -- tarnwick-ctl " "$commands"
check_bash "tarnwick-ctl -q hold 2 on -- tarnwick-ctl --j" "--json"
check_zsh "tarnwick-ctl hold 2 on -- make fl" "<normal make at 2>"
check_zsh "tarnwick-ctl -q hold rig off -- tarnwick-ctl " "<normal tarnwick-ctl at 2>"

# The names: a prefix picks among them, a name with a blank is completed
# escaped, and groups go only where several relays may.
check "tarnwick-ctl on B" "Bench\\ PSU Board"
check "tarnwick-ctl off Bench\\ P" "Bench\\ PSU"
check "tarnwick-ctl toggle 1 r" "rig"
check "tarnwick-ctl pulse r" ""
check "tarnwick-ctl history F" "Fan"
check "tarnwick-ctl --port 0x278 cycle " "$targets"
# A profile ctl refuses leaves the numbers, and says nothing on the terminal.
printf 'relay.1 = 5\n' >broken.conf
TARNWICK_BOARD_CONFIG=$work/broken.conf check "tarnwick-ctl on " "1 2 3 4 5 6 7 8"
TARNWICK_BOARD_CONFIG=$work/missing.conf check "tarnwick-ctl on " "1 2 3 4 5 6 7 8"
# What ctl lists for them, which both completions read: the name is the
# rest of the line.
names=$(tarnwick-ctl __complete-names)
[ "$names" = "relay 1 Board
relay 3 Bench PSU
relay 8 Fan
group 1,3 rig" ] || {
    echo "FAIL: tarnwick-ctl __complete-names lists: $names"
    failures=$((failures + 1))
}

# The service options of ctl: the files complete as files, the URL from
# TARNWICK_URL, and their values are no command.
check "tarnwick-ctl --u" "--url"
check "tarnwick-ctl --token-file token on " "$targets"
check "tarnwick-ctl --url http://relays:8080 -- " "$commands"
check_bash "tarnwick-ctl --cacert c" "ca.pem certs"
check_bash "tarnwick-ctl --token-file t" "token"
check_zsh "tarnwick-ctl --cacert c" "<files>"
check_zsh "tarnwick-ctl --token-file=" "<files>"
TARNWICK_URL=https://relays.lab:8443 check "tarnwick-ctl --url " "https://relays.lab:8443"
TARNWICK_URL=https://relays.lab:8443 check "tarnwick-ctl --url http:" ""
check "tarnwick-ctl --url " ""

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "every completion case passed"
