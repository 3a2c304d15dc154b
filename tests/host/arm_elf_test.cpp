// ELF acceptance and personality, and condition-code evaluation.
#include "kernel_test.h"
#include <asm/elf.h>
#include <asm/setup.h>
#include <asm/cputype.h>
#include <asm/procinfo.h>

namespace {

struct ElfCase {
	const char *name;
	u16 machine;
	u32 entry, flags, hwcap;
	int accepted;
};

TEST(ArmElf, CheckArch)
{
	const u32 eabi5 = 0x05000000;
	const ElfCase cases[] = {
		{ "EABI ARM entry", EM_ARM, 0x10000, eabi5, HWCAP_THUMB, 1 },
		{ "not ARM", 3, 0x10000, eabi5, HWCAP_THUMB, 0 },
		{ "Thumb entry with Thumb", EM_ARM, 0x10001, eabi5, HWCAP_THUMB, 1 },
		{ "Thumb entry without Thumb", EM_ARM, 0x10001, eabi5, 0, 0 },
		{ "ARM entry with bit 1 set", EM_ARM, 0x10002, eabi5, HWCAP_THUMB, 0 },
		{ "old ABI, 26-bit APCS without 26-bit mode", EM_ARM, 0x8000, EF_ARM_APCS_26, HWCAP_THUMB, 0 },
		{ "old ABI, 26-bit APCS with it", EM_ARM, 0x8000, EF_ARM_APCS_26, HWCAP_26BIT, 1 },
		{ "old ABI, VFP floats without VFP", EM_ARM, 0x8000, EF_ARM_VFP_FLOAT, 0, 0 },
		{ "old ABI, VFP floats with VFP", EM_ARM, 0x8000, EF_ARM_VFP_FLOAT, HWCAP_VFP, 1 },
		{ "old ABI, soft float marked too", EM_ARM, 0x8000, EF_ARM_VFP_FLOAT | EF_ARM_SOFT_FLOAT, 0, 1 },
		{ "EABI ignores the old flags", EM_ARM, 0x8000, eabi5 | EF_ARM_APCS_26 | EF_ARM_VFP_FLOAT, 0, 1 },
	};
	const unsigned int saved = elf_hwcap;
	for (const ElfCase &c : cases) {
		struct elf32_hdr h = {};
		h.e_machine = c.machine;
		h.e_entry = c.entry;
		h.e_flags = c.flags;
		elf_hwcap = c.hwcap;
		EXPECT_EQ(elf_check_arch(&h), c.accepted) << c.name;
	}
	elf_hwcap = saved;
}

TEST(ArmElf, PersonalityAndReadImpliesExec)
{
	// The low byte is cleared; the 32-bit address limit follows 26-bit APCS.
	EXPECT_EQ(arm_elf_personality(0x12345, 0x05000000), 0x812300u);
	EXPECT_EQ(arm_elf_personality(ADDR_LIMIT_32BIT, EF_ARM_APCS_26), 0u);
	EXPECT_EQ(arm_elf_personality(0, 0x05000000 | EF_ARM_APCS_26), (unsigned int)ADDR_LIMIT_32BIT);

	const unsigned int saved = elf_hwcap;
	elf_hwcap = HWCAP_IWMMXT;
	EXPECT_TRUE(arm_elf_uses_iwmmxt(0x05000000));
	EXPECT_TRUE(arm_elf_uses_iwmmxt(EF_ARM_SOFT_FLOAT));
	EXPECT_FALSE(arm_elf_uses_iwmmxt(EF_ARM_VFP_FLOAT));
	elf_hwcap = 0;
	EXPECT_FALSE(arm_elf_uses_iwmmxt(0x05000000));
	elf_hwcap = saved;

	// No stack header: read implies exec; with one, not on ARMv7.
	EXPECT_EQ(arm_elf_read_implies_exec(0), 1);
	EXPECT_EQ(arm_elf_read_implies_exec(1), 0);
	EXPECT_EQ(arm_elf_read_implies_exec(2), 0);
}

// The architecture's own definition of each condition.
bool holds(unsigned int cc, unsigned int flags)
{
	bool n = flags & 8, z = flags & 4, c = flags & 2, v = flags & 1;
	switch (cc) {
	case 0: return z;
	case 1: return !z;
	case 2: return c;
	case 3: return !c;
	case 4: return n;
	case 5: return !n;
	case 6: return v;
	case 7: return !v;
	case 8: return c && !z;
	case 9: return !c || z;
	case 10: return n == v;
	case 11: return n != v;
	case 12: return !z && n == v;
	case 13: return z || n != v;
	default: return true;
	}
}

TEST(ArmCondition, EveryConditionUnderEveryFlagValue)
{
	for (unsigned int cc = 0; cc < 16; cc++) {
		for (unsigned int flags = 0; flags < 16; flags++) {
			u32 insn = cc << 28 | 0x01a00000; // a mov with that condition
			u32 psr = flags << 28 | 0x13;
			unsigned int want = cc == 15 ? 2 : holds(cc, flags);
			EXPECT_EQ(arm_check_condition(insn, psr), want) << cc << " " << flags;
		}
	}
}

} // namespace
