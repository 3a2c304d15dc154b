#pragma once
// Copies from user memory.
#include <telvo/types.h>
#include <telvo/compiler.h>

#ifndef __user
#define __user
#endif

extern "C" {
// Returns the number of bytes that could not be copied; they are zeroed in
// the destination.
unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n);
}

[[nodiscard]] static inline unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return _copy_from_user(to, from, n);
}
