#pragma once
/*
 * Context tracking: every move of a CPU between kernel, idle, user mode and
 * interrupt handlers, so that RCU knows when the CPU is in an extended
 * quiescent state and need be neither waited for nor woken.
 * All entry points run with interrupts disabled unless said otherwise.
 */
#include <telvo/context_tracking_state.h>

extern "C" {
// Idle extended quiescent state, from the idle loop. ct_idle_exit masks
// interrupts itself.
void ct_idle_enter(void);
void ct_idle_exit(void);
// Interrupt and NMI (an FIQ here) entry and exit: RCU watches inside them
// even when they interrupted idle or user mode.
void ct_irq_enter(void);
void ct_irq_exit(void);
void ct_nmi_enter(void);
void ct_nmi_exit(void);
// The same, for callers that run with interrupts enabled.
void ct_irq_enter_irqson(void);
void ct_irq_exit_irqson(void);
// User (or guest) mode on a CPU whose user time is tracked; nothing from
// interrupt context or with bottom halves off.
void ct_user_enter(enum ctx_state state);
void ct_user_exit(enum ctx_state state);
// The same with interrupts already disabled.
void __ct_user_enter(enum ctx_state state);
void __ct_user_exit(enum ctx_state state);
// Called by the entry code on the way from and to user mode.
void user_exit_callable(void);
void user_enter_callable(void);
// Boot: the tick code marks a tick-less CPU whose user mode is tracked.
void ct_cpu_track_user(int cpu);
}
