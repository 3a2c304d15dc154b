/*
 * Backing of dynamic per-CPU chunks in the vmalloc space: a chunk reserves
 * one set of congruent virtual areas (one per group of units) and maps
 * pages into every unit at once as its page ranges are populated.
 */
#include <telvo/percpu.h>
#include <telvo/bitmap.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/gfp.h>
#include <telvo/kernel.h>
#include <telvo/mm.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/vmalloc.h>
#include <telvo/highmem.h>
#include "percpu-internal.h"

namespace {
constinit struct page **pcpu_pages_array;

unsigned long pcpu_chunk_addr(const struct pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return (unsigned long)chunk->base_addr + pcpu_unit_offsets[cpu] + ((unsigned long)page_idx << PAGE_SHIFT);
}

int pcpu_page_idx(unsigned int cpu, int page_idx) { return pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx; }

// The scratch page array; callers hold pcpu_alloc_mutex.
struct page **pcpu_get_pages(void)
{
	if (!pcpu_pages_array)
		pcpu_pages_array = (struct page **)pcpu_mem_zalloc(
			sizeof(struct page *) * pcpu_nr_units * pcpu_unit_pages, GFP_KERNEL);
	return pcpu_pages_array;
}

void pcpu_set_page_chunk(struct page *page, struct pcpu_chunk *chunk) { page->index = (unsigned long)chunk; }

void pcpu_free_pages(struct page **pages, int page_start, int page_end)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pages[pcpu_page_idx(cpu, i)];
			if (page)
				__free_page(page);
		}
	}
}

[[nodiscard]] int pcpu_alloc_pages(struct page **pages, int page_start, int page_end, gfp_t gfp)
{
	gfp |= __GFP_HIGHMEM;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		for (int i = page_start; i < page_end; i++) {
			struct page **pagep = &pages[pcpu_page_idx(cpu, i)];
			*pagep = alloc_pages(gfp, 0);
			if (*pagep)
				continue;
			while (--i >= page_start)
				__free_page(pages[pcpu_page_idx(cpu, i)]);
			while (cpu-- > 0)
				for (i = page_start; i < page_end; i++)
					__free_page(pages[pcpu_page_idx(cpu, i)]);
			return -ENOMEM;
		}
	}
	return 0;
}

// ARMv7 data caches do not alias: new mappings need only a store barrier.
void pcpu_post_map_flush(void) { __atomic_thread_fence(__ATOMIC_RELEASE); }

[[nodiscard]] int pcpu_map_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		unsigned long addr = pcpu_chunk_addr(chunk, cpu, page_start);
		int err = vmap_pages_range_noflush(addr, addr + ((unsigned long)(page_end - page_start) << PAGE_SHIFT),
						   kmap_prot, &pages[pcpu_page_idx(cpu, page_start)], PAGE_SHIFT);
		if (err < 0) {
			for (unsigned int done = 0; done < cpu; done++)
				vunmap_range_noflush(pcpu_chunk_addr(chunk, done, page_start),
						     pcpu_chunk_addr(chunk, done, page_end));
			pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
			return err;
		}
		for (int i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pages[pcpu_page_idx(cpu, i)], chunk);
	}
	return 0;
}
} // namespace

extern "C" {

void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (WARN_ON_ONCE(!slab_is_available()))
		return nullptr;
	if (size <= PAGE_SIZE)
		return kzalloc(size, gfp);
	return __vmalloc(size, gfp | __GFP_ZERO);
}

void pcpu_mem_free(void *ptr) { kvfree(ptr); }

struct pcpu_chunk *pcpu_get_page_chunk(struct page *page)
{
	return page ? (struct pcpu_chunk *)page->index : nullptr;
}

struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk = (struct pcpu_chunk *)pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp);
	if (!chunk)
		return nullptr;
	INIT_LIST_HEAD(&chunk->list);
	chunk->nr_pages = pcpu_unit_pages;
	int region_bits = pcpu_chunk_map_bits(chunk);

	chunk->alloc_map = (unsigned long *)pcpu_mem_zalloc(BITS_TO_LONGS(region_bits) * sizeof(long), gfp);
	chunk->bound_map = (unsigned long *)pcpu_mem_zalloc(BITS_TO_LONGS(region_bits + 1) * sizeof(long), gfp);
	chunk->md_blocks =
		(struct pcpu_block_md *)pcpu_mem_zalloc(chunk->nr_pages * sizeof(struct pcpu_block_md), gfp);
	// Kernel-memory accounting is off: no per-granule cgroup array.
	if (!chunk->alloc_map || !chunk->bound_map || !chunk->md_blocks) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	pcpu_init_md_blocks(chunk);
	chunk->free_bytes = chunk->nr_pages * PAGE_SIZE;
	return chunk;
}

void pcpu_free_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	pcpu_mem_free(chunk->obj_cgroups);
	pcpu_mem_free(chunk->md_blocks);
	pcpu_mem_free(chunk->bound_map);
	pcpu_mem_free(chunk->alloc_map);
	pcpu_mem_free(chunk);
}

struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk = pcpu_alloc_chunk(gfp);
	if (!chunk)
		return nullptr;
	struct vm_struct **vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups,
						   (size_t)pcpu_atom_size);
	if (!vms) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	chunk->data = vms;
	chunk->base_addr = (char *)vms[0]->addr - pcpu_group_offsets[0];
	return chunk;
}

void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	if (chunk->data)
		pcpu_free_vm_areas((struct vm_struct **)chunk->data, pcpu_nr_groups);
	pcpu_free_chunk(chunk);
}

int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp)
{
	struct page **pages = pcpu_get_pages();
	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end, gfp))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(pages, page_start, page_end);
		return -ENOMEM;
	}
	pcpu_post_map_flush();
	return 0;
}

void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	struct page **pages = pcpu_get_pages();
	if (WARN_ON(!pages))
		return;
	// No cache flush before unmapping: the data caches do not alias.
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = vmalloc_to_page((const void *)pcpu_chunk_addr(chunk, cpu, i));
			WARN_ON(chunk->immutable || !page);
			pages[pcpu_page_idx(cpu, i)] = page;
		}
		vunmap_range_noflush(pcpu_chunk_addr(chunk, cpu, page_start), pcpu_chunk_addr(chunk, cpu, page_end));
	}
	pcpu_free_pages(pages, page_start, page_end);
}

void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
			       pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

} // extern "C"
