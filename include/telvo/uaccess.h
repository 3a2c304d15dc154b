#pragma once
// Copies between kernel and user memory.
#include <telvo/types.h>
#include <telvo/compiler.h>

#ifndef __user
#define __user
#endif

extern "C" {
// Returns the number of bytes that could not be copied; they are zeroed in
// the destination.
unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n);
// Returns the number of bytes that could not be copied.
unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n);
// Copies kernel memory that may be unmapped: 0, -EFAULT when a read
// faulted, -ERANGE for a range the architecture does not allow.
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
}

#define get_kernel_nofault(val, ptr) copy_from_kernel_nofault(&(val), (ptr), sizeof(val))

[[nodiscard]] static inline unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return _copy_from_user(to, from, n);
}

[[nodiscard]] static inline unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return _copy_to_user(to, from, n);
}
