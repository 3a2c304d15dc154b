#pragma once
// The hotplug step table and per-CPU records, shared with the tests.
#include <telvo/cpuhotplug.h>
#include <telvo/completion.h>
#include <telvo/percpu.h>

struct task_struct;

struct cpuhp_step {
	const char *name; // null: a free slot
	// Single form, or (multi_instance) int (*)(unsigned int, struct hlist_node *).
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
	struct hlist_head list; // instances, newest first
	bool cant_stop;
	bool multi_instance;
};

struct cpuhp_cpu_state {
	enum cpuhp_state state;
	enum cpuhp_state target;
	enum cpuhp_state fail;
	struct task_struct *thread;
	bool should_run;
	bool rollback;
	bool single;
	bool bringup;
	struct hlist_node *node;
	struct hlist_node *last;
	enum cpuhp_state cb_state;
	int result;
	// A STARTING callback failed on the new CPU: its bring-up fails too.
	int starting_result;
	struct completion done_up;
	struct completion done_down;
};

// Indexed by state number.
struct cpuhp_step_table {
	struct cpuhp_step steps[CPUHP_ONLINE + 1];
	constexpr struct cpuhp_step &operator[](int state) { return steps[state]; }
};

extern "C" {
extern struct cpuhp_step_table cpuhp_hp_states;
DECLARE_PER_CPU(struct cpuhp_cpu_state, cpuhp_state);
extern struct mutex cpuhp_state_mutex;

int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target);
int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target);
void cpuhp_thread_fun(unsigned int cpu);
int bringup_cpu(unsigned int cpu);
int takedown_cpu(unsigned int cpu);
int take_cpu_down(void *param);
}
