// The image's own library routines under names of their own, so the tests can call them beside the host's C library.
#pragma once

#define NETLAMP_RUNTIME_NAME(name) netlamp_rt_##name
#include "Drivers/Runtime/runtime.h"
