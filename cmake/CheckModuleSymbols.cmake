# cmake -DMODULE=<module> -DEXECUTABLE=<executable> -DNM=<nm> -P CheckModuleSymbols.cmake
# Fails when the module needs an engine symbol (one in the zel namespace) that the
# executable does not export: the loader would refuse the module at the first open, so
# the build says so instead.
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${NM} -D --undefined-only --format=just-symbols ${MODULE}
                OUTPUT_VARIABLE _needed RESULT_VARIABLE _rc1)
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${EXECUTABLE}
                OUTPUT_VARIABLE _exported RESULT_VARIABLE _rc2)
if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols of ${MODULE} or ${EXECUTABLE}")
endif()
string(REPLACE "\n" ";" _needed "${_needed}")
set(_exported "\n${_exported}\n")
set(_missing)
foreach(_s ${_needed})
  if(_s MATCHES "3zel")
    string(FIND "${_exported}" "\n${_s}\n" _at)
    if(_at LESS 0)
      list(APPEND _missing ${_s})
    endif()
  endif()
endforeach()
if(_missing)
  list(JOIN _missing "\n  " _text)
  message(FATAL_ERROR "${EXECUTABLE} does not export what ${MODULE} needs:\n  ${_text}")
endif()
