#pragma once
/*
 * Processor operations. Every processor record points at one of the
 * operation tables in arch/arm/mm/proc-v7.S; machine set-up copies the
 * boot CPU's table into the global `processor`, and everything else calls
 * through that copy. The assembler code reads the tables by position.
 *
 * Only <telvo/...> headers here: the spectre decision code that uses this
 * is also built for the host tests.
 */
#include <telvo/types.h>

struct pt_regs;
struct mm_struct;

struct processor {
	// Abort model routines, called by the exception entry code.
	void (*_data_abort)(unsigned long pc, unsigned long psr, struct pt_regs *regs);
	void (*_prefetch_abort)(unsigned long pc, unsigned long psr, struct pt_regs *regs);
	void (*_proc_init)(void);
	// Vulnerability set-up, run on each CPU as it comes up; may be null.
	void (*check_bugs)(void);
	void (*_proc_fin)(void);
	// Jump to a physical address with the MMU off (from the identity map).
	void (*reset)(unsigned long addr, bool hvc);
	void (*_do_idle)(void);
	// Make page-table memory visible to the table walker.
	void (*dcache_clean_area)(void *addr, int size);
	void (*switch_mm)(phys_addr_t pgd_phys, struct mm_struct *mm);
	// Write the software entry and its hardware shadow 2048 bytes above.
	void (*set_pte_ext)(u32 *ptep, u32 pte, unsigned int ext);
	unsigned int suspend_size;
	void (*do_suspend)(void *area);
	void (*do_resume)(void *area, phys_addr_t pgd_phys);
};

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct processor) == 13 * 4, "read by position from assembler");
static_assert(__builtin_offsetof(struct processor, check_bugs) == 3 * 4, "read by position");
static_assert(__builtin_offsetof(struct processor, reset) == 5 * 4, "read by position");
static_assert(__builtin_offsetof(struct processor, switch_mm) == 8 * 4, "read by position");
static_assert(__builtin_offsetof(struct processor, set_pte_ext) == 9 * 4, "read by position");
static_assert(__builtin_offsetof(struct processor, suspend_size) == 10 * 4, "read by position");
static_assert(__builtin_offsetof(struct processor, do_resume) == 12 * 4, "read by position");
#endif

extern "C" {
// The running system's operations: a copy of the boot CPU's table.
extern struct processor processor;

extern struct processor v7_processor_functions, ca8_processor_functions,
	ca9mp_processor_functions, v7_bpiall_processor_functions,
	ca15_processor_functions, pj4b_processor_functions;

void cpu_v7_proc_init(void);
void cpu_v7_proc_fin(void);
void cpu_v7_reset(unsigned long addr, bool hvc); // does not return
void cpu_v7_do_idle(void);
void cpu_pj4b_do_idle(void);
void cpu_v7_dcache_clean_area(void *addr, int size);
void cpu_v7_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm);
void cpu_v7_bpiall_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm);
void cpu_v7_iciallu_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm);
void cpu_v7_smc_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm);
void cpu_v7_hvc_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm);
void cpu_v7_set_pte_ext(u32 *ptep, u32 pte, unsigned int ext);
void cpu_v7_do_suspend(void *area);
void cpu_v7_do_resume(void *area, phys_addr_t pgd_phys);
void cpu_ca9mp_do_suspend(void *area);
void cpu_ca9mp_do_resume(void *area, phys_addr_t pgd_phys);
void cpu_pj4b_do_suspend(void *area);
void cpu_pj4b_do_resume(void *area, phys_addr_t pgd_phys);
// The ARMv7 abort models the tables name as _data_abort and _prefetch_abort.
void v7_early_abort(unsigned long pc, unsigned long psr, struct pt_regs *regs);
void v7_pabort(unsigned long pc, unsigned long psr, struct pt_regs *regs);
}

static inline void cpu_proc_init(void) { processor._proc_init(); }
static inline void cpu_proc_fin(void) { processor._proc_fin(); }
__attribute__((noreturn)) static inline void cpu_reset(unsigned long addr, bool hvc)
{
	processor.reset(addr, hvc);
	__builtin_unreachable();
}
static inline void cpu_do_idle(void) { processor._do_idle(); }
static inline void cpu_dcache_clean_area(void *addr, int size) { processor.dcache_clean_area(addr, size); }
static inline void cpu_set_pte_ext(u32 *ptep, u32 pte, unsigned int ext) { processor.set_pte_ext(ptep, pte, ext); }
static inline void cpu_do_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm) { processor.switch_mm(pgd_phys, mm); }
static inline void cpu_do_suspend(void *area) { processor.do_suspend(area); }
static inline void cpu_do_resume(void *area, phys_addr_t pgd_phys) { processor.do_resume(area, pgd_phys); }
