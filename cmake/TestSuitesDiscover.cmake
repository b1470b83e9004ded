# Run after a test executable links (see TestSuites.cmake): lists its tests and writes OUT,
# the CTest entries of its suites and of its apart tests.
#   EXE TARGET MODULE OUT WORKDIR DATA TIMEOUT, APART: "name=label+label=timeout,..."
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _rc
                TIMEOUT 120)
if(NOT _rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${TARGET} --gtest_list_tests failed (${_rc}):\n${_listing}\n${_errors}")
endif()

# Apart tests: their names (or patterns) with their labels and timeouts.
set(_apart_names)
string(REPLACE "," ";" _apart_entries "${APART}")
foreach(_e IN LISTS _apart_entries)
  string(REPLACE "=" ";" _f "${_e}")
  list(GET _f 0 _n)
  list(GET _f 1 _l)
  list(GET _f 2 _t)
  list(APPEND _apart_names "${_n}")
  string(REPLACE "+" ";" _apart_labels_${_n} "${_l}")
  set(_apart_timeout_${_n} "${_t}")
endforeach()

# The listing: "Suite." lines (perhaps "  # TypeParam = ..."), each followed by its tests
# indented by two spaces (perhaps "  # GetParam() = ..."). Disabled tests do not run.
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suites)
set(_suite "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #]+)\\.( |$)")
    set(_suite "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^  ([^ #]+)" AND NOT _suite STREQUAL "")
    set(_test "${CMAKE_MATCH_1}")
    if(_suite MATCHES "^DISABLED_|/DISABLED_" OR _test MATCHES "^DISABLED_")
      continue()
    endif()
    if(NOT DEFINED _tests_${_suite})
      list(APPEND _suites "${_suite}")
      set(_tests_${_suite})
    endif()
    list(APPEND _tests_${_suite} "${_test}")
  endif()
endforeach()

function(_entry name filter count labels timeout)
  # Longer entries first: on few cores the last entry to start should be a short one. An
  # apart test is a game run, longer than any suite.
  set(_cost ${count})
  if(timeout)
    math(EXPR _cost "${count} + 1000")
  else()
    math(EXPR timeout "${TIMEOUT} * ${count}")
    if(timeout GREATER 1500)
      set(timeout 1500)
    endif()
  endif()
  string(JOIN ";" _labels ${MODULE} ${labels})
  string(APPEND _out
    "add_test([==[${name}]==] \"${EXE}\" [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKDIR}\"\n"
    "  ENVIRONMENT \"ZEL_TEST_DATA=${DATA}\" LABELS \"${_labels}\" TIMEOUT ${timeout} COST ${_cost})\n")
  set(_out "${_out}" PARENT_SCOPE)
endfunction()

set(_out "# Made by TestSuitesDiscover.cmake from ${TARGET} --gtest_list_tests\n")
foreach(_suite IN LISTS _suites)
  set(_kept)
  set(_left)
  foreach(_test IN LISTS _tests_${_suite})
    set(_full "${_suite}.${_test}")
    set(_key "")
    foreach(_k "${_full}" "${_suite}.*" "*")
      if(_k IN_LIST _apart_names)
        set(_key "${_k}")
        break()
      endif()
    endforeach()
    if(_key STREQUAL "")
      list(APPEND _kept "${_test}")
    else()
      list(APPEND _left "${_full}")
      _entry("${_full}" "${_full}" 1 "${_apart_labels_${_key}}" "${_apart_timeout_${_key}}")
    endif()
  endforeach()
  list(LENGTH _kept _count)
  if(_count EQUAL 0)
    continue()
  endif()
  set(_filter "${_suite}.*")
  if(_left)
    list(JOIN _left ":" _minus)
    string(APPEND _filter "-${_minus}")
  endif()
  # Two executables may each have a suite of a name: the entry carries the module's.
  _entry("${MODULE}:${_suite}" "${_filter}" ${_count} "" "")
endforeach()

file(WRITE "${OUT}.new" "${_out}")
file(RENAME "${OUT}.new" "${OUT}")
