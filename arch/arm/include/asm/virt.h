#pragma once
// Whether the kernel was entered in hypervisor mode.
#include <asm/procinfo.h>
#include <asm/ptrace.h>

#define BOOT_CPU_MODE_MISMATCH 0x80000000u

// Every CPU entered in hypervisor mode: the virtualisation extensions are ours.
static inline bool is_hyp_mode_available(void)
{
	return (__boot_cpu_mode & 0x1f) == HYP_MODE && !(__boot_cpu_mode & BOOT_CPU_MODE_MISMATCH);
}
