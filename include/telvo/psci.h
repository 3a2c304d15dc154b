#pragma once
// The Power State Coordination Interface: the firmware's CPU power calls.
#include <telvo/types.h>

#define PSCI_0_2_FN_BASE 0x84000000
#define PSCI_0_2_FN_CPU_SUSPEND (PSCI_0_2_FN_BASE + 1)
#define PSCI_0_2_FN_CPU_OFF (PSCI_0_2_FN_BASE + 2)
#define PSCI_0_2_FN_CPU_ON (PSCI_0_2_FN_BASE + 3)
#define PSCI_0_2_FN_AFFINITY_INFO (PSCI_0_2_FN_BASE + 4)

#define PSCI_RET_SUCCESS 0
#define PSCI_RET_NOT_SUPPORTED -1
#define PSCI_RET_INVALID_PARAMS -2
#define PSCI_RET_DENIED -3

#define PSCI_0_2_AFFINITY_LEVEL_ON 0
#define PSCI_0_2_AFFINITY_LEVEL_OFF 1
#define PSCI_0_2_AFFINITY_LEVEL_ON_PENDING 2

struct psci_operations {
	int (*cpu_suspend)(u32 state, unsigned long entry_point);
	int (*cpu_off)(u32 state);
	int (*cpu_on)(unsigned long cpuid, unsigned long entry_point);
	int (*affinity_info)(unsigned long target_affinity, unsigned long lowest_affinity_level);
};

extern "C" {
extern struct psci_operations psci_ops;
int psci_dt_init(void);
bool psci_tos_resident_on(int cpu);
// A PSCI return value as a negative error number.
int psci_to_errno(int errno_psci);
}
