// Allocated copies of memory and strings, and reading a task's command line.
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/mm.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/uaccess.h>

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

// TODO: read the argument area of the task's address space. No task has
// one yet (kernel threads never do), so there is nothing to copy.
int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	return 0;
}

} // extern "C"
