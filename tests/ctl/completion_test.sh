#!/usr/bin/env bash
# Completes tarnwick-ctl command lines with the shipped bash completion, as a
# TAB at the end of the line does, and checks what it offers.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
export LC_ALL=C

library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
    echo "bash-completion is missing ($library); tools/install-deps.sh test installs it" >&2
    exit 1
fi
# shellcheck source=/dev/null
. "$library"
# shellcheck source=/dev/null
. "$1"

# What a TAB at the end of `line` offers, sorted, on one line. The words are
# split as readline splits them: at blanks, with "=" a word of its own.
offers() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"${line//=/ = }"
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
# check LINE OFFERS: a TAB at the end of LINE offers OFFERS, sorted.
check() {
    local actual
    actual=$(offers "$1")
    if [ "$actual" != "$2" ]; then
        echo "FAIL: '$1<TAB>' offers '$actual', not '$2'"
        failures=$((failures + 1))
    fi
}

ports='0x278 0x378 0x3BC'
commands='all cycle history hold lock off on pulse set status toggle unlock watch'
relays='1 2 3 4 5 6 7 8'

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
check "tarnwick-ctl on 1 --json " "$relays"
check "tarnwick-ctl all " "off on"
check "tarnwick-ctl all on " ""
check "tarnwick-ctl pulse " "$relays"
check "tarnwick-ctl pulse 2 --quiet " "1s 3s 500ms"
check "tarnwick-ctl pulse 2 3s " ""
check "tarnwick-ctl w" "watch"
check "tarnwick-ctl -- " "$commands"
check "tarnwick-ctl on -- -" ""
check "tarnwick-ctl cycle " "$relays"
check "tarnwick-ctl cycle 2 " "1s 3s 500ms"
check "tarnwick-ctl lock " "$relays"
check "tarnwick-ctl lock 3 " ""
check "tarnwick-ctl unlock " "$relays"
check "tarnwick-ctl history " "$relays"
check "tarnwick-ctl history 3 " ""
check "tarnwick-ctl history --l" "--limit"
check "tarnwick-ctl on --l" ""
check "tarnwick-ctl history --limit " "10 100 1000"
check "tarnwick-ctl history --limit 5 " "$relays"
check "tarnwick-ctl hold " "$relays"
check "tarnwick-ctl hold 2 " "off on"
check "tarnwick-ctl hold 2 on " "--"
# After the hold's `--` the program completes as its own: here ctl again.
check "tarnwick-ctl hold 2 on -- tarnwick-ctl " "$commands"
check "tarnwick-ctl -q hold 2 on -- tarnwick-ctl --j" "--json"

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "every completion case passed"
