// Host stand-in for pinning user pages: the test says which page
// descriptors stand behind its fake user memory.
#include <telvo/types.h>
#include <telvo/errno.h>
#include <telvo/mm.h>
#include <asm/uaccess.h>
#include "gup_host.h"

namespace {
uintptr_t pages_base;
struct page *pages_map;
size_t pages_nr;
unsigned int last_flags;
} // namespace

void host_user_pages(void *base, struct page *pages, size_t nr)
{
	pages_base = (uintptr_t)base;
	pages_map = pages;
	pages_nr = nr;
}

unsigned int host_gup_last_flags() { return last_flags; }

extern "C" int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	int got = 0;

	last_flags = gup_flags;
	for (; got < nr_pages; got++) {
		uintptr_t addr = start + (uintptr_t)got * 4096;
		if (addr < pages_base || addr - pages_base >= pages_nr * 4096)
			break;
		if (fault_in_readable((const char __user *)addr, 1))
			break;
		pages[got] = pages_map + (addr - pages_base) / 4096;
		get_page(pages[got]);
	}
	return got ? got : -EFAULT;
}

// Host address spaces have no fault handler to run: population has nothing to do.
extern "C" long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
					int *locked)
{
	return (long)((end - start) / 4096);
}

extern "C" int __mm_populate(unsigned long start, unsigned long len, int ignore_errors) { return 0; }

// Host tasks have no address spaces of their own to read.
extern "C" int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
				 unsigned int gup_flags)
{
	return 0;
}

// The address-space half of the task code is the image's only.
extern "C" struct mm_struct *get_task_mm(struct task_struct *task) { return nullptr; }
extern "C" void mmput(struct mm_struct *mm) {}
