#pragma once
// Bringing CPUs up and down, the locks that keep the online set still, and
// the mitigation and SMT controls.
#include <telvo/types.h>

struct percpu_rw_semaphore;
struct notifier_block;
struct task_struct;

enum cpu_mitigations {
	CPU_MITIGATIONS_OFF = 0,
	CPU_MITIGATIONS_AUTO = 1,
	CPU_MITIGATIONS_AUTO_NOSMT = 2,
};

extern "C" {
extern struct percpu_rw_semaphore cpu_hotplug_lock;
extern int cpu_hotplug_disabled;
extern enum cpu_mitigations cpu_mitigations;
extern unsigned int __boot_cpu_id;

void cpus_read_lock(void);
int cpus_read_trylock(void);
void cpus_read_unlock(void);
void cpus_write_lock(void);
void cpus_write_unlock(void);
void cpu_maps_update_begin(void);
void cpu_maps_update_done(void);
void cpu_hotplug_disable(void);
void cpu_hotplug_enable(void);
static inline void lockdep_assert_cpus_held(void) {}

int cpu_up(unsigned int cpu, int target);
int cpu_down_maps_locked(unsigned int cpu, int target);
int add_cpu(unsigned int cpu);
int remove_cpu(unsigned int cpu);
void bringup_nonboot_cpus(unsigned int setup_max_cpus);
int bringup_hibernate_cpu(unsigned int sleep_cpu);
int freeze_secondary_cpus(int primary);
void thaw_secondary_cpus(void);
void smp_shutdown_nonboot_cpus(unsigned int primary_cpu);
void clear_tasks_mm_cpumask(int cpu);
void cpuhp_threads_init(void);
void boot_cpu_hotplug_init(void);
int cpu_hotplug_pm_callback(struct notifier_block *nb, unsigned long action, void *ptr);

// The "mitigations=" option.
int mitigations_parse_cmdline(char *arg);
bool cpu_mitigations_off(void);
bool cpu_mitigations_auto_nosmt(void);

// The architecture's side (empty on this one).
void arch_smt_update(void);
void arch_thaw_secondary_cpus_begin(void);
void arch_thaw_secondary_cpus_end(void);
int __cpu_up(unsigned int cpu, struct task_struct *idle);
int __cpu_disable(void);
void __cpu_die(unsigned int cpu);

// The control files, through their show and store functions (buf is one page).
long cpuhp_states_show(char *buf);
long cpuhp_state_show(unsigned int cpu, char *buf);
long cpuhp_target_show(unsigned int cpu, char *buf);
long cpuhp_target_store(unsigned int cpu, const char *buf, size_t count);
long cpuhp_fail_show(unsigned int cpu, char *buf);
long cpuhp_fail_store(unsigned int cpu, const char *buf, size_t count);
long smt_control_show(char *buf);
long smt_control_store(const char *buf, size_t count);
long smt_active_show(char *buf);
}
