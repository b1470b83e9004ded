# zel_module(name folder): the static library zel_<name> from every source below
# code/src/<folder>. Sources are globbed so that adding a file needs no edit here.
function(zel_module name folder)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/code/src/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/code/src/${folder}/*.c)
  if(NOT _srcs)
    return()
  endif()
  add_library(zel_${name} STATIC ${_srcs})
  target_include_directories(zel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/code/inc
                                         PRIVATE ${CMAKE_SOURCE_DIR}/code/src)
  target_compile_options(zel_${name} PRIVATE ${ZEL_WARNINGS})
  zel_unity_exclude(zel_${name})
endfunction()

# zel_test(module libs...): one GoogleTest executable test_<module> from tests/<module>/*.cpp.
function(zel_test module)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${module}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${module} ${_srcs})
  target_link_libraries(test_${module} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
  target_include_directories(test_${module} PRIVATE ${CMAKE_SOURCE_DIR}/code/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(test_${module} PRIVATE ${ZEL_WARNINGS} ${ZEL_TEST_COMPILE_OPTIONS})
  zel_unity_exclude(test_${module})
  # GoogleTest's headers, compiled once for every test executable.
  if(ZEL_TEST_PCH)
    target_precompile_headers(test_${module} REUSE_FROM zel_testmain)
  endif()
  # Tests read the generated data folder.
  if(TARGET contentgen_data)
    add_dependencies(test_${module} contentgen_data)
  endif()
  # CTest entries of whole suites, up to 60 tests a process (one a suite with
  # "ctest -C suites"; cmake/TestSuites.cmake), each with its module's name as its label.
  # The level runs play the game binary under the sanitizers: each keeps an entry of its
  # own, and its bound is what a machine loaded four times over its cores needs, not the
  # default's.
  zel_test_suites(test_${module} ${module} TIMEOUT 300 GROUP 60)
  if(module STREQUAL "levels")
    zel_test_apart(test_${module} TIMEOUT 1500 TESTS "*")
  endif()
endfunction()

# zel_link(name ...): target_link_libraries on zel_<name> when that module exists;
# dependencies on modules that do not exist yet are dropped.
function(zel_link name)
  if(NOT TARGET zel_${name})
    return()
  endif()
  set(_args)
  foreach(_a ${ARGN})
    if(_a MATCHES "^zel_" AND NOT TARGET ${_a})
      continue()
    endif()
    list(APPEND _args ${_a})
  endforeach()
  target_link_libraries(zel_${name} ${_args})
endfunction()
