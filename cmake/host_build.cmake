# Host build: the firmware on the virtual board, the tests and netlamp-sim.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(PNG REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
enable_testing()
include(GoogleTest)

# The firmware image: what netlamp-sim runs without --image, and what the tests and benchmarks
# run on the ARM back end. The arm preset's output unless configured otherwise, e.g.
# `cmake --preset host -DNETLAMP_IMAGE=/path/to/netlamp.elf`. Code that needs it links
# netlamp_image and reads the NETLAMP_IMAGE definition.
set(NETLAMP_IMAGE "${CMAKE_SOURCE_DIR}/build/arm/netlamp.elf" CACHE FILEPATH
    "Firmware image netlamp-sim runs by default and the tests and benchmarks run on the ARM back end")
add_library(netlamp_image INTERFACE)
target_compile_definitions(netlamp_image INTERFACE NETLAMP_IMAGE="${NETLAMP_IMAGE}")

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
# A halt names the function that called the register port; a tail call would name its caller.
target_compile_options(netlamp_fw_objs PRIVATE -fno-optimize-sibling-calls)

# Every run of the virtual board starts the firmware from reset, as Reset_Handler does on the
# chip: its initialised statics copied again, the zeroed ones cleared, then its constructors run.
# For that the firmware's objects are linked into one, with .data, .bss and .init_array renamed
# so the linker brackets them with __start_/__stop_ symbols (and the host's own start-up leaves
# the constructors to the reset), and `main` renamed so it does not clash with the program's
# own. The linker-script symbols the heap hook uses are renamed to the host back end's stand-ins
# (the host's own link defines an unrelated `_end`). cmake/check_host_firmware.py then fails the
# build when any state of the firmware lies outside what the reset restores.
#
# netlamp_host_firmware(<target> <objects>...): a static library of that one object.
function(netlamp_host_firmware target)
  set(partial ${CMAKE_BINARY_DIR}/${target}_partial.o)
  set(unchecked ${CMAKE_BINARY_DIR}/${target}_unchecked.o)
  set(object ${CMAKE_BINARY_DIR}/${target}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_LINKER} -r -o ${partial} ${ARGN}
    COMMAND ${CMAKE_OBJCOPY}
            --redefine-sym main=netlamp_main
            --redefine-sym _end=netlamp_end
            --redefine-sym _estack=netlamp_estack
            --redefine-sym _Min_Stack_Size=netlamp_Min_Stack_Size
            --rename-section .data=netlamp_data
            --rename-section .bss=netlamp_bss
            --rename-section .init_array=netlamp_init_array
            ${partial} ${unchecked}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_host_firmware.py
            --readelf ${CMAKE_READELF} --nm ${CMAKE_NM} --output ${object} ${unchecked}
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/check_host_firmware.py
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${target} for the virtual board")
  add_library(${target} STATIC ${object})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
endfunction()

netlamp_host_firmware(netlamp_firmware $<TARGET_OBJECTS:netlamp_fw_objs>)
target_include_directories(netlamp_firmware INTERFACE ${NETLAMP_FW_INCLUDES} ${CMAKE_SOURCE_DIR}/Drivers/HAL/Port/host)

add_subdirectory(sim)
add_subdirectory(tests)
add_subdirectory(bench)

# compile_commands.json at the top of the tree, for editors and clangd: a link to the host
# build's, which lists every source but the image's own start-up and runtime routines (those are
# in build/arm/compile_commands.json). The sanitizer build leaves the link alone.
if(NOT NETLAMP_SANITIZE)
  file(CREATE_LINK ${CMAKE_BINARY_DIR}/compile_commands.json ${CMAKE_SOURCE_DIR}/compile_commands.json SYMBOLIC)
endif()
