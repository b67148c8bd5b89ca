# `make package`: the desktop shell as a Debian package, built by CPack from the install rules
# (desktop/shell/packaging): the stripped executable, its desktop entry, AppStream metadata and
# hicolor icons, plus the manual page, copyright file and changelog Debian asks for. Run-time
# dependencies are computed from the executable with dpkg-shlibdeps.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(orl_package orlendis-desktop)
set(orl_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${orl_package})
set(orl_maintainer "Orlendis <packages@orlendis.example>")

# The changelog's date comes from the release entry in the AppStream metadata, so the package is the
# same whenever it is built.
file(READ ${PROJECT_SOURCE_DIR}/desktop/shell/packaging/com.orlendis.desktop.metainfo.xml orl_metainfo)
string(REGEX MATCH "<release version=\"${PROJECT_VERSION}\" date=\"([0-9-]+)\"" orl_release "${orl_metainfo}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "the AppStream metadata has no release entry for version ${PROJECT_VERSION}")
endif()
string(REPLACE "-" ";" orl_date_parts "${CMAKE_MATCH_1}")
list(GET orl_date_parts 0 orl_y)
list(GET orl_date_parts 1 orl_m)
list(GET orl_date_parts 2 orl_d)
set(orl_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR orl_mi "${orl_m} - 1")
list(GET orl_months ${orl_mi} orl_mon)
set(ORL_PACKAGE_DATE "${orl_d} ${orl_mon} ${orl_y} 12:00:00 +0000")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
find_program(ORL_GZIP gzip REQUIRED)
execute_process(COMMAND ${ORL_GZIP} -9nf ${CMAKE_BINARY_DIR}/debian/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${orl_doc_dir})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/orlendis-desktop.1
               ${CMAKE_BINARY_DIR}/debian/orlendis-desktop.1 COPYONLY)
execute_process(COMMAND ${ORL_GZIP} -9nf ${CMAKE_BINARY_DIR}/debian/orlendis-desktop.1
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/debian/orlendis-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${orl_package})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
