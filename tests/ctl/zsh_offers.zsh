#!/usr/bin/env zsh
# Prints, sorted on one line, what the zsh completion offers at the end of
# a tarnwick-ctl command line, quoted as it would be inserted. The
# completion system's functions are stood in for by ones that collect what
# is offered and keep what starts with the typed word, as zsh's matching
# does; _files, _normal and _message leave a mark of their own.
# Usage: zsh_offers.zsh COMPLETION_FILE LINE
emulate -R zsh
setopt extended_glob
local completion=$1 line=$2
local -a offered

compadd() {
    local -a candidates
    local from_arrays=""
    while (( $# )); do
        case $1 in
            -J | -X | -d) shift 2 ;;
            -l) shift ;;
            -a) from_arrays=1; shift ;;
            --) shift; break ;;
            *) break ;;
        esac
    done
    if [[ -n $from_arrays ]]; then
        local array
        for array; do candidates+=("${(@P)array}"); done
    else
        candidates=("$@")
    fi
    local candidate
    for candidate in $candidates; do
        [[ $candidate == "$PREFIX"* ]] && offered+=("${(q)candidate}")
    done
}
compset() { [[ $1 == -P ]] && PREFIX=${PREFIX#*=} }
_message() { }
_files() { offered+=('<files>') }
_normal() { offered+=("<normal ${words[1]} at $CURRENT>") }

local -a words=(${(z)line})
[[ $line == *' ' ]] && words+=('')
integer CURRENT=${#words}
local PREFIX=${(Q)words[CURRENT]}
source "$completion"
(( ${#offered} )) && print -r -- ${(j: :)${(o)offered}}
exit 0
