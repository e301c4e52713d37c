# Cross toolchain for the Cortex-M0+ (Debian's gcc-arm-none-eabi with newlib-nano).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(NETLAMP_ARM_GXX arm-none-eabi-g++)
if(NOT NETLAMP_ARM_GXX)
  message(FATAL_ERROR "arm-none-eabi-g++ not found: run tools/setup (installs gcc-arm-none-eabi, "
                      "libnewlib-arm-none-eabi and libstdc++-arm-none-eabi-newlib)")
endif()

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)

# The core: every compile and link, including CMake's own compiler checks, is for it.
set(NETLAMP_CPU_FLAGS "-mcpu=cortex-m0plus -mthumb")
set(CMAKE_C_FLAGS_INIT "${NETLAMP_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${NETLAMP_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${NETLAMP_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${NETLAMP_CPU_FLAGS}")

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
