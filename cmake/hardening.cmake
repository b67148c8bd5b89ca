# Debian's hardening for every optimised build that is not a sanitizer or fuzzer build: the flags
# dpkg-buildflags gives with hardening=+all (stack protector, _FORTIFY_SOURCE from CPPFLAGS, which
# CMake would not read from the environment, format checks, RELRO and immediate binding), plus the
# stack-clash and control-flow protection that Debian 12's dpkg-buildflags leaves out (Debian 13's
# includes them). Executables are PIE (CMAKE_POSITION_INDEPENDENT_CODE and CMP0083).
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT ORL_SANITIZE AND NOT ORL_LIBFUZZER)
  set(orl_hardening_default ON)
else()
  # _FORTIFY_SOURCE needs optimisation, and the sanitizers do their own checking.
  set(orl_hardening_default OFF)
endif()
option(ORL_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ${orl_hardening_default})

if(ORL_HARDENING)
  find_program(ORL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT ORL_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "ORL_HARDENING needs dpkg-buildflags (Debian package dpkg-dev): run make deps, "
                        "or configure with -DORL_HARDENING=OFF")
  endif()
  set(orl_hardening_flags)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${ORL_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE orl_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(orl_flags UNIX_COMMAND "${orl_flags}")
    # The build type chooses the optimisation and debug info; paths are mapped below.
    list(FILTER orl_flags EXCLUDE REGEX "^-O|^-g$|^-ffile-prefix-map=")
    set(orl_${kind} ${orl_flags})
  endforeach()
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "orl_has${flag}" orl_var)
    check_cxx_compiler_flag(${flag} ${orl_var})
    if(${orl_var} AND NOT flag IN_LIST orl_CXXFLAGS)
      list(APPEND orl_CXXFLAGS ${flag})
    endif()
  endforeach()
  add_compile_options(${orl_CPPFLAGS} ${orl_CXXFLAGS})
  add_link_options(${orl_LDFLAGS})
  check_pie_supported(LANGUAGES CXX)
  message(STATUS "Hardening: ${orl_CPPFLAGS} ${orl_CXXFLAGS} ${orl_LDFLAGS}")
endif()
