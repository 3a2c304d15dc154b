#pragma once
/*
 * The per-CPU stopper threads ("migration/%u"), which run in the stop class
 * and preempt everything else on their CPU, and stop_machine on top of them.
 */
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/atomic.h>
#include <telvo/completion.h>

struct cpumask;
struct task_struct;

typedef int (*cpu_stop_fn_t)(void *arg);

struct cpu_stop_done {
	atomic_t nr_todo;
	int ret;
	struct completion completion;
};

struct cpu_stop_work {
	struct list_head list;
	cpu_stop_fn_t fn;
	unsigned long caller;
	void *arg;
	struct cpu_stop_done *done;
};

enum multi_stop_state {
	MULTI_STOP_NONE = 0,
	MULTI_STOP_PREPARE = 1,
	MULTI_STOP_DISABLE_IRQ = 2,
	MULTI_STOP_RUN = 3,
	MULTI_STOP_EXIT = 4,
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;
	const struct cpumask *active_cpus;
	enum multi_stop_state state;
	atomic_t thread_ack;
};

extern "C" {
int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf);
int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg);
int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
void stop_machine_park(int cpu);
void stop_machine_unpark(int cpu);
void print_stop_info(const char *log_lvl, struct task_struct *task);
// The lock-step function every participating CPU runs.
int multi_cpu_stop(void *data);
void set_state(struct multi_stop_data *msdata, enum multi_stop_state newstate);
void sched_set_stop_task(int cpu, struct task_struct *stop);
}
