#pragma once
// Virtually contiguous allocations for large buffers.
#include <telvo/types.h>

extern "C" {
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
}
