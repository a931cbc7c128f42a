#!/usr/bin/env bash
# The bash completion of zebpack: commands, options by command, option values and files.
#   completion_test.sh COMPLETION_SCRIPT ZEBPACK
set -u
source "$1"
zebpack=$2
failures=0

# Completes the words given, the last being the one under the cursor, and checks the replies.
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$zebpack" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zebpack
    local got="${COMPREPLY[*]}"
    if [[ $got != "$wanted" ]]; then
        echo "completing '$*': got '$got', wanted '$wanted'"
        failures=$((failures + 1))
    fi
}

expect "make" ma
expect "extract" ext
expect "--help --version" --
expect "crunched" make -m cr
expect "--overwrite" x --ov
expect "--never-clear" make -q --nev
expect "squashed" archive --method sq
expect "9 10 11 12 13" make -b ""
expect "make" help ma
expect "x86-64" make --target x86
expect "x86-64" join -t x8
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zebpack-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch notes.txt && mkdir out
expect "notes.txt" make SETUP.EXE no
expect "out" extract -d o

if ((failures)); then exit 1; fi
echo "completion: all cases passed"
