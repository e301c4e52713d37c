# The live dashboard of netlamp-sim (--web-port): cpp-httplib, the page built into the program.
# Included from sim/CMakeLists.txt; gives the target netlamp_web, which netlamp-sim and web_tests use.

# Debian builds cpp-httplib as a library with TLS and compression compiled in; its pkg-config file
# carries the matching definitions, without which the header's classes would not match the library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The page is kept as an ordinary HTML file and built into the program as one string, so the
# dashboard needs no file at run time.
set(NETLAMP_WEB_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NETLAMP_WEB_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(READ ${NETLAMP_WEB_DIR}/web/dashboard.html NETLAMP_DASHBOARD_PAGE)
if(NETLAMP_DASHBOARD_PAGE MATCHES "\\)netlamp_page\"")
  message(FATAL_ERROR "sim/app/web/dashboard.html contains the raw-string delimiter )netlamp_page\"; rephrase it")
endif()
configure_file(${NETLAMP_WEB_DIR}/web/dashboard_page.h.in
               ${NETLAMP_WEB_GENERATED}/sim/app/web/dashboard_page.h @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NETLAMP_WEB_DIR}/web/dashboard.html)

# Sources travel with the target, so each program compiles them with its own options (the
# sanitizer build included). They sit below web/, out of the glob that makes netlamp-sim, so a
# tree that does not include this file still builds.
add_library(netlamp_web INTERFACE)
target_sources(netlamp_web INTERFACE
  ${NETLAMP_WEB_DIR}/web/web_dashboard.cpp
  ${NETLAMP_WEB_DIR}/web/formats.cpp
  ${NETLAMP_WEB_DIR}/web/module_client.cpp
  ${NETLAMP_WEB_DIR}/web/web_view.cpp)
target_include_directories(netlamp_web INTERFACE ${CMAKE_SOURCE_DIR} ${NETLAMP_WEB_GENERATED})
target_link_libraries(netlamp_web INTERFACE PkgConfig::HTTPLIB PNG::PNG Threads::Threads)

# netlamp-sim and web_tests are defined later (web_tests in tests/), so they are linked once the
# whole tree has been read. The dashboard's test keeps the suffix .cc rather than .cpp so that a tree
# without this file does not try to build it; here it becomes web_tests the way tests/ makes every
# test program.
function(netlamp_web_link_users)
  file(GLOB web_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/web/*.cc)
  if(web_test_sources AND NOT TARGET web_tests)
    add_executable(web_tests ${web_test_sources})
    target_include_directories(web_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(web_tests PRIVATE netlamp_sim_host GTest::gtest_main GTest::gmock)
    gtest_discover_tests(web_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS web)
  endif()
  foreach(user netlamp-sim web_tests)
    if(TARGET ${user})
      target_link_libraries(${user} PRIVATE netlamp_web)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL netlamp_web_link_users)
