// The standard library's heap hook: the heap grows up from the end of the static data, short of the stack reserve.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "main.h"

// Linker-script symbols: only their addresses carry meaning (_Min_Stack_Size is an absolute value).
extern "C" uint8_t _end;
extern "C" uint8_t _estack;
extern "C" uint8_t _Min_Stack_Size;

static uint8_t* __sbrk_heap_end = nullptr;

extern "C" void* _sbrk(ptrdiff_t incr) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the linker's symbols are addresses
  const uintptr_t limit = reinterpret_cast<uintptr_t>(&_estack) - reinterpret_cast<uintptr_t>(&_Min_Stack_Size);
  if (__sbrk_heap_end == nullptr) {
    __sbrk_heap_end = &_end;
  }
  uint8_t* const prev = __sbrk_heap_end;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): compared as addresses
  if (reinterpret_cast<uintptr_t>(prev) + static_cast<uintptr_t>(incr) > limit) {
    errno = ENOMEM;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): (void*)-1 is _sbrk's failure value
    return reinterpret_cast<void*>(-1);
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the new break, as an address
  __sbrk_heap_end = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(prev) + static_cast<uintptr_t>(incr));
  return prev;
}
