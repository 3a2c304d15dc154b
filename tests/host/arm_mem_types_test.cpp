// The ARM memory-type table, the protection map and the cache options.
#include "kernel_test.h"
#include "arch/arm/mm/mm.h"
#include <asm/pgtable.h>
#include <telvo/string.h>
#include <cstring>
#include <string>

namespace {

// The table as the image starts with it, restored before every case.
struct snapshot {
	mem_type types[NR_MEM_TYPES];
	pgprot_t prot[16];
	unsigned int policy;
	u32 ecc;
	pmdval_t pmd_table;
	unsigned long vmalloc;
	snapshot()
	{
		memcpy(types, mem_types, sizeof(types));
		memcpy(prot, protection_map, sizeof(prot));
		policy = cachepolicy;
		ecc = ecc_mask;
		pmd_table = user_pmd_table;
		vmalloc = vmalloc_size;
	}
	void restore() const
	{
		memcpy(mem_types, types, sizeof(types));
		memcpy(protection_map, prot, sizeof(prot));
		cachepolicy = policy;
		ecc_mask = ecc;
		user_pmd_table = pmd_table;
		vmalloc_size = vmalloc;
		initial_pmd_value = 0;
	}
};
const snapshot initial;

constexpr u32 CR_XP_TRE = (1u << 23) | (1u << 28);
// Section flags of the boot mapping: write-allocate, shared (SMP) or not.
constexpr u32 BOOT_PMD_SMP = 0x1140e;
constexpr u32 BOOT_PMD_UP = 0x0140e;

class MemTypes : public ::testing::Test {
protected:
	void SetUp() override
	{
		initial.restore();
		host_log_take();
	}
	void TearDown() override { initial.restore(); }
};

struct row {
	u32 pte, l1, sect;
	unsigned int domain;
};

// ARMv7, TEX remap, SMP, write-allocate.
constexpr row smp_rows[NR_MEM_TYPES] = {
	{ 0x653, 0x41, 0x11452, 2 }, { 0x273, 0x41, 0x1452, 2 },  { 0x66F, 0x41, 0x1045E, 2 },
	{ 0x667, 0x41, 0x10456, 2 }, { 0x243, 0x41, 0x52, 2 },	  { 0, 0, 0x841E, 0 },
	{ 0, 0, 0x941A, 0 },	     { 0x4DF, 0x61, 0, 3 },	  { 0x5DF, 0x61, 0, 3 },
	{ 0x45F, 0x1, 0x1140E, 0 },  { 0x65F, 0x1, 0x1141E, 0 },  { 0x6DF, 0x1, 0x1941E, 0 },
	{ 0, 0, 0x940E, 0 },	     { 0x447, 0x1, 0x10406, 0 },  { 0x243, 0x1, 0x12, 0 },
	{ 0x43, 0x1, 0, 0 },	     { 0x243, 0x1, 0x10412, 0 }, { 0x65F, 0x1, 0, 0 },
};

TEST_F(MemTypes, SmpArmv7TableMatchesEveryRow)
{
	init_default_cache_policy(BOOT_PMD_SMP);
	EXPECT_EQ(cachepolicy, (unsigned)CPOLICY_WRITEALLOC);
	build_mem_type_table_for(CPU_ARCH_ARMv7, CR_XP_TRE, 0x10101105, true);
	EXPECT_NE(host_log_take().find("Memory policy: Data cache writealloc\n"), std::string::npos);
	for (unsigned int i = 0; i < NR_MEM_TYPES; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(mem_types[i].prot_pte, smp_rows[i].pte);
		EXPECT_EQ(mem_types[i].prot_pte_s2, 0u);
		EXPECT_EQ(mem_types[i].prot_l1, smp_rows[i].l1);
		EXPECT_EQ(mem_types[i].prot_sect, smp_rows[i].sect);
		EXPECT_EQ(mem_types[i].domain, smp_rows[i].domain);
	}
	EXPECT_EQ(pgprot_user, 0x41Fu);
	EXPECT_EQ(pgprot_kernel, 0x45Fu);
	// Memory-model feature 0 reports the VMSAv7 with PXN (5): user tables get PXN.
	EXPECT_EQ(user_pmd_table, 0x35u);
	EXPECT_EQ(get_mem_type(MT_MEMORY_RW), &mem_types[MT_MEMORY_RW]);
	EXPECT_EQ(get_mem_type(NR_MEM_TYPES), nullptr);
}

TEST_F(MemTypes, SmpForcesWriteAllocAndSharing)
{
	init_default_cache_policy(0x0040e); // write-back, not shared
	EXPECT_EQ(cachepolicy, (unsigned)CPOLICY_WRITEBACK);
	build_mem_type_table_for(CPU_ARCH_ARMv7, CR_XP_TRE, 0x3, true);
	std::string log = host_log_take();
	EXPECT_NE(log.find("Forcing write-allocate cache policy for SMP\n"), std::string::npos);
	EXPECT_NE(log.find("Forcing shared mappings for SMP\n"), std::string::npos);
	EXPECT_EQ(mem_types[MT_MEMORY_RW].prot_sect, 0x1141Eu);
	EXPECT_EQ(user_pmd_table, 0x31u); // no PXN below feature value 4
}

TEST_F(MemTypes, UniprocessorWithoutSharedBits)
{
	init_default_cache_policy(BOOT_PMD_UP);
	build_mem_type_table_for(CPU_ARCH_ARMv7, CR_XP_TRE, 0x3, false);
	EXPECT_EQ(host_log_take().find("Forcing"), std::string::npos);
	EXPECT_EQ(mem_types[MT_MEMORY_RWX].prot_sect, 0x0140Eu);
	EXPECT_EQ(mem_types[MT_MEMORY_RW].prot_sect, 0x0141Eu);
	EXPECT_EQ(mem_types[MT_MEMORY_RO].prot_sect, 0x0941Eu);
	EXPECT_EQ(mem_types[MT_MEMORY_RW].prot_pte, 0x25Fu);
	EXPECT_EQ(mem_types[MT_DEV_CACHED].prot_pte, 0x26Fu);
	EXPECT_EQ(mem_types[MT_DEV_CACHED].prot_sect, 0x0045Eu);
	// The device row keeps its own S bit: that one is not the policy's.
	EXPECT_EQ(mem_types[MT_DEV_SHARED].prot_sect, 0x11452u);
	EXPECT_EQ(pgprot_user, 0x1Fu);
	EXPECT_EQ(protection_map[10], 0x31Fu);
}

TEST_F(MemTypes, ProtectionMapEntries)
{
	init_default_cache_policy(BOOT_PMD_SMP);
	build_mem_type_table_for(CPU_ARCH_ARMv7, CR_XP_TRE, 0x3, true);
	constexpr u32 base = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_MT_WRITEALLOC | L_PTE_SHARED;
	constexpr u32 none = base | L_PTE_RDONLY | L_PTE_XN | L_PTE_NONE;
	constexpr u32 ro = base | L_PTE_USER | L_PTE_RDONLY | L_PTE_XN;
	constexpr u32 rx = base | L_PTE_USER | L_PTE_RDONLY;
	constexpr u32 rw = base | L_PTE_USER | L_PTE_XN;
	constexpr u32 rwx = base | L_PTE_USER;
	constexpr u32 expected[16] = { none, ro, ro, ro, rx, rx, rx, rx, none, ro, rw, rw, rx, rx, rwx, rwx };
	for (unsigned int i = 0; i < 16; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(protection_map[i], expected[i]);
		EXPECT_EQ(vm_get_page_prot(i | 0x100), expected[i]); // only the low four flags count
	}
	// A private writable mapping is read-only (copy on write).
	EXPECT_TRUE(vm_get_page_prot(0x3) & L_PTE_RDONLY);
	EXPECT_FALSE(vm_get_page_prot(0xb) & L_PTE_RDONLY);
}

TEST_F(MemTypes, BootMappingWithoutKnownPolicy)
{
	init_default_cache_policy(0x1000); // TEX 1 alone: no policy has it
	EXPECT_EQ(host_log_take(), "\0013ERROR: could not find cache policy\n");
	EXPECT_EQ(cachepolicy, (unsigned)CPOLICY_WRITEBACK);
	EXPECT_EQ(initial_pmd_value, 0x1000u);
}

TEST_F(MemTypes, EccAddsParityBitToMemorySections)
{
	char on[] = "on", off[] = "off", junk[] = "maybe";
	init_default_cache_policy(BOOT_PMD_SMP);
	early_ecc(junk);
	EXPECT_EQ(ecc_mask, 0u);
	early_ecc(on);
	EXPECT_EQ(ecc_mask, 0x200u);
	build_mem_type_table_for(CPU_ARCH_ARMv7, CR_XP_TRE, 0x3, true);
	EXPECT_NE(host_log_take().find("Memory policy: ECC enabled, Data cache writealloc\n"), std::string::npos);
	EXPECT_EQ(mem_types[MT_MEMORY_RW].prot_sect, 0x1161Eu);
	EXPECT_EQ(mem_types[MT_MEMORY_RWX_NONCACHED].prot_sect, 0x10606u);
	EXPECT_EQ(mem_types[MT_HIGH_VECTORS].prot_l1, 0x261u);
	EXPECT_EQ(mem_types[MT_ROM].prot_sect, 0x940Eu);
	early_ecc(off);
	EXPECT_EQ(ecc_mask, 0u);
}

struct option_case {
	const char *name;
	int (*fn)(char *);
	const char *arg;
	const char *log;
};

TEST_F(MemTypes, PolicyOptionsOnlyWarnOnArmv7)
{
	const option_case cases[] = {
		{ "same policy", early_cachepolicy, "writealloc", "" },
		{ "writeback", early_cachepolicy, "writeback",
		  "\0014Only cachepolicy=writealloc supported on ARMv6 and later\n" },
		{ "unknown", early_cachepolicy, "bogus",
		  "\0013ERROR: unknown or unsupported cache policy\n"
		  "\0014Only cachepolicy=writealloc supported on ARMv6 and later\n" },
		{ "nocache", early_nocache, "",
		  "\0014nocache is deprecated; use cachepolicy=buffered\n"
		  "\0014Only cachepolicy=writealloc supported on ARMv6 and later\n" },
		{ "nowb", early_nowrite, "",
		  "\0014nowb is deprecated; use cachepolicy=uncached\n"
		  "\0014Only cachepolicy=writealloc supported on ARMv6 and later\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		init_default_cache_policy(BOOT_PMD_SMP);
		host_log_take();
		std::string arg = c.arg;
		EXPECT_EQ(c.fn(arg.data()), 0);
		EXPECT_EQ(host_log_take(), c.log);
		EXPECT_EQ(cachepolicy, (unsigned)CPOLICY_WRITEALLOC);
	}
	// The table is built with write-allocate and sharing after the warning.
	char wb[] = "writeback";
	early_cachepolicy(wb);
	build_mem_type_table_for(CPU_ARCH_ARMv7, CR_XP_TRE, 0x3, true);
	EXPECT_EQ(mem_types[MT_MEMORY_RW].prot_pte, 0x65Fu);
}

TEST_F(MemTypes, VmallocSizeIsClamped)
{
	struct {
		const char *arg;
		unsigned long size;
		const char *log;
	} cases[] = {
		{ "8M", 16UL << 20, "\0014vmalloc area is too small, limiting to 16MiB\n" },
		{ "2G", 976UL << 20, "\0014vmalloc area is too big, limiting to 976MiB\n" },
		{ "16M", 16UL << 20, "" },
		{ "976M", 976UL << 20, "" },
		{ "512M", 512UL << 20, "" },
	};
	EXPECT_EQ(vmalloc_size, 240UL << 20);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		std::string arg = c.arg;
		EXPECT_EQ(early_vmalloc(arg.data()), 0);
		EXPECT_EQ(vmalloc_size, c.size);
		EXPECT_EQ(host_log_take(), c.log);
	}
}

} // namespace
