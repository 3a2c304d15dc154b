#pragma once
// An address space with files of its own for the address-space tests.
#include "kernel_test.h"
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include "sched_host.h"
#include <telvo/mm.h>
#include <telvo/rmap.h>
#include <telvo/fs.h>
#include <telvo/pgtable.h>
#include <telvo/pagewalk.h>
#include <telvo/slab.h>
#include <telvo/sched.h>
#include <telvo/vmstat.h>
#include <telvo/errno.h>
#include "mm_host.h"
#include "pgtable_host.h"
#include <telvo/mman.h>
#include <telvo/sched/signal.h>
#include <telvo/percpu_counter.h>

extern "C" void proc_caches_init(void);

// A file and the page cache it maps.
struct TestFile {
	struct file f = {};
	struct address_space as = {};
	TestFile()
	{
		xa_init(&as.i_pages);
		init_rwsem(&as.i_mmap_rwsem);
		as.i_mmap = RB_ROOT_CACHED;
		f.f_mapping = &as;
		atomic_long_set(&f.f_count, 1);
	}
	long refs() const { return atomic_long_read(&f.f_count) - 1; }
};

inline void mm_test_caches()
{
	static bool done;
	if (done)
		return;
	if (!maple_node_cache)
		maple_tree_init();
	proc_caches_init();
	anon_vma_init();
	ptlock_cache_init();
	done = true;
}

struct TestMm {
	struct mm_struct mm = {};
	TestMm()
	{
		mm_test_caches();
		mt_init_flags(&mm.mm_mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN);
		init_rwsem(&mm.mmap_lock);
		spin_lock_init(&mm.page_table_lock);
		atomic_set(&mm.mm_users, 1);
		atomic_set(&mm.mm_count, 1);
	}
	~TestMm()
	{
		for (struct vm_area_struct *v : vmas()) {
			unlink_anon_vmas(v);
			unlink_file_vma(v);
			if (v->vm_file)
				fput(v->vm_file);
			vm_area_free(v);
		}
		mtree_destroy(&mm.mm_mt);
	}
	std::vector<struct vm_area_struct *> vmas()
	{
		std::vector<struct vm_area_struct *> out;
		unsigned long index = 0;
		void *e;
		while (index <= ULONG_MAX - 1 && (e = mt_find(&mm.mm_mt, &index, ULONG_MAX))) {
			out.push_back((struct vm_area_struct *)e);
			if (!index)
				break;
		}
		return out;
	}
	// A VMA of [start, end), linked.
	struct vm_area_struct *map(unsigned long start, unsigned long end, unsigned long flags,
				   TestFile *file = nullptr, unsigned long pgoff = ~0UL,
				   const struct vm_operations_struct *ops = nullptr)
	{
		struct vm_area_struct *v = vm_area_alloc(&mm);
		v->vm_start = start;
		v->vm_end = end;
		v->vm_flags = flags;
		v->vm_pgoff = pgoff == ~0UL ? start >> PAGE_SHIFT : pgoff;
		if (ops)
			v->vm_ops = ops;
		if (file)
			v->vm_file = get_file(&file->f);
		EXPECT_EQ(vma_link(&mm, v), 0);
		return v;
	}
};

// Page-table pages held by the node now.
inline long pagetables()
{
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		cpu_vm_stats_fold(cpu);
	return atomic_long_read(&vm_node_stat[NR_PAGETABLE]);
}

// An address space with a page directory of its own.
struct PtMm : TestMm {
	pgd_t *pgd;
	PtMm()
	{
		static bool booted;
		if (!booted) {
			host_mm_boot();
			booted = true;
		}
		pgd = (pgd_t *)aligned_alloc(16384, PTRS_PER_PGD * sizeof(pgd_t));
		memset(pgd, 0, PTRS_PER_PGD * sizeof(pgd_t));
		mm.pgd = pgd;
	}
	~PtMm()
	{
		for (int i = 0; i < PTRS_PER_PGD; i++) {
			pmd_t *pmd = &pgd[i][0];
			if (pmd_none(pmd))
				continue;
			struct page *page = pmd_page(pmd);
			pgtable_pte_page_dtor(page);
			__free_pages(page, 0);
		}
		free(pgd);
	}
	// Installs a present PTE for pfn at addr.
	void set(unsigned long addr, unsigned long pfn, pte_t bits = L_PTE_PRESENT | L_PTE_YOUNG)
	{
		spinlock_t *ptl;
		pte_t *pte = get_locked_pte(&mm, addr, &ptl);
		ASSERT_NE(pte, nullptr);
		set_pte_at(&mm, addr, pte, (pfn << PAGE_SHIFT) | bits);
		pte_unmap_unlock(pte, ptl);
	}
	pmd_t *pmd_of(unsigned long addr) { return &pgd[pgd_index(addr)][0]; }
	// The PTE at addr, 0 where no table is.
	pte_t pte_at(unsigned long addr)
	{
		pmd_t *pmd = pmd_of(addr);
		if (pmd_none(pmd))
			return 0;
		pte_t *pte = pte_offset_map(pmd, addr);
		pte_t v = *pte;
		pte_unmap(pte);
		return v;
	}
};

// The current task lives in mm with unlimited resources for the test's length.
struct CurrentMm : PtMm {
	struct mm_struct *saved_mm;
	struct signal_struct *saved_signal;
	struct signal_struct sig = {};
	CurrentMm()
	{
		for (auto &r : sig.rlim)
			r.rlim_cur = r.rlim_max = RLIM_INFINITY;
		saved_mm = current->mm;
		saved_signal = current->signal;
		current->mm = &mm;
		current->signal = &sig;
		if (!vm_committed_as.counters)
			EXPECT_EQ(percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL), 0);
	}
	~CurrentMm()
	{
		current->mm = saved_mm;
		current->signal = saved_signal;
	}
};
