#pragma once
/*
 * Host stand-in for user-space access: "user" memory is the test's own,
 * seen through a window the test registers, which can be made to fault
 * from a chosen address on (uaccess_host.h). The copies behave as the
 * architecture's: they report the bytes they could NOT transfer.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>

#ifndef __user
#define __user
#endif

extern "C" {
unsigned long arm_copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long arm_copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long __clear_user_std(void __user *addr, unsigned long n);
size_t fault_in_readable(const char __user *uaddr, size_t size);
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size);
bool host_access_ok(const void __user *addr, unsigned long size);
}

static inline bool access_ok(const void __user *addr, unsigned long size) { return host_access_ok(addr, size); }
static inline unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return arm_copy_from_user(to, from, n);
}
static inline unsigned long raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return arm_copy_to_user(to, from, n);
}
static inline unsigned long __clear_user(void __user *addr, unsigned long n) { return __clear_user_std(addr, n); }

// The end of the fake user space: the window's end, or no limit without one.
extern "C" unsigned long host_task_size(void);
#define TASK_SIZE host_task_size()
