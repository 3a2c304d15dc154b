// Looking up user pages, pins, fault-in and population, on test address
// spaces.
#include "ktest.h"
#include "ktest_mm.h"
#include <telvo/mman.h>
#include <telvo/rmap.h>
#include <telvo/gfp.h>
#include <telvo/highmem.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <asm/uaccess.h>

namespace {

constexpr unsigned long AT = 0x30000000;

unsigned long map_anon_at(unsigned long addr, unsigned long pages, unsigned long prot = PROT_READ | PROT_WRITE)
{
	return vm_mmap_pgoff(nullptr, addr, pages * PAGE_SIZE, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
}

long anon_count(struct mm_struct *mm)
{
	sync_mm_rss(mm);
	return get_mm_counter(mm, MM_ANONPAGES);
}

// A one-page "file" whose page the kernel supplies.
struct page *file_pages[2];
const struct vm_special_mapping file_like = { .name = "[ktest-file]", .pages = file_pages };

struct vm_area_struct *map_file_like(struct mm_struct *mm, unsigned long addr, unsigned long flags)
	__no_thread_safety_analysis
{
	down_write(&mm->mmap_lock);
	struct vm_area_struct *vma = _install_special_mapping(mm, addr, PAGE_SIZE, flags, &file_like);
	up_write(&mm->mmap_lock);
	return IS_ERR(vma) ? nullptr : vma;
}

long remote_get(struct mm_struct *mm, unsigned long addr, unsigned int flags, struct page **page)
	__no_thread_safety_analysis
{
	down_read(&mm->mmap_lock);
	long ret = get_user_pages_remote(mm, addr, 1, flags, page, nullptr, nullptr);
	up_read(&mm->mmap_lock);
	return ret;
}

void forced_writes(struct ktest *test, struct mm_struct *mm)
{
	struct page *page = nullptr;

	file_pages[0] = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KASSERT_TRUE(file_pages[0]);
	file_pages[1] = nullptr;
	((u32 *)page_address(file_pages[0]))[0] = 0xf11e;

	KASSERT_TRUE(map_file_like(mm, AT, VM_READ | VM_MAYREAD | VM_MAYWRITE));
	KASSERT_TRUE(map_file_like(mm, AT + 2 * PAGE_SIZE, VM_READ | VM_MAYREAD | VM_SHARED | VM_MAYSHARE));

	// Without force a read-only mapping refuses writers.
	KEXPECT_EQ(remote_get(mm, AT, FOLL_WRITE, &page), -EFAULT);
	// A forced write breaks out a private copy and hands that back.
	KEXPECT_EQ(remote_get(mm, AT, FOLL_WRITE | FOLL_FORCE, &page), 1);
	KASSERT_TRUE(page);
	KEXPECT_NE(page, file_pages[0]);
	KEXPECT_TRUE(PageAnon(page));
	KEXPECT_TRUE(PageAnonExclusive(page));
	u32 *words = (u32 *)kmap(page);
	KEXPECT_EQ(words[0], 0xf11eu);
	words[1] = 0xbeef;
	kunmap(page);
	put_page(page);
	// The mapping itself stays read-only; the file's page is untouched.
	KEXPECT_TRUE(pte_of(mm, AT) & L_PTE_RDONLY);
	KEXPECT_EQ(((u32 *)page_address(file_pages[0]))[1], 0u);
	u32 v = 0;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(AT + 4)), 0);
	KEXPECT_EQ(v, 0xbeefu);
	// A second forced write finds the copy without another fault.
	struct page *again = nullptr;
	KEXPECT_EQ(remote_get(mm, AT, FOLL_WRITE | FOLL_FORCE, &again), 1);
	KEXPECT_EQ(again, page);
	if (again)
		put_page(again);

	// A shared mapping without write permission never gets written.
	KEXPECT_EQ(remote_get(mm, AT + 2 * PAGE_SIZE, FOLL_WRITE | FOLL_FORCE, &page), -EFAULT);
	// Reading it hands out the file's own page.
	KEXPECT_EQ(remote_get(mm, AT + 2 * PAGE_SIZE, 0, &page), 1);
	KEXPECT_EQ(page, file_pages[0]);
	put_page(page);

	KEXPECT_EQ(vm_munmap(AT, 4 * PAGE_SIZE), 0);
	__free_page(file_pages[0]);
}

KTEST(gup, forced_write_copies_a_private_page_and_refuses_a_shared_one)
{
	run_in_new_mm(test, forced_writes);
}

void holes(struct ktest *test, struct mm_struct *mm)
{
	struct page *pages[3] = {};

	KASSERT_EQ(map_anon_at(AT, 2), AT);
	KEXPECT_EQ(get_user_pages_unlocked(AT, 3, pages, FOLL_WRITE), 2);
	KEXPECT_TRUE(pages[0] && pages[1]);
	KEXPECT_EQ(pages[2], nullptr);
	for (int i = 0; i < 2; i++)
		if (pages[i])
			put_page(pages[i]);
	KEXPECT_EQ(anon_count(mm), 2);
	// A first page without a mapping: the error.
	KEXPECT_EQ(get_user_pages_unlocked(AT + 2 * PAGE_SIZE, 1, pages, 0), -EFAULT);
	// Flag misuse.
	KEXPECT_EQ(get_user_pages_fast(AT, 1, FOLL_PIN, pages), -EINVAL);
	KEXPECT_EQ(pin_user_pages_fast(AT, 1, FOLL_GET, pages), -EINVAL);
	KEXPECT_EQ(get_user_pages_fast_only(AT, 1, 0, pages), 0);
	KEXPECT_EQ(pin_user_pages_fast_only(AT, 1, 0, pages), 0);
	// Beyond user space.
	KEXPECT_EQ(get_user_pages_fast(TASK_SIZE - PAGE_SIZE, 2, 0, pages), -EFAULT);
	// No fault allowed: a missing page ends the walk.
	KASSERT_EQ(map_anon_at(AT + 4 * PAGE_SIZE, 1), AT + 4 * PAGE_SIZE);
	KEXPECT_EQ(get_user_pages_fast(AT + 4 * PAGE_SIZE, 1, FOLL_NOFAULT, pages), -EFAULT);
}

KTEST(gup, walk_stops_at_a_hole_and_checks_its_flags)
{
	run_in_new_mm(test, holes);
}

void dump_pages(struct ktest *test, struct mm_struct *mm)
{
	KASSERT_EQ(map_anon_at(AT, 1), AT);
	// A hole reads as zeroes: nothing is allocated for it.
	KEXPECT_EQ(get_dump_page(AT), nullptr);
	KEXPECT_EQ(anon_count(mm), 0);
	KEXPECT_EQ(pte_of(mm, AT), 0u);

	KEXPECT_EQ(put_user_value((u32)3, (u32 __user *)AT), 0);
	struct page *page = get_dump_page(AT);
	KEXPECT_TRUE(page);
	if (page) {
		KEXPECT_EQ(page_to_pfn(page), pte_pfn(pte_of(mm, AT)));
		put_page(page);
	}
	KEXPECT_EQ(get_dump_page(AT + PAGE_SIZE), nullptr);
}

KTEST(gup, dump_page_of_untouched_memory_allocates_nothing)
{
	run_in_new_mm(test, dump_pages);
}

void pin_ledger(struct ktest *test, struct mm_struct *mm)
{
	struct page *pages[8] = {};

	KASSERT_EQ(map_anon_at(AT, 2), AT);
	KEXPECT_EQ(put_user_value((u32)1, (u32 __user *)AT), 0);
	struct page *page = pfn_to_page(pte_pfn(pte_of(mm, AT)));
	int before = page_ref_count(page);

	KEXPECT_FALSE(test_bit(MMF_HAS_PINNED, &mm->flags));
	KEXPECT_EQ(pin_user_pages_fast(AT, 1, FOLL_WRITE, &pages[0]), 1);
	KEXPECT_EQ(pin_user_pages_fast(AT, 1, 0, &pages[1]), 1);
	KEXPECT_TRUE(test_bit(MMF_HAS_PINNED, &mm->flags));
	KEXPECT_EQ(pages[0], page);
	KEXPECT_EQ(page_ref_count(page), before + 2 * GUP_PIN_COUNTING_BIAS);
	KEXPECT_TRUE(folio_maybe_dma_pinned(page_folio(page)));
	unpin_user_pages(pages, 2);
	KEXPECT_EQ(page_ref_count(page), before);

	// The zero page behind an untouched read is never counted.
	struct page *zero = pfn_to_page(zero_pfn);
	int zero_before = page_ref_count(zero);
	u32 v;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(AT + PAGE_SIZE)), 0);
	KEXPECT_EQ(pin_user_pages_fast(AT + PAGE_SIZE, 1, 0, &pages[0]), 1);
	KEXPECT_EQ(pages[0], zero);
	KEXPECT_EQ(page_ref_count(zero), zero_before);
	unpin_user_page(zero);
	KEXPECT_EQ(page_ref_count(zero), zero_before);

	// Eight entries of one compound folio go back in one run.
	struct page *head = alloc_pages(GFP_KERNEL | __GFP_COMP, 3);
	KASSERT_TRUE(head);
	struct folio *folio = page_folio(head);
	for (int i = 0; i < 8; i++) {
		pages[i] = head + i;
		KEXPECT_TRUE(try_grab_page(pages[i], FOLL_PIN));
	}
	KEXPECT_EQ(atomic_read(&folio->_pincount), 8);
	KEXPECT_EQ(folio_ref_count(folio), 9);
	unpin_user_pages(pages, 8);
	KEXPECT_EQ(atomic_read(&folio->_pincount), 0);
	KEXPECT_EQ(folio_ref_count(folio), 1);

	// An error code passed as a count warns and releases nothing.
	KEXPECT_TRUE(try_grab_page(pages[0], FOLL_PIN));
	unpin_user_pages(pages, (unsigned long)-14L);
	KEXPECT_EQ(atomic_read(&folio->_pincount), 1);
	unpin_user_page(pages[0]);
	__free_pages(head, 3);
}

KTEST(gup, pins_count_1024_per_page_and_never_the_zero_page)
{
	run_in_new_mm(test, pin_ledger);
}

void fault_in(struct ktest *test, struct mm_struct *mm)
{
	KASSERT_EQ(map_anon_at(AT, 1), AT);
	KEXPECT_EQ(put_user_value((u32)0xffffffff, (u32 __user *)(AT + 100)), 0);

	// The second page is missing: what lies beyond the first page remains.
	KEXPECT_EQ(fault_in_writeable((char __user *)(AT + 100), 2 * PAGE_SIZE), PAGE_SIZE + 100);
	u32 v = 1;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(AT + 100)), 0);
	KEXPECT_EQ(v, 0xffffff00u);
	KEXPECT_EQ(fault_in_writeable((char __user *)AT, PAGE_SIZE), 0u);
	KEXPECT_EQ(fault_in_writeable((char __user *)(AT + PAGE_SIZE), 64), 64u);
	KEXPECT_EQ(fault_in_writeable((char __user *)(AT + PAGE_SIZE), 0), 0u);
	KEXPECT_EQ(fault_in_writeable((char __user *)(TASK_SIZE - 8), 16), 16u);
	KEXPECT_EQ(fault_in_readable((const char __user *)(AT + 8), 2 * PAGE_SIZE), PAGE_SIZE + 8);
	KEXPECT_EQ(fault_in_readable((const char __user *)(AT + PAGE_SIZE), 0), 0u);

	// The safe form stores nothing and needs a writable mapping.
	KASSERT_EQ(map_anon_at(AT + 2 * PAGE_SIZE, 2, PROT_READ), AT + 2 * PAGE_SIZE);
	KEXPECT_EQ(fault_in_safe_writeable((const char __user *)(AT + 2 * PAGE_SIZE), 8), 8u);
	KEXPECT_EQ(fault_in_safe_writeable((const char __user *)(AT + 8), PAGE_SIZE - 8), 0u);
	KEXPECT_EQ(fault_in_safe_writeable((const char __user *)(AT + 8), PAGE_SIZE), PAGE_SIZE - (PAGE_SIZE - 8));
}

KTEST(gup, fault_in_reports_the_bytes_it_could_not_reach)
{
	run_in_new_mm(test, fault_in);
}

void populate(struct ktest *test, struct mm_struct *mm) __no_thread_safety_analysis
{
	KASSERT_EQ(map_anon_at(AT, 2), AT);
	KASSERT_EQ(map_anon_at(AT + 3 * PAGE_SIZE, 2), AT + 3 * PAGE_SIZE);
	KEXPECT_EQ(__mm_populate(AT, 5 * PAGE_SIZE, 0), 0);
	KEXPECT_EQ(anon_count(mm), 4);
	KEXPECT_FALSE(pte_of(mm, AT + 4 * PAGE_SIZE) & L_PTE_RDONLY);

	// Lock-on-fault memory is left alone but reported as done.
	KASSERT_EQ(map_anon_at(AT + 8 * PAGE_SIZE, 2), AT + 8 * PAGE_SIZE);
	down_read(&mm->mmap_lock);
	struct vm_area_struct *vma = find_vma(mm, AT + 8 * PAGE_SIZE);
	vma->vm_flags |= VM_LOCKONFAULT;
	KEXPECT_EQ(populate_vma_page_range(vma, vma->vm_start, vma->vm_end, nullptr), 2);
	vma->vm_flags &= ~VM_LOCKONFAULT;
	up_read(&mm->mmap_lock);
	KEXPECT_EQ(anon_count(mm), 4);

	// A mapping without access fails population unless errors are ignored.
	KASSERT_EQ(map_anon_at(AT + 12 * PAGE_SIZE, 1, PROT_NONE), AT + 12 * PAGE_SIZE);
	KEXPECT_EQ(__mm_populate(AT + 11 * PAGE_SIZE, 2 * PAGE_SIZE, 0), -EFAULT);
	KEXPECT_EQ(__mm_populate(AT + 11 * PAGE_SIZE, 2 * PAGE_SIZE, 1), 0);
	down_read(&mm->mmap_lock);
	vma = find_vma(mm, AT + 12 * PAGE_SIZE);
	KEXPECT_EQ(faultin_vma_page_range(vma, vma->vm_start, vma->vm_end, false, nullptr), -EINVAL);
	up_read(&mm->mmap_lock);

	// mmap with MAP_POPULATE faults everything in before it returns.
	long before = anon_count(mm);
	unsigned long at = vm_mmap_pgoff(nullptr, AT + 16 * PAGE_SIZE, 3 * PAGE_SIZE, PROT_READ | PROT_WRITE,
					 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_POPULATE, 0);
	KEXPECT_EQ(at, AT + 16 * PAGE_SIZE);
	KEXPECT_EQ(anon_count(mm), before + 3);
}

KTEST(gup, populate_skips_holes_and_lock_on_fault_memory)
{
	run_in_new_mm(test, populate);
}

void remote_access(struct ktest *test, struct mm_struct *mm)
{
	char buf[32], back[32] = {};

	KASSERT_EQ(map_anon_at(AT, 2), AT);
	for (int i = 0; i < 32; i++)
		buf[i] = (char)('a' + i % 26);
	// Across a page boundary, both ways.
	KEXPECT_EQ(access_remote_vm(mm, AT + PAGE_SIZE - 10, buf, 32, FOLL_WRITE), 32);
	KEXPECT_EQ(access_remote_vm(mm, AT + PAGE_SIZE - 10, back, 32, 0), 32);
	KEXPECT_EQ(memcmp(buf, back, 32), 0);
	u32 v = 0;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(AT + PAGE_SIZE - 10)), 0);
	KEXPECT_EQ(v, 0x64636261u);
	// Stops where the memory ends.
	KEXPECT_EQ(access_remote_vm(mm, AT + 2 * PAGE_SIZE - 8, back, 32, 0), 8);
	KEXPECT_EQ(access_remote_vm(mm, AT + 4 * PAGE_SIZE, back, 32, 0), 0);
	// A kernel thread's borrowed address space is not its own to lend.
	KEXPECT_EQ(access_process_vm(current, AT, back, 4, 0), 0);
}

KTEST(gup, access_remote_vm_copies_page_by_page)
{
	run_in_new_mm(test, remote_access);
}

} // namespace

namespace {

int cmdline_of_self(char *buf, int len)
{
	// get_task_mm lends no kernel thread's address space: pose as a process for the call.
	current->flags &= ~TASKF_KTHREAD;
	int ret = get_cmdline(current, buf, len);
	current->flags |= TASKF_KTHREAD;
	return ret;
}

void cmdline(struct ktest *test, struct mm_struct *mm)
{
	static const char args[] = "prog\0arg", rewritten[] = "prog arg!", env[] = "A=1";
	char buf[64];

	KASSERT_EQ(map_anon_at(AT, 1), AT);
	KEXPECT_EQ(cmdline_of_self(buf, sizeof(buf)), 0);
	KEXPECT_EQ(access_remote_vm(mm, AT, (void *)args, sizeof(args), FOLL_WRITE), (int)sizeof(args));
	KEXPECT_EQ(access_remote_vm(mm, AT + 64, (void *)env, sizeof(env), FOLL_WRITE), (int)sizeof(env));
	mm->arg_start = AT;
	mm->arg_end = AT + sizeof(args);
	mm->env_start = AT + 64;
	mm->env_end = AT + 64 + sizeof(env);

	KEXPECT_EQ(cmdline_of_self(buf, sizeof(buf)), (int)sizeof(args));
	KEXPECT_EQ(memcmp(buf, args, sizeof(args)), 0);
	KEXPECT_EQ(cmdline_of_self(buf, 6), 6);

	// Arguments rewritten without their final 0 run on into the environment.
	KEXPECT_EQ(access_remote_vm(mm, AT, (void *)rewritten, sizeof(rewritten) - 1, FOLL_WRITE),
		   (int)sizeof(rewritten) - 1);
	mm->arg_end = AT + sizeof(rewritten) - 1;
	memset(buf, 0x7f, sizeof(buf));
	KEXPECT_EQ(cmdline_of_self(buf, sizeof(buf)), 12);
	buf[12] = 0;
	KEXPECT_STREQ(buf, "prog arg!A=1");
	mm->arg_start = mm->arg_end = mm->env_start = mm->env_end = 0;
}

KTEST(gup, get_cmdline_reads_the_argument_area)
{
	run_in_new_mm(test, cmdline);
}

} // namespace
