# Installation, and the release packages that `make dist` builds with CPack:
# on Linux a Debian package, in the Windows cross build a zip file. The
# version is the project's.

set(CPACK_PACKAGE_NAME pindle)
set(CPACK_PACKAGE_VENDOR "The Pindle authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Small pixel-art editor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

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
    # installed together with its data folder, in a folder of its own as
    # Debian keeps programs' private files, and started there by a launcher.
    include(GNUInstallDirs)
    set(PINDLE_INSTALL_DIR lib/pindle)
    install(TARGETS pindle RUNTIME DESTINATION ${PINDLE_INSTALL_DIR})
    install(DIRECTORY data/ DESTINATION ${PINDLE_INSTALL_DIR}/data)

    file(RELATIVE_PATH PINDLE_LAUNCHER_TO_PROGRAM /${CMAKE_INSTALL_BINDIR} /${PINDLE_INSTALL_DIR})
    configure_file(packaging/pindle-launcher.in ${CMAKE_BINARY_DIR}/launcher/pindle @ONLY)
    install(PROGRAMS ${CMAKE_BINARY_DIR}/launcher/pindle DESTINATION ${CMAKE_INSTALL_BINDIR})

    set(PINDLE_INSTALL_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${PINDLE_INSTALL_DIR})
    configure_file(packaging/pindle.desktop.in ${CMAKE_BINARY_DIR}/pindle.desktop @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/pindle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

    # Dear ImGui is compiled into the program, so its copyright file goes
    # with Pindle's own.
    file(READ LICENSE PINDLE_LICENSE_TEXT)
    string(STRIP "${PINDLE_LICENSE_TEXT}" PINDLE_LICENSE_TEXT)
    configure_file(packaging/copyright-heading.txt.in ${CMAKE_BINARY_DIR}/copyright-heading.txt @ONLY)
    set(PINDLE_COPYRIGHT ${CMAKE_BINARY_DIR}/doc/copyright)
    add_custom_command(OUTPUT ${PINDLE_COPYRIGHT}
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make_notices.sh ${PINDLE_COPYRIGHT}
                ${CMAKE_BINARY_DIR}/copyright-heading.txt
                "Dear ImGui|imgui|${PINDLE_IMGUI_DIR}/debian/copyright"
        DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_notices.sh ${CMAKE_BINARY_DIR}/copyright-heading.txt
                ${PINDLE_IMGUI_DIR}/debian/copyright
        VERBATIM)
    add_custom_target(pindle_copyright ALL DEPENDS ${PINDLE_COPYRIGHT})
    install(FILES ${PINDLE_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Pindle authors")
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Paint a picture of up to 128 x 128 pixels with the mouse, pick colours\nfrom palettes, flip and resize it, and save it as a PNG file.")
    # The libraries the program links come from dpkg-shlibdeps; GTK is loaded
    # only at the first save, so it is named here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgtk-3-0")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
endif()

include(CPack)
