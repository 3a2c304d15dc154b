#pragma once
// Per-CPU threads that follow their CPU through hotplug; idle tasks and
// the CPU death handshake.
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/percpu.h>

struct task_struct;

// A subsystem's per-CPU thread, described once.
struct smp_hotplug_thread {
	percpu<struct task_struct *> *store;
	struct list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;
};

// Values of smpboot_thread_data.status.
enum {
	HP_THREAD_NONE = 0,
	HP_THREAD_ACTIVE = 1,
	HP_THREAD_PARKED = 2,
};

struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	struct smp_hotplug_thread *ht;
};

// Death-handshake states (cpu_hotplug_state).
enum {
	CPU_ONLINE = 2,
	CPU_UP_PREPARE = 3,
	CPU_DEAD = 7,
	CPU_DEAD_FROZEN = 8,
	CPU_POST_DEAD = 9,
	CPU_BROKEN = 11,
};

extern "C" {
DECLARE_PER_CPU(struct task_struct *, idle_threads);
DECLARE_PER_CPU(int, cpu_hotplug_state);

[[nodiscard]] int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread);
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);

struct task_struct *idle_thread_get(unsigned int cpu);
void idle_thread_set_boot_cpu(void);
void idle_threads_init(void);

int cpu_report_state(int cpu);
int cpu_check_up_prepare(int cpu);
void cpu_set_state_online(int cpu);
bool cpu_wait_death(unsigned int cpu, int seconds);
bool cpu_report_death(void);
}
