/*
 * Kernel memory types, the cache policy and the protections of user
 * mappings. The table is finished once at start-up from the processor's
 * features and the boot options; it is read-only afterwards.
 */
#include <telvo/types.h>
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/cmdline.h>
#include <telvo/kernel.h>
#include <asm/pgtable.h>
#include "mm.h"

namespace {
constexpr u32 PMD_BIT4 = 1 << 4;
constexpr u32 PMD_SECT_BUFFERABLE = 1 << 2;
constexpr u32 PMD_SECT_CACHEABLE = 1 << 3;
constexpr u32 PMD_SECT_XN = 1 << 4;
constexpr u32 PMD_SECT_AP_WRITE = 1 << 10;
constexpr u32 PMD_SECT_AP_READ = 1 << 11;
constexpr u32 PMD_SECT_TEX1 = 1 << 12;
constexpr u32 PMD_SECT_TEX_MASK = 7 << 12;
constexpr u32 PMD_SECT_APX = 1 << 15;
constexpr u32 PMD_SECT_S = 1 << 16;
constexpr u32 PMD_SECT_WB = PMD_SECT_CACHEABLE | PMD_SECT_BUFFERABLE;
constexpr u32 PMD_SECT_WT = PMD_SECT_CACHEABLE;
constexpr u32 PMD_SECT_WBWA = PMD_SECT_TEX1 | PMD_SECT_CACHEABLE | PMD_SECT_BUFFERABLE;
constexpr u32 PMD_PXNTABLE = 1 << 2;
constexpr u32 PMD_PROTECTION = 1 << 9; // ECC
constexpr u32 PROT_SECT_DEVICE = PMD_TYPE_SECT | PMD_SECT_AP_WRITE;

constexpr u32 CR_XP = 1 << 23;
constexpr u32 CR_TRE = 1 << 28;

constexpr unsigned int DOMAIN_KERNEL = 0, DOMAIN_USER = 1, DOMAIN_IO = 2, DOMAIN_VECTORS = 3;

constexpr u32 PROT_PTE_DEVICE = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN;
constexpr u32 PROT_PTE_S2_DEVICE = 0;
} // namespace

extern "C" {
const struct cachepolicy cache_policies[5] = {
	{ "uncached", 0xc, 0, L_PTE_MT_UNCACHED },
	{ "buffered", 0x4, PMD_SECT_BUFFERABLE, L_PTE_MT_BUFFERABLE },
	{ "writethrough", 0, PMD_SECT_WT, L_PTE_MT_WRITETHROUGH },
	{ "writeback", 0, PMD_SECT_WB, L_PTE_MT_WRITEBACK },
	{ "writealloc", 0, PMD_SECT_WBWA, L_PTE_MT_WRITEALLOC },
};

unsigned int cachepolicy = CPOLICY_WRITEBACK;
u32 ecc_mask;
u32 initial_pmd_value;
pmdval_t user_pmd_table = PMD_TYPE_TABLE | PMD_BIT4 | (DOMAIN_USER << 5);
u32 pgprot_user;
u32 pgprot_kernel;
// Bytes of virtual space kept for vmalloc above low memory.
unsigned long vmalloc_size = 240 * 1024 * 1024;

#define PAGE_NONE_BITS (L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_RDONLY | L_PTE_XN | L_PTE_NONE)
#define PAGE_READONLY_BITS (L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER | L_PTE_RDONLY | L_PTE_XN)
#define PAGE_READONLY_EXEC_BITS (L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER | L_PTE_RDONLY)
#define PAGE_SHARED_BITS (L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER | L_PTE_XN)
#define PAGE_SHARED_EXEC_BITS (L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER)

// Indexed by read 1, write 2, execute 4, shared 8: private writes copy on write.
pgprot_t protection_map[16] = {
	PAGE_NONE_BITS,		 PAGE_READONLY_BITS,	  PAGE_READONLY_BITS,	   PAGE_READONLY_BITS,
	PAGE_READONLY_EXEC_BITS, PAGE_READONLY_EXEC_BITS, PAGE_READONLY_EXEC_BITS, PAGE_READONLY_EXEC_BITS,
	PAGE_NONE_BITS,		 PAGE_READONLY_BITS,	  PAGE_SHARED_BITS,	   PAGE_SHARED_BITS,
	PAGE_READONLY_EXEC_BITS, PAGE_READONLY_EXEC_BITS, PAGE_SHARED_EXEC_BITS,   PAGE_SHARED_EXEC_BITS,
};

struct mem_type mem_types[NR_MEM_TYPES] = {
	[MT_DEV_SHARED] = { PROT_PTE_DEVICE | L_PTE_MT_DEV_SHARED | L_PTE_SHARED, PROT_PTE_S2_DEVICE, PMD_TYPE_TABLE,
			    PROT_SECT_DEVICE | PMD_SECT_S, DOMAIN_IO },
	[MT_DEV_NONSHARED] = { PROT_PTE_DEVICE | L_PTE_MT_DEV_NONSHARED, PROT_PTE_S2_DEVICE, PMD_TYPE_TABLE,
			       PROT_SECT_DEVICE, DOMAIN_IO },
	[MT_DEV_CACHED] = { PROT_PTE_DEVICE | L_PTE_MT_DEV_CACHED, PROT_PTE_S2_DEVICE, PMD_TYPE_TABLE,
			    PROT_SECT_DEVICE | PMD_SECT_WB, DOMAIN_IO },
	[MT_DEV_WRITECOMBINE] = { PROT_PTE_DEVICE | L_PTE_MT_DEV_WC, PROT_PTE_S2_DEVICE, PMD_TYPE_TABLE,
				  PROT_SECT_DEVICE, DOMAIN_IO },
	[MT_UNCACHED] = { PROT_PTE_DEVICE, 0, PMD_TYPE_TABLE, PMD_TYPE_SECT | PMD_SECT_XN, DOMAIN_IO },
	[MT_CACHECLEAN] = { 0, 0, 0, PMD_TYPE_SECT | PMD_SECT_XN, DOMAIN_KERNEL },
	[MT_MINICLEAN] = { 0, 0, 0, PMD_TYPE_SECT | PMD_SECT_XN | PMD_SECT_TEX1 | PMD_SECT_CACHEABLE, DOMAIN_KERNEL },
	[MT_LOW_VECTORS] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_RDONLY, 0, PMD_TYPE_TABLE, 0,
			     DOMAIN_VECTORS },
	[MT_HIGH_VECTORS] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_USER | L_PTE_RDONLY, 0,
			      PMD_TYPE_TABLE, 0, DOMAIN_VECTORS },
	[MT_MEMORY_RWX] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY, 0, PMD_TYPE_TABLE,
			    PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_KERNEL },
	[MT_MEMORY_RW] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN, 0, PMD_TYPE_TABLE,
			   PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_KERNEL },
	[MT_MEMORY_RO] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN | L_PTE_RDONLY, 0, PMD_TYPE_TABLE,
			   PMD_TYPE_SECT, DOMAIN_KERNEL },
	[MT_ROM] = { 0, 0, 0, PMD_TYPE_SECT, DOMAIN_KERNEL },
	[MT_MEMORY_RWX_NONCACHED] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_MT_BUFFERABLE, 0,
				      PMD_TYPE_TABLE, PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_KERNEL },
	[MT_MEMORY_RW_DTCM] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN, 0, PMD_TYPE_TABLE,
				PMD_TYPE_SECT | PMD_SECT_XN, DOMAIN_KERNEL },
	[MT_MEMORY_RWX_ITCM] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY, 0, PMD_TYPE_TABLE, 0, DOMAIN_KERNEL },
	[MT_MEMORY_RW_SO] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_MT_UNCACHED | L_PTE_XN, 0,
			      PMD_TYPE_TABLE, PMD_TYPE_SECT | PMD_SECT_XN | PMD_SECT_AP_WRITE | PMD_SECT_S,
			      DOMAIN_KERNEL },
	[MT_MEMORY_DMA_READY] = { L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN, 0, PMD_TYPE_TABLE, 0,
				  DOMAIN_KERNEL },
};
}

extern "C" const struct mem_type *get_mem_type(unsigned int type)
{
	return type < ARRAY_SIZE(mem_types) ? &mem_types[type] : nullptr;
}

extern "C" void init_default_cache_policy(unsigned long pmd)
{
	initial_pmd_value = (u32)pmd;
	pmd &= PMD_SECT_WBWA;
	for (unsigned int i = 0; i < ARRAY_SIZE(cache_policies); i++) {
		if (cache_policies[i].pmd == pmd) {
			cachepolicy = i;
			return;
		}
	}
	pr_err("ERROR: could not find cache policy\n");
}

/*
 * The policy options. Every processor of this system is ARMv6 or later,
 * where the policy follows the boot mapping and cannot be changed: a
 * different choice is only reported.
 */
namespace {
void set_policy(const char *p)
{
	int selected = -1;

	for (unsigned int i = 0; i < ARRAY_SIZE(cache_policies); i++) {
		size_t len = strlen(cache_policies[i].policy);
		if (memcmp(p, cache_policies[i].policy, len) == 0) {
			selected = (int)i;
			break;
		}
	}
	if (selected < 0)
		pr_err("ERROR: unknown or unsupported cache policy\n");
	if (selected != (int)cachepolicy)
		pr_warn("Only cachepolicy=%s supported on ARMv6 and later\n", cache_policies[cachepolicy].policy);
}
} // namespace

extern "C" int early_cachepolicy(char *p)
{
	set_policy(p);
	return 0;
}
early_param("cachepolicy", early_cachepolicy);

extern "C" int early_nocache(char *p)
{
	const char *q = "buffered";
	pr_warn("nocache is deprecated; use cachepolicy=%s\n", q);
	set_policy(q);
	return 0;
}
early_param("nocache", early_nocache);

extern "C" int early_nowrite(char *p)
{
	const char *q = "uncached";
	pr_warn("nowb is deprecated; use cachepolicy=%s\n", q);
	set_policy(q);
	return 0;
}
early_param("nowb", early_nowrite);

extern "C" int early_ecc(char *p)
{
	if (memcmp(p, "on", 2) == 0)
		ecc_mask = PMD_PROTECTION;
	else if (memcmp(p, "off", 3) == 0)
		ecc_mask = 0;
	return 0;
}
early_param("ecc", early_ecc);

extern "C" int early_vmalloc(char *arg)
{
	unsigned long long vmalloc_reserve = memparse(arg, nullptr);

	if (vmalloc_reserve < 16ULL * 1024 * 1024) {
		vmalloc_reserve = 16ULL * 1024 * 1024;
		pr_warn("vmalloc area is too small, limiting to %luMiB\n", (unsigned long)(vmalloc_reserve >> 20));
	}
	if (vmalloc_reserve > 0x3d000000ULL) {
		vmalloc_reserve = 0x3d000000ULL;
		pr_warn("vmalloc area is too big, limiting to %luMiB\n", (unsigned long)(vmalloc_reserve >> 20));
	}
	vmalloc_size = (unsigned long)vmalloc_reserve;
	return 0;
}
early_param("vmalloc", early_vmalloc);

extern "C" void build_mem_type_table_for(unsigned int arch, u32 cr, u32 mmfr0, bool smp)
{
	const bool xp = arch >= CPU_ARCH_ARMv6 && (cr & CR_XP);
	unsigned int i;

	if (arch < CPU_ARCH_ARMv5) {
		if (cachepolicy > CPOLICY_WRITEBACK)
			cachepolicy = CPOLICY_WRITEBACK;
		ecc_mask = 0;
	}
	if (smp) {
		if (cachepolicy != CPOLICY_WRITEALLOC) {
			pr_warn("Forcing write-allocate cache policy for SMP\n");
			cachepolicy = CPOLICY_WRITEALLOC;
		}
		if (!(initial_pmd_value & PMD_SECT_S)) {
			pr_warn("Forcing shared mappings for SMP\n");
			initial_pmd_value |= PMD_SECT_S;
		}
	}

	if (arch < CPU_ARCH_ARMv5)
		for (i = 0; i < ARRAY_SIZE(mem_types); i++)
			mem_types[i].prot_sect &= ~PMD_SECT_TEX_MASK;
	if (arch < CPU_ARCH_ARMv6 || !(cr & CR_XP))
		for (i = 0; i < ARRAY_SIZE(mem_types); i++)
			mem_types[i].prot_sect &= ~PMD_SECT_S;
	if (arch < CPU_ARCH_ARMv6)
		for (i = 0; i < ARRAY_SIZE(mem_types); i++) {
			if (mem_types[i].prot_l1)
				mem_types[i].prot_l1 |= PMD_BIT4;
			if (mem_types[i].prot_sect)
				mem_types[i].prot_sect |= PMD_BIT4;
		}

	if (xp) {
		mem_types[MT_DEV_CACHED].prot_sect |= PMD_SECT_XN;
		mem_types[MT_MEMORY_RW].prot_sect |= PMD_SECT_XN;
		mem_types[MT_MEMORY_RO].prot_sect |= PMD_SECT_XN;
		if (arch >= CPU_ARCH_ARMv7 && (cr & CR_TRE)) {
			mem_types[MT_DEV_SHARED].prot_sect |= PMD_SECT_XN | PMD_SECT_TEX1;
			mem_types[MT_DEV_NONSHARED].prot_sect |= PMD_SECT_XN | PMD_SECT_TEX1;
			mem_types[MT_DEV_WRITECOMBINE].prot_sect |= PMD_SECT_XN | PMD_SECT_BUFFERABLE;
		} else {
			mem_types[MT_DEV_SHARED].prot_sect |= PMD_SECT_XN | PMD_SECT_BUFFERABLE;
			mem_types[MT_DEV_NONSHARED].prot_sect |= PMD_SECT_XN | 2 * PMD_SECT_TEX1;
			mem_types[MT_DEV_WRITECOMBINE].prot_sect |= PMD_SECT_XN | PMD_SECT_TEX1;
		}
	} else {
		mem_types[MT_DEV_WRITECOMBINE].prot_sect |= PMD_SECT_BUFFERABLE;
	}

	const struct cachepolicy *cp = &cache_policies[cachepolicy];
	u32 user_pgprot = cp->pte, kern_pgprot = cp->pte, vecs_pgprot = cp->pte;

	if (arch == CPU_ARCH_ARMv6)
		vecs_pgprot |= L_PTE_MT_VECTORS;
	if (arch >= CPU_ARCH_ARMv7 && (mmfr0 & 0xf) >= 4)
		user_pmd_table |= PMD_PXNTABLE;

	if (xp) {
		mem_types[MT_ROM].prot_sect |= PMD_SECT_APX | PMD_SECT_AP_WRITE;
		mem_types[MT_MINICLEAN].prot_sect |= PMD_SECT_APX | PMD_SECT_AP_WRITE;
		mem_types[MT_CACHECLEAN].prot_sect |= PMD_SECT_APX | PMD_SECT_AP_WRITE;
		mem_types[MT_MEMORY_RO].prot_sect |= PMD_SECT_APX | PMD_SECT_AP_WRITE;
		if (initial_pmd_value & PMD_SECT_S) {
			user_pgprot |= L_PTE_SHARED;
			kern_pgprot |= L_PTE_SHARED;
			vecs_pgprot |= L_PTE_SHARED;
			static constexpr unsigned int shared_sect[] = { MT_DEV_CACHED, MT_DEV_WRITECOMBINE,
									MT_MEMORY_RWX, MT_MEMORY_RW,
									MT_MEMORY_RO,  MT_MEMORY_RWX_NONCACHED };
			static constexpr unsigned int shared_pte[] = { MT_DEV_CACHED, MT_DEV_WRITECOMBINE, MT_MEMORY_RWX,
								       MT_MEMORY_RW,  MT_MEMORY_RO,	   MT_MEMORY_RWX_NONCACHED,
								       MT_MEMORY_DMA_READY };
			for (unsigned int t : shared_sect)
				mem_types[t].prot_sect |= PMD_SECT_S;
			for (unsigned int t : shared_pte)
				mem_types[t].prot_pte |= L_PTE_SHARED;
		}
	}

	// Non-cacheable normal memory.
	if (arch >= CPU_ARCH_ARMv6) {
		if (arch >= CPU_ARCH_ARMv7 && (cr & CR_TRE))
			mem_types[MT_MEMORY_RWX_NONCACHED].prot_sect |= PMD_SECT_BUFFERABLE;
		else
			mem_types[MT_MEMORY_RWX_NONCACHED].prot_sect |= PMD_SECT_TEX1;
	} else {
		mem_types[MT_MEMORY_RWX_NONCACHED].prot_sect |= PMD_SECT_BUFFERABLE;
	}

	for (i = 0; i < 16; i++)
		protection_map[i] |= user_pgprot;
	pgprot_user = user_pgprot | L_PTE_PRESENT | L_PTE_YOUNG;
	pgprot_kernel = kern_pgprot | L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY;

	mem_types[MT_LOW_VECTORS].prot_l1 |= ecc_mask;
	mem_types[MT_HIGH_VECTORS].prot_l1 |= ecc_mask;
	mem_types[MT_MEMORY_RWX].prot_sect |= ecc_mask | cp->pmd;
	mem_types[MT_MEMORY_RW].prot_sect |= ecc_mask | cp->pmd;
	mem_types[MT_MEMORY_RO].prot_sect |= ecc_mask | cp->pmd;
	mem_types[MT_ROM].prot_sect |= cp->pmd;
	mem_types[MT_MEMORY_RWX_NONCACHED].prot_sect |= ecc_mask;
	mem_types[MT_LOW_VECTORS].prot_pte |= vecs_pgprot;
	mem_types[MT_HIGH_VECTORS].prot_pte |= vecs_pgprot;
	mem_types[MT_MEMORY_RWX].prot_pte |= kern_pgprot;
	mem_types[MT_MEMORY_RW].prot_pte |= kern_pgprot;
	mem_types[MT_MEMORY_RO].prot_pte |= kern_pgprot;
	mem_types[MT_MEMORY_DMA_READY].prot_pte |= kern_pgprot;

	switch (cachepolicy) {
	case CPOLICY_WRITETHROUGH:
		mem_types[MT_CACHECLEAN].prot_sect |= PMD_SECT_WT;
		break;
	case CPOLICY_WRITEBACK:
	case CPOLICY_WRITEALLOC:
		mem_types[MT_CACHECLEAN].prot_sect |= PMD_SECT_WB;
		break;
	}
	pr_info("Memory policy: %sData cache %s\n", ecc_mask ? "ECC enabled, " : "", cp->policy);

	for (i = 0; i < ARRAY_SIZE(mem_types); i++) {
		struct mem_type *t = &mem_types[i];
		if (t->prot_l1)
			t->prot_l1 |= t->domain << 5;
		if (t->prot_sect)
			t->prot_sect |= t->domain << 5;
	}
}

extern "C" pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	return protection_map[vm_flags & 0xf];
}
