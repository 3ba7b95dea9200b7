#!/usr/bin/env bash
# Tries the .deb where nothing else is installed: makes a minimal Debian root
# with debootstrap (--variant=minbase), installs the package there with apt
# (its Depends only: --no-install-recommends), starts `pindle` in it, paints a
# pixel, saves the picture through the save dialog and takes screenshots.
# The window goes to an Xvfb of this machine, whose socket is mounted in the
# root: Xvfb installed in the root would bring OpenGL's libraries along (it
# depends on libgl1), and with them hide a library the package fails to
# bring. Run by hand, not by CI. Needs root.
#
# Usage: scripts/try_package.sh bookworm|trixie PACKAGE.deb [ROOT [MIRROR]]
#   ROOT    where the new root goes (must not exist; default
#           /var/tmp/pindle-package-RELEASE-DATE); it is kept afterwards
#   MIRROR  the Debian archive to use (default: the one this machine's apt
#           configuration uses)
# Results: ROOT.log/ holds each step's output, the screenshots, the saved
# picture and summary.txt, a line per step with its start, end and result.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib/debian_root.sh
source "$repo/scripts/lib/debian_root.sh"

usage="usage: scripts/try_package.sh bookworm|trixie PACKAGE.deb [ROOT [MIRROR]]"
case ${1:-} in
    bookworm | trixie) release=$1 ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
package=${2:-}
if [ ! -f "$package" ]; then echo "$usage" >&2; exit 2; fi
package=$(realpath "$package")
root=${3:-/var/tmp/pindle-package-$release-$(date -u +%Y%m%dT%H%M%SZ)}
mirror=$(debian_root_mirror "${4:-}")
if [ "$(id -u)" -ne 0 ]; then
    echo "try_package.sh: needs root (debootstrap, chroot, mount)" >&2
    exit 1
fi
if [ -e "$root" ]; then
    echo "try_package.sh: $root exists already" >&2
    exit 1
fi
for tool in Xvfb xdotool import; do
    command -v "$tool" > /dev/null || { echo "try_package.sh: needs $tool on this machine" >&2; exit 1; }
done
logs=$root.log
mkdir -p "$logs"
summary=$logs/summary.txt

xvfb_pid=""
app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then kill -- "-$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    debian_root_unmount
}
trap cleanup EXIT

note() {
    printf '%s\t%s\n' "$(date -u +%FT%TZ)" "$*" | tee -a "$summary"
}

# step NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log and
# notes its exit status; stops the script when it fails.
step() {
    local name=$1 status
    shift
    note "$name: started"
    "$@" > "$logs/$name.log" 2>&1 && status=0 || status=$?
    note "$name: exit $status (output in $name.log)"
    return "$status"
}

note "release $release, package $(basename "$package") ($(sha256sum < "$package" | cut -c1-16)), root $root"
step debootstrap debian_root_make "$root" "$release" "$mirror" --variant=minbase
debian_root_mount "$root"
cp "$package" "$root/tmp/"
step apt-update debian_root_run "$root" apt-get update
step install debian_root_run "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "/tmp/$(basename "$package")"
debian_root_run "$root" dpkg-query -W > "$logs/installed-packages.txt"
note "installed: $(wc -l < "$logs/installed-packages.txt") packages (installed-packages.txt)"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3> "$logs/display" > "$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 300); do
    if grep -q . "$logs/display"; then display=:$(head -n 1 "$logs/display"); break; fi
    kill -0 "$xvfb_pid" || break
    sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start: $(cat "$logs/xvfb.log")" >&2; exit 1; }
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && debian_root_mounted+=("$root/tmp/.X11-unix")
export DISPLAY=$display

# The editor, started as a user starts it: the launcher on PATH, from the
# home folder.
note "pindle: started"
setsid chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    DISPLAY="$display" sh -c 'cd && exec pindle' > "$logs/pindle.out" 2> "$logs/pindle.err" &
app_pid=$!
window=""
for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --name '^Pindle' 2>/dev/null | head -n 1) || true
    if [ -n "$window" ] || ! kill -0 "$app_pid" 2>/dev/null; then break; fi
    sleep 0.5
done
if [ -z "$window" ]; then
    status=0
    kill -0 "$app_pid" 2>/dev/null && status=running || { wait "$app_pid" || status=$?; }
    note "pindle: no window (status $status); its standard error: $(head -c 2000 "$logs/pindle.err")"
    exit 1
fi
sleep 2  # the first frames
import -window root "$logs/1-started.png"
note "pindle: window $(xdotool getwindowname "$window"), screenshot 1-started.png"

# A pixel painted: a click in the middle of the window, where the canvas is.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
sleep 1
import -window root "$logs/2-painted.png"
note "pindle: clicked at the window's centre, screenshot 2-painted.png"

# File > Save: the menu bar's first entry, its third line; then the path
# typed over the proposed name.
xdotool mousemove --window "$window" 20 10 click 1
sleep 1
import -window root "$logs/3-file-menu.png"
xdotool mousemove --window "$window" 40 $((10 + 3 * 20 - 4)) click 1
dialog=""
for _ in $(seq 60); do
    dialog=$(xdotool search --onlyvisible --name 'Save' 2>/dev/null | head -n 1) || true
    if [ -n "$dialog" ]; then break; fi
    sleep 0.5
done
if [ -n "$dialog" ]; then
    sleep 2  # the folder listed
    import -window root "$logs/4-save-dialog.png"
    xdotool windowfocus --sync "$dialog" key ctrl+a type /root/saved.png
    xdotool key --window "$dialog" Return
    for _ in $(seq 40); do
        if [ -s "$root/root/saved.png" ]; then break; fi
        sleep 0.5
    done
    import -window root "$logs/5-saved.png"
    if [ -s "$root/root/saved.png" ]; then
        cp "$root/root/saved.png" "$logs/saved.png"
        note "save: $(file -b "$logs/saved.png" 2>/dev/null || echo written); output: $(cat "$logs/pindle.out")"
    else
        note "save: no file written; output: $(cat "$logs/pindle.out") $(head -c 2000 "$logs/pindle.err")"
    fi
else
    import -window root "$logs/4-no-dialog.png"
    note "save: no dialog appeared (screenshot 4-no-dialog.png)"
fi

# GTK is loaded by now: every library the program has mapped, with its package.
pid=$(xdotool getwindowpid "$window" 2>/dev/null) || pid=""
if [ -n "$pid" ]; then
    awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u > "$logs/loaded-libraries.txt"
    note "loaded: $(wc -l < "$logs/loaded-libraries.txt") libraries (loaded-libraries.txt)"
fi
if [ -n "$(head -c 1 "$logs/pindle.err")" ]; then
    note "pindle's standard error: $(head -c 2000 "$logs/pindle.err")"
fi
kill -- "-$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
note "done"
