#pragma once
// Internals of the ARM memory start-up, shared by its source files.
#include <telvo/types.h>
#include <asm/pgtable-types.h>

extern "C" {
// Physical end of the linearly mapped low memory.
extern phys_addr_t arm_lowmem_limit;

// Reserves the kernel's page tables.
void arm_mm_memblock_reserve(void);
// Sets the zone limits and hands them to the page map.
void bootmem_init(void);
}

// Attribute bits of one kernel memory type.
struct mem_type {
	u32 prot_pte;	 // software entry bits for pages
	u32 prot_pte_s2; // unused, always 0
	u32 prot_l1;	 // first-level bits of a page-table pointer (0: no pages)
	u32 prot_sect;	 // first-level bits of a section (0: no sections)
	unsigned int domain;
};

enum {
	MT_DEV_SHARED,
	MT_DEV_NONSHARED,
	MT_DEV_CACHED,
	MT_DEV_WRITECOMBINE,
	MT_UNCACHED,
	MT_CACHECLEAN,
	MT_MINICLEAN,
	MT_LOW_VECTORS,
	MT_HIGH_VECTORS,
	MT_MEMORY_RWX,
	MT_MEMORY_RW,
	MT_MEMORY_RO,
	MT_ROM,
	MT_MEMORY_RWX_NONCACHED,
	MT_MEMORY_RW_DTCM,
	MT_MEMORY_RWX_ITCM,
	MT_MEMORY_RW_SO,
	MT_MEMORY_DMA_READY,
	NR_MEM_TYPES
};

// Processor architecture numbers, as the memory-type rules compare them.
#include <asm/cputype.h>

struct cachepolicy {
	const char policy[16];
	unsigned int cr_mask;
	u32 pmd;
	u32 pte;
};

enum { CPOLICY_UNCACHED, CPOLICY_BUFFERED, CPOLICY_WRITETHROUGH, CPOLICY_WRITEBACK, CPOLICY_WRITEALLOC };

extern "C" {
extern struct mem_type mem_types[NR_MEM_TYPES];
extern const struct cachepolicy cache_policies[5];
extern unsigned int cachepolicy;
extern u32 ecc_mask;
extern u32 initial_pmd_value;
extern pmdval_t user_pmd_table;
extern u32 pgprot_user;
extern u32 pgprot_kernel;
extern pgprot_t protection_map[16];
extern unsigned long vmalloc_size;

const struct mem_type *get_mem_type(unsigned int type);
void init_default_cache_policy(unsigned long pmd);
/*
 * The memory-type rules for a processor of architecture arch with system
 * control register cr and memory-model feature register 0 mmfr0; smp asks
 * for shared write-allocate mappings. early_mm_init passes the hardware's.
 */
void build_mem_type_table_for(unsigned int arch, u32 cr, u32 mmfr0, bool smp);
int early_cachepolicy(char *p);
int early_nocache(char *p);
int early_nowrite(char *p);
int early_ecc(char *p);
int early_vmalloc(char *arg);
}
