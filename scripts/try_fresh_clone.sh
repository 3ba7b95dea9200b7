#!/usr/bin/env bash
# Tries the README's two commands as a new user would: makes a fresh Debian
# root with debootstrap (the default variant, with git added, as a machine
# arrives with nothing but git), clones this repository into it at its
# current commit, and runs `./make.sh run` and then `./make.sh test` there as
# root. `make run` ends by starting the editor: it is shown on an Xvfb of this
# machine, a screenshot is taken once its window is there, and it is closed.
# Run by hand, not by CI: it takes most of an hour. Needs root.
#
# Usage: scripts/try_fresh_clone.sh bookworm|trixie [ROOT [MIRROR]]
#   ROOT    where the new root goes (must not exist; default
#           /var/tmp/pindle-fresh-clone-RELEASE-DATE); it is kept afterwards
#   MIRROR  the Debian archive to use (default: the one this machine's apt
#           configuration uses)
# Results: ROOT.log/ holds each step's output, the screenshot and summary.txt,
# a line per step with its start, end and exit status.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib/debian_root.sh
source "$repo/scripts/lib/debian_root.sh"

case ${1:-} in
    bookworm | trixie) release=$1 ;;
    *) echo "usage: scripts/try_fresh_clone.sh bookworm|trixie [ROOT [MIRROR]]" >&2; exit 2 ;;
esac
root=${2:-/var/tmp/pindle-fresh-clone-$release-$(date -u +%Y%m%dT%H%M%SZ)}
mirror=$(debian_root_mirror "${3:-}")
if [ "$(id -u)" -ne 0 ]; then
    echo "try_fresh_clone.sh: needs root (debootstrap, chroot, mount)" >&2
    exit 1
fi
if [ -e "$root" ]; then
    echo "try_fresh_clone.sh: $root exists already" >&2
    exit 1
fi
logs=$root.log
mkdir -p "$logs"
summary=$logs/summary.txt
commit=$(git -C "$repo" rev-parse HEAD)

xvfb_pid=""
make_pid=""
cleanup() {
    if [ -n "$make_pid" ]; then kill -- "-$make_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    debian_root_unmount
}
trap cleanup EXIT

# step NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log and
# a line in the summary; the script goes on when it fails.
step() {
    local name=$1 start status
    shift
    start=$(date -u +%FT%TZ)
    echo "== $name ($start)"
    "$@" > "$logs/$name.log" 2>&1 && status=0 || status=$?
    printf '%s\t%s\t%s\texit %s\n' "$name" "$start" "$(date -u +%FT%TZ)" "$status" >> "$summary"
    echo "   exit $status; output in $logs/$name.log"
    return "$status"
}

printf 'release %s, commit %s, root %s\n' "$release" "$commit" "$root" > "$summary"
step debootstrap debian_root_make "$root" "$release" "$mirror" --include=git,ca-certificates
debian_root_mount "$root"
step clone bash -c 'git clone -q "$1" "$2" && git -C "$2" checkout -q "$3"' _ \
    "$repo" "$root/root/pindle" "$commit"

# The editor's window goes to an Xvfb of this machine, whose socket is
# mounted in the root.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$logs/display" > "$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 300); do
    if grep -q . "$logs/display"; then display=$(head -n 1 "$logs/display"); break; fi
    kill -0 "$xvfb_pid" || break
    sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start: $(cat "$logs/xvfb.log")" >&2; exit 1; }
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && debian_root_mounted+=("$root/tmp/.X11-unix")

# make run: builds, then starts the editor and stays until it is closed.
start=$(date -u +%FT%TZ)
echo "== make-run ($start)"
setsid chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb DISPLAY=":$display" sh -c 'cd /root/pindle && ./make.sh run' \
    > "$logs/make-run.log" 2>&1 &
make_pid=$!
window=""
while kill -0 "$make_pid" 2>/dev/null; do
    window=$(DISPLAY=":$display" xdotool search --onlyvisible --name '^Pindle' 2>/dev/null | head -n 1) || true
    if [ -n "$window" ]; then break; fi
    sleep 2
done
if [ -n "$window" ]; then
    sleep 3  # the first frames
    DISPLAY=":$display" import -window root "$logs/make-run.png" || true
    kill -- "-$make_pid"
    wait "$make_pid" || true
    result="window shown, screenshot make-run.png"
else
    status=0
    wait "$make_pid" || status=$?
    result="exit $status, no window"
fi
make_pid=""
printf '%s\t%s\t%s\t%s\n' make-run "$start" "$(date -u +%FT%TZ)" "$result" >> "$summary"
echo "   $result; output in $logs/make-run.log"

step make-test debian_root_run "$root" sh -c 'cd /root/pindle && ./make.sh test' || true
cat "$summary"
