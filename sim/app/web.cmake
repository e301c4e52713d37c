# The live dashboard of netlamp-sim (--web-port): its own small HTTP server, the page built into
# the program. Included from sim/CMakeLists.txt; gives the library netlamp_web, which netlamp-sim
# and web_tests link, and netlamp_board_controls, which netlamp-sim's run loop applies.

# The board controls (pause, step, pace, B1), shared by the dashboard and the run loop.
add_library(netlamp_board_controls STATIC ${CMAKE_CURRENT_LIST_DIR}/board_controls.cpp)
target_include_directories(netlamp_board_controls PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(netlamp_board_controls PUBLIC netlamp_sim_core)

# Debian builds cpp-httplib as a library with TLS and compression compiled in; its pkg-config file
# carries the matching definitions, without which the header's classes would not match the library.
# The tests use its client against the dashboard (tests/web/tests.cmake).
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)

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

file(GLOB NETLAMP_WEB_SOURCES CONFIGURE_DEPENDS ${NETLAMP_WEB_DIR}/web/*.cpp)
add_library(netlamp_web STATIC ${NETLAMP_WEB_SOURCES})
target_include_directories(netlamp_web PUBLIC ${CMAKE_SOURCE_DIR} ${NETLAMP_WEB_GENERATED})
target_link_libraries(netlamp_web PUBLIC netlamp_board_controls netlamp_sim_core PNG::PNG Threads::Threads)
