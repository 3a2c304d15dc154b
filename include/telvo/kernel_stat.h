#pragma once
// Per-CPU kernel statistics read by /proc/stat.
#include <telvo/percpu.h>

struct kernel_stat {
	// Interrupts counted on this CPU.
	unsigned long irqs_sum;
};

DECLARE_PER_CPU(struct kernel_stat, kstat);
