#pragma once
/*
 * User-space access: ranges are checked against the end of user space, and
 * the copies report the bytes they could NOT transfer.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <asm/memory.h>

#ifndef __user
#define __user
#endif

extern "C" {
unsigned long arm_copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long arm_copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long __clear_user_std(void __user *addr, unsigned long n);
// Brings the pages behind a user range in; returns the bytes that could not be.
size_t fault_in_readable(const char __user *uaddr, size_t size);
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size);
}

// [addr, addr + size) lies in user space.
static inline bool access_ok(const void __user *addr, unsigned long size)
{
	return size <= TASK_SIZE && (unsigned long)addr <= TASK_SIZE - size;
}

static inline unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return arm_copy_from_user(to, from, n);
}
static inline unsigned long raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return arm_copy_to_user(to, from, n);
}
static inline unsigned long __clear_user(void __user *addr, unsigned long n) { return __clear_user_std(addr, n); }
