# Warnings, sanitizers and the helpers every target folder uses.
include_guard(GLOBAL)

option(ORL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORL_LIBFUZZER "Build the fuzz targets against libFuzzer (clang only)" OFF)
option(ORL_WERROR "Treat warnings as errors (on by default when CI is set)" OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(ORL_WERROR ON)
endif()

add_library(orl_warnings INTERFACE)
target_compile_options(orl_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  $<$<BOOL:${ORL_WERROR}>:-Werror>)
# g++ 12 at -O3 reports impossible sizes inside std::string and std::vector code it has inlined
# (GCC bugs 105329 and 105651); these two warnings say nothing about our code there. g++ 14
# (Debian 13) still gives the second for std::vector comparisons inlined at -O3. Drop each when
# the oldest g++ built with is past it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(orl_warnings INTERFACE -Wno-restrict)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  target_compile_options(orl_warnings INTERFACE -Wno-stringop-overread)
endif()

# Source locations in fatal reports name files relative to the tree, so a report reads the same
# wherever the tree was built (a packaged binary does not carry the builder's paths).
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

if(ORL_LIBFUZZER)
  # Coverage instrumentation for every library the fuzz targets link, not only their own sources.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(ORL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# orl_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# A GoogleTest executable whose cases are registered with ctest one by one.
include(GoogleTest)
function(orl_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main orl_warnings)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# orl_add_bench(NAME name SOURCES ... LIBS ...)
# A Google Benchmark executable; `make bench` runs everything in <build>/bench/.
function(orl_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ORL_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark orl_warnings)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# orl_add_fuzz(NAME name SOURCES ... LIBS ... CORPUS dir)
# With ORL_LIBFUZZER: a libFuzzer executable in <build>/fuzz/ (`make fuzz` runs it). Otherwise: the
# same entry point linked with a replay driver and run over the committed corpus under ctest.
function(orl_add_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} orl_warnings)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(ORL_LIBFUZZER)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/desktop/fuzz/replay_main.cpp)
    add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME} ${F_CORPUS})
    set_tests_properties(${F_NAME}_replay PROPERTIES TIMEOUT 300 LABELS "fuzz")
  endif()
endfunction()
