// Processor identification from ID-register sets, RAM banks and "mem=",
// the logical CPU map from device trees, and the MPIDR hash.
#include "kernel_test.h"
#include "of_fixture.h"
#include <string>
#include <vector>
#include <asm/cputype.h>
#include <asm/setup.h>
#include <asm/mach/arch.h>
#include <asm/smp.h>
#include <asm/memory.h>
#include <telvo/memblock.h>
#include <telvo/cpumask.h>
#include <telvo/errno.h>

// What the boot code and the rest of the architecture provide in the image.
extern "C" {
unsigned int smp_on_up = 1;
unsigned int __machine_arch_type;
u32 __cpu_logical_map[8];
const struct machine_desc __arch_info_begin[1] = {};
const struct machine_desc __arch_info_end[1] = {};
u32 test_mpidr;
int smp_ops_set;
u32 read_cpuid_mpidr(void)
{
	return test_mpidr;
}
void smp_set_ops(const struct smp_operations *)
{
	smp_ops_set++;
}
}

namespace {

struct IdCase {
	const char *name;
	struct cpu_id_regs regs;
	int arch;
	unsigned int hwcap_in, hwcap, hwcap2;
	u32 cacheid;
	const char *insn;
};

TEST(CpuIdentification, ArchitectureCapabilitiesAndCacheType)
{
	const unsigned int base = HWCAP_SWP | HWCAP_HALF | HWCAP_THUMB | HWCAP_FAST_MULT | HWCAP_EDSP | HWCAP_TLS;
	const IdCase cases[] = {
		// Register values of QEMU's processor models.
		{ "cortex-a15", { 0x412fc0f1, 0x10201105, 0x02101110, 0x11112131, 0x10011142, 0, 0x8444c004, 0x201fe00a },
		  CPU_ARCH_ARMv7, base, (base & ~HWCAP_SWP) | HWCAP_IDIVA | HWCAP_IDIVT | HWCAP_LPAE, 0,
		  CACHEID_VIPT_NONALIASING | CACHEID_PIPT, "PIPT" },
		{ "cortex-a7", { 0x410fc075, 0x10101105, 0x02101110, 0x11112131, 0x10011142, 0, 0x84448003, 0x203fe009 },
		  CPU_ARCH_ARMv7, base, (base & ~HWCAP_SWP) | HWCAP_IDIVA | HWCAP_IDIVT | HWCAP_LPAE, 0,
		  CACHEID_VIPT_NONALIASING | CACHEID_VIPT_I_ALIASING, "VIPT aliasing" },
		{ "cortex-a9", { 0x410fc090, 0x00100103, 0x00101111, 0x00111142, 0x00111142, 0, 0x80038003, 0x200fe019 },
		  CPU_ARCH_ARMv7, base, base, 0, CACHEID_VIPT_NONALIASING, "VIPT nonaliasing" },
		// A larger instruction cache way aliases; word exclusives with
		// the other sizes retire SWP.
		{ "cortex-a9 32K", { 0x410fc090, 0x00100103, 0x00101111, 0x00111142, 0x00300000, 0, 0x80038003, 0x201fe019 },
		  CPU_ARCH_ARMv7, base, base & ~HWCAP_SWP, 0, CACHEID_VIPT_NONALIASING | CACHEID_VIPT_I_ALIASING,
		  "VIPT aliasing" },
		// ARM1136 r0 has no thread register; its cache type is the ARMv6 form.
		{ "arm1136 r0", { 0x4107b362, 0, 0, 0, 0, 0, 0x1d192992, 0 }, CPU_ARCH_ARMv6, base, base & ~HWCAP_TLS, 0,
		  CACHEID_VIPT_NONALIASING | CACHEID_VIPT_I_ALIASING, "VIPT aliasing" },
		// A divide field of 0xF reads as negative: neither divide bit.
		{ "divide 0xF", { 0x410fc075, 0x10101103, 0x0f101110, 0, 0, 0x00011121, 0x84448003, 0x200fe019 },
		  CPU_ARCH_ARMv7, base, base,
		  HWCAP2_AES | HWCAP2_PMULL | HWCAP2_SHA1 | HWCAP2_SHA2 | HWCAP2_CRC32, CACHEID_VIPT_NONALIASING,
		  "VIPT nonaliasing" },
		{ "thumb divide only", { 0x410fc075, 0x10101103, 0x01101110, 0, 0, 0x00000010, 0x8444c004, 0 },
		  CPU_ARCH_ARMv7, 0, HWCAP_IDIVT, HWCAP2_AES, CACHEID_VIPT_NONALIASING | CACHEID_PIPT, "PIPT" },
		{ "asid-tagged", { 0x410fc075, 0x10101103, 0, 0, 0, 0, 0x84444003, 0x200fe019 }, CPU_ARCH_ARMv7, 0, 0, 0,
		  CACHEID_VIPT_NONALIASING | CACHEID_ASID_TAGGED, "VIVT ASID tagged" },
		{ "pre-v6", { 0x41069265, 0, 0, 0, 0, 0, 0, 0 }, CPU_ARCH_ARMv5TEJ, 0, 0, 0, CACHEID_VIVT, "unknown" },
	};
	for (const IdCase &c : cases) {
		SCOPED_TRACE(c.name);
		int arch = cpu_arch_from_ids(c.regs.midr, c.regs.mmfr0);
		EXPECT_EQ(c.arch, arch);
		unsigned int hwcap = c.hwcap_in, hwcap2 = 0;
		cpu_hwcaps_from_ids(&c.regs, arch, &hwcap, &hwcap2);
		EXPECT_EQ(c.hwcap, hwcap);
		EXPECT_EQ(c.hwcap2, hwcap2);
		u32 id = cacheid_from_ids(&c.regs, arch);
		EXPECT_EQ(c.cacheid, id);
		EXPECT_STREQ(c.insn, cacheid_insn_name(id));
	}
	EXPECT_STREQ("unknown", cacheid_data_name(CACHEID_VIVT));
	EXPECT_STREQ("PIPT / VIPT nonaliasing", cacheid_data_name(CACHEID_VIPT_NONALIASING));
}

TEST(CpuIdentification, OlderIdSchemes)
{
	EXPECT_EQ(CPU_ARCH_UNKNOWN, cpu_arch_from_ids(0x41000000, 0));
	EXPECT_EQ(CPU_ARCH_ARMv4T, cpu_arch_from_ids(0x41807000, 0));
	EXPECT_EQ(CPU_ARCH_ARMv3, cpu_arch_from_ids(0x41007000, 0));
	EXPECT_EQ(CPU_ARCH_ARMv4, cpu_arch_from_ids(0x4101a100, 0));
	EXPECT_EQ(CPU_ARCH_ARMv6, cpu_arch_from_ids(0x410fb760, 0x00000002));
	EXPECT_EQ(CPU_ARCH_UNKNOWN, cpu_arch_from_ids(0x410fc075, 0x00000001));
	// Capabilities from the ID registers only from ARMv7 on.
	struct cpu_id_regs v6 = { 0x410fb760, 0x10101105, 0x02101110, 0, 0, 0, 0, 0 };
	unsigned int hwcap = 0, hwcap2 = 0;
	cpu_hwcaps_from_ids(&v6, CPU_ARCH_ARMv6, &hwcap, &hwcap2);
	EXPECT_EQ(0u, hwcap);
}

struct Banks : ::testing::Test {
	phys_addr_t saved_offset = host_phys_offset;
	void SetUp() override
	{
		host_phys_offset = 0x80000000;
		clear();
		host_log_take();
	}
	void TearDown() override
	{
		clear();
		host_phys_offset = saved_offset;
	}
	static void clear() { (void)memblock_remove(0, 0xffffffff); }
	static std::vector<std::pair<u64, u64>> banks()
	{
		std::vector<std::pair<u64, u64>> out;
		for (unsigned long i = 0; i < memblock.memory.cnt; i++)
			if (memblock.memory.regions[i].size)
				out.push_back({ memblock.memory.regions[i].base,
					(u64)memblock.memory.regions[i].base + memblock.memory.regions[i].size });
		return out;
	}
};

TEST_F(Banks, AddMemoryRules)
{
	struct Case {
		u64 start, size;
		int ret;
		u64 from, to;
		const char *msg;
	} cases[] = {
		{ 0x80000000, 0x10000000, 0, 0x80000000, 0x90000000, nullptr },
		// Smaller than the rest of its page: nothing.
		{ 0x80000100, 0x800, -EINVAL, 0, 0, nullptr },
		{ 0x80000100, 0x2000, 0, 0x80001000, 0x80002000, nullptr },
		{ 0xfff00000, 0x200000, 0, 0xfff00000, 0xfffff000, "Truncating memory at 0xfff00000" },
		{ 0x100000000ULL, 0x1000, -EINVAL, 0, 0, "Ignoring memory at 0x100000000 outside 32-bit" },
		{ 0x70000000, 0x1000000, -EINVAL, 0, 0, "Ignoring memory below PHYS_OFFSET: 0x70000000-0x71000000" },
		{ 0x7ff00000, 0x200000, 0, 0x80000000, 0x80100000,
		  "Ignoring memory below PHYS_OFFSET: 0x7ff00000-0x80000000" },
		{ 0x80000000, 0, -EINVAL, 0, 0, nullptr },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.start);
		clear();
		EXPECT_EQ(c.ret, arm_add_memory(c.start, c.size));
		std::string log = host_log_take();
		if (c.ret)
			EXPECT_TRUE(banks().empty());
		else
			EXPECT_EQ((std::vector<std::pair<u64, u64>>{ { c.from, c.to } }), banks());
		if (c.msg)
			EXPECT_NE(std::string::npos, log.find(c.msg)) << log;
	}
}

TEST_F(Banks, MemOptions)
{
	ASSERT_EQ(0, arm_add_memory(0x80000000, 0x40000000));
	bool usermem = false;
	EXPECT_EQ(0, arm_mem_option("64M@0x80000000", &usermem));
	EXPECT_TRUE(usermem);
	EXPECT_EQ(0, arm_mem_option("32M@0xa0000000", &usermem));
	EXPECT_EQ((std::vector<std::pair<u64, u64>>{ { 0x80000000, 0x84000000 }, { 0xa0000000, 0xa2000000 } }),
		  banks());

	// Without a start the bank begins at the RAM base.
	clear();
	ASSERT_EQ(0, arm_add_memory(0x80000000, 0x40000000));
	usermem = false;
	EXPECT_EQ(0, arm_mem_option("16M", &usermem));
	EXPECT_EQ((std::vector<std::pair<u64, u64>>{ { 0x80000000, 0x81000000 } }), banks());
}

TEST_F(Banks, RefusedFirstMemOptionKeepsTheMemory)
{
	const char *bad[] = { "garbage", "0", "16M@0x10000000", "16M@0x100000000" };
	for (const char *opt : bad) {
		SCOPED_TRACE(opt);
		clear();
		ASSERT_EQ(0, arm_add_memory(0x80000000, 0x40000000));
		bool usermem = false;
		EXPECT_EQ(0, arm_mem_option(opt, &usermem));
		EXPECT_FALSE(usermem);
		EXPECT_EQ((std::vector<std::pair<u64, u64>>{ { 0x80000000, 0xc0000000 } }), banks());
		EXPECT_NE(std::string::npos, host_log_take().find(std::string("Ignoring mem=") + opt));
	}
}

struct CpuMap : ::testing::Test {
	void SetUp() override
	{
		for (unsigned int i = 0; i < 8; i++)
			__cpu_logical_map[i] = i;
		smp_ops_set = 0;
		smp_on_up = 1;
		host_log_take();
	}
	// The tree's CPUs became the only possible ones.
	void TearDown() override
	{
		for (unsigned int i = 0; i < 8; i++)
			cpumask_set_cpu(i, &__cpu_possible_mask);
	}
	std::vector<u32> map() const { return std::vector<u32>(__cpu_logical_map, __cpu_logical_map + 8); }
};

TEST_F(CpuMap, BootCpuFirstThenTreeOrder)
{
	LiveTree tree("cpumap_clusters");
	test_mpidr = 0x80000100; // multiprocessor bit set, affinity 0x100
	arm_dt_init_cpu_maps();
	EXPECT_EQ((std::vector<u32>{ 0x100, 0x0, 0x1, 0x101, 4, 5, 6, 7 }), map());
	EXPECT_TRUE(arch_match_cpu_phys_id(0, 0x100));
	EXPECT_FALSE(arch_match_cpu_phys_id(1, 0x100));
	EXPECT_TRUE(arch_match_cpu_phys_id(3, 0x101));
	EXPECT_EQ(0, smp_ops_set);

	// A uniprocessor takes its id as 0.
	smp_on_up = 0;
	arm_dt_init_cpu_maps();
	EXPECT_EQ((std::vector<u32>{ 0x0, 0x1, 0x100, 0x101, 4, 5, 6, 7 }), map());
}

TEST_F(CpuMap, BadTreesKeepTheOldMap)
{
	const std::vector<u32> old{ 0, 1, 2, 3, 4, 5, 6, 7 };
	test_mpidr = 0;
	{
		LiveTree tree("cpumap_dup");
		arm_dt_init_cpu_maps();
		EXPECT_EQ(old, map());
		EXPECT_NE(std::string::npos, host_log_take().find("Duplicate /cpu reg properties in the DT"));
	}
	{
		LiveTree tree("cpumap_noboot");
		arm_dt_init_cpu_maps();
		EXPECT_EQ(old, map());
		EXPECT_NE(std::string::npos,
			  host_log_take().find("DT missing boot CPU MPIDR[23:0], fall back to default cpu_logical_map"));
	}
	{
		// Nine CPUs are capped at the eight there are ids for.
		LiveTree tree("cpumap_nine");
		for (unsigned int i = 0; i < 8; i++)
			__cpu_logical_map[i] = 0xff000000;
		arm_dt_init_cpu_maps();
		EXPECT_EQ(old, map());
		EXPECT_NE(std::string::npos, host_log_take().find("DT /cpu 9 nodes greater than max cores 8, capping them"));
	}
}

TEST(MpidrHash, CompressesAffinityLevels)
{
	struct Case {
		std::vector<u32> map;
		struct mpidr_hash want;
	} cases[] = {
		{ { 0x0, 0x1, 0x2, 0x3 }, { 0x3, { 0, 6, 14 }, 2 } },
		{ { 0x100, 0x0, 0x1, 0x101 }, { 0x101, { 0, 7, 14 }, 2 } },
		{ { 0x0 }, { 0, { 0, 8, 16 }, 0 } },
		{ { 0x0, 0x10000, 0x100, 0x10100 }, { 0x10100, { 0, 8, 15 }, 2 } },
	};
	for (const Case &c : cases) {
		struct mpidr_hash h = {};
		mpidr_hash_compute(c.map.data(), (unsigned int)c.map.size(), &h);
		EXPECT_EQ(c.want.mask, h.mask);
		EXPECT_EQ(c.want.bits, h.bits);
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(c.want.shift_aff[k], h.shift_aff[k]) << k;
	}
}

} // namespace
