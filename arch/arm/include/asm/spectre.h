#pragma once
/*
 * Branch-target injection (Spectre v2) and branch-history injection
 * (Spectre BHB) hardening of ARMv7 processors.
 *
 * Only <telvo/...> headers here: the decision code is also built for the
 * host tests.
 */
#include <telvo/types.h>
#include <telvo/percpu.h>
#include <telvo/arm-smccc.h>

enum {
	SPECTRE_UNAFFECTED = 0,
	SPECTRE_MITIGATED = 1,
	SPECTRE_VULNERABLE = 2,
};

enum {
	SPECTRE_V2_METHOD_BPIALL = 1 << 0,
	SPECTRE_V2_METHOD_ICIALLU = 1 << 1,
	SPECTRE_V2_METHOD_SMC = 1 << 2,
	SPECTRE_V2_METHOD_HVC = 1 << 3,
	SPECTRE_V2_METHOD_LOOP8 = 1 << 4,
};

struct device;
struct device_attribute;

typedef void (*harden_branch_predictor_fn_t)(void);
// Installed once per CPU; the user-fault path runs it before handling a
// fault at a kernel address from user mode.
DECLARE_PER_CPU(harden_branch_predictor_fn_t, harden_branch_predictor_fn);
// Set once the warning about a missing IBE bit has been printed for the CPU.
DECLARE_PER_CPU(u8, spectre_warned);

static inline void harden_branch_predictor(void)
{
	harden_branch_predictor_fn_t fn = this_cpu_read(harden_branch_predictor_fn);
	if (fn)
		fn();
}

extern "C" {
// Worst state of all CPUs; only rises. Methods in use, shared by both mitigations.
extern unsigned int spectre_v2_state;
extern unsigned int spectre_v2_methods;
// History method of the whole system: 0 until the first CPU needs one.
extern unsigned int spectre_bhb_method;

void spectre_v2_update_state(unsigned int state, unsigned int methods);
int spectre_bhb_update_vectors(unsigned int method);

// check_bugs operations of the processor tables.
void cpu_v7_bugs_init(void);
void cpu_v7_ca8_ibe(void);
void cpu_v7_ca15_ibe(void);
void check_other_bugs(void);
void arch_cpu_finalize_init(void);

// Per-CPU hardening routines.
void harden_branch_predictor_bpiall(void);
void harden_branch_predictor_iciallu(void);
void call_smc_arch_workaround_1(void);
void call_hvc_arch_workaround_1(void);

// Read handlers of the CPU vulnerability files "spectre_v1" and "spectre_v2".
ssize_t cpu_show_spectre_v1(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t cpu_show_spectre_v2(struct device *dev, struct device_attribute *attr, char *buf);
}

/*
 * The per-CPU steps with the hardware inputs passed in (the check_bugs
 * operations read them on the running CPU).
 */
// The firmware's answer to the features query for workaround 1 through a conduit.
typedef int (*spectre_fw_query_t)(enum arm_smccc_conduit conduit);
// Variant 2 for CPU `cpu` with main ID `midr`; `query` is called only for
// processors that leave the answer to the firmware, and only with a conduit.
void spectre_v2_init_cpu(unsigned int cpu, u32 midr, enum arm_smccc_conduit conduit,
			 spectre_fw_query_t query);
// Branch-history mitigation for CPU `cpu` with main ID `midr`.
void spectre_bhb_init_cpu(unsigned int cpu, u32 midr);
// Whether the firmware set the branch-predictor invalidate enable `ibe_bit`
// in the auxiliary control value `actlr`; warns once per CPU when not.
bool spectre_ibe_enabled(unsigned int cpu, u32 actlr, u32 ibe_bit);
int spectre_bhb_update_vectors_cpu(unsigned int cpu, unsigned int method);
