// The firmware's static data in the host build, put back to its reset state before each run.
#pragma once

#include <cstddef>

namespace sim {

// Restores the firmware's initialised statics (section netlamp_data) to the values they had
// when this was first called, zeroes its zero-initialised statics (section netlamp_bss), then
// runs its constructors (section netlamp_init_array, which the host's own start-up leaves alone),
// as the reset handler's copy, clear and constructor run do on the chip. The first call must come
// before any firmware code has run; HostBackend's constructor makes it.
void reset_firmware_statics();

size_t firmware_data_size();
size_t firmware_bss_size();

}  // namespace sim

// The stand-ins for the linker script's _end, _estack and _Min_Stack_Size that the firmware's
// heap hook uses in the host build: an 8 KB block for RAM, the 1 KB stack reserve as an address.
extern "C" {
extern unsigned char netlamp_end[];
extern unsigned char netlamp_estack[];
extern unsigned char netlamp_Min_Stack_Size[];
}
