# The ORL_* names of scripts/toolchain.sh (the toolchain and the minimum library versions, shared
# with scripts/deps.sh and the test suites), as CMake variables.
include_guard(GLOBAL)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../scripts/toolchain.sh orl_toolchain_lines REGEX "^ORL_[A-Z_]+=")
foreach(orl_line IN LISTS orl_toolchain_lines)
  string(REGEX MATCH "^(ORL_[A-Z_]+)=(.*)$" orl_match "${orl_line}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
