#pragma once
// Location of the initial RAM disk handed over by the boot loader.
#include <telvo/types.h>

extern "C" {
// Kernel virtual start and end, and whether it may lie below the start of memory.
extern unsigned long initrd_start, initrd_end;
extern int initrd_below_start_ok;
// Physical location and size.
extern phys_addr_t phys_initrd_start;
extern unsigned long phys_initrd_size;
}
