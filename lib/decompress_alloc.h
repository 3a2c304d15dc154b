#pragma once
/*
 * The C library's allocation calls, for the prebuilt dependency libraries
 * only: kernel code uses the kernel's allocators. Kept out of the shared
 * headers, since the host build takes these from its C library.
 */
#include <telvo/types.h>

extern "C" {
void *malloc(size_t size);
void *calloc(size_t nmemb, size_t size);
void free(void *ptr);
}
