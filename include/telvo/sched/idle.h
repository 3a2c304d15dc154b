#pragma once
// The idle loop and its controls.
#include <telvo/types.h>
#include <telvo/cpuhotplug.h>

extern "C" {
extern int cpu_idle_force_poll;
// The last call of a CPU's bring-up: the idle loop, for ever.
__noreturn void cpu_startup_entry(enum cpuhp_state state);
void do_idle(void);
// Nesting: true forces polling, false undoes one true.
void cpu_idle_poll_ctrl(bool enable);
// Whether pc lies in the routines that wait for an interrupt.
bool cpu_in_idle(unsigned long pc);
int cpu_idle_poll(void);
void default_idle_call(void);
void sched_idle_set_state(void *idle_state);
// The architecture's idle hooks.
void arch_cpu_idle_prepare(void);
void arch_cpu_idle_enter(void);
void arch_cpu_idle_exit(void);
void arch_cpu_idle(void);
__noreturn void arch_cpu_idle_dead(void);
}
