// Machine set-up and processor identification.
#include <asm/procinfo.h>
#include <asm/proc-fns.h>
#include <asm/ptrace.h>
#include <asm/setup.h>
#include <telvo/printk.h>
#include <telvo/smp.h>
#include <telvo/percpu.h>
#include <telvo/sched.h>
#include <telvo/bug.h>
#include <asm/traps.h>

// The boot CPU's operations, copied from its processor record.
struct processor processor;

extern "C" struct proc_info_list *lookup_processor(unsigned int midr)
{
	struct proc_info_list *list = lookup_processor_type(midr);

	if (!list) {
		pr_err("CPU%u: configuration botched (ID %08x), CPU halted\n", smp_processor_id(), midr);
		for (;;)
			__asm__ volatile("wfe");
	}
	return list;
}

/*
 * Each CPU's save areas of the exception modes: the vector stubs store r0,
 * the return address and the interrupted status there (word 3 is scratch).
 */
struct stack {
	u32 irq[4];
	u32 abt[4];
	u32 und[4];
	u32 fiq[4];
};

static struct stack stacks[NR_CPUS];

/*
 * Sets up the calling CPU's exception-mode stacks; run on every CPU as it
 * starts or resumes.
 */
extern "C" void cpu_init(void)
{
	unsigned int cpu = smp_processor_id();

	if (cpu >= NR_CPUS) {
		pr_crit("CPU%u: bad primary CPU number\n", cpu);
		BUG();
	}

	// TODO: the offset of the CPU's per-CPU area once the per-CPU
	// allocator exists; until then per-CPU variables are arrays indexed by
	// the CPU number, which the entry code reads from this register.
	__asm__ volatile("mcr p15, 0, %0, c13, c0, 4" : : "r"(cpu));

	cpu_proc_init();

	// TODO: the context switch keeps this up to date.
	per_cpu(__entry_task, cpu) = current;

	// Both registers are below r8: the FIQ bank must not hide them.
	register struct stack *stk asm("r0") = &stacks[cpu];
	register unsigned long cpsr asm("r1");
	__asm__ volatile("mrs	%1, cpsr\n\t"
			 "msr	cpsr_c, %2\n\t"
			 "add	sp, %0, %3\n\t"
			 "msr	cpsr_c, %4\n\t"
			 "add	sp, %0, %5\n\t"
			 "msr	cpsr_c, %6\n\t"
			 "add	sp, %0, %7\n\t"
			 "msr	cpsr_c, %8\n\t"
			 "add	sp, %0, %9\n\t"
			 "msr	cpsr_c, %1"
			 : "+r"(stk), "=&r"(cpsr)
			 : "I"(PSR_F_BIT | PSR_I_BIT | IRQ_MODE), "I"(__builtin_offsetof(struct stack, irq)),
			   "I"(PSR_F_BIT | PSR_I_BIT | ABT_MODE), "I"(__builtin_offsetof(struct stack, abt)),
			   "I"(PSR_F_BIT | PSR_I_BIT | UND_MODE), "I"(__builtin_offsetof(struct stack, und)),
			   "I"(PSR_F_BIT | PSR_I_BIT | FIQ_MODE), "I"(__builtin_offsetof(struct stack, fiq))
			 : "memory");
}

/*
 * Processor identification on the boot CPU: the record's operations become
 * the system's (check_bugs among them), then this CPU's exception stacks.
 * TODO: the architecture name and cache type of the record.
 */
unsigned int elf_hwcap;

extern "C" void setup_processor(void)
{
	struct proc_info_list *list = lookup_processor(processor_id);

	elf_hwcap = list->elf_hwcap;
	processor = *list->proc;
	init_default_cache_policy(list->__cpu_mm_mmu_flags);
	cpu_init();
}
