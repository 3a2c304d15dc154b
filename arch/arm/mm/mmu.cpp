/*
 * Kernel page tables and static mappings.
 *
 * TODO: the kernel page-table construction: the linear map of all low
 * memory, the kernel's sections with their permissions, the fixmap, the
 * machine's static mappings, the kmap table and the zero page, with the
 * memory types finished by early_mm_init. Until it exists start-up keeps
 * the boot table (which maps only the kernel's own sections, the boot blob
 * window and the early console), and paging_init adds just the vector pages.
 */
#include <telvo/types.h>
#include <telvo/mm.h>
#include <telvo/compiler.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <asm/proc-fns.h>
#include <asm/traps.h>
#include <asm/fault.h>

extern "C" u32 swapper_pg_dir[];

struct machine_desc;

extern "C" {
// Physical end of the linearly mapped low memory.
phys_addr_t arm_lowmem_limit;
// The kernel's first-level entry (pair) for 0xffff0000.
u32 *top_pmd;
void adjust_lowmem_bounds(void);
void paging_init(const struct machine_desc *mdesc);
}

namespace {
constexpr unsigned long VECTORS_BASE = 0xffff0000UL;

// The two vector pages and the second-level table of the top 2 MiB.
// TODO: early_alloc from the boot memory allocator.
alignas(PAGE_SIZE) u8 vectors_pages[2 * PAGE_SIZE];
alignas(PAGE_SIZE) u32 top_pte_page[PAGE_SIZE / sizeof(u32)];

// Software page-table bits and the vector memory types.
constexpr u32 L_PTE_PRESENT = 1 << 0;
constexpr u32 L_PTE_YOUNG = 1 << 1;
constexpr u32 L_PTE_DIRTY = 1 << 6;
constexpr u32 L_PTE_RDONLY = 1 << 7;
constexpr u32 L_PTE_USER = 1 << 8;
constexpr u32 L_PTE_SHARED = 1 << 10;
constexpr u32 L_PTE_MT_WRITEBACK = 0x0c;
constexpr u32 L_PTE_MT_WRITEALLOC = 0x1c;
constexpr u32 PMD_TYPE_TABLE = 0x1;
constexpr u32 PMD_SECT_S = 1 << 16;
constexpr u32 DOMAIN_VECTORS = 3;

void clean_dcache_line(const void *p)
{
	__asm__ volatile("mcr p15, 0, %0, c7, c10, 1\n\tdsb ishst" : : "r"(p) : "memory");
}

void local_flush_tlb_all(void)
{
	__asm__ volatile("dsb nshst\n\t"
			 "mcr p15, 0, %0, c8, c7, 0\n\t"  // whole TLB
			 "mcr p15, 0, %0, c7, c5, 0\n\t"  // whole instruction cache
			 "mcr p15, 0, %0, c7, c5, 6\n\t"  // branch predictors
			 "dsb nsh\n\t"
			 "isb"
			 : : "r"(0) : "memory");
}

/*
 * The vector page at 0xffff0000: readable and executable by user code (the
 * kuser helpers), read-only for everyone; the stubs page behind it only for
 * the kernel. Shared write-allocate memory on SMP, non-shared write-back on
 * a uniprocessor, as the boot mapping of RAM is.
 */
void devicemaps_init(void)
{
	struct proc_info_list *list = lookup_processor_type(processor_id);
	bool shared = list && (list->__cpu_mm_mmu_flags & PMD_SECT_S);
	u32 vecs_pgprot = shared ? (L_PTE_MT_WRITEALLOC | L_PTE_SHARED) : L_PTE_MT_WRITEBACK;
	u32 high_vectors = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_RDONLY | L_PTE_USER | vecs_pgprot;
	u32 low_vectors = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_RDONLY | vecs_pgprot;
	u32 prot_l1 = PMD_TYPE_TABLE | (DOMAIN_VECTORS << 5);

	early_trap_init(vectors_pages);

	// 0xffff0000 lies in the second megabyte of the pair at 0xffe00000,
	// whose first megabyte still holds the early console's section.
	u32 *pte = top_pte_page + ((VECTORS_BASE >> PAGE_SHIFT) & 0x1ff);
	cpu_v7_set_pte_ext(pte, (u32)__pa(vectors_pages) | high_vectors, 0);
	cpu_v7_set_pte_ext(pte + 1, (u32)__pa(vectors_pages + PAGE_SIZE) | low_vectors, 0);
	clean_dcache_line(pte + 512);

	top_pmd = &swapper_pg_dir[(VECTORS_BASE >> 21) * 2];
	top_pmd[1] = ((u32)__pa(top_pte_page) + 0xc00) | prot_l1;
	clean_dcache_line(&top_pmd[1]);

	local_flush_tlb_all();
	early_abt_enable();
}
} // namespace

// TODO: the memory ranges and the vmalloc size decide the limit; until
// then only the kernel's own sections are linearly mapped.
extern "C" void adjust_lowmem_bounds(void)
{
	arm_lowmem_limit = (phys_addr_t)kernel_sec_end;
	high_memory = (void *)((unsigned long)__va(arm_lowmem_limit - 1) + 1);
}

extern "C" void paging_init(const struct machine_desc *mdesc)
{
	(void)mdesc;
	devicemaps_init();
}
