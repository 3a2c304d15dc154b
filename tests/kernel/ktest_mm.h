#pragma once
// Test address spaces: a kernel thread adopts a fresh address space and
// reaches it through the user-copy routines.
#include "ktest.h"
#include "adopt_mm.h"
#include <telvo/mm.h>
#include <telvo/pgtable.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <telvo/err.h>
#include <asm/mmu_context.h>

namespace {

struct fault_run {
	void (*fn)(struct ktest *test, struct mm_struct *mm);
	struct ktest *test;
	struct mm_struct *mm;
	struct completion done;
};

inline int fault_thread(void *data)
{
	auto *r = (struct fault_run *)data;

	adopt_mm(r->mm);
	r->fn(r->test, r->mm);
	drop_mm(r->mm);
	complete(&r->done);
	return 0;
}

// Runs fn in a kernel thread living in a new address space, then tears that down.
inline void run_in_new_mm(struct ktest *test, void (*fn)(struct ktest *, struct mm_struct *))
{
	static struct fault_run r;

	r.fn = fn;
	r.test = test;
	r.mm = mm_alloc();
	KASSERT_TRUE(r.mm);
	init_completion(&r.done);
	struct task_struct *t = kthread_run(fault_thread, &r, "ktest-fault");
	KASSERT_TRUE(!IS_ERR(t));
	wait_for_completion(&r.done);
	mmput(r.mm);
}

inline pte_t pte_of(struct mm_struct *mm, unsigned long addr)
{
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(mm, addr), addr), addr), addr);
	if (pmd_none(pmd))
		return 0;
	pte_t *pte = pte_offset_map(pmd, addr);
	pte_t v = *pte;
	pte_unmap(pte);
	return v;
}

} // namespace
