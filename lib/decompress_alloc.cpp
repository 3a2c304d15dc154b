// The C library's allocation calls, as the prebuilt dependency libraries
// (zlib, liblzma, libzstd, liblz4) reference them. The decompressors hand
// those libraries allocators of their own, so these only resolve the
// references of library code the kernel does not reach; they still work,
// on top of the kernel's allocator.
#include <telvo/slab.h>
#include "decompress_alloc.h"

extern "C" {

void *malloc(size_t size)
{
	return kmalloc(size, GFP_KERNEL);
}

void *calloc(size_t nmemb, size_t size)
{
	return kcalloc(nmemb, size, GFP_KERNEL);
}

void free(void *ptr)
{
	kfree(ptr);
}

}
