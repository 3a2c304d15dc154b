#pragma once
// What the architecture records of each CPU as it comes up.
#include <telvo/types.h>
#include <telvo/percpu.h>

struct cpuinfo_arm {
	// TODO: the device-model CPU record, with CPU devices.
	u32 cpuid;
	unsigned int loops_per_jiffy;
};

DECLARE_PER_CPU(struct cpuinfo_arm, cpu_data);
