# What makes the sanitized test build quick to compile and link. The release game and the
# test build compile the same unity batches, so what CI compiles is what a player compiles.

# Sanitizer builds exist to run the tests: -O1 with line tables is the usual level for
# them. Reports still name file and line, and it compiles far faster than -O2 -g.
if(BRAKMOR_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
endif()

# The tests' own sources (set-up and checks) compile at -O0 in the sanitized build; the
# engine they drive stays at -O1. A test unit is mostly macro-made test bodies, which the
# optimiser and the sanitizers' instrumentation make the dearest part of the build: -O0
# takes a test unity batch from about 290 to 150 s of processor time.
set(ZEL_TEST_COMPILE_OPTIONS)
if(BRAKMOR_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(ZEL_TEST_COMPILE_OPTIONS -O0)
endif()

# Sanitized executables are linked at a fixed address. As position-independent executables
# they carry about a million relative relocations (the sanitizers' descriptors of every
# global and every check site), which the loader applies at each start: with one process
# per test that was about half of a small test's processor time. The release game stays
# position-independent.
if(BRAKMOR_SANITIZE)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()

# Unity batches: sources that cannot share a unit with others (file-local names that
# clash, macros left defined) are named in ZEL_UNITY_EXCLUDED below.
if(BRAKMOR_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${BRAKMOR_UNITY_BATCH})
endif()

# mold links the large sanitized test executables several times faster than ld.bfd.
find_program(ZEL_MOLD mold)
if(ZEL_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# GoogleTest's headers precompiled once and shared by every test executable.
option(BRAKMOR_TEST_PCH "Precompile GoogleTest's headers for the tests" OFF)
set(ZEL_TEST_PCH ${BRAKMOR_TEST_PCH})

# Sources that keep a unit of their own in unity builds, relative to the tree: their
# file-local names clash with another file's of the same target.
include(${CMAKE_CURRENT_LIST_DIR}/UnityExcluded.cmake)
function(zel_unity_exclude target)
  if(NOT BRAKMOR_UNITY)
    return()
  endif()
  get_target_property(_srcs ${target} SOURCES)
  foreach(_s ${_srcs})
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_s})
    if(_rel IN_LIST ZEL_UNITY_EXCLUDED)
      set_source_files_properties(${_s} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
