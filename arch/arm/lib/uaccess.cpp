/*
 * User copies.
 *
 * TODO: the assembly copies that open the user-access window through the
 * domain register (uaccess_save_and_enable / uaccess_restore) and recover
 * from faults through the exception table, reporting the bytes a fault
 * left uncopied. No user address space is mapped yet, so the ranges the
 * callers checked are copied directly.
 */
#include <asm/uaccess.h>
#include <telvo/string.h>

extern "C" unsigned long arm_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	memcpy(to, (const void *)from, n);
	return 0;
}

extern "C" unsigned long arm_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	memcpy((void *)to, from, n);
	return 0;
}

extern "C" unsigned long __clear_user_std(void __user *addr, unsigned long n)
{
	memset((void *)addr, 0, n);
	return 0;
}
