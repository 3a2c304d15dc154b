// Copies between kernel and user memory, checked against the end of the user
// address space.
#include <telvo/uaccess.h>
#include <telvo/string.h>
#include <asm/uaccess.h>

extern "C" unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long res = n;
	if (access_ok(from, n))
		res = raw_copy_from_user(to, from, n);
	if (res)
		memset((char *)to + (n - res), 0, res);
	return res;
}

extern "C" unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return raw_copy_to_user(to, from, n);
}
