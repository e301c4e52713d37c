// The firmware's memory in the host build: the reset of its statics and the run of its
// constructors, and the stand-ins for the linker-script symbols of its heap hook (_end, _estack,
// _Min_Stack_Size, renamed netlamp_*).
#include "sim/backend/host/firmware_statics.h"

#include <cstdint>
#include <vector>

// Section bounds the linker provides for the renamed firmware sections (cmake/host_build.cmake).
// Weak, so a firmware without initialised (or zeroed) statics, or without constructors, still links.
extern "C" {
using FirmwareConstructor = void (*)();
extern char __start_netlamp_data[] __attribute__((weak));
extern char __stop_netlamp_data[] __attribute__((weak));
extern char __start_netlamp_bss[] __attribute__((weak));
extern char __stop_netlamp_bss[] __attribute__((weak));
extern const FirmwareConstructor __start_netlamp_init_array[] __attribute__((weak));
extern const FirmwareConstructor __stop_netlamp_init_array[] __attribute__((weak));
}

namespace sim {

namespace {

size_t span_of(const char* start, const char* stop) {
  return static_cast<size_t>(reinterpret_cast<uintptr_t>(stop) - reinterpret_cast<uintptr_t>(start));
}

// The sections hold AddressSanitizer's poisoned red zones between the variables, so these copy
// without instrumentation; the volatile accesses keep the compiler from turning the loops into
// memcpy/memset calls, which the sanitizer would check.
__attribute__((no_sanitize_address)) void copy_bytes(volatile char* dst, const volatile char* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

__attribute__((no_sanitize_address)) void zero_bytes(volatile char* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = 0;
}

std::vector<char>& reset_image() {
  static std::vector<char> image;
  return image;
}

bool g_image_taken = false;

}  // namespace

size_t firmware_data_size() { return span_of(__start_netlamp_data, __stop_netlamp_data); }
size_t firmware_bss_size() { return span_of(__start_netlamp_bss, __stop_netlamp_bss); }

void reset_firmware_statics() {
  std::vector<char>& image = reset_image();
  const size_t data_size = firmware_data_size();
  if (!g_image_taken) {
    image.resize(data_size);
    copy_bytes(image.data(), __start_netlamp_data, data_size);
    g_image_taken = true;
  }
  copy_bytes(__start_netlamp_data, image.data(), data_size);
  zero_bytes(__start_netlamp_bss, firmware_bss_size());
  for (const FirmwareConstructor* f = __start_netlamp_init_array; f != __stop_netlamp_init_array; ++f) (*f)();
}

}  // namespace sim

// ---- Heap hook symbols. They live in this file so that linking the back end links them.

namespace {
// The chip's 8 KB of RAM. On the host the static data lives elsewhere, so the whole block is
// between the heap's start and the top of the stack: the heap may grow to 8 KB - 1 KB here.
constexpr size_t kRamSize = 8192;
}  // namespace

extern "C" {
alignas(8) unsigned char netlamp_ram[kRamSize];
}

// _end is the first address after the static data, _estack the top of RAM; _Min_Stack_Size is
// an absolute symbol whose address is its value (1 KB), as the linker script defines it.
asm(".globl netlamp_end\n"
    ".set netlamp_end, netlamp_ram\n"
    ".globl netlamp_estack\n"
    ".set netlamp_estack, netlamp_ram + 8192\n"
    ".globl netlamp_Min_Stack_Size\n"
    ".set netlamp_Min_Stack_Size, 0x400\n");

static_assert(kRamSize == 8192, "keep the asm's netlamp_estack offset in step with kRamSize");
