# Installation and packages.
#   Linux:   bin/nettest, the manual page in share/man/man1 and the README in share/doc/nettest;
#            CPack makes the Debian package nettest_<version>_amd64.deb from them.
#   Windows: nettest.exe, the README, the manual page rendered as text (nettest-manual.txt) and
#            the JSON schema side by side, as a user unpacks them from the zip that CPack makes
#            (nettest-<version>-win64.zip).
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME nettest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "nettest maintainers")
set(NETTEST_MAINTAINER "nettest maintainers <maintainers@users.noreply.c-seed-dc4be142.example>"
    CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${NETTEST_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console network test tool for TCP, UDP and multicast paths")
# Packaged programs carry no debugging symbols.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS nettest RUNTIME DESTINATION .)
  # Windows has no man: the manual page goes into the zip as text, rendered by groff.
  find_program(NETTEST_GROFF groff)
  if(NOT NETTEST_GROFF)
    message(FATAL_ERROR "groff (Debian package groff-base) is needed to put the manual into the Windows zip")
  endif()
  set(NETTEST_MANUAL_TEXT ${CMAKE_CURRENT_BINARY_DIR}/nettest-manual.txt)
  add_custom_command(OUTPUT ${NETTEST_MANUAL_TEXT}
                     COMMAND ${CMAKE_COMMAND} -DGROFF=${NETTEST_GROFF} -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/doc/nettest.1
                             -DOUT=${NETTEST_MANUAL_TEXT} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/render_manual.cmake
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/nettest.1 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/render_manual.cmake
                     COMMENT "Rendering the manual page as text"
                     VERBATIM)
  add_custom_target(nettest_manual_text ALL DEPENDS ${NETTEST_MANUAL_TEXT})
  install(FILES README.md doc/nettest-summary.schema.json ${NETTEST_MANUAL_TEXT} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME nettest-${PROJECT_VERSION}-win64)
else()
  install(TARGETS nettest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages are installed compressed, as Debian ships them; man reads them either way.
  # gzip -n leaves the name and time out, so the same page always gives the same bytes.
  set(NETTEST_MANPAGE ${CMAKE_CURRENT_BINARY_DIR}/nettest.1.gz)
  add_custom_command(OUTPUT ${NETTEST_MANPAGE}
                     COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/nettest.1 > ${NETTEST_MANPAGE}
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/nettest.1
                     COMMENT "Compressing the manual page"
                     VERBATIM)
  add_custom_target(nettest_manpage ALL DEPENDS ${NETTEST_MANPAGE})
  install(FILES ${NETTEST_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md doc/nettest-summary.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  # nettest_<version>_<architecture>.deb, the name Debian gives its packages.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The summary above is the first line of the description; this is the text below it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "nettest runs one or more test tools from one command line: a TCP terminal client, a UDP\n"
      "echo receiver and sender, a multicast receiver and sender, and a multicast relay. Network\n"
      "engineers use it to check that a TCP, UDP or multicast path works and what gets through.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  # The dependencies are the shared libraries the program links, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
