#pragma once
// CPU identifiers from the multiprocessor affinity register, and the
// capacities of the efficiency table, as plain arithmetic.
#include <telvo/types.h>

struct mpidr_ids {
	int thread_id;
	int core_id;
	int package_id;
};

extern "C" {
struct mpidr_ids mpidr_to_ids(u32 mpidr);
// The divisor mapping table capacities to the scheduler's scale.
unsigned long capacity_middle(unsigned long min_capacity, unsigned long max_capacity);
// (clock-frequency >> 20) x efficiency; 0 for a compatible not in the table.
unsigned long table_capacity(const char *compatible, u32 clock_frequency);
}
