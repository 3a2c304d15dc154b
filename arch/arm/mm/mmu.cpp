/*
 * Kernel page tables and static mappings.
 *
 * TODO: the kernel page-table construction: the linear map of low memory
 * with its memory types (finished by early_mm_init), the kernel's sections
 * with their permissions, the fixmap, the machine's static mappings, the
 * kmap table and the zero page. Until it exists start-up keeps the boot
 * table (the kernel's own sections, the boot blob window and the early
 * console); paging_init adds the rest of low memory as sections like the
 * kernel's, and the vector pages.
 */
#include <telvo/types.h>
#include <telvo/mm.h>
#include <telvo/memblock.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <asm/proc-fns.h>
#include <asm/traps.h>
#include <asm/fault.h>
#include <asm/setup.h>
#include <asm/pgtable.h>
#include <asm/cacheflush.h>
#include "mm.h"

struct machine_desc;

extern "C" {
// Physical end of the linearly mapped low memory.
phys_addr_t arm_lowmem_limit;
// The kernel's first-level entry (pair) for 0xffff0000.
u32 *top_pmd;
}

namespace {
constexpr unsigned long VECTORS_BASE = 0xffff0000UL;
constexpr phys_addr_t SWAPPER_PG_DIR_SIZE = 16 * 1024;

// Zeroed, size-aligned boot memory for the page tables; start-up cannot go
// on without it.
void *early_alloc(unsigned long sz)
{
	void *ptr = memblock_alloc(sz, sz);

	if (!ptr)
		panic("%s: Failed to allocate %lu bytes align=0x%lx\n", __func__, sz, sz);
	return ptr;
}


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
 * the kernel.
 */
void devicemaps_init(void)
{
	u32 high_vectors = mem_types[MT_HIGH_VECTORS].prot_pte;
	u32 low_vectors = mem_types[MT_LOW_VECTORS].prot_pte;
	u32 prot_l1 = mem_types[MT_HIGH_VECTORS].prot_l1;

	// The two vector pages and the second-level table of the top 2 MiB.
	u8 *vectors_pages = (u8 *)early_alloc(2 * PAGE_SIZE);
	u32 *top_pte_page = (u32 *)early_alloc(PAGE_SIZE);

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

/*
 * Low memory ends where the vmalloc space (vmalloc_size plus an 8 MiB gap
 * below 0xff000000) would begin, or at the end of memory. Early allocations
 * stay below a 2 MiB boundary within it, so that they never need memory
 * that is not mapped yet.
 */
extern "C" void adjust_lowmem_bounds(void)
{
	phys_addr_t block_start, block_end, memblock_limit = 0;
	u64 vmalloc_limit = (u64)PHYS_OFFSET + 0x3f000000 - vmalloc_size;
	phys_addr_t lowmem_limit = 0;
	struct memblock_region *reg;
	u64 i;

	// The first usable range must start on a 2 MiB boundary.
	for_each_mem_region(reg) {
		if (!memblock_is_nomap(reg)) {
			if (!IS_ALIGNED(reg->base, PMD_SIZE))
				memblock_mark_nomap(reg->base, ALIGN(reg->base, PMD_SIZE) - reg->base);
			break;
		}
	}

	for_each_mem_range(i, &block_start, &block_end) {
		if (block_start >= vmalloc_limit)
			continue;
		if (block_end > lowmem_limit)
			lowmem_limit = (phys_addr_t)min((u64)block_end, vmalloc_limit);
		if (!memblock_limit) {
			if (!IS_ALIGNED(block_start, PMD_SIZE))
				memblock_limit = block_start;
			else if (!IS_ALIGNED(block_end, PMD_SIZE))
				memblock_limit = lowmem_limit;
		}
	}

	arm_lowmem_limit = lowmem_limit;
	high_memory = (void *)((unsigned long)__va(arm_lowmem_limit - 1) + 1);

	if (!memblock_limit)
		memblock_limit = arm_lowmem_limit;
	memblock_set_current_limit(ALIGN_DOWN(memblock_limit, PMD_SIZE));
}

extern "C" void arm_mm_memblock_reserve(void)
{
	memblock_reserve(__pa(swapper_pg_dir), SWAPPER_PG_DIR_SIZE);
}

namespace {
/*
 * TODO: the linear map built by the kernel page-table construction. Until
 * then low memory outside the kernel's sections is mapped with 1 MiB
 * sections carrying the boot mapping's attributes.
 */
void map_lowmem(void)
{
	struct proc_info_list *list = lookup_processor_type(processor_id);
	u32 mmu_flags = list ? list->__cpu_mm_mmu_flags : 0;
	phys_addr_t kernel_start = (phys_addr_t)kernel_sec_start;
	phys_addr_t kernel_end = (phys_addr_t)kernel_sec_end;
	struct memblock_region *reg;

	if (!mmu_flags)
		return;

	for_each_mem_region(reg) {
		u64 start = ALIGN((u64)reg->base, (u64)SECTION_SIZE);
		u64 end = ALIGN_DOWN(min((u64)reg->base + reg->size, (u64)arm_lowmem_limit), (u64)SECTION_SIZE);

		if (memblock_is_nomap(reg))
			continue;
		for (u64 phys = start; phys < end; phys += SECTION_SIZE) {
			if (phys >= kernel_start && phys < kernel_end)
				continue;
			u32 *entry = &swapper_pg_dir[(unsigned long)__va((phys_addr_t)phys) >> SECTION_SHIFT];
			if (*entry)
				continue;
			*entry = (u32)phys | mmu_flags;
			clean_dcache_line(entry);
		}
	}
	local_flush_tlb_all();
}
} // namespace

extern "C" void paging_init(const struct machine_desc *mdesc)
{
	(void)mdesc;
	map_lowmem();
	memblock_set_current_limit(arm_lowmem_limit);
	devicemaps_init();
	bootmem_init();
}

/*
 * The memory-type table for this processor: TEX remapping and the extended
 * page-table format are always on (ARMv7), and the boot mapping's S bit
 * says whether mappings are shared.
 */
extern "C" void early_mm_init(const struct machine_desc *mdesc)
{
	(void)mdesc;
	u32 mmfr0, cr;

	__asm__("mrc p15, 0, %0, c0, c1, 4" : "=r"(mmfr0));
	__asm__("mrc p15, 0, %0, c1, c0, 0" : "=r"(cr));
	// The kernel is built for SMP: mappings are shared and write-allocate.
	build_mem_type_table_for(CPU_ARCH_ARMv7, cr, mmfr0, true);
	// TODO: the machine's physical-address fix-up hook (no machine has one).
}

extern "C" void set_pte_at(struct mm_struct *mm, unsigned long addr, u32 *ptep, u32 pteval)
{
	unsigned long ext = 0;

	(void)mm;
	if (addr < TASK_SIZE && (pteval & (L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER)) ==
					(L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER)) {
		__sync_icache_dcache(pteval);
		ext |= PTE_EXT_NG;
	}
	cpu_v7_set_pte_ext(ptep, pteval, ext);
}

extern "C" {
void set_pte_ext(pte_t *ptep, pte_t pte, unsigned int ext) { cpu_set_pte_ext(ptep, pte, ext); }

void clean_pmd_entry(pmd_t *pmdp) { clean_dcache_line(pmdp); }

void clean_dcache_area(void *addr, int size) { cpu_dcache_clean_area(addr, size); }

// TODO: one entry of the mm's address-space id, once there are ids.
void flush_tlb_page(struct vm_area_struct *vma, unsigned long uaddr)
{
	__asm__ volatile("dsb ishst\n\t"
			 "mcr p15, 0, %0, c8, c3, 0\n\t" // whole TLB, inner shareable
			 "dsb ish\n\t"
			 "isb"
			 : : "r"(0) : "memory");
}

// TODO: count vmalloc_seq so that process page directories copy new
// kernel pmds; there are none yet beside the kernel's own.
void arch_sync_kernel_mappings(unsigned long start, unsigned long end) {}
}
