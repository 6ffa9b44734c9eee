# What "cmake --install" lays out and what "cpack -G DEB" packs:
#   bin/brenvik
#   share/man/man1/brenvik.1.gz                      (gzip -9n, as Debian ships man pages)
#   share/bash-completion/completions/brenvik
#   share/zsh/vendor-completions/_brenvik
#   share/fish/vendor_completions.d/brenvik.fish
#   share/doc/brenvik/README.md, share/doc/brenvik/copyright (the LICENSE)
include(GNUInstallDirs)

find_program(GZIP_PROGRAM gzip REQUIRED)
set(brenvik_man_page ${PROJECT_BINARY_DIR}/doc/brenvik.1.gz)
add_custom_command(
  OUTPUT ${brenvik_man_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/doc/brenvik.1 > ${brenvik_man_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/brenvik.1
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(brenvik_man_page ALL DEPENDS ${brenvik_man_page})

set(completions ${PROJECT_SOURCE_DIR}/src/cmd/completions)
install(FILES ${brenvik_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${completions}/brenvik.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME brenvik)
install(FILES ${completions}/_brenvik DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${completions}/brenvik.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_PACKAGE_NAME brenvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the brenvik developers")
set(CPACK_PACKAGE_CONTACT "the brenvik developers <brenvik@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal dashboard for Caddy access logs over SSH")
# Debian wraps the long description at 80 columns; CPack indents each line.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "brenvik opens one SSH connection to a host running the Caddy web server\n"
       "and shows its JSON access log as a live dashboard in the terminal:\n"
       "requests, status codes, paths, addresses and hosts as they arrive, the\n"
       "last day and week from the rotated logs, recent errors, and the host's\n"
       "CPU and memory. Nothing is installed on the host.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openssh-client")
include(CPack)
