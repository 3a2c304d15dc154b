// Host stand-in for copies from user memory: the "user" memory is the
// test's own, and addresses in the first page fault.
#include <telvo/uaccess.h>
#include <telvo/string.h>

extern "C" unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if ((uintptr_t)from < 4096) {
		memset(to, 0, n);
		return n;
	}
	memcpy(to, (const void *)from, n);
	return 0;
}
