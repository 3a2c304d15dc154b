#pragma once
// Host stand-in: test tasks have no saved user registers.
// Only what the fault path reads of a saved frame.
struct pt_regs {
	unsigned long ARM_cpsr;
	unsigned long ARM_pc;
};
#define user_mode(regs) (((regs)->ARM_cpsr & 0xf) == 0)
#define instruction_pointer(regs) ((regs)->ARM_pc)
