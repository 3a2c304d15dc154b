#pragma once
// Secondary CPUs: the platform's operations, the hand-over record read by
// a new CPU's entry code with the MMU and caches still off, and the
// inter-processor interrupts.
#include <telvo/types.h>

struct task_struct;
struct completion;
struct seq_file;
struct pt_regs;
struct cpumask;

struct secondary_data {
	u64 pgdir;
	u32 swapper_pg_dir;
	void *stack;
	struct task_struct *task;
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct secondary_data) == 24, "layout read by secondary_startup");
static_assert(__builtin_offsetof(struct secondary_data, stack) == 12, "layout read by secondary_startup");
static_assert(__builtin_offsetof(struct secondary_data, task) == 16, "layout read by secondary_startup");
#endif

// What a platform does to start, stop and kill its secondary CPUs.
struct smp_operations {
	void (*smp_init_cpus)(void);
	void (*smp_prepare_cpus)(unsigned int max_cpus);
	void (*smp_secondary_init)(unsigned int cpu);
	int (*smp_boot_secondary)(unsigned int cpu, struct task_struct *idle);
	int (*cpu_kill)(unsigned int cpu);
	void (*cpu_die)(unsigned int cpu);
	bool (*cpu_can_disable)(unsigned int cpu);
	int (*cpu_disable)(unsigned int cpu);
};

enum ipi_msg_type {
	IPI_WAKEUP,
	IPI_TIMER,
	IPI_RESCHEDULE,
	IPI_CALL_FUNC,
	IPI_CPU_STOP,
	IPI_IRQ_WORK,
	IPI_COMPLETION,
	NR_IPI,
	// Not traced nor shown.
	IPI_CPU_BACKTRACE = NR_IPI,
	MAX_IPI
};

extern "C" {
extern struct secondary_data secondary_data;
extern struct smp_operations smp_ops;
void secondary_startup(void);
void secondary_start_kernel(struct task_struct *task);
// The block of interrupt numbers an interrupt controller gives for IPIs.
void set_smp_ipi_range(int ipi_base, int n);
extern int ipi_irq_base;
extern unsigned int nr_ipi;
void smp_set_ops(const struct smp_operations *ops);
void smp_init_cpus(void);
void smp_prepare_cpus(unsigned int max_cpus);
void smp_store_cpu_info(unsigned int cpuid);
void erratum_a15_798181_init(void);
// Every CPU that will come up is up.
void smp_cpus_done(unsigned int max_cpus);
void handle_IPI(int ipinr, struct pt_regs *regs);
void show_ipi_list(struct seq_file *p, int prec);
int register_ipi_completion(struct completion *completion, int cpu);
void arch_send_wakeup_ipi_mask(const struct cpumask *mask);
void tick_broadcast(const struct cpumask *mask);
bool platform_can_secondary_boot(void);
bool platform_can_cpu_hotplug(void);
bool platform_can_hotplug_cpu(unsigned int cpu);
// The per-CPU interrupt count of IPI nr on cpu (0 without a descriptor).
unsigned int ipi_count(unsigned int nr, unsigned int cpu);
}
