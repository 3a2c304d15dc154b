// SMP bring-up of the secondary CPUs.
#include <asm/smp.h>
#include <telvo/compiler.h>
#include <telvo/smp.h>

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

// TODO: the logical CPU map and per-CPU set-up; only the boot CPU runs yet.
extern "C" unsigned int raw_smp_processor_id(void)
{
	return 0;
}

unsigned int nr_cpu_ids = 8;
