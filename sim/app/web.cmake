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

# netlamp-sim and web_tests (made from tests/web/ like every test program) are defined later, so
# they are linked once the whole tree has been read.
function(netlamp_web_link_users)
  foreach(user netlamp-sim web_tests)
    if(TARGET ${user})
      target_link_libraries(${user} PRIVATE netlamp_web)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL netlamp_web_link_users)
