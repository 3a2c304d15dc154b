// Decoding of the processor's ID registers into architecture, capabilities
// and cache type.
#include <asm/cputype.h>

namespace {

// A 4-bit ID field read as signed: 8..15 are negative and add nothing.
int id_field(u32 reg, unsigned int shift)
{
	int v = (int)((reg >> shift) & 0xf);
	return v >= 8 ? v - 16 : v;
}

constexpr bool cpuid_scheme(u32 midr)
{
	return ((midr >> 16) & 0xf) == 0xf;
}

unsigned int lowest_bit(u32 v)
{
	return v ? (unsigned int)__builtin_ctz(v) : 0;
}

unsigned int width(u32 v)
{
	return v ? 32 - (unsigned int)__builtin_clz(v) - lowest_bit(v) : 0;
}

} // namespace

extern "C" {

int cpu_arch_from_ids(u32 midr, u32 mmfr0)
{
	if ((midr & 0x0008f000) == 0)
		return CPU_ARCH_UNKNOWN;
	if ((midr & 0x0008f000) == 0x00007000)
		return midr & (1u << 23) ? CPU_ARCH_ARMv4T : CPU_ARCH_ARMv3;
	if (!(midr & (1u << 19))) {
		u32 field = (midr >> 16) & 7;
		return field ? (int)field + 1 : CPU_ARCH_UNKNOWN;
	}
	if (cpuid_scheme(midr)) {
		u32 vmsa = mmfr0 & 0xf, pmsa = (mmfr0 >> 4) & 0xf;
		if (vmsa >= 3 || pmsa >= 3)
			return CPU_ARCH_ARMv7;
		if (vmsa == 2 || pmsa == 2)
			return CPU_ARCH_ARMv6;
	}
	return CPU_ARCH_UNKNOWN;
}

void cpu_hwcaps_from_ids(const struct cpu_id_regs *r, int arch, unsigned int *hwcap, unsigned int *hwcap2)
{
	if (arch >= CPU_ARCH_ARMv7) {
		int div = id_field(r->isar0, 24);
		if (div >= 2)
			*hwcap |= HWCAP_IDIVA | HWCAP_IDIVT;
		else if (div == 1)
			*hwcap |= HWCAP_IDIVT;

		int vmsa = id_field(r->mmfr0, 0);
		if (vmsa >= 5 && vmsa <= 7)
			*hwcap |= HWCAP_LPAE;

		int aes = id_field(r->isar5, 4);
		if (aes >= 2)
			*hwcap2 |= HWCAP2_PMULL | HWCAP2_AES;
		else if (aes == 1)
			*hwcap2 |= HWCAP2_AES;
		if (id_field(r->isar5, 8) >= 1)
			*hwcap2 |= HWCAP2_SHA1;
		if (id_field(r->isar5, 12) >= 1)
			*hwcap2 |= HWCAP2_SHA2;
		if (id_field(r->isar5, 16) >= 1)
			*hwcap2 |= HWCAP2_CRC32;
	}

	// ARM1136 r0 has no thread registers.
	if ((r->midr & 0xff00fff0) == 0x4100b360 && ((r->midr >> 20) & 3) == 0) {
		*hwcap &= ~HWCAP_TLS;
		return;
	}
	if (!cpuid_scheme(r->midr))
		return;
	// With exclusive loads and stores, SWP is deprecated.
	int sync = id_field(r->isar3, 12);
	if (sync >= 2 || (sync == 1 && id_field(r->isar4, 20) >= 3))
		*hwcap &= ~HWCAP_SWP;
}

u32 cacheid_from_ids(const struct cpu_id_regs *r, int arch)
{
	u32 ctr = r->ctr;
	u32 cacheid;

	if (arch <= CPU_ARCH_ARMv5TEJ)
		return CACHEID_VIVT;
	if (arch == CPU_ARCH_ARMv7M && (ctr & 0xf000f) == 0)
		return 0;
	bool v7_format = (ctr >> 29) == 4;
	if (v7_format) {
		cacheid = CACHEID_VIPT_NONALIASING;
		switch ((ctr >> 14) & 3) {
		case 1:
			cacheid |= CACHEID_ASID_TAGGED;
			break;
		case 3:
			cacheid |= CACHEID_PIPT;
			break;
		}
	} else {
		cacheid = ctr & (1u << 23) ? CACHEID_VIPT_ALIASING : CACHEID_VIPT_NONALIASING;
	}
	if (cacheid & CACHEID_PIPT)
		return cacheid;
	bool aliasing;
	if (v7_format) {
		u32 line = 4u << ((r->l1i_ccsidr & 7) + 2);
		u32 sets = ((r->l1i_ccsidr >> 13) & 0x7fff) + 1;
		aliasing = line * sets > 4096;
	} else {
		aliasing = ctr & (1u << 11);
	}
	if (aliasing)
		cacheid |= CACHEID_VIPT_I_ALIASING;
	return cacheid;
}

const char *cacheid_data_name(u32 cacheid)
{
	return cacheid & CACHEID_VIPT_NONALIASING ? "PIPT / VIPT nonaliasing" : "unknown";
}

const char *cacheid_insn_name(u32 cacheid)
{
	if (cacheid & CACHEID_ASID_TAGGED)
		return "VIVT ASID tagged";
	if (cacheid & CACHEID_VIPT_I_ALIASING)
		return "VIPT aliasing";
	if (cacheid & CACHEID_PIPT)
		return "PIPT";
	if (cacheid & CACHEID_VIPT_NONALIASING)
		return "VIPT nonaliasing";
	return "unknown";
}

void mpidr_hash_compute(const u32 *map, unsigned int nr, struct mpidr_hash *hash)
{
	u32 mask = 0;
	unsigned int fs[3], bits[3];

	for (unsigned int i = 0; i < nr; i++)
		mask |= map[i] ^ map[0];
	for (unsigned int k = 0; k < 3; k++) {
		u32 aff = (mask >> (8 * k)) & 0xff;
		fs[k] = lowest_bit(aff);
		bits[k] = width(aff);
	}
	hash->shift_aff[0] = fs[0];
	hash->shift_aff[1] = 8 + fs[1] - bits[0];
	hash->shift_aff[2] = 16 + fs[2] - bits[0] - bits[1];
	hash->mask = mask;
	hash->bits = bits[0] + bits[1] + bits[2];
}

} // extern "C"
