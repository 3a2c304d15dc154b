// Host stand-in for copies from user memory: the "user" memory is the
// test's own, and addresses in the first page fault. Copies to user memory
// go through the fake user memory of asm/uaccess.h.
#include <telvo/uaccess.h>
#include <telvo/string.h>
#include <asm/uaccess.h>

extern "C" unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if ((uintptr_t)from < 4096) {
		memset(to, 0, n);
		return n;
	}
	memcpy(to, (const void *)from, n);
	return 0;
}

extern "C" unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return raw_copy_to_user(to, from, n);
}
