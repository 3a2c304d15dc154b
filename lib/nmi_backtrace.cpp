/*
 * Backtraces of several CPUs at once: one CPU asks the others through an
 * interrupt of the architecture and waits while they print their stacks.
 */
#include <telvo/nmi.h>
#include <telvo/cpumask.h>
#include <telvo/bitops.h>
#include <telvo/smp.h>
#include <telvo/preempt.h>
#include <telvo/printk.h>
#include <telvo/delay.h>
#include <telvo/dump_stack.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" {
// TODO: the kernel parameter, with the parameter layer.
bool backtrace_idle;
}

// CPUs that still owe a backtrace; bit 0 of the flag: a request runs.
static struct cpumask backtrace_mask;
static unsigned long backtrace_flag;

/*
 * TODO: the soft-lockup watchdog's touch, once the watchdog exists; and
 * the scheduler's idle-code test, until then no CPU counts as idling.
 */
static void touch_softlockup_watchdog(void) {}
static bool cpu_in_idle(unsigned long pc)
{
	(void)pc;
	return false;
}

extern "C" void nmi_trigger_cpumask_backtrace(const cpumask_t *mask, bool exclude_self,
					      void (*raise)(cpumask_t *mask))
{
	preempt_disable();
	int this_cpu = (int)smp_processor_id();

	// Another request is in progress: no second dump.
	if (test_and_set_bit(0, &backtrace_flag)) {
		preempt_enable();
		return;
	}

	cpumask_copy(&backtrace_mask, mask);
	if (exclude_self)
		cpumask_clear_cpu((unsigned int)this_cpu, &backtrace_mask);

	// This CPU dumps itself, without an interrupt.
	if (cpumask_test_cpu((unsigned int)this_cpu, &backtrace_mask))
		nmi_cpu_backtrace(nullptr);

	if (!cpumask_empty(&backtrace_mask)) {
		pr_info("Sending NMI from CPU %d to CPUs %*pbl:\n", this_cpu, (int)nr_cpu_ids,
			cpumask_bits(&backtrace_mask));
		raise(&backtrace_mask);
	}

	// Up to 10 seconds for the others.
	for (int i = 0; i < 10 * 1000; i++) {
		if (cpumask_empty(&backtrace_mask))
			break;
		mdelay(1);
		touch_softlockup_watchdog();
	}

	// What other CPUs left in the log is printed now.
	printk_trigger_flush();

	__atomic_and_fetch(&backtrace_flag, ~1UL, __ATOMIC_RELEASE);
	preempt_enable();
}

extern "C" bool nmi_cpu_backtrace(struct pt_regs *regs)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;

	if (!cpumask_test_cpu(cpu, &backtrace_mask))
		return false;

	// One CPU's lines at a time.
	printk_cpu_sync_get_irqsave(flags);
	if (!READ_ONCE(backtrace_idle) && regs && cpu_in_idle(instruction_pointer(regs))) {
		pr_warn("NMI backtrace for cpu %d skipped: idling at %pS\n", cpu, (void *)instruction_pointer(regs));
	} else {
		pr_warn("NMI backtrace for cpu %d\n", cpu);
		if (regs)
			show_regs(regs);
		else
			dump_stack();
	}
	printk_cpu_sync_put_irqrestore(flags);

	cpumask_clear_cpu(cpu, &backtrace_mask);
	return true;
}
