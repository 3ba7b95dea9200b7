# Cross-compiling for 64-bit Windows with MinGW-w64 from Linux.
#
# The -posix variants of the compilers use the winpthreads threading model;
# the default -win32 variants of GCC 12 lack std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PINDLE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PINDLE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PINDLE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PINDLE_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW sysroot and from the prefixes
# named in CMAKE_PREFIX_PATH (the cross-built dependencies), never from the
# build machine's own /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${PINDLE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefixes in CMAKE_PREFIX_PATH are searched as they are, not below the
# sysroot.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})

# pkg-config reads only the package files of those prefixes, never the build
# machine's own.
set(_pindle_pkg_config_dirs "")
foreach(_pindle_prefix IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND _pindle_pkg_config_dirs "${_pindle_prefix}/lib/pkgconfig")
endforeach()
string(REPLACE ";" ":" _pindle_pkg_config_dirs "${_pindle_pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_pindle_pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Static archives only, so the .exe needs no MinGW DLLs beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# FindZLIB would otherwise take the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
