# CTest runs each test executable a few suites a process: a test process pays the sanitized
# executable's start (loading, static initialisers, the kernel, the leak check at exit) once
# for its group rather than once for each suite, and every executable passes whole in one
# process anyway.
#
# zel_test_suites(target module TIMEOUT seconds [GROUP tests])
#   After each link, lists the executable's tests and writes its CTest entries. By default
#   whole suites, in their listing order, share an entry "<module>:<n>" of up to GROUP tests
#   (a larger suite has one of its own), running "--gtest_filter=A.*:B.*:...". With
#   "ctest -C suites" the entries are one a suite instead, "<module>:<suite>"
#   ("ctest -C suites -R Ondrava:PlayerCharacterTest" runs that suite alone). A failing
#   entry's output names the failing test ("[  FAILED  ] Suite.Test", or the "[ RUN      ]"
#   line before a crash); one test alone runs as "test_<module> --gtest_filter=Suite.Test".
#   Every entry carries the module's label. TIMEOUT bounds one test: an entry's bound grows
#   with its tests (at most 1500 s).
#
# zel_test_apart(target [LABELS labels...] [TIMEOUT seconds] TESTS names...)
#   Tests that keep an entry of their own under their full name (the game runs, which take
#   long and carry a label of their own): "Suite.Test", "Suite.*" (each test of the suite)
#   or "*" (each test of the executable). Their suite's entry leaves them out.
set(ZEL_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesDiscover.cmake)

function(zel_test_suites target module)
  cmake_parse_arguments(PARSE_ARGV 2 _a "" "TIMEOUT;GROUP" "")
  set(_ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(_include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "EXE=$<TARGET_FILE:${target}>"
            -D "TARGET=${target}"
            -D "MODULE=${module}"
            -D "OUT=${_ctest_file}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "DATA=${CMAKE_SOURCE_DIR}/tests/data"
            -D "TIMEOUT=${_a_TIMEOUT}"
            -D "GROUP=${_a_GROUP}"
            -D "APART=$<JOIN:$<TARGET_PROPERTY:${target},ZEL_TEST_APART>,$<COMMA>>"
            -P ${ZEL_TEST_SUITES_SCRIPT}
    BYPRODUCTS ${_ctest_file}
    VERBATIM)
  file(WRITE ${_include_file}
       "if(EXISTS \"${_ctest_file}\")\n"
       "  include(\"${_ctest_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include_file})
endfunction()

# Each apart test is kept as "name=label+label=timeout" in the target's ZEL_TEST_APART.
function(zel_test_apart target)
  cmake_parse_arguments(PARSE_ARGV 1 _a "" "TIMEOUT" "LABELS;TESTS")
  if(NOT TARGET ${target})
    return()
  endif()
  string(JOIN "+" _labels ${_a_LABELS})
  foreach(_t ${_a_TESTS})
    set_property(TARGET ${target} APPEND PROPERTY ZEL_TEST_APART "${_t}=${_labels}=${_a_TIMEOUT}")
  endforeach()
endfunction()
