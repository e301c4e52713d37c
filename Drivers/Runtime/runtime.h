// The image's own C library and compiler-runtime routines: the few its code calls, small rather than fast.
#pragma once

#include <cstddef>
#include <cstdint>

// The name each routine is defined under: the C library's and the ARM run-time ABI's in the
// image. The host tests define it before including this, so the routines get names of their own
// beside the host's C library and can be compared with it.
#ifndef NETLAMP_RUNTIME_NAME
#define NETLAMP_RUNTIME_NAME(name) name
#endif

extern "C" {

void* NETLAMP_RUNTIME_NAME(memset)(void* dst, int c, size_t n);
void* NETLAMP_RUNTIME_NAME(memcpy)(void* dst, const void* src, size_t n);
int NETLAMP_RUNTIME_NAME(memcmp)(const void* a, const void* b, size_t n);
size_t NETLAMP_RUNTIME_NAME(strlen)(const char* s);

// Division as the compiler calls it on a core without a divide instruction. The *divmod forms
// return the quotient in r0 and the remainder in r1, that is, as the low and high word of a
// 64-bit result. A zero divisor gives the quotient 0xFFFFFFFF (-1 signed, 1 for a negative
// dividend) and the dividend as remainder; the firmware never divides by zero.
uint32_t NETLAMP_RUNTIME_NAME(__aeabi_uidiv)(uint32_t n, uint32_t d);
uint64_t NETLAMP_RUNTIME_NAME(__aeabi_uidivmod)(uint32_t n, uint32_t d);
int32_t NETLAMP_RUNTIME_NAME(__aeabi_idiv)(int32_t n, int32_t d);
uint64_t NETLAMP_RUNTIME_NAME(__aeabi_idivmod)(int32_t n, int32_t d);

}  // extern "C"
