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
unsigned long arm_clear_user(void __user *addr, unsigned long n);
// Brings the pages behind a user range in; returns the bytes that could not be.
size_t fault_in_readable(const char __user *uaddr, size_t size);
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size);
}

// [addr, addr + size) lies in user space.
static inline bool access_ok(const void __user *addr, unsigned long size)
{
	return size <= TASK_SIZE && (unsigned long)addr <= TASK_SIZE - size;
}

/*
 * The user domain is closed while the kernel runs (0x51) and opened (0x55)
 * only around the accesses below; the previous value comes back after.
 */
static inline unsigned int uaccess_save_and_enable(void)
{
	unsigned int old;
	__asm__ volatile("mrc p15, 0, %0, c3, c0, 0" : "=r"(old));
	__asm__ volatile("mcr p15, 0, %0, c3, c0, 0\n\tisb" : : "r"(0x55u) : "memory");
	return old;
}

static inline void uaccess_restore(unsigned int flags)
{
	__asm__ volatile("mcr p15, 0, %0, c3, c0, 0\n\tisb" : : "r"(flags) : "memory");
}

static inline unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned int ua = uaccess_save_and_enable();
	n = arm_copy_from_user(to, from, n);
	uaccess_restore(ua);
	return n;
}
static inline unsigned long raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	unsigned int ua = uaccess_save_and_enable();
	n = arm_copy_to_user(to, from, n);
	uaccess_restore(ua);
	return n;
}
static inline unsigned long __clear_user(void __user *addr, unsigned long n)
{
	unsigned int ua = uaccess_save_and_enable();
	n = arm_clear_user(addr, n);
	uaccess_restore(ua);
	return n;
}

/*
 * Single values through __get_user_N / __put_user_N, which take the
 * address in r0 and the highest user address in r1 and answer in r0 (0 or
 * -EFAULT), the value travelling in r2 (and r3). A failed get gives 0.
 */
#define __ARM_GET_USER(name)                                                                          \
	__asm__ volatile("bl	" name : "+r"(r0), "=r"(r2), "=r"(r3) : "r"(r1) : "ip", "lr", "cc", "memory")

template <typename T> [[nodiscard]] static inline int get_user_value(T *val, const T __user *ptr)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	register unsigned long r0 asm("r0") = (unsigned long)ptr;
	register unsigned long r1 asm("r1") = TASK_SIZE - 1;
	register unsigned long r2 asm("r2");
	register unsigned long r3 asm("r3");
	unsigned int ua = uaccess_save_and_enable();
	if constexpr (sizeof(T) == 1)
		__ARM_GET_USER("__get_user_1");
	else if constexpr (sizeof(T) == 2)
		__ARM_GET_USER("__get_user_2");
	else if constexpr (sizeof(T) == 4)
		__ARM_GET_USER("__get_user_4");
	else
		__ARM_GET_USER("__get_user_8");
	uaccess_restore(ua);
	if constexpr (sizeof(T) == 8) {
		u64 v = ((u64)r3 << 32) | r2;
		__builtin_memcpy(val, &v, 8);
	} else {
		*val = (T)r2;
	}
	return (int)r0;
}
#undef __ARM_GET_USER

#define __ARM_PUT_USER(name)                                                                          \
	__asm__ volatile("bl	" name : "+r"(r0) : "r"(r1), "r"(r2), "r"(r3) : "ip", "lr", "cc", "memory")

template <typename T> [[nodiscard]] static inline int put_user_value(T val, T __user *ptr)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	u64 v = 0;
	__builtin_memcpy(&v, &val, sizeof(T));
	register unsigned long r0 asm("r0") = (unsigned long)ptr;
	register unsigned long r1 asm("r1") = TASK_SIZE - 1;
	register unsigned long r2 asm("r2") = (unsigned long)v;
	register unsigned long r3 asm("r3") = (unsigned long)(v >> 32);
	unsigned int ua = uaccess_save_and_enable();
	if constexpr (sizeof(T) == 1)
		__ARM_PUT_USER("__put_user_1");
	else if constexpr (sizeof(T) == 2)
		__ARM_PUT_USER("__put_user_2");
	else if constexpr (sizeof(T) == 4)
		__ARM_PUT_USER("__put_user_4");
	else
		__ARM_PUT_USER("__put_user_8");
	uaccess_restore(ua);
	return (int)r0;
}
#undef __ARM_PUT_USER
