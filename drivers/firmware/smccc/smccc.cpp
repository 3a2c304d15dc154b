// SMC Calling Convention: version and conduit offered by the firmware.
#include <telvo/arm-smccc.h>

// TODO: the PSCI probe records the version and conduit it finds
// (arm_smccc_version_init) and reads the SoC identification; until it
// exists the firmware offers SMCCC 1.0 and no conduit.
static u32 smccc_version = ARM_SMCCC_VERSION_1_0;
static enum arm_smccc_conduit smccc_conduit = SMCCC_CONDUIT_NONE;

extern "C" enum arm_smccc_conduit arm_smccc_1_1_get_conduit(void)
{
	if (smccc_version < ARM_SMCCC_VERSION_1_1)
		return SMCCC_CONDUIT_NONE;
	return smccc_conduit;
}

extern "C" u32 arm_smccc_get_version(void)
{
	return smccc_version;
}
