// The heap break, stacks growing down with their guard gap, and special
// mappings, on test address spaces.
#include "ktest.h"
#include "ktest_mm.h"
#include <telvo/mman.h>
#include <telvo/rmap.h>
#include <telvo/gfp.h>
#include <telvo/highmem.h>
#include <telvo/string.h>
#include <telvo/sched/signal.h>
#include <telvo/errno.h>
#include <asm/uaccess.h>

namespace {

constexpr unsigned long HEAP = 0x00100000;

unsigned long heap_vmas(struct mm_struct *mm)
{
	unsigned long n = 0;
	for (struct vm_area_struct *v = find_vma(mm, HEAP); v && v->vm_start < HEAP + 0x1000000; v = find_vma(mm, v->vm_end))
		n++;
	return n;
}

void brk_decisions(struct ktest *test, struct mm_struct *mm)
{
	struct rlimit saved = current->signal->rlim[RLIMIT_DATA];
	u32 v = 0;

	mm->start_brk = mm->brk = HEAP;
	KEXPECT_EQ(sys_brk(0), (long)HEAP);

	// Growth maps one heap VMA and later growth extends it.
	KEXPECT_EQ(sys_brk(HEAP + 2 * PAGE_SIZE), (long)(HEAP + 2 * PAGE_SIZE));
	KEXPECT_EQ(sys_brk(HEAP + 3 * PAGE_SIZE + 16), (long)(HEAP + 3 * PAGE_SIZE + 16));
	KEXPECT_EQ(heap_vmas(mm), 1ul);
	struct vm_area_struct *vma = find_vma(mm, HEAP);
	KASSERT_TRUE(vma);
	KEXPECT_EQ(vma->vm_start, HEAP);
	KEXPECT_EQ(vma->vm_end, HEAP + 4 * PAGE_SIZE);
	KEXPECT_EQ(put_user_value((u32)0x1234, (u32 __user *)(HEAP + 3 * PAGE_SIZE)), 0);

	// Within the same page only the value changes.
	KEXPECT_EQ(sys_brk(HEAP + 3 * PAGE_SIZE + 100), (long)(HEAP + 3 * PAGE_SIZE + 100));
	KEXPECT_EQ(mm->brk, HEAP + 3 * PAGE_SIZE + 100);
	KEXPECT_EQ(find_vma(mm, HEAP)->vm_end, HEAP + 4 * PAGE_SIZE);

	// Below the start: the old break.
	KEXPECT_EQ(sys_brk(HEAP - PAGE_SIZE), (long)(HEAP + 3 * PAGE_SIZE + 100));

	// The data limit counts the heap.
	current->signal->rlim[RLIMIT_DATA].rlim_cur = 8 * PAGE_SIZE;
	KEXPECT_EQ(sys_brk(HEAP + 9 * PAGE_SIZE), (long)(HEAP + 3 * PAGE_SIZE + 100));
	KEXPECT_EQ(sys_brk(HEAP + 8 * PAGE_SIZE), (long)(HEAP + 8 * PAGE_SIZE));
	current->signal->rlim[RLIMIT_DATA] = saved;

	// Shrinking unmaps the tail.
	KEXPECT_EQ(sys_brk(HEAP + PAGE_SIZE), (long)(HEAP + PAGE_SIZE));
	KEXPECT_EQ(find_vma(mm, HEAP)->vm_end, HEAP + PAGE_SIZE);
	KEXPECT_NE(get_user_value(&v, (u32 __user *)(HEAP + 3 * PAGE_SIZE)), 0);

	// With the heap unmapped behind its back there is nothing to shrink.
	KEXPECT_EQ(vm_munmap(HEAP, PAGE_SIZE), 0);
	KEXPECT_EQ(sys_brk(HEAP), (long)(HEAP + PAGE_SIZE));
}

KTEST(brk_stack, brk_grows_shrinks_and_answers_failures_with_the_old_break)
{
	run_in_new_mm(test, brk_decisions);
}

void brk_guard(struct ktest *test, struct mm_struct *mm)
{
	// A one-page stack, its guard gap starting 8 pages above the heap start.
	unsigned long stack = HEAP + 8 * PAGE_SIZE + stack_guard_gap;
	unsigned long got = vm_mmap_pgoff(nullptr, stack, PAGE_SIZE, PROT_READ | PROT_WRITE,
					  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN, 0);
	KASSERT_EQ(got, stack);

	mm->start_brk = mm->brk = HEAP;
	// One page must stay clear below the gap: 7 pages fit, 8 do not.
	KEXPECT_EQ(sys_brk(HEAP + 8 * PAGE_SIZE), (long)HEAP);
	KEXPECT_EQ(sys_brk(HEAP + 7 * PAGE_SIZE), (long)(HEAP + 7 * PAGE_SIZE));
	KEXPECT_EQ(sys_brk(HEAP + 7 * PAGE_SIZE + 1), (long)(HEAP + 7 * PAGE_SIZE));
}

KTEST(brk_stack, brk_keeps_a_stack_guard_gap_and_a_page_free)
{
	run_in_new_mm(test, brk_guard);
}

void brk_flags(struct ktest *test, struct mm_struct *mm)
{
	KEXPECT_EQ(vm_brk_flags(HEAP, PAGE_SIZE, VM_READ), -EINVAL);
	KEXPECT_EQ(vm_brk_flags(HEAP, 0, 0), 0);
	KEXPECT_EQ(vm_brk_flags(HEAP, ~0UL - 10, 0), -ENOMEM);
	KEXPECT_EQ(find_vma(mm, 0), nullptr);
	KEXPECT_EQ(vm_brk_flags(HEAP, PAGE_SIZE + 1, VM_EXEC), 0);
	struct vm_area_struct *vma = find_vma(mm, HEAP);
	KASSERT_TRUE(vma);
	KEXPECT_EQ(vma->vm_end, HEAP + 2 * PAGE_SIZE);
	KEXPECT_TRUE(vma->vm_flags & VM_EXEC);
	KEXPECT_TRUE(vma->vm_flags & VM_ACCOUNT);
	KEXPECT_EQ(vma->vm_ops, nullptr);
	KEXPECT_EQ(mm->data_vm, 2ul);
	// Below the lowest user address.
	KEXPECT_EQ(vm_brk(0x1000, PAGE_SIZE), -EINVAL);
	// Over an existing mapping: replaced by fresh memory.
	KEXPECT_EQ(put_user_value((u32)5, (u32 __user *)HEAP), 0);
	KEXPECT_EQ(vm_brk(HEAP, PAGE_SIZE), 0);
	u32 v = 1;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)HEAP), 0);
	KEXPECT_EQ(v, 0u);
}

KTEST(brk_stack, vm_brk_flags_checks_flags_and_maps_at_the_address)
{
	run_in_new_mm(test, brk_flags);
}

constexpr unsigned long STACK = 0x40000000;

struct vm_area_struct *map_stack(unsigned long top)
{
	unsigned long got = vm_mmap_pgoff(nullptr, top - PAGE_SIZE, PAGE_SIZE, PROT_READ | PROT_WRITE,
					  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN, 0);
	if (got != top - PAGE_SIZE)
		return nullptr;
	return find_vma(current->mm, top - PAGE_SIZE);
}

int grow(struct mm_struct *mm, unsigned long top, unsigned long addr) __no_thread_safety_analysis
{
	down_write(&mm->mmap_lock);
	struct vm_area_struct *vma = find_vma(mm, top - PAGE_SIZE);
	int ret = vma ? expand_stack_locked(vma, addr) : -ENOENT;
	up_write(&mm->mmap_lock);
	return ret;
}

void stack_growth(struct ktest *test, struct mm_struct *mm)
{
	struct rlimit saved = current->signal->rlim[RLIMIT_STACK];

	KASSERT_TRUE(map_stack(STACK));
	// A touch below the stack grows it.
	KEXPECT_EQ(put_user_value((u32)9, (u32 __user *)(STACK - 3 * PAGE_SIZE + 8)), 0);
	KEXPECT_EQ(find_vma(mm, STACK - PAGE_SIZE)->vm_start, STACK - 3 * PAGE_SIZE);
	KEXPECT_EQ(mm->stack_vm, 3ul);

	// The size limit: 16 pages.
	current->signal->rlim[RLIMIT_STACK].rlim_cur = 16 * PAGE_SIZE;
	KEXPECT_EQ(grow(mm, STACK, STACK - 17 * PAGE_SIZE), -ENOMEM);
	KEXPECT_EQ(grow(mm, STACK, STACK - 16 * PAGE_SIZE), 0);
	current->signal->rlim[RLIMIT_STACK] = saved;

	// Not a stack.
	unsigned long plain = vm_mmap_pgoff(nullptr, 0x50000000, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
	KASSERT_EQ(plain, 0x50000000ul);
	down_write(&mm->mmap_lock);
	KEXPECT_EQ(expand_stack_locked(find_vma(mm, plain), plain - PAGE_SIZE), -EINVAL);
	KEXPECT_EQ(expand_downwards(find_vma(mm, plain), plain - PAGE_SIZE), -EFAULT);
	up_write(&mm->mmap_lock);
}

KTEST(brk_stack, stacks_grow_on_faults_up_to_their_limit)
{
	run_in_new_mm(test, stack_growth);
}

void guard_gap(struct ktest *test, struct mm_struct *mm)
{
	constexpr unsigned long TOP = 0x48000000;
	unsigned long below = TOP - 4 * PAGE_SIZE - stack_guard_gap;

	KASSERT_TRUE(map_stack(TOP));
	// An accessible mapping ending exactly a gap below the wanted start.
	KASSERT_EQ(vm_mmap_pgoff(nullptr, below - PAGE_SIZE, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
				 0),
		   below - PAGE_SIZE);
	KEXPECT_EQ(grow(mm, TOP, below + stack_guard_gap - PAGE_SIZE), -ENOMEM);
	KEXPECT_EQ(grow(mm, TOP, below + stack_guard_gap), 0);

	// A PROT_NONE neighbour does not count, but is never grown over.
	KEXPECT_EQ(vm_munmap(below - PAGE_SIZE, PAGE_SIZE), 0);
	KASSERT_EQ(vm_mmap_pgoff(nullptr, below - PAGE_SIZE, PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
				 0),
		   below - PAGE_SIZE);
	KEXPECT_EQ(grow(mm, TOP, below), 0);
	KEXPECT_EQ(grow(mm, TOP, below - PAGE_SIZE), -ENOMEM);
	KEXPECT_EQ(find_vma(mm, below - PAGE_SIZE)->vm_end, below);
}

KTEST(brk_stack, stack_guard_gap_against_accessible_neighbours_only)
{
	run_in_new_mm(test, guard_gap);
}

KTEST(brk_stack, stack_guard_gap_option_needs_the_whole_text)
{
	unsigned long saved = stack_guard_gap;
	char one[] = "1", bad[] = "1x", big[] = "300";

	KEXPECT_EQ(cmdline_parse_stack_guard_gap(one), 1);
	KEXPECT_EQ(stack_guard_gap, PAGE_SIZE);
	KEXPECT_EQ(cmdline_parse_stack_guard_gap(bad), 1);
	KEXPECT_EQ(stack_guard_gap, PAGE_SIZE);
	KEXPECT_EQ(cmdline_parse_stack_guard_gap(big), 1);
	KEXPECT_EQ(stack_guard_gap, 300 * PAGE_SIZE);
	stack_guard_gap = saved;
}

struct page *special_pages[3];
vm_fault_t last_fault;

const struct vm_special_mapping test_mapping = {
	.name = "[ktest]",
	.pages = special_pages,
};

void special_mapping(struct ktest *test, struct mm_struct *mm) __no_thread_safety_analysis
{
	constexpr unsigned long AT = 0x30000000;
	u32 v = 0;

	for (int i = 0; i < 2; i++) {
		special_pages[i] = alloc_page(GFP_KERNEL | __GFP_ZERO);
		KASSERT_TRUE(special_pages[i]);
		u32 *p = (u32 *)kmap(special_pages[i]);
		p[0] = 0xa0 + (u32)i;
		kunmap(special_pages[i]);
	}
	special_pages[2] = nullptr;

	down_write(&mm->mmap_lock);
	struct vm_area_struct *vma =
		_install_special_mapping(mm, AT, 3 * PAGE_SIZE, VM_READ | VM_MAYREAD | VM_LOCKED, &test_mapping);
	up_write(&mm->mmap_lock);
	KASSERT_TRUE(!IS_ERR(vma));
	KEXPECT_TRUE(vma_is_special_mapping(vma, &test_mapping));
	KEXPECT_FALSE(vma->vm_flags & VM_LOCKED);
	KEXPECT_TRUE(vma->vm_flags & VM_DONTEXPAND);
	KEXPECT_STREQ(vma->vm_ops->name(vma), "[ktest]");

	KEXPECT_EQ(get_user_value(&v, (u32 __user *)AT), 0);
	KEXPECT_EQ(v, 0xa0u);
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(AT + PAGE_SIZE)), 0);
	KEXPECT_EQ(v, 0xa1u);
	// Past the page array: a bus error.
	down_read(&mm->mmap_lock);
	last_fault = handle_mm_fault(vma, AT + 2 * PAGE_SIZE, 0, nullptr);
	up_read(&mm->mmap_lock);
	KEXPECT_EQ(last_fault, (vm_fault_t)VM_FAULT_SIGBUS);
	KEXPECT_NE(get_user_value(&v, (u32 __user *)(AT + 2 * PAGE_SIZE)), 0);

	// Never split; a second mapping over it is refused.
	KEXPECT_EQ(vm_munmap(AT + PAGE_SIZE, PAGE_SIZE), -EINVAL);
	KEXPECT_EQ(find_vma(mm, AT)->vm_end, AT + 3 * PAGE_SIZE);
	down_write(&mm->mmap_lock);
	KEXPECT_EQ(PTR_ERR(_install_special_mapping(mm, AT + PAGE_SIZE, PAGE_SIZE, VM_READ, &test_mapping)), -ENOMEM);
	up_write(&mm->mmap_lock);
	// Whole, it goes.
	KEXPECT_EQ(vm_munmap(AT, 3 * PAGE_SIZE), 0);
	for (int i = 0; i < 2; i++)
		__free_page(special_pages[i]);
}

KTEST(brk_stack, special_mapping_serves_its_pages_then_bus_errors_and_never_splits)
{
	run_in_new_mm(test, special_mapping);
}

} // namespace

namespace {

void remap_checks(struct ktest *test, struct mm_struct *mm)
{
	KASSERT_EQ(vm_mmap_pgoff(nullptr, HEAP, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE,
				 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0),
		   HEAP);
	KEXPECT_EQ(sys_remap_file_pages(HEAP, PAGE_SIZE, PROT_READ, 0, 0), -EINVAL);
	// A private mapping, an empty range, a wrapping offset.
	KEXPECT_EQ(sys_remap_file_pages(HEAP, PAGE_SIZE, 0, 0, 0), -EINVAL);
	KEXPECT_EQ(sys_remap_file_pages(HEAP, PAGE_SIZE - 1, 0, 0, 0), -EINVAL);
	KEXPECT_EQ(sys_remap_file_pages(HEAP, PAGE_SIZE, 0, ~0UL, 0), -EINVAL);
	KEXPECT_EQ(sys_remap_file_pages(HEAP + 8 * PAGE_SIZE, PAGE_SIZE, 0, 0, 0), -EINVAL);
}

KTEST(brk_stack, remap_file_pages_refuses_prot_and_private_mappings)
{
	run_in_new_mm(test, remap_checks);
}

} // namespace
