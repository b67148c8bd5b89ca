# The clang presets (asan, fuzz): the release's default clang, as scripts/toolchain.sh names it.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain_names.cmake)
set(CMAKE_C_COMPILER ${ORL_CC})
set(CMAKE_CXX_COMPILER ${ORL_CXX})
