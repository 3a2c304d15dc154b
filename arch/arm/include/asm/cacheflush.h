#pragma once
// Cache maintenance seen from C. The ARMv7 routines are called directly.
#include <telvo/types.h>

struct page;
struct vm_area_struct;

extern "C" {
void v7_flush_icache_all(void);
void v7_flush_kern_cache_all(void);
void v7_flush_kern_cache_louis(void);
int v7_coherent_kern_range(unsigned long start, unsigned long end);
int v7_coherent_user_range(unsigned long start, unsigned long end);
void v7_flush_kern_dcache_area(void *addr, size_t size);
void v7_dma_map_area(const void *start, size_t size, int dir);
void v7_dma_unmap_area(const void *start, size_t size, int dir);
void v7_dma_inv_range(unsigned long start, unsigned long end);
void v7_dma_clean_range(unsigned long start, unsigned long end);
void v7_dma_flush_range(unsigned long start, unsigned long end);
void v7_flush_dcache_all(void);
void v7_flush_dcache_louis(void);
void v7wbi_flush_user_tlb_range(unsigned long start, unsigned long end, struct vm_area_struct *vma);
void v7wbi_flush_kern_tlb_range(unsigned long start, unsigned long end);

// The kernel may have written the page: its user mappings see it only
// after the deferred clean.
void flush_dcache_page(struct page *page);
void __flush_dcache_page(struct page *page);
void __sync_icache_dcache(u32 pteval);
void arm_heavy_mb(void);
void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn);
void copy_to_user_page(struct vm_area_struct *vma, struct page *page, unsigned long uaddr, void *dst,
		       const void *src, unsigned long len);
void v6_clear_user_highpage_nonaliasing(struct page *page, unsigned long vaddr);
void v6_copy_user_highpage_nonaliasing(struct page *to, struct page *from, unsigned long vaddr,
				       struct vm_area_struct *vma);
void check_writebuffer_bugs(void);
}

// Make freshly written instructions in [start, end) visible to instruction fetch.
static inline void flush_icache_range(unsigned long start, unsigned long end)
{
	v7_coherent_kern_range(start, end);
}
