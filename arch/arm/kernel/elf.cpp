// Acceptance and personality of ARM ELF executables.
#include <asm/elf.h>
#include <asm/setup.h>
#include <asm/procinfo.h>
#include <asm/cputype.h>
#if defined(__arm__)
#include <asm/thread_info.h>
#include <telvo/sched.h>
#endif

extern "C" {

int elf_check_arch(const struct elf32_hdr *x)
{
	unsigned int eflags;

	if (x->e_machine != EM_ARM)
		return 0;
	// A Thumb entry needs Thumb; an ARM entry must be word aligned.
	if (x->e_entry & 1) {
		if (!(elf_hwcap & HWCAP_THUMB))
			return 0;
	} else if (x->e_entry & 3) {
		return 0;
	}
	eflags = x->e_flags;
	if ((eflags & EF_ARM_EABI_MASK) == 0) {
		if ((eflags & EF_ARM_APCS_26) && !(elf_hwcap & HWCAP_26BIT))
			return 0;
		if ((eflags & (EF_ARM_VFP_FLOAT | EF_ARM_SOFT_FLOAT)) == EF_ARM_VFP_FLOAT && !(elf_hwcap & HWCAP_VFP))
			return 0;
	}
	return 1;
}

unsigned int arm_elf_personality(unsigned int personality, u32 e_flags)
{
	personality &= ~0xffu;
	if ((e_flags & EF_ARM_EABI_MASK) == 0 && (e_flags & EF_ARM_APCS_26))
		return personality & ~ADDR_LIMIT_32BIT;
	return personality | ADDR_LIMIT_32BIT;
}

bool arm_elf_uses_iwmmxt(u32 e_flags)
{
	return (elf_hwcap & HWCAP_IWMMXT) && (e_flags & (EF_ARM_EABI_MASK | EF_ARM_SOFT_FLOAT));
}

int arm_elf_read_implies_exec(int executable_stack)
{
	// No stack-permission header: the program may expect it.
	if (executable_stack == 0)
		return 1;
	return cpu_architecture() < CPU_ARCH_ARMv6;
}

#if defined(__arm__)
void elf_set_personality(const struct elf32_hdr *x)
{
	current->personality = arm_elf_personality(current->personality, x->e_flags);
	if (arm_elf_uses_iwmmxt(x->e_flags))
		set_thread_flag(TIF_USING_IWMMXT);
	else
		clear_thread_flag(TIF_USING_IWMMXT);
}
#endif

} // extern "C"
