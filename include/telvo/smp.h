#pragma once
// Processor numbers.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/llist.h>

struct cpumask;

// The link and flags word shared by call records, irq_work items and
// remote wake-ups, so that all of them travel through one queue.
struct __call_single_node {
	struct llist_node llist;
	union {
		unsigned int u_flags;
		atomic_t a_flags;
	};
};

#define CSD_FLAG_LOCK 0x01
#define CSD_TYPE_ASYNC 0x00
#define CSD_TYPE_SYNC 0x10
#define CSD_TYPE_IRQ_WORK 0x20
#define CSD_TYPE_TTWU 0x30
#define CSD_FLAG_TYPE_MASK 0xF0

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);

struct alignas(4 * sizeof(void *)) __call_single_data {
	struct __call_single_node node;
	smp_call_func_t func;
	void *info;
};
typedef struct __call_single_data call_single_data_t;
static_assert(sizeof(call_single_data_t) == 4 * sizeof(void *));

#define CSD_INIT(_func, _info) { .node = { .llist = { nullptr }, .u_flags = 0 }, .func = (_func), .info = (_info) }

extern "C" {
// TODO: read from the current thread once CPUs run threads; only the boot
// CPU runs kernel code yet.
unsigned int raw_smp_processor_id(void);
extern unsigned int nr_cpu_ids;
// Stops the calling CPU for good (a second CPU that panics).
__noreturn void panic_smp_self_stop(void);
// Stops every other CPU; the crash form does so once, for a crash dump.
void smp_send_stop(void);
void smp_prepare_boot_cpu(void);
void crash_smp_send_stop(void);
// The reschedule interrupt: cpu acts on its reschedule flags on the way
// out of it.
void smp_send_reschedule(int cpu);

extern unsigned int setup_max_cpus;

// Cross-CPU calls: the function runs on the target in hard-interrupt
// context with interrupts off.
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
[[nodiscard]] int smp_call_function_single_async(int cpu, call_single_data_t *csd);
int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait);
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
void smp_call_function(smp_call_func_t func, void *info, int wait);
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask);
// Runs func in process context on cpu and waits for its result.
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);
void kick_all_cpus_sync(void);
void wake_up_all_idle_cpus(void);
void __smp_call_single_queue(int cpu, struct llist_node *node);
void generic_smp_call_function_single_interrupt(void);
void flush_smp_call_function_queue(void);
int smpcfd_prepare_cpu(unsigned int cpu);
int smpcfd_dead_cpu(unsigned int cpu);
int smpcfd_dying_cpu(unsigned int cpu);
void call_function_init(void);
void setup_nr_cpu_ids(void);
void smp_init(void);

// The architecture's call-function interrupts.
void arch_send_call_function_single_ipi(int cpu);
void arch_send_call_function_ipi_mask(const struct cpumask *mask);
void arch_disable_smp_support(void);
void smp_cpus_done(unsigned int max_cpus);
}

#define smp_processor_id() raw_smp_processor_id()
