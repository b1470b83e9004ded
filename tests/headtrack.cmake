# Fake head-tracking drivers built for the tests: one the game accepts, one too old and
# one with a foreign signature.
if(TARGET test_headtrack)
  set(_good_sig "\"ruCap GDT-1 Device Driver\\nCopyright ruCap\\nRUCAP.DLL\\nCopyright ruCap\"")
  foreach(_fake good old foreign)
    add_library(fake_rucap_${_fake} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/headtrack/fake/FakeDriver.cpp)
    set_target_properties(fake_rucap_${_fake} PROPERTIES PREFIX "lib")
    add_dependencies(test_headtrack fake_rucap_${_fake})
  endforeach()
  target_compile_definitions(fake_rucap_good PRIVATE FAKE_SIGNATURE=${_good_sig} FAKE_VERSION=2)
  target_compile_definitions(fake_rucap_old PRIVATE FAKE_SIGNATURE=${_good_sig} FAKE_VERSION=1)
  target_compile_definitions(fake_rucap_foreign PRIVATE "FAKE_SIGNATURE=\"ruCap GDT-1 Device Driver\"" FAKE_VERSION=3)
  target_compile_definitions(test_headtrack PRIVATE
    FAKE_DRIVER_GOOD="$<TARGET_FILE:fake_rucap_good>"
    FAKE_DRIVER_OLD="$<TARGET_FILE:fake_rucap_old>"
    FAKE_DRIVER_FOREIGN="$<TARGET_FILE:fake_rucap_foreign>")
  target_link_libraries(test_headtrack PRIVATE ${CMAKE_DL_LIBS})
endif()

# The application's views and overlay with a tracked head.
if(TARGET test_app AND TARGET fake_rucap_good)
  add_dependencies(test_app fake_rucap_good)
  target_compile_definitions(test_app PRIVATE FAKE_DRIVER_GOOD="$<TARGET_FILE:fake_rucap_good>")
endif()
