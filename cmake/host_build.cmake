# Host build: the firmware on the virtual board, the tests and netlamp-sim.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
enable_testing()
include(GoogleTest)

# Non-PIE throughout, so the firmware's statics sit in plain .data/.bss sections (see below).
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
add_compile_options(-fno-pie ${NETLAMP_WARNINGS})
add_link_options(-no-pie -rdynamic)
if(NETLAMP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The firmware, compiled for the host with the host's register port.
add_library(netlamp_fw_objs OBJECT ${NETLAMP_FW_SOURCES})
target_include_directories(netlamp_fw_objs PUBLIC ${NETLAMP_FW_INCLUDES} ${CMAKE_SOURCE_DIR}/Drivers/HAL/Port/host)
target_compile_definitions(netlamp_fw_objs PUBLIC NETLAMP_HOST=1)
# A halt names the function that called the register port; a tail call would name its caller.
target_compile_options(netlamp_fw_objs PRIVATE -fno-optimize-sibling-calls)

# Every run of the virtual board starts the firmware from reset, as Reset_Handler does on the
# chip: its initialised statics copied again, the zeroed ones cleared. For that the firmware's
# objects are linked into one, with .data and .bss renamed so the linker brackets them with
# __start_/__stop_ symbols, and `main` renamed so it does not clash with the program's own. The
# linker-script symbols the heap hook uses are renamed to the host back end's stand-ins (the
# host's own link defines an unrelated `_end`).
set(NETLAMP_FW_HOST_OBJ ${CMAKE_BINARY_DIR}/netlamp_fw_host.o)
add_custom_command(
  OUTPUT ${NETLAMP_FW_HOST_OBJ}
  COMMAND ${CMAKE_LINKER} -r -o ${CMAKE_BINARY_DIR}/netlamp_fw_partial.o $<TARGET_OBJECTS:netlamp_fw_objs>
  COMMAND ${CMAKE_OBJCOPY}
          --redefine-sym main=netlamp_main
          --redefine-sym _end=netlamp_end
          --redefine-sym _estack=netlamp_estack
          --redefine-sym _Min_Stack_Size=netlamp_Min_Stack_Size
          --rename-section .data=netlamp_data
          --rename-section .bss=netlamp_bss
          ${CMAKE_BINARY_DIR}/netlamp_fw_partial.o ${NETLAMP_FW_HOST_OBJ}
  DEPENDS $<TARGET_OBJECTS:netlamp_fw_objs>
  COMMAND_EXPAND_LISTS
  COMMENT "Linking the firmware for the virtual board")
add_library(netlamp_firmware STATIC ${NETLAMP_FW_HOST_OBJ})
set_target_properties(netlamp_firmware PROPERTIES LINKER_LANGUAGE CXX)
target_include_directories(netlamp_firmware INTERFACE ${NETLAMP_FW_INCLUDES} ${CMAKE_SOURCE_DIR}/Drivers/HAL/Port/host)
target_compile_definitions(netlamp_firmware INTERFACE NETLAMP_HOST=1)

add_subdirectory(sim)
add_subdirectory(tests)
# Benchmarks, where bench/ has programs of its own (its scripts need no build).
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()
