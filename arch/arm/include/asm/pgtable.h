#pragma once
// The kernel's page tables.
#include <telvo/types.h>

extern "C" {
// The kernel's first-level table (16 KiB, just below the kernel image).
extern u32 swapper_pg_dir[];
}
