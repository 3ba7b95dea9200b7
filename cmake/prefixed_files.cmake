# The installed files that name the folders Pindle is installed in: the
# desktop entry (the launcher's full path) and the manual page (the program's
# and the data's folders). cmake/packaging.cmake writes them into the build
# tree for CMAKE_INSTALL_PREFIX, and the install step writes them again for
# the prefix it installs to, which `cmake --install --prefix` may change and
# which is /usr for the .deb; everything else installed is the same whatever
# the prefix. Included at configure time and by the install script.
#
# Needs PINDLE_APP_ID, PROJECT_VERSION, PINDLE_RELEASE_DATE, PINDLE_INSTALL_DIR,
# PINDLE_GZIP and the relative CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DATADIR.

# pindle_write_prefixed_files(PREFIX DESKTOP_ENTRY MANUAL_PAGE_GZ): writes
# the desktop entry and the gzipped manual page for an install under PREFIX
# (each file is left alone when its bytes would not change).
function(pindle_write_prefixed_files prefix desktop_entry manual_page_gz)
    set(templates ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging)
    string(REGEX REPLACE "/+$" "" prefix "${prefix}")
    set(CMAKE_INSTALL_FULL_BINDIR ${prefix}/${CMAKE_INSTALL_BINDIR})
    set(CMAKE_INSTALL_FULL_DATADIR ${prefix}/${CMAKE_INSTALL_DATADIR})
    set(PINDLE_INSTALL_FULL_DIR ${prefix}/${PINDLE_INSTALL_DIR})
    configure_file(${templates}/pindle.desktop.in ${desktop_entry} @ONLY)

    # -n leaves out the file name and time, so the same page gives the same
    # bytes, as Debian wants it.
    get_filename_component(folder ${manual_page_gz} DIRECTORY)
    set(page ${folder}/pindle.1)
    configure_file(${templates}/pindle.1.in ${page} @ONLY)
    execute_process(COMMAND ${PINDLE_GZIP} -n -9 -c ${page}
                    OUTPUT_FILE ${manual_page_gz}.new COMMAND_ERROR_IS_FATAL ANY)
    file(COPY_FILE ${manual_page_gz}.new ${manual_page_gz} ONLY_IF_DIFFERENT)
    file(REMOVE ${manual_page_gz}.new)
endfunction()
