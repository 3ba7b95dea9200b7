#!/bin/sh
# The compiler launcher of every build of Pindle's own code and Dear ImGui
# (CMakeLists.txt sets it when ccache is installed): runs the compile through
# ccache with the per-user cache ${XDG_CACHE_HOME:-~/.cache}/pindle/ccache,
# so that another clone, a clean build or another configuration on this
# machine takes what was compiled before instead of compiling it again.
#
#   PINDLE_CCACHE=off          compile directly, leaving the cache alone
#   PINDLE_CCACHE_SIZE=SIZE    the cache's bound (default 1G; ccache then
#                              drops the entries used least recently)
#
# Paths under the clone are given to the compiler relative to the build
# folder (base_dir), and the build folder itself is left out of the key
# (hash_dir), so that the same file compiled in two clones has one key; a
# cache hit's debug information may therefore name the clone that compiled it
# first. Everything else (compiler, flags, preprocessed source) is in the key
# as ccache always has it.
#
# Usage: compiler_launcher.sh COMPILER ARGUMENT...
if [ "${PINDLE_CCACHE:-on}" = off ] || ! command -v ccache >/dev/null 2>&1; then
    exec "$@"
fi
clone=$(cd "$(dirname "$0")/.." && pwd) || exec "$@"
CCACHE_DIR=${XDG_CACHE_HOME:-${HOME:-}/.cache}/pindle/ccache
# A cache that cannot be made or written to is left out, as the dependency
# cache is.
if ! { [ -d "$CCACHE_DIR" ] || mkdir -p "$CCACHE_DIR" 2>/dev/null; } || [ ! -w "$CCACHE_DIR" ]; then
    exec "$@"
fi
CCACHE_MAXSIZE=${PINDLE_CCACHE_SIZE:-1G}
CCACHE_BASEDIR=$clone
CCACHE_NOHASHDIR=1
export CCACHE_DIR CCACHE_MAXSIZE CCACHE_BASEDIR CCACHE_NOHASHDIR
exec ccache "$@"
