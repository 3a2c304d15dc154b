// Allocated copies of memory and strings, and reading a task's command line.
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/mm.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/uaccess.h>
#include <telvo/printk.h>
#include <telvo/sections.h>

extern "C" {

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc(len, gfp);
	if (p)
		memcpy(p, src, len);
	return p;
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s || len + 1 < len)
		return nullptr;
	char *buf = (char *)kmalloc(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

char *kstrdup(const char *s, gfp_t gfp)
{
	return s ? kmemdup_nul(s, strlen(s), gfp) : nullptr;
}

} // extern "C"

namespace {
#if defined(__arm__)
// Read-only data runs from __start_rodata up to the init sections.
bool is_kernel_rodata(const void *addr)
{
	return (uintptr_t)addr >= (uintptr_t)__start_rodata && (uintptr_t)addr < (uintptr_t)__init_begin;
}
#else
// The host build has no image sections: every string is copied.
bool is_kernel_rodata(const void *addr)
{
	(void)addr;
	return false;
}
#endif
} // namespace

extern "C" {

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	return s ? kmemdup_nul(s, strnlen(s, max), gfp) : nullptr;
}

void *memdup_user_nul(const void __user *src, size_t len)
{
	if (len + 1 < len)
		return ERR_PTR(-ENOMEM);
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

/*
 * TODO: slab objects and vmalloc areas described by their allocators. Until
 * those can, an address is only classified.
 */
void mem_dump_obj(void *object)
{
	unsigned long addr = (unsigned long)object;
	const char *type;

	// The linear map starts at 0xc0000000 and ends at high_memory.
	if (addr >= 0xc0000000UL && addr < (unsigned long)high_memory)
		type = "non-slab/vmalloc memory";
	else if (!object)
		type = "NULL pointer";
	else if (object == ZERO_SIZE_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}

// TODO: read the argument area of the task's address space. No task has
// one yet (kernel threads never do), so there is nothing to copy.
int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	return 0;
}

} // extern "C"
