# Build steps of tests/statics beyond its test program (included by tests/CMakeLists.txt).

# A firmware of its own with a constructor, linked for the virtual board as the firmware is and
# into statics_tests beside it: the reset must run its constructor after the statics.
add_library(statics_fixture_objs OBJECT ${dir}/firmware/constructed.cpp)
target_include_directories(statics_fixture_objs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
netlamp_host_firmware(statics_fixture $<TARGET_OBJECTS:statics_fixture_objs>)
target_link_libraries(statics_tests PRIVATE statics_fixture)

# Objects whose state the reset would miss: the check that guards the firmware's link must
# refuse each, with its reason.
set(rejected_data_sections "section \\.data\\.statics_rejected_counter")
set(rejected_thread_local "section \\.tbss")
set(rejected_destructor "a reference to __cxa_atexit")
set(rejected_priority "section \\.init_array\\.00200")
foreach(case data_sections thread_local destructor priority)
  add_library(statics_rejected_${case} OBJECT ${dir}/rejected/${case}.cpp)
  add_test(NAME statics.check_refuses_${case}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_host_firmware.py
            --readelf ${CMAKE_READELF} --nm ${CMAKE_NM} $<TARGET_OBJECTS:statics_rejected_${case}>)
  set_tests_properties(statics.check_refuses_${case} PROPERTIES
    LABELS statics PASS_REGULAR_EXPRESSION "${rejected_${case}}")
endforeach()
target_compile_options(statics_rejected_data_sections PRIVATE -fdata-sections)

# The coverage counters of the fuzz build are writable but the fuzzer's: the check lets them pass.
add_library(statics_accepted_coverage_counters OBJECT ${dir}/accepted/coverage_counters.cpp)
add_test(NAME statics.check_accepts_coverage_counters
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_host_firmware.py
          --readelf ${CMAKE_READELF} --nm ${CMAKE_NM} $<TARGET_OBJECTS:statics_accepted_coverage_counters>)
set_tests_properties(statics.check_accepts_coverage_counters PROPERTIES LABELS statics)
