#pragma once
// Shared by the boot-time decompressor wrappers.
#include <telvo/types.h>

// Capacity to give a library for an output buffer of unstated size ("large
// enough for the whole output"): the rest of the address space, so that no
// end pointer a library computes wraps around.
static inline size_t unbounded_output(const void *out, size_t type_max)
{
	size_t room = ~(uintptr_t)0 - (uintptr_t)out;
	return room < type_max ? room : type_max;
}
