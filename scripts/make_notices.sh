#!/usr/bin/env bash
# Writes a licence notices file: a heading, then for each part the copyright
# file of the Debian source package it was built from, as that package
# ships it. A part that a package carries in a folder of its own, which the
# package's copyright file does not cover, comes with its own licence file:
# its source package is then written "package:path of that file".
# Usage: make_notices.sh OUTPUT HEADING_FILE "Part name|source package|copyright file"...
set -euo pipefail
output=$1
heading=$2
shift 2

mkdir -p "$(dirname "$output")"
{
    cat "$heading"
    for part in "$@"; do
        IFS='|' read -r name package file <<<"$part"
        if [ ! -f "$file" ]; then
            echo "make_notices: $file ($name) not found" >&2
            exit 1
        fi
        printf '\n\n%s\n' "========================================================================"
        printf '%s\n' "$name"
        if [[ $package == *:* ]]; then
            printf '%s\n' "(licence file ${package#*:} of the Debian source package ${package%%:*})"
        else
            printf '%s\n' "(copyright file of the Debian source package $package)"
        fi
        printf '%s\n\n' "========================================================================"
        cat "$file"
    done
} >"$output.new"
mv "$output.new" "$output"
