// Spectre v2 and Spectre BHB hardening of ARMv7 processors.
//
// The decisions take the main ID, the auxiliary control value and the
// firmware's answer as inputs and build anywhere (the host tests run them);
// the register reads, firmware calls and hardening routines are ARM-only
// and sit at the end. Relative includes: the host build has no asm/ path.
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/system_state.h>
#include <telvo/bpf.h>
#include "../include/asm/spectre.h"
#include "../include/asm/proc-fns.h"
#include "../include/asm/vectors.h"
#include "../include/asm/cacheflush.h"

unsigned int spectre_v2_state;
unsigned int spectre_v2_methods;
unsigned int spectre_bhb_method;
DEFINE_PER_CPU(harden_branch_predictor_fn_t, harden_branch_predictor_fn);
DEFINE_PER_CPU(u8, spectre_warned);

namespace {

// Main ID with variant, architecture and revision cleared.
constexpr u32 part_mask = 0xff00fff0;
enum : u32 {
	cortex_a8 = 0x4100c080,
	cortex_a9 = 0x4100c090,
	cortex_a12 = 0x4100c0d0,
	cortex_a17 = 0x4100c0e0,
	cortex_a15 = 0x4100c0f0,
	cortex_a57 = 0x4100d070,
	cortex_a72 = 0x4100d080,
	cortex_a73 = 0x4100d090,
	cortex_a75 = 0x4100d0a0,
	brahma_b15 = 0x420000f0,
	brahma_b53 = 0x42001000,
};
constexpr u32 implementer_arm = 0x41;

constexpr size_t vector_table_size = 32;
constexpr size_t sysfs_buf_size = 4096;

struct v2_mitigation {
	unsigned int method;
	harden_branch_predictor_fn_t fn;
	const char *name;
	// Replacement for the switch_mm operation, or null to keep it.
	void (*switch_mm)(phys_addr_t, struct mm_struct *);
};

const v2_mitigation *v2_mitigation_for(unsigned int method)
{
	static const v2_mitigation table[] = {
		{ SPECTRE_V2_METHOD_BPIALL, harden_branch_predictor_bpiall, "BPIALL", nullptr },
		{ SPECTRE_V2_METHOD_ICIALLU, harden_branch_predictor_iciallu, "ICIALLU", nullptr },
		{ SPECTRE_V2_METHOD_SMC, call_smc_arch_workaround_1, "firmware", cpu_v7_smc_switch_mm },
		{ SPECTRE_V2_METHOD_HVC, call_hvc_arch_workaround_1, "hypervisor", cpu_v7_hvc_switch_mm },
	};
	for (const auto &m : table)
		if (m.method == method)
			return &m;
	return nullptr;
}

// What the firmware says; *method gets the conduit's method when mitigated.
unsigned int spectre_v2_firmware_state(enum arm_smccc_conduit conduit, spectre_fw_query_t query,
				       unsigned int *method)
{
	if (conduit != SMCCC_CONDUIT_SMC && conduit != SMCCC_CONDUIT_HVC)
		return SPECTRE_VULNERABLE;
	switch (query(conduit)) {
	case 0:
		*method = conduit == SMCCC_CONDUIT_SMC ? SPECTRE_V2_METHOD_SMC : SPECTRE_V2_METHOD_HVC;
		return SPECTRE_MITIGATED;
	case 1:
		return SPECTRE_UNAFFECTED;
	default:
		return SPECTRE_VULNERABLE;
	}
}

// Variant 2: the state and, when mitigated, the method for one processor.
unsigned int spectre_v2_choose(u32 midr, enum arm_smccc_conduit conduit, spectre_fw_query_t query,
			       unsigned int *method)
{
	*method = 0;
	switch (midr & part_mask) {
	case cortex_a8:
	case cortex_a9:
	case cortex_a12:
	case cortex_a17:
	case cortex_a73:
	case cortex_a75:
		*method = SPECTRE_V2_METHOD_BPIALL;
		return SPECTRE_MITIGATED;
	case cortex_a15:
	case brahma_b15:
		*method = SPECTRE_V2_METHOD_ICIALLU;
		return SPECTRE_MITIGATED;
	case brahma_b53:
		return SPECTRE_UNAFFECTED;
	case cortex_a57:
	case cortex_a72:
		break;
	default:
		if ((midr >> 24) == implementer_arm)
			return SPECTRE_UNAFFECTED;
		break;
	}
	return spectre_v2_firmware_state(conduit, query, method);
}

const char *spectre_v2_method_name(unsigned int methods)
{
	switch (methods) {
	case SPECTRE_V2_METHOD_BPIALL:
		return "Branch predictor hardening";
	case SPECTRE_V2_METHOD_ICIALLU:
		return "I-cache invalidation";
	case SPECTRE_V2_METHOD_SMC:
	case SPECTRE_V2_METHOD_HVC:
		return "Firmware call";
	case SPECTRE_V2_METHOD_LOOP8:
		return "History overwrite";
	default:
		return "Multiple mitigations";
	}
}

} // namespace

extern "C" void spectre_v2_update_state(unsigned int state, unsigned int method)
{
	if (state > spectre_v2_state)
		spectre_v2_state = state;
	spectre_v2_methods |= method;
}

void spectre_v2_init_cpu(unsigned int cpu, u32 midr, enum arm_smccc_conduit conduit,
			 spectre_fw_query_t query)
{
	unsigned int method;
	unsigned int state = spectre_v2_choose(midr, conduit, query, &method);

	if (state == SPECTRE_MITIGATED) {
		const v2_mitigation *m = v2_mitigation_for(method);
		// Installed once: the check runs again after resume and hot-plug.
		if (!per_cpu(harden_branch_predictor_fn, cpu)) {
			per_cpu(harden_branch_predictor_fn, cpu) = m->fn;
			if (m->switch_mm)
				processor.switch_mm = m->switch_mm;
			pr_info("CPU%u: Spectre v2: using %s workaround\n", cpu, m->name);
		}
	}
	spectre_v2_update_state(state, method);
}

bool spectre_ibe_enabled(unsigned int cpu, u32 actlr, u32 ibe_bit)
{
	if (actlr & ibe_bit)
		return true;
	if (!per_cpu(spectre_warned, cpu)) {
		pr_err("CPU%u: %s", cpu,
		       "Spectre v2: firmware did not set auxiliary control register IBE bit, system vulnerable\n");
		per_cpu(spectre_warned, cpu) = 1;
	}
	return false;
}

int spectre_bhb_update_vectors_cpu(unsigned int cpu, unsigned int method)
{
	const void *table;

	// The vector page may only change while start-up is single-threaded.
	if (system_state > SYSTEM_SCHEDULING) {
		pr_err("CPU%u: Spectre BHB workaround too late - system vulnerable\n", cpu);
		return SPECTRE_VULNERABLE;
	}
	switch (method) {
	case SPECTRE_V2_METHOD_BPIALL:
		table = __vectors_bhb_bpiall_start;
		break;
	case SPECTRE_V2_METHOD_LOOP8:
		table = __vectors_bhb_loop8_start;
		break;
	default:
		pr_err("CPU%u: unknown Spectre BHB state %d\n", cpu, (int)method);
		return SPECTRE_VULNERABLE;
	}
	memcpy(vectors_page, table, vector_table_size);
	flush_icache_range((unsigned long)vectors_page, (unsigned long)vectors_page + vector_table_size);
	return SPECTRE_MITIGATED;
}

void spectre_bhb_init_cpu(unsigned int cpu, u32 midr)
{
	unsigned int state, method;

	switch (midr & part_mask) {
	case cortex_a15:
	case brahma_b15:
	case cortex_a57:
	case cortex_a72:
		method = SPECTRE_V2_METHOD_LOOP8;
		break;
	case cortex_a73:
	case cortex_a75:
		method = SPECTRE_V2_METHOD_BPIALL;
		break;
	default:
		spectre_v2_update_state(SPECTRE_UNAFFECTED, 0);
		return;
	}

	if (spectre_bhb_method == method) {
		state = SPECTRE_MITIGATED;
	} else if (spectre_bhb_method) {
		// The vectors keep the first CPU's variant.
		pr_err("CPU%u: Spectre BHB: method disagreement, system vulnerable\n", cpu);
		state = SPECTRE_VULNERABLE;
	} else if (spectre_bhb_update_vectors_cpu(cpu, method) == SPECTRE_VULNERABLE) {
		state = SPECTRE_VULNERABLE;
	} else {
		spectre_bhb_method = method;
		pr_info("CPU%u: Spectre BHB: enabling %s workaround for all CPUs\n", cpu,
			method == SPECTRE_V2_METHOD_BPIALL ? "BPIALL" : "loop");
		state = SPECTRE_MITIGATED;
	}
	spectre_v2_update_state(state, method);
}

extern "C" void check_other_bugs(void)
{
	if (processor.check_bugs)
		processor.check_bugs();
}

extern "C" ssize_t cpu_show_spectre_v1(struct device *dev, struct device_attribute *attr, char *buf)
{
	return snprintf(buf, sysfs_buf_size, "Mitigation: __user pointer sanitization\n");
}

extern "C" ssize_t cpu_show_spectre_v2(struct device *dev, struct device_attribute *attr, char *buf)
{
	switch (spectre_v2_state) {
	case SPECTRE_UNAFFECTED:
		return snprintf(buf, sysfs_buf_size, "Not affected\n");
	case SPECTRE_MITIGATED:
		// Unprivileged BPF programs can build their own gadgets.
		if (!sysctl_unprivileged_bpf_disabled)
			return snprintf(buf, sysfs_buf_size, "Vulnerable: Unprivileged eBPF enabled\n");
		return snprintf(buf, sysfs_buf_size, "Mitigation: %s\n",
				spectre_v2_method_name(spectre_v2_methods));
	default:
		return snprintf(buf, sysfs_buf_size, "Vulnerable\n");
	}
}

#ifdef __arm__
#include <asm/cacheflush.h>
// The running CPU: registers, firmware calls and the hardening routines.
#include <telvo/smp.h>

namespace {

u32 read_cpuid_id()
{
	u32 v;
	__asm__("mrc p15, 0, %0, c0, c0, 0" : "=r"(v));
	return v;
}

u32 read_actlr()
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c1, c0, 1" : "=r"(v));
	return v;
}

// One SMCCC 1.1 call with a function ID and one argument; r0 comes back.
// The callee may clobber r0-r3 only.
int smccc_call(enum arm_smccc_conduit conduit, u32 fn, u32 arg)
{
	register u32 r0 __asm__("r0") = fn;
	register u32 r1 __asm__("r1") = arg;
	register u32 r2 __asm__("r2");
	register u32 r3 __asm__("r3");
	if (conduit == SMCCC_CONDUIT_SMC)
		__asm__ volatile(".inst 0xe1600070 @ smc #0"
				 : "+r"(r0), "+r"(r1), "=r"(r2), "=r"(r3) : : "memory");
	else
		__asm__ volatile(".inst 0xe1400070 @ hvc #0"
				 : "+r"(r0), "+r"(r1), "=r"(r2), "=r"(r3) : : "memory");
	return (int)r0;
}

int query_workaround_1(enum arm_smccc_conduit conduit)
{
	return smccc_call(conduit, ARM_SMCCC_ARCH_FEATURES_FUNC_ID, ARM_SMCCC_ARCH_WORKAROUND_1);
}

void cpu_v7_spectre_v2_init()
{
	spectre_v2_init_cpu(smp_processor_id(), read_cpuid_id(), arm_smccc_1_1_get_conduit(),
			    query_workaround_1);
}

void cpu_v7_spectre_bhb_init()
{
	spectre_bhb_init_cpu(smp_processor_id(), read_cpuid_id());
}

} // namespace

extern "C" void harden_branch_predictor_bpiall(void)
{
	__asm__ volatile("mcr p15, 0, %0, c7, c5, 6" : : "r"(0) : "memory");
}

// On these cores invalidating the instruction cache also clears the predictors.
extern "C" void harden_branch_predictor_iciallu(void)
{
	__asm__ volatile("mcr p15, 0, %0, c7, c5, 0" : : "r"(0) : "memory");
}

extern "C" void call_smc_arch_workaround_1(void)
{
	smccc_call(SMCCC_CONDUIT_SMC, ARM_SMCCC_ARCH_WORKAROUND_1, 0);
}

extern "C" void call_hvc_arch_workaround_1(void)
{
	smccc_call(SMCCC_CONDUIT_HVC, ARM_SMCCC_ARCH_WORKAROUND_1, 0);
}

extern "C" int spectre_bhb_update_vectors(unsigned int method)
{
	return spectre_bhb_update_vectors_cpu(smp_processor_id(), method);
}

extern "C" void cpu_v7_bugs_init(void)
{
	cpu_v7_spectre_v2_init();
	cpu_v7_spectre_bhb_init();
}

// Cortex-A8: the predictor invalidation works only with auxiliary control bit 6.
extern "C" void cpu_v7_ca8_ibe(void)
{
	if (spectre_ibe_enabled(smp_processor_id(), read_actlr(), 1u << 6))
		cpu_v7_spectre_v2_init();
}

// Cortex-A15: the instruction-cache invalidation clears the predictors only with bit 0.
extern "C" void cpu_v7_ca15_ibe(void)
{
	if (spectre_ibe_enabled(smp_processor_id(), read_actlr(), 1u << 0))
		cpu_v7_spectre_v2_init();
	cpu_v7_spectre_bhb_init();
}

extern "C" void arch_cpu_finalize_init(void)
{
	check_writebuffer_bugs();
	check_other_bugs();
}
#endif
