#!/bin/sh
# `./make.sh run`, `./make.sh test`: make with the Makefile's targets, on a
# machine that may not have make yet (a fresh Debian or Ubuntu has git but no
# make). Installs make through apt when it is missing (with sudo when not
# root), then runs it with the arguments given.
set -eu
cd "$(dirname "$0")"
if ! command -v make >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
        as_root=
    elif command -v sudo >/dev/null 2>&1; then
        as_root=sudo
    else
        echo "make.sh: make is not installed, and installing it needs root or sudo:" >&2
        echo "    su -c 'apt-get install make'" >&2
        exit 1
    fi
    echo "make.sh: installing make"
    $as_root apt-get update -qq
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends make
fi
exec make "$@"
