# Installation rules and the Debian package (cpack -G DEB in the build folder).
include(GNUInstallDirs)

find_program(TAGOMAT_GZIP gzip REQUIRED)

# Directories made by the install get the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TAGOMAT_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)

# The Debian changelog's newest entry must name the version being built.
file(STRINGS ${TAGOMAT_DEBIAN_DIR}/changelog TAGOMAT_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT TAGOMAT_CHANGELOG_TOP MATCHES "^tagomat \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog has no entry for version ${PROJECT_VERSION} on top")
endif()

# -n leaves out the name and time, so the same changelog gives the same bytes.
set(TAGOMAT_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${TAGOMAT_CHANGELOG_GZ}
  COMMAND ${TAGOMAT_GZIP} -9n -c ${TAGOMAT_DEBIAN_DIR}/changelog > ${TAGOMAT_CHANGELOG_GZ}
  DEPENDS ${TAGOMAT_DEBIAN_DIR}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(tagomat_changelog ALL DEPENDS ${TAGOMAT_CHANGELOG_GZ})

install(TARGETS tagomat tagsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Started by tagomat only, so out of PATH; the path is built into tagomat.
install(TARGETS tagomat-screen-keeper RUNTIME DESTINATION ${TAGOMAT_SCREEN_KEEPER_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/tagomat.1 ${PROJECT_SOURCE_DIR}/docs/tagsim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tools/bash-completion/tagomat
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${TAGOMAT_DEBIAN_DIR}/copyright ${TAGOMAT_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/60-tagreader.rules
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The service's template unit names the program where the install puts it,
# which only the install knows (cpack installs under /usr), so it is made
# then. Units go to lib/systemd/system under the prefix: Debian looks there
# in /usr (systemd's pkg-config file on Debian 12 still names /lib, which
# lintian calls an odd place).
set(TAGOMAT_UNIT_DIR lib/systemd/system)
install(CODE "
  set(TAGOMAT_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tagomat\")
  # Made apart for each place, as two installs may run at once.
  string(MD5 place \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(unit \"${PROJECT_BINARY_DIR}/units/\${place}/tagomat@.service\")
  configure_file(\"${PROJECT_SOURCE_DIR}/tools/systemd/tagomat@.service.in\" \"\${unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TAGOMAT_UNIT_DIR}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${unit}\")
")

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tagomat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tagomat maintainers <maintainers@users.noreply.c-seed-cdccc6c2.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for a contactless tag reader on a serial line")
set(CPACK_PACKAGE_DESCRIPTION
    "tagomat shows the identifiers that a contactless tag reader sends on a serial
line, such as a USB serial adapter, at 19200 baud. Each identifier appears as
ten columns of hexadecimal digits with the digit's cell lit, and in a list of
the thirty most recent distinct identifiers. The picture is an X11 window on
a desktop, or the Linux framebuffer console without X.
.
The package also holds tagsim, a reader simulator that sends identifier frames
on a pseudo-terminal or a serial port, for trying tagomat without a reader.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the shared libraries the binaries really link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
# Debian wants man pages compressed; a plain install keeps them as they are.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/compress_man_pages.cmake)
include(CPack)
