#pragma once
// Per-CPU kernel statistics read by /proc/stat.
#include <telvo/percpu.h>

struct kernel_stat {
	// Interrupts counted on this CPU.
	unsigned long irqs_sum;
	// Softirq handler runs on this CPU, per vector.
	unsigned int softirqs[10];
};

DECLARE_PER_CPU(struct kernel_stat, kstat);
