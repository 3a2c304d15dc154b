#pragma once
// Switching a CPU between address spaces: the ASID, then the table.
#include <telvo/types.h>
#include <telvo/mm_types.h>
#include <asm/mmu.h>

struct task_struct;

extern "C" {
extern struct mm_struct init_mm;

pgd_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pgd_t *pgd);
// Brings mm's vmalloc pairs up to date with the kernel's.
void __check_vmalloc_seq(struct mm_struct *mm);
// Makes mm current on this CPU: an ASID of the current generation, then the table.
void check_and_switch_context(struct mm_struct *mm, struct task_struct *tsk);
// The identity map of the MMU on/off code, for restart and CPU bring-up.
extern pgd_t *idmap_pgd;
extern s64 arch_phys_to_idmap_offset;
int init_static_idmap(void);
void setup_mm_for_reboot(void);
}

// This CPU's branch predictors and whole TLB.
static inline void local_flush_bp_tlb_all(void)
{
	__asm__ volatile("dsb nshst\n\t"
			 "mcr p15, 0, %0, c7, c5, 6\n\t"
			 "mcr p15, 0, %0, c8, c7, 0\n\t"
			 "dsb nsh\n\t"
			 "isb"
			 : : "r"(0) : "memory");
}

static inline void check_vmalloc_seq(struct mm_struct *mm)
{
	if (__atomic_load_n(&mm->context.vmalloc_seq, __ATOMIC_RELAXED) !=
	    __atomic_load_n(&init_mm.context.vmalloc_seq, __ATOMIC_RELAXED))
		__check_vmalloc_seq(mm);
}

// Called with interrupts off from the scheduler's switch.
static inline void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	if (prev != next)
		check_and_switch_context(next, tsk);
}

static inline void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	switch_mm_irqs_off(prev, next, tsk);
}
