// Spectre v2 / BHB decisions of the ARMv7 processor code, with simulated
// CPUs and firmware.
#include "kernel_test.h"
#include "arch/arm/include/asm/spectre.h"
#include "arch/arm/include/asm/proc-fns.h"
#include "arch/arm/include/asm/vectors.h"
#include <telvo/system_state.h>
#include <telvo/bpf.h>
#include <telvo/string.h>

// Stand-ins for what the image provides in assembler or in other files.
namespace {
unsigned long flushed_start, flushed_end;
int flush_calls;
int check_bugs_calls;
void fake_check_bugs() { check_bugs_calls++; }
} // namespace

extern "C" {
struct processor processor;
void *vectors_page;
const unsigned int __vectors_bhb_loop8_start[8] = { 0x10, 0x11, 0xe59ffff4, 0x13, 0x14, 0x15, 0x16, 0x17 };
const unsigned int __vectors_bhb_bpiall_start[8] = { 0x20, 0x21, 0xe59ffff8, 0x23, 0x24, 0x25, 0x26, 0x27 };
int sysctl_unprivileged_bpf_disabled;
int v7_coherent_kern_range(unsigned long start, unsigned long end)
{
	flushed_start = start;
	flushed_end = end;
	flush_calls++;
	return 0;
}
void harden_branch_predictor_bpiall(void) {}
void harden_branch_predictor_iciallu(void) {}
void call_smc_arch_workaround_1(void) {}
void call_hvc_arch_workaround_1(void) {}
void cpu_v7_switch_mm(phys_addr_t, struct mm_struct *) {}
void cpu_v7_smc_switch_mm(phys_addr_t, struct mm_struct *) {}
void cpu_v7_hvc_switch_mm(phys_addr_t, struct mm_struct *) {}
}

namespace {

// Main IDs (with some variant/revision bits, which must not matter).
constexpr u32 A5 = 0x410fc051, A7 = 0x410fc075, A8 = 0x413fc082, A9 = 0x412fc09a,
	      A12 = 0x410fc0d1, A15 = 0x412fc0f3, A17 = 0x410fc0e1, A53 = 0x410fd034,
	      A57 = 0x411fd070, A72 = 0x410fd083, A73 = 0x410fd092, A75 = 0x412fd0a1,
	      B15 = 0x420f00f2, B53 = 0x420f1000, KRAIT = 0x510f04d0, PJ4B = 0x560f5840;

int fw_answer;
int fw_calls;
enum arm_smccc_conduit fw_conduit;
int fake_firmware(enum arm_smccc_conduit conduit)
{
	fw_calls++;
	fw_conduit = conduit;
	return fw_answer;
}

class Spectre : public ::testing::Test {
protected:
	u8 vectors[4096];

	void SetUp() override
	{
		spectre_v2_state = 0;
		spectre_v2_methods = 0;
		spectre_bhb_method = 0;
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
			per_cpu(harden_branch_predictor_fn, cpu) = nullptr;
			per_cpu(spectre_warned, cpu) = 0;
		}
		processor = {};
		processor.switch_mm = cpu_v7_switch_mm;
		memset(vectors, 0, sizeof(vectors));
		vectors_page = vectors;
		system_state = SYSTEM_BOOTING;
		sysctl_unprivileged_bpf_disabled = 2;
		fw_answer = -1;
		fw_calls = 0;
		fw_conduit = SMCCC_CONDUIT_NONE;
		flush_calls = 0;
		check_bugs_calls = 0;
		host_log_take();
	}

	// What check_bugs does on a CPU with the history mitigation.
	void bring_up(unsigned int cpu, u32 midr, enum arm_smccc_conduit conduit = SMCCC_CONDUIT_NONE)
	{
		spectre_v2_init_cpu(cpu, midr, conduit, fake_firmware);
		spectre_bhb_init_cpu(cpu, midr);
	}

	std::string v2_file()
	{
		char buf[4096];
		ssize_t n = cpu_show_spectre_v2(nullptr, nullptr, buf);
		EXPECT_EQ(n, (ssize_t)strlen(buf));
		return buf;
	}

	bool vectors_hold(const unsigned int *table) { return !memcmp(vectors, table, 32); }
	bool vectors_untouched()
	{
		static const u8 zeros[4096] = {};
		return !memcmp(vectors, zeros, sizeof(vectors));
	}
};

TEST_F(Spectre, VariantTwoDecisionPerPart)
{
	struct row {
		u32 midr;
		enum arm_smccc_conduit conduit;
		int answer;
		unsigned int state, method;
		harden_branch_predictor_fn_t fn;
		void (*switch_mm)(phys_addr_t, struct mm_struct *);
		bool asks_firmware;
		const char *log;
	};
	const row rows[] = {
		{ A8, SMCCC_CONDUIT_SMC, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL, harden_branch_predictor_bpiall, cpu_v7_switch_mm, false, "\0016CPU0: Spectre v2: using BPIALL workaround\n" },
		{ A9, SMCCC_CONDUIT_NONE, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL, harden_branch_predictor_bpiall, cpu_v7_switch_mm, false, "\0016CPU0: Spectre v2: using BPIALL workaround\n" },
		{ A12, SMCCC_CONDUIT_NONE, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL, harden_branch_predictor_bpiall, cpu_v7_switch_mm, false, "\0016CPU0: Spectre v2: using BPIALL workaround\n" },
		{ A17, SMCCC_CONDUIT_NONE, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL, harden_branch_predictor_bpiall, cpu_v7_switch_mm, false, "\0016CPU0: Spectre v2: using BPIALL workaround\n" },
		{ A73, SMCCC_CONDUIT_NONE, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL, harden_branch_predictor_bpiall, cpu_v7_switch_mm, false, "\0016CPU0: Spectre v2: using BPIALL workaround\n" },
		{ A75, SMCCC_CONDUIT_NONE, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL, harden_branch_predictor_bpiall, cpu_v7_switch_mm, false, "\0016CPU0: Spectre v2: using BPIALL workaround\n" },
		{ A15, SMCCC_CONDUIT_HVC, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_ICIALLU, harden_branch_predictor_iciallu, cpu_v7_switch_mm, false, "\0016CPU0: Spectre v2: using ICIALLU workaround\n" },
		{ B15, SMCCC_CONDUIT_NONE, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_ICIALLU, harden_branch_predictor_iciallu, cpu_v7_switch_mm, false, "\0016CPU0: Spectre v2: using ICIALLU workaround\n" },
		// Unaffected without asking, whatever the firmware would say.
		{ B53, SMCCC_CONDUIT_SMC, 0, SPECTRE_UNAFFECTED, 0, nullptr, cpu_v7_switch_mm, false, "" },
		{ A7, SMCCC_CONDUIT_SMC, 0, SPECTRE_UNAFFECTED, 0, nullptr, cpu_v7_switch_mm, false, "" },
		{ A5, SMCCC_CONDUIT_HVC, 0, SPECTRE_UNAFFECTED, 0, nullptr, cpu_v7_switch_mm, false, "" },
		{ A53, SMCCC_CONDUIT_HVC, 0, SPECTRE_UNAFFECTED, 0, nullptr, cpu_v7_switch_mm, false, "" },
		// The firmware decides: 0 mitigated through the conduit, 1 unaffected, else vulnerable.
		{ A57, SMCCC_CONDUIT_SMC, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_SMC, call_smc_arch_workaround_1, cpu_v7_smc_switch_mm, true, "\0016CPU0: Spectre v2: using firmware workaround\n" },
		{ A72, SMCCC_CONDUIT_HVC, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_HVC, call_hvc_arch_workaround_1, cpu_v7_hvc_switch_mm, true, "\0016CPU0: Spectre v2: using hypervisor workaround\n" },
		{ A72, SMCCC_CONDUIT_SMC, 1, SPECTRE_UNAFFECTED, 0, nullptr, cpu_v7_switch_mm, true, "" },
		{ A57, SMCCC_CONDUIT_HVC, -1, SPECTRE_VULNERABLE, 0, nullptr, cpu_v7_switch_mm, true, "" },
		{ A72, SMCCC_CONDUIT_SMC, 2, SPECTRE_VULNERABLE, 0, nullptr, cpu_v7_switch_mm, true, "" },
		{ A72, SMCCC_CONDUIT_NONE, 0, SPECTRE_VULNERABLE, 0, nullptr, cpu_v7_switch_mm, false, "" },
		// Other implementers ask the firmware too.
		{ KRAIT, SMCCC_CONDUIT_HVC, 0, SPECTRE_MITIGATED, SPECTRE_V2_METHOD_HVC, call_hvc_arch_workaround_1, cpu_v7_hvc_switch_mm, true, "\0016CPU0: Spectre v2: using hypervisor workaround\n" },
		{ PJ4B, SMCCC_CONDUIT_SMC, 1, SPECTRE_UNAFFECTED, 0, nullptr, cpu_v7_switch_mm, true, "" },
		{ KRAIT, SMCCC_CONDUIT_NONE, 0, SPECTRE_VULNERABLE, 0, nullptr, cpu_v7_switch_mm, false, "" },
	};
	for (const row &r : rows) {
		SetUp();
		fw_answer = r.answer;
		spectre_v2_init_cpu(0, r.midr, r.conduit, fake_firmware);
		SCOPED_TRACE(testing::Message() << std::hex << "midr " << r.midr << " conduit " << r.conduit
						<< " answer " << r.answer);
		EXPECT_EQ(spectre_v2_state, r.state);
		EXPECT_EQ(spectre_v2_methods, r.method);
		EXPECT_EQ(per_cpu(harden_branch_predictor_fn, 0), r.fn);
		EXPECT_EQ(processor.switch_mm, r.switch_mm);
		EXPECT_EQ(fw_calls, r.asks_firmware ? 1 : 0);
		if (r.asks_firmware)
			EXPECT_EQ(fw_conduit, r.conduit);
		EXPECT_EQ(host_log_take(), r.log);
	}
}

// The check runs again after resume and hot-plug: the routine stays, no message.
TEST_F(Spectre, RoutineInstalledOncePerCpu)
{
	fw_answer = 0;
	spectre_v2_init_cpu(0, A57, SMCCC_CONDUIT_SMC, fake_firmware);
	host_log_take();
	spectre_v2_init_cpu(0, A57, SMCCC_CONDUIT_SMC, fake_firmware);
	EXPECT_EQ(host_log_take(), "");
	EXPECT_EQ(per_cpu(harden_branch_predictor_fn, 0), call_smc_arch_workaround_1);

	// A routine already present is kept even when another would be chosen,
	// and switch_mm is left alone; the state still counts the method.
	per_cpu(harden_branch_predictor_fn, 1) = harden_branch_predictor_bpiall;
	processor.switch_mm = cpu_v7_switch_mm;
	spectre_v2_init_cpu(1, A72, SMCCC_CONDUIT_HVC, fake_firmware);
	EXPECT_EQ(host_log_take(), "");
	EXPECT_EQ(per_cpu(harden_branch_predictor_fn, 1), harden_branch_predictor_bpiall);
	EXPECT_EQ(processor.switch_mm, cpu_v7_switch_mm);
	EXPECT_EQ(spectre_v2_methods, (unsigned)(SPECTRE_V2_METHOD_SMC | SPECTRE_V2_METHOD_HVC));

	// Each CPU gets its own routine.
	spectre_v2_init_cpu(2, A15, SMCCC_CONDUIT_NONE, fake_firmware);
	EXPECT_EQ(per_cpu(harden_branch_predictor_fn, 2), harden_branch_predictor_iciallu);
	EXPECT_EQ(host_log_take(), "\0016CPU2: Spectre v2: using ICIALLU workaround\n");
}

TEST_F(Spectre, StateOnlyRisesAndMethodsAccumulate)
{
	spectre_v2_update_state(SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL);
	spectre_v2_update_state(SPECTRE_UNAFFECTED, 0);
	EXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_MITIGATED);
	spectre_v2_update_state(SPECTRE_VULNERABLE, 0);
	spectre_v2_update_state(SPECTRE_MITIGATED, SPECTRE_V2_METHOD_LOOP8);
	spectre_v2_update_state(SPECTRE_UNAFFECTED, 0);
	EXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_VULNERABLE);
	EXPECT_EQ(spectre_v2_methods, (unsigned)(SPECTRE_V2_METHOD_BPIALL | SPECTRE_V2_METHOD_LOOP8));
}

TEST_F(Spectre, VulnerabilityFileTexts)
{
	struct row {
		unsigned int state, methods;
		int bpf_disabled;
		const char *text;
	};
	const row rows[] = {
		{ SPECTRE_UNAFFECTED, 0, 2, "Not affected\n" },
		{ SPECTRE_UNAFFECTED, 0, 0, "Not affected\n" },
		{ SPECTRE_VULNERABLE, 0, 2, "Vulnerable\n" },
		{ SPECTRE_VULNERABLE, SPECTRE_V2_METHOD_BPIALL, 0, "Vulnerable\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL, 0, "Vulnerable: Unprivileged eBPF enabled\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_LOOP8, 0, "Vulnerable: Unprivileged eBPF enabled\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL, 1, "Mitigation: Branch predictor hardening\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_ICIALLU, 2, "Mitigation: I-cache invalidation\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_SMC, 2, "Mitigation: Firmware call\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_HVC, 2, "Mitigation: Firmware call\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_LOOP8, 2, "Mitigation: History overwrite\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_SMC | SPECTRE_V2_METHOD_HVC, 2, "Mitigation: Multiple mitigations\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_ICIALLU | SPECTRE_V2_METHOD_LOOP8, 2, "Mitigation: Multiple mitigations\n" },
		{ SPECTRE_MITIGATED, SPECTRE_V2_METHOD_BPIALL | SPECTRE_V2_METHOD_ICIALLU, 1, "Mitigation: Multiple mitigations\n" },
	};
	for (const row &r : rows) {
		spectre_v2_state = r.state;
		spectre_v2_methods = r.methods;
		sysctl_unprivileged_bpf_disabled = r.bpf_disabled;
		EXPECT_EQ(v2_file(), r.text) << "state " << r.state << " methods " << r.methods;
	}

	char buf[4096];
	EXPECT_EQ(cpu_show_spectre_v1(nullptr, nullptr, buf), 40);
	EXPECT_STREQ(buf, "Mitigation: __user pointer sanitization\n");
}

TEST_F(Spectre, A72AnsweringOneGetsHistoryLoopOnly)
{
	fw_answer = 1;
	spectre_v2_init_cpu(0, A72, SMCCC_CONDUIT_SMC, fake_firmware);
	EXPECT_EQ(v2_file(), "Not affected\n");
	EXPECT_EQ(per_cpu(harden_branch_predictor_fn, 0), nullptr);

	spectre_bhb_init_cpu(0, A72);
	EXPECT_TRUE(vectors_hold(__vectors_bhb_loop8_start));
	EXPECT_EQ(flush_calls, 1);
	EXPECT_EQ(flushed_start, (unsigned long)vectors);
	EXPECT_EQ(flushed_end, (unsigned long)vectors + 32);
	EXPECT_EQ(spectre_bhb_method, (unsigned)SPECTRE_V2_METHOD_LOOP8);
	EXPECT_EQ(host_log_take(), "\0016CPU0: Spectre BHB: enabling loop workaround for all CPUs\n");
	// The file is shared by both mitigations.
	EXPECT_EQ(v2_file(), "Mitigation: History overwrite\n");
}

TEST_F(Spectre, BigLittleA15WithA7)
{
	bring_up(0, A15);
	bring_up(1, A7);
	EXPECT_EQ(per_cpu(harden_branch_predictor_fn, 0), harden_branch_predictor_iciallu);
	EXPECT_EQ(per_cpu(harden_branch_predictor_fn, 1), nullptr);
	EXPECT_TRUE(vectors_hold(__vectors_bhb_loop8_start));
	EXPECT_EQ(spectre_v2_methods, 18u);
	EXPECT_EQ(v2_file(), "Mitigation: Multiple mitigations\n");
	EXPECT_EQ(host_log_take(), "\0016CPU0: Spectre v2: using ICIALLU workaround\n"
				   "\0016CPU0: Spectre BHB: enabling loop workaround for all CPUs\n");

	sysctl_unprivileged_bpf_disabled = 0;
	EXPECT_EQ(v2_file(), "Vulnerable: Unprivileged eBPF enabled\n");
}

TEST_F(Spectre, A73UsesBranchPredictorInvalidationForBoth)
{
	bring_up(0, A73);
	bring_up(1, A73);
	EXPECT_TRUE(vectors_hold(__vectors_bhb_bpiall_start));
	EXPECT_EQ(flush_calls, 1); // the second CPU finds the vectors in place
	EXPECT_EQ(spectre_bhb_method, (unsigned)SPECTRE_V2_METHOD_BPIALL);
	EXPECT_EQ(spectre_v2_methods, (unsigned)SPECTRE_V2_METHOD_BPIALL);
	EXPECT_EQ(v2_file(), "Mitigation: Branch predictor hardening\n");
	EXPECT_EQ(host_log_take(), "\0016CPU0: Spectre v2: using BPIALL workaround\n"
				   "\0016CPU0: Spectre BHB: enabling BPIALL workaround for all CPUs\n"
				   "\0016CPU1: Spectre v2: using BPIALL workaround\n");
}

// A PJ4B's table has no check_bugs: nothing runs and the state stays unaffected.
TEST_F(Spectre, CheckOtherBugsRunsTheTableEntryIfAny)
{
	processor.check_bugs = nullptr;
	check_other_bugs();
	EXPECT_EQ(v2_file(), "Not affected\n");
	EXPECT_EQ(spectre_v2_methods, 0u);

	processor.check_bugs = fake_check_bugs;
	check_other_bugs();
	EXPECT_EQ(check_bugs_calls, 1);
}

TEST_F(Spectre, HistoryMethodDisagreement)
{
	bring_up(0, A15);
	host_log_take();
	bring_up(1, A73);
	EXPECT_EQ(host_log_take(), "\0016CPU1: Spectre v2: using BPIALL workaround\n"
				   "\0013CPU1: Spectre BHB: method disagreement, system vulnerable\n");
	EXPECT_TRUE(vectors_hold(__vectors_bhb_loop8_start));
	EXPECT_EQ(flush_calls, 1);
	EXPECT_EQ(spectre_bhb_method, (unsigned)SPECTRE_V2_METHOD_LOOP8);
	EXPECT_EQ(v2_file(), "Vulnerable\n");
}

TEST_F(Spectre, HistoryMitigationTooLate)
{
	// Still allowed while scheduling has started but init memory is there.
	system_state = SYSTEM_SCHEDULING;
	EXPECT_EQ(spectre_bhb_update_vectors_cpu(0, SPECTRE_V2_METHOD_LOOP8), SPECTRE_MITIGATED);
	memset(vectors, 0, sizeof(vectors));
	host_log_take();

	for (enum system_states s : { SYSTEM_FREEING_INITMEM, SYSTEM_RUNNING }) {
		SetUp();
		system_state = s;
		spectre_bhb_init_cpu(3, A15);
		EXPECT_EQ(host_log_take(), "\0013CPU3: Spectre BHB workaround too late - system vulnerable\n");
		EXPECT_TRUE(vectors_untouched());
		EXPECT_EQ(flush_calls, 0);
		EXPECT_EQ(spectre_bhb_method, 0u);
		EXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_VULNERABLE);
	}
}

TEST_F(Spectre, UnknownHistoryMethod)
{
	EXPECT_EQ(spectre_bhb_update_vectors_cpu(1, SPECTRE_V2_METHOD_ICIALLU), SPECTRE_VULNERABLE);
	EXPECT_EQ(host_log_take(), "\0013CPU1: unknown Spectre BHB state 2\n");
	EXPECT_TRUE(vectors_untouched());
}

TEST_F(Spectre, MissingIbeBitWarnsOncePerCpu)
{
	const std::string warning =
		"\0013CPU2: Spectre v2: firmware did not set auxiliary control register IBE bit, system vulnerable\n";
	EXPECT_FALSE(spectre_ibe_enabled(2, 0xffffffbe, 1u << 6));
	EXPECT_EQ(host_log_take(), warning);
	EXPECT_FALSE(spectre_ibe_enabled(2, 0, 1u << 0));
	EXPECT_EQ(host_log_take(), "");
	EXPECT_FALSE(spectre_ibe_enabled(3, 0, 1u << 0));
	EXPECT_NE(host_log_take(), "");
	EXPECT_TRUE(spectre_ibe_enabled(4, 1u << 6, 1u << 6));
	EXPECT_TRUE(spectre_ibe_enabled(2, 1u << 0, 1u << 0));
	EXPECT_EQ(host_log_take(), "");
	// The warning alone changes no state.
	EXPECT_EQ(spectre_v2_state, 0u);
}

} // namespace
