# The debugger module loader's fixtures: two small modules, one of this build's interface
# and one of another, built beside the test program.
if(TARGET test_tools)
  foreach(_fixture EntryModule OtherAbiModule)
    add_library(test_tools_${_fixture} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tools/modules/${_fixture}.cpp)
    set_target_properties(test_tools_${_fixture} PROPERTIES POSITION_INDEPENDENT_CODE ON
                          LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:test_tools>)
    target_include_directories(test_tools_${_fixture} PRIVATE ${CMAKE_SOURCE_DIR}/code/inc)
    target_compile_options(test_tools_${_fixture} PRIVATE ${ZEL_WARNINGS})
    add_dependencies(test_tools test_tools_${_fixture})
  endforeach()
endif()
