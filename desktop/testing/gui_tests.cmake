# orl_add_gui_tests(NAME prefix SCRIPT file.py [TIMEOUT s] [ONLY regex] [ENV VAR=value ...]
#                   [LABELS ...] [RESOURCE_LOCK name])
# Registers every test method of a unittest script that uses desktop/testing/orl_gui (those whose
# "Class.test_method" matches ONLY, when given) as its own ctest case "prefix.Class.test_method"
# (label gui), run with Debian's Python. A case whose tests were all skipped counts as skipped.
# Cases that share a RESOURCE_LOCK never run at the same time.
include_guard(GLOBAL)
# Cache entries: the include guard is global, so later callers in other directory scopes would not
# see plain variables.
set(ORL_GUI_HARNESS_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "GUI test harness")
set(ORL_GUI_PYTHON /usr/bin/python3 CACHE INTERNAL "Python with Debian's modules")

function(orl_add_gui_tests)
  cmake_parse_arguments(G "" "NAME;SCRIPT;TIMEOUT;ONLY;RESOURCE_LOCK" "ENV;LABELS" ${ARGN})
  if(NOT G_TIMEOUT)
    set(G_TIMEOUT 180)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${G_SCRIPT})
  execute_process(COMMAND ${ORL_GUI_PYTHON} ${ORL_GUI_HARNESS_DIR}/list_cases.py ${G_SCRIPT}
                  OUTPUT_VARIABLE cases RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list the test cases of ${G_SCRIPT}")
  endif()
  string(REPLACE "\n" ";" cases "${cases}")
  foreach(case IN LISTS cases)
    if(case STREQUAL "" OR (G_ONLY AND NOT case MATCHES "${G_ONLY}"))
      continue()
    endif()
    add_test(NAME ${G_NAME}.${case} COMMAND ${ORL_GUI_PYTHON} ${G_SCRIPT} ${case})
    # Each case runs a web engine (three processes): two cores' worth keeps a loaded machine sane.
    set_tests_properties(${G_NAME}.${case} PROPERTIES
      TIMEOUT ${G_TIMEOUT} LABELS "gui;${G_LABELS}" PROCESSORS 2 SKIP_RETURN_CODE 77
      ENVIRONMENT "PYTHONPATH=${ORL_GUI_HARNESS_DIR};PYTHONDONTWRITEBYTECODE=1;${G_ENV}")
    if(G_RESOURCE_LOCK)
      set_tests_properties(${G_NAME}.${case} PROPERTIES RESOURCE_LOCK ${G_RESOURCE_LOCK})
    endif()
  endforeach()
endfunction()
