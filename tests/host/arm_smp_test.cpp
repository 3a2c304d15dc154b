// CPU topology from MPIDR values and the device tree's capacities, and the
// choices of the cross-CPU TLB maintenance (erratum 798181, broadcast).
#include "kernel_test.h"
#include "of_fixture.h"
#include <string>
#include <asm/topology.h>
#include <asm/smp_tlb.h>
#include <telvo/topology.h>
#include <telvo/cpumask.h>
#include <telvo/cpufreq.h>
#include <telvo/notifier.h>
#include <telvo/delay.h>
#include <asm/cpu.h>

extern "C" {
extern u32 test_mpidr;
extern u32 __cpu_logical_map[8];
}

namespace {

TEST(Topology, IdsFromMpidr)
{
	struct Case {
		u32 mpidr;
		int thread, core, package;
	} cases[] = {
		// Multithreaded: affinity 0 numbers threads.
		{ 0x81000102, 2, 1, 0 },
		{ 0x81030201, 1, 2, 3 },
		// Multiprocessor, one thread per core (QEMU's virt CPUs).
		{ 0x80000001, -1, 1, 0 },
		{ 0x80000101, -1, 1, 1 },
		// Uniprocessor format (bit 30 set) or none at all.
		{ 0xc0000000, -1, 0, -1 },
		{ 0x00000003, -1, 0, -1 },
	};
	for (const Case &c : cases) {
		struct mpidr_ids ids = mpidr_to_ids(c.mpidr);
		EXPECT_EQ(ids.thread_id, c.thread) << std::hex << c.mpidr;
		EXPECT_EQ(ids.core_id, c.core) << std::hex << c.mpidr;
		EXPECT_EQ(ids.package_id, c.package) << std::hex << c.mpidr;
	}
}

struct TopologyTree : ::testing::Test {
	void SetUp() override
	{
		cpumask_clear(&__cpu_possible_mask);
		for (unsigned int i = 0; i < 4; i++)
			cpumask_set_cpu(i, &__cpu_possible_mask);
		const u32 map[] = { 0x0, 0x1, 0x100, 0x101 };
		for (unsigned int i = 0; i < 4; i++)
			__cpu_logical_map[i] = map[i];
		host_log_take();
	}
	void TearDown() override
	{
		for (unsigned int i = 0; i < 8; i++)
			cpumask_set_cpu(i, &__cpu_possible_mask);
		for (unsigned int i = 0; i < 8; i++)
			__cpu_logical_map[i] = i;
	}
};

TEST_F(TopologyTree, BigLittleCapacitiesFromEfficiencyAndClock)
{
	LiveTree tree("topology_big_little");
	const unsigned long a15 = (1000000000UL >> 20) * 3891, a7 = (1000000000UL >> 20) * 2048;
	const unsigned long middle = (a15 + a7) >> 11;

	EXPECT_EQ(table_capacity("arm,cortex-a15", 1000000000), a15);
	EXPECT_EQ(table_capacity("arm,cortex-a7", 1000000000), a7);
	EXPECT_EQ(table_capacity("arm,cortex-a9", 1000000000), 0UL);
	EXPECT_EQ(capacity_middle(a7, a15), middle);

	init_cpu_topology();
	const u32 mpidrs[] = { 0x80000000, 0x80000001, 0x80000100, 0x80000101 };
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		test_mpidr = mpidrs[cpu];
		store_cpu_topology(cpu);
	}
	EXPECT_EQ(topology_get_cpu_scale(0), a15 / middle);
	EXPECT_EQ(topology_get_cpu_scale(1), a15 / middle);
	EXPECT_EQ(topology_get_cpu_scale(2), a7 / middle);
	EXPECT_EQ(topology_get_cpu_scale(3), a7 / middle);
	EXPECT_EQ(cpu_topology[3].core_id, 1);
	EXPECT_EQ(cpu_topology[3].package_id, 1);
	std::string log = host_log_take();
	EXPECT_NE(log.find("CPU0: update cpu_capacity 1342\n"), std::string::npos) << log;
	EXPECT_NE(log.find("CPU2: update cpu_capacity 706\n"), std::string::npos) << log;
	EXPECT_NE(log.find("CPU3: thread -1, cpu 1, socket 1, mpidr 80000101\n"), std::string::npos) << log;

	// Back after hotplug: the identifiers stay, nothing is logged.
	test_mpidr = 0x80000000;
	store_cpu_topology(3);
	EXPECT_EQ(cpu_topology[3].package_id, 1);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(TopologyTree, MissingClockFrequencyKeepsTheDefault)
{
	// QEMU's virt CPU nodes carry no "clock-frequency".
	LiveTree tree("cpumap_clusters");
	init_cpu_topology();
	test_mpidr = 0x80000001;
	store_cpu_topology(1);
	EXPECT_EQ(topology_get_cpu_scale(1), 1024UL);
	std::string log = host_log_take();
	EXPECT_NE(log.find("/cpus/cpu@0 missing clock-frequency property\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("update cpu_capacity"), std::string::npos) << log;
	EXPECT_NE(log.find("CPU1: thread -1, cpu 1, socket 0, mpidr 80000001\n"), std::string::npos) << log;
}

TEST(SmpTlb, Erratum798181FromMidrAndRevidr)
{
	struct Case {
		u32 midr, revidr;
		enum a15_erratum_798181_fix fix;
	} cases[] = {
		// Brahma-B15 up to r0p2.
		{ 0x420f00f0, 0, A15_ERRATUM_FULL },
		{ 0x420f00f2, 0, A15_ERRATUM_FULL },
		{ 0x420f00f3, 0, A15_ERRATUM_NONE },
		// Cortex-A15 up to r2p1 (QEMU's model is r2p1 or r4p0).
		{ 0x410fc0f0, 0x210, A15_ERRATUM_FULL },
		{ 0x412fc0f1, 0, A15_ERRATUM_FULL },
		// r2p2, r2p3: REVIDR bit 4.
		{ 0x412fc0f2, 0x10, A15_ERRATUM_PARTIAL },
		{ 0x412fc0f3, 0, A15_ERRATUM_FULL },
		// r2p4 to r3p2: bits 4 and 9.
		{ 0x412fc0f4, 0, A15_ERRATUM_FULL },
		{ 0x413fc0f0, 0x10, A15_ERRATUM_PARTIAL },
		{ 0x413fc0f0, 0x200, A15_ERRATUM_NONE },
		{ 0x413fc0f0, 0x210, A15_ERRATUM_PARTIAL },
		{ 0x413fc0f2, 0, A15_ERRATUM_FULL },
		// r3p3 and later r3: bit 9.
		{ 0x413fc0f3, 0, A15_ERRATUM_PARTIAL },
		{ 0x413fc0f3, 0x200, A15_ERRATUM_NONE },
		// r4p0 and later; other processors.
		{ 0x414fc0f0, 0, A15_ERRATUM_NONE },
		{ 0x410fc075, 0, A15_ERRATUM_NONE },
		{ 0x410fc090, 0, A15_ERRATUM_NONE },
	};
	for (const Case &c : cases)
		EXPECT_EQ(erratum_a15_798181_fix(c.midr, c.revidr), c.fix) << std::hex << c.midr << " " << c.revidr;
}

TEST(SmpTlb, BroadcastOnlyWithoutHardwareMaintenanceBroadcast)
{
	// Bits 15..12 of MMFR3: 0 or 1 means the other CPUs must be asked.
	EXPECT_TRUE(tlb_ops_need_broadcast_mmfr3(0x00000000));
	EXPECT_TRUE(tlb_ops_need_broadcast_mmfr3(0xffff1fff));
	// QEMU's cortex-a15 and cortex-a7, and its cortex-a9: field 2.
	EXPECT_FALSE(tlb_ops_need_broadcast_mmfr3(0x02102211));
	EXPECT_FALSE(tlb_ops_need_broadcast_mmfr3(0x00102111));
	EXPECT_FALSE(tlb_ops_need_broadcast_mmfr3(0x0000f000));
}

} // namespace

extern "C" int cpufreq_callback(struct notifier_block *nb, unsigned long val, void *data);

namespace {

TEST(SmpCpufreq, LoopsPerJiffyFollowTheFrequency)
{
	struct cpufreq_policy policy = {};
	cpumask_set_cpu(0, &policy.cpus);
	cpumask_set_cpu(1, &policy.cpus);
	const unsigned long saved = loops_per_jiffy;
	loops_per_jiffy = 1000000;
	per_cpu(cpu_data, 0).loops_per_jiffy = 500000;
	per_cpu(cpu_data, 1).loops_per_jiffy = 500000;

	// Constant loops: nothing recorded, nothing scaled.
	struct cpufreq_freqs f = { &policy, 1000000, 2000000, CPUFREQ_CONST_LOOPS };
	EXPECT_EQ(cpufreq_callback(nullptr, CPUFREQ_PRECHANGE, &f), NOTIFY_OK);
	EXPECT_EQ(loops_per_jiffy, 1000000ul);

	struct Step {
		unsigned long event;
		unsigned int old_khz, new_khz;
		unsigned long global;
		unsigned int cpu;
	} steps[] = {
		// After an increase is too late, and before a decrease too early.
		{ CPUFREQ_POSTCHANGE, 1000000, 2000000, 1000000, 500000 },
		{ CPUFREQ_PRECHANGE, 2000000, 500000, 1000000, 500000 },
		// From the references taken at 1 GHz at the first change.
		{ CPUFREQ_POSTCHANGE, 2000000, 500000, 500000, 250000 },
		{ CPUFREQ_PRECHANGE, 500000, 1500000, 1500000, 750000 },
	};
	for (const Step &s : steps) {
		f = { &policy, s.old_khz, s.new_khz, 0 };
		EXPECT_EQ(cpufreq_callback(nullptr, s.event, &f), NOTIFY_OK);
		EXPECT_EQ(loops_per_jiffy, s.global) << s.event << " " << s.new_khz;
		EXPECT_EQ(per_cpu(cpu_data, 0).loops_per_jiffy, s.cpu);
		EXPECT_EQ(per_cpu(cpu_data, 1).loops_per_jiffy, s.cpu);
	}
	loops_per_jiffy = saved;
}

} // namespace
