#!/usr/bin/env bash
# Peak resident memory (maxrss, from /usr/bin/time -v) and time of loading one
# icon, row by row as Pindle does and whole as it did before, for icons of
# several sizes written into a temporary folder at run time and removed
# afterwards. The last row is the costliest icon Pindle still accepts per
# pixel of width: 1,000,000 pixels wide (its limit), 16-bit RGBA, interlaced.
# Builds nothing: expects build/bench/icon_memory (or $ICON_MEMORY_EXE).
#
#   bench/measure_icon_memory.sh [WIDTHxHEIGHT ...]
#       8-bit RGBA icons; default 32x32 4096x4096 20000x20000 1000000x64
#
# WHOLE_MAX_PIXELS (default 400000000) skips the whole-image decode of larger
# icons: it needs width x height x 4 bytes. Needs python3 for the last icon.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
exe=${ICON_MEMORY_EXE:-$root/build/bench/icon_memory}
whole_max=${WHOLE_MAX_PIXELS:-400000000}
if [ ! -x "$exe" ]; then
    echo "measure_icon_memory: no program at $exe (build it first:" \
         "cmake --build --preset release --target icon_memory)" >&2
    exit 1
fi
if [ $# -eq 0 ]; then set -- 32x32 4096x4096 20000x20000 1000000x64; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pindle-icon-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }

# Prints "<peak KiB> <wall time> <program output>" for one run.
measure() {
    /usr/bin/time -v -o "$work/time.txt" "$exe" "$@" > "$work/out.txt"
    local peak wall
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
    echo "$peak $wall $(cat "$work/out.txt")"
}

# One row of the table for the icon in file $2, described by $1.
report() {
    local name=$1 file=$2 pixels=$3 rows_peak rows_wall rows_out
    local whole_peak="skipped" whole_wall="" whole_out same=""
    read -r rows_peak rows_wall rows_out <<< "$(measure rows "$file")"
    if [ "$pixels" -le "$whole_max" ]; then
        read -r whole_peak whole_wall whole_out <<< "$(measure whole "$file")"
        if [ "${rows_out##* }" = "${whole_out##* }" ]; then same=yes; else same=NO; fi
        whole_peak=$(mib "$whole_peak")
    fi
    echo "| $name | $(($(stat -c %s "$file") / 1024)) KiB | $(mib "$rows_peak") | $rows_wall" \
         "| $whole_peak | $whole_wall | $same |"
    rm -f "$file"
}

echo "| Icon | File | Row by row: peak | Row by row: time | Whole: peak | Whole: time | Same pixels |"
echo "|---|---|---|---|---|---|---|"
for size in "$@"; do
    width=${size%x*}
    height=${size#*x}
    "$exe" write "$work/icon.png" "$width" "$height"
    report "$width x $height" "$work/icon.png" $((width * height))
done

# All-zero pixels, compressed as they are produced: each Adam7 pass is
# height/step_y scanlines of a filter byte and width/step_x 8-byte pixels.
python3 - "$work/wide.png" <<'PY'
import struct, sys, zlib
width, height = 1_000_000, 16
passes = [(0, 8, 0, 8), (0, 8, 4, 8), (4, 8, 0, 4), (0, 4, 2, 4), (2, 4, 0, 2), (0, 2, 1, 2),
          (1, 2, 0, 1)]
deflate = zlib.compressobj(9)
data = []
for y0, dy, x0, dx in passes:
    rows, columns = -(-(height - y0) // dy), -(-(width - x0) // dx)
    for _ in range(rows if columns > 0 else 0):
        data.append(deflate.compress(bytes(1 + columns * 8)))
data.append(deflate.flush())
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
with open(sys.argv[1], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
    out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 1)))
    out.write(chunk(b"IDAT", b"".join(data)))
    out.write(chunk(b"IEND", b""))
PY
report "1000000 x 16, 16-bit, interlaced" "$work/wide.png" 16000000
