# The project's one version and release date: the first entry of cmake/debian/changelog (Debian's
# changelog format, its date in RFC 5322 form). Read before project(), which takes the version; the
# package, the AppStream release, the man page and the compiled-in manifest take it from here, and
# SOURCE_DATE_EPOCH for the package is the entry's date.
#   ORL_VERSION            1.0.0
#   ORL_CHANGELOG_DATE     Fri, 18 Dec 2026 12:00:00 +0000
#   ORL_RELEASE_DATE       2026-12-18
#   ORL_SOURCE_DATE_EPOCH  seconds since 1970 of that date
#   ORL_PACKAGE_VERSION    1.0.0+deb12 or 1.0.0+deb13: the Debian release built on, whose libraries
#                          the package then needs (/etc/os-release's VERSION_ID)
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
include_guard(GLOBAL)
# (ORL_CHANGELOG may name another file when this runs as a script: cmake -DORL_CHANGELOG=F -P ...)
if(NOT ORL_CHANGELOG)
  set(ORL_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
endif()
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORL_CHANGELOG})
endif()
file(STRINGS ${ORL_CHANGELOG} orl_changelog_lines)
list(GET orl_changelog_lines 0 orl_first)
if(NOT orl_first MATCHES "^orlendis-desktop \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) [a-z-]+; urgency=[a-z]+$")
  message(FATAL_ERROR "${ORL_CHANGELOG}: the first line is not 'orlendis-desktop (X.Y.Z) DIST; urgency=U': ${orl_first}")
endif()
set(ORL_VERSION ${CMAKE_MATCH_1})
foreach(orl_line IN LISTS orl_changelog_lines)
  if(orl_line MATCHES "^ -- [^<]+<[^>]+>  (.+)$")
    set(ORL_CHANGELOG_DATE "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
if(NOT ORL_CHANGELOG_DATE)
  message(FATAL_ERROR "${ORL_CHANGELOG}: the first entry has no ' -- NAME <MAIL>  DATE' line")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d "${ORL_CHANGELOG_DATE}"
                        "+%s|%F|%a, %d %b %Y %T %z"
                OUTPUT_VARIABLE orl_dates OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE orl_date_status)
string(REPLACE "|" ";" orl_dates "${orl_dates}")
list(LENGTH orl_dates orl_date_fields)
if(NOT orl_date_status EQUAL 0 OR NOT orl_date_fields EQUAL 3)
  message(FATAL_ERROR "${ORL_CHANGELOG}: '${ORL_CHANGELOG_DATE}' is not a date")
endif()
list(GET orl_dates 0 ORL_SOURCE_DATE_EPOCH)
list(GET orl_dates 1 ORL_RELEASE_DATE)
list(GET orl_dates 2 orl_canonical)
if(NOT orl_canonical STREQUAL ORL_CHANGELOG_DATE)
  # A wrong day of the week, a missing one, or another zone form than +hhmm.
  message(FATAL_ERROR "${ORL_CHANGELOG}: the date '${ORL_CHANGELOG_DATE}' is not in RFC 5322 form; "
                      "that moment is '${orl_canonical}'")
endif()

set(ORL_PACKAGE_VERSION ${ORL_VERSION})
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release orl_os_release REGEX "^(ID|VERSION_ID)=")
  if("ID=debian" IN_LIST orl_os_release AND orl_os_release MATCHES "VERSION_ID=\"?([0-9]+)")
    set(ORL_PACKAGE_VERSION ${ORL_VERSION}+deb${CMAKE_MATCH_1})
  endif()
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  message(STATUS "version ${ORL_VERSION} package ${ORL_PACKAGE_VERSION} date ${ORL_RELEASE_DATE} epoch ${ORL_SOURCE_DATE_EPOCH}")
endif()
