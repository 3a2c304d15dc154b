#pragma once
// Per-CPU kernel statistics read by /proc/stat.
#include <telvo/types.h>
#include <telvo/percpu.h>

struct kernel_stat {
	// Interrupts counted on this CPU.
	unsigned long irqs_sum;
	// Softirq handler runs on this CPU, per vector.
	unsigned int softirqs[10];
};

DECLARE_PER_CPU(struct kernel_stat, kstat);

// CPU time by usage class, in nanoseconds, per CPU.
enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};

// Each counter is read and written whole: a 64-bit value on this 32-bit
// CPU must not be seen half-updated.
struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};

DECLARE_PER_CPU(struct kernel_cpustat, kernel_cpustat);
#define kcpustat_this_cpu this_cpu_ptr(&kernel_cpustat)
#define kcpustat_cpu(cpu) per_cpu(kernel_cpustat, cpu)

static inline u64 kcpustat_read(const u64 *counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

struct task_struct;
struct task_cputime;

extern "C" {
void account_user_time(struct task_struct *p, u64 cputime);
void account_guest_time(struct task_struct *p, u64 cputime);
void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime);
void account_system_index_time(struct task_struct *p, u64 cputime, enum cpu_usage_stat index);
void account_steal_time(u64 cputime);
void account_idle_time(u64 cputime);
// The tick's charge for the current task; user_tick: it interrupted user mode.
void account_process_tick(struct task_struct *p, int user_tick);
// An idle period of ticks jiffies without the tick.
void account_idle_ticks(unsigned long ticks);
u64 kcpustat_field(struct kernel_cpustat *kcpustat, enum cpu_usage_stat usage, int cpu);
void kcpustat_cpu_fetch(struct kernel_cpustat *dst, int cpu);
}
