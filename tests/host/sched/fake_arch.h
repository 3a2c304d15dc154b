#pragma once
// The fake architecture under the scheduler core's host test: a switch that
// only moves the current-task pointer, a settable clock, a counted
// reschedule interrupt.
#include <telvo/types.h>

struct task_struct;

// The task the calling host thread plays.
void fake_set_current(struct task_struct *p);
// The value sched_clock_cpu returns next.
void fake_set_clock(u64 ns);
// Reschedule interrupts sent to each CPU since the last reset.
unsigned int fake_ipis(int cpu);
void fake_reset_ipis();
// Switches done by __switch_to since the last reset.
unsigned int fake_switches();
