/*
 * The per-CPU allocator. A chunk holds one unit per possible CPU, all laid
 * out alike; an allocation is one offset range valid in every unit. Inside
 * a chunk space is kept in 4-byte granules by an allocation bitmap and a
 * boundary bitmap, with hints per page-sized block and for the whole chunk
 * so that most searches and updates touch only the blocks involved.
 */
#include <telvo/percpu.h>
#include <telvo/bitops.h>
#include <telvo/bitmap.h>
#include <telvo/bug.h>
#include <telvo/cpumask.h>
#include <telvo/dump_stack.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include <telvo/kernel.h>
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <telvo/mutex.h>
#include <telvo/printk.h>
#include <telvo/spinlock.h>
#include <telvo/string.h>
#include <telvo/workqueue.h>
#include <telvo/vmalloc.h>
#include <telvo/guard.h>
#include "percpu-internal.h"

extern "C" {
#ifndef TELVO_HOST
extern phys_addr_t arm_dma_zone_size;
#endif
extern char __per_cpu_start[], __per_cpu_end[], __per_cpu_load[];

constinit int pcpu_unit_pages;
constinit int pcpu_unit_size;
constinit int pcpu_nr_units;
constinit int pcpu_atom_size;
constinit int pcpu_nr_groups;
constinit const unsigned long *pcpu_group_offsets;
constinit const size_t *pcpu_group_sizes;
constinit const int *pcpu_unit_map;
constinit const unsigned long *pcpu_unit_offsets;
constinit int pcpu_low_unit_cpu;
constinit int pcpu_high_unit_cpu;
constinit void *pcpu_base_addr;
constinit size_t pcpu_chunk_struct_size;
constinit int pcpu_nr_slots;
constinit int pcpu_free_slot;
constinit int pcpu_sidelined_slot;
constinit int pcpu_to_depopulate_slot;
constinit struct list_head *pcpu_chunk_lists;
constinit struct pcpu_chunk *pcpu_first_chunk;
constinit struct pcpu_chunk *pcpu_reserved_chunk;
constinit int pcpu_nr_empty_pop_pages;
constinit int pcpu_nr_populated;
constinit bool pcpu_async_enabled;
constinit bool pcpu_atomic_alloc_failed;
constinit unsigned long __per_cpu_offset[NR_CPUS];
}

namespace {
constinit DEFINE_SPINLOCK(pcpu_lock);
constinit DEFINE_MUTEX(pcpu_alloc_mutex);
constinit int pcpu_warn_limit = 10;

void pcpu_balance_workfn(struct work_struct *work);
constinit DECLARE_WORK(pcpu_balance_work, pcpu_balance_workfn);

int pcpu_off_to_block_index(int off) { return off / PCPU_BITMAP_BLOCK_BITS; }
int pcpu_off_to_block_off(int off) { return off & (PCPU_BITMAP_BLOCK_BITS - 1); }
int pcpu_block_off_to_off(int index, int off) { return index * PCPU_BITMAP_BLOCK_BITS + off; }

unsigned long *pcpu_index_alloc_map(struct pcpu_chunk *chunk, int index)
{
	return chunk->alloc_map + index * (PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG);
}

bool pcpu_region_overlap(int a, int b, int x, int y) { return a < y && x < b; }

int align_up(int v, size_t align) { return (int)ALIGN((size_t)v, align); }

// Index of the lowest set bit; only asked of non-zero values.
int lowest_bit(int v) { return (int)__ffs((unsigned long)v); }

// The first clear bit of [start, size) of map, size if none.
int next_zero(const unsigned long *map, int size, int start)
{
	return start >= size ? size : (int)find_next_zero_bit(map, size, start);
}

int next_set(const unsigned long *map, int size, int start)
{
	return start >= size ? size : (int)find_next_bit(map, size, start);
}

// The last set bit below limit, or limit when there is none.
int last_set_below(const unsigned long *map, int limit)
{
	return limit ? (int)find_last_bit(map, limit) : limit;
}

void pcpu_init_md_block(struct pcpu_block_md *block, int nr_bits)
{
	block->scan_hint = 0;
	block->contig_hint = nr_bits;
	block->left_free = nr_bits;
	block->right_free = nr_bits;
	block->first_free = 0;
	block->nr_bits = nr_bits;
}

void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr)
{
	chunk->nr_empty_pop_pages += nr;
	if (chunk != pcpu_reserved_chunk && !chunk->isolated)
		pcpu_nr_empty_pop_pages += nr;
}

// The start of a search for alloc_bits: past the scan hint if it is too small.
int pcpu_next_hint(const struct pcpu_block_md *block, int alloc_bits)
{
	if (block->scan_hint && block->contig_hint_start > block->scan_hint_start && alloc_bits > block->scan_hint)
		return block->scan_hint_start + block->scan_hint;
	return block->first_free;
}

bool pcpu_check_block_hint(const struct pcpu_block_md *block, int bits, size_t align)
{
	int bit_off = align_up(block->contig_hint_start, align) - block->contig_hint_start;
	return bit_off + bits <= block->contig_hint;
}

// The next free region from the block hints, walking from bit_off.
void pcpu_next_md_free_region(struct pcpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);

	*bits = 0;
	for (; i < chunk->nr_pages; i++) {
		struct pcpu_block_md *block = chunk->md_blocks + i;
		if (*bits) {
			*bits += block->left_free;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
			return;
		}
		*bits = block->contig_hint;
		if (*bits && block->contig_hint_start >= block_off &&
		    *bits + block->contig_hint_start < PCPU_BITMAP_BLOCK_BITS) {
			*bit_off = pcpu_block_off_to_off(i, block->contig_hint_start);
			return;
		}
		block_off = 0;
		*bits = block->right_free;
		*bit_off = (i + 1) * PCPU_BITMAP_BLOCK_BITS - block->right_free;
	}
}

// The next region that may hold alloc_bits at align, from bit_off.
void pcpu_next_fit_region(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);

	*bits = 0;
	for (; i < chunk->nr_pages; i++) {
		struct pcpu_block_md *block = chunk->md_blocks + i;
		if (*bits) {
			*bits += block->left_free;
			if (*bits >= alloc_bits)
				return;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
		}
		*bits = align_up(block->contig_hint_start, align) - block->contig_hint_start;
		if (block->contig_hint && block->contig_hint_start >= block_off &&
		    block->contig_hint >= *bits + alloc_bits) {
			int start = pcpu_next_hint(block, alloc_bits);
			*bits += alloc_bits + block->contig_hint_start - start;
			*bit_off = pcpu_block_off_to_off(i, start);
			return;
		}
		block_off = 0;
		int off = align_up(PCPU_BITMAP_BLOCK_BITS - block->right_free, align);
		*bits = PCPU_BITMAP_BLOCK_BITS - off;
		*bit_off = pcpu_block_off_to_off(i, off);
		if (*bits >= alloc_bits)
			return;
	}
	*bit_off = pcpu_chunk_map_bits(chunk);
}

/*
 * Whether the pages under [bit_off, bit_off + bits) are all populated; if
 * not, next_off is the first populated page after the first hole.
 */
bool pcpu_is_populated(struct pcpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	int page_start = (int)PFN_DOWN((unsigned long)bit_off * PCPU_MIN_ALLOC_SIZE);
	int page_end = (int)PFN_UP((unsigned long)(bit_off + bits) * PCPU_MIN_ALLOC_SIZE);
	int rs = next_zero(chunk->populated, page_end, page_start);

	if (rs >= page_end)
		return true;
	int re = next_set(chunk->populated, page_end, rs + 1);
	*next_off = re * PCPU_BITMAP_BLOCK_BITS;
	return false;
}

// A skipped free run found by the exact search repairs its block's hints.
void pcpu_block_update_scan(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = s_off + bits;
	int s_index = pcpu_off_to_block_index(bit_off);

	if (e_off > PCPU_BITMAP_BLOCK_BITS)
		return;
	int l_bit = last_set_below(pcpu_index_alloc_map(chunk, s_index), s_off);
	int start = l_bit == s_off ? 0 : l_bit + 1;
	pcpu_block_update(chunk->md_blocks + s_index, start, e_off);
}

// The first and last block of [bit_off, bit_off + bits) and the offsets in them.
struct block_span {
	int s_index, e_index, s_off, e_off;
	block_span(int bit_off, int bits)
		: s_index(pcpu_off_to_block_index(bit_off)), e_index(pcpu_off_to_block_index(bit_off + bits - 1)),
		  s_off(pcpu_off_to_block_off(bit_off)), e_off(pcpu_off_to_block_off(bit_off + bits - 1) + 1)
	{
	}
};

void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int nr_empty_pages = 0;
	const struct block_span span(bit_off, bits);
	int s_index = span.s_index, e_index = span.e_index, s_off = span.s_off, e_off = span.e_off;
	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;

	if (s_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	if (s_off == s_block->first_free)
		s_block->first_free =
			next_zero(pcpu_index_alloc_map(chunk, s_index), PCPU_BITMAP_BLOCK_BITS, s_off + bits);
	if (pcpu_region_overlap(s_block->scan_hint_start, s_block->scan_hint_start + s_block->scan_hint, s_off,
				s_off + bits))
		s_block->scan_hint = 0;
	if (pcpu_region_overlap(s_block->contig_hint_start, s_block->contig_hint_start + s_block->contig_hint, s_off,
				s_off + bits)) {
		if (!s_off)
			s_block->left_free = 0;
		pcpu_block_refresh_hint(chunk, s_index);
	} else {
		s_block->left_free = min(s_block->left_free, s_off);
		if (s_index == e_index)
			s_block->right_free = min(s_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		else
			s_block->right_free = 0;
	}

	if (s_index != e_index) {
		int last_middle = e_index;

		if (e_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		e_block->first_free = next_zero(pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS, e_off);
		if (e_off == PCPU_BITMAP_BLOCK_BITS) {
			// Used up entirely: cleared with the blocks in between.
			last_middle = e_index + 1;
		} else {
			if (e_off > e_block->scan_hint_start)
				e_block->scan_hint = 0;
			e_block->left_free = 0;
			if (e_off > e_block->contig_hint_start)
				pcpu_block_refresh_hint(chunk, e_index);
			else
				e_block->right_free = min(e_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		}
		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < chunk->md_blocks + last_middle; block++) {
			block->scan_hint = 0;
			block->contig_hint = 0;
			block->left_free = 0;
			block->right_free = 0;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, -nr_empty_pages);
	if (pcpu_region_overlap(chunk_md->scan_hint_start, chunk_md->scan_hint_start + chunk_md->scan_hint, bit_off,
				bit_off + bits))
		chunk_md->scan_hint = 0;
	if (pcpu_region_overlap(chunk_md->contig_hint_start, chunk_md->contig_hint_start + chunk_md->contig_hint,
				bit_off, bit_off + bits))
		pcpu_chunk_refresh_hint(chunk, false);
}

void pcpu_block_update_hint_free(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int nr_empty_pages = 0;
	const struct block_span span(bit_off, bits);
	int s_index = span.s_index, e_index = span.e_index, s_off = span.s_off, e_off = span.e_off;
	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;
	int start = s_off, end = e_off;

	// Merge with the free runs on both sides, the largest one without a scan.
	if (s_off == s_block->contig_hint + s_block->contig_hint_start) {
		start = s_block->contig_hint_start;
	} else {
		int l_bit = last_set_below(pcpu_index_alloc_map(chunk, s_index), start);
		start = l_bit == start ? 0 : l_bit + 1;
	}
	if (e_off == e_block->contig_hint_start)
		end = e_block->contig_hint_start + e_block->contig_hint;
	else
		end = next_set(pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS, e_off);

	if (s_index != e_index) {
		pcpu_block_update(s_block, start, PCPU_BITMAP_BLOCK_BITS);
		if (!start)
			nr_empty_pages++;
		pcpu_block_update(e_block, 0, end);
		if (end == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->first_free = 0;
			block->scan_hint = 0;
			block->contig_hint_start = 0;
			block->contig_hint = PCPU_BITMAP_BLOCK_BITS;
			block->left_free = PCPU_BITMAP_BLOCK_BITS;
			block->right_free = PCPU_BITMAP_BLOCK_BITS;
		}
	} else {
		pcpu_block_update(s_block, start, end);
		if (!start && end == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, nr_empty_pages);
	if (end - start >= PCPU_BITMAP_BLOCK_BITS || s_index != e_index)
		pcpu_chunk_refresh_hint(chunk, true);
	else
		pcpu_block_update(&chunk->chunk_md, pcpu_block_off_to_off(s_index, start),
				  pcpu_block_off_to_off(s_index, end));
}

/*
 * The exact search: the first aligned clear run of nr bits in [start, size).
 * The largest run skipped on the way (the better aligned of equal ones) is
 * reported so that its block's scan hint can be repaired.
 */
int pcpu_find_zero_area(const unsigned long *map, int size, int start, int nr, size_t align, int *largest_off,
			int *largest_bits)
{
	int index = start;

	*largest_off = 0;
	*largest_bits = 0;
	for (;;) {
		index = align_up(next_zero(map, size, index), align);
		int end = index + nr;
		if (end > size)
			return end;
		int i = next_set(map, end, index);
		if (i >= end)
			return index;
		int cand = i - index;
		if (cand > *largest_bits ||
		    (cand == *largest_bits && *largest_off && (!index || lowest_bit(index) > lowest_bit(*largest_off)))) {
			*largest_off = index;
			*largest_bits = cand;
		}
		index = i + 1;
	}
}

void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot)
{
	if (chunk != pcpu_reserved_chunk)
		list_move(&chunk->list, &pcpu_chunk_lists[slot]);
}

void pcpu_isolate_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk->isolated) {
		chunk->isolated = true;
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_pop_pages;
	}
	list_move(&chunk->list, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
}

void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk)
{
	if (chunk->isolated) {
		chunk->isolated = false;
		pcpu_nr_empty_pop_pages += chunk->nr_empty_pop_pages;
		pcpu_chunk_relocate(chunk, -1);
	}
}

void pcpu_schedule_balance_work(void)
{
	if (pcpu_async_enabled)
		schedule_work(&pcpu_balance_work);
}

void *pcpu_addr_to_ptr(void *addr)
{
	return (void *)((unsigned long)addr - (unsigned long)pcpu_base_addr + (unsigned long)__per_cpu_start);
}

void *pcpu_ptr_to_addr(const void *ptr)
{
	return (void *)((unsigned long)ptr + (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start);
}

bool pcpu_addr_in_chunk(const struct pcpu_chunk *chunk, const void *addr)
{
	if (!chunk)
		return false;
	const char *start = (const char *)chunk->base_addr + chunk->start_offset;
	const char *end = (const char *)chunk->base_addr + chunk->nr_pages * PAGE_SIZE - chunk->end_offset;
	return (const char *)addr >= start && (const char *)addr < end;
}

struct pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	if (pcpu_addr_in_chunk(pcpu_first_chunk, addr))
		return pcpu_first_chunk;
	if (pcpu_addr_in_chunk(pcpu_reserved_chunk, addr))
		return pcpu_reserved_chunk;
	// The unit at offset 0 need not be mapped: look in this CPU's unit.
	unsigned long a = (unsigned long)addr + pcpu_unit_offsets[raw_smp_processor_id()];
	return pcpu_get_page_chunk(vmalloc_to_page((const void *)a));
}

bool pcpu_should_reclaim_chunk(const struct pcpu_chunk *chunk)
{
	if (chunk == pcpu_first_chunk || chunk == pcpu_reserved_chunk)
		return false;
	return (chunk->isolated && chunk->nr_empty_pop_pages) ||
	       (pcpu_nr_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->nr_empty_pop_pages &&
		chunk->nr_empty_pop_pages >= chunk->nr_pages / 4);
}

// The next maximal run [rs, re) of clear (set) bits of the populated map at or after *rs, below end.
bool next_unpopulated(const struct pcpu_chunk *chunk, int *rs, int *re, int end)
{
	*rs = next_zero(chunk->populated, end, *rs);
	if (*rs >= end)
		return false;
	*re = next_set(chunk->populated, end, *rs + 1);
	return true;
}

bool next_populated(const struct pcpu_chunk *chunk, int *rs, int *re, int end)
{
	*rs = next_set(chunk->populated, end, *rs);
	if (*rs >= end)
		return false;
	*re = next_zero(chunk->populated, end, *rs + 1);
	return true;
}

// Depopulate every populated run and destroy the chunk; pcpu_lock is not held.
void pcpu_depopulate_and_destroy(struct pcpu_chunk *chunk) __no_thread_safety_analysis
{
	int rs = 0, re;

	while (next_populated(chunk, &rs, &re, chunk->nr_pages)) {
		pcpu_depopulate_chunk(chunk, rs, re);
		spin_lock(&pcpu_lock);
		pcpu_chunk_depopulated(chunk, rs, re);
		spin_unlock(&pcpu_lock);
		rs = re;
	}
	pcpu_destroy_chunk(chunk);
}

// Destroys all but the first wholly free chunk; called and returns with pcpu_lock held.
void pcpu_balance_free(bool empty_only) __no_thread_safety_analysis
{
	LIST_HEAD(to_free);
	struct list_head *free_head = &pcpu_chunk_lists[pcpu_free_slot];
	struct pcpu_chunk *chunk, *next;

	list_for_each_entry_safe(chunk, next, free_head, list) {
		WARN_ON(chunk->immutable);
		if (chunk == list_first_entry(free_head, struct pcpu_chunk, list))
			continue;
		if (!empty_only || chunk->nr_empty_pop_pages == 0)
			list_move(&chunk->list, &to_free);
	}
	if (list_empty(&to_free))
		return;
	spin_unlock(&pcpu_lock);
	list_for_each_entry_safe(chunk, next, &to_free, list)
		pcpu_depopulate_and_destroy(chunk);
	spin_lock(&pcpu_lock);
}

// Depopulates the empty pages of isolated chunks, from the top down.
void pcpu_reclaim_populated(void) __no_thread_safety_analysis
{
	struct list_head *head = &pcpu_chunk_lists[pcpu_to_depopulate_slot];

	while (!list_empty(head)) {
		struct pcpu_chunk *chunk = list_first_entry(head, struct pcpu_chunk, list);
		int freed_start = chunk->nr_pages, freed_end = 0;
		int end = -1;
		bool reintegrate = false;

		WARN_ON(chunk->immutable);
		for (int i = chunk->nr_pages - 1; i >= 0; i--) {
			if (!chunk->nr_empty_pop_pages)
				break;
			if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}
			bool empty = chunk->md_blocks[i].contig_hint == PCPU_BITMAP_BLOCK_BITS &&
				     test_bit(i, chunk->populated);
			if (empty) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
			}
			if (end == -1)
				continue;
			int start = empty ? i : i + 1;
			spin_unlock(&pcpu_lock);
			pcpu_depopulate_chunk(chunk, start, end + 1);
			spin_lock(&pcpu_lock);
			pcpu_chunk_depopulated(chunk, start, end + 1);
			freed_start = min(freed_start, start);
			freed_end = max(freed_end, end + 1);
			end = -1;
		}
		if (freed_start < freed_end) {
			spin_unlock(&pcpu_lock);
			pcpu_post_unmap_tlb_flush(chunk, freed_start, freed_end);
			spin_lock(&pcpu_lock);
		}
		if (reintegrate || chunk->free_bytes == pcpu_unit_size)
			pcpu_reintegrate_chunk(chunk);
		else
			list_move_tail(&chunk->list, &pcpu_chunk_lists[pcpu_sidelined_slot]);
	}
}

// Refills the reserve of empty populated pages; with pcpu_lock held.
void pcpu_balance_populated(void) __no_thread_safety_analysis
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	int nr_to_pop;

	if (pcpu_atomic_alloc_failed) {
		pcpu_atomic_alloc_failed = false;
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
	} else {
		nr_to_pop = clamp(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0, PCPU_EMPTY_POP_PAGES_HIGH);
	}
retry_pop:
	for (int slot = pcpu_size_to_slot(PAGE_SIZE); slot <= pcpu_free_slot && nr_to_pop > 0; slot++) {
		struct pcpu_chunk *chunk = nullptr, *pos;
		list_for_each_entry(pos, &pcpu_chunk_lists[slot], list) {
			if (pos->nr_populated < pos->nr_pages) {
				chunk = pos;
				break;
			}
		}
		if (!chunk)
			continue;
		int rs = 0, re;
		while (nr_to_pop > 0 && next_unpopulated(chunk, &rs, &re, chunk->nr_pages)) {
			int nr = min(re - rs, nr_to_pop);
			spin_unlock(&pcpu_lock);
			int ret = pcpu_populate_chunk(chunk, rs, rs + nr, gfp);
			spin_lock(&pcpu_lock);
			if (ret)
				return;
			nr_to_pop -= nr;
			pcpu_chunk_populated(chunk, rs, rs + nr);
			rs += nr;
		}
	}
	if (nr_to_pop > 0) {
		spin_unlock(&pcpu_lock);
		struct pcpu_chunk *chunk = pcpu_create_chunk(gfp);
		spin_lock(&pcpu_lock);
		if (chunk) {
			pcpu_chunk_relocate(chunk, -1);
			goto retry_pop;
		}
	}
}

void pcpu_balance_workfn(struct work_struct *work)
{
	Guard<struct mutex> mutex_guard(&pcpu_alloc_mutex);
	Guard<spinlock_t> lock_guard(&pcpu_lock);
	pcpu_balance_free(false);
	pcpu_reclaim_populated();
	pcpu_balance_populated();
	pcpu_balance_free(true);
}
} // namespace

extern "C" {

void pcpu_init_md_blocks(struct pcpu_chunk *chunk)
{
	pcpu_init_md_block(&chunk->chunk_md, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < chunk->nr_pages; i++)
		pcpu_init_md_block(chunk->md_blocks + i, PCPU_BITMAP_BLOCK_BITS);
}

void pcpu_block_update(struct pcpu_block_md *block, int start, int end)
{
	int contig = end - start;

	block->first_free = min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;

	if (contig > block->contig_hint) {
		if (start > block->contig_hint_start) {
			if (block->contig_hint > block->scan_hint) {
				block->scan_hint_start = block->contig_hint_start;
				block->scan_hint = block->contig_hint;
			} else if (start < block->scan_hint_start) {
				block->scan_hint = 0;
			}
		} else {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		if (block->contig_hint_start &&
		    (!start || lowest_bit(start) > lowest_bit(block->contig_hint_start))) {
			// The better aligned of two equal runs is the largest.
			block->contig_hint_start = start;
			if (start < block->scan_hint_start && block->contig_hint > block->scan_hint)
				block->scan_hint = 0;
		} else if (start > block->scan_hint_start || block->contig_hint > block->scan_hint) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else {
		if (start < block->contig_hint_start &&
		    (contig > block->scan_hint || (contig == block->scan_hint && start > block->scan_hint_start))) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	}
}

void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index)
{
	struct pcpu_block_md *block = chunk->md_blocks + index;
	unsigned long *alloc_map = pcpu_index_alloc_map(chunk, index);
	int start;

	if (block->scan_hint) {
		start = block->scan_hint_start + block->scan_hint;
		block->contig_hint_start = block->scan_hint_start;
		block->contig_hint = block->scan_hint;
		block->scan_hint = 0;
	} else {
		start = block->first_free;
		block->contig_hint = 0;
	}
	block->right_free = 0;
	int rs = next_zero(alloc_map, PCPU_BITMAP_BLOCK_BITS, start);
	while (rs < PCPU_BITMAP_BLOCK_BITS) {
		int re = next_set(alloc_map, PCPU_BITMAP_BLOCK_BITS, rs + 1);
		pcpu_block_update(block, rs, re);
		rs = next_zero(alloc_map, PCPU_BITMAP_BLOCK_BITS, re + 1);
	}
}

void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int bit_off, bits;

	if (!full_scan && chunk_md->scan_hint) {
		bit_off = chunk_md->scan_hint_start + chunk_md->scan_hint;
		chunk_md->contig_hint_start = chunk_md->scan_hint_start;
		chunk_md->contig_hint = chunk_md->scan_hint;
		chunk_md->scan_hint = 0;
	} else {
		bit_off = chunk_md->first_free;
		chunk_md->contig_hint = 0;
	}
	for (pcpu_next_md_free_region(chunk, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits + 1, pcpu_next_md_free_region(chunk, &bit_off, &bits))
		pcpu_block_update(chunk_md, bit_off, bit_off + bits);
}

int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int bit_off, bits, next_off;

	if (!pcpu_check_block_hint(chunk_md, alloc_bits, align))
		return -1;
	bit_off = pcpu_next_hint(chunk_md, alloc_bits);
	for (pcpu_next_fit_region(chunk, alloc_bits, align, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits, pcpu_next_fit_region(chunk, alloc_bits, align, &bit_off, &bits)) {
		if (!pop_only || pcpu_is_populated(chunk, bit_off, bits, &next_off))
			break;
		bit_off = next_off;
		bits = 0;
	}
	if (bit_off >= map_bits)
		return -1;
	return bit_off;
}

int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int oslot = pcpu_chunk_slot(chunk);
	int end = min(start + alloc_bits + PCPU_BITMAP_BLOCK_BITS, map_bits);
	int area_off, area_bits;

	int bit_off = pcpu_find_zero_area(chunk->alloc_map, end, start, alloc_bits, align, &area_off, &area_bits);
	if (bit_off + alloc_bits > end)
		return -1;
	if (area_bits)
		pcpu_block_update_scan(chunk, area_off, area_bits);

	bitmap_set(chunk->alloc_map, bit_off, alloc_bits);
	__set_bit(bit_off, chunk->bound_map);
	if (alloc_bits > 1)
		bitmap_clear(chunk->bound_map, bit_off + 1, alloc_bits - 1);
	__set_bit(bit_off + alloc_bits, chunk->bound_map);
	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;
	if (bit_off == chunk_md->first_free)
		chunk_md->first_free = next_zero(chunk->alloc_map, map_bits, bit_off + alloc_bits);
	pcpu_block_update_hint_alloc(chunk, bit_off, alloc_bits);
	pcpu_chunk_relocate(chunk, oslot);
	return bit_off * PCPU_MIN_ALLOC_SIZE;
}

int pcpu_free_area(struct pcpu_chunk *chunk, int off)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int oslot = pcpu_chunk_slot(chunk);
	int bit_off = off / PCPU_MIN_ALLOC_SIZE;
	int end = next_set(chunk->bound_map, map_bits, bit_off + 1);
	int bits = end - bit_off;

	bitmap_clear(chunk->alloc_map, bit_off, bits);
	chunk->free_bytes += bits * PCPU_MIN_ALLOC_SIZE;
	chunk_md->first_free = min(chunk_md->first_free, bit_off);
	pcpu_block_update_hint_free(chunk, bit_off, bits);
	pcpu_chunk_relocate(chunk, oslot);
	return bits * PCPU_MIN_ALLOC_SIZE;
}

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_free_slot;
	return max(fls((unsigned int)size) - 3, 1);
}

int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || chunk->chunk_md.contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(chunk->chunk_md.contig_hint * PCPU_MIN_ALLOC_SIZE);
}

void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	if (chunk->isolated || chunk == pcpu_reserved_chunk || oslot == nslot)
		return;
	if (oslot < nslot)
		list_move(&chunk->list, &pcpu_chunk_lists[nslot]);
	else
		list_move_tail(&chunk->list, &pcpu_chunk_lists[nslot]);
}

void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, page_start, nr);
	chunk->nr_populated += nr;
	pcpu_nr_populated += nr;
	pcpu_update_empty_pages(chunk, nr);
}

void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, page_start, nr);
	chunk->nr_populated -= nr;
	pcpu_nr_populated -= nr;
	pcpu_update_empty_pages(chunk, -nr);
}

void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp) __no_thread_safety_analysis
{
	const bool do_warn = !(gfp & __GFP_NOWARN);
	const char *err;
	struct pcpu_chunk *chunk, *next;
	int off;

	// TODO: the no-I/O, no-filesystem and pinning scopes of the task adjust
	// gfp here, once tasks carry them.
	// An alignment of 3 is refused like any other that is not a power of two.
	const bool bad_align = align & (align - 1);
	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);
	if (unlikely(!size || size > PCPU_MAX_ALLOC_SIZE || align > PCPU_MAX_ALIGN || bad_align)) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	// Memory-cgroup charges are skipped: kernel-memory accounting is off.
	const bool is_atomic = (gfp & GFP_KERNEL) != GFP_KERNEL;
	const gfp_t pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	const int bits = (int)(size / PCPU_MIN_ALLOC_SIZE);
	const size_t bit_align = align / PCPU_MIN_ALLOC_SIZE;

	if (!is_atomic) {
		if (gfp & __GFP_NOFAIL)
			mutex_lock(&pcpu_alloc_mutex);
		else if (mutex_lock_killable(&pcpu_alloc_mutex))
			return nullptr;
	}
	spin_lock(&pcpu_lock);

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
		if (off >= 0)
			off = pcpu_alloc_area(chunk, bits, bit_align, off);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (int slot = pcpu_size_to_slot((int)size); slot <= pcpu_free_slot; slot++) {
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list) {
			off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
			if (off < 0) {
				// Nearly full chunks are not searched again for small requests.
				if (slot < PCPU_SLOT_FAIL_THRESHOLD)
					pcpu_chunk_move(chunk, 0);
				continue;
			}
			off = pcpu_alloc_area(chunk, bits, bit_align, off);
			if (off >= 0) {
				pcpu_reintegrate_chunk(chunk);
				goto area_found;
			}
		}
	}
	spin_unlock(&pcpu_lock);
	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}
	if (list_empty(&pcpu_chunk_lists[pcpu_free_slot])) {
		chunk = pcpu_create_chunk(pcpu_gfp);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail;
		}
		spin_lock(&pcpu_lock);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock(&pcpu_lock);
	}
	goto restart;

area_found:
	spin_unlock(&pcpu_lock);
	if (!is_atomic) {
		int rs = (int)PFN_DOWN((unsigned long)off), re;
		int page_end = (int)PFN_UP((unsigned long)off + size);

		while (next_unpopulated(chunk, &rs, &re, page_end)) {
			WARN_ON(chunk->immutable);
			int ret = pcpu_populate_chunk(chunk, rs, re, pcpu_gfp);
			spin_lock(&pcpu_lock);
			if (ret) {
				pcpu_free_area(chunk, off);
				err = "failed to populate";
				goto fail_unlock;
			}
			pcpu_chunk_populated(chunk, rs, re);
			spin_unlock(&pcpu_lock);
			rs = re;
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}
	if (READ_ONCE(pcpu_nr_empty_pop_pages) < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();

	// Every CPU's copy starts zeroed, whatever gfp says.
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		memset((char *)chunk->base_addr + pcpu_unit_offsets[cpu] + off, 0, size);
	return pcpu_addr_to_ptr((char *)chunk->base_addr + off);

fail_unlock:
	spin_unlock(&pcpu_lock);
fail:
	if (!is_atomic && do_warn && pcpu_warn_limit) {
		pr_warn("percpu: allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic, err);
		dump_stack();
		if (!--pcpu_warn_limit)
			pr_info("percpu: limit reached, disable warning\n");
	}
	if (is_atomic) {
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
	} else {
		mutex_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp) { return pcpu_alloc(size, align, false, gfp); }

void *__alloc_percpu(size_t size, size_t align) { return pcpu_alloc(size, align, false, GFP_KERNEL); }

void *__alloc_reserved_percpu(size_t size, size_t align) { return pcpu_alloc(size, align, true, GFP_KERNEL); }

// Parenthesised: the host build keeps a macro of this name.
void(free_percpu)(void *ptr)
{
	bool need_balance = false;

	if (!ptr)
		return;
	void *addr = pcpu_ptr_to_addr(ptr);
	{
		Guard<spinlock_t> guard(&pcpu_lock);
		struct pcpu_chunk *chunk = pcpu_chunk_addr_search(addr);
		int off = (int)((char *)addr - (char *)chunk->base_addr);
		(void)pcpu_free_area(chunk, off);

		if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
			// One spare free chunk survives; others go to the balance work.
			struct pcpu_chunk *pos;
			list_for_each_entry(pos, &pcpu_chunk_lists[pcpu_free_slot], list) {
				if (pos != chunk) {
					need_balance = true;
					break;
				}
			}
		} else if (pcpu_should_reclaim_chunk(chunk)) {
			pcpu_isolate_chunk(chunk);
			need_balance = true;
		}
	}
	if (need_balance)
		pcpu_schedule_balance_work();
}

bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr)
{
	const size_t static_size = __per_cpu_end - __per_cpu_start;
	void *base = __per_cpu_start + per_cpu_offset(0);

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		void *start = __per_cpu_start + per_cpu_offset(cpu);
		void *va = (void *)addr;
		if (va >= start && va < (char *)start + static_size) {
			if (can_addr)
				*can_addr = (unsigned long)((char *)va - (char *)start + (char *)base);
			return true;
		}
	}
	return false;
}

bool is_kernel_percpu_address(unsigned long addr) { return __is_kernel_percpu_address(addr, nullptr); }

phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	char *first_low = (char *)pcpu_base_addr + pcpu_unit_offsets[pcpu_low_unit_cpu];
	char *first_high = (char *)pcpu_base_addr + pcpu_unit_offsets[pcpu_high_unit_cpu] +
			   (size_t)pcpu_unit_pages * PAGE_SIZE;
	bool in_first_chunk = false;

	if ((char *)addr >= first_low && (char *)addr < first_high) {
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
			char *start = __per_cpu_start + per_cpu_offset(cpu);
			if ((char *)addr >= start && (char *)addr < start + pcpu_unit_size) {
				in_first_chunk = true;
				break;
			}
		}
	}
	if (in_first_chunk && !is_vmalloc_addr(addr))
		return __pa(addr);
	return page_to_phys(vmalloc_to_page(addr)) + offset_in_page(addr);
}

unsigned long pcpu_nr_pages(void) { return (unsigned long)pcpu_nr_populated * pcpu_nr_units; }

} // extern "C"

/*
 * Per-CPU areas at boot: one embedded block of units from boot memory, the
 * static section copied into each unit, the reserved and first chunks over
 * the rest of the unit.
 */
namespace {
// Boot allocations below the DMA limit are avoided when there is room above.
phys_addr_t pcpu_dma_limit(void)
{
#ifdef TELVO_HOST
	return 0;
#else
	if (!arm_dma_zone_size)
		return 0;
	return __pa(0xc0000000UL + arm_dma_zone_size);
#endif
}

void *pcpu_fc_alloc(size_t size, size_t align)
{
	return memblock_alloc_try_nid(size, align, pcpu_dma_limit(), MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

void pcpu_fc_free(void *ptr, size_t size)
{
	if (size)
		memblock_free(ptr, size);
}

void *pcpu_boot_alloc(size_t size, const char *who)
{
	void *p = memblock_alloc(size, SMP_CACHE_BYTES);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", who, size);
	return p;
}

unsigned long vmalloc_space_size(void)
{
	unsigned long start = ((unsigned long)high_memory + (8UL << 20)) & ~((8UL << 20) - 1);
	return 0xff800000UL - start;
}

unsigned int num_possible_cpus(void) { return cpumask_weight(cpu_possible_mask); }

int roundup(int x, int y) { return (x + y - 1) / y * y; }

#ifndef cpu_possible
#define cpu_possible(cpu) cpumask_test_cpu((cpu), cpu_possible_mask)
#endif

#define PCPU_SETUP_BUG_ON(cond)                                                                            \
	do {                                                                                               \
		if (unlikely(cond)) {                                                                      \
			pr_emerg("percpu: failed to initialize, %s\n", #cond);                             \
			pr_emerg("percpu: cpu_possible_mask=%*pb\n", (int)nr_cpu_ids,                      \
				 cpumask_bits(cpu_possible_mask));                                         \
			pcpu_dump_alloc_info(KERN_EMERG, ai);                                              \
			BUG();                                                                             \
		}                                                                                          \
	} while (0)

} // namespace

extern "C" {

struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = ALIGN(sizeof(struct pcpu_alloc_info) + nr_groups * sizeof(struct pcpu_group_info),
				 alignof(unsigned int));
	size_t ai_size = base_size + nr_units * sizeof(unsigned int);
	char *ptr = (char *)memblock_alloc(PFN_ALIGN(ai_size), PAGE_SIZE);
	if (!ptr)
		return nullptr;
	struct pcpu_alloc_info *ai = (struct pcpu_alloc_info *)ptr;
	ai->groups[0].cpu_map = (unsigned int *)(ptr + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = NR_CPUS;
	ai->nr_groups = nr_groups;
	ai->__ai_size = PFN_ALIGN(ai_size);
	return ai;
}

void pcpu_free_alloc_info(struct pcpu_alloc_info *ai) { memblock_free(ai, ai->__ai_size); }

void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai)
{
	int group_width = 1, cpu_width = 1;
	char empty_str[] = "--------";
	int alloc = 0, alloc_end = 0;

	for (int v = ai->nr_groups; v /= 10;)
		group_width++;
	for (int v = (int)num_possible_cpus(); v /= 10;)
		cpu_width++;
	empty_str[min(cpu_width, (int)sizeof(empty_str) - 1)] = '\0';
	// An inconsistent layout is dumped too: at least one unit per allocation.
	int upa = max((int)(ai->alloc_size / ai->unit_size), 1);
	int width = upa * (cpu_width + 1) + group_width + 3;
	int apl = max(60 / width, 1);
	apl = 1 << (fls((unsigned int)apl) - 1);

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size, ai->reserved_size,
	       ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size, ai->atom_size);
	for (int group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;

		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);
			for (unit_end += upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != NR_CPUS)
					pr_cont("%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
			}
		}
	}
	pr_cont("\n");
}

struct pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size)
{
	const size_t static_size = __per_cpu_end - __per_cpu_start;
	int group_cnt[NR_CPUS] = {};
	unsigned int cpu;

	size_t size_sum = PFN_ALIGN(static_size + reserved_size + max(dyn_size, PERCPU_DYNAMIC_EARLY_SIZE));
	dyn_size = size_sum - static_size - reserved_size;
	size_t min_unit_size = max(size_sum, PCPU_MIN_UNIT_SIZE);
	size_t alloc_size = ALIGN(min_unit_size, atom_size);
	int upa = (int)(alloc_size / min_unit_size);
	while (alloc_size % upa || offset_in_page(alloc_size / upa))
		upa--;
	int max_upa = upa;

	// No distance function: every possible CPU is local to every other.
	int nr_groups = 0;
	for (cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpumask_test_cpu(cpu, cpu_possible_mask))
			continue;
		nr_groups = 1;
		group_cnt[0]++;
	}

	int last_allocs = INT_MAX, best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;
		if (alloc_size % upa || offset_in_page(alloc_size / upa))
			continue;
		for (int group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(group_cnt[group], upa);
			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}
		if (wasted > (int)num_possible_cpus() / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	upa = best_upa;

	int nr_units = 0;
	for (int group = 0; group < nr_groups; group++)
		nr_units += roundup(group_cnt[group], upa);
	struct pcpu_alloc_info *ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return (struct pcpu_alloc_info *)ERR_PTR(-ENOMEM);
	unsigned int *cpu_map = ai->groups[0].cpu_map;
	for (int group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += roundup(group_cnt[group], upa);
	}
	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	for (int group = 0, unit = 0; group < nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		gi->base_offset = unit * ai->unit_size;
		for (cpu = 0; cpu < nr_cpu_ids; cpu++)
			if (cpumask_test_cpu(cpu, cpu_possible_mask))
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = roundup(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	return ai;
}

struct pcpu_chunk *pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	unsigned long aligned_addr = tmp_addr & PAGE_MASK;
	int start_offset = (int)(tmp_addr - aligned_addr);
	int region_size = (int)ALIGN((size_t)(start_offset + map_size), PAGE_SIZE);
	int nr_pages = region_size >> PAGE_SHIFT;

	size_t alloc_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(nr_pages) * sizeof(unsigned long);
	struct pcpu_chunk *chunk = (struct pcpu_chunk *)pcpu_boot_alloc(alloc_size, "pcpu_alloc_first_chunk");
	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = (void *)aligned_addr;
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - start_offset - map_size;
	chunk->nr_pages = nr_pages;
	int region_bits = pcpu_chunk_map_bits(chunk);
	chunk->alloc_map = (unsigned long *)pcpu_boot_alloc(BITS_TO_LONGS(region_bits) * sizeof(unsigned long),
							    "pcpu_alloc_first_chunk");
	chunk->bound_map = (unsigned long *)pcpu_boot_alloc(
		BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), "pcpu_alloc_first_chunk");
	chunk->md_blocks = (struct pcpu_block_md *)pcpu_boot_alloc(nr_pages * sizeof(struct pcpu_block_md),
								   "pcpu_alloc_first_chunk");
	// Allocations here are never charged.
	chunk->obj_cgroups = nullptr;
	pcpu_init_md_blocks(chunk);
	chunk->immutable = true;
	bitmap_fill(chunk->populated, nr_pages);
	chunk->nr_populated = nr_pages;
	chunk->nr_empty_pop_pages = nr_pages;
	pcpu_hide_head_tail(chunk, start_offset, map_size);
	return chunk;
}

void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	unsigned int cpu;

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(offset_in_page(__per_cpu_start));
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_SETUP_BUG_ON(!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE));

	const char *who = "pcpu_setup_first_chunk";
	unsigned long *group_offsets =
		(unsigned long *)pcpu_boot_alloc(ai->nr_groups * sizeof(group_offsets[0]), who);
	size_t *group_sizes = (size_t *)pcpu_boot_alloc(ai->nr_groups * sizeof(group_sizes[0]), who);
	unsigned int *unit_map = (unsigned int *)pcpu_boot_alloc(nr_cpu_ids * sizeof(unit_map[0]), who);
	unsigned long *unit_off = (unsigned long *)pcpu_boot_alloc(nr_cpu_ids * sizeof(unit_off[0]), who);

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = UINT_MAX;
	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++, unit += ai->groups[group - 1].nr_units) {
		const struct pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;
			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != UINT_MAX);
			unit_map[cpu] = (unsigned int)(unit + i);
			unit_off[cpu] = gi->base_offset + i * ai->unit_size;
			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = (int)cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = (int)cpu;
		}
	}
	pcpu_nr_units = unit;
	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			PCPU_SETUP_BUG_ON(unit_map[cpu] == UINT_MAX);

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = (const int *)unit_map;
	pcpu_unit_offsets = unit_off;
	pcpu_unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = (int)ai->atom_size;
	pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	int s = max(fls((unsigned int)pcpu_unit_size) - 3, 1);
	pcpu_sidelined_slot = s + 1;
	pcpu_free_slot = s + 2;
	pcpu_to_depopulate_slot = s + 3;
	pcpu_nr_slots = s + 4;
	pcpu_chunk_lists = (struct list_head *)pcpu_boot_alloc(pcpu_nr_slots * sizeof(struct list_head), who);
	for (int i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	size_t static_size = ALIGN(ai->static_size, PCPU_MIN_ALLOC_SIZE);
	size_t dyn_size = ai->dyn_size - (static_size - ai->static_size);
	unsigned long tmp_addr = (unsigned long)base_addr + static_size;
	struct pcpu_chunk *chunk;
	if (ai->reserved_size) {
		pcpu_reserved_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)ai->reserved_size);
		tmp_addr += ai->reserved_size;
	}
	chunk = pcpu_alloc_first_chunk(tmp_addr, (int)dyn_size);
	pcpu_first_chunk = chunk;
	pcpu_nr_empty_pop_pages = chunk->nr_empty_pop_pages;
	pcpu_chunk_relocate(chunk, -1);
	pcpu_nr_populated += (int)(size_sum >> PAGE_SHIFT);
	pcpu_base_addr = base_addr;
}

int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size, void *cpu_distance_fn,
			   void *cpu_to_nd_fn)
{
	void **areas = nullptr;
	size_t areas_size = 0;
	char *base = (char *)ULONG_MAX;
	int highest_group = 0;
	int rc = 0;

	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	areas_size = PFN_ALIGN(ai->nr_groups * sizeof(void *));
	areas = (void **)memblock_alloc(areas_size, SMP_CACHE_BYTES);
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;
		for (int i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);
		void *ptr = pcpu_fc_alloc(gi->nr_units * ai->unit_size, atom_size);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;
		base = min((char *)ptr, base);
		if (ptr > areas[highest_group])
			highest_group = group;
	}
	{
		unsigned long max_distance = (unsigned long)((char *)areas[highest_group] - base) +
					     ai->groups[highest_group].nr_units * ai->unit_size;
		if (max_distance > vmalloc_space_size() * 3 / 4)
			pr_warn("percpu: max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance,
				vmalloc_space_size());
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		char *ptr = (char *)areas[group];
		for (int i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == NR_CPUS) {
				pcpu_fc_free(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_load, ai->static_size);
			pcpu_fc_free(ptr + size_sum, ai->unit_size - size_sum);
		}
	}
	for (int group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = (unsigned long)((char *)areas[group] - base);

	pr_info("percpu: Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", (size_t)PFN_DOWN(size_sum), ai->static_size,
		ai->reserved_size, ai->dyn_size, ai->unit_size);
	pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (int group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			pcpu_fc_free(areas[group], ai->groups[group].nr_units * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		memblock_free(areas, areas_size);
	return rc;
}

void setup_per_cpu_areas(void)
{
	if (pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, PAGE_SIZE, nullptr, nullptr) < 0)
		panic("Failed to initialize percpu areas.");
	unsigned long delta = (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		__per_cpu_offset[cpu] = delta + pcpu_unit_offsets[cpu];
}

int percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	// Embedding is the only first-chunk method of this build.
	pr_warn("percpu: unknown allocator %s specified\n", str);
	return 0;
}

int percpu_enable_async(void)
{
	pcpu_async_enabled = true;
	return 0;
}

} // extern "C"

void pcpu_hide_head_tail(struct pcpu_chunk *chunk, int start_offset, int map_size)
{
	int region_bits = pcpu_chunk_map_bits(chunk);
	chunk->free_bytes = map_size;

	if (chunk->start_offset = start_offset; start_offset) {
		int offset_bits = start_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, 0, offset_bits);
		__set_bit(0, chunk->bound_map);
		__set_bit(offset_bits, chunk->bound_map);
		chunk->chunk_md.first_free = offset_bits;
		pcpu_block_update_hint_alloc(chunk, 0, offset_bits);
	}
	chunk->end_offset = region_bits * PCPU_MIN_ALLOC_SIZE - start_offset - map_size;
	if (chunk->end_offset) {
		int offset_bits = chunk->end_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, region_bits - offset_bits, offset_bits);
		__set_bit((start_offset + map_size) / PCPU_MIN_ALLOC_SIZE, chunk->bound_map);
		__set_bit(region_bits, chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, region_bits - offset_bits, offset_bits);
	}
}

early_param("percpu_alloc", percpu_alloc_setup);
subsys_initcall(percpu_enable_async);
