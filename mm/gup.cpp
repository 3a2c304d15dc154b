// Faulting user pages in, and taking references on them.
#include <telvo/errno.h>
#include <telvo/mm.h>
#include <asm/uaccess.h>

struct page;

/*
 * TODO: touch each page of the range through the fault handler (reading,
 * or writing without changing the data) and stop at the first that cannot
 * be brought in. With no user address space mapped yet, a range in user
 * space counts as present.
 */
extern "C" size_t fault_in_readable(const char __user *uaddr, size_t size)
{
	return access_ok(uaddr, size) ? 0 : size;
}

extern "C" size_t fault_in_safe_writeable(const char __user *uaddr, size_t size)
{
	return access_ok(uaddr, size) ? 0 : size;
}

/*
 * Pins up to nr_pages user pages from the page-aligned start (gup_flags bit
 * 0: writable pages wanted; 0x80: do not fault pages in) and returns how
 * many were pinned, each with a reference the caller drops.
 *
 * TODO: walk the current task's page tables (faulting absent pages in
 * unless told not to, breaking copy-on-write for writes) and take a
 * reference on each page found. No user address space exists yet, so no
 * user page can be found.
 */
extern "C" int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	(void)start;
	(void)nr_pages;
	(void)gup_flags;
	(void)pages;
	return -EFAULT;
}
