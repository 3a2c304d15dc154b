#pragma once
/*
 * The per-CPU allocator's records, shared by the allocator (mm/percpu), the
 * chunk backing (mm/percpu-vm) and their tests.
 */
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/gfp.h>

// One granule is the smallest allocation and alignment.
constexpr int PCPU_MIN_ALLOC_SHIFT = 2;
constexpr int PCPU_MIN_ALLOC_SIZE = 1 << PCPU_MIN_ALLOC_SHIFT;
// One page of a unit is one block of the allocation map.
constexpr int PCPU_BITMAP_BLOCK_SIZE = 4096;
constexpr int PCPU_BITMAP_BLOCK_BITS = PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT;
constexpr size_t PCPU_MIN_UNIT_SIZE = 32768;
constexpr size_t PCPU_MAX_ALLOC_SIZE = 32768;
constexpr size_t PCPU_MAX_ALIGN = 4096;
constexpr size_t PERCPU_DYNAMIC_EARLY_SIZE = 12288;
constexpr size_t PERCPU_MODULE_RESERVE = 8192;
constexpr size_t PERCPU_DYNAMIC_RESERVE = 20480;
constexpr int PCPU_EMPTY_POP_PAGES_LOW = 2;
constexpr int PCPU_EMPTY_POP_PAGES_HIGH = 4;
constexpr int PCPU_SLOT_FAIL_THRESHOLD = 3;

struct pcpu_block_md {
	int scan_hint;
	int scan_hint_start;
	int contig_hint;
	int contig_hint_start;
	int left_free;
	int right_free;
	int first_free;
	int nr_bits;
};

struct obj_cgroup;

struct pcpu_chunk {
	struct list_head list;
	int free_bytes;
	struct pcpu_block_md chunk_md;
	void *base_addr;
	unsigned long *alloc_map;
	unsigned long *bound_map;
	struct pcpu_block_md *md_blocks;
	void *data;
	bool immutable;
	bool isolated;
	int start_offset;
	int end_offset;
	struct obj_cgroup **obj_cgroups;
	int nr_pages;
	int nr_populated;
	int nr_empty_pop_pages;
	unsigned long populated[];
};

struct pcpu_group_info {
	int nr_units;
	unsigned long base_offset;
	unsigned int *cpu_map;
};

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	size_t __ai_size;
	int nr_groups;
	struct pcpu_group_info groups[];
};

static inline int pcpu_chunk_map_bits(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * PCPU_BITMAP_BLOCK_BITS;
}

extern "C" {
extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_nr_units;
extern int pcpu_atom_size;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;
extern const int *pcpu_unit_map;
extern const unsigned long *pcpu_unit_offsets;
extern int pcpu_low_unit_cpu;
extern int pcpu_high_unit_cpu;
extern void *pcpu_base_addr;
extern size_t pcpu_chunk_struct_size;
extern int pcpu_nr_slots;
extern int pcpu_free_slot;
extern int pcpu_sidelined_slot;
extern int pcpu_to_depopulate_slot;
extern struct list_head *pcpu_chunk_lists;
extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;
extern int pcpu_nr_empty_pop_pages;
extern int pcpu_nr_populated;
extern bool pcpu_async_enabled;
extern bool pcpu_atomic_alloc_failed;

// Chunk maps and hints.
void pcpu_init_md_blocks(struct pcpu_chunk *chunk);
void pcpu_block_update(struct pcpu_block_md *block, int start, int end);
void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index);
void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan);
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only);
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start);
int pcpu_free_area(struct pcpu_chunk *chunk, int off);

// Slots and population.
int pcpu_size_to_slot(int size);
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot);
void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end);
void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp);

// Boot layout.
struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct pcpu_alloc_info *ai);
struct pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size);
void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai);
void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr);
struct pcpu_chunk *pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size);
int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size, void *cpu_distance_fn,
			   void *cpu_to_nd_fn);

// Start-up.
int percpu_alloc_setup(char *str);
int percpu_enable_async(void);

// Chunk backing.
void *pcpu_mem_zalloc(size_t size, gfp_t gfp);
void pcpu_mem_free(void *ptr);
struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp);
void pcpu_free_chunk(struct pcpu_chunk *chunk);
struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp);
void pcpu_destroy_chunk(struct pcpu_chunk *chunk);
[[nodiscard]] int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp);
void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *chunk, int page_start, int page_end);
struct pcpu_chunk *pcpu_get_page_chunk(struct page *page);
}

// Hides [0, start_offset) and everything past start_offset + map_size of a
// chunk whose maps are fresh; shared by the boot chunks and the tests.
void pcpu_hide_head_tail(struct pcpu_chunk *chunk, int start_offset, int map_size);
