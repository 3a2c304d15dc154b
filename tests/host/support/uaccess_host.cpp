// Host stand-in for the architecture's user copies: exact to the byte, a
// copy stops at the first faulting byte and reports the rest as not copied.
#include <telvo/types.h>
#include <telvo/string.h>
#include <asm/uaccess.h>
#include "uaccess_host.h"

namespace {
uintptr_t window_base, window_end; // no window while both are 0
uintptr_t fault_from = UINTPTR_MAX;

// Bytes of [addr, addr + n) before the first faulting one.
unsigned long accessible(const void *addr, unsigned long n)
{
	uintptr_t a = (uintptr_t)addr;
	if (window_end && (a < window_base || a >= window_end))
		return 0;
	unsigned long ok = n;
	if (window_end && window_end - a < ok)
		ok = window_end - a;
	if (a >= fault_from)
		return 0;
	if (fault_from - a < ok)
		ok = fault_from - a;
	return ok;
}
} // namespace

void host_user_window(void *base, size_t size)
{
	window_base = (uintptr_t)base;
	window_end = window_base + size;
}

void host_user_fault_at(const void *addr) { fault_from = addr ? (uintptr_t)addr : UINTPTR_MAX; }

void host_user_reset()
{
	window_base = window_end = 0;
	fault_from = UINTPTR_MAX;
}

extern "C" {
bool host_access_ok(const void __user *addr, unsigned long size)
{
	uintptr_t a = (uintptr_t)addr;
	if (!window_end)
		return a >= 4096;
	return a >= window_base && a <= window_end && size <= window_end - a;
}

unsigned long arm_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long ok = accessible(from, n);
	memcpy(to, (const void *)from, ok);
	return n - ok;
}

unsigned long arm_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	unsigned long ok = accessible(to, n);
	memcpy((void *)to, from, ok);
	return n - ok;
}

unsigned long __clear_user_std(void __user *addr, unsigned long n)
{
	unsigned long ok = accessible(addr, n);
	memset((void *)addr, 0, ok);
	return n - ok;
}

size_t fault_in_readable(const char __user *uaddr, size_t size) { return size - accessible(uaddr, size); }
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size) { return size - accessible(uaddr, size); }
}

extern "C" unsigned long host_task_size(void) { return window_end ? window_end : ~0UL; }
