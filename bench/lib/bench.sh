# shellcheck shell=bash
# What the bench scripts share before they measure: the checks of what they
# need, and a work folder with an X server of their own. Sourced.

# shellcheck source=bench/lib/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

# `require_programs NAME HINT PROGRAM...`: exits unless every PROGRAM can be
# run, saying which cannot, and HINT (how to build it; may be empty) after.
require_programs() {
    local name=$1 hint=$2 program
    shift 2
    for program in "$@"; do
        if [ ! -x "$program" ]; then
            echo "$name: no program at $program${hint:+ $hint}" >&2
            exit 1
        fi
    done
}

# `require_file NAME FILE`: exits unless FILE is there.
require_file() {
    if [ ! -f "$2" ]; then
        echo "$1: $2 is missing" >&2
        exit 1
    fi
}

# `start_bench_xvfb NAME PREFIX`: sets $work, a new folder named after PREFIX,
# and starts the X server in it ($display); the server ends and the folder
# goes when the script exits.
start_bench_xvfb() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$2-XXXXXX")
    trap 'stop_xvfb; rm -rf "$work"' EXIT
    start_xvfb "$1" "$work"
}
