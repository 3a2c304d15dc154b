// Copying an address space's page tables at fork, on test address spaces:
// the test thread's address space is the parent, dup_mm makes the child.
#include "ktest.h"
#include "ktest_mm.h"
#include <telvo/mman.h>
#include <telvo/rmap.h>
#include <telvo/gfp.h>
#include <telvo/highmem.h>
#include <telvo/swap.h>
#include <telvo/errno.h>
#include <asm/uaccess.h>

namespace {

constexpr unsigned long AT = 0x30000000;

unsigned long map_private(unsigned long addr, unsigned long pages)
{
	return vm_mmap_pgoff(nullptr, addr, pages * PAGE_SIZE, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
}

struct page *page_at(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = pte_of(mm, addr);
	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

u32 first_word(struct page *page)
{
	u32 *p = (u32 *)kmap(page);
	u32 v = p[0];
	kunmap(page);
	return v;
}

void cow_after_fork(struct ktest *test, struct mm_struct *mm)
{
	KASSERT_EQ(map_private(AT, 2), AT);
	KEXPECT_EQ(put_user_value((u32)0x1111, (u32 __user *)AT), 0);
	struct page *page = page_at(mm, AT);
	KASSERT_TRUE(page);
	KEXPECT_TRUE(PageAnonExclusive(page));
	unsigned int seq = mm->write_protect_seq;

	struct mm_struct *child = dup_mm(current, mm);
	KASSERT_TRUE(child);
	// Shared read-only by both, mapped twice, no longer exclusive.
	pte_t ppte = pte_of(mm, AT), cpte = pte_of(child, AT);
	KEXPECT_EQ(pte_pfn(ppte), pte_pfn(cpte));
	KEXPECT_TRUE(ppte & L_PTE_RDONLY);
	KEXPECT_TRUE(cpte & L_PTE_RDONLY);
	KEXPECT_FALSE(cpte & L_PTE_YOUNG);
	KEXPECT_FALSE(PageAnonExclusive(page));
	KEXPECT_EQ(atomic_read(&page->_mapcount), 1);
	// The copy counts straight into the child (the cached deltas are the parent's).
	KEXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), 1);
	// The untouched page stays untouched in the child.
	KEXPECT_EQ(pte_of(child, AT + PAGE_SIZE), 0u);
	// Even: entered and left once.
	KEXPECT_EQ(mm->write_protect_seq, seq + 2);

	// The parent's write breaks the sharing; the child keeps the old value.
	KEXPECT_EQ(put_user_value((u32)0x2222, (u32 __user *)AT), 0);
	struct page *mine = page_at(mm, AT);
	KEXPECT_NE(mine, page);
	KEXPECT_EQ(page_at(child, AT), page);
	KEXPECT_EQ(first_word(page), 0x1111u);
	KEXPECT_EQ(atomic_read(&page->_mapcount), 0);
	mmput(child);
}

KTEST(fork_copy, private_anonymous_page_is_shared_read_only_until_written)
{
	run_in_new_mm(test, cow_after_fork);
}

void pinned_copy(struct ktest *test, struct mm_struct *mm)
{
	struct page *pinned = nullptr;

	KASSERT_EQ(map_private(AT, 1), AT);
	KEXPECT_EQ(put_user_value((u32)0x5151, (u32 __user *)AT), 0);
	KASSERT_EQ(pin_user_pages_fast(AT, 1, FOLL_WRITE, &pinned), 1);

	struct mm_struct *child = dup_mm(current, mm);
	KASSERT_TRUE(child);
	// The parent keeps its page writable and exclusive; the child has a copy.
	pte_t ppte = pte_of(mm, AT), cpte = pte_of(child, AT);
	KEXPECT_EQ(pfn_to_page(pte_pfn(ppte)), pinned);
	KEXPECT_FALSE(ppte & L_PTE_RDONLY);
	KEXPECT_TRUE(PageAnonExclusive(pinned));
	KEXPECT_NE(pte_pfn(cpte), pte_pfn(ppte));
	KEXPECT_FALSE(cpte & L_PTE_RDONLY);
	KEXPECT_TRUE(cpte & L_PTE_DIRTY);
	struct page *copy = pfn_to_page(pte_pfn(cpte));
	KEXPECT_EQ(first_word(copy), 0x5151u);
	KEXPECT_TRUE(PageAnon(copy));
	unpin_user_page(pinned);
	mmput(child);
}

KTEST(fork_copy, possibly_pinned_page_is_copied_for_the_child_at_once)
{
	run_in_new_mm(test, pinned_copy);
}

struct page *file_pages[2];
const struct vm_special_mapping file_like = { .name = "[ktest-file]", .pages = file_pages };

void file_not_copied(struct ktest *test, struct mm_struct *mm) __no_thread_safety_analysis
{
	file_pages[0] = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KASSERT_TRUE(file_pages[0]);
	down_write(&mm->mmap_lock);
	struct vm_area_struct *vma =
		_install_special_mapping(mm, AT, PAGE_SIZE, VM_READ | VM_MAYREAD | VM_MAYWRITE, &file_like);
	up_write(&mm->mmap_lock);
	KASSERT_TRUE(!IS_ERR(vma));
	u32 v;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)AT), 0);
	KEXPECT_NE(pte_of(mm, AT), 0u);

	// Faults fill such a mapping correctly: the child starts empty.
	struct mm_struct *child = dup_mm(current, mm);
	KASSERT_TRUE(child);
	KEXPECT_EQ(pte_of(child, AT), 0u);
	KEXPECT_TRUE(find_vma(child, AT) != nullptr);
	mmput(child);
	KEXPECT_EQ(vm_munmap(AT, PAGE_SIZE), 0);
	__free_page(file_pages[0]);
}

KTEST(fork_copy, private_file_mapping_without_anonymous_pages_copies_nothing)
{
	run_in_new_mm(test, file_not_copied);
}

int fail_tables(void) { return 1; }

void table_failure(struct ktest *test, struct mm_struct *mm)
{
	KASSERT_EQ(map_private(AT, 1), AT);
	KEXPECT_EQ(put_user_value((u32)7, (u32 __user *)AT), 0);
	struct page *page = page_at(mm, AT);
	// An LRU batch (of either CPU) holds a reference until drained.
	lru_add_drain_all();
	int refs = page_ref_count(page);

	ktest_copy_pte_fault = fail_tables;
	struct mm_struct *child = dup_mm(current, mm);
	ktest_copy_pte_fault = nullptr;
	KEXPECT_EQ(child, nullptr);
	// The failed child was taken apart again; the parent still works.
	KEXPECT_EQ(page_ref_count(page), refs);
	KEXPECT_EQ(put_user_value((u32)8, (u32 __user *)AT), 0);
	KEXPECT_EQ(first_word(page_at(mm, AT)), 8u);
}

KTEST(fork_copy, child_table_allocation_failure_fails_the_copy)
{
	run_in_new_mm(test, table_failure);
}

void read_pin_unshares(struct ktest *test, struct mm_struct *mm)
{
	struct page *pinned = nullptr;

	KASSERT_EQ(map_private(AT, 1), AT);
	KEXPECT_EQ(put_user_value((u32)0x77, (u32 __user *)AT), 0);
	struct mm_struct *child = dup_mm(current, mm);
	KASSERT_TRUE(child);
	struct page *shared = page_at(child, AT);
	KEXPECT_EQ(page_at(mm, AT), shared);

	// A read pin must not sit on a page a later write would leave behind.
	KASSERT_EQ(pin_user_pages_fast(AT, 1, 0, &pinned), 1);
	KEXPECT_NE(pinned, shared);
	KEXPECT_TRUE(PageAnonExclusive(pinned));
	KEXPECT_EQ(page_at(mm, AT), pinned);
	KEXPECT_EQ(first_word(pinned), 0x77u);
	KEXPECT_EQ(page_at(child, AT), shared);
	unpin_user_page(pinned);
	mmput(child);
}

KTEST(fork_copy, read_pin_after_fork_unshares_the_page)
{
	run_in_new_mm(test, read_pin_unshares);
}

} // namespace
