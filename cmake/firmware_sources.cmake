# The firmware's sources and include folders, shared by the image and the host build.
file(GLOB NETLAMP_FW_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Core/Src/*.cpp
  ${CMAKE_SOURCE_DIR}/Drivers/HAL/Src/*.cpp
  ${CMAKE_SOURCE_DIR}/Drivers/LCD/*.cpp
  ${CMAKE_SOURCE_DIR}/Drivers/GUI/*.cpp)
set(NETLAMP_FW_INCLUDES
  ${CMAKE_SOURCE_DIR}/Core/Inc
  ${CMAKE_SOURCE_DIR}/Drivers/HAL/Inc
  ${CMAKE_SOURCE_DIR}/Drivers/LCD
  ${CMAKE_SOURCE_DIR}/Drivers/GUI)
set(NETLAMP_WARNINGS -Wall -Wextra -Werror)
