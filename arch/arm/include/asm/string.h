#pragma once
/*
 * The assembler block routines behind memcpy, memmove and memset (their
 * double-underscore names are the same code), and the word fills.
 */
#include <telvo/types.h>

extern "C" {
void *__memcpy(void *dst, const void *src, size_t n);
void *__memmove(void *dst, const void *src, size_t n);
void *__memset(void *dst, int c, size_t n);
// Fill bytes with a 32-bit pattern, or with a 64-bit one given as halves.
void *__memset32(u32 *dst, u32 v, size_t bytes);
void *__memset64(u64 *dst, u32 low, size_t bytes, u32 high);
}
