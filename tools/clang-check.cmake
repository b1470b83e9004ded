# Compiles the engine, the game and the fuzz targets with clang, syntax and semantics only
# (no code is generated), from the compile commands of a g++ build: the README's fuzz build
# uses clang, and clang refuses some code g++ takes (a structured binding captured by a
# lambda before C++20's clang 16). The tests' own sources are left out: only g++ builds them.
#
#   cmake -DBUILD=<g++ build folder with compile_commands.json> [-DJOBS=n] -P tools/clang-check.cmake
#
# Writes <BUILD>/clang-check/build.ninja, one stamp a translation unit with its header
# dependencies, and runs it with ninja: a second run checks only what changed. Fails (and
# prints clang's errors) when clang refuses a unit.
cmake_minimum_required(VERSION 3.20)

if(NOT BUILD OR NOT EXISTS "${BUILD}/compile_commands.json")
  message(FATAL_ERROR "clang-check: no compile_commands.json in '${BUILD}' (configure the build with "
                      "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON, as tools/test-build.sh does)")
endif()
find_program(CLANGXX NAMES clang++ clang++-14)
find_program(CLANGC NAMES clang clang-14)
find_program(NINJA ninja)
if(NOT CLANGXX OR NOT CLANGC OR NOT NINJA)
  message(FATAL_ERROR "clang-check: clang, clang++ and ninja are needed (tools/deps/fuzz.txt)")
endif()
get_filename_component(ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()

file(READ "${BUILD}/compile_commands.json" _db)
string(JSON _count LENGTH "${_db}")
set(_out "${BUILD}/clang-check")
file(MAKE_DIRECTORY "${_out}")
string(CONCAT _ninja "# Made by tools/clang-check.cmake.\n"
       "rule check\n  command = $cmd && touch $out\n  depfile = $out.d\n  deps = gcc\n"
       "  description = clang $in\n\n")
set(_units 0)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  string(JSON _file GET "${_db}" ${_i} file)
  string(JSON _dir GET "${_db}" ${_i} directory)
  string(JSON _cmd GET "${_db}" ${_i} command)
  # The tests' sources and their precompiled headers are g++'s alone.
  if(_file MATCHES "^${ROOT}/tests/" OR _file MATCHES "cmake_pch" OR _cmd MATCHES "cmake_pch")
    continue()
  endif()
  # The compiler (behind a launcher such as ccache) becomes clang; the object, its
  # dependency file and the compile step go, the syntax check and a depfile of its own come.
  # One match that takes the whole line: a "^" of REGEX REPLACE would match again after it.
  string(REGEX REPLACE "^[ ]*([^ ]*ccache[^ ]* )?[^ ]+ (.*)$" "\\2" _args "${_cmd}")
  string(REGEX REPLACE " -o [^ ]+" "" _args "${_args}")
  string(REGEX REPLACE " -M[DT]( [^-][^ ]*)?" "" _args "${_args}")
  string(REGEX REPLACE " -MF [^ ]+" "" _args "${_args}")
  string(REGEX REPLACE " -c " " " _args "${_args}")
  if(_file MATCHES "\\.c$")
    set(_compiler "${CLANGC}")
  else()
    set(_compiler "${CLANGXX}")
  endif()
  math(EXPR _units "${_units} + 1")
  set(_stamp "unit${_i}.ok")
  string(REPLACE "$" "$$" _args "${_args}")
  string(REPLACE ":" "$:" _in "${_file}")
  # The fuzz build's own define: code that only the libFuzzer binaries compile.
  string(APPEND _ninja "build ${_stamp}: check ${_in}\n"
         "  cmd = cd ${_dir} && ${_compiler} -fsyntax-only -Qunused-arguments -Wno-unknown-warning-option "
         "-DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION -MD -MF ${_out}/${_stamp}.d ${_args}\n")
endforeach()
# The libFuzzer entry, which only the fuzz build compiles.
string(APPEND _ninja "build entry.ok: check ${ROOT}/fuzz/LibFuzzerEntry.cpp\n"
       "  cmd = ${CLANGXX} -fsyntax-only -std=c++20 -I${ROOT}/code/inc -I${ROOT}/code/src -I${ROOT}/fuzz -MD -MF ${_out}/entry.ok.d "
       "${ROOT}/fuzz/LibFuzzerEntry.cpp\n")
file(WRITE "${_out}/build.ninja.new" "${_ninja}")
# Rewritten only when it changed, so ninja keeps what it checked before.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_out}/build.ninja.new" "${_out}/build.ninja")
message(STATUS "clang-check: ${_units} translation units with ${CLANGXX}")
execute_process(COMMAND ${NINJA} -C "${_out}" -j ${JOBS} -k 0 RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "clang-check: clang refused the code above")
endif()
