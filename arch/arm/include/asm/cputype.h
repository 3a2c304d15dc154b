#pragma once
/*
 * Processor identification from the ID registers: the architecture code,
 * the capabilities announced to user programs, the cache type and the
 * compression of CPU hardware identifiers. Pure functions of the register
 * values, so every processor can be checked from its values alone.
 */
#include <telvo/types.h>

// Architecture codes of cpu_architecture().
enum {
	CPU_ARCH_UNKNOWN = 0,
	CPU_ARCH_ARMv3,
	CPU_ARCH_ARMv4,
	CPU_ARCH_ARMv4T,
	CPU_ARCH_ARMv5,
	CPU_ARCH_ARMv5T,
	CPU_ARCH_ARMv5TE,
	CPU_ARCH_ARMv5TEJ,
	CPU_ARCH_ARMv6,
	CPU_ARCH_ARMv7,
	CPU_ARCH_ARMv7M,
};

// Bits of elf_hwcap and elf_hwcap2.
#define HWCAP_SWP (1u << 0)
#define HWCAP_HALF (1u << 1)
#define HWCAP_THUMB (1u << 2)
#define HWCAP_FAST_MULT (1u << 4)
#define HWCAP_VFP (1u << 6)
#define HWCAP_EDSP (1u << 7)
#define HWCAP_NEON (1u << 12)
#define HWCAP_VFPv3 (1u << 13)
#define HWCAP_VFPv3D16 (1u << 14)
#define HWCAP_TLS (1u << 15)
#define HWCAP_VFPv4 (1u << 16)
#define HWCAP_IDIVA (1u << 17)
#define HWCAP_IDIVT (1u << 18)
#define HWCAP_VFPD32 (1u << 19)
#define HWCAP_LPAE (1u << 20)
#define HWCAP2_AES (1u << 0)
#define HWCAP2_PMULL (1u << 1)
#define HWCAP2_SHA1 (1u << 2)
#define HWCAP2_SHA2 (1u << 3)
#define HWCAP2_CRC32 (1u << 4)

// Bits of cacheid.
#define CACHEID_VIVT (1u << 0)
#define CACHEID_VIPT_NONALIASING (1u << 1)
#define CACHEID_VIPT_ALIASING (1u << 2)
#define CACHEID_ASID_TAGGED (1u << 3)
#define CACHEID_VIPT_I_ALIASING (1u << 4)
#define CACHEID_PIPT (1u << 5)

// The ID registers the decoding reads.
struct cpu_id_regs {
	u32 midr;
	u32 mmfr0;
	u32 isar0;
	u32 isar3;
	u32 isar4;
	u32 isar5;
	u32 ctr;
	u32 l1i_ccsidr; // size ID of the level-1 instruction cache
};

// Compression of the CPUs' hardware ids into `bits` bits.
struct mpidr_hash {
	u32 mask;
	u32 shift_aff[3];
	u32 bits;
};

extern "C" {
// The multiprocessor affinity register.
u32 read_cpuid_mpidr(void);
int cpu_arch_from_ids(u32 midr, u32 mmfr0);
// Adds the capabilities the ID registers show to *hwcap and *hwcap2.
void cpu_hwcaps_from_ids(const struct cpu_id_regs *r, int arch, unsigned int *hwcap, unsigned int *hwcap2);
u32 cacheid_from_ids(const struct cpu_id_regs *r, int arch);
// The words of the data and instruction cache line of the start-up log.
const char *cacheid_data_name(u32 cacheid);
const char *cacheid_insn_name(u32 cacheid);
void mpidr_hash_compute(const u32 *map, unsigned int nr, struct mpidr_hash *hash);
}
