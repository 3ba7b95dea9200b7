#!/usr/bin/env bash
# Makes docs/screenshot.png: the real program under an X server of its own
# (Xvfb), a small heart drawn into it with xdotool clicks (palette colours,
# fill, horizontal and central mirroring), the grid on, and the 1280 x 720
# window cropped out of the screen.
#
# Builds nothing: run it from anywhere after `make build`; it starts
# build/pindle (or $PINDLE_EXE) in the repository root, where data/ is.
# Needs Xvfb, xdotool and ImageMagick (scripts/setup.sh --test installs them).
#
# The clicks are placed for the default layout at 100 % scale. The swatches
# and the canvas are found on screen by their colours; every step waits for
# its effect, so a slow machine only makes the script slower.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="${PINDLE_EXE:-$root/build/pindle}"
out="$root/docs/screenshot.png"

if [ ! -x "$exe" ]; then
    echo "make_screenshot.sh: $exe not found; build it first (make build)" >&2
    exit 1
fi
for tool in Xvfb xdotool import convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make_screenshot.sh: $tool not found (scripts/setup.sh --test installs it)" >&2
        exit 1
    fi
done

tmp="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo "make_screenshot.sh: failed at line $LINENO" >&2' ERR

die() {
    echo "make_screenshot.sh: $*" >&2
    if [ -s "$tmp/stderr.txt" ]; then sed 's/^/  pindle: /' "$tmp/stderr.txt" >&2; fi
    exit 1
}

# Xvfb picks a free display and writes its number once it takes clients.
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t 30 display_number <"$tmp/display" || true
[ -n "$display_number" ] || die "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=":$display_number"

mkdir -p "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
(
    cd "$root"
    exec env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
        XDG_CACHE_HOME="$tmp/home/.cache" XDG_DATA_HOME="$tmp/home/.local/share" \
        XDG_RUNTIME_DIR="$tmp/runtime" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 LANG=C.UTF-8 \
        "$exe" >"$tmp/stdout.txt" 2>"$tmp/stderr.txt"
) &
app_pid=$!

# --- looking at the screen -------------------------------------------------

# The colour at (x, y) of the screen as #RRGGBB.
pixel() {
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-F]\{6\}'
}

# Waits up to 30 s until the pixel at (x, y) is (or, with "not", is not) a colour.
wait_pixel() {
    local x=$1 y=$2 want=$3 negate=${4:-}
    for _ in $(seq 300); do
        local got
        got="$(pixel "$x" "$y")"
        if [ -z "$negate" ] && [ "$got" = "$want" ]; then return 0; fi
        if [ -n "$negate" ] && [ "$got" != "$want" ]; then return 0; fi
        kill -0 "$app_pid" 2>/dev/null || die "the program ended"
        sleep 0.1
    done
    die "pixel ($x, $y) stayed $(pixel "$x" "$y"), waiting for ${negate:+not }$want"
}

# Waits until two screenshots in a row are the same: the last input is drawn.
settle() {
    local previous="" now
    for _ in $(seq 100); do
        now="$(import -window root rgb:- | md5sum)"
        if [ "$now" = "$previous" ]; then return 0; fi
        previous="$now"
        sleep 0.15
    done
    die "the screen never settled"
}

# Prints "x y" of the last pixel of colour #RRGGBB inside the area WxH+X+Y,
# in screen coordinates.
find_last() {
    local color=$1 area=$2
    local offset_x offset_y found
    offset_x="$(echo "$area" | cut -d+ -f2)"
    offset_y="$(echo "$area" | cut -d+ -f3)"
    found="$(import -window root -crop "$area" -depth 8 txt:- | grep -i "$color" | tail -n 1 |
        cut -d: -f1)" || true
    [ -n "$found" ] || die "no $color on screen in $area"
    echo "$((${found%,*} + offset_x)) $((${found#*,} + offset_y))"
}

# --- acting ----------------------------------------------------------------

click() {
    xdotool mousemove "$1" "$2" click 1
}

# Puts the pointer outside the window, so nothing is drawn hovered.
park() {
    xdotool mousemove 1590 990
}

timeout 30 xdotool search --sync --name '^Pindle - Pixel Editor$' >/dev/null ||
    die "no window appeared"
wait_pixel 400 300 '#FFFFFF'
settle
park
settle

# The canvas, the white block in the middle: its top edge down the column
# x = 400, right of the row above it; its left edge along a row 100 lower.
canvas_y="$(import -window root -crop 1x700+400+20 -depth 8 txt:- |
    awk '/#FFFFFF/ && !found { print; found = 1 }' |
    cut -d: -f1 | cut -d, -f2)"
canvas_y=$((canvas_y + 20))
canvas_x="$(import -window root -crop "400x1+0+$((canvas_y + 100))" -depth 8 txt:- |
    grep -v '^#' | grep -v '#FFFFFF' | tail -n 1 | cut -d, -f1)"
canvas_x=$((canvas_x + 1))

# Right panel, Add to Palette, the row above the canvas: default layout.
zoom_out=(970 45)
no_mirror=(933 121)
mirror_horizontally=(1028 121)
mirror_both=(1236 121)
add_to_palette=(51 93)
show_grid=(217 36)
fill=(320 36)

# One zoom step out: 19 points a pixel, the whole 32 x 32 picture in view.
click "${zoom_out[@]}"
wait_pixel $((canvas_x + 32 * 19 + 2)) $((canvas_y + 100)) '#FFFFFF' not
size=19
centre() { echo $((canvas_x + $1 * size + size / 2)) $((canvas_y + $2 * size + size / 2)); }

# Makes a palette colour the current one by clicking its swatch (the lowest
# of its colour in the left panel); with "save", adds it to "Saved Colors:".
pick() {
    park
    settle
    local x y
    read -r x y < <(find_last "$1" "200x700+0+20")
    click $((x - 4)) $((y - 4))
    park
    settle
    if [ "${2:-}" = save ]; then click "${add_to_palette[@]}"; fi
}

paint() {
    local x y
    read -r x y < <(centre "$1" "$2")
    click "$x" "$y"
    wait_pixel "$x" "$y" "$3"
}

fill_at() {
    click "${fill[@]}"
    paint "$@"
    click "${fill[@]}"
}

cream='#FFF1E8'
plum='#7E2553'
red='#FF004D'
dark_red='#AC3232'
yellow='#FFEC27'

pick "$cream" save
fill_at 0 0 "$cream"

# The heart's outline, left half, as (column row) pairs from its top-left
# corner at (9, 9); the mirror draws the right half.
pick "$plum" save
click "${mirror_horizontally[@]}"
for cell in "2 0" "3 0" "4 0" "1 1" "5 1" "0 2" "6 2" "0 3" "0 4" "1 5" "2 6" "3 7" "4 8" \
    "5 9" "6 10"; do
    read -r column row <<<"$cell"
    paint $((9 + column)) $((9 + row)) "$plum"
done

pick "$red" save
fill_at 14 13 "$red"

# Shade along the lower right, a highlight in the upper left.
click "${no_mirror[@]}"
pick "$dark_red" save
for cell in "12 4" "11 5" "10 6" "9 7" "8 8"; do
    read -r column row <<<"$cell"
    paint $((9 + column)) $((9 + row)) "$dark_red"
done
pick "$cream"
for cell in "2 2" "3 2" "2 3"; do
    read -r column row <<<"$cell"
    paint $((9 + column)) $((9 + row)) "$cream"
done

# Sparkles in opposite corners, mirrored through the centre.
pick "$yellow" save
click "${mirror_both[@]}"
for cell in "5 3" "4 4" "5 4" "6 4" "5 5" "26 6"; do
    read -r column row <<<"$cell"
    paint "$column" "$row" "$yellow"
done

click "${show_grid[@]}"
wait_pixel "$canvas_x" $((canvas_y + size * 16)) "$cream" not
park
settle

geometry="$(xdotool search --name '^Pindle - Pixel Editor$' getwindowgeometry --shell)"
eval "$geometry"
mkdir -p "$(dirname "$out")"
import -window root -crop "1280x720+${X}+${Y}" +repage "$tmp/shot.png"
# Fewer bytes for the same pixels: no metadata, the best zlib effort.
convert "$tmp/shot.png" -strip -define png:compression-level=9 "PNG24:$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
