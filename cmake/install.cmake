# Installation and the Debian package: netlamp-sim in bin/, the firmware image it runs by default
# and the image's other forms in share/netlamp/, the documentation in share/doc/netlamp/.
# `cmake --install build/host --prefix DIR` (make install PREFIX=DIR); `make package` (CPack) for
# the .deb. The image comes from NETLAMP_IMAGE (the arm preset's build/arm/netlamp.elf), so the
# arm build must have run first (make install and make package build it).
include(GNUInstallDirs)

install(TARGETS netlamp-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
get_filename_component(netlamp_image_dir ${NETLAMP_IMAGE} DIRECTORY)
get_filename_component(netlamp_image_stem ${NETLAMP_IMAGE} NAME_WE)
# netlamp-sim looks for share/netlamp/netlamp.elf beside its bin/ (sim/app/backends.cpp).
install(FILES ${NETLAMP_IMAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/netlamp RENAME netlamp.elf)
install(FILES ${netlamp_image_dir}/${netlamp_image_stem}.bin ${netlamp_image_dir}/${netlamp_image_stem}.hex
              ${netlamp_image_dir}/${netlamp_image_stem}.map
        DESTINATION ${CMAKE_INSTALL_DATADIR}/netlamp OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME netlamp-sim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "netlamp developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "The netlamp firmware on a virtual NUCLEO-L053R8 board")
set(CPACK_PACKAGE_DESCRIPTION "netlamp-sim runs the netlamp firmware image (STM32L053R8, ESP8266 on USART1, ST7789 \
panel) on register-level models of the board, with the module's web server on 127.0.0.1, scenario runs for CI and \
JSON reports.")
set(CPACK_PACKAGE_FILE_NAME "netlamp-sim_${PROJECT_VERSION}_${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The shared libraries' packages (Unicorn, libpng, libelf, yaml-cpp, OpenSSL) from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
