#pragma once
// Binary search of a sorted array.
#include <telvo/types.h>
#include <telvo/sort.h>

extern "C" void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp);
