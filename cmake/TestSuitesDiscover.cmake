# Run after a test executable links (see TestSuites.cmake): lists its tests and writes OUT,
# the CTest entries of its suites and of its apart tests.
#   EXE TARGET MODULE OUT WORKDIR DATA TIMEOUT GROUP, APART: "name=label+label=timeout,..."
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
  # An apart test labelled "serial" measures its own processor time against a budget: it
  # runs while no other entry does, so that other processes' threads do not share its cores.
  set(_serial "")
  if("serial" IN_LIST labels)
    set(_serial " RUN_SERIAL TRUE")
  endif()
  # A test skipped for want of what the machine should offer (ZEL_SKIP_UNAVAILABLE in
  # tests/support/TestUtil.h: OpenGL, a network namespace, an X server, a sound device)
  # fails its entry, so that a skip never passes silently where tools/install-deps.sh
  # gave the machine everything.
  string(APPEND _out
    "add_test([==[${name}]==] \"${EXE}\" [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKDIR}\"\n"
    "  ENVIRONMENT \"ZEL_TEST_DATA=${DATA}\" LABELS \"${_labels}\" TIMEOUT ${timeout} COST ${_cost}${_serial}\n"
    "  FAIL_REGULAR_EXPRESSION \"Unavailable on this machine: \")\n")
  set(_out "${_out}" PARENT_SCOPE)
endfunction()

# Two sets of entries: by default a few suites share a process ("<module>:<n>", groups of
# whole suites in their listing order, up to GROUP tests each, a larger suite alone), so that
# CI pays a sanitized executable's start once for many suites; "ctest -C suites" gives one
# entry a suite ("<module>:<Suite>"), for running one suite under CTest. The apart tests keep
# their own entry in both.
if(NOT GROUP)
  set(GROUP 60)
endif()
set(_header "# Made by TestSuitesDiscover.cmake from ${TARGET} --gtest_list_tests\n")
set(_apart_out "")
set(_suite_out "")
set(_group_out "")
set(_group_filter "")
set(_group_count 0)
set(_group_index 0)

function(_flush_group)
  if(_group_count EQUAL 0)
    return()
  endif()
  math(EXPR _i "${_group_index} + 1")
  set(_out "")
  _entry("${MODULE}:${_i}" "${_group_filter}" ${_group_count} "" "")
  set(_group_out "${_group_out}${_out}" PARENT_SCOPE)
  set(_group_index ${_i} PARENT_SCOPE)
  set(_group_filter "" PARENT_SCOPE)
  set(_group_count 0 PARENT_SCOPE)
endfunction()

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
      set(_out "")
      _entry("${_full}" "${_full}" 1 "${_apart_labels_${_key}}" "${_apart_timeout_${_key}}")
      string(APPEND _apart_out "${_out}")
    endif()
  endforeach()
  list(LENGTH _kept _count)
  if(_count EQUAL 0)
    continue()
  endif()
  # A suite's filter names its apart tests to leave out; a group's joins its suites'
  # positive patterns and then every negative one ("A.*:B.*-B.x:B.y").
  set(_filter "${_suite}.*")
  if(_left)
    list(JOIN _left ":" _minus)
    string(APPEND _filter "-${_minus}")
  endif()
  # Two executables may each have a suite of a name: the entry carries the module's.
  set(_out "")
  _entry("${MODULE}:${_suite}" "${_filter}" ${_count} "" "")
  string(APPEND _suite_out "${_out}")

  math(EXPR _sum "${_group_count} + ${_count}")
  if(_group_count GREATER 0 AND _sum GREATER GROUP)
    _flush_group()
  endif()
  list(APPEND _group_suites_${_group_index} "${_suite}.*")
  if(_left)
    list(APPEND _group_left_${_group_index} ${_left})
  endif()
  list(JOIN _group_suites_${_group_index} ":" _plus)
  set(_group_filter "${_plus}")
  if(_group_left_${_group_index})
    list(JOIN _group_left_${_group_index} ":" _minus)
    string(APPEND _group_filter "-${_minus}")
  endif()
  math(EXPR _group_count "${_group_count} + ${_count}")
endforeach()
_flush_group()

string(CONCAT _out
  "${_header}"
  "${_apart_out}"
  "if(CTEST_CONFIGURATION_TYPE MATCHES \"^[Ss][Uu][Ii][Tt][Ee][Ss]$\")\n"
  "${_suite_out}"
  "else()\n"
  "${_group_out}"
  "endif()\n")

file(WRITE "${OUT}.new" "${_out}")
file(RENAME "${OUT}.new" "${OUT}")
