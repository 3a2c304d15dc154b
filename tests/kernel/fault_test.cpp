// Page faults, mmap and munmap, run by a kernel thread that adopts a fresh
// address space and touches it through the user-copy routines.
#include "ktest.h"
#include "ktest_mm.h"
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/pgtable.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <telvo/vmstat.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <asm/uaccess.h>
#include <asm/mmu_context.h>

namespace {

long anon_pages(struct mm_struct *mm)
{
	sync_mm_rss(mm);
	return get_mm_counter(mm, MM_ANONPAGES);
}

unsigned long map_anon(unsigned long addr, unsigned long len, unsigned long extra = 0)
{
	return vm_mmap_pgoff(nullptr, addr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra, 0);
}

void read_then_write(struct ktest *test, struct mm_struct *mm)
{
	unsigned long addr = map_anon(0, 2 * PAGE_SIZE);
	u32 v = 1;

	KASSERT_TRUE(!IS_ERR_VALUE(addr));
	unsigned long flt = current->min_flt;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)addr), 0);
	KEXPECT_EQ(v, 0u);
	// The zero page, read-only, and nothing counted.
	pte_t pte = pte_of(mm, addr);
	KEXPECT_EQ(pte_pfn(pte), zero_pfn);
	KEXPECT_TRUE(pte & L_PTE_RDONLY);
	KEXPECT_EQ(anon_pages(mm), 0);

	KEXPECT_EQ(put_user_value((u32)0x5a5a1234, (u32 __user *)(addr + 8)), 0);
	pte = pte_of(mm, addr);
	KEXPECT_NE(pte_pfn(pte), zero_pfn);
	KEXPECT_FALSE(pte & L_PTE_RDONLY);
	KEXPECT_TRUE(pte & L_PTE_DIRTY);
	KEXPECT_EQ(anon_pages(mm), 1);
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(addr + 8)), 0);
	KEXPECT_EQ(v, 0x5a5a1234u);
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)addr), 0);
	KEXPECT_EQ(v, 0u);
	KEXPECT_GE(current->min_flt - flt, 2ul);

	// A write as the first access allocates at once.
	KEXPECT_EQ(put_user_value((u32)7, (u32 __user *)(addr + PAGE_SIZE)), 0);
	KEXPECT_EQ(anon_pages(mm), 2);
	// Past the mapping: the copy fails.
	KEXPECT_NE(put_user_value((u32)7, (u32 __user *)(addr + 2 * PAGE_SIZE)), 0);
}

KTEST(fault, anonymous_read_maps_the_zero_page_then_write_allocates)
{
	run_in_new_mm(test, read_then_write);
}

void call_errors(struct ktest *test, struct mm_struct *mm)
{
	unsigned long addr = map_anon(0, PAGE_SIZE);
	KASSERT_TRUE(!IS_ERR_VALUE(addr));
	KEXPECT_EQ(put_user_value((u32)0x77, (u32 __user *)addr), 0);

	static const struct {
		unsigned long addr, len, prot, flags, fd;
		long err;
	} cases[] = {
		{ 0, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0, -EINVAL },
		{ 0, 0xfffff001, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0, -ENOMEM },
		{ 0x1000, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, -EINVAL },
		{ 0, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, 0, -EINVAL },
		{ 0, PAGE_SIZE, PROT_READ, MAP_SHARED_CHECKED | MAP_ANONYMOUS, 0, -EINVAL },
		{ 0, PAGE_SIZE, PROT_READ, 0x0f | MAP_ANONYMOUS, 0, -EINVAL },
		{ 0, PAGE_SIZE, PROT_READ, MAP_PRIVATE, 1000, -EBADF },
	};
	for (const auto &c : cases)
		KEXPECT_EQ(ksys_mmap_pgoff(c.addr, c.len, c.prot, c.flags, c.fd, 0), c.err);

	// No clobbering: the old data stays.
	KEXPECT_EQ((long)map_anon(addr, PAGE_SIZE, MAP_FIXED_NOCLOBBER), -EEXIST);
	u32 v = 0;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)addr), 0);
	KEXPECT_EQ(v, 0x77u);

	KEXPECT_EQ(vm_munmap(addr + 1, PAGE_SIZE), -EINVAL);
	KEXPECT_EQ(vm_munmap(0x30000000, PAGE_SIZE), 0);
	KEXPECT_EQ(vm_munmap(addr, 0), -EINVAL);
	// A hint below the lowest address is raised to it.
	unsigned long low = map_anon(0x1000, PAGE_SIZE);
	KEXPECT_EQ(low, PAGE_ALIGN(mmap_min_addr));
}

KTEST(fault, mmap_and_munmap_argument_errors)
{
	run_in_new_mm(test, call_errors);
}

int fail_once(void)
{
	return 1;
}

void fixed_failure(struct ktest *test, struct mm_struct *mm)
{
	unsigned long addr = map_anon(0, PAGE_SIZE);
	KASSERT_TRUE(!IS_ERR_VALUE(addr));
	KEXPECT_EQ(put_user_value((u32)0xabcd, (u32 __user *)addr), 0);

	ktest_mmap_region_fault = fail_once;
	long ret = (long)map_anon(addr, PAGE_SIZE, MAP_FIXED);
	ktest_mmap_region_fault = nullptr;
	KEXPECT_EQ(ret, -ENOMEM);
	u32 v = 0;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)addr), 0);
	KEXPECT_EQ(v, 0xabcdu);

	// Without the failure the fixed mapping replaces the old one with fresh memory.
	KEXPECT_EQ(map_anon(addr, PAGE_SIZE, MAP_FIXED), addr);
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)addr), 0);
	KEXPECT_EQ(v, 0u);
}

KTEST(fault, failing_fixed_mapping_keeps_the_old_one)
{
	run_in_new_mm(test, fixed_failure);
}

void split_limit(struct ktest *test, struct mm_struct *mm)
{
	unsigned long addr = map_anon(0, 3 * PAGE_SIZE);
	KASSERT_TRUE(!IS_ERR_VALUE(addr));
	int saved = sysctl_max_map_count;

	sysctl_max_map_count = mm->map_count;
	KEXPECT_EQ(vm_munmap(addr + PAGE_SIZE, PAGE_SIZE), -ENOMEM);
	KEXPECT_TRUE(find_vma(mm, addr + PAGE_SIZE) && find_vma(mm, addr + PAGE_SIZE)->vm_start == addr);
	KEXPECT_EQ(vm_munmap(addr, PAGE_SIZE), 0);
	sysctl_max_map_count = saved;
	struct vm_area_struct *vma = find_vma(mm, addr);
	KEXPECT_TRUE(vma && vma->vm_start == addr + PAGE_SIZE && vma->vm_end == addr + 3 * PAGE_SIZE);
	u32 v = 0;
	KEXPECT_NE(get_user_value(&v, (u32 __user *)addr), 0);
}

KTEST(fault, munmap_split_respects_the_map_count_limit)
{
	run_in_new_mm(test, split_limit);
}

void neighbours_merge(struct ktest *test, struct mm_struct *mm)
{
	unsigned long a = map_anon(0x20000000, PAGE_SIZE, MAP_FIXED);
	unsigned long b = map_anon(0x20001000, PAGE_SIZE, MAP_FIXED);
	KEXPECT_EQ(a, 0x20000000ul);
	KEXPECT_EQ(b, 0x20001000ul);
	KEXPECT_EQ(mm->map_count, 1);
	KEXPECT_EQ(mm->total_vm, 2ul);
	KEXPECT_EQ(mm->data_vm, 2ul);
	KEXPECT_EQ(vm_munmap(a, 2 * PAGE_SIZE), 0);
	KEXPECT_EQ(mm->map_count, 0);
	KEXPECT_EQ(mm->total_vm, 0ul);
}

KTEST(fault, adjacent_anonymous_mappings_merge)
{
	run_in_new_mm(test, neighbours_merge);
}

void stack_growth(struct ktest *test, struct mm_struct *mm)
{
	unsigned long top = 0x30000000;
	unsigned long addr = vm_mmap_pgoff(nullptr, top, PAGE_SIZE, PROT_READ | PROT_WRITE,
					   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN, 0);
	KASSERT_EQ(addr, top);
	KEXPECT_EQ(put_user_value((u32)3, (u32 __user *)(top - 2 * PAGE_SIZE + 4)), 0);
	struct vm_area_struct *vma = find_vma(mm, top);
	KASSERT_TRUE(vma);
	KEXPECT_EQ(vma->vm_start, top - 2 * PAGE_SIZE);
	KEXPECT_EQ(mm->stack_vm, 3ul);
	u32 v = 0;
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(top - 2 * PAGE_SIZE + 4)), 0);
	KEXPECT_EQ(v, 3u);
}

KTEST(fault, fault_below_a_stack_grows_it)
{
	run_in_new_mm(test, stack_growth);
}

struct page *touched[2];

void touch_many(struct ktest *test, struct mm_struct *mm)
{
	unsigned long len = 64 * PAGE_SIZE;
	unsigned long addr = map_anon(0, len);
	KASSERT_TRUE(!IS_ERR_VALUE(addr));
	// Spread over two PTE tables.
	unsigned long far = map_anon(0x10000000, len, MAP_FIXED);
	KASSERT_EQ(far, 0x10000000ul);
	for (unsigned long off = 0; off < len; off += PAGE_SIZE) {
		KEXPECT_EQ(put_user_value((u32)off, (u32 __user *)(addr + off)), 0);
		KEXPECT_EQ(put_user_value((u32)off, (u32 __user *)(far + off)), 0);
	}
	KEXPECT_EQ(anon_pages(mm), 128);
	touched[0] = pfn_to_page(pte_pfn(pte_of(mm, addr)));
	touched[1] = pfn_to_page(pte_pfn(pte_of(mm, far + len - PAGE_SIZE)));
}

// The exact page-table count: the node total plus every online CPU's
// difference (the test may run on another CPU at the end).
long page_tables_now(void)
{
	long x = atomic_long_read(&NODE_DATA(0)->vm_stat[NR_PAGETABLE]);
	unsigned int cpu;

	for_each_online_cpu(cpu)
		x += per_cpu_ptr(NODE_DATA(0)->per_cpu_nodestats, cpu)->vm_node_stat_diff[NR_PAGETABLE];
	return x;
}

KTEST(fault, exit_gives_back_pages_tables_and_the_commit_charge)
{
	long tables = page_tables_now();
	unsigned long committed = vm_memory_committed();

	touched[0] = touched[1] = nullptr;
	run_in_new_mm(test, touch_many);
	KEXPECT_EQ(page_tables_now(), tables);
	KEXPECT_EQ(vm_memory_committed(), committed);
	// The data pages went back to the allocator.
	KASSERT_TRUE(touched[0] && touched[1]);
	KEXPECT_EQ(page_ref_count(touched[0]), 0);
	KEXPECT_EQ(page_ref_count(touched[1]), 0);
}

struct two_writers {
	struct mm_struct *mm;
	unsigned long addr;
	struct completion go, done[2];
	int err[2];
};

int writer_thread(void *data)
{
	static int next;
	auto *w = (struct two_writers *)data;
	int me = __atomic_fetch_add(&next, 1, __ATOMIC_RELAXED) & 1;
	struct mm_struct *old = current->active_mm;

	kthread_use_mm(w->mm);
	local_irq_disable();
	switch_mm_irqs_off(old, w->mm, current);
	local_irq_enable();
	wait_for_completion(&w->go);
	w->err[me] = put_user_value((u32)(me + 1), (u32 __user *)(w->addr + me * 4));
	kthread_unuse_mm(w->mm);
	local_irq_disable();
	switch_mm_irqs_off(w->mm, &init_mm, current);
	current->active_mm = &init_mm;
	local_irq_enable();
	complete(&w->done[me]);
	return 0;
}

void one_page_two_writers(struct ktest *test, struct mm_struct *mm)
{
	static struct two_writers w;

	w.mm = mm;
	w.addr = map_anon(0, PAGE_SIZE);
	KASSERT_TRUE(!IS_ERR_VALUE(w.addr));
	init_completion(&w.go);
	init_completion(&w.done[0]);
	init_completion(&w.done[1]);
	for (int i = 0; i < 2; i++)
		KASSERT_TRUE(!IS_ERR(kthread_run(writer_thread, &w, "ktest-writer")));
	complete_all(&w.go);
	wait_for_completion(&w.done[0]);
	wait_for_completion(&w.done[1]);
	KEXPECT_EQ(w.err[0], 0);
	KEXPECT_EQ(w.err[1], 0);
	// One page installed, both values in it.
	KEXPECT_EQ(anon_pages(mm), 1);
	u32 a = 0, b = 0;
	KEXPECT_EQ(get_user_value(&a, (u32 __user *)w.addr), 0);
	KEXPECT_EQ(get_user_value(&b, (u32 __user *)(w.addr + 4)), 0);
	KEXPECT_EQ(a + b, 3u);
	KEXPECT_NE(a, b);
}

KTEST(fault, two_threads_faulting_one_page_install_one)
{
	run_in_new_mm(test, one_page_two_writers);
}

} // namespace

namespace {

// A driver-like mapping whose fault callback hands out pages of its own.
struct page *driver_pages[2];
int driver_faults;

vm_fault_t driver_fault(struct vm_fault *vmf)
{
	driver_faults++;
	if (vmf->pgoff >= 2)
		return VM_FAULT_SIGBUS;
	vmf->page = driver_pages[vmf->pgoff];
	get_page(vmf->page);
	return 0;
}

const struct vm_operations_struct driver_vm_ops = {
	.fault = driver_fault,
};

unsigned long map_driver(struct mm_struct *mm, unsigned long addr, unsigned long flags)
{
	struct vm_area_struct *vma = vm_area_alloc(mm);
	if (!vma)
		return 0;
	vma->vm_start = addr;
	vma->vm_end = addr + 2 * PAGE_SIZE;
	vma->vm_flags = flags | VM_MAYREAD | VM_MAYWRITE;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = &driver_vm_ops;
	down_write(&mm->mmap_lock);
	int err = vma_link(mm, vma);
	up_write(&mm->mmap_lock);
	if (err) {
		vm_area_free(vma);
		return 0;
	}
	return addr;
}

u32 *page_words(struct page *page) { return (u32 *)page_address(page); }

void private_driver_faults(struct ktest *test, struct mm_struct *mm)
{
	unsigned long addr = map_driver(mm, 0x50000000, VM_READ | VM_WRITE);
	KASSERT_EQ(addr, 0x50000000ul);
	u32 v = 0;

	// Read: the driver's own page, read-only, counted as a file page.
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)addr), 0);
	KEXPECT_EQ(v, 0x11u);
	pte_t pte = pte_of(mm, addr);
	KEXPECT_EQ(pte_pfn(pte), page_to_pfn(driver_pages[0]));
	KEXPECT_TRUE(pte & L_PTE_RDONLY);
	sync_mm_rss(mm);
	KEXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 1);

	// Write: a private copy replaces it; the driver's page is untouched.
	KEXPECT_EQ(put_user_value((u32)0x99, (u32 __user *)(addr + 4)), 0);
	pte = pte_of(mm, addr);
	KEXPECT_NE(pte_pfn(pte), page_to_pfn(driver_pages[0]));
	KEXPECT_FALSE(pte & L_PTE_RDONLY);
	sync_mm_rss(mm);
	KEXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 0);
	KEXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 1);
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)addr), 0);
	KEXPECT_EQ(v, 0x11u);
	KEXPECT_EQ(page_words(driver_pages[0])[1], 0u);

	// A write as the first access copies straight away.
	KEXPECT_EQ(put_user_value((u32)0x77, (u32 __user *)(addr + PAGE_SIZE)), 0);
	sync_mm_rss(mm);
	KEXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 2);
	KEXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 0);
	KEXPECT_EQ(page_words(driver_pages[1])[0], 0x22u);
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(addr + PAGE_SIZE + 4)), 0);
	KEXPECT_EQ(v, 0x23u);
}

void shared_driver_faults(struct ktest *test, struct mm_struct *mm)
{
	unsigned long addr = map_driver(mm, 0x50000000, VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE);
	KASSERT_EQ(addr, 0x50000000ul);
	u32 v = 0;

	// A shared write goes to the driver's page itself.
	KEXPECT_EQ(put_user_value((u32)0x55, (u32 __user *)(addr + 8)), 0);
	KEXPECT_EQ(page_words(driver_pages[0])[2], 0x55u);
	KEXPECT_EQ(pte_pfn(pte_of(mm, addr)), page_to_pfn(driver_pages[0]));
	// Read then write: the read-only entry is made writable in place.
	KEXPECT_EQ(get_user_value(&v, (u32 __user *)(addr + PAGE_SIZE)), 0);
	KEXPECT_EQ(v, 0x22u);
	KEXPECT_EQ(put_user_value((u32)0x66, (u32 __user *)(addr + PAGE_SIZE)), 0);
	KEXPECT_EQ(page_words(driver_pages[1])[0], 0x66u);
	sync_mm_rss(mm);
	KEXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 0);
	KEXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 2);
}

bool driver_setup(void)
{
	for (auto &p : driver_pages) {
		p = alloc_page(GFP_KERNEL | __GFP_ZERO);
		if (!p)
			return false;
	}
	page_words(driver_pages[0])[0] = 0x11;
	page_words(driver_pages[1])[0] = 0x22;
	page_words(driver_pages[1])[1] = 0x23;
	driver_faults = 0;
	return true;
}

void driver_teardown(struct ktest *test)
{
	for (auto &p : driver_pages) {
		// Only our reference is left once the address space is gone.
		KEXPECT_EQ(page_ref_count(p), 1);
		__free_page(p);
		p = nullptr;
	}
}

} // namespace

KTEST(fault, private_mapping_copies_on_write)
{
	KASSERT_TRUE(driver_setup());
	run_in_new_mm(test, private_driver_faults);
	driver_teardown(test);
}

KTEST(fault, shared_mapping_writes_the_page_itself)
{
	KASSERT_TRUE(driver_setup());
	run_in_new_mm(test, shared_driver_faults);
	driver_teardown(test);
}
