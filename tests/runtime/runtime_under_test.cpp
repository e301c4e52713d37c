// The image's routines compiled for the host, with the names runtime_names.h gives them.
#include "runtime/runtime_names.h"

#include "Drivers/Runtime/runtime.cpp"
