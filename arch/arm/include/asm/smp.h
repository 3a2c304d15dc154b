#pragma once
// Hand-over record for a secondary CPU, read by its entry code with the
// MMU and caches still off.
#include <telvo/types.h>

struct task_struct;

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

extern "C" {
extern struct secondary_data secondary_data;
void secondary_startup(void);
void secondary_start_kernel(struct task_struct *task);
// The block of interrupt numbers an interrupt controller gives for IPIs.
void set_smp_ipi_range(int ipi_base, int n);
extern int ipi_irq_base;
extern unsigned int nr_ipi;
struct smp_operations;
void smp_set_ops(const struct smp_operations *ops);
void smp_init_cpus(void);
void erratum_a15_798181_init(void);
// Every CPU that will come up is up.
void smp_cpus_done(unsigned int max_cpus);
}
