#!/usr/bin/env bash
# Installs what building and testing Pindle needs on Debian or Ubuntu:
# system packages through apt, and the Dear ImGui sources in .deps/.
# Safe to run again: it only does what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

IMGUI_VERSION=1.90.1+ds-1
IMGUI_SUITE=trixie
IMGUI_DIR=.deps/imgui-1.90.1

PACKAGES=(
    build-essential cmake pkg-config dpkg-dev
    libglfw3-dev libgl-dev libfreetype-dev libfontconfig-dev libspng-dev zlib1g-dev
    libraqm-dev libharfbuzz-dev libfribidi-dev
    libgtk-3-dev libx11-dev libgtest-dev libgmock-dev libbenchmark-dev
    clang python3
    fonts-dejavu-core fonts-noto-color-emoji fonts-noto-core pango1.0-tools
    xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick
    util-linux
    lintian desktop-file-utils appstream man-db
)

# shellcheck source=scripts/lib/apt.sh
source scripts/lib/apt.sh

install_missing setup "${PACKAGES[@]}"

if [ ! -f "$IMGUI_DIR/imgui.cpp" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/src"
    private_source_apt "$work" "$IMGUI_SUITE"
    echo "setup: fetching the Dear ImGui sources ($IMGUI_VERSION)"
    (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "imgui=$IMGUI_VERSION")
    mkdir -p .deps
    rm -rf "$IMGUI_DIR"
    dpkg-source -q -x "$work/src/imgui_$IMGUI_VERSION.dsc" "$IMGUI_DIR"
fi
