# Install rules (`make install`, PREFIX and DESTDIR honoured) and the Debian package
# (`make package`): the three programs, the desktop entry and its icons in the hicolor theme,
# manual pages, bash completion, copyright, changelog and the labgrid driver.
include(GNUInstallDirs)

# `make install` and `make package` build everything first; cpack then installs only the
# programs and the files below, and need not build the tests again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CMAKE_PROJECT_NAME})

install(TARGETS ostrum-config ostrum-flash ostrum-board-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/app/ostrum-config.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 64)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icons/ostrum-config-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ostrum-config.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/ostrum-config.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(FILES ${packaging_dir}/bash-completion/ostrum-flash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${packaging_dir}/copyright DESTINATION ${doc_dir})
install(FILES ${packaging_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${CMAKE_PROJECT_NAME})

# The labgrid driver (the Python module ostrum_labgrid) goes where Debian's python3 finds it: in
# /usr (the package) its place for modules of every Python 3, lib/python3/dist-packages; under
# any other prefix (make install into /usr/local) lib/python3.X/dist-packages, the one folder
# there it searches. The prefix is known only when installing: the package is installed into a
# staging folder ending in /usr.
execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE debian_python_version OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"/usr/?$\" OR \"${debian_python_version}\" STREQUAL \"\")
        set(ostrum_python_dir lib/python3/dist-packages)
    else()
        set(ostrum_python_dir lib/python${debian_python_version}/dist-packages)
    endif()
    file(INSTALL ${PROJECT_SOURCE_DIR}/labgrid/ostrum_labgrid
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${ostrum_python_dir}\"
         FILES_MATCHING PATTERN \"*.py\")
")

# Manual pages and the changelog go in compressed as Debian wants them: gzip -9n, so the
# archive carries no time stamp and the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_files)
function(ostrum_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
        COMMAND ${GZIP_PROGRAM} -9nc ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing ${source}")
    set(compressed_files ${compressed_files} ${output} PARENT_SCOPE)
endfunction()
foreach(program ostrum-config ostrum-flash ostrum-board-sim)
    ostrum_gzip(${packaging_dir}/man/${program}.1 ${packaging_out}/${program}.1.gz)
    install(FILES ${packaging_out}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
ostrum_gzip(${packaging_dir}/changelog ${packaging_out}/changelog.Debian.gz)
install(FILES ${packaging_out}/changelog.Debian.gz DESTINATION ${doc_dir})
add_custom_target(ostrum_packaging_files ALL DEPENDS ${compressed_files})

# The Debian package. Its dependencies are computed from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CMAKE_PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ostrum developers")
set(CPACK_PACKAGE_CONTACT "Ostrum developers <ostrum-maintainers@example.org>")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Tahoma on Linux (app/MainDlg.cpp) and the labgrid driver's interpreter, beside
# the libraries dpkg-shlibdeps finds. The driver also needs Debian's labgrid, which a lab
# without a farm does without.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine, python3:any")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-labgrid")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"configuration tool for the Ostrum V2 FPGA board
Loads an FPGA configuration into the SPI flash of the Ostrum V2 (XC3S series)
board through its USB bridge, verifies it and restarts the FPGA.
.
The package holds the window (ostrum-config), the same job from a command line
for scripts (ostrum-flash, which also writes the udev rule that lets a user
reach the board without root), and a virtual board on a pseudo-terminal
(ostrum-board-sim) to try everything without hardware.
.
For a board farm it holds a labgrid driver, OstrumFlashDriver, in the Python
module ostrum_labgrid.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
