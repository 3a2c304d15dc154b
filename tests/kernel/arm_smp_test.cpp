/*
 * The architecture's multiprocessor layer on the machine it booted: the
 * delay timer and BogoMIPS, IPIs sent and counted, the /proc/interrupts
 * rows, the topology, and taking CPU 1 down and back through the firmware.
 */
#include "ktest.h"
#include <asm/smp.h>
#include <asm/cpu.h>
#include <asm/delay.h>
#include <asm/procinfo.h>
#include <asm/ptrace.h>
#include <telvo/arch_topology.h>
#include <telvo/cpu.h>
#include <telvo/cpumask.h>
#include <telvo/delay.h>
#include <telvo/irq_work.h>
#include <telvo/irqflags.h>
#include <telvo/kmsg_dump.h>
#include <telvo/seq_file.h>
#include <telvo/smp.h>
#include <telvo/string.h>
#include <telvo/kernel.h>
#include <telvo/sprintf.h>
#include <telvo/kthread.h>
#include <telvo/mm.h>
#include <telvo/err.h>
#include <asm/traps.h>
#include <asm/memory.h>
#include <asm/mach/time.h>
#include <asm/smp_scu.h>
#include <asm/io.h>
#include <telvo/of.h>
#include <telvo/of_address.h>
#include <telvo/time64.h>
#include <telvo/errno.h>

namespace {

// The log since record seq holds needle (seq 0: the whole log).
bool log_has_since(u64 seq, const char *needle)
{
	static char line[512];
	struct kmsg_dump_iter iter = { seq, 0 };
	size_t len;

	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[min(len, sizeof(line) - 1)] = 0;
		if (strstr(line, needle))
			return true;
	}
	return false;
}

// How many times needle occurs in the log from record seq on.
int log_count_since(u64 seq, const char *needle)
{
	static char line[512];
	struct kmsg_dump_iter iter = { seq, 0 };
	size_t len;
	int n = 0;

	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[min(len, sizeof(line) - 1)] = 0;
		if (strstr(line, needle))
			n++;
	}
	return n;
}

u64 log_next_seq(void)
{
	struct kmsg_dump_iter iter = { 0, 0 };
	static char line[512];
	size_t len;

	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len))
		;
	return iter.cur_seq;
}

// Spins with interrupts on until cond holds, or about a second passes.
template <typename F> bool wait_for(F cond)
{
	for (int i = 0; i < 100000; i++) {
		if (cond())
			return true;
		udelay(10);
	}
	return cond();
}

} // namespace

KTEST(arm_smp, timer_delay_and_bogomips)
{
	unsigned long before, after;

	// Without a delay timer (the Cortex-A9 tile) the loop stays.
	if (read_current_timer(&before)) {
		KEXPECT_EQ(arm_delay_ops.ticks_per_jiffy, 0ul);
		return;
	}
	// The generic timer at 62.5 MHz: 250000 ticks per jiffy, 125.00 BogoMIPS.
	KEXPECT_EQ(arm_delay_ops.ticks_per_jiffy, 250000ul);
	KEXPECT_EQ(lpj_fine, 250000ul);
	unsigned int cpu;
	for_each_online_cpu(cpu)
		KEXPECT_EQ(per_cpu(cpu_data, cpu).loops_per_jiffy, 250000u);
	KEXPECT_TRUE(log_has_since(0, "Switching to timer-based delay loop, resolution 16ns"));
	char line[80];
	snprintf(line, sizeof(line), "SMP: Total of %u processors activated (%u.00 BogoMIPS).", num_online_cpus(),
		 125 * num_online_cpus());
	KEXPECT_TRUE(log_has_since(0, line));

	// 1000 us at 62.5 MHz: at least (1000 x 0x83126 x 250000) >> 31 ticks.
	KASSERT_EQ(read_current_timer(&before), 0);
	udelay(1000);
	KASSERT_EQ(read_current_timer(&after), 0);
	KEXPECT_GE(after - before, 62499ul);
}

namespace {

volatile bool hard_ran;
void hard_fn(struct irq_work *) { hard_ran = true; }

} // namespace

KTEST(arm_smp, irq_work_through_its_ipi)
{
	static struct irq_work work = IRQ_WORK_INIT_HARD(hard_fn);
	unsigned int cpu = smp_processor_id();

	if (!smp_on_up || !ipi_irq_base)
		return;
	unsigned int before = ipi_count(IPI_IRQ_WORK, cpu);
	hard_ran = false;
	local_irq_disable();
	KEXPECT_TRUE(irq_work_queue(&work));
	local_irq_enable();
	KEXPECT_TRUE(wait_for([] { return hard_ran; }));
	KEXPECT_GT(ipi_count(IPI_IRQ_WORK, cpu), before);
	irq_work_sync(&work);
}

KTEST(arm_smp, unknown_ipi_is_reported)
{
	struct pt_regs regs = {};
	unsigned long flags;
	char line[64];

	u64 seq = log_next_seq();
	local_irq_save(flags);
	handle_IPI(8, &regs);
	local_irq_restore(flags);
	snprintf(line, sizeof(line), "CPU%u: Unknown IPI message 0x8", smp_processor_id());
	KEXPECT_TRUE(log_has_since(seq, line));
}

namespace {

volatile int ran_on = -1;
void note_cpu(void *) { ran_on = (int)smp_processor_id(); }

} // namespace

KTEST(arm_smp, calls_and_reschedules_reach_the_other_cpu)
{
	if (!cpu_online(1))
		return;
	unsigned int calls = ipi_count(IPI_CALL_FUNC, 1);
	ran_on = -1;
	KEXPECT_EQ(smp_call_function_single(1, note_cpu, nullptr, 1), 0);
	KEXPECT_EQ(ran_on, 1);
	KEXPECT_GT(ipi_count(IPI_CALL_FUNC, 1), calls);

	unsigned int resched = ipi_count(IPI_RESCHEDULE, 1);
	smp_send_reschedule(1);
	KEXPECT_TRUE(wait_for([resched] { return ipi_count(IPI_RESCHEDULE, 1) > resched; }));
}

KTEST(arm_smp, interrupt_rows_of_the_ipis)
{
	static char buf[2048];
	struct seq_file m = {};

	if (!ipi_irq_base)
		return;
	m.buf = buf;
	m.size = sizeof(buf);
	show_ipi_list(&m, 4);
	buf[min(m.count, sizeof(buf) - 1)] = 0;
	// Seven rows, right-aligned labels; the back-trace IPI has none.
	KEXPECT_TRUE(strstr(buf, "IPI0: ") == buf);
	KEXPECT_TRUE(strstr(buf, " Rescheduling interrupts\n") != nullptr);
	KEXPECT_TRUE(strstr(buf, "IPI6: ") != nullptr);
	KEXPECT_TRUE(strstr(buf, " completion interrupts\n") != nullptr);
	KEXPECT_TRUE(strstr(buf, "IPI7") == nullptr);
	int rows = 0;
	for (const char *p = buf; *p; p++)
		rows += *p == '\n';
	KEXPECT_EQ(rows, 7);
}

KTEST(arm_smp, topology_from_mpidr)
{
	unsigned int cpu;
	char line[80];

	for_each_online_cpu(cpu) {
		KEXPECT_TRUE(cpumask_test_cpu(cpu, &cpu_topology[cpu].core_sibling));
		if (!smp_on_up)
			continue;
		// QEMU numbers its cores in affinity level 0 of one cluster.
		KEXPECT_EQ(cpu_topology[cpu].thread_id, -1);
		KEXPECT_EQ(cpu_topology[cpu].core_id, (int)cpu);
		snprintf(line, sizeof(line), "CPU%u: thread -1, cpu %u, socket 0, mpidr 8000000%x", cpu, cpu, cpu);
		KEXPECT_TRUE(log_has_since(0, line));
	}
}

KTEST(arm_smp, cpu1_down_and_back)
{
	// Only the firmware's operations can take a CPU down; CPU 0 never goes.
	if (!platform_can_cpu_hotplug() || !cpu_online(1))
		return;
	KEXPECT_FALSE(platform_can_hotplug_cpu(0));
	KEXPECT_TRUE(platform_can_hotplug_cpu(1));

	u64 seq = log_next_seq();
	const int cycles = 100;
	for (int i = 0; i < cycles; i++) {
		KASSERT_EQ(remove_cpu(1), 0);
		KASSERT_TRUE(!cpu_online(1));
		KASSERT_EQ(add_cpu(1), 0);
		KASSERT_TRUE(cpu_online(1));
	}
	KEXPECT_EQ(log_count_since(seq, "CPU1 killed."), cycles);
	KEXPECT_FALSE(log_has_since(seq, "unable to kill"));
	KEXPECT_FALSE(log_has_since(seq, "failed to come online"));

	// Back at work: a call reaches it.
	ran_on = -1;
	KEXPECT_EQ(smp_call_function_single(1, note_cpu, nullptr, 1), 0);
	KEXPECT_EQ(ran_on, 1);
}

namespace {

struct stack_probe {
	volatile unsigned long sp;
	volatile unsigned long top;
	volatile bool done;
};
struct stack_probe probe;

void note_sp(struct irq_work *)
{
	unsigned long sp;

	__asm__ volatile("mov %0, sp" : "=r"(sp));
	probe.sp = sp;
	probe.top = this_cpu_read(irq_stack_ptr);
}

// On a thread's own (vmalloc'd) stack, an interrupt moves to the CPU's.
int take_irq_on_thread(void *arg)
{
	static struct irq_work work = IRQ_WORK_INIT_HARD(note_sp);

	(void)arg;
	local_irq_disable();
	(void)irq_work_queue(&work);
	local_irq_enable();
	irq_work_sync(&work);
	probe.done = true;
	return 0;
}

} // namespace

KTEST(arm_smp, interrupts_run_on_the_cpu_interrupt_stack)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		unsigned long top = per_cpu(irq_stack_ptr, cpu);
		KEXPECT_NE(top, 0ul);
		KEXPECT_EQ((top - THREAD_SIZE) % (2 * THREAD_SIZE), 0ul);
	}
	if (!smp_on_up || !ipi_irq_base)
		return;
	probe = {};
	struct task_struct *t = kthread_create(take_irq_on_thread, nullptr, "ktest-irqstack");
	KASSERT_TRUE(!IS_ERR(t));
	// The entry code stays on stacks of the linear map (task stacks too,
	// until they are mapped in the vmalloc area).
	bool switches = (unsigned long)t->stack >= (unsigned long)high_memory;
	wake_up_process(t);
	KEXPECT_TRUE(wait_for([] { return probe.done; }));
	KEXPECT_NE(probe.top, 0ul);
	if (switches)
		KEXPECT_TRUE(probe.sp < probe.top && probe.sp >= probe.top - THREAD_SIZE);
}

namespace {

void fixed_clock(struct timespec64 *ts)
{
	ts->tv_sec = 1234;
	ts->tv_nsec = 5678;
}

void other_clock(struct timespec64 *ts)
{
	ts->tv_sec = 1;
	ts->tv_nsec = 0;
}

} // namespace

KTEST(arm_smp, persistent_clock_registers_once)
{
	struct timespec64 ts = { 1, 1 };

	// No platform here has one: it reads as zero.
	read_persistent_clock64(&ts);
	KEXPECT_EQ(ts.tv_sec, 0);
	KEXPECT_EQ(ts.tv_nsec, 0);
	KEXPECT_EQ(register_persistent_clock(nullptr), 0);
	KEXPECT_EQ(register_persistent_clock(fixed_clock), 0);
	KEXPECT_EQ(register_persistent_clock(other_clock), -EINVAL);
	read_persistent_clock64(&ts);
	KEXPECT_EQ(ts.tv_sec, 1234);
	KEXPECT_EQ(ts.tv_nsec, 5678);
}

KTEST(arm_smp, scu_counts_the_cortex_a9_cores)
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "arm,cortex-a9-scu");
	if (!np)
		return;
	void __iomem *base = of_iomap(np, 0);
	of_node_put(np);
	KASSERT_TRUE(base != nullptr);
	// QEMU's tile has as many cores as it was given CPUs.
	KEXPECT_GE(scu_get_core_count(base), num_online_cpus());
	KEXPECT_LE(scu_get_core_count(base), 4u);
	KEXPECT_EQ(scu_get_cpu_power_mode(base, 0), SCU_PM_NORMAL);
	iounmap(base);
}
