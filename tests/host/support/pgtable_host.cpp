/*
 * Host stand-ins for what the generic page-table code asks of the ARM
 * layer: entries are written to the software table only, and the TLB and
 * cache maintenance is counted so tests can check it was asked for.
 */
#include <telvo/pgtable.h>
#include <telvo/printk.h>
#include "pgtable_host.h"
#include <telvo/vmalloc.h>

namespace {
// The kernel's first-level table of the host's init_mm.
pgd_t host_swapper_pg_dir[PTRS_PER_PGD] __attribute__((aligned(16384)));
} // namespace

unsigned long host_tlb_flushes, host_pmd_cleans, host_kernel_syncs;
unsigned long host_kernel_flush_start, host_kernel_flush_end;

extern "C" {

// Weak: a program with the real memory-type tables takes theirs.
__attribute__((weak)) pmdval_t user_pmd_table = 0x31;

#define HOST_PROT (L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_MT_WRITEALLOC | L_PTE_SHARED)
__attribute__((weak)) pgprot_t protection_map[16] = {
	HOST_PROT | L_PTE_RDONLY | L_PTE_XN | L_PTE_NONE, HOST_PROT | L_PTE_USER | L_PTE_RDONLY | L_PTE_XN,
	HOST_PROT | L_PTE_USER | L_PTE_RDONLY | L_PTE_XN, HOST_PROT | L_PTE_USER | L_PTE_RDONLY | L_PTE_XN,
	HOST_PROT | L_PTE_USER | L_PTE_RDONLY,		  HOST_PROT | L_PTE_USER | L_PTE_RDONLY,
	HOST_PROT | L_PTE_USER | L_PTE_RDONLY,		  HOST_PROT | L_PTE_USER | L_PTE_RDONLY,
	HOST_PROT | L_PTE_RDONLY | L_PTE_XN | L_PTE_NONE, HOST_PROT | L_PTE_USER | L_PTE_RDONLY | L_PTE_XN,
	HOST_PROT | L_PTE_USER | L_PTE_XN,		  HOST_PROT | L_PTE_USER | L_PTE_XN,
	HOST_PROT | L_PTE_USER | L_PTE_RDONLY,		  HOST_PROT | L_PTE_USER | L_PTE_RDONLY,
	HOST_PROT | L_PTE_USER,				  HOST_PROT | L_PTE_USER,
};

__attribute__((weak)) pgprot_t vm_get_page_prot(unsigned long vm_flags) { return protection_map[vm_flags & 0xf]; }

void set_pte_ext(pte_t *ptep, pte_t pte, unsigned int ext) { *ptep = pte; }
void set_pte_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte) { set_pte_ext(ptep, pte, 0); }
void clean_pmd_entry(pmd_t *pmdp) { host_pmd_cleans++; }
void clean_dcache_area(void *addr, int size) {}
void flush_tlb_page(struct vm_area_struct *vma, unsigned long uaddr) { host_tlb_flushes++; }
void arch_sync_kernel_mappings(unsigned long start, unsigned long end) { host_kernel_syncs++; }
void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	host_tlb_flushes++;
	host_kernel_flush_start = start;
	host_kernel_flush_end = end;
}

// Weak: the gather's tests record these themselves.
void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn);
void flush_tlb_all(void);
__attribute__((weak)) void flush_tlb_all(void) { host_tlb_flushes++; }
__attribute__((weak)) void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end) {}
__attribute__((weak)) void flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn)
{
}

__attribute__((weak)) void __pmd_error(const char *file, int line, unsigned long long pmd)
{
	pr_err("%s:%d: bad pmd %08llx.\n", file, line, pmd);
}

__attribute__((weak)) void __pgd_error(const char *file, int line, unsigned long long pgd)
{
	pr_err("%s:%d: bad pgd %08llx.\n", file, line, pgd);
}

constinit struct mm_struct init_mm = {
	{},
	{ { .ma_external_lock = nullptr }, nullptr, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU | MT_FLAGS_LOCK_EXTERN },
	host_swapper_pg_dir,
	ATOMIC_INIT(2),
	ATOMIC_INIT(1),
	ATOMIC_LONG_INIT(0),
	0,
	__SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	__RWSEM_INITIALIZER(init_mm.mmap_lock),
	0,
};

} // extern "C"
