#!/usr/bin/env bash
# Builds the palette-file fuzzer with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs it for about 30 seconds
# on a copy of tests/fuzz/corpus. Exits non-zero on any crash, hang or leak.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build-fuzz"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "run_fuzz.sh: clang++ not found, skipping the fuzz run (install clang)" >&2
    exit 0
fi

mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root/src" \
    "$root/tests/fuzz/palette_fuzz.cpp" \
    "$root/src/files/palette_file.cpp" \
    "$root/src/files/read_file_linux.cpp" \
    "$root/src/files/display_name.cpp" \
    "$root/src/files/json_reader.cpp" \
    "$root/src/files/utf8.cpp" \
    "$root/src/files/hex_color.cpp" \
    -o "$out/palette_fuzz"

# The fuzzer adds what it finds to its corpus folder: work on a copy so the
# repository stays as it is.
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp "$root/tests/fuzz/corpus/"* "$corpus/"

"$out/palette_fuzz" -max_total_time=30 -timeout=5 -rss_limit_mb=2048 \
    -artifact_prefix="$out/" "$corpus"
echo "run_fuzz.sh: no crash, hang or leak in the palette file reader"
