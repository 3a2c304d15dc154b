#pragma once
// User pages mapped by hand into the kernel's table, for tests of the
// user-memory paths.
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/cacheflush.h>
#include "../../arch/arm/mm/mm.h"

// Internal linkage: the page-table code must not land in shared sections.
namespace {

/*
 * Four user pages at the start of a 2 MiB pair whose first-level words are
 * empty; a page left out of `present` is unmapped. The pages' contents are
 * reached through the linear map as well.
 */
struct user_pages {
	static constexpr unsigned long base = 0x00c00000;
	static constexpr unsigned int nr = 4;
	struct page *table = nullptr;
	struct page *pages[nr] = {};
	u32 *ptes = nullptr;
	unsigned int prot = 0xb; // protection_map index: shared read/write by default

	u8 *alias(unsigned long uaddr) const
	{
		unsigned int i = (uaddr - base) >> PAGE_SHIFT;
		return (u8 *)lowmem_page_address(pages[i]) + (uaddr & (PAGE_SIZE - 1));
	}

	bool map(unsigned int present_mask)
	{
		u32 *pgd = &swapper_pg_dir[(base >> 21) * 2];
		if (pgd[0] || pgd[1])
			return false;
		table = alloc_page(GFP_KERNEL | __GFP_ZERO);
		if (!table)
			return false;
		ptes = (u32 *)lowmem_page_address(table);
		for (unsigned int i = 0; i < nr; i++) {
			pages[i] = alloc_page(GFP_KERNEL | __GFP_ZERO);
			if (!pages[i])
				return false;
			if (present_mask & (1u << i))
				set_pte_at(nullptr, base + i * PAGE_SIZE, &ptes[i],
					   (u32)page_to_phys(pages[i]) | protection_map[prot] | L_PTE_DIRTY);
		}
		u32 pa = (u32)page_to_phys(table);
		v7_flush_kern_dcache_area(ptes, PAGE_SIZE);
		pgd[0] = (pa + 0x800) | user_pmd_table;
		pgd[1] = (pa + 0xc00) | user_pmd_table;
		v7_flush_kern_dcache_area(pgd, 8);
		v7wbi_flush_kern_tlb_range(base, base + 2 * SECTION_SIZE);
		return true;
	}

	~user_pages()
	{
		u32 *pgd = &swapper_pg_dir[(base >> 21) * 2];
		if (table) {
			pgd[0] = pgd[1] = 0;
			v7_flush_kern_dcache_area(pgd, 8);
			v7wbi_flush_kern_tlb_range(base, base + 2 * SECTION_SIZE);
			__free_page(table);
		}
		for (auto *p : pages)
			if (p)
				__free_page(p);
	}
};

} // namespace

