# The web view environment: site data, engine settings, downloads, drops, mouse buttons, light and
# dark, the page bridge and automation. Included from desktop/lib/xdg (the lowest folder it needs),
# so that the GTK-free part builds and is tested also when the shell is not built.
include_guard(GLOBAL)

find_package(nlohmann_json REQUIRED)

# GTK-free pieces: the bridge's wire format and the synthetic mouse-event script.
add_library(orl_web_env_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/portable/bridge_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portable/mouse_event_script.cpp)
target_include_directories(orl_web_env_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(orl_web_env_core PUBLIC orl_base PRIVATE nlohmann_json::nlohmann_json orl_warnings)

orl_add_test(NAME orl_web_env_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portable/tests/bridge_protocol_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/portable/tests/mouse_event_script_test.cpp
  LIBS orl_web_env_core)

orl_add_fuzz(NAME bridge_request_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/portable/fuzz/bridge_request_fuzz.cpp
  LIBS orl_web_env_core CORPUS ${PROJECT_SOURCE_DIR}/desktop/fuzz/corpus/bridge_request_fuzz)

# The GTK part joins the window-shell target at the end of the top-level configuration, once every
# folder has defined its targets; until a window shell exists there is nothing to join.
# A cache entry, since the deferred call runs in the top-level directory's scope.
set(ORL_WEB_ENV_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "web view environment sources")
function(orl_web_env_attach)
  if(NOT TARGET orl_window_shell)
    return()
  endif()
  pkg_check_modules(ORL_DBUS REQUIRED IMPORTED_TARGET dbus-1)
  # The injected page script, embedded as a string constant (re-generated when the script changes).
  set(script ${ORL_WEB_ENV_DIR}/scripts/bridge.js)
  set(generated ${CMAKE_BINARY_DIR}/generated/web_env)
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${script}
                          -DOUT=${generated}/orl/window_shell/bridge_script_source.hpp
                          -P ${ORL_WEB_ENV_DIR}/embed_script.cmake
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot embed ${script}")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${script} ${ORL_WEB_ENV_DIR}/embed_script.cmake)
  target_include_directories(orl_window_shell PRIVATE ${generated})
  target_link_libraries(orl_window_shell PUBLIC orl_web_env_core orl_xdg PRIVATE PkgConfig::ORL_DBUS)

  # The environment's tests against the real shell, a test server and a fake desktop portal.
  if(TARGET orlendis-desktop)
    include(${PROJECT_SOURCE_DIR}/desktop/testing/gui_tests.cmake)
    orl_add_gui_tests(NAME web_env SCRIPT ${ORL_WEB_ENV_DIR}/tests/env_gui_test.py
                      ENV "ORLENDIS_DESKTOP=$<TARGET_FILE:orlendis-desktop>" TIMEOUT 240)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL orl_web_env_attach)
