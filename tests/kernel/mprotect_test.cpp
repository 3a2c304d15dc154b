// Protection changes on test address spaces.
#include "ktest.h"
#include "ktest_mm.h"
#include <telvo/mman.h>
#include <telvo/rmap.h>
#include <telvo/gfp.h>
#include <telvo/errno.h>
#include <asm/uaccess.h>

namespace {

constexpr unsigned long AT = 0x30000000;
constexpr unsigned long PROT_GROWSDOWN = 0x01000000;
constexpr unsigned long PROT_GROWSUP = 0x02000000;

unsigned long map_at(unsigned long addr, unsigned long pages, unsigned long prot, unsigned long extra = 0)
{
	return vm_mmap_pgoff(nullptr, addr, pages * PAGE_SIZE, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | extra, 0);
}

long anon_count(struct mm_struct *mm)
{
	sync_mm_rss(mm);
	return get_mm_counter(mm, MM_ANONPAGES);
}

void read_only_then_back(struct ktest *test, struct mm_struct *mm)
{
	KASSERT_EQ(map_at(AT, 3, PROT_READ | PROT_WRITE), AT);
	for (unsigned long i = 0; i < 3; i++)
		KEXPECT_EQ(put_user_value((u32)i, (u32 __user *)(AT + i * PAGE_SIZE)), 0);
	int count = mm->map_count;

	// The middle page alone: two splits.
	KEXPECT_EQ(sys_mprotect(AT + PAGE_SIZE, PAGE_SIZE, PROT_READ), 0);
	KEXPECT_EQ(mm->map_count, count + 2);
	KEXPECT_TRUE(pte_of(mm, AT + PAGE_SIZE) & L_PTE_RDONLY);
	KEXPECT_FALSE(pte_of(mm, AT) & L_PTE_RDONLY);
	KEXPECT_NE(put_user_value((u32)9, (u32 __user *)(AT + PAGE_SIZE)), 0);
	u32 v = 7;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(AT + PAGE_SIZE)), 0);
	KEXPECT_EQ(v, 1u);

	// Back again: one VMA, and the dirty exclusive page is writable at once.
	KEXPECT_EQ(sys_mprotect(AT + PAGE_SIZE, PAGE_SIZE, PROT_READ | PROT_WRITE), 0);
	KEXPECT_EQ(mm->map_count, count);
	KEXPECT_FALSE(pte_of(mm, AT + PAGE_SIZE) & L_PTE_RDONLY);
	KEXPECT_EQ(put_user_value((u32)9, (u32 __user *)(AT + PAGE_SIZE)), 0);

	// PROT_NONE: not even readable, but the page stays.
	KEXPECT_EQ(sys_mprotect(AT, PAGE_SIZE, PROT_NONE), 0);
	KEXPECT_NE(get_user_value(&v, (u32 __user *)AT), 0);
	KEXPECT_EQ(sys_mprotect(AT, PAGE_SIZE, PROT_READ), 0);
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)AT), 0);
	KEXPECT_EQ(v, 0u);
}

KTEST(mprotect, middle_of_a_mapping_splits_changes_and_merges_back)
{
	run_in_new_mm(test, read_only_then_back);
}

void arguments(struct ktest *test, struct mm_struct *mm)
{
	KASSERT_EQ(map_at(AT, 2, PROT_READ | PROT_WRITE), AT);
	KASSERT_EQ(map_at(AT + 3 * PAGE_SIZE, 1, PROT_READ | PROT_WRITE), AT + 3 * PAGE_SIZE);

	static const struct {
		unsigned long start, len, prot;
		long err;
	} cases[] = {
		{ 0x70000000, 0, PROT_READ, 0 },
		{ AT + 1, PAGE_SIZE, PROT_READ, -EINVAL },
		{ AT, PAGE_SIZE, 0x10, -EINVAL },
		{ AT, PAGE_SIZE, PROT_READ | 0x8, 0 },
		{ AT, PAGE_SIZE, PROT_READ | PROT_GROWSUP, -EINVAL },
		{ AT, PAGE_SIZE, PROT_READ | PROT_GROWSDOWN, -EINVAL },
		{ AT, PAGE_SIZE, PROT_READ | PROT_GROWSDOWN | PROT_GROWSUP, -EINVAL },
		{ AT, ~0UL - PAGE_SIZE, PROT_READ, -ENOMEM },
		{ 0x70000000, PAGE_SIZE, PROT_READ, -ENOMEM },
		{ AT - PAGE_SIZE, 2 * PAGE_SIZE, PROT_READ, -ENOMEM },
	};
	for (const auto &c : cases)
		KEXPECT_EQ(sys_mprotect(c.start, c.len, c.prot), c.err);

	// Over a hole: what lies before it is changed already.
	KEXPECT_EQ(sys_mprotect(AT, 4 * PAGE_SIZE, PROT_READ), -ENOMEM);
	KEXPECT_EQ(find_vma(mm, AT)->vm_flags & VM_ACCESS_FLAGS, VM_READ);
	KEXPECT_EQ(find_vma(mm, AT + PAGE_SIZE)->vm_flags & VM_ACCESS_FLAGS, VM_READ);
	KEXPECT_EQ(find_vma(mm, AT + 3 * PAGE_SIZE)->vm_flags & VM_ACCESS_FLAGS, VM_READ | VM_WRITE);
}

KTEST(mprotect, argument_checks_and_a_hole_after_changed_pages)
{
	run_in_new_mm(test, arguments);
}

struct page *pages[2];
const struct vm_special_mapping read_only = { .name = "[ktest-ro]", .pages = pages };

void permissions(struct ktest *test, struct mm_struct *mm) __no_thread_safety_analysis
{
	pages[0] = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KASSERT_TRUE(pages[0]);
	down_write(&mm->mmap_lock);
	struct vm_area_struct *vma = _install_special_mapping(mm, AT, 2 * PAGE_SIZE,
							      VM_READ | VM_MAYREAD | VM_SHARED | VM_MAYSHARE, &read_only);
	up_write(&mm->mmap_lock);
	KASSERT_TRUE(!IS_ERR(vma));
	// No permission to write, nor to execute.
	KEXPECT_EQ(sys_mprotect(AT, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE), -EACCES);
	KEXPECT_EQ(sys_mprotect(AT, 2 * PAGE_SIZE, PROT_EXEC), -EACCES);
	// Never split.
	KEXPECT_EQ(sys_mprotect(AT, PAGE_SIZE, PROT_NONE), -EINVAL);

	// Read implies exec only where exec is permitted.
	unsigned int saved = current->personality;
	current->personality |= 0x0400000;
	KEXPECT_EQ(sys_mprotect(AT, 2 * PAGE_SIZE, PROT_READ), 0);
	KEXPECT_FALSE(find_vma(mm, AT)->vm_flags & VM_EXEC);
	KASSERT_EQ(map_at(AT + 4 * PAGE_SIZE, 1, PROT_NONE), AT + 4 * PAGE_SIZE);
	KEXPECT_EQ(sys_mprotect(AT + 4 * PAGE_SIZE, PAGE_SIZE, PROT_READ), 0);
	KEXPECT_TRUE(find_vma(mm, AT + 4 * PAGE_SIZE)->vm_flags & VM_EXEC);
	current->personality = saved;

	KEXPECT_EQ(vm_munmap(AT, 2 * PAGE_SIZE), 0);
	__free_page(pages[0]);
}

KTEST(mprotect, permissions_splits_and_read_implies_exec)
{
	run_in_new_mm(test, permissions);
}

void accounting(struct ktest *test, struct mm_struct *mm)
{
	KASSERT_EQ(map_at(AT, 4, PROT_READ), AT);
	KEXPECT_FALSE(find_vma(mm, AT)->vm_flags & VM_ACCOUNT);
	KEXPECT_EQ(mm->data_vm, 0ul);
	// Writable private memory is charged once and stays charged.
	KEXPECT_EQ(sys_mprotect(AT, 4 * PAGE_SIZE, PROT_READ | PROT_WRITE), 0);
	KEXPECT_TRUE(find_vma(mm, AT)->vm_flags & VM_ACCOUNT);
	KEXPECT_EQ(mm->data_vm, 4ul);
	KEXPECT_EQ(sys_mprotect(AT, 4 * PAGE_SIZE, PROT_READ), 0);
	KEXPECT_TRUE(find_vma(mm, AT)->vm_flags & VM_ACCOUNT);
	KEXPECT_EQ(mm->data_vm, 0ul);

	// A locked private read-only mapping made writable gets its copies at once.
	unsigned long locked = map_at(AT + 8 * PAGE_SIZE, 3, PROT_READ, MAP_LOCKED);
	KASSERT_EQ(locked, AT + 8 * PAGE_SIZE);
	long before = anon_count(mm);
	KEXPECT_EQ(sys_mprotect(locked, 3 * PAGE_SIZE, PROT_READ | PROT_WRITE), 0);
	KEXPECT_EQ(anon_count(mm), before + 3);
	KEXPECT_FALSE(pte_of(mm, locked + PAGE_SIZE) & L_PTE_RDONLY);
}

KTEST(mprotect, write_access_charges_once_and_locked_memory_is_copied_at_once)
{
	run_in_new_mm(test, accounting);
}

void grows_down(struct ktest *test, struct mm_struct *mm)
{
	constexpr unsigned long TOP = 0x40000000;
	KASSERT_EQ(map_at(TOP - 4 * PAGE_SIZE, 4, PROT_READ | PROT_WRITE, MAP_GROWSDOWN), TOP - 4 * PAGE_SIZE);
	// From the page given down to the start of the stack.
	KEXPECT_EQ(sys_mprotect(TOP - 2 * PAGE_SIZE, PAGE_SIZE, PROT_READ | PROT_GROWSDOWN), 0);
	KEXPECT_EQ(find_vma(mm, TOP - 4 * PAGE_SIZE)->vm_end, TOP - PAGE_SIZE);
	KEXPECT_EQ(find_vma(mm, TOP - 4 * PAGE_SIZE)->vm_flags & VM_ACCESS_FLAGS, VM_READ);
	KEXPECT_EQ(find_vma(mm, TOP - PAGE_SIZE)->vm_flags & VM_ACCESS_FLAGS, VM_READ | VM_WRITE);
}

KTEST(mprotect, growsdown_reaches_the_start_of_the_stack)
{
	run_in_new_mm(test, grows_down);
}

} // namespace
