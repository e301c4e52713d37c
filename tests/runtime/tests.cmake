# Build steps of tests/runtime beyond its test program (included by tests/CMakeLists.txt).
# The image's own routines compiled for the host under names of their own (runtime_names.h),
# so the tests call them beside the host's C library.
set(runtime_source ${CMAKE_SOURCE_DIR}/Drivers/Runtime/runtime.cpp)
target_sources(runtime_tests PRIVATE ${runtime_source})
set_source_files_properties(${runtime_source} PROPERTIES COMPILE_OPTIONS
                            "-include;${CMAKE_CURRENT_SOURCE_DIR}/runtime/runtime_names.h")
