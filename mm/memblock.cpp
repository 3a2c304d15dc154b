/*
 * Start-up memory: sorted, non-overlapping tables of the memory ranges and
 * of the reserved ranges.
 *
 * TODO: the rest of the start-up allocator (allocation from the described
 * memory, NUMA nodes, mirroring, handing the free ranges to the page
 * allocator, the debugfs view). Until the kernel maps the memory it
 * describes, memblock_alloc_try_nid takes its zeroed blocks from the kernel
 * allocator's arena, which the linear map already covers.
 */
#include <telvo/memblock.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/kernel.h>

namespace {

constexpr unsigned long INIT_MEMBLOCK_REGIONS = 128;
constexpr u64 PHYS_END = (u64)(phys_addr_t)~(phys_addr_t)0 + 1;

constinit struct memblock_region memory_regions[INIT_MEMBLOCK_REGIONS] = {};
constinit struct memblock_region reserved_regions[INIT_MEMBLOCK_REGIONS] = {};

u64 region_end(const struct memblock_region *r) { return (u64)r->base + r->size; }

void insert_region(struct memblock_type *type, unsigned long idx, u64 base, u64 size, enum memblock_flags flags)
{
	memmove(&type->regions[idx + 1], &type->regions[idx], (type->cnt - idx) * sizeof(type->regions[0]));
	type->regions[idx] = { (phys_addr_t)base, (phys_addr_t)size, flags };
	type->cnt++;
	type->total_size += (phys_addr_t)size;
}

void remove_region(struct memblock_type *type, unsigned long idx)
{
	type->total_size -= type->regions[idx].size;
	memmove(&type->regions[idx], &type->regions[idx + 1], (type->cnt - idx - 1) * sizeof(type->regions[0]));
	type->cnt--;
}

void merge_regions(struct memblock_type *type)
{
	unsigned long i = 0;
	while (i + 1 < type->cnt) {
		struct memblock_region *this_r = &type->regions[i], *next = &type->regions[i + 1];
		if (region_end(this_r) != next->base || this_r->flags != next->flags) {
			i++;
			continue;
		}
		this_r->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
	}
}

// Clips [base, base + size) to the physical address space; false when empty.
bool clip(phys_addr_t base, phys_addr_t size, u64 *end)
{
	*end = min((u64)base + size, PHYS_END);
	return size && *end > base;
}

// Adds the parts of [base, base + size) not yet covered, with flags.
int add_range(struct memblock_type *type, phys_addr_t base_in, phys_addr_t size_in, enum memblock_flags flags)
{
	u64 end;
	if (!clip(base_in, size_in, &end))
		return 0;
	u64 base = base_in;
	unsigned long idx = 0;
	while (base < end) {
		while (idx < type->cnt && region_end(&type->regions[idx]) <= base)
			idx++;
		u64 piece_end = end;
		if (idx < type->cnt) {
			const struct memblock_region *r = &type->regions[idx];
			if (r->base <= base) {
				base = region_end(r); // covered already
				continue;
			}
			piece_end = min(end, (u64)r->base);
		}
		if (type->cnt >= type->max)
			return -ENOMEM;
		insert_region(type, idx, base, piece_end - base, flags);
		base = piece_end;
	}
	merge_regions(type);
	return 0;
}

// Splits regions at the range's edges; the regions inside are [*start, *end_rgn).
int isolate_range(struct memblock_type *type, phys_addr_t base_in, phys_addr_t size, unsigned long *start,
		  unsigned long *end_rgn)
{
	u64 end;
	*start = *end_rgn = 0;
	if (!clip(base_in, size, &end))
		return 0;
	u64 base = base_in;
	for (unsigned long i = 0; i < type->cnt; i++) {
		struct memblock_region *r = &type->regions[i];
		u64 rbase = r->base, rend = region_end(r);
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		u64 cut = rbase < base ? base : (rend > end ? end : 0);
		if (cut) {
			if (type->cnt >= type->max)
				return -ENOMEM;
			// Split: the first part stays at i, the rest goes to i + 1 and is looked at next.
			enum memblock_flags flags = r->flags;
			r->size = (phys_addr_t)(cut - rbase);
			type->total_size -= (phys_addr_t)(rend - cut);
			insert_region(type, i + 1, cut, rend - cut, flags);
			if (rbase < base)
				continue;
		}
		if (!*end_rgn)
			*start = i;
		*end_rgn = i + 1;
	}
	return 0;
}

int remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	unsigned long start, end;
	int ret = isolate_range(type, base, size, &start, &end);
	if (ret)
		return ret;
	for (unsigned long i = end; i > start; i--)
		remove_region(type, i - 1);
	return 0;
}

} // namespace

extern "C" {
struct memblock memblock = {
	false,
	MEMBLOCK_ALLOC_ANYWHERE,
	{ 0, INIT_MEMBLOCK_REGIONS, 0, memory_regions, "memory" },
	{ 0, INIT_MEMBLOCK_REGIONS, 0, reserved_regions, "reserved" },
};

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	return add_range(&memblock.memory, base, size, MEMBLOCK_NONE);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	return remove_range(&memblock.memory, base, size);
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	return add_range(&memblock.reserved, base, size, MEMBLOCK_NONE);
}

int memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	return remove_range(&memblock.reserved, base, size);
}

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	unsigned long start, end;
	int ret = isolate_range(&memblock.memory, base, size, &start, &end);
	if (ret)
		return ret;
	for (unsigned long i = start; i < end; i++)
		memblock.memory.regions[i].flags = (enum memblock_flags)(memblock.memory.regions[i].flags | MEMBLOCK_HOTPLUG);
	merge_regions(&memblock.memory);
	return 0;
}

void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	if (!size)
		return;
	if (!memblock.memory.cnt) {
		pr_warn("%s: No memory registered yet\n", __func__);
		return;
	}
	u64 end = min((u64)base + size, PHYS_END);
	// Everything outside [base, end) goes, the reserved ranges with it.
	struct memblock_type *types[] = { &memblock.memory, &memblock.reserved };
	for (struct memblock_type *type : types) {
		if (end < PHYS_END)
			remove_range(type, (phys_addr_t)end, (phys_addr_t)(PHYS_END - end));
		if (base)
			remove_range(type, 0, base);
	}
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	u64 end = (u64)base + size;
	for (unsigned long i = 0; i < memblock.reserved.cnt; i++) {
		const struct memblock_region *r = &memblock.reserved.regions[i];
		if (r->base < end && region_end(r) > base)
			return true;
	}
	return false;
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
			     int nid)
{
	if (!align)
		align = SMP_CACHE_BYTES;
	if (align & (align - 1))
		return nullptr;
	// Over-allocated so that the block can start at the alignment; never freed.
	size_t extra = align > 8 ? align : 0;
	unsigned char *p = (unsigned char *)kzalloc((size_t)size + extra, GFP_KERNEL);
	if (!p)
		return nullptr;
	return (void *)ALIGN((uintptr_t)p, (uintptr_t)align);
}
}
