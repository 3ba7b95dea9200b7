#!/usr/bin/env bash
# Installs what cross-building Pindle for Windows and testing it under Wine
# needs: the MinGW-w64 compilers, Wine and the X tools through apt, and GLFW,
# libspng and FreeType built as static Windows libraries into
# .deps/windows/prefix from Debian's source packages.
# Safe to run again: it only does what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Source packages, by upstream version; the Debian revision is whatever the
# suite carries, so security updates to the suite do not break the fetch.
SUITE=bookworm
GLFW_VERSION=3.3.8
SPNG_VERSION=0.7.3
FREETYPE_VERSION=2.12.1

DEPS=.deps/windows
PREFIX=$root/$DEPS/prefix
# The stamp names what the prefix holds; a prefix from an older version of
# this script (without the copyright files) is built again.
STAMP=$PREFIX/.done-glfw-$GLFW_VERSION-spng-$SPNG_VERSION-freetype-$FREETYPE_VERSION-copyright
TOOLCHAIN=$root/cmake/mingw-w64-toolchain.cmake
TRIPLET=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

PACKAGES=(
    cmake ninja-build dpkg-dev python3
    g++-mingw-w64-x86-64 libz-mingw-w64-dev
    wine wine64 fonts-wine
    xvfb xauth xdotool x11-utils imagemagick
)

# shellcheck source=scripts/lib/apt.sh
source scripts/lib/apt.sh

install_missing setup-windows "${PACKAGES[@]}"

if [ -f "$STAMP" ]; then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source packages come from the distribution's own archive, exactly as
# scripts/setup.sh fetches Dear ImGui.
mkdir -p "$work/src"
private_source_apt "$work" "$SUITE"

# The newest version of source package $1 whose upstream version is $2.
source_version() {
    apt-cache "${apt_opts[@]}" showsrc "$1" | awk -v want="$2" '
        $1 == "Version:" {
            upstream = $2
            sub(/^[0-9]+:/, "", upstream)
            sub(/[-+~].*$/, "", upstream)
            if (upstream == want) print $2
        }' | sort -V | tail -n 1
}

fetch() {
    local package=$1 upstream=$2 version
    version=$(source_version "$package" "$upstream")
    if [ -z "$version" ]; then
        echo "setup-windows: $SUITE has no $package $upstream source package" >&2
        exit 1
    fi
    echo "setup-windows: fetching $package $version" >&2
    (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "$package=$version") >&2
    local dsc
    dsc=$(ls "$work/src/${package}_${version#*:}.dsc")
    dpkg-source -q -x "$dsc" "$work/$package" >/dev/null 2>&1
    # Kept for the licence notices that go out with the Windows program.
    mkdir -p "$PREFIX/share/doc/$package"
    cp "$work/$package/debian/copyright" "$PREFIX/share/doc/$package/copyright"
    echo "$work/$package"
}

cmake_cross() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
    cmake --build "$build" -j "$JOBS" >/dev/null
    cmake --install "$build" >/dev/null
}

rm -rf "$PREFIX"
mkdir -p "$PREFIX/lib" "$PREFIX/include"

glfw=$(fetch glfw3 "$GLFW_VERSION")
spng=$(fetch libspng "$SPNG_VERSION")
freetype=$(fetch freetype "$FREETYPE_VERSION")

echo "setup-windows: building GLFW"
cmake_cross "$glfw" "$work/build-glfw" \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF

echo "setup-windows: building FreeType"
# The fonts Pindle reads are plain TrueType and OpenType files: no compressed
# fonts, PNG glyphs, shaping or WOFF2 needed. Gzip support is switched off in
# the configuration header too, since FreeType's own copy of zlib would clash
# with the real one that libspng links.
sed -i 's|^#define FT_CONFIG_OPTION_USE_ZLIB|/* #undef FT_CONFIG_OPTION_USE_ZLIB */|' \
    "$freetype/include/freetype/config/ftoption.h"
cmake_cross "$freetype" "$work/build-freetype" \
    -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON

# libspng is one C file, and its own CMake project cannot build the static
# library alone; it is compiled directly and described to CMake by a package
# file that matches the one vcpkg installs (target spng::spng_static).
echo "setup-windows: building libspng"
"$TRIPLET-gcc-posix" -O2 -DSPNG_STATIC -c "$spng/spng/spng.c" -o "$work/spng.o"
"$TRIPLET-ar" rcs "$PREFIX/lib/libspng_static.a" "$work/spng.o"
cp "$spng/spng/spng.h" "$PREFIX/include/"
mkdir -p "$PREFIX/lib/cmake/SPNG"
cat > "$PREFIX/lib/cmake/SPNG/SPNGConfig.cmake" <<'EOF'
# libspng, cross-built as a static library by scripts/setup_windows.sh.
include(CMakeFindDependencyMacro)
find_dependency(ZLIB)
if(NOT TARGET spng::spng_static)
    get_filename_component(_spng_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
    add_library(spng::spng_static STATIC IMPORTED)
    set_target_properties(spng::spng_static PROPERTIES
        IMPORTED_LOCATION "${_spng_prefix}/lib/libspng_static.a"
        INTERFACE_INCLUDE_DIRECTORIES "${_spng_prefix}/include"
        INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC
        INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
    unset(_spng_prefix)
endif()
EOF
printf 'set(PACKAGE_VERSION %s)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n' "$SPNG_VERSION" \
    > "$PREFIX/lib/cmake/SPNG/SPNGConfigVersion.cmake"

touch "$STAMP"
echo "setup-windows: Windows libraries ready in $DEPS/prefix"
