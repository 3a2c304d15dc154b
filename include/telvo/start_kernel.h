#pragma once
// The first C function of the kernel, entered by the architecture's boot code.
#include <telvo/compiler.h>

extern "C" {
__noreturn void start_kernel(void);
}
