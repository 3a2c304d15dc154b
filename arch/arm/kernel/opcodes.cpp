// The condition field of an ARM instruction against the status flags.
#include <asm/elf.h>

namespace {

// Bit n is set when the condition holds for flags n = NZCV.
constexpr u16 cc_map[15] = {
	0xf0f0, // EQ: Z
	0x0f0f, // NE: !Z
	0xcccc, // CS: C
	0x3333, // CC: !C
	0xff00, // MI: N
	0x00ff, // PL: !N
	0xaaaa, // VS: V
	0x5555, // VC: !V
	0x0c0c, // HI: C && !Z
	0xf3f3, // LS: !C || Z
	0xaa55, // GE: N == V
	0x55aa, // LT: N != V
	0x0a05, // GT: !Z && N == V
	0xf5fa, // LE: Z || N != V
	0xffff, // AL
};

} // namespace

extern "C" unsigned int arm_check_condition(u32 opcode, u32 psr)
{
	u32 cc_bits = opcode >> 28;
	u32 psr_cond = psr >> 28;

	if (cc_bits == 0xf)
		return 2;
	return (cc_map[cc_bits] >> psr_cond) & 1;
}
