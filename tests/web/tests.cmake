# Build steps of tests/web beyond its test program (included by tests/CMakeLists.txt).
target_link_libraries(web_tests PRIVATE netlamp_web PkgConfig::HTTPLIB)
