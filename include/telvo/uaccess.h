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
// The architecture's word on whether such a read may touch [unsafe_src, +size).
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size);
// Hardened user copies: the kernel range [ptr, ptr + n) must lie inside one
// valid object.
void __check_object_size(const void *ptr, unsigned long n, bool to_user);
}

#define get_kernel_nofault(val, ptr) copy_from_kernel_nofault(&(val), (ptr), sizeof(val))

[[nodiscard]] static inline unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return _copy_from_user(to, from, n);
}

extern "C" {
// User strings: see lib/strncpy_from_user.cpp and lib/strnlen_user.cpp.
long strncpy_from_user(char *dst, const char __user *src, long count);
long strnlen_user(const char __user *str, long count);
// 1 when all size bytes are zero, 0 when not, -EFAULT on a fault.
int check_zeroed_user(const void __user *from, size_t size);
}

[[nodiscard]] static inline unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return _copy_to_user(to, from, n);
}
