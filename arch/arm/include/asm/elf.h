#pragma once
// Which ELF executables this processor runs, and the personality they get.
#include <telvo/types.h>
#include <telvo/elf.h>

#define EM_ARM 40
#define EF_ARM_EABI_MASK 0xff000000
#define EF_ARM_APCS_26 0x08
#define EF_ARM_VFP_FLOAT 0x400
#define EF_ARM_SOFT_FLOAT 0x200
#define HWCAP_26BIT (1u << 3)
#define HWCAP_IWMMXT (1u << 9)
// Personality flag: user addresses span the full 32 bits.
#define ADDR_LIMIT_32BIT 0x0800000

extern "C" {
int elf_check_arch(const struct elf32_hdr *x);
void elf_set_personality(const struct elf32_hdr *x);
int arm_elf_read_implies_exec(int executable_stack);
// The personality an executable with these flags gets from personality.
unsigned int arm_elf_personality(unsigned int personality, u32 e_flags);
// An old-ABI, hard-float executable needs no iWMMXt context.
bool arm_elf_uses_iwmmxt(u32 e_flags);
// 0 when the condition of insn fails under psr, 1 when it holds, 2 for the
// unconditional instruction space.
unsigned int arm_check_condition(u32 opcode, u32 psr);
}
