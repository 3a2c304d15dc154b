// Access to kernel memory that may be unmapped.
#include <telvo/uaccess.h>
#include <telvo/errno.h>
#include <telvo/kernel.h>

namespace {
// One load that resumes at the fix-up (returning false) instead of oopsing.
template <typename T> bool load_nofault(T *dst, const T *src)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
	unsigned long val;
	int err = 0;
#define LOAD_NOFAULT(insn)                                                        \
	__asm__ volatile("1:	" insn "	%1, [%2]\n"                          \
			 "2:\n"                                                   \
			 "	.pushsection .text.fixup, \"ax\"\n"                 \
			 "	.align	2\n"                                        \
			 "3:	mov	%0, #1\n"                                   \
			 "	mov	%1, #0\n"                                   \
			 "	b	2b\n"                                       \
			 "	.popsection\n"                                      \
			 "	.pushsection __ex_table, \"a\"\n"                   \
			 "	.align	3\n"                                        \
			 "	.long	1b, 3b\n"                                   \
			 "	.popsection"                                        \
			 : "+r"(err), "=&r"(val)                                  \
			 : "r"(src)                                               \
			 : "memory")
	if constexpr (sizeof(T) == 1)
		LOAD_NOFAULT("ldrb");
	else if constexpr (sizeof(T) == 2)
		LOAD_NOFAULT("ldrh");
	else
		LOAD_NOFAULT("ldr");
#undef LOAD_NOFAULT
	*dst = (T)val;
	return !err;
}

template <typename T> bool copy_nofault(void *&dst, const void *&src, size_t &size)
{
	while (size >= sizeof(T)) {
		T v;
		if (!load_nofault(&v, (const T *)src))
			return false;
		*(T *)dst = v;
		dst = (char *)dst + sizeof(T);
		src = (const char *)src + sizeof(T);
		size -= sizeof(T);
	}
	return true;
}
} // namespace

// TODO: page faults are not handled yet, so nothing needs to be disabled
// around the reads.
extern "C" long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	if (!copy_from_kernel_nofault_allowed(src, size))
		return -ERANGE;
	unsigned long align = (unsigned long)dst | (unsigned long)src;
	if (!(align & 3) && !copy_nofault<u32>(dst, src, size))
		return -EFAULT;
	if (!(align & 1) && !copy_nofault<u16>(dst, src, size))
		return -EFAULT;
	if (!copy_nofault<u8>(dst, src, size))
		return -EFAULT;
	return 0;
}
