# Installation, and the release packages that `make dist` builds with CPack:
# on Linux a Debian package, in the Windows cross build a zip file. The
# version is the project's.

set(CPACK_PACKAGE_NAME pindle)
set(CPACK_PACKAGE_VENDOR "The Pindle authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Small pixel-art editor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

# The newest entry of packaging/changelog is the release: its version must be
# the project's, and its date is the release date in the metadata and on the
# manual page.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
file(STRINGS packaging/changelog PINDLE_CHANGELOG_TOP LIMIT_COUNT 1)
file(STRINGS packaging/changelog PINDLE_CHANGELOG_TRAILERS REGEX "^ -- ")
string(REGEX REPLACE "^pindle \\(([^)]*)\\) .*$" "\\1" PINDLE_CHANGELOG_VERSION "${PINDLE_CHANGELOG_TOP}")
if(NOT PINDLE_CHANGELOG_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}: "
                        "${PINDLE_CHANGELOG_TOP}")
endif()
list(GET PINDLE_CHANGELOG_TRAILERS 0 PINDLE_CHANGELOG_TRAILER)
set(PINDLE_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT PINDLE_CHANGELOG_TRAILER MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/changelog: no date in the newest entry's trailer: "
                        "${PINDLE_CHANGELOG_TRAILER}")
endif()
set(PINDLE_RELEASE_DAY ${CMAKE_MATCH_1})
set(PINDLE_RELEASE_YEAR ${CMAKE_MATCH_3})
list(FIND PINDLE_MONTHS ${CMAKE_MATCH_2} PINDLE_RELEASE_MONTH)
math(EXPR PINDLE_RELEASE_MONTH "${PINDLE_RELEASE_MONTH} + 1")
foreach(part PINDLE_RELEASE_MONTH PINDLE_RELEASE_DAY)
    if(${part} MATCHES "^[0-9]$")
        set(${part} 0${${part}})
    endif()
endforeach()
set(PINDLE_RELEASE_DATE ${PINDLE_RELEASE_YEAR}-${PINDLE_RELEASE_MONTH}-${PINDLE_RELEASE_DAY})

if(WIN32)
    # Everything in one folder: pindle.exe finds ./data/ beside it when it is
    # started there.
    install(TARGETS pindle RUNTIME DESTINATION .)
    install(DIRECTORY data/ DESTINATION data)
    configure_file(packaging/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY)
    install(FILES LICENSE ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

    # The notices name every library linked into the .exe, with the copyright
    # files of the Debian source packages the cross build uses: the libraries
    # that scripts/setup_windows.sh builds keep theirs in its prefix, and the
    # MinGW-w64 packages install theirs.
    if(MINGW AND CMAKE_CROSSCOMPILING)
        set(PINDLE_WINDOWS_PREFIX ${CMAKE_SOURCE_DIR}/.deps/windows/prefix)
        set(PINDLE_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
        configure_file(packaging/notices-windows-heading.txt.in
                       ${CMAKE_BINARY_DIR}/notices-heading.txt @ONLY)
        set(PINDLE_NOTICE_PARTS
            "Dear ImGui|imgui|${PINDLE_IMGUI_DIR}/debian/copyright"
            "GLFW|glfw3|${PINDLE_WINDOWS_PREFIX}/share/doc/glfw3/copyright"
            "libspng|libspng|${PINDLE_WINDOWS_PREFIX}/share/doc/libspng/copyright"
            "zlib|libz-mingw-w64|/usr/share/doc/libz-mingw-w64-dev/copyright"
            "libpng|libpng1.6|${PINDLE_WINDOWS_PREFIX}/share/doc/libpng1.6/copyright"
            "FreeType|freetype|${PINDLE_WINDOWS_PREFIX}/share/doc/freetype/copyright"
            "FriBidi|fribidi|${PINDLE_WINDOWS_PREFIX}/share/doc/fribidi/copyright"
            "HarfBuzz|harfbuzz|${PINDLE_WINDOWS_PREFIX}/share/doc/harfbuzz/copyright"
            "libraqm|pillow:src/thirdparty/raqm/COPYING|${PINDLE_WINDOWS_PREFIX}/share/doc/libraqm/copyright"
            "MinGW-w64 runtime and winpthreads|mingw-w64|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
            "GCC runtime libraries (libgcc, libstdc++)|gcc-mingw-w64|/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright")
        set(PINDLE_NOTICE_FILES)
        foreach(part IN LISTS PINDLE_NOTICE_PARTS)
            string(REGEX REPLACE "^.*[|]" "" file "${part}")
            list(APPEND PINDLE_NOTICE_FILES ${file})
        endforeach()
        add_custom_command(OUTPUT ${PINDLE_NOTICES}
            COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make_notices.sh ${PINDLE_NOTICES}
                    ${CMAKE_BINARY_DIR}/notices-heading.txt ${PINDLE_NOTICE_PARTS}
            DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_notices.sh
                    ${CMAKE_BINARY_DIR}/notices-heading.txt ${PINDLE_NOTICE_FILES}
            VERBATIM)
        add_custom_target(pindle_notices ALL DEPENDS ${PINDLE_NOTICES})
        install(FILES ${PINDLE_NOTICES} DESTINATION .)
    endif()

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME pindle-${PROJECT_VERSION}-windows-x64)
else()
    # The program reads ./data/ from its working directory, so it is
    # installed in a folder of its own as Debian keeps programs' private
    # files, with its data folder beside it, and started by a launcher. The
    # data themselves lie in share/pindle/data, where Debian keeps
    # architecture-independent files; lib/pindle/data holds a link to each
    # (a folder, not a link to the folder, which dpkg could not put in place
    # of the folder of earlier packages).
    include(GNUInstallDirs)
    set(PINDLE_INSTALL_DIR lib/pindle)
    set(PINDLE_DATA_DIR ${CMAKE_INSTALL_DATADIR}/pindle/data)
    install(TARGETS pindle RUNTIME DESTINATION ${PINDLE_INSTALL_DIR})
    install(DIRECTORY data/ DESTINATION ${PINDLE_DATA_DIR})
    file(RELATIVE_PATH PINDLE_PROGRAM_DATA_TO_DATA /${PINDLE_INSTALL_DIR}/data /${PINDLE_DATA_DIR})
    file(GLOB PINDLE_DATA_FILES RELATIVE ${CMAKE_SOURCE_DIR}/data CONFIGURE_DEPENDS data/*)
    foreach(file IN LISTS PINDLE_DATA_FILES)
        install(CODE "set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PINDLE_INSTALL_DIR}/data/${file}\")
                      message(STATUS \"Installing: \${link}\")
                      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PINDLE_INSTALL_DIR}/data\")
                      file(REMOVE \"\${link}\")
                      file(CREATE_LINK ${PINDLE_PROGRAM_DATA_TO_DATA}/${file} \"\${link}\" SYMBOLIC)
                      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")
    endforeach()
    # As Debian strips its programs: without the compilers' version notes.
    install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PINDLE_INSTALL_DIR}/pindle\"
                      COMMAND_ERROR_IS_FATAL ANY)")

    file(RELATIVE_PATH PINDLE_LAUNCHER_TO_PROGRAM /${CMAKE_INSTALL_BINDIR} /${PINDLE_INSTALL_DIR})
    configure_file(packaging/pindle-launcher.in ${CMAKE_BINARY_DIR}/launcher/pindle @ONLY)
    install(PROGRAMS ${CMAKE_BINARY_DIR}/launcher/pindle DESTINATION ${CMAKE_INSTALL_BINDIR})

    # The desktop entry and the manual page name the install folders, so the
    # build tree holds them for CMAKE_INSTALL_PREFIX (the tests check those)
    # and the install step makes them again for the prefix it installs to:
    # `make install PREFIX=...` installs this build under any prefix, and its
    # .deb is always /usr. The desktop entry is named after the AppStream id,
    # so software centres match the two; the command stays `pindle`.
    find_program(PINDLE_GZIP gzip REQUIRED)
    include(cmake/prefixed_files.cmake)
    pindle_write_prefixed_files(${CMAKE_INSTALL_PREFIX}
        ${CMAKE_BINARY_DIR}/share/applications/${PINDLE_APP_ID}.desktop ${CMAKE_BINARY_DIR}/man/pindle.1.gz)
    install(CODE "block(PROPAGATE CMAKE_INSTALL_MANIFEST_FILES)
        set(PINDLE_APP_ID ${PINDLE_APP_ID})
        set(PROJECT_VERSION ${PROJECT_VERSION})
        set(PINDLE_RELEASE_DATE ${PINDLE_RELEASE_DATE})
        set(PINDLE_INSTALL_DIR ${PINDLE_INSTALL_DIR})
        set(PINDLE_GZIP \"${PINDLE_GZIP}\")
        set(CMAKE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
        set(CMAKE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR})
        include(\"${CMAKE_SOURCE_DIR}/cmake/prefixed_files.cmake\")
        set(folder \"${CMAKE_BINARY_DIR}/installing\")
        pindle_write_prefixed_files(\"\${CMAKE_INSTALL_PREFIX}\"
            \"\${folder}/${PINDLE_APP_ID}.desktop\" \"\${folder}/pindle.1.gz\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
             TYPE FILE FILES \"\${folder}/${PINDLE_APP_ID}.desktop\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
             TYPE FILE FILES \"\${folder}/pindle.1.gz\")
        endblock()")

    # The project's web address, which software centres show as its homepage
    # (AppStream 1.0 requires one). Pindle has no website of its own yet:
    # until it has, the address is under a name reserved never to exist
    # (.invalid, RFC 6761), which leads nobody to another's site.
    set(PINDLE_HOMEPAGE_URL "https://pindle.invalid/" CACHE STRING
        "The project's homepage, for the AppStream metadata")
    set(PINDLE_METAINFO ${CMAKE_BINARY_DIR}/share/metainfo/${PINDLE_APP_ID}.metainfo.xml)
    configure_file(packaging/metainfo.xml.in ${PINDLE_METAINFO} @ONLY)
    install(FILES ${PINDLE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # The application icon at every size of the hicolor theme, drawn by a
    # script, so the PNG files are never out of step with their design.
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(PINDLE_ICON_FOLDER ${CMAKE_BINARY_DIR}/share/icons/hicolor)
    set(PINDLE_APP_ICONS)
    foreach(size 16 24 32 48 64 128 256)
        list(APPEND PINDLE_APP_ICONS ${PINDLE_ICON_FOLDER}/${size}x${size}/apps/pindle.png)
    endforeach()
    add_custom_command(OUTPUT ${PINDLE_APP_ICONS}
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make_app_icon.py ${PINDLE_ICON_FOLDER}
        DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_app_icon.py
        VERBATIM)
    add_custom_target(pindle_app_icons ALL DEPENDS ${PINDLE_APP_ICONS})
    install(DIRECTORY ${PINDLE_ICON_FOLDER} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

    # The changelog goes in gzipped as Debian keeps it, as the manual page
    # does: -n leaves out the file name and time, so a rebuild gives the same
    # bytes.
    configure_file(packaging/changelog ${CMAKE_BINARY_DIR}/doc/changelog COPYONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
        COMMAND ${PINDLE_GZIP} -n -9 -f -k ${CMAKE_BINARY_DIR}/doc/changelog
        DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
        VERBATIM)
    add_custom_target(pindle_gzipped_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # Dear ImGui and GLFW are compiled into the program, so their copyright
    # files go with Pindle's own.
    file(READ LICENSE PINDLE_LICENSE_TEXT)
    string(STRIP "${PINDLE_LICENSE_TEXT}" PINDLE_LICENSE_TEXT)
    configure_file(packaging/copyright-heading.txt.in ${CMAKE_BINARY_DIR}/copyright-heading.txt @ONLY)
    set(PINDLE_COPYRIGHT ${CMAKE_BINARY_DIR}/doc/copyright)
    add_custom_command(OUTPUT ${PINDLE_COPYRIGHT}
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make_notices.sh ${PINDLE_COPYRIGHT}
                ${CMAKE_BINARY_DIR}/copyright-heading.txt
                "Dear ImGui|imgui|${PINDLE_IMGUI_DIR}/debian/copyright"
                "GLFW|glfw3|${PINDLE_GLFW_DIR}/share/doc/glfw3/copyright"
        DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_notices.sh ${CMAKE_BINARY_DIR}/copyright-heading.txt
                ${PINDLE_IMGUI_DIR}/debian/copyright ${PINDLE_GLFW_DIR}/share/doc/glfw3/copyright
        VERBATIM)
    add_custom_target(pindle_copyright ALL DEPENDS ${PINDLE_COPYRIGHT})
    install(FILES ${PINDLE_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # The .deb is packed from the release build itself, whatever prefix the
    # build was configured with. CPack installs it through the one component
    # there is, so that its install list goes to
    # install_manifest_Unspecified.txt and install_manifest.txt stays the list
    # of the last `make install`, which `make uninstall` reads.
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Pindle authors")
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Paint a picture of up to 128 x 128 pixels with the mouse, pick colours\nfrom palettes, flip and resize it, and save it as a PNG file.")
    # The libraries the program links come from dpkg-shlibdeps. The others
    # it loads itself are named here: GTK at the first save, and what GLFW,
    # compiled in, loads at start for X11 or for Wayland (an X11 desktop
    # needs the Wayland ones installed only, which is cheap, and the other
    # way round): on X11 GLX (libGLX.so.0, with Mesa's driver behind it) and
    # libGL.so.1, from which Dear ImGui's OpenGL code takes its functions; on
    # Wayland EGL. libdecor draws the window's frame where a Wayland
    # compositor leaves that to the window, through a plugin it loads (without
    # them GLFW draws a plain frame).
    # The package test checks every library the running program has loaded
    # against these lists.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libgtk-3-0, libx11-6, libxrandr2, libxinerama1, libxcursor1, libxi6, libxext6, libgl1, libglx0, libegl1, libwayland-client0, libwayland-cursor0, libwayland-egl1, libxkbcommon0")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
        "fonts-noto-color-emoji, libdecor-0-0, libdecor-0-plugin-1-cairo | libdecor-0-plugin-1")
endif()

include(CPack)
