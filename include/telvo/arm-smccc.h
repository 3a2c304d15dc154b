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

extern "C" {
enum arm_smccc_conduit arm_smccc_1_1_get_conduit(void);
u32 arm_smccc_get_version(void);
}
