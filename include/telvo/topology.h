#pragma once
// The architecture's CPU topology set-up.
#include <telvo/arch_topology.h>

extern "C" {
void init_cpu_topology(void);
void store_cpu_topology(unsigned int cpuid);
}
