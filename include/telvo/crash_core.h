#pragma once
// The area reserved at start-up for a crash kernel.
#include <telvo/types.h>
#include <telvo/ioport.h>

extern "C" {
extern struct resource crashk_res;
// "crashkernel=" of the command line against the system's memory size.
[[nodiscard]] int parse_crashkernel(const char *cmdline, unsigned long long system_ram,
				    unsigned long long *crash_size, unsigned long long *crash_base);
}
