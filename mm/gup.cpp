/*
 * Faulting user pages in ahead of a copy that may not sleep.
 *
 * TODO: touch each page of the range through the fault handler (reading,
 * or writing without changing the data) and stop at the first that cannot
 * be brought in. With no user address space mapped yet, a range in user
 * space counts as present.
 */
#include <asm/uaccess.h>

extern "C" size_t fault_in_readable(const char __user *uaddr, size_t size)
{
	return access_ok(uaddr, size) ? 0 : size;
}

extern "C" size_t fault_in_safe_writeable(const char __user *uaddr, size_t size)
{
	return access_ok(uaddr, size) ? 0 : size;
}
