# Build steps of tests/browser beyond its test program (included by tests/CMakeLists.txt): a page
# of another origin is served with cpp-httplib.
target_link_libraries(browser_tests PRIVATE PkgConfig::HTTPLIB)
