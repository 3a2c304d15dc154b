// /proc/cpuinfo from a fake CPU table.
#include "kernel_test.h"
#include <string>
#include <asm/setup.h>
#include <asm/cpu.h>
#include <asm/procinfo.h>
#include <telvo/seq_file.h>
#include <telvo/cpumask.h>

// What set-up and the SMP code record in the image.
extern "C" {
const char *cpu_name = "ARMv7 Processor";
char elf_platform[8] = "v7l";
unsigned int elf_hwcap, elf_hwcap2;
const char *machine_name = "Generic DT based system";
unsigned int system_rev;
const char *system_serial = "0000000000000000";
unsigned int processor_id;
int cpu_architecture(void)
{
	return 9; // CPU_ARCH_ARMv7
}
}
DEFINE_PER_CPU(struct cpuinfo_arm, cpu_data);

namespace {

struct CpuInfo : ::testing::Test {
	char buf[4096];
	struct cpumask saved;

	void SetUp() override { cpumask_copy(&saved, cpu_online_mask); }
	void TearDown() override
	{
		for (unsigned int cpu = 0; cpu < 8; cpu++)
			set_cpu_online(cpu, cpumask_test_cpu(cpu, &saved));
		elf_hwcap = elf_hwcap2 = 0;
		smp_on_up = 1;
	}
	void online(unsigned int n)
	{
		for (unsigned int cpu = 0; cpu < 8; cpu++)
			set_cpu_online(cpu, cpu < n);
	}
	// Reads the file as the sequential-file reader does, until start says no.
	std::string read()
	{
		struct seq_file m = {};
		m.buf = buf;
		m.size = sizeof(buf);
		loff_t pos = 0;
		void *v;
		while ((v = cpuinfo_op.start(&m, &pos)) != nullptr) {
			EXPECT_EQ(cpuinfo_op.show(&m, v), 0);
			EXPECT_EQ(cpuinfo_op.next(&m, v, &pos), nullptr);
			cpuinfo_op.stop(&m, v);
		}
		EXPECT_FALSE(seq_has_overflowed(&m));
		return std::string(buf, m.count);
	}
};

TEST_F(CpuInfo, TwoCortexA15)
{
	online(2);
	per_cpu(cpu_data, 0) = { 0x412fc0f1, 250000 };
	per_cpu(cpu_data, 1) = { 0x412fc0f1, 250000 };
	elf_hwcap = (1u << 0) | (1u << 6) | (1u << 12) | (1u << 21);
	elf_hwcap2 = 1u << 4;
	const std::string cpu_block = "model name\t: ARMv7 Processor rev 1 (v7l)\n"
				      "BogoMIPS\t: 125.00\n"
				      "Features\t: swp vfp neon evtstrm crc32 \n"
				      "CPU implementer\t: 0x41\n"
				      "CPU architecture: 7\n"
				      "CPU variant\t: 0x2\n"
				      "CPU part\t: 0xc0f\n"
				      "CPU revision\t: 1\n\n";
	EXPECT_EQ(read(), "processor\t: 0\n" + cpu_block + "processor\t: 1\n" + cpu_block +
				  "Hardware\t: Generic DT based system\n"
				  "Revision\t: 0000\n"
				  "Serial\t\t: 0000000000000000\n");
}

TEST_F(CpuInfo, FieldsOfOtherIdsAndNoCapabilities)
{
	struct Case {
		u32 cpuid;
		unsigned int lpj;
		const char *want;
	} cases[] = {
		// Cortex-A9 r3p0.
		{ 0x413fc090, 4980736,
		  "BogoMIPS\t: 2490.36\nFeatures\t: \nCPU implementer\t: 0x41\nCPU architecture: 7\n"
		  "CPU variant\t: 0x3\nCPU part\t: 0xc09\nCPU revision\t: 0\n" },
		// Old numbering: no architecture field, the part is the whole id.
		{ 0x41560600, 1000, "CPU part\t: 4156060\nCPU revision\t: 0\n" },
		// ARM7 numbering: a seven-bit variant.
		{ 0x41807100, 1000, "CPU variant\t: 0x00\nCPU part\t: 0x710\n" },
	};
	online(1);
	for (const Case &c : cases) {
		per_cpu(cpu_data, 0) = { c.cpuid, c.lpj };
		std::string text = read();
		EXPECT_NE(text.find(c.want), std::string::npos) << text;
	}
}

TEST_F(CpuInfo, UniprocessorReadsTheBootId)
{
	online(1);
	smp_on_up = 0;
	processor_id = 0x410fc075;
	per_cpu(cpu_data, 0) = { 0x412fc0f1, 250000 };
	std::string text = read();
	EXPECT_NE(text.find("CPU part\t: 0xc07\n"), std::string::npos) << text;
	EXPECT_NE(text.find("rev 5 (v7l)"), std::string::npos) << text;
}

} // namespace
