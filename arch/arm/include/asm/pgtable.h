#pragma once
/*
 * The page tables as the generic memory code sees them: 2048 first-level
 * slots of 2 MiB (a pair of 1 MiB descriptors, the pmd, with the upper
 * levels folded onto it) and PTE tables of one page each, whose first half
 * holds the 512 software entries and whose second half the two hardware
 * tables the processor walks.
 */
#include <telvo/types.h>
#include <asm/pgtable-types.h>

extern "C" {
// The kernel's first-level table (16 KiB, just below the kernel image).
extern u32 swapper_pg_dir[];
}

#define PGDIR_SHIFT 21
#define PGDIR_SIZE (1UL << PGDIR_SHIFT)
#define PGDIR_MASK (~(PGDIR_SIZE - 1))
#define PMD_SHIFT PGDIR_SHIFT
#define PMD_SIZE PGDIR_SIZE
#define PMD_MASK PGDIR_MASK
#define PTRS_PER_PGD 2048
#define PTRS_PER_PTE 512
// The software entries fill the first half of a PTE table page.
#define PTE_HWTABLE_OFF 2048
#define PTE_HWTABLE_SIZE 1024

// First-level descriptor bits the generic code tests.
#define PMD_TYPE_MASK 0x3
#define PMD_TYPE_TABLE 0x1
#define PMD_TYPE_SECT 0x2
#define _PAGE_KERNEL_TABLE 0x11

// Software PTE bits.
#define L_PTE_VALID 0x001
#define L_PTE_PRESENT 0x001
#define L_PTE_YOUNG 0x002
#define L_PTE_MT_MASK 0x03c
#define L_PTE_MT_UNCACHED 0x000
#define L_PTE_MT_BUFFERABLE 0x004
#define L_PTE_MT_WRITEALLOC 0x01c
#define L_PTE_MT_DEV_SHARED 0x010
#define L_PTE_MT_WRITETHROUGH 0x008
#define L_PTE_MT_WRITEBACK 0x00c
#define L_PTE_MT_MINICACHE 0x018
#define L_PTE_MT_DEV_WC 0x024
#define L_PTE_MT_DEV_CACHED 0x02c
#define L_PTE_MT_DEV_NONSHARED 0x030
#define L_PTE_MT_VECTORS 0x03c
#define L_PTE_DIRTY 0x040
#define L_PTE_RDONLY 0x080
#define L_PTE_USER 0x100
#define L_PTE_XN 0x200
#define L_PTE_SHARED 0x400
#define L_PTE_NONE 0x800
// Not global: the hardware entry belongs to one address-space id.
#define PTE_EXT_NG 0x800

// Swap-format entries: type in bits 2-6, offset in bits 7-31.
#define __SWP_TYPE_SHIFT 2
#define __SWP_TYPE_BITS 5
#define __SWP_TYPE_MASK ((1UL << __SWP_TYPE_BITS) - 1)
#define __SWP_OFFSET_SHIFT (__SWP_TYPE_BITS + __SWP_TYPE_SHIFT)
// Swap types of migration entries.
#define SWP_MIGRATION_READ 28
#define SWP_MIGRATION_WRITE 29
#define SWP_MIGRATION_EXCLUSIVE 30

#define TASK_SIZE 0xbf000000UL

struct mm_struct;
struct vm_area_struct;

extern "C" {
// First-level bits of a user PTE table.
extern pmdval_t user_pmd_table;
extern pgprot_t protection_map[16];
// Software bits of the kernel's own read-write pages.
extern u32 pgprot_kernel;
// Writes a software PTE and its hardware twin.
void set_pte_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte);
void set_pte_ext(pte_t *ptep, pte_t pte, unsigned int ext);
// The user protection for the read/write/execute/shared bits of vm_flags.
pgprot_t vm_get_page_prot(unsigned long vm_flags);
// Cleans a first-level entry pair from the data cache for the table walker.
void clean_pmd_entry(pmd_t *pmdp);
// Cleans a range of page-table memory from the data cache.
void clean_dcache_area(void *addr, int size);
void flush_tlb_page(struct vm_area_struct *vma, unsigned long uaddr);
void arch_sync_kernel_mappings(unsigned long start, unsigned long end);
void __pgd_error(const char *file, int line, unsigned long long pgd);
void __pmd_error(const char *file, int line, unsigned long long pmd);
}

static inline pte_t pte_mkold(pte_t pte) { return pte & ~L_PTE_YOUNG; }
static inline int pte_none(pte_t pte) { return !pte; }
static inline int pte_present(pte_t pte) { return pte & L_PTE_PRESENT; }
static inline int pte_young(pte_t pte) { return pte & L_PTE_YOUNG; }
static inline unsigned long pte_pfn(pte_t pte) { return pte >> 12; }

static inline int is_swap_pte(pte_t pte) { return !pte_none(pte) && !pte_present(pte); }
static inline unsigned int __swp_type(pte_t pte) { return (pte >> __SWP_TYPE_SHIFT) & __SWP_TYPE_MASK; }
static inline unsigned long __swp_offset(pte_t pte) { return pte >> __SWP_OFFSET_SHIFT; }
static inline bool is_migration_pte(pte_t pte)
{
	unsigned int type = __swp_type(pte);
	return is_swap_pte(pte) && type >= SWP_MIGRATION_READ && type <= SWP_MIGRATION_EXCLUSIVE;
}
static inline unsigned long migration_pte_pfn(pte_t pte) { return __swp_offset(pte) & 0xfffff; }

// The pmd: its first word decides.
static inline int pmd_none(const pmd_t *pmd) { return !pmd[0]; }
static inline int pmd_present(const pmd_t *pmd) { return pmd[0] != 0; }
static inline int pmd_bad(const pmd_t *pmd) { return pmd[0] & PMD_TYPE_SECT; }
static inline int pmd_leaf(const pmd_t *pmd) { return pmd[0] & PMD_TYPE_SECT; }
// The page holding the PTE table under a present pmd.
static inline unsigned long pmd_pfn(const pmd_t *pmd) { return pmd[0] >> 12; }

static inline unsigned long pgd_index(unsigned long addr) { return addr >> PGDIR_SHIFT; }
static inline unsigned long pte_index(unsigned long addr) { return (addr >> 12) & (PTRS_PER_PTE - 1); }
static inline pgd_t *pgd_offset_pgd(pgd_t *pgd, unsigned long addr) { return pgd + pgd_index(addr); }
// The folded levels hand on the pointer they were given.
static inline p4d_t *p4d_offset(pgd_t *pgd, unsigned long addr) { return pgd; }
static inline pud_t *pud_offset(p4d_t *p4d, unsigned long addr) { return p4d; }
static inline pmd_t *pmd_offset(pud_t *pud, unsigned long addr) { return &(*pud)[0]; }

static inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & PGDIR_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}
#define pmd_addr_end pgd_addr_end
#define pud_addr_end pgd_addr_end
#define p4d_addr_end pgd_addr_end

// Points the pmd at a PTE table page at physical address pa.
static inline void __pmd_populate(pmd_t *pmdp, phys_addr_t pa, pmdval_t prot)
{
	pmdval_t pmdval = (pmdval_t)(pa + PTE_HWTABLE_OFF) | prot;
	pmdp[0] = pmdval;
	pmdp[1] = pmdval + PTE_HWTABLE_SIZE;
	clean_pmd_entry(pmdp);
}

static inline void pmd_clear(pmd_t *pmdp)
{
	pmdp[0] = 0;
	pmdp[1] = 0;
	clean_pmd_entry(pmdp);
}

#define pgd_ERROR(pgd) __pgd_error(__FILE__, __LINE__, pgd)
#define pmd_ERROR(pmd) __pmd_error(__FILE__, __LINE__, pmd)
