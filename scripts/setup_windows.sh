#!/usr/bin/env bash
# Installs what cross-building Pindle for Windows and testing it under Wine
# needs: the MinGW-w64 compilers, Wine, the X tools and the fonts that the
# Wine test installs in its prefix through apt, and GLFW,
# libspng, libpng, FreeType, FriBidi, HarfBuzz and libraqm built as static
# Windows libraries into .deps/windows/prefix from Debian's source packages.
# Safe to run again: it only does what is missing. The prefix is kept in the
# per-user cache of scripts/lib/deps_cache.sh and copied from there when
# another clone on this machine has built it already.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Source packages, by upstream version; the Debian revision is whatever the
# suite carries, so security updates to the suite do not break the fetch.
SUITE=bookworm
GLFW_VERSION=3.3.8
SPNG_VERSION=0.7.3
FREETYPE_VERSION=2.12.1
PNG_VERSION=1.6.39
FRIBIDI_VERSION=1.0.8
HARFBUZZ_VERSION=6.0.0
# The archive carries no source of Debian's own raqm package; Pillow's source
# package holds libraqm's sources unchanged, and they are taken from there.
PILLOW_VERSION=9.4.0

DEPS=.deps/windows
PREFIX=$root/$DEPS/prefix
TOOLCHAIN=$root/cmake/mingw-w64-toolchain.cmake
TRIPLET=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

PACKAGES=(
    cmake ninja-build meson pkg-config dpkg-dev python3
    g++-mingw-w64-x86-64 libz-mingw-w64-dev
    googletest
    wine wine64 fonts-wine
    fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji
    xvfb xauth xdotool x11-utils imagemagick
)

# shellcheck source=scripts/lib/apt.sh
source scripts/lib/apt.sh
# shellcheck source=scripts/lib/deps_cache.sh
source scripts/lib/deps_cache.sh

install_missing setup-windows "${PACKAGES[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source packages the prefix is built from, by upstream version.
SOURCES=("glfw3 $GLFW_VERSION" "libspng $SPNG_VERSION" "libpng1.6 $PNG_VERSION"
         "freetype $FREETYPE_VERSION" "fribidi $FRIBIDI_VERSION" "harfbuzz $HARFBUZZ_VERSION"
         "pillow $PILLOW_VERSION")

# Sets DEPS_CACHE_FETCHED to the version of each that the suite carries, one
# "package version" a line, or fails naming what is missing.
resolve_sources() {
    local source version fetched=()
    private_source_apt "$work/apt" "$SUITE"
    for source in "${SOURCES[@]}"; do
        version=$(source_version "$SUITE" "${source%% *}" "${source#* }")
        fetched+=("${source%% *} $version")
    done
    DEPS_CACHE_FETCHED=$(printf '%s\n' "${fetched[@]}")
}

# fetch PACKAGE: fetches and unpacks the version of PACKAGE chosen above,
# and prints the folder it is in.
fetch() {
    local package=$1 version
    version=$(awk -v p="$package" '$1 == p {print $2}' <<< "$DEPS_CACHE_FETCHED")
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

meson_cross() {
    local source=$1 build=$2
    shift 2
    meson setup "$build" "$source" --cross-file "$work/cross.ini" \
        --prefix "$PREFIX" --libdir lib --buildtype release \
        --default-library static "$@" >/dev/null
    meson compile -C "$build" -j "$JOBS" >/dev/null
    meson install -C "$build" --quiet >/dev/null
}

# Builds the prefix from nothing. (Its body is not indented, for the sake of
# the here-documents in it.)
build_prefix() {
# The source packages come from the distribution's own archive, exactly as
# scripts/setup.sh fetches Dear ImGui.
mkdir -p "$work/src"
private_source_apt "$work/apt" "$SUITE"

rm -rf "$PREFIX"
mkdir -p "$PREFIX/lib" "$PREFIX/include"

glfw=$(fetch glfw3)
spng=$(fetch libspng)
png=$(fetch libpng1.6)
freetype=$(fetch freetype)

echo "setup-windows: building GLFW"
cmake_cross "$glfw" "$work/build-glfw" \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF

# The MinGW-w64 package of zlib has no package file; FreeType's names it.
mkdir -p "$PREFIX/lib/pkgconfig"
cat > "$PREFIX/lib/pkgconfig/zlib.pc" <<EOF
Name: zlib
Description: zlib compression library (libz-mingw-w64-dev, in the compiler's own folders)
Version: $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev | sed 's/[-+].*//')
Libs: -lz
Cflags:
EOF

echo "setup-windows: building libpng"
cmake_cross "$png" "$work/build-png" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
# Its package file leaves out zlib, which a static link needs after it.
rm -f "$PREFIX/lib/pkgconfig/libpng.pc"
sed -i 's|^Libs: .*|Requires.private: zlib\n&|' "$PREFIX/lib/pkgconfig/libpng16.pc"
cp "$PREFIX/lib/pkgconfig/libpng16.pc" "$PREFIX/lib/pkgconfig/libpng.pc"

echo "setup-windows: building FreeType"
# The fonts Pindle reads are TrueType and OpenType files, colour emoji fonts
# among them, whose glyphs are PNG pictures (Noto Color Emoji): no compressed
# fonts or WOFF2 needed, and shaping is HarfBuzz's, built after it. Gzip
# support is switched off in the configuration header too, since FreeType's
# own copy of zlib would clash with the real one that libspng links.
sed -i 's|^#define FT_CONFIG_OPTION_USE_ZLIB|/* #undef FT_CONFIG_OPTION_USE_ZLIB */|' \
    "$freetype/include/freetype/config/ftoption.h"
cmake_cross "$freetype" "$work/build-freetype" \
    -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_REQUIRE_PNG=ON \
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

# FriBidi and HarfBuzz build with meson, cross-compiled as the CMake projects
# are: static libraries only, nothing but the libraries and their headers.
cat > "$work/cross.ini" <<EOF
[binaries]
c = '$TRIPLET-gcc-posix'
cpp = '$TRIPLET-g++-posix'
ar = '$TRIPLET-ar'
strip = '$TRIPLET-strip'
windres = '$TRIPLET-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$PREFIX/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF

fribidi=$(fetch fribidi)
harfbuzz=$(fetch harfbuzz)
pillow=$(fetch pillow)

echo "setup-windows: building FriBidi"
# Its command-line tool and its tests are built whatever the options say.
sed -i "/^subdir('bin')/d; /^subdir('test')/d" "$fribidi/meson.build"
meson_cross "$fribidi" "$work/build-fribidi" -Ddocs=false -Ddeprecated=false

echo "setup-windows: building HarfBuzz"
# Its sources are written to build as one unit, which takes a fraction of
# the time that building them one by one does.
meson_cross "$harfbuzz" "$work/build-harfbuzz" --unity on --unity-size 10000 \
    -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled -Dcairo=disabled \
    -Dchafa=disabled -Dicu=disabled -Dgraphite=disabled -Dgdi=disabled \
    -Ddirectwrite=disabled -Dcoretext=disabled -Dtests=disabled \
    -Dintrospection=disabled -Ddocs=disabled -Dbenchmark=disabled

# libraqm is one C file too. Its package file names what it is built on, so
# that pkg-config --static gives the whole chain in link order.
echo "setup-windows: building libraqm"
raqm=$pillow/src/thirdparty/raqm
"$TRIPLET-gcc-posix" -O2 -DHAVE_FRIBIDI_SYSTEM \
    -I"$PREFIX/include/fribidi" -I"$PREFIX/include/harfbuzz" -I"$PREFIX/include/freetype2" \
    -c "$raqm/raqm.c" -o "$work/raqm.o"
"$TRIPLET-ar" rcs "$PREFIX/lib/libraqm.a" "$work/raqm.o"
cp "$raqm/raqm.h" "$raqm/raqm-version.h" "$PREFIX/include/"
raqm_version=$(sed -n 's/^#define RAQM_VERSION_STRING "\(.*\)"/\1/p' "$raqm/raqm-version.h")
cat > "$PREFIX/lib/pkgconfig/raqm.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: raqm
Description: A library for complex text layout
Version: $raqm_version
Requires.private: harfbuzz fribidi freetype2
Libs: -L\${libdir} -lraqm
Cflags: -I\${includedir}
EOF
# Pillow's copyright file does not cover the copy of libraqm it carries, so
# the notices take libraqm's own licence.
mkdir -p "$PREFIX/share/doc/libraqm"
cp "$raqm/COPYING" "$PREFIX/share/doc/libraqm/copyright"
}

# The key names everything that goes into the prefix: this script and its
# library (versions, options, recipe), the toolchain file, the tools, the
# installed versions of the packages above and the exact versions of the
# source packages fetched. Any change gives a new cache entry.
recipe() {
    cat scripts/setup_windows.sh scripts/lib/apt.sh "$TOOLCHAIN"
    dpkg --print-architecture
    "$TRIPLET-gcc-posix" --version
    "$TRIPLET-g++-posix" --version
    cmake --version
    meson --version
    ninja --version
    dpkg-query -W "${PACKAGES[@]}"
}

deps_cache_fill_fetched windows-prefix "$PREFIX" recipe resolve_sources build_prefix
echo "setup-windows: Windows libraries ready in $DEPS/prefix"
