/*
 * The address-space layout of user processes: where mmap searches for free
 * ranges, bottom-up from a legacy base or top-down below the stack.
 */
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/random.h>
#include <telvo/errno.h>
#include <asm/pgtable.h>

#define TASK_UNMAPPED_BASE 0x40000000UL
// TODO: the stack top comes with program loading; the user limit stands in.
#define STACK_TOP TASK_SIZE
#define MIN_GAP (128UL << 20)
#define MAX_GAP (STACK_TOP / 6 * 5)

extern "C" {
int mmap_rnd_bits = 8;
int sysctl_legacy_va_layout;
unsigned long arch_mmap_rnd(void);
}

namespace {

inline bool mmap_is_legacy(struct rlimit *rlim_stack)
{
	if (current->personality & 0x0200000)
		return true;
	if (rlim_stack->rlim_cur == RLIM_INFINITY)
		return true;
	return sysctl_legacy_va_layout != 0;
}

unsigned long mmap_base(unsigned long rnd, struct rlimit *rlim_stack)
{
	unsigned long gap = rlim_stack->rlim_cur;
	unsigned long pad = stack_guard_gap;

	if (current->flags & TASKF_RANDOMIZE)
		pad += 0x7ffUL << PAGE_SHIFT;
	if (gap + pad > gap)
		gap += pad;
	if (gap < MIN_GAP && MIN_GAP < MAX_GAP)
		gap = MIN_GAP;
	else if (gap > MAX_GAP)
		gap = MAX_GAP;
	return PAGE_ALIGN(STACK_TOP - gap - rnd);
}

// A free hint is taken as is.
bool hint_fits(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	struct vm_area_struct *vma, *prev;

	if (!addr)
		return false;
	if (TASK_SIZE - len < addr || addr < mmap_min_addr)
		return false;
	vma = find_vma_prev(mm, addr, &prev);
	return (!vma || addr + len <= vm_start_gap(vma)) && (!prev || addr >= prev->vm_end);
}

} // namespace

extern "C" {

unsigned long arch_mmap_rnd(void)
{
	return (get_random_u32() & ((1UL << mmap_rnd_bits) - 1)) << PAGE_SHIFT;
}

void arch_pick_mmap_layout(struct mm_struct *mm, struct rlimit *rlim_stack)
{
	unsigned long random_factor = 0;

	if (current->flags & TASKF_RANDOMIZE)
		random_factor = arch_mmap_rnd();
	if (mmap_is_legacy(rlim_stack)) {
		mm->mmap_base = TASK_UNMAPPED_BASE + random_factor;
		mm->get_unmapped_area = arch_get_unmapped_area;
	} else {
		mm->mmap_base = mmap_base(random_factor, rlim_stack);
		mm->get_unmapped_area = arch_get_unmapped_area_topdown;
	}
}

/*
 * The caches of this processor do not alias, so shared mappings need no
 * colour alignment.
 */
unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	if (flags & MAP_FIXED)
		return addr;
	if (len > TASK_SIZE)
		return -ENOMEM;
	addr = PAGE_ALIGN(addr);
	if (hint_fits(mm, addr, len))
		return addr;
	info.length = len;
	info.low_limit = mm->mmap_base ? mm->mmap_base : TASK_UNMAPPED_BASE;
	info.high_limit = TASK_SIZE;
	return vm_unmapped_area(&info);
}

unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	if (len > TASK_SIZE)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	addr = PAGE_ALIGN(addr);
	if (hint_fits(mm, addr, len))
		return addr;
	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = FIRST_USER_ADDRESS;
	info.high_limit = mm->mmap_base;
	addr = vm_unmapped_area(&info);
	// Below the base is full: fall back to the bottom-up search.
	if (addr & ~PAGE_MASK) {
		info.flags = 0;
		info.low_limit = TASK_UNMAPPED_BASE;
		info.high_limit = TASK_SIZE;
		addr = vm_unmapped_area(&info);
	}
	return addr;
}

} // extern "C"
