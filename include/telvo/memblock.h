#pragma once
/*
 * Boot-time memory regions: the physical memory that the firmware and the
 * device tree describe, the ranges reserved in it, and the early
 * allocations carved from the rest, before the page allocator takes over.
 * Both tables are sorted by base, never overlap, and keep touching entries
 * with equal flags merged; an empty table holds one entry (0, 0, 0).
 */
#include <telvo/types.h>
#include <telvo/kernel.h>
#include <telvo/numa.h>

enum memblock_flags {
	MEMBLOCK_NONE = 0x0,
	// Hot-removable memory.
	MEMBLOCK_HOTPLUG = 0x1,
	// Mirrored, more reliable memory.
	MEMBLOCK_MIRROR = 0x2,
	// Kept out of the kernel's linear map.
	MEMBLOCK_NOMAP = 0x4,
	// Managed by a driver, not by the system.
	MEMBLOCK_DRIVER_MANAGED = 0x8,
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	enum memblock_flags flags;
};

struct memblock_type {
	unsigned long cnt;
	unsigned long max;
	phys_addr_t total_size;
	struct memblock_region *regions;
	const char *name;
};

struct memblock {
	bool bottom_up;
	phys_addr_t current_limit;
	struct memblock_type memory;
	struct memblock_type reserved;
};

#define INIT_MEMBLOCK_REGIONS 128
#define INIT_MEMBLOCK_RESERVED_REGIONS INIT_MEMBLOCK_REGIONS

// Upper bounds of an allocation: no limit, or the current limit.
#define MEMBLOCK_ALLOC_ANYWHERE (~(phys_addr_t)0)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0
#define MEMBLOCK_ALLOC_NOLEAKTRACE 1
#define MEMBLOCK_LOW_LIMIT 0
// Upper bound of the "low" allocations: all of memory on this system.
#define ARCH_LOW_ADDRESS_LIMIT 0xffffffffUL
#define SMP_CACHE_BYTES 64

extern "C" {
extern struct memblock memblock;
extern struct memblock_type *memblock_memory;
extern struct memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS];
extern struct memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_RESERVED_REGIONS];
extern int memblock_debug;
extern int memblock_can_resize;
extern int memblock_memory_in_slab;
extern int memblock_reserved_in_slab;
extern bool system_has_some_mirror;
extern int reset_managed_pages_done;

// Registration.
int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid, enum memblock_flags flags);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_phys_free(phys_addr_t base, phys_addr_t size);
void memblock_free(void *ptr, size_t size);
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_mirror(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_clear_nomap(phys_addr_t base, phys_addr_t size);
int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid);

// Allocation: physical addresses (0 when nothing fits) and zeroed (or raw)
// kernel virtual addresses (NULL when nothing fits).
phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end);
phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);
phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end,
				     int nid, bool exact_nid);
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
			     int nid);
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
				 int nid);
void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid);
phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end,
					int nid, enum memblock_flags flags);

// Queries.
phys_addr_t memblock_phys_mem_size(void);
phys_addr_t memblock_reserved_size(void);
phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_reserved(phys_addr_t addr);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn);
phys_addr_t memblock_get_current_limit(void);
void memblock_set_current_limit(phys_addr_t limit);

// Iteration: a 64-bit cursor, type A's index in the low half, B's above.
void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
			  struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
			  int *out_nid);

// Limits.
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size);
void memblock_enforce_memory_limit(phys_addr_t memory_limit);
void memblock_mem_limit_remove_map(phys_addr_t limit);
void memblock_trim_memory(phys_addr_t align);

// End of start-up.
void memblock_allow_resize(void);
void memblock_free_all(void);
// Releases the frames [start, end) to the page allocator in the largest aligned blocks.
void __free_pages_memory(unsigned long start, unsigned long end);
void memblock_free_late(phys_addr_t base, phys_addr_t size);
void reset_all_zones_managed_pages(void);
struct pglist_data;
void reset_node_managed_pages(struct pglist_data *pgdat);

// Large hash tables sized from memory at boot.
#define HASHTAB_FROM_BOOTMEM 0x1
// *_hash_shift holds the smallest acceptable size (with HASHTAB_FROM_BOOTMEM).
#define HASHTAB_MIN_SHIFT 0x2
#define HASHTAB_ZEROED 0x4
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long low_limit, unsigned long high_limit);

// Diagnostics.
void __memblock_dump_all(void);
int early_memblock(char *p);
struct seq_file;
int memblock_debug_show(struct seq_file *m, void *v);
int memblock_init_debugfs(void);
}

static inline void memblock_dump_all(void)
{
	if (memblock_debug)
		__memblock_dump_all();
}

static inline bool memblock_bottom_up(void) { return memblock.bottom_up; }
static inline bool memblock_is_hotpluggable(const struct memblock_region *m) { return m->flags & MEMBLOCK_HOTPLUG; }
static inline bool memblock_is_mirror(const struct memblock_region *m) { return m->flags & MEMBLOCK_MIRROR; }
static inline bool memblock_is_nomap(const struct memblock_region *m) { return m->flags & MEMBLOCK_NOMAP; }
static inline bool memblock_is_driver_managed(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_DRIVER_MANAGED;
}
static inline unsigned long memblock_region_memory_base_pfn(const struct memblock_region *reg)
{
	return (unsigned long)(((u64)reg->base + 4095) >> 12);
}
static inline unsigned long memblock_region_memory_end_pfn(const struct memblock_region *reg)
{
	return (unsigned long)(((u64)reg->base + reg->size) >> 12);
}

static inline phys_addr_t memblock_phys_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
}
static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}
static inline void *memblock_alloc_raw(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid_raw(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}
static inline void *memblock_alloc_from(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr)
{
	return memblock_alloc_try_nid(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}
static inline void *memblock_alloc_low(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, ARCH_LOW_ADDRESS_LIMIT, NUMA_NO_NODE);
}
static inline void *memblock_alloc_node(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
}

#define for_each_memblock_type(i, memblock_type, rgn) \
	for (i = 0, rgn = &(memblock_type)->regions[0]; (i) < (__typeof__(i))(memblock_type)->cnt; \
	     i++, rgn = &(memblock_type)->regions[i])
#define for_each_mem_region(region) \
	for (region = memblock.memory.regions; region < (memblock.memory.regions + memblock.memory.cnt); region++)
#define for_each_reserved_mem_region(region) \
	for (region = memblock.reserved.regions; region < (memblock.reserved.regions + memblock.reserved.cnt); region++)

#define __for_each_mem_range(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)        \
	for (i = 0, __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid); \
	     i != (u64)ULLONG_MAX; __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))
#define __for_each_mem_range_rev(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)                 \
	for (i = (u64)ULLONG_MAX, __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid); \
	     i != (u64)ULLONG_MAX; __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))
// Memory minus reserved, ascending and descending.
#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid) \
	__for_each_mem_range(i, &memblock.memory, &memblock.reserved, nid, flags, p_start, p_end, p_nid)
#define for_each_free_mem_range_reverse(i, nid, flags, p_start, p_end, p_nid) \
	__for_each_mem_range_rev(i, &memblock.memory, &memblock.reserved, nid, flags, p_start, p_end, p_nid)
#define for_each_reserved_mem_range(i, p_start, p_end) \
	__for_each_mem_range(i, &memblock.reserved, nullptr, NUMA_NO_NODE, MEMBLOCK_NONE, p_start, p_end, nullptr)
#define for_each_mem_range(i, p_start, p_end) \
	__for_each_mem_range(i, &memblock.memory, nullptr, NUMA_NO_NODE, MEMBLOCK_HOTPLUG, p_start, p_end, nullptr)
// Memory as whole pages; nid MAX_NUMNODES means every node.
#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid) \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0; \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))
