// Measures user strings and checks user ranges for zeroes, a word at a time.
#include <telvo/uaccess.h>
#include <telvo/errno.h>
#include "user_word.h"

using namespace user_word;

extern "C" long strnlen_user(const char __user *str, long count)
{
	if (count <= 0)
		return 0;
	uintptr_t from = (uintptr_t)str, lim = limit();
	if (from >= lim)
		return 0;
	unsigned long max = lim - from;
	if (max > (unsigned long)count)
		max = (unsigned long)count;

	// Read whole aligned words; the bytes ahead of the string in the first
	// one are made non-zero so they cannot end it.
	unsigned int align = from & 3;
	uintptr_t base = from - align;
	max += align;
	unsigned long pos = 0;
	while (pos < max) {
		u32 w;
		if (load_word(base + pos, &w)) {
			if (pos == 0 && align)
				w |= keep_bytes(0xffffffffu, align);
			u32 z = has_zero(w);
			if (z) {
				unsigned long at = pos + first_zero(z);
				if (at < max)
					return (long)(at - align + 1);
				break;
			}
			pos += 4;
			continue;
		}
		// A faulting word: the bytes before the fault still count.
		for (unsigned int i = pos == 0 ? align : 0; i < 4 && pos + i < max; i++) {
			u8 c;
			if (!load_byte(base + pos + i, &c))
				return 0;
			if (!c)
				return (long)(pos + i - align + 1);
		}
		pos += 4;
	}
	if (max - align >= (unsigned long)count)
		return count + 1;
	return 0;
}

extern "C" int check_zeroed_user(const void __user *from, size_t size)
{
	if (!size)
		return 1;
	uintptr_t addr = (uintptr_t)from, lim = limit();
	if (addr >= lim || size > lim - addr)
		return -EFAULT;
	unsigned int align = addr & 3;
	uintptr_t p = addr - align;
	size += align;

	u32 w;
	if (!load_word(p, &w))
		return -EFAULT;
	w &= ~keep_bytes(0xffffffffu, align);
	while (size > 4) {
		if (w)
			return 0;
		p += 4;
		size -= 4;
		if (!load_word(p, &w))
			return -EFAULT;
	}
	if (size < 4)
		w = keep_bytes(w, (unsigned int)size);
	return w == 0;
}
