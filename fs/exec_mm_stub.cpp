/*
 * TODO: memory-code pieces program execution needs that the memory code
 * does not provide yet: vm_mmap, the stack top's randomisation and the
 * randomisation setting ("kernel.randomize_va_space", "norandmaps"). Weak, so the memory
 * code's own definitions take their place; drop this file then.
 */
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/sched.h>
#include <telvo/random.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include "exec_internal.h"

extern "C" {

__attribute__((weak)) int randomize_va_space = 2;


__attribute__((weak)) unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len,
					    unsigned long prot, unsigned long flag, unsigned long offset)
{
	if (offset & ~PAGE_MASK)
		return -EINVAL;
	return vm_mmap_pgoff(file, addr, len, prot, flag, offset >> PAGE_SHIFT);
}

// Up to 2047 pages lower when the layout is randomised.
__attribute__((weak)) unsigned long randomize_stack_top(unsigned long stack_top)
{
	unsigned long random_variable = 0;

	if (current->flags & TASKF_RANDOMIZE) {
		random_variable = get_random_u32() & 0x7ff;
		random_variable <<= PAGE_SHIFT;
	}
	return PAGE_ALIGN(stack_top) - random_variable;
}

} // extern "C"

// "norandmaps": programs get a fixed layout (stack top, heap, load base).
static int disable_randmaps(char *s)
{
	(void)s;
	randomize_va_space = 0;
	return 1;
}
__setup("norandmaps", disable_randmaps);
