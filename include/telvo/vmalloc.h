#pragma once
// Virtually contiguous allocations for large buffers.
#include <telvo/types.h>
#include <telvo/gfp.h>

extern "C" {
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
// n x size bytes (NULL when the product overflows); vcalloc zeroes them.
void *__vmalloc_array(size_t n, size_t size, gfp_t flags);
void *vmalloc_array(size_t n, size_t size);
void *__vcalloc(size_t n, size_t size, gfp_t flags);
void *vcalloc(size_t n, size_t size);
}
