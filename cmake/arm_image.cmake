# Firmware image for the STM32L053R8: netlamp.elf/.bin/.hex/.map, the main object, size report, flash.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
get_filename_component(arm_bin_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
foreach(tool objcopy objdump nm readelf size)
  string(TOUPPER ${tool} var)
  find_program(NETLAMP_${var} arm-none-eabi-${tool} HINTS ${arm_bin_dir})
  if(NOT NETLAMP_${var})
    message(FATAL_ERROR "arm-none-eabi-${tool} not found: run tools/setup (installs binutils-arm-none-eabi)")
  endif()
endforeach()

set(NETLAMP_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/Core/STM32L053R8TX_FLASH.ld)
set(NETLAMP_STARTUP ${CMAKE_SOURCE_DIR}/Core/Startup/startup_stm32l053r8tx.cpp)
set(NETLAMP_MAIN_SOURCE ${CMAKE_SOURCE_DIR}/Core/Src/main.cpp)

# Code generation of every object in the image: size first, without the inlining of small
# functions (measured: it only grew this image, by about 120 bytes) and with register pressure
# weighed in loops (keeps the display fill's loop in registers, 44 bytes less and 0.5 us less
# per data block), without GCC's "expensive" optimisations (measured: 52 bytes less, the fill as
# fast; -fno-move-loop-invariants would take 20 bytes more but slows each fill by 0.3 ms, and
# -fno-tree-dominator-opts grew the image by 12 bytes); one section per function and object for
# the linker's garbage collection; optimised as one unit at the link. As the code is generated at
# the link, the link gets the same flags (without them the image would be one section, and the
# reset handler's literal out of its load's reach). Each flag is there for the image's size; the
# fill's times above are M0+ cycle counts of its code, the same wherever the link puts it (the
# link tests show it).
set(NETLAMP_ARM_CODEGEN
  -Os -fno-inline-small-functions -fira-loop-pressure -fno-expensive-optimizations
  -ffunction-sections -fdata-sections -flto -flto-partition=one)

# Compile settings: no exceptions, no RTTI, no guards or atexit registration for statics. The
# target register port is the one difference from the host.
add_library(netlamp_arm_settings INTERFACE)
target_compile_options(netlamp_arm_settings INTERFACE
  ${NETLAMP_ARM_CODEGEN} -g ${NETLAMP_WARNINGS}
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)
target_include_directories(netlamp_arm_settings INTERFACE
  ${NETLAMP_FW_INCLUDES} ${CMAKE_SOURCE_DIR}/Drivers/HAL/Port/target)

# The image's own memory, string and division routines (Drivers/Runtime): compiled without
# link-time optimisation, as the compiler's own calls to them only appear while the optimised
# code is generated, too late for the optimiser to keep an intermediate-language copy.
set(NETLAMP_RUNTIME_SOURCE ${CMAKE_SOURCE_DIR}/Drivers/Runtime/runtime.cpp)
set_source_files_properties(${NETLAMP_RUNTIME_SOURCE} PROPERTIES COMPILE_OPTIONS "-fno-lto;-ffreestanding")

# Link settings, shared with the link tests below so they link exactly as the image does.
# -nostartfiles: Reset_Handler does what crt0, crti and crtbegin would (memory set-up and the
# constructor tables); the C library and libgcc are still searched, and the image check fails
# when anything is taken from them.
# --fatal-warnings: a warning from the linker (an unimplemented syscall stub, say) fails the build.
set(NETLAMP_ARM_LINK_OPTIONS
  ${NETLAMP_ARM_CODEGEN} --specs=nano.specs -nostartfiles -T${NETLAMP_LINKER_SCRIPT} -Wl,--gc-sections
  -Wl,--fatal-warnings)
# Linkers from 2.39 on can warn about a writable and executable segment; some do by default,
# Debian's does not. Asked for everywhere it exists, so every toolchain judges the image alike.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -Wl,--help OUTPUT_VARIABLE ld_help ERROR_QUIET)
if(ld_help MATCHES "--warn-rwx-segments")
  list(APPEND NETLAMP_ARM_LINK_OPTIONS -Wl,--warn-rwx-segments)
endif()

# The application module alone, a build product of its own (build/arm/main.o). Its object
# carries machine code beside the intermediate language the image's link optimises, so main.o
# is a relocatable object any linker takes.
add_library(netlamp_main_obj OBJECT ${NETLAMP_MAIN_SOURCE})
target_link_libraries(netlamp_main_obj PRIVATE netlamp_arm_settings)
target_compile_options(netlamp_main_obj PRIVATE -ffat-lto-objects)

set(fw_sources ${NETLAMP_FW_SOURCES})
list(REMOVE_ITEM fw_sources ${NETLAMP_MAIN_SOURCE})
add_library(netlamp_fw_arm OBJECT ${NETLAMP_STARTUP} ${NETLAMP_RUNTIME_SOURCE} ${fw_sources})
target_link_libraries(netlamp_fw_arm PRIVATE netlamp_arm_settings)

add_executable(netlamp $<TARGET_OBJECTS:netlamp_main_obj> $<TARGET_OBJECTS:netlamp_fw_arm>)
set_target_properties(netlamp PROPERTIES
  SUFFIX .elf LINKER_LANGUAGE CXX LINK_DEPENDS ${NETLAMP_LINKER_SCRIPT})
target_link_options(netlamp PRIVATE ${NETLAMP_ARM_LINK_OPTIONS} -Wl,-Map=${CMAKE_BINARY_DIR}/netlamp.map)

set(NETLAMP_ELF ${CMAKE_BINARY_DIR}/netlamp.elf)
set(NETLAMP_BIN ${CMAKE_BINARY_DIR}/netlamp.bin)
set(NETLAMP_HEX ${CMAKE_BINARY_DIR}/netlamp.hex)
set(NETLAMP_MAIN_OBJ ${CMAKE_BINARY_DIR}/main.o)
add_custom_command(
  OUTPUT ${NETLAMP_BIN} ${NETLAMP_HEX}
  COMMAND ${NETLAMP_OBJCOPY} -O binary ${NETLAMP_ELF} ${NETLAMP_BIN}
  COMMAND ${NETLAMP_OBJCOPY} -O ihex ${NETLAMP_ELF} ${NETLAMP_HEX}
  DEPENDS netlamp
  COMMENT "Writing netlamp.bin and netlamp.hex")
add_custom_command(
  OUTPUT ${NETLAMP_MAIN_OBJ}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:netlamp_main_obj> ${NETLAMP_MAIN_OBJ}
  DEPENDS netlamp_main_obj $<TARGET_OBJECTS:netlamp_main_obj>
  COMMENT "Copying the main object to main.o")
add_custom_target(netlamp_products ALL DEPENDS ${NETLAMP_BIN} ${NETLAMP_HEX} ${NETLAMP_MAIN_OBJ})

# What the image may take: flash with room for the buffered module link and its request queue,
# static RAM as the board's budget has it. Shown by every build's size report; the image.budgets test enforces them.
set(NETLAMP_FLASH_BUDGET 8192)
set(NETLAMP_RAM_BUDGET 4316)
set(size_report_command ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/size_report
    --elf ${NETLAMP_ELF} --size ${NETLAMP_SIZE} --nm ${NETLAMP_NM}
    --flash-budget ${NETLAMP_FLASH_BUDGET} --ram-budget ${NETLAMP_RAM_BUDGET})

# Printed at the end of every build of the image, and kept in size_report.txt.
add_custom_target(size_report ALL
  COMMAND ${size_report_command} --out ${CMAKE_BINARY_DIR}/size_report.txt
  DEPENDS netlamp_products
  USES_TERMINAL)

# The totals as FIGURE lines beside their budgets, for make bench.
add_custom_target(size_figures
  COMMAND ${size_report_command} --figures
  DEPENDS netlamp_products
  USES_TERMINAL)

add_custom_target(flash
  COMMAND ${CMAKE_SOURCE_DIR}/tools/flash ${NETLAMP_BIN}
  DEPENDS netlamp_products
  USES_TERMINAL
  COMMENT "Writing netlamp.bin to the board")

# The image with a pre-init entry and a constructor more (tests/link/fixtures): the link tests run
# it to see Reset_Handler run both tables, in order, between the memory set-up and main.
add_executable(constructor_probe
  $<TARGET_OBJECTS:netlamp_main_obj> $<TARGET_OBJECTS:netlamp_fw_arm>
  ${CMAKE_SOURCE_DIR}/tests/link/fixtures/constructor_probe.cpp)
target_link_libraries(constructor_probe PRIVATE netlamp_arm_settings)
set_target_properties(constructor_probe PROPERTIES
  SUFFIX .elf LINKER_LANGUAGE CXX LINK_DEPENDS ${NETLAMP_LINKER_SCRIPT})
target_link_options(constructor_probe PRIVATE ${NETLAMP_ARM_LINK_OPTIONS})

# The same image with the display fill placed at two places in flash (tests/link/fill_placement.py:
# at the start of a page, and across a page boundary inside its transmit loop): the link tests run
# both to see its virtual time the same.
set(fill_scripts ${CMAKE_BINARY_DIR}/link_test/fill_first.ld ${CMAKE_BINARY_DIR}/link_test/fill_split.ld)
add_custom_command(
  OUTPUT ${fill_scripts}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/link/fill_placement.py --elf ${NETLAMP_ELF}
          --nm ${NETLAMP_NM} --script ${NETLAMP_LINKER_SCRIPT} --out-dir ${CMAKE_BINARY_DIR}/link_test
  DEPENDS netlamp ${NETLAMP_LINKER_SCRIPT} ${CMAKE_SOURCE_DIR}/tests/link/fill_placement.py
  COMMENT "Writing the fill placement's linker scripts")
add_custom_target(fill_scripts DEPENDS ${fill_scripts})
set(fill_link_options ${NETLAMP_ARM_LINK_OPTIONS})
list(REMOVE_ITEM fill_link_options -T${NETLAMP_LINKER_SCRIPT})
foreach(place first split)
  add_executable(fill_${place} $<TARGET_OBJECTS:netlamp_main_obj> $<TARGET_OBJECTS:netlamp_fw_arm>)
  target_link_libraries(fill_${place} PRIVATE netlamp_arm_settings)
  add_dependencies(fill_${place} fill_scripts)
  set_target_properties(fill_${place} PROPERTIES
    SUFFIX .elf LINKER_LANGUAGE CXX LINK_DEPENDS ${CMAKE_BINARY_DIR}/link_test/fill_${place}.ld)
  target_link_options(fill_${place} PRIVATE ${fill_link_options} -T${CMAKE_BINARY_DIR}/link_test/fill_${place}.ld)
endforeach()

# Checks on the linked image, run with `ctest --preset arm` after a build.
enable_testing()
# The link tests get the image's link line as lines of "cxx", "flag" and "object" entries.
separate_arguments(link_test_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
list(APPEND link_test_flags ${NETLAMP_ARM_LINK_OPTIONS})
list(JOIN link_test_flags "\nflag " link_test_flag_lines)
set(link_inputs ${CMAKE_BINARY_DIR}/link_test/link_inputs.txt)
file(GENERATE OUTPUT ${link_inputs} CONTENT
"cxx ${CMAKE_CXX_COMPILER}
flag ${link_test_flag_lines}
object $<JOIN:$<TARGET_OBJECTS:netlamp_main_obj>;$<TARGET_OBJECTS:netlamp_fw_arm>,\nobject >
")
set(link_test ${CMAKE_SOURCE_DIR}/tests/link/ram_reserve.py)
foreach(case fits overflows)
  add_test(NAME link.ram_reserve_${case}
    COMMAND ${Python3_EXECUTABLE} ${link_test} --case ${case} --inputs ${link_inputs}
            --elf ${NETLAMP_ELF} --nm ${NETLAMP_NM} --work ${CMAKE_BINARY_DIR}/link_test/${case})
endforeach()
add_test(NAME image.budgets COMMAND ${size_report_command} --check)
add_test(NAME image.layout
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/link/check_image.py
          --elf ${NETLAMP_ELF} --bin ${NETLAMP_BIN} --map ${CMAKE_BINARY_DIR}/netlamp.map --main-obj ${NETLAMP_MAIN_OBJ}
          --readelf ${NETLAMP_READELF} --nm ${NETLAMP_NM} --objcopy ${NETLAMP_OBJCOPY}
          --objdump ${NETLAMP_OBJDUMP})
