# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local   installs bin/appgen, its man page and its notes
#   cd build && cpack -G DEB                    makes appgen_<version>_<arch>.deb
#
# The program installed is built apart from the build tree's ./appgen: that
# one links everything in (it starts fastest, and the tests and benchmarks
# run it); the installed one links the system's shared C, C++ and terminfo
# libraries, as Debian asks of a package (no library of another package
# copied in, and the package depends on the libraries it uses). The image
# packer and the tests stay in the build tree.

include(GNUInstallDirs)

add_executable(appgen_installed ${APPGEN_PROGRAM_SOURCES})
target_link_libraries(appgen_installed PRIVATE appgen_core)
target_compile_definitions(appgen_installed PRIVATE APPGEN_VERSION="${PROJECT_VERSION}")
set_target_properties(appgen_installed PROPERTIES
  OUTPUT_NAME appgen
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed
  APPGEN_SYSTEM_LIBRARIES ON)
if(NOT APPGEN_SANITIZE)
  target_link_options(appgen_installed PRIVATE -Wl,--gc-sections -Wl,-z,relro -Wl,-z,now)
endif()

# Debian wants the man page and the changelog compressed with gzip -9, with
# no name or time stamp inside (so the same sources give the same package).
find_program(APPGEN_GZIP gzip REQUIRED)
set(appgen_debian ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/installed/appgen.1.gz
  COMMAND ${APPGEN_GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/appgen.1 > ${CMAKE_BINARY_DIR}/installed/appgen.1.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/appgen.1
  COMMENT "Compressing the man page")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/installed/changelog.gz
  COMMAND ${APPGEN_GZIP} -9n -c ${appgen_debian}/changelog > ${CMAKE_BINARY_DIR}/installed/changelog.gz
  DEPENDS ${appgen_debian}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(appgen_installed_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/installed/appgen.1.gz ${CMAKE_BINARY_DIR}/installed/changelog.gz)

install(TARGETS appgen_installed
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT Runtime)
install(TARGETS appgen-workbook
        RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/appgen
        COMPONENT Runtime)
install(FILES ${CMAKE_BINARY_DIR}/installed/appgen.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT Runtime)
install(FILES ${appgen_debian}/copyright ${CMAKE_BINARY_DIR}/installed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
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
# A Debian package's files are installed under /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")

set(CPACK_DEBIAN_PACKAGE_NAME "appgen")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "appgen developers <appgen@example.org>")
# Not a game (Debian's games section is for programs in /usr/games): a
# program of its own kind, for the people who run a group's board.
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps reads the program's shared libraries into Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# A source tarball, should anyone ask for one, leaves out the build trees.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/bench/out/" "\\\\.swp$")

include(CPack)
