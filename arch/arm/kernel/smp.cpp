/*
 * Secondary CPUs: bring-up through the platform's operations, the
 * inter-processor interrupts, stopping the other CPUs, and taking a CPU
 * out of service and back.
 */
#include <asm/smp.h>
#include <asm/cpu.h>
#include <asm/setup.h>
#include <asm/procinfo.h>
#include <asm/cacheflush.h>
#include <asm/cputype.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/spectre.h>
#include <asm/percpu.h>
#include <asm/delay.h>
#include <telvo/compiler.h>
#include <telvo/smp.h>
#include <telvo/nmi.h>
#include <telvo/percpu.h>
#include <telvo/cpumask.h>
#include <telvo/cpu.h>
#include <telvo/cpuhotplug.h>
#include <telvo/smpboot.h>
#include <telvo/completion.h>
#include <telvo/interrupt.h>
#include <telvo/irq.h>
#include <telvo/irqdesc.h>
#include <telvo/irq_regs.h>
#include <telvo/irq_work.h>
#include <telvo/irqflags.h>
#include <telvo/sched.h>
#include <telvo/sched/idle.h>
#include <telvo/seq_file.h>
#include <telvo/printk.h>
#include <telvo/dump_stack.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/spinlock.h>
#include <telvo/guard.h>
#include <telvo/system_state.h>
#include <telvo/topology.h>
#include <telvo/pgtable.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>

DEFINE_PER_CPU(struct cpuinfo_arm, cpu_data);

extern "C" {
struct secondary_data secondary_data;
struct smp_operations smp_ops;

// IPI i is interrupt ipi_irq_base + i.
int ipi_irq_base;
unsigned int nr_ipi = NR_IPI;

unsigned int nr_cpu_ids = NR_CPUS;

}

namespace {
DECLARE_COMPLETION(cpu_running);
DEFINE_RAW_SPINLOCK(stop_lock);
struct irq_desc *ipi_desc[MAX_IPI];
DEFINE_PER_CPU(struct completion *, cpu_completion);

constexpr const char *ipi_types[NR_IPI] = {
	"CPU wakeup interrupts",
	"Timer broadcast interrupts",
	"Rescheduling interrupts",
	"Function call interrupts",
	"CPU stop interrupts",
	"IRQ work interrupts",
	"completion interrupts",
};

// TODO: the "ipi_raise", "ipi_entry" and "ipi_exit" events, with the tracing core.
inline void trace_ipi_raise(const struct cpumask *target, const char *reason)
{
	(void)target;
	(void)reason;
}
inline void trace_ipi_entry(const char *reason) { (void)reason; }
inline void trace_ipi_exit(const char *reason) { (void)reason; }

// TODO: scheduler_ipi and tick_receive_broadcast of the scheduler and the
// tick; the reschedule itself happens on the way out of the interrupt and
// every CPU here has its own timer.
inline void scheduler_ipi(void) {}
inline void tick_receive_broadcast(void) {}

void local_flush_tlb_all(void)
{
	__asm__ volatile("dsb nshst\n\t"
			 "mcr p15, 0, %0, c8, c7, 0\n\t"
			 "dsb nsh\n\t"
			 "isb"
			 : : "r"(0) : "memory");
}

void local_flush_bp_all(void)
{
	__asm__ volatile("mcr p15, 0, %0, c7, c5, 6\n\tdsb nsh\n\tisb" : : "r"(0) : "memory");
}

// An inner-shareable barrier and a few idle cycles, so spinning CPUs let
// the others at the bus.
void cpu_relax_step(void)
{
	__asm__ volatile("dmb ish\n\t"
			 "nop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop" : : : "memory");
}

void smp_cross_call(const struct cpumask *target, unsigned int ipinr)
{
	trace_ipi_raise(target, ipi_types[ipinr]);
	if (ipi_desc[ipinr])
		(void)__ipi_send_mask(ipi_desc[ipinr], target);
}

void ipi_setup(int cpu)
{
	(void)cpu;
	if (WARN_ON_ONCE(!ipi_irq_base))
		return;
	for (unsigned int i = 0; i < nr_ipi; i++)
		enable_percpu_irq((unsigned int)(ipi_irq_base + (int)i), IRQ_TYPE_NONE);
}

void ipi_teardown(int cpu)
{
	(void)cpu;
	if (WARN_ON_ONCE(!ipi_irq_base))
		return;
	for (unsigned int i = 0; i < nr_ipi; i++)
		disable_percpu_irq((unsigned int)(ipi_irq_base + (int)i));
}

// Parks the CPU that another one asked to stop; it never comes back.
__noreturn void ipi_cpu_stop(unsigned int cpu)
{
	if (system_state <= SYSTEM_RUNNING) {
		raw_spin_lock(&stop_lock);
		pr_crit("CPU%u: stopping\n", cpu);
		dump_stack();
		raw_spin_unlock(&stop_lock);
	}
	set_cpu_online(cpu, false);
	__asm__ volatile("cpsid if" : : : "memory", "cc");
	for (;;) {
		cpu_relax_step();
		__asm__ volatile("wfe");
	}
}

void ipi_complete(unsigned int cpu)
{
	complete(per_cpu(cpu_completion, cpu));
}

void do_handle_IPI(int ipinr)
{
	unsigned int cpu = smp_processor_id();

	if ((unsigned int)ipinr < NR_IPI)
		trace_ipi_entry(ipi_types[ipinr]);

	switch (ipinr) {
	case IPI_WAKEUP:
		break;
	case IPI_TIMER:
		tick_receive_broadcast();
		break;
	case IPI_RESCHEDULE:
		scheduler_ipi();
		break;
	case IPI_CALL_FUNC:
		generic_smp_call_function_single_interrupt();
		break;
	case IPI_CPU_STOP:
		ipi_cpu_stop(cpu);
	case IPI_IRQ_WORK:
		irq_work_run();
		break;
	case IPI_COMPLETION:
		ipi_complete(cpu);
		break;
	case IPI_CPU_BACKTRACE: {
		unsigned long flags;
		printk_safe_enter_irqsave(flags);
		(void)nmi_cpu_backtrace(get_irq_regs());
		printk_safe_exit_irqrestore(flags);
		break;
	}
	default:
		pr_crit("CPU%u: Unknown IPI message 0x%x\n", cpu, ipinr);
		break;
	}

	if ((unsigned int)ipinr < NR_IPI)
		trace_ipi_exit(ipi_types[ipinr]);
}

irqreturn_t ipi_handler(int irq, void *data)
{
	(void)data;
	do_handle_IPI(irq - ipi_irq_base);
	return IRQ_HANDLED;
}

void raise_nmi(cpumask_t *mask)
{
	if (ipi_desc[IPI_CPU_BACKTRACE])
		(void)__ipi_send_mask(ipi_desc[IPI_CPU_BACKTRACE], mask);
}

/*
 * The directory a secondary CPU turns its MMU on with: the kernel's
 * entries and identity sections over the MMU-enabling code. TODO: the
 * identity map's own directory (idmap_pgd), once the memory code keeps
 * one; the kernel's own directory may lose the boot identity section.
 */
u32 *secondary_pgdir;

extern "C" char __idmap_text_start[], __idmap_text_end[];

u32 *build_secondary_pgdir(void)
{
	constexpr unsigned int ENTRIES = 4096;
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_ZERO, 2);

	if (!page)
		return nullptr;
	u32 *pgd = (u32 *)page_address(page);
	memcpy(pgd, swapper_pg_dir, ENTRIES * sizeof(u32));
	for (unsigned long va = (unsigned long)__idmap_text_start & ~0xfffffUL;
	     va < (unsigned long)__idmap_text_end; va += 0x100000) {
		u32 entry = swapper_pg_dir[va >> 20];
		// The kernel's section over the same megabyte, at its own address.
		if ((entry & 3) != 2)
			return nullptr;
		pgd[(entry & ~0xfffffU) >> 20] = entry;
	}
	v7_flush_kern_dcache_area(pgd, ENTRIES * sizeof(u32));
	return pgd;
}

int platform_cpu_kill(unsigned int cpu)
{
	if (smp_ops.cpu_kill)
		return smp_ops.cpu_kill(cpu);
	return 1;
}
} // namespace

extern "C" {

void smp_set_ops(const struct smp_operations *ops)
{
	if (ops)
		smp_ops = *ops;
}

void __init smp_init_cpus(void)
{
	if (smp_ops.smp_init_cpus)
		smp_ops.smp_init_cpus();
}

bool platform_can_secondary_boot(void)
{
	return !!smp_ops.smp_boot_secondary;
}

bool platform_can_cpu_hotplug(void)
{
	return !!smp_ops.cpu_kill;
}

bool platform_can_hotplug_cpu(unsigned int cpu)
{
	if (!smp_ops.cpu_die)
		return false;
	if (smp_ops.cpu_can_disable)
		return smp_ops.cpu_can_disable(cpu);
	// The boot CPU may hold interrupts nobody else can take.
	return cpu != 0;
}

unsigned int raw_smp_processor_id(void)
{
	return current_thread_info()->cpu;
}

// The boot CPU moves to its own per-CPU unit once the units exist.
void smp_prepare_boot_cpu(void)
{
	set_my_cpu_offset(per_cpu_offset(raw_smp_processor_id()));
}

void smp_store_cpu_info(unsigned int cpuid)
{
	struct cpuinfo_arm *info = &per_cpu(cpu_data, cpuid);

	info->loops_per_jiffy = (unsigned int)loops_per_jiffy;
	__asm__("mrc p15, 0, %0, c0, c0, 0" : "=r"(info->cpuid));
	store_cpu_topology(cpuid);
}

void __init smp_prepare_cpus(unsigned int max_cpus)
{
	unsigned int ncores = cpumask_weight(cpu_possible_mask);

	init_cpu_topology();
	smp_store_cpu_info(smp_processor_id());

	if (max_cpus > ncores)
		max_cpus = ncores;
	if (ncores > 1 && max_cpus) {
		init_cpu_present(cpu_possible_mask);
		if (smp_ops.smp_prepare_cpus)
			smp_ops.smp_prepare_cpus(max_cpus);
	}
}

int __cpu_up(unsigned int cpu, struct task_struct *idle)
{
	int ret;

	if (!smp_ops.smp_boot_secondary)
		return -ENOSYS;

	secondary_data.stack = (u8 *)idle->stack + THREAD_START_SP;
	secondary_data.task = idle;
	if (!secondary_pgdir)
		secondary_pgdir = build_secondary_pgdir();
	if (!secondary_pgdir)
		return -ENOMEM;
	secondary_data.pgdir = (u64)__pa(secondary_pgdir);
	secondary_data.swapper_pg_dir = (u32)__pa(swapper_pg_dir);
	// The new CPU reads it with its caches off. TODO: the outer cache's
	// clean by physical range, with the level-2 cache controller.
	v7_flush_kern_dcache_area(&secondary_data, sizeof(secondary_data));

	ret = smp_ops.smp_boot_secondary(cpu, idle);
	if (ret == 0) {
		(void)wait_for_completion_timeout(&cpu_running, msecs_to_jiffies(1000));
		if (!cpu_online(cpu)) {
			pr_crit("CPU%u: failed to come online\n", cpu);
			ret = -EIO;
		}
	} else {
		pr_err("CPU%u: failed to boot: %d\n", cpu, ret);
	}

	memset(&secondary_data, 0, sizeof(secondary_data));
	return ret;
}

// The first C code of a secondary CPU, on its idle task's stack.
__noreturn void secondary_start_kernel(struct task_struct *task)
{
	__asm__ volatile("mcr p15, 0, %0, c13, c0, 3" : : "r"(task) : "memory");
	unsigned int cpu = smp_processor_id();

	// The entry code left the identity map for the kernel's directory.
	local_flush_bp_all();
	local_flush_tlb_all();
	// TODO: a reference on init_mm and this CPU in its mask, once address
	// spaces count their users and CPUs.
	task->active_mm = &init_mm;

	cpu_init();
	pr_debug("CPU%u: Booted secondary processor\n", cpu);

	if (smp_ops.smp_secondary_init)
		smp_ops.smp_secondary_init(cpu);
	notify_cpu_starting(cpu);
	ipi_setup((int)cpu);

	calibrate_delay();
	smp_store_cpu_info(cpu);

	set_cpu_online(cpu, true);
	check_other_bugs();
	complete(&cpu_running);

	__asm__ volatile("cpsie if\n\tcpsie a" : : : "memory", "cc");
	cpu_startup_entry(CPUHP_AP_ONLINE_IDLE);
}

void __init smp_cpus_done(unsigned int max_cpus)
{
	(void)max_cpus;
	unsigned long bogosum = 0;
	unsigned int cpu;

	for_each_online_cpu(cpu)
		bogosum += per_cpu(cpu_data, cpu).loops_per_jiffy;
	pr_info("SMP: Total of %d processors activated (%lu.%02lu BogoMIPS).\n", num_online_cpus(),
		bogosum / (500000 / HZ), (bogosum / (5000 / HZ)) % 100);
	hyp_mode_check();
}

void __init set_smp_ipi_range(int ipi_base, int n)
{
	WARN_ON(n < MAX_IPI);
	nr_ipi = (unsigned int)min(n, (int)MAX_IPI);

	for (unsigned int i = 0; i < nr_ipi; i++) {
		int err = request_percpu_irq((unsigned int)(ipi_base + (int)i), ipi_handler, "IPI",
					     (void __percpu *)&irq_stat);
		WARN(err, "Could not request IPI %u: %d\n", i, err);
		ipi_desc[i] = irq_to_desc((unsigned int)(ipi_base + (int)i));
		irq_set_status_flags((unsigned int)(ipi_base + (int)i), IRQ_HIDDEN);
	}
	ipi_irq_base = ipi_base;
	ipi_setup((int)smp_processor_id());
}

void handle_IPI(int ipinr, struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	irq_enter();
	do_handle_IPI(ipinr);
	irq_exit();
	(void)set_irq_regs(old_regs);
}

unsigned int ipi_count(unsigned int nr, unsigned int cpu)
{
	if (nr >= MAX_IPI || !ipi_desc[nr])
		return 0;
	return kstat_irqs_cpu((unsigned int)ipi_irq_base + nr, (int)cpu);
}

void show_ipi_list(struct seq_file *p, int prec)
{
	unsigned int cpu;

	for (unsigned int i = 0; i < NR_IPI; i++) {
		if (!ipi_desc[i])
			continue;
		seq_printf(p, "%*s%u: ", prec - 1, "IPI", i);
		for_each_online_cpu(cpu)
			seq_printf(p, "%10u ", ipi_count(i, cpu));
		seq_printf(p, " %s\n", ipi_types[i]);
	}
}

void arch_send_call_function_ipi_mask(const struct cpumask *mask)
{
	smp_cross_call(mask, IPI_CALL_FUNC);
}

void arch_send_wakeup_ipi_mask(const struct cpumask *mask)
{
	smp_cross_call(mask, IPI_WAKEUP);
}

void arch_send_call_function_single_ipi(int cpu)
{
	smp_cross_call(cpumask_of((unsigned int)cpu), IPI_CALL_FUNC);
}

void arch_irq_work_raise(void)
{
	if (smp_on_up)
		smp_cross_call(cpumask_of(smp_processor_id()), IPI_IRQ_WORK);
}

void tick_broadcast(const struct cpumask *mask)
{
	smp_cross_call(mask, IPI_TIMER);
}

void smp_send_reschedule(int cpu)
{
	smp_cross_call(cpumask_of((unsigned int)cpu), IPI_RESCHEDULE);
}

int register_ipi_completion(struct completion *completion, int cpu)
{
	per_cpu(cpu_completion, (unsigned int)cpu) = completion;
	return IPI_COMPLETION;
}

void smp_send_stop(void)
{
	struct cpumask mask;
	unsigned long timeout;

	cpumask_copy(&mask, cpu_online_mask);
	cpumask_clear_cpu(smp_processor_id(), &mask);
	if (!cpumask_empty(&mask))
		smp_cross_call(&mask, IPI_CPU_STOP);

	// About one second for the others to park.
	timeout = 1000000;
	while (num_online_cpus() > 1 && timeout--)
		udelay(1);

	if (num_online_cpus() > 1)
		pr_warn("SMP: failed to stop secondary CPUs\n");
}

__noreturn void panic_smp_self_stop(void)
{
	pr_debug("CPU %u will stop doing anything useful since another CPU has paniced\n", smp_processor_id());
	set_cpu_online(smp_processor_id(), false);
	for (;;)
		cpu_relax_step();
}

void arch_trigger_cpumask_backtrace(const cpumask_t *mask, bool exclude_self)
{
	nmi_trigger_cpumask_backtrace(mask, exclude_self, raise_nmi);
}

// On the CPU going down, inside the stop-machine step.
int __cpu_disable(void)
{
	unsigned int cpu = smp_processor_id();

	if (smp_ops.cpu_disable) {
		int ret = smp_ops.cpu_disable(cpu);
		if (ret)
			return ret;
	}
	remove_cpu_topology(cpu);
	set_cpu_online(cpu, false);
	ipi_teardown((int)cpu);
	irq_migrate_all_off_this_cpu();
	v7_flush_kern_cache_louis();
	local_flush_tlb_all();
	return 0;
}

// On a surviving CPU, once the dying one has left the scheduler.
void __cpu_die(unsigned int cpu)
{
	if (!cpu_wait_death(cpu, 5)) {
		pr_err("CPU%u: cpu didn't die\n", cpu);
		return;
	}
	pr_debug("CPU%u: shutdown\n", cpu);
	clear_tasks_mm_cpumask((int)cpu);
	if (!platform_cpu_kill(cpu))
		pr_err("CPU%u: unable to kill\n", cpu);
}

// The dying CPU's last steps, from its idle loop.
__noreturn void arch_cpu_idle_dead(void)
{
	unsigned int cpu = smp_processor_id();
	struct task_struct *task = current;

	// TODO: idle_task_exit, once idle tasks borrow address spaces.
	local_irq_disable();
	// Everything this CPU wrote must reach memory before it says it is dead.
	v7_flush_kern_cache_louis();
	(void)cpu_report_death();
	v7_flush_kern_cache_louis();

	if (smp_ops.cpu_die)
		smp_ops.cpu_die(cpu);

	pr_warn("CPU%u: smp_ops.cpu_die() returned, trying to resuscitate\n", cpu);

	// Back online through the normal secondary path, on a fresh stack.
	register struct task_struct *r0 asm("r0") = task;
	__asm__ volatile("mov	sp, %1\n\t"
			 "mov	fp, #0\n\t"
			 "b	secondary_start_kernel"
			 : : "r"(r0), "r"((u8 *)task->stack + THREAD_START_SP) : "memory");
	__builtin_unreachable();
}

} // extern "C"
