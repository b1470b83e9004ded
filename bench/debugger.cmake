# The debugger window's rules: the log pane's sink against vsnprintf, the fold levels of a
# script against counting its lines; prints the ratios. Built from the rules' own sources,
# which need no other library.
add_executable(bench_debugger ${CMAKE_CURRENT_SOURCE_DIR}/DebuggerBench.cpp
               ${CMAKE_SOURCE_DIR}/code/src/tools/ScriptDebugger/DebuggerText.cpp
               ${CMAKE_SOURCE_DIR}/code/src/tools/ScriptDebugger/DebuggerLogQueue.cpp)
target_include_directories(bench_debugger PRIVATE ${CMAKE_SOURCE_DIR}/code/inc)
target_link_libraries(bench_debugger PRIVATE zel_benchsupport Threads::Threads)
target_compile_options(bench_debugger PRIVATE ${ZEL_WARNINGS})
