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

IMGUI_VERSION=1.90.1+ds-1
IMGUI_SUITE=trixie
IMGUI_DIR=.deps/imgui-1.90.1

# GLFW 3.4: the first with fractional scaling and client-side decorations on
# Wayland, and with X11 and Wayland in one library, chosen when it starts. It
# loads the X11, Wayland, xkbcommon and libdecor libraries itself at run time,
# so it links statically against nothing but libc.
GLFW_VERSION=3.4-3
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
WLROOTS_VERSION=0.15.1-6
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
    libkf5screen-bin qtwayland5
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

fetch_imgui() {
    mkdir -p "$work/src"
    private_source_apt "$work" "$IMGUI_SUITE"
    echo "setup: fetching the Dear ImGui sources ($IMGUI_VERSION)"
    (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "imgui=$IMGUI_VERSION")
    dpkg-source -q -x "$work/src/imgui_$IMGUI_VERSION.dsc" "$IMGUI_DIR"
}

build_glfw() {
    mkdir -p "$work/glfw"
    private_source_apt "$work/glfw" "$GLFW_SUITE"
    echo "setup: fetching and building GLFW ($GLFW_VERSION)"
    (cd "$work/glfw" && apt-get "${apt_opts[@]}" -qq source --download-only "glfw3=$GLFW_VERSION")
    dpkg-source -q -x "$work/glfw/glfw3_$GLFW_VERSION.dsc" "$work/glfw/source"
    for patch in "${GLFW_PATCHES[@]}"; do
        patch -s -d "$work/glfw/source" -p1 < "$patch"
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
    mkdir -p "$work/wlroots" "$WLR_PROTOCOLS_DIR"
    private_source_apt "$work/wlroots" "$WLROOTS_SUITE"
    echo "setup: fetching the wlroots protocol files ($WLROOTS_VERSION)"
    (cd "$work/wlroots" && apt-get "${apt_opts[@]}" -qq source --download-only "wlroots=$WLROOTS_VERSION")
    dpkg-source -q -x "$work/wlroots/wlroots_$WLROOTS_VERSION.dsc" "$work/wlroots/source"
    for file in "${WLR_PROTOCOLS[@]}"; do
        cp "$work/wlroots/source/protocol/$file" "$WLR_PROTOCOLS_DIR/"
    done
}

# The keys name everything that goes into each: this script and its library
# (versions, options, recipe), the patches, the tools and the installed
# versions of the build packages above. Any change gives a new cache entry.
imgui_key=$(cat scripts/setup.sh scripts/lib/apt.sh | deps_cache_key imgui)
glfw_key=$({
    cat scripts/setup.sh scripts/lib/apt.sh "${GLFW_PATCHES[@]}"
    dpkg --print-architecture
    "${CC:-cc}" --version
    cmake --version
    dpkg-query -W "${BUILD_PACKAGES[@]}"
} | deps_cache_key glfw)

wlr_protocols_key=$(cat scripts/setup.sh scripts/lib/apt.sh | deps_cache_key wlr-protocols)

deps_cache_fill imgui "$imgui_key" "$IMGUI_DIR" fetch_imgui
deps_cache_fill glfw "$glfw_key" "$GLFW_PREFIX" build_glfw
if $with_tests; then
    deps_cache_fill wlr-protocols "$wlr_protocols_key" "$WLR_PROTOCOLS_DIR" fetch_wlr_protocols
fi
