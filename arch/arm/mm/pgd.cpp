/*
 * First-level tables of processes: 16 KiB, the user half empty and the
 * kernel half a copy of the kernel's, kept current through the vmalloc
 * sequence number.
 */
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/pgtable.h>
#include <telvo/string.h>
#include <telvo/vmalloc.h>
#include <asm/pgtable.h>
#include <asm/procinfo.h>
#include <asm/mmu_context.h>
#include <telvo/errno.h>

namespace {
constexpr unsigned int PGD_ORDER = 2;
// The gap between low memory and the vmalloc area.
constexpr unsigned long VMALLOC_OFFSET = 8ul << 20;
// Pairs below the user limit; the rest is the kernel's.
constexpr unsigned long USER_PTRS_PER_PGD = TASK_SIZE >> PGDIR_SHIFT;
constexpr u32 CR_V = 1u << 13;
constexpr u32 PMD_DOMAIN_MASK = 0xfu << 5;
constexpr u32 DOMAIN_VECTORS = 3;

bool low_vectors(void) { return !(cr_alignment & CR_V); }

/*
 * With low vectors the vector and stub pages are needed at 0 in every
 * table: copy the kernel's two entries into a table of the new pgd.
 */
[[nodiscard]] int copy_low_vectors(struct mm_struct *mm, pgd_t *new_pgd)
{
	pmd_t *new_pmd = new_pgd[0];
	const pmd_t *init_pmd = pgd_offset_k(0)[0];

	if (pmd_none(new_pmd) && __pte_alloc(mm, new_pmd))
		return -ENOMEM;
	// The vectors live in their own domain.
	new_pmd[0] = (new_pmd[0] & ~PMD_DOMAIN_MASK) | (DOMAIN_VECTORS << 5);
	clean_pmd_entry(new_pmd);

	pte_t *new_pte = pte_offset_map(new_pmd, 0);
	pte_t *init_pte = pte_offset_map(init_pmd, 0);
	set_pte_ext(new_pte + 0, init_pte[0], 0);
	set_pte_ext(new_pte + 1, init_pte[1], 0);
	pte_unmap(init_pte);
	pte_unmap(new_pte);
	return 0;
}
} // namespace

extern "C" pgd_t *pgd_alloc(struct mm_struct *mm)
{
	struct page *page = alloc_pages(GFP_KERNEL, PGD_ORDER);

	if (!page)
		return nullptr;
	pgd_t *new_pgd = (pgd_t *)lowmem_page_address(page);
	memset(new_pgd, 0, USER_PTRS_PER_PGD * sizeof(pgd_t));
	memcpy(new_pgd + USER_PTRS_PER_PGD, init_mm.pgd + USER_PTRS_PER_PGD,
	       (PTRS_PER_PGD - USER_PTRS_PER_PGD) * sizeof(pgd_t));
	// The table walker may not snoop the data cache.
	clean_dcache_area(new_pgd, PTRS_PER_PGD * sizeof(pgd_t));

	if (low_vectors() && copy_low_vectors(mm, new_pgd)) {
		__free_pages(page, PGD_ORDER);
		return nullptr;
	}
	return new_pgd;
}

extern "C" void pgd_free(struct mm_struct *mm, pgd_t *pgd_base)
{
	if (!pgd_base)
		return;
	pmd_t *pmd = pgd_base[0];
	if (!pmd_none(pmd)) {
		if (pmd_bad(pmd)) {
			pmd_clear_bad(pmd);
		} else {
			// The low-vector table; everything else is gone already.
			struct page *pte = pmd_page(pmd);
			pmd_clear(pmd);
			pgtable_pte_page_dtor(pte);
			__free_page(pte);
			atomic_long_sub(PTRS_PER_PTE * sizeof(pte_t), &mm->pgtables_bytes);
		}
	}
	__free_pages(virt_to_page(pgd_base), PGD_ORDER);
}

/*
 * Copies the kernel's vmalloc pairs into mm; the sequence number read
 * before the copy is what mm then carries, so a change during the copy
 * makes the loop go round once more.
 */
extern "C" void __check_vmalloc_seq(struct mm_struct *mm)
{
	unsigned int seq;
	unsigned long start = ALIGN_DOWN((unsigned long)high_memory + VMALLOC_OFFSET, VMALLOC_OFFSET);

	do {
		seq = smp_load_acquire(&init_mm.context.vmalloc_seq);
		memcpy(pgd_offset(mm, start), pgd_offset_k(start),
		       sizeof(pgd_t) * (pgd_index(VMALLOC_END) - pgd_index(start)));
		smp_store_release(&mm->context.vmalloc_seq, seq);
	} while (seq != smp_load_acquire(&init_mm.context.vmalloc_seq));
}
