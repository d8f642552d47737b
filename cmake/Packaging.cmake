# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local   installs bin/appgen and its man page
#   cd build && cpack -G DEB                    makes appgen_<version>_<arch>.deb
#
# Only the program and its man page are installed: the image packer and the
# tests stay in the build tree.

include(GNUInstallDirs)

install(TARGETS appgen
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT Runtime)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/appgen.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT Runtime)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "appgen")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "appgen developers")
set(CPACK_PACKAGE_CONTACT "appgen developers <appgen@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "application form of a BBS-era art group, in an 80x25 text screen")
# Debian shows the long description as it is written: lines kept under 80.
set(CPACK_PACKAGE_DESCRIPTION [[
appgen is an application form from the bulletin-board days, for Unix
terminals. Someone who wants to join the Neon Xeno Sketches art group picks
the kind of application (artist, coder, carrier or BBS site) in a menu, fills
in a form drawn as a coloured text-art screen, names the result, and gets a
plain text file of the answers to upload to the group's board.
.
The program keeps the 80x25 colour text screen of a PC cell for cell and
shows it in any terminal of at least 80x24, in 24-bit, 256 or 16 colours.]])

# Package only the program's own files, whatever else the tree may install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/")

set(CPACK_DEBIAN_PACKAGE_NAME "appgen")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "appgen developers <appgen@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# A source tarball, should anyone ask for one, leaves out the build trees.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/bench/out/" "\\\\.swp$")

include(CPack)
