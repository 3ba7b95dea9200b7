#!/usr/bin/env bash
# The cache of built dependencies (scripts/lib/deps_cache.sh), with a small
# build of its own in place of the real ones: when an entry is used, when it
# is built again, and two builds of one entry at the same time.
# Usage: deps_cache_test.sh [SOURCE_DIR]
set -uo pipefail
source_dir=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=scripts/lib/deps_cache.sh
source "$source_dir/scripts/lib/deps_cache.sh"

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The build: a library, a package file naming the folder it was built in, a
# script that must stay executable and a link. Each run adds a line to
# $top/builds; FAKE_BUILD_SECONDS makes it slow, FAKE_BUILD_FAIL makes it fail
# half-way.
fake_build() {
    local dest=$1
    echo "$dest" >> "$top/builds"
    mkdir -p "$dest/lib/pkgconfig" "$dest/bin"
    printf 'library\n' > "$dest/lib/libfake.a"
    sleep "${FAKE_BUILD_SECONDS:-0}"
    if [ -n "${FAKE_BUILD_FAIL:-}" ]; then
        false
    fi
    printf 'prefix=%s\nlibdir=${prefix}/lib\n' "$dest" > "$dest/lib/pkgconfig/fake.pc"
    printf '#!/bin/sh\necho %s\n' "$dest" > "$dest/bin/fake-config"
    chmod +x "$dest/bin/fake-config"
    ln -s libfake.a "$dest/lib/libalias.a"
}

# fill KEY_TEXT DEST: the setup scripts' call, in a shell of its own with
# `set -e`, as they run it. Called plainly, not in a condition, for `set -e`
# to hold; ok checks its status after.
fill() {
    local key
    key=$(printf '%s\n' "$1" | deps_cache_key fake)
    (
        set -e
        deps_cache_fill fake "$key" "$2" fake_build "$2"
    ) > "${FILL_LOG:-$top/fill.log}" 2>&1
}

ok() {
    [ "$1" -eq 0 ] || fail "$2: $(cat "$top/fill.log")"
}

builds() {
    if [ -f "$top/builds" ]; then wc -l < "$top/builds"; else echo 0; fi
}

# check_dest NAME DEST: DEST holds the whole build, made for DEST.
check_dest() {
    local name=$1 dest=$2
    [ "$(cat "$dest/lib/libfake.a" 2>/dev/null)" = library ] || fail "$name: library in $dest"
    grep -qxF "prefix=$dest" "$dest/lib/pkgconfig/fake.pc" 2>/dev/null ||
        fail "$name: package file in $dest does not name $dest"
    [ -x "$dest/bin/fake-config" ] || fail "$name: script in $dest is not executable"
    [ "$(readlink "$dest/lib/libalias.a")" = libfake.a ] || fail "$name: link in $dest"
}

# new_cache: an empty cache and no builds counted.
new_cache() {
    export XDG_CACHE_HOME="$top/cache-$RANDOM$RANDOM"
    rm -f "$top/builds"
}

entry_of() {
    echo "$XDG_CACHE_HOME/pindle/fake-$(printf '%s\n' "$1" | deps_cache_key fake)"
}

# A build fills the cache; another clone copies the entry, with its own folder
# in the package file; the same clone again does nothing.
new_cache
fill v1 "$top/a/.deps/fake"
ok $? "first fill"
[ "$(builds)" -eq 1 ] || fail "first fill built $(builds) times"
check_dest "first fill" "$top/a/.deps/fake"
[ -f "$(entry_of v1)/complete" ] || fail "first fill left no entry"
fill v1 "$top/b/.deps/fake"
ok $? "copy"
[ "$(builds)" -eq 1 ] || fail "a whole entry was built again"
check_dest "copy" "$top/b/.deps/fake"
touch "$top/b/.deps/fake/left-alone"
fill v1 "$top/b/.deps/fake"
ok $? "second run"
[ -f "$top/b/.deps/fake/left-alone" ] || fail "second run in one clone copied the entry again"
[ "$(builds)" -eq 1 ] || fail "second run in one clone built again"

# A folder from before the cache (no key in it) is replaced by the entry.
mkdir -p "$top/c/.deps/fake/lib"
touch "$top/c/.deps/fake/.done-old" "$top/c/.deps/fake/lib/old.a"
fill v1 "$top/c/.deps/fake"
ok $? "old folder"
[ ! -e "$top/c/.deps/fake/lib/old.a" ] || fail "old folder was kept"
[ "$(builds)" -eq 1 ] || fail "old folder: built again"
check_dest "old folder" "$top/c/.deps/fake"

# A clone reached through a link: its files name it as the build scripts do,
# by that path.
mkdir -p "$top/real"
ln -s real "$top/link"
fill v1 "$top/link/.deps/fake"
ok $? "through a link"
[ "$(builds)" -eq 1 ] || fail "through a link: built again"
check_dest "through a link" "$top/link/.deps/fake"

# Another key builds a new entry and keeps the first.
fill v2 "$top/d/.deps/fake"
ok $? "new key"
[ "$(builds)" -eq 2 ] || fail "a new key did not build"
[ -f "$(entry_of v1)/complete" ] && [ -f "$(entry_of v2)/complete" ] ||
    fail "new key: both entries should be there"
check_dest "new key" "$top/d/.deps/fake"

# Entries that are not whole are built again, never used; the new entry is
# whole. Each case: a name and what is done to the entry.
damage_cases=(
    "missing file|rm \"\$entry/tree/lib/libfake.a\""
    "bad checksum|printf 'librarz\n' > \"\$entry/tree/lib/libfake.a\""
    "extra file|touch \"\$entry/tree/lib/stray.a\""
    "mode changed|chmod -x \"\$entry/tree/bin/fake-config\""
    "link changed|ln -sfn stray.a \"\$entry/tree/lib/libalias.a\""
    "no completion marker|rm \"\$entry/complete\""
    "marker of another key|echo 0000 > \"\$entry/complete\""
    "no manifest|rm \"\$entry/manifest\""
    "empty manifest|: > \"\$entry/manifest\""
    "no tree|rm -rf \"\$entry/tree\""
    "never renamed into place|mv \"\$entry\" \"\$entry.tmp.XXXXXX\""
)
for case in "${damage_cases[@]}"; do
    name=${case%%|*}
    new_cache
    fill v1 "$top/e/.deps/fake"
    ok $? "$name: first fill"
    entry=$(entry_of v1)
    eval "${case#*|}"
    rm -rf "$top/f"
    fill v1 "$top/f/.deps/fake"
    ok $? "$name: fill"
    [ "$(builds)" -eq 2 ] || fail "$name: the entry was used ($(builds) builds)"
    check_dest "$name" "$top/f/.deps/fake"
    fill v1 "$top/g/.deps/fake"
    ok $? "$name: fill after"
    [ "$(builds)" -eq 2 ] || fail "$name: the entry built again is not whole"
    check_dest "$name, after" "$top/g/.deps/fake"
    leftovers=$(cd "$XDG_CACHE_HOME/pindle" && ls -A | grep -vxF -e "${entry##*/}" -e "${entry##*/}.lock")
    [ -z "$leftovers" ] || fail "$name: left in the cache: $leftovers"
    rm -rf "$top/e" "$top/f" "$top/g"
done

# Two fills of one key at once: one builds, the other waits and copies.
new_cache
FAKE_BUILD_SECONDS=2 FILL_LOG="$top/fill-1.log" fill v1 "$top/h/.deps/fake" &
first=$!
sleep 0.5
FAKE_BUILD_SECONDS=2 FILL_LOG="$top/fill-2.log" fill v1 "$top/i/.deps/fake" &
second=$!
wait "$first" || fail "concurrent fill 1: $(cat "$top/fill-1.log")"
wait "$second" || fail "concurrent fill 2: $(cat "$top/fill-2.log")"
[ "$(builds)" -eq 1 ] || fail "two concurrent fills built $(builds) times"
check_dest "concurrent 1" "$top/h/.deps/fake"
check_dest "concurrent 2" "$top/i/.deps/fake"

# Two fills of one clone at once: one builds, the other then finds the clone
# filled and copies nothing over it.
new_cache
FAKE_BUILD_SECONDS=2 FILL_LOG="$top/fill-1.log" fill v1 "$top/n/.deps/fake" &
first=$!
sleep 0.5
FAKE_BUILD_SECONDS=2 FILL_LOG="$top/fill-2.log" fill v1 "$top/n/.deps/fake" &
second=$!
wait "$first" || fail "concurrent fill of one clone 1: $(cat "$top/fill-1.log")"
wait "$second" || fail "concurrent fill of one clone 2: $(cat "$top/fill-2.log")"
[ "$(builds)" -eq 1 ] || fail "two concurrent fills of one clone built $(builds) times"
if grep -q copied "$top/fill-1.log" "$top/fill-2.log"; then
    fail "a concurrent fill of one clone copied the entry over it"
fi
check_dest "concurrent, one clone" "$top/n/.deps/fake"

# A build that fails fails the fill and leaves no entry; the next fill builds.
new_cache
FAKE_BUILD_FAIL=1 fill v1 "$top/j/.deps/fake"
[ $? -ne 0 ] || fail "a failed build did not fail the fill"
[ ! -e "$(entry_of v1)" ] || fail "a failed build left an entry"
[ -z "$(ls "$XDG_CACHE_HOME/pindle" | grep -v '\.lock$')" ] || fail "a failed build left files in the cache"
fill v1 "$top/j/.deps/fake"
ok $? "fill after a failed build"
[ "$(builds)" -eq 2 ] || fail "fill after a failed build did not build"
check_dest "after a failed build" "$top/j/.deps/fake"

# PINDLE_DEPS_CACHE=off builds in the clone and leaves the cache alone.
new_cache
PINDLE_DEPS_CACHE=off fill v1 "$top/k/.deps/fake"
ok $? "cache off"
PINDLE_DEPS_CACHE=off fill v1 "$top/l/.deps/fake"
ok $? "cache off"
[ "$(builds)" -eq 2 ] || fail "cache off: $(builds) builds for two clones"
[ ! -e "$XDG_CACHE_HOME" ] || fail "cache off: the cache was written"
check_dest "cache off" "$top/l/.deps/fake"

# Names and keys go into paths: only the forms the scripts make are taken.
new_cache
bad_calls=(
    "fake|../../x"
    "../fake|$(printf 'v1\n' | deps_cache_key fake)"
    "fake|$(printf 'v1\n' | deps_cache_key fake)/.."
    "fake|"
)
for call in "${bad_calls[@]}"; do
    (deps_cache_fill "${call%%|*}" "${call#*|}" "$top/m/.deps/fake" fake_build "$top/m/.deps/fake") \
        2>/dev/null && fail "bad name or key taken: $call"
done
[ "$(builds)" -eq 0 ] || fail "a bad name or key built"

# The keys the setup scripts make: each input that goes into an entry
# changes its key, and nothing else does. The real scripts run in a copy of
# their clone, with stand-ins for the tools whose versions they read and for
# apt (nothing is installed or fetched), and with deps_cache_fill printing
# the key it is given instead of filling anything.
keys_top="$top/keys"
stubs="$keys_top/bin"
state="$keys_top/state"
mkdir -p "$stubs" "$state"
copy_clone() {
    local clone=$1
    mkdir -p "$clone/scripts/lib" "$clone/cmake"
    cp "$source_dir/scripts/setup.sh" "$source_dir/scripts/setup_windows.sh" "$clone/scripts/"
    # apt.sh as it is, with install_missing noting what it is asked for.
    cat "$source_dir/scripts/lib/apt.sh" - > "$clone/scripts/lib/apt.sh" <<'EOF'
install_missing() { shift; printf '%s\n' "$@" > "$STATE/installed"; }
private_source_apt() { apt_opts=(-o "Test::Suite=$2"); }
EOF
    cp -r "$source_dir/scripts/patches" "$clone/scripts/"
    cp "$source_dir/cmake/mingw-w64-toolchain.cmake" "$clone/cmake/"
    # deps_cache_key as it is, keeping what it was given in $STATE too.
    cat > "$clone/scripts/lib/deps_cache.sh" <<EOF
source "$source_dir/scripts/lib/deps_cache.sh"
eval "real_\$(declare -f deps_cache_key)"
deps_cache_key() { tee "\$STATE/input-\$1" | real_deps_cache_key "\$1"; }
deps_cache_fill() { echo "key \$1 \$2"; }
EOF
}
# dpkg-query -W: each package at version 1 or the one in $state.
cat > "$stubs/dpkg-query" <<'EOF'
#!/bin/bash
shift
for package in "$@"; do
    version=1
    [ ! -f "$STATE/version-$package" ] || read -r version < "$STATE/version-$package"
    printf '%s\t%s\n' "$package" "$version"
done
EOF
cat > "$stubs/dpkg" <<'EOF'
#!/bin/bash
if [ "$1" = --compare-versions ]; then
    exec /usr/bin/dpkg "$@"
fi
if [ "$1" = --print-architecture ]; then
    architecture=amd64
    [ ! -f "$STATE/architecture" ] || read -r architecture < "$STATE/architecture"
    echo "$architecture"
    exit 0
fi
echo "dpkg stand-in: $*" >&2; exit 99
EOF
# A tool that prints its version, 1 or the one in $state.
tools=(cc clang cmake meson ninja x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix)
for tool in "${tools[@]}"; do
    cat > "$stubs/$tool" <<'EOF'
#!/bin/bash
name=${0##*/}
version=1
[ ! -f "$STATE/tool-$name" ] || read -r version < "$STATE/tool-$name"
echo "$name $version"
EOF
done
# apt-cache showsrc: the versions of a source package in the suite that
# private_source_apt chose, as listed in $STATE/archive ("suite package
# version" lines).
cat > "$stubs/apt-cache" <<'EOF'
#!/bin/bash
[ "$1 $3" = "-o showsrc" ] || { echo "apt-cache stand-in: $*" >&2; exit 99; }
suite=${2#Test::Suite=}
awk -v s="$suite" -v p="$4" '$1 == s && $2 == p {print "Package: " p; print "Version: " $3; print ""}' \
    "$STATE/archive"
EOF
# What the archive carries today, as the scripts name it.
archive="trixie imgui 1.90.1+ds-1
trixie glfw3 3.4-3
bookworm wlroots 0.15.1-6
bookworm glfw3 3.3.8-1
bookworm libspng 0.7.3-1
bookworm libpng1.6 1.6.39-2
bookworm freetype 2.12.1+dfsg-5+deb12u3
bookworm fribidi 1.0.8-2.1
bookworm harfbuzz 6.0.0+dfsg-3
bookworm pillow 9.4.0-1.1+deb12u1"
printf '%s\n' "$archive" > "$state/archive"
for tool in apt-get sudo patch; do
    printf '#!/bin/sh\necho "%s must not run here: $*" >&2\nexit 99\n' "$tool" > "$stubs/$tool"
done
chmod +x "$stubs"/*
copy_clone "$keys_top/clone"
copy_clone "$keys_top/other-clone"

# keys [CLONE]: writes "NAME KEY" of each entry to $keys_top/keys, both
# scripts run as `make` runs them, with no compiler or flags chosen in the
# environment but those in $KEY_ENV.
keys() {
    local clone=${1:-$keys_top/clone} script
    # The two at once: each is mostly process starts.
    # `make test` runs setup.sh with --test, which adds the test tools' entry.
    for script in "setup.sh --test" setup_windows.sh; do
        # shellcheck disable=SC2086 # the script's name and its option
        env -u CC -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS STATE="$state" \
            PATH="$stubs:$PATH" "${KEY_ENV[@]}" bash "$clone/scripts/"$script \
            > "$keys_top/out-${script%% *}" 2>&1 &
    done
    for script in setup.sh setup_windows.sh; do
        wait -n || fail "keys: a setup script failed: $(cat "$keys_top"/out-*)"
    done
    sed -n 's/^key //p' "$keys_top"/out-* | LC_ALL=C sort > "$keys_top/keys"
}
KEY_ENV=()
keys
base=$(cat "$keys_top/keys")
[ "$(cut -d' ' -f1 "$keys_top/keys" | tr '\n' ' ')" = "glfw imgui windows-prefix wlr-protocols " ] ||
    fail "keys: the entries are not the expected ones: $base"
keys
[ "$(cat "$keys_top/keys")" = "$base" ] || fail "keys: the same inputs gave other keys"
keys "$keys_top/other-clone"
[ "$(cat "$keys_top/keys")" = "$base" ] || fail "keys: another clone gave other keys"

# check_changed NAME ENTRY...: the keys now differ from $base in exactly
# the entries named.
check_changed() {
    local name=$1 expected changed
    shift
    keys
    expected=$([ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
    changed=$(join <(echo "$base") "$keys_top/keys" | awk '$2 != $3 {print $1}' | tr '\n' ' ')
    [ "$changed" = "$expected" ] || fail "keys, $name: changed '$changed', expected '$expected'"
}
clone="$keys_top/clone"
# Files: each changed in its copy, then put back.
file_cases=("scripts/setup.sh|imgui glfw wlr-protocols"
            "scripts/lib/apt.sh|imgui glfw wlr-protocols windows-prefix"
            "scripts/setup_windows.sh|windows-prefix"
            "cmake/mingw-w64-toolchain.cmake|windows-prefix")
for patch in "$source_dir"/scripts/patches/*.patch; do
    file_cases+=("scripts/patches/${patch##*/}|glfw")
done
# Tools: each one's version ("tool:" cases), the architecture, the compiler
# chosen and the flags CMake and meson start from ("env:" cases).
other_cases=("tool:cc|glfw" "tool:cmake|glfw windows-prefix" "tool:meson|windows-prefix"
             "tool:ninja|windows-prefix" "tool:x86_64-w64-mingw32-gcc-posix|windows-prefix"
             "tool:x86_64-w64-mingw32-g++-posix|windows-prefix" "architecture|glfw windows-prefix"
             "env:CC=clang|glfw")
for flag in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do
    other_cases+=("env:$flag=-O1|imgui glfw wlr-protocols windows-prefix")
done
for case in "${file_cases[@]}"; do
    file=${case%%|*}
    read -r -a entries <<< "${case#*|}"
    cp "$clone/$file" "$keys_top/saved"
    echo "# changed" >> "$clone/$file"
    check_changed "$file" "${entries[@]}"
    cp "$keys_top/saved" "$clone/$file"
done
for case in "${other_cases[@]}"; do
    input=${case%%|*}
    read -r -a entries <<< "${case#*|}"
    case $input in
        tool:*) echo 2 > "$state/tool-${input#tool:}" ;;
        architecture) echo arm64 > "$state/architecture" ;;
        env:*) KEY_ENV=("${input#env:}") ;;
    esac
    check_changed "$input" "${entries[@]}"
    rm -f "$state"/tool-* "$state/architecture"
    KEY_ENV=()
done
# Packages: the installed version of each one a script installs is among
# what the key of its build is made from (setup.sh's GLFW; Dear ImGui and the
# protocol files are sources only), as dpkg-query gives it; and a version
# that changes changes the key.
for script_entry in setup.sh:glfw setup_windows.sh:windows-prefix; do
    script=${script_entry%%:*}
    entry=${script_entry#*:}
    rm -f "$state/installed"
    env STATE="$state" PATH="$stubs:$PATH" bash "$clone/scripts/$script" > /dev/null 2>&1
    [ -s "$state/installed" ] || fail "keys: $script installed nothing"
    cp "$state/installed" "$keys_top/installed-$entry"
    while read -r package; do
        grep -qxF "$package	1" "$state/input-$entry" ||
            fail "keys: the version of $package, which $script installs, is not in the $entry key"
    done < "$state/installed"
done
for package in $(tail -n 1 "$keys_top/installed-glfw") $(tail -n 1 "$keys_top/installed-windows-prefix"); do
    entries=()
    for entry in glfw windows-prefix; do
        if grep -qxF "$package" "$keys_top/installed-$entry"; then entries+=("$entry"); fi
    done
    echo 2 > "$state/version-$package"
    check_changed "a new version of $package" "${entries[@]}"
    rm "$state/version-$package"
done

# The archive: a new Debian revision of the release a script names (a
# security update, a point release) changes the key of what is built from it
# and nothing else; a newer upstream release beside it or an older revision
# changes nothing; a release the suite no longer carries stops the script
# with a message naming the package, the release wanted and what is there.
archive_cases=(
    "imgui's next revision|trixie imgui 1.90.1+ds-1|trixie imgui 1.90.1+ds-2|imgui"
    "GLFW's next revision|trixie glfw3 3.4-3|trixie glfw3 3.4-3+deb13u1|glfw"
    "wlroots' next revision|bookworm wlroots 0.15.1-6|bookworm wlroots 0.15.1-7|wlr-protocols"
    "FreeType's next revision|bookworm freetype 2.12.1+dfsg-5+deb12u3|bookworm freetype 2.12.1+dfsg-5+deb12u4|windows-prefix"
    "an epoch|bookworm pillow 9.4.0-1.1+deb12u1|bookworm pillow 1:9.4.0-1|windows-prefix"
    "a newer release beside it|trixie glfw3 3.4-3|trixie glfw3 3.4-3\ntrixie glfw3 3.5-1|"
    "an older revision beside it|trixie imgui 1.90.1+ds-1|trixie imgui 1.90.1+ds-1\ntrixie imgui 1.90.1-0|"
    "the same release in another suite|trixie glfw3 3.4-3|trixie glfw3 3.4-3\nbookworm glfw3 3.4-9|"
)
for case in "${archive_cases[@]}"; do
    IFS='|' read -r name old new expected <<< "$case"
    read -r -a entries <<< "$expected"
    printf '%s\n' "${archive//"$old"/$(printf '%b' "$new")}" > "$state/archive"
    check_changed "$name" "${entries[@]}"
done
missing_cases=(
    "setup.sh --test|imgui|trixie imgui 1.90.1+ds-1|trixie imgui 1.91.8+ds-1|imgui of version 1.90.1 (it has: 1.91.8+ds-1)"
    "setup.sh|glfw|trixie glfw3 3.4-3|trixie glfw3x 3.4-3|glfw3 of version 3.4 (it has: no glfw3 at all)"
    "setup.sh --test|wlr-protocols|bookworm wlroots 0.15.1-6|bookworm wlroots 0.16.2-1|wlroots of version 0.15.1 (it has: 0.16.2-1)"
    "setup_windows.sh|windows-prefix|bookworm harfbuzz 6.0.0+dfsg-3|bookworm harfbuzz 6.0.1-1|harfbuzz of version 6.0.0 (it has: 6.0.1-1)"
)
for case in "${missing_cases[@]}"; do
    IFS='|' read -r script entry old new message <<< "$case"
    printf '%s\n' "${archive//"$old"/$new}" > "$state/archive"
    # shellcheck disable=SC2086 # the script's name and its option
    env STATE="$state" PATH="$stubs:$PATH" bash "$clone/scripts/"$script > "$keys_top/out-missing" 2>&1
    status=$?
    [ "$status" -ne 0 ] || fail "archive without $message: $script went on"
    grep -qF "no source package $message" "$keys_top/out-missing" ||
        fail "archive without $message: $script said: $(cat "$keys_top/out-missing")"
    ! grep -q "^key $entry " "$keys_top/out-missing" || fail "archive without $message: $script filled $entry"
done
printf '%s\n' "$archive" > "$state/archive"

# A clone's folder built from one revision is left alone when the archive
# has moved on, without asking it (no network needed to run again); a new
# clone builds from the new revision, under a new key; the versions fetched
# are kept in the folder and in the entry.
new_cache
fake_recipe() { printf 'recipe\n'; }
fake_resolve() { echo asked >> "$top/resolved"; DEPS_CACHE_FETCHED="fake $FAKE_VERSION"; }
fill_fetched() {
    (
        set -e
        deps_cache_fill_fetched fake "$1" fake_recipe fake_resolve fake_build "$1"
    ) > "$top/fill.log" 2>&1
}
rm -f "$top/resolved"
FAKE_VERSION=1.0-1 fill_fetched "$top/n/.deps/fake"
ok $? "fetched: first fill"
[ "$(cat "$top/n/.deps/fake/.deps-fetched" 2>/dev/null)" = "fake 1.0-1" ] ||
    fail "fetched: the folder does not name the version it was made from"
FAKE_VERSION=1.0-2 fill_fetched "$top/n/.deps/fake"
ok $? "fetched: run again"
[ "$(wc -l < "$top/resolved")" -eq 1 ] || fail "fetched: a second run asked the archive again"
[ "$(builds)" -eq 1 ] || fail "fetched: a second run built again"
FAKE_VERSION=1.0-2 fill_fetched "$top/o/.deps/fake"
ok $? "fetched: new revision"
[ "$(builds)" -eq 2 ] || fail "fetched: a new revision was not built"
[ "$(cat "$top/o/.deps/fake/.deps-fetched" 2>/dev/null)" = "fake 1.0-2" ] ||
    fail "fetched: the new clone does not name the new version"
FAKE_VERSION=1.0-1 fill_fetched "$top/p/.deps/fake"
ok $? "fetched: old revision from the cache"
[ "$(builds)" -eq 2 ] || fail "fetched: the entry of the old revision was built again"
[ "$(cat "$top/p/.deps/fake/.deps-fetched" 2>/dev/null)" = "fake 1.0-1" ] ||
    fail "fetched: the copy does not name its version"
fake_resolve() { echo "setup: the archive has no fake" >&2; return 1; }
fill_fetched "$top/q/.deps/fake"
[ $? -ne 0 ] || fail "fetched: a failed look-up went on"
[ ! -e "$top/q/.deps/fake" ] || fail "fetched: a failed look-up made the folder"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "deps cache: all checks passed"
