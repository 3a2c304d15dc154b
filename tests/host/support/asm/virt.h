#pragma once
// Host stand-in: the boot mode is the tests' to set.
#define HYP_MODE 0x1a
#define BOOT_CPU_MODE_MISMATCH 0x80000000u

extern "C" unsigned int __boot_cpu_mode;

static inline bool is_hyp_mode_available(void)
{
	return (__boot_cpu_mode & 0x1f) == HYP_MODE && !(__boot_cpu_mode & BOOT_CPU_MODE_MISMATCH);
}
