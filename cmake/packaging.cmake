# `make package`: the desktop shell as a Debian package, built by CPack from the install rules
# (desktop/shell/packaging): the stripped executable, its desktop entry, AppStream metadata and
# hicolor icons, plus the manual page, copyright file and changelog Debian asks for. Run-time
# dependencies are computed from the executable with dpkg-shlibdeps.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(orl_package orlendis-desktop)
set(orl_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${orl_package})
set(orl_maintainer "Orlendis <packages@orlendis.example>")

# The changelog, the man page and the AppStream release come from cmake/debian/changelog's first
# entry (cmake/release.cmake); the installed changelog carries the package's own version (+debNN).
file(READ ${ORL_CHANGELOG} orl_changelog)
string(REGEX REPLACE "^orlendis-desktop \\([^)]*\\)" "orlendis-desktop (${ORL_PACKAGE_VERSION})" orl_changelog
       "${orl_changelog}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/changelog "${orl_changelog}")
find_program(ORL_GZIP gzip REQUIRED)
execute_process(COMMAND ${ORL_GZIP} -9nf ${CMAKE_BINARY_DIR}/debian/changelog COMMAND_ERROR_IS_FATAL ANY)
# The copyright file: the template's paragraphs, then every npm package the embedded web client
# bundles, from the list the web build writes (web/bundled-packages.ts). Made whenever the
# executable is built (it is cheap), so it follows the client.
find_program(ORL_PYTHON3 python3 REQUIRED)
set(orl_web_packages ${PROJECT_SOURCE_DIR}/build/web-client-packages.json)
add_custom_target(orl_copyright
  COMMAND ${ORL_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/make_copyright.py
          ${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${orl_web_packages} ${CMAKE_BINARY_DIR}/debian/copyright
  BYPRODUCTS ${CMAKE_BINARY_DIR}/debian/copyright
  COMMENT "Writing the copyright file from the web client's bundled packages"
  VERBATIM)
if(TARGET orlendis-desktop)
  add_dependencies(orlendis-desktop orl_copyright)
endif()
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${orl_doc_dir})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/orlendis-desktop.1.in
               ${CMAKE_BINARY_DIR}/debian/orlendis-desktop.1 @ONLY)
execute_process(COMMAND ${ORL_GZIP} -9nf ${CMAKE_BINARY_DIR}/debian/orlendis-desktop.1
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/debian/orlendis-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# What Debian's dh_strip also drops from an executable: the compilers' .comment and .note sections
# (the build ID and ABI notes stay). Runs after the executable's own install rule.
find_program(ORL_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
install(CODE "
  set(orl_exe \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${orl_package}\")
  if(EXISTS \"\${orl_exe}\")
    execute_process(COMMAND ${ORL_OBJCOPY} --remove-section=.comment --remove-section=.note \"\${orl_exe}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${orl_package})
set(CPACK_PACKAGE_VERSION ${ORL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR Orlendis)
set(CPACK_PACKAGE_CONTACT "${orl_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop window for the Orlendis platform")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orlendis opens one window on an Orlendis installation and shows the
platform's web client there. Administrators use it for the first-run setup
of the installation, to sign in and out, and to see the company and its
saved settings. The window stays on the installation's own address.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${orl_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Certificates for HTTPS, and TLS in the engine's network process (loaded as a module, so
# dpkg-shlibdeps cannot see it); the engine's web-process sandbox runs two programs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, glib-networking, bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orlendis.example/")
# Directories are owned by root and not group-writable, whatever the build machine's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The package needs only what the install rules name: installing does not build every target first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
