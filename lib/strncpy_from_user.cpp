// Copies a NUL-terminated string from user memory, a word at a time.
#include <telvo/uaccess.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include "user_word.h"

using namespace user_word;

extern "C" long strncpy_from_user(char *dst, const char __user *src, long count)
{
	if (count <= 0)
		return 0;
	uintptr_t from = (uintptr_t)src, lim = limit();
	if (from >= lim)
		return -EFAULT;
	unsigned long max = lim - from;
	if (max > (unsigned long)count)
		max = (unsigned long)count;
	__check_object_size(dst, (unsigned long)count, false);

	// TODO: open and close the user-access window around the loops once
	// the architecture provides it.
	unsigned long res = 0;
	while (max - res >= 4) {
		u32 w;
		if (!load_word(from + res, &w))
			break; // finish byte by byte up to the fault
		u32 z = has_zero(w);
		if (z) {
			unsigned int i = first_zero(z);
			// No user bytes beyond the NUL reach the destination.
			w = keep_bytes(w, i);
			memcpy(dst + res, &w, 4);
			return (long)(res + i);
		}
		memcpy(dst + res, &w, 4);
		res += 4;
	}
	while (res < max) {
		u8 c;
		if (!load_byte(from + res, &c))
			return -EFAULT;
		dst[res] = (char)c;
		if (!c)
			return (long)res;
		res++;
	}
	// The user limit ended the copy before count bytes.
	if (max == (unsigned long)count)
		return count;
	return -EFAULT;
}
