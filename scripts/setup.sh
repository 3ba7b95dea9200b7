#!/usr/bin/env bash
# Installs what building and running Pindle needs on Debian or Ubuntu:
# system packages through apt, the Dear ImGui sources in .deps/, and GLFW
# built from its Debian sources into .deps/ (static, X11 and Wayland).
# With --test (make test) also the packages the tests use.
# Safe to run again: it only does what is missing. What it fetches and builds
# is kept in the per-user cache of scripts/lib/deps_cache.sh and copied from
# there when another clone on this machine has it already.
set -euo pipefail
cd "$(dirname "$0")/.."

# Source packages are named by their upstream release: the Debian revision
# is whichever the suite carries when they are fetched (the archive keeps only
# the current one), and the cache keys name the exact version fetched.
IMGUI_VERSION=1.90.1
IMGUI_SUITE=trixie
IMGUI_DIR=.deps/imgui-1.90.1

# GLFW 3.4: the first with fractional scaling and client-side decorations on
# Wayland, and with X11 and Wayland in one library, chosen when it starts. It
# loads the X11, Wayland, xkbcommon and libdecor libraries itself at run time,
# so it links statically against nothing but libc.
GLFW_VERSION=3.4
GLFW_SUITE=trixie
GLFW_OPTIONS=(-DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_X11=ON -DGLFW_BUILD_WAYLAND=ON
              -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
              -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
GLFW_PREFIX=.deps/glfw
# Fixes of our own, applied to Debian's sources in this order.
GLFW_PATCHES=(scripts/patches/glfw-wayland-no-seat.patch
              scripts/patches/glfw-wayland-enter-position.patch
              scripts/patches/glfw-wayland-seat-loses-devices.patch
              scripts/patches/glfw-wayland-still-cursor-timer.patch
              scripts/patches/glfw-wayland-cursor-after-scale.patch
              scripts/patches/glfw-wayland-pointer-loss-releases-buttons.patch
              scripts/patches/glfw-x11-scale-change.patch)

# The protocol files of wlroots' virtual pointer and keyboard, which the
# Wayland tests' input client speaks to sway (the wlroots of sway 1.7).
WLROOTS_VERSION=0.15.1
WLROOTS_SUITE=bookworm
WLR_PROTOCOLS_DIR=.deps/wlr-protocols
WLR_PROTOCOLS=(wlr-virtual-pointer-unstable-v1.xml virtual-keyboard-unstable-v1.xml)

# What building and running the editor needs (make run): the compilers and
# ccache, the libraries and headers of the program and of GLFW's build,
# dpkg-dev for the source packages and Debian's build flags, and what the
# program uses at run time besides: the colour emoji font and libdecor's
# window frames on Wayland.
BUILD_PACKAGES=(
    build-essential cmake pkg-config dpkg-dev patch ccache python3
    libgl-dev libfreetype-dev libfontconfig-dev libspng-dev zlib1g-dev
    libraqm-dev libharfbuzz-dev libfribidi-dev
    libwayland-dev wayland-protocols libxkbcommon-dev libxrandr-dev libxinerama-dev libxcursor-dev libxi-dev
    libgtk-3-dev libx11-dev
    fonts-dejavu-core fonts-noto-color-emoji libdecor-0-0 libdecor-0-plugin-1-cairo
)

# kscreen-doctor and the Qt Wayland plugin it needs come from KDE Frameworks 5
# on Debian 12 and from Frameworks 6 on Debian 13.
if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ]; then
    KSCREEN_PACKAGES=(libkf5screen-bin qtwayland5)
else
    KSCREEN_PACKAGES=(libkscreen-bin qt6-wayland)
fi

# What the tests, the fuzzer and the benchmarks add (make test, make bench):
# GoogleTest and Google Benchmark, clang with libFuzzer and the sanitizers'
# runtimes (named: Debian 13's clang only recommends them), the test fonts, X
# and Wayland servers with the tools that drive and read them (kscreen-doctor,
# which needs Qt's Wayland plugin, changes KWin's scale; GNOME's shell comes
# with PipeWire, whose screen-cast stream its remote input needs), and the
# checkers of the release files.
TEST_PACKAGES=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-dev
    fonts-noto-core pango1.0-tools
    xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick
    weston kwin-wayland wayland-utils
    "${KSCREEN_PACKAGES[@]}"
    sway grim plasma-wayland-protocols
    mutter gnome-shell pipewire pipewire-bin wireplumber gstreamer1.0-pipewire dbus-x11
    util-linux
    lintian desktop-file-utils appstream man-db
)

case ${1:-} in
    --test) with_tests=true ;;
    "") with_tests=false ;;
    *) echo "usage: scripts/setup.sh [--test]" >&2; exit 2 ;;
esac
PACKAGES=("${BUILD_PACKAGES[@]}")
if $with_tests; then
    PACKAGES+=("${TEST_PACKAGES[@]}")
fi

# shellcheck source=scripts/lib/apt.sh
source scripts/lib/apt.sh
# shellcheck source=scripts/lib/deps_cache.sh
source scripts/lib/deps_cache.sh

install_missing setup "${PACKAGES[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fetch_source FOLDER SUITE PACKAGE: fetches and unpacks into FOLDER/source
# the version of PACKAGE that the resolve step below chose.
fetch_source() {
    local folder=$1 suite=$2 package=$3 version
    version=$(awk -v p="$package" '$1 == p {print $2}' <<< "$DEPS_CACHE_FETCHED")
    mkdir -p "$folder/src"
    private_source_apt "$work/apt-$suite" "$suite"
    echo "setup: fetching $package $version from $suite"
    (cd "$folder/src" && apt-get "${apt_opts[@]}" -qq source --download-only "$package=$version")
    dpkg-source -q -x "$folder/src/${package}_${version#*:}.dsc" "$folder/source"
}

# resolve SUITE PACKAGE UPSTREAM: sets DEPS_CACHE_FETCHED to the version of
# PACKAGE that SUITE carries for the upstream release UPSTREAM, or fails
# saying what SUITE has.
resolve() {
    local version
    private_source_apt "$work/apt-$1" "$1"
    version=$(source_version "$1" "$2" "$3")
    DEPS_CACHE_FETCHED="$2 $version"
}
resolve_imgui() { resolve "$IMGUI_SUITE" imgui "$IMGUI_VERSION"; }
resolve_glfw() { resolve "$GLFW_SUITE" glfw3 "$GLFW_VERSION"; }
resolve_wlr_protocols() { resolve "$WLROOTS_SUITE" wlroots "$WLROOTS_VERSION"; }

fetch_imgui() {
    fetch_source "$work/imgui" "$IMGUI_SUITE" imgui
    mv "$work/imgui/source" "$IMGUI_DIR"
}

build_glfw() {
    fetch_source "$work/glfw" "$GLFW_SUITE" glfw3
    echo "setup: building GLFW"
    for patch in "${GLFW_PATCHES[@]}"; do
        if ! patch --batch --forward -s -d "$work/glfw/source" -p1 < "$patch" > "$work/glfw/patch.log" 2>&1; then
            echo "setup: $patch does not apply to $DEPS_CACHE_FETCHED from $GLFW_SUITE:" >&2
            cat "$work/glfw/patch.log" >&2
            exit 1
        fi
    done
    cmake -S "$work/glfw/source" -B "$work/glfw/build" -DCMAKE_INSTALL_PREFIX="$PWD/$GLFW_PREFIX" \
        -DCMAKE_INSTALL_LIBDIR=lib "${GLFW_OPTIONS[@]}" > "$work/glfw/configure.log" ||
        { cat "$work/glfw/configure.log"; exit 1; }
    cmake --build "$work/glfw/build" -j "$(nproc 2>/dev/null || echo 2)" > "$work/glfw/build.log" ||
        { cat "$work/glfw/build.log"; exit 1; }
    cmake --install "$work/glfw/build" > /dev/null
    mkdir -p "$GLFW_PREFIX/share/doc/glfw3"
    cp "$work/glfw/source/debian/copyright" "$GLFW_PREFIX/share/doc/glfw3/copyright"
}

fetch_wlr_protocols() {
    fetch_source "$work/wlroots" "$WLROOTS_SUITE" wlroots
    mkdir -p "$WLR_PROTOCOLS_DIR"
    for file in "${WLR_PROTOCOLS[@]}"; do
        cp "$work/wlroots/source/protocol/$file" "$WLR_PROTOCOLS_DIR/"
    done
}

# The keys name everything that goes into each: this script and its library
# (versions, options, recipe), the patches, the tools and the installed
# versions of the build packages above, and the exact version of the source
# package fetched. Any change gives a new cache entry.
imgui_recipe() { cat scripts/setup.sh scripts/lib/apt.sh; }
glfw_recipe() {
    cat scripts/setup.sh scripts/lib/apt.sh "${GLFW_PATCHES[@]}"
    dpkg --print-architecture
    "${CC:-cc}" --version
    cmake --version
    dpkg-query -W "${BUILD_PACKAGES[@]}"
}
wlr_protocols_recipe() { cat scripts/setup.sh scripts/lib/apt.sh; }

deps_cache_fill_fetched imgui "$IMGUI_DIR" imgui_recipe resolve_imgui fetch_imgui
deps_cache_fill_fetched glfw "$GLFW_PREFIX" glfw_recipe resolve_glfw build_glfw
if $with_tests; then
    deps_cache_fill_fetched wlr-protocols "$WLR_PROTOCOLS_DIR" wlr_protocols_recipe \
        resolve_wlr_protocols fetch_wlr_protocols
fi
