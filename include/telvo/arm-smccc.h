#pragma once
// The SMC Calling Convention: which conduit reaches the firmware, and the
// function identifiers used by the architecture code.
#include <telvo/types.h>

enum arm_smccc_conduit {
	SMCCC_CONDUIT_NONE = 0,
	SMCCC_CONDUIT_SMC = 1,
	SMCCC_CONDUIT_HVC = 2,
};

#define ARM_SMCCC_VERSION_1_0 0x10000
#define ARM_SMCCC_VERSION_1_1 0x10001

#define ARM_SMCCC_VERSION_FUNC_ID 0x80000000
#define ARM_SMCCC_ARCH_FEATURES_FUNC_ID 0x80000001
#define ARM_SMCCC_ARCH_WORKAROUND_1 0x80008000

struct arm_smccc_res {
	unsigned long a0, a1, a2, a3;
};

#define ARM_SMCCC_QUIRK_KEEP_A6 1

// Firmware that returns more than the convention says: id 1 keeps r6.
struct arm_smccc_quirk {
	int id;
	union {
		unsigned long a6;
	} state;
};

extern "C" {
void __arm_smccc_smc(unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4,
		     unsigned long a5, unsigned long a6, unsigned long a7, struct arm_smccc_res *res,
		     struct arm_smccc_quirk *quirk);
void __arm_smccc_hvc(unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4,
		     unsigned long a5, unsigned long a6, unsigned long a7, struct arm_smccc_res *res,
		     struct arm_smccc_quirk *quirk);
enum arm_smccc_conduit arm_smccc_1_1_get_conduit(void);
u32 arm_smccc_get_version(void);
}
