// SMP bring-up of the secondary CPUs.
#include <asm/smp.h>
#include <asm/setup.h>
#include <telvo/compiler.h>
#include <telvo/smp.h>
#include <telvo/nmi.h>
#include <telvo/percpu.h>
#include <asm/percpu.h>

// TODO: __cpu_up fills this record and releases the CPU; nothing brings
// secondary CPUs up yet.
struct secondary_data secondary_data = {};

extern "C" void secondary_start_kernel(struct task_struct *task)
{
	(void)task;
	// TODO: per-CPU set-up, calibration and entry into the idle loop.
	for (;;)
		__asm__ volatile("wfi");
}

// The boot CPU moves to its own per-CPU unit once the units exist.
extern "C" void smp_prepare_boot_cpu(void)
{
	set_my_cpu_offset(per_cpu_offset(raw_smp_processor_id()));
}

// TODO: the logical CPU map and per-CPU set-up; only the boot CPU runs yet.
extern "C" unsigned int raw_smp_processor_id(void)
{
	return 0;
}

unsigned int nr_cpu_ids = 8;

// IPI i is interrupt ipi_irq_base + i.
int ipi_irq_base;
unsigned int nr_ipi;

// TODO: requesting the IPI handlers as per-CPU interrupts and sending
// through them; until the IPI layer exists only the block is recorded.
extern "C" void set_smp_ipi_range(int ipi_base, int n)
{
	ipi_irq_base = ipi_base;
	nr_ipi = (unsigned int)n;
}

// TODO: stopping the other CPUs through an IPI once secondaries run;
// with only the boot CPU up there is nothing to stop.
extern "C" void smp_send_stop(void) {}

// TODO: the reschedule IPI; with only the boot CPU up no other CPU is
// ever asked.
extern "C" void smp_send_reschedule(int cpu)
{
	(void)cpu;
}

extern "C" __noreturn void panic_smp_self_stop(void)
{
	for (;;)
		__asm__ volatile("wfe");
}

namespace {
// TODO: the backtrace IPI once secondaries run; the boot CPU dumps itself
// without one.
void raise_backtrace_ipi(cpumask_t *mask)
{
	(void)mask;
}
} // namespace

extern "C" void arch_trigger_cpumask_backtrace(const cpumask_t *mask, bool exclude_self)
{
	nmi_trigger_cpumask_backtrace(mask, exclude_self, raise_backtrace_ipi);
}

// TODO: the SMP operations and CPU enumeration with secondary bring-up.
extern "C" void smp_set_ops(const struct smp_operations *ops) {}
extern "C" void smp_init_cpus(void) {}
// TODO: the Cortex-A15 TLB-invalidate erratum with cross-CPU TLB upkeep.
extern "C" void erratum_a15_798181_init(void) {}

// TODO: the BogoMIPS summary once secondaries come up.
extern "C" void smp_cpus_done(unsigned int max_cpus)
{
	hyp_mode_check();
}
