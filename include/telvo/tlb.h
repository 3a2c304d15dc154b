#pragma once
/*
 * TLB gathering: pages whose PTEs were cleared wait in a gather until the
 * TLB entries that still reach them are invalidated; then they are freed.
 * The gather also keeps the address range to invalidate and which levels
 * of page table were cleared.
 */
#include <telvo/types.h>
#include <telvo/mm_types.h>
#include <asm/memory.h>

struct page;
struct vm_area_struct;

// The top of user space: an empty range starts here.
#define TLB_EMPTY_START 0xbf000000UL

struct mmu_gather_batch {
	struct mmu_gather_batch *next;
	unsigned int nr;
	unsigned int max;
	struct page *pages[0];
};

// An extra batch fills one page; at most this many per gather.
#define MAX_GATHER_BATCH ((PAGE_SIZE - sizeof(struct mmu_gather_batch)) / sizeof(void *))
#define MAX_GATHER_BATCH_COUNT 9
#define MMU_GATHER_BUNDLE 8
static_assert(sizeof(void *) != 4 || MAX_GATHER_BATCH == 1021);

struct mmu_gather {
	struct mm_struct *mm;
	unsigned long start;
	unsigned long end;
	unsigned int fullmm : 1;
	unsigned int need_flush_all : 1;
	unsigned int freed_tables : 1;
	unsigned int cleared_ptes : 1;
	unsigned int cleared_pmds : 1;
	unsigned int cleared_puds : 1;
	unsigned int cleared_p4ds : 1;
	unsigned int vma_exec : 1;
	unsigned int vma_huge : 1;
	unsigned int vma_pfn : 1;
	unsigned int batch_count;
	struct mmu_gather_batch *active;
	struct mmu_gather_batch local;
	struct page *__pages[MMU_GATHER_BUNDLE];
};

extern "C" {
void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm);
void tlb_gather_mmu_fullmm(struct mmu_gather *tlb, struct mm_struct *mm);
bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size);
void tlb_flush_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb);
void tlb_finish_mmu(struct mmu_gather *tlb);
void tlb_start_vma(struct mmu_gather *tlb, struct vm_area_struct *vma);
void tlb_end_vma(struct mmu_gather *tlb, struct vm_area_struct *vma);
// The processor's TLB maintenance for user mappings.
void flush_tlb_mm(struct mm_struct *mm);
void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
}

static inline void __tlb_adjust_range(struct mmu_gather *tlb, unsigned long address, unsigned long range_size)
{
	if (address < tlb->start)
		tlb->start = address;
	if (address + range_size > tlb->end)
		tlb->end = address + range_size;
}

static inline void __tlb_reset_range(struct mmu_gather *tlb)
{
	if (tlb->fullmm) {
		tlb->start = tlb->end = ~0UL;
	} else {
		tlb->start = TLB_EMPTY_START;
		tlb->end = 0;
	}
	tlb->freed_tables = 0;
	tlb->cleared_ptes = 0;
	tlb->cleared_pmds = 0;
	tlb->cleared_puds = 0;
	tlb->cleared_p4ds = 0;
}

static inline bool tlb_remove_page(struct mmu_gather *tlb, struct page *page)
{
	return __tlb_remove_page_size(tlb, page, (int)PAGE_SIZE);
}

static inline void tlb_remove_tlb_entry(struct mmu_gather *tlb, unsigned long address)
{
	__tlb_adjust_range(tlb, address, PAGE_SIZE);
	tlb->cleared_ptes = 1;
}

static inline void tlb_flush_pmd_range(struct mmu_gather *tlb, unsigned long address, unsigned long size)
{
	__tlb_adjust_range(tlb, address, size);
	tlb->cleared_pmds = 1;
}

static inline void tlb_flush_pud_range(struct mmu_gather *tlb, unsigned long address, unsigned long size)
{
	__tlb_adjust_range(tlb, address, size);
	tlb->cleared_puds = 1;
}

/*
 * A freed PTE table: its 2 MiB region holds two hardware tables, so the
 * pages either side of the 1 MiB midpoint go into the range too. The table
 * page is freed like any other page, after the flush.
 */
static inline bool pte_free_tlb(struct mmu_gather *tlb, struct page *pte, unsigned long address)
{
	tlb_flush_pmd_range(tlb, address, PAGE_SIZE);
	tlb->freed_tables = 1;
	unsigned long mid = (address & ~((2UL << 20) - 1)) + (1UL << 20);
	__tlb_adjust_range(tlb, mid - PAGE_SIZE, 2 * PAGE_SIZE);
	return tlb_remove_page(tlb, pte);
}
