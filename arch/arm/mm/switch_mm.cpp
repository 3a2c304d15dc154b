/*
 * The address-space switch: the kernel-only table while the ASID changes,
 * a flush when the CPU missed a rollover, then the process's table.
 */
#include <telvo/smp.h>
#include <telvo/mm.h>
#include <asm/mmu_context.h>
#include <asm/proc-fns.h>

namespace {
// TTBR0 takes the kernel-only table (TTBR1) while the ASID and the user
// table change, so no walk pairs the old table with the new ASID.
void cpu_set_reserved_ttbr0(void)
{
	u32 ttbr1;

	__asm__ volatile("mrc p15, 0, %0, c2, c0, 1\n\t"
			 "mcr p15, 0, %0, c2, c0, 0\n\t"
			 "isb"
			 : "=r"(ttbr1) : : "memory");
}
} // namespace

extern "C" void check_and_switch_context(struct mm_struct *mm, struct task_struct *tsk)
{
	bool flush_tlb;

	(void)tsk;
	check_vmalloc_seq(mm);
	cpu_set_reserved_ttbr0();
	asid_update_context(&mm->context, &mm->cpu_vm_mask, smp_processor_id(), &flush_tlb);
	if (flush_tlb)
		local_flush_bp_tlb_all();
	cpu_do_switch_mm(__pa(mm->pgd), mm);
}
