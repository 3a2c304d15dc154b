// The snoop control unit's functions on a fake register block.
#include "kernel_test.h"
#include <asm/smp_scu.h>
#include <telvo/errno.h>
#include <telvo/string.h>

extern "C" {
extern u32 __cpu_logical_map[8];
extern unsigned int processor_id;
}

namespace {

struct Scu : ::testing::Test {
	alignas(8) u8 regs[0x58];
	u32 saved_map[8];
	unsigned int saved_id;

	void SetUp() override
	{
		memset(regs, 0, sizeof(regs));
		memcpy(saved_map, __cpu_logical_map, sizeof(saved_map));
		saved_id = processor_id;
	}
	void TearDown() override
	{
		memcpy(__cpu_logical_map, saved_map, sizeof(saved_map));
		processor_id = saved_id;
	}
	u32 word(unsigned int off) { u32 v; memcpy(&v, regs + off, 4); return v; }
	void set_word(unsigned int off, u32 v) { memcpy(regs + off, &v, 4); }
};

TEST_F(Scu, CoreCountFromTheConfiguration)
{
	for (u32 n = 0; n < 4; n++) {
		set_word(0x04, 0xfff0 | n);
		EXPECT_EQ(scu_get_core_count(regs), n + 1);
	}
}

TEST_F(Scu, PowerModesOfEachCore)
{
	// Logical CPUs 0..3 are cores 3, 2, 1, 0; CPU 4 a core that is not there.
	const u32 map[] = { 3, 2, 1, 0, 4, 5, 6, 7 };
	memcpy(__cpu_logical_map, map, sizeof(map));
	memset(regs + 0x08, 0xfc, 4); // other bits of each byte stay
	struct Case {
		unsigned int mode;
		int ret;
	} cases[] = { { 0, 0 }, { 1, -EINVAL }, { 2, 0 }, { 3, 0 }, { 4, -EINVAL } };
	for (const Case &c : cases) {
		regs[0x08 + 3] = 0xfd;
		// The calling CPU is logical 0: core 3.
		EXPECT_EQ(scu_power_mode(regs, c.mode), c.ret) << c.mode;
		EXPECT_EQ(regs[0x08 + 3], c.ret ? 0xfd : 0xfc | c.mode) << c.mode;
		EXPECT_EQ(regs[0x08 + 0], 0xfc);
	}
	regs[0x08 + 1] = 0xff;
	EXPECT_EQ(scu_get_cpu_power_mode(regs, 2), SCU_PM_POWEROFF);
	EXPECT_EQ(scu_cpu_power_enable(regs, 2), 0);
	EXPECT_EQ(regs[0x08 + 1], 0xfc);
	EXPECT_EQ(scu_get_cpu_power_mode(regs, 2), SCU_PM_NORMAL);
	EXPECT_EQ(scu_get_cpu_power_mode(regs, 4), -EINVAL);
	EXPECT_EQ(scu_cpu_power_enable(regs, 4), -EINVAL);
}

TEST_F(Scu, EnableOnceWithTheCortexA9Bits)
{
	// Cortex-A9 r3p0: diagnostic bit, then enable and standby.
	processor_id = 0x413fc090;
	scu_enable(regs);
	EXPECT_EQ(word(0x30), 1u);
	EXPECT_EQ(word(0x00), 0x21u);
	// Already on: only the diagnostic bit is looked at.
	set_word(0x30, 0);
	set_word(0x00, 0x1);
	scu_enable(regs);
	EXPECT_EQ(word(0x00), 0x1u);
	EXPECT_EQ(word(0x30), 1u);
	// Cortex-A9 r1: no standby.
	memset(regs, 0, sizeof(regs));
	processor_id = 0x411fc090;
	scu_enable(regs);
	EXPECT_EQ(word(0x00), 0x1u);
	// ARM11 MPCore: no diagnostic register.
	memset(regs, 0, sizeof(regs));
	processor_id = 0x410fb020;
	scu_enable(regs);
	EXPECT_EQ(word(0x30), 0u);
	EXPECT_EQ(word(0x00), 0x1u);
}

} // namespace
