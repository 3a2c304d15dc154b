#pragma once
// A kernel thread taking an address space as its own and giving it back,
// for the test and benchmark images.
#include <telvo/mm.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <asm/mmu_context.h>

namespace {

inline void adopt_mm(struct mm_struct *mm)
{
	struct mm_struct *old = current->active_mm;

	kthread_use_mm(mm);
	local_irq_disable();
	switch_mm_irqs_off(old, mm, current);
	local_irq_enable();
}

// Back on the kernel's tables before the address space may go.
inline void drop_mm(struct mm_struct *mm)
{
	kthread_unuse_mm(mm);
	local_irq_disable();
	switch_mm_irqs_off(mm, &init_mm, current);
	current->active_mm = &init_mm;
	local_irq_enable();
}

} // namespace
