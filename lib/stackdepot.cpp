/*
 * The stack depot. Records are packed into 16 KiB slabs that only grow and
 * are chained in a hash table. Lookups take no lock; additions take a raw
 * spinlock and never allocate under it: the memory of the next slab is
 * obtained in advance, outside the lock, by savers that may allocate.
 */
#include <telvo/init.h>
#include <telvo/stackdepot.h>
#include <telvo/stacktrace.h>
#include <telvo/jhash.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/atomic.h>
#include <telvo/gfp.h>
#include <telvo/highmem.h>
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <telvo/vmalloc.h>
#include <telvo/kstrtox.h>
#include <telvo/kernel.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

namespace {
constexpr unsigned int DEPOT_HANDLE_BITS = 32;
constexpr unsigned int DEPOT_VALID_BITS = 1;
constexpr unsigned int DEPOT_POOL_ORDER = 2; // four pages
constexpr unsigned int DEPOT_POOL_SIZE = 4096u << DEPOT_POOL_ORDER;
constexpr unsigned int DEPOT_STACK_ALIGN = 4; // records in 16-byte units
constexpr unsigned int DEPOT_OFFSET_BITS = DEPOT_POOL_ORDER + 12 - DEPOT_STACK_ALIGN;
constexpr unsigned int DEPOT_POOL_INDEX_BITS =
	DEPOT_HANDLE_BITS - DEPOT_VALID_BITS - DEPOT_OFFSET_BITS - STACK_DEPOT_EXTRA_BITS;
constexpr unsigned int DEPOT_MAX_POOLS = 8192; // below the 16-bit index space
static_assert(DEPOT_OFFSET_BITS == 10 && DEPOT_POOL_INDEX_BITS == 16, "handle layout");

constexpr unsigned long STACK_HASH_TABLE_SCALE = 14; // one bucket per 16 KiB
constexpr unsigned long STACK_HASH_ORDER_MIN = 12;
constexpr unsigned long STACK_HASH_ORDER_MAX = 20;
constexpr u32 STACK_HASH_SEED = 0x9747b28c;
} // namespace

union handle_parts {
	depot_stack_handle_t handle;
	struct {
		u32 slabindex : DEPOT_POOL_INDEX_BITS;
		u32 offset : DEPOT_OFFSET_BITS;
		u32 valid : DEPOT_VALID_BITS;
		u32 extra : STACK_DEPOT_EXTRA_BITS;
	};
};
static_assert(sizeof(union handle_parts) == 4, "handles are 32 bits");

struct stack_record {
	struct stack_record *next; // in the same bucket
	u32 hash;
	u32 size; // entries
	union handle_parts handle;
	unsigned long entries[];
};

extern "C" {
bool stack_depot_disable;
struct stack_record **stack_table;
unsigned long stack_hash_mask;
void *stack_slabs[DEPOT_MAX_POOLS];
int depot_index;
size_t depot_offset;
// The slab after the current one has memory (or the current one is last).
int next_slab_inited;
DEFINE_RAW_SPINLOCK(depot_lock);
}

namespace {
bool stack_depot_want_early_init_flag __initdata;
bool __stack_depot_early_init_passed __initdata;
DEFINE_MUTEX(stack_depot_init_mutex);
} // namespace

// Early boot option "stack_depot_disable".
extern "C" int __init disable_stack_depot(char *str)
{
	bool disable;

	// Boolean rules of kstrtobool; an unusable value leaves it enabled.
	if (!str || kstrtobool(str, &disable) || !disable)
		return 0;
	pr_info("Stack Depot is disabled\n");
	stack_depot_disable = true;
	stack_table = nullptr;
	return 0;
}

extern "C" void __init stack_depot_want_early_init(void)
{
	// Too late once early initialisation has run.
	WARN_ON(__stack_depot_early_init_passed);
	stack_depot_want_early_init_flag = true;
}

/*
 * TODO: alloc_large_system_hash of the page allocator, which sizes the
 * table from the memory size (one bucket per 16 KiB, between 2^12 and
 * 2^20 buckets). Until it exists the table gets the smallest size from
 * start-up memory.
 */
extern "C" int __init stack_depot_early_init(void)
{
	// A second call does nothing.
	if (WARN_ON(__stack_depot_early_init_passed))
		return 0;
	__stack_depot_early_init_passed = true;

	if (!stack_depot_want_early_init_flag || stack_depot_disable)
		return 0;

	unsigned long entries = 1UL << STACK_HASH_ORDER_MIN;
	(void)STACK_HASH_TABLE_SCALE;
	stack_table = (struct stack_record **)memblock_alloc(entries * sizeof(*stack_table), SMP_CACHE_BYTES);
	if (!stack_table) {
		pr_err("Stack Depot hash table allocation failed, disabling\n");
		stack_depot_disable = true;
		return -ENOMEM;
	}
	stack_hash_mask = entries - 1;
	return 0;
}

extern "C" int stack_depot_init(void)
{
	Guard<mutex> guard(&stack_depot_init_mutex);

	if (stack_depot_disable || stack_table)
		return 0;

	unsigned long pages = nr_free_buffer_pages();
	// One bucket for every four pages, rounded up to a power of two.
	unsigned long entries = 1;
	while (entries < pages && entries < (1UL << STACK_HASH_ORDER_MAX) * 4)
		entries <<= 1;
	entries /= 4;
	entries = clamp(entries, 1UL << STACK_HASH_ORDER_MIN, 1UL << STACK_HASH_ORDER_MAX);

	pr_info("Stack Depot allocating hash table of %lu entries with kvcalloc\n", entries);
	// TODO: kvcalloc, the large-or-virtual allocator.
	stack_table = (struct stack_record **)vzalloc(entries * sizeof(*stack_table));
	if (!stack_table) {
		pr_err("Stack Depot hash table allocation failed, disabling\n");
		stack_depot_disable = true;
		return -ENOMEM;
	}
	stack_hash_mask = entries - 1;
	return 0;
}

namespace {
// Offers a preallocated slab: it becomes the current slab if that has
// none, else the next one. Under depot_lock. True when it was taken.
bool init_stack_slab(void **prealloc)
{
	if (!*prealloc)
		return false;
	// Paired with the acquire in __stack_depot_save.
	if (smp_load_acquire(&next_slab_inited))
		return true;
	if (stack_slabs[depot_index] == nullptr) {
		stack_slabs[depot_index] = *prealloc;
		*prealloc = nullptr;
	} else {
		// The last slab has no successor.
		if (depot_index + 1 < (int)DEPOT_MAX_POOLS) {
			stack_slabs[depot_index + 1] = *prealloc;
			*prealloc = nullptr;
		}
		smp_store_release(&next_slab_inited, 1);
	}
	return true;
}

// A record of size entries at the current offset. Under depot_lock.
struct stack_record *depot_alloc_stack(unsigned long *entries, unsigned int size, u32 hash, void **prealloc)
{
	size_t required = ALIGN(sizeof(struct stack_record) + sizeof(unsigned long) * size,
				(size_t)1 << DEPOT_STACK_ALIGN);

	if (unlikely(depot_offset + required > DEPOT_POOL_SIZE)) {
		if (unlikely(depot_index + 1 >= (int)DEPOT_MAX_POOLS)) {
			WARN_ONCE(1, "Stack depot reached limit capacity");
			return nullptr;
		}
		depot_index++;
		depot_offset = 0;
		// The slab after the new one needs memory, unless this is the last.
		if (depot_index + 1 < (int)DEPOT_MAX_POOLS)
			smp_store_release(&next_slab_inited, 0);
	}
	init_stack_slab(prealloc);
	if (stack_slabs[depot_index] == nullptr)
		return nullptr;

	struct stack_record *stack = (struct stack_record *)((char *)stack_slabs[depot_index] + depot_offset);
	stack->hash = hash;
	stack->size = size;
	stack->handle.handle = 0;
	stack->handle.slabindex = (u32)depot_index;
	stack->handle.offset = (u32)(depot_offset >> DEPOT_STACK_ALIGN);
	stack->handle.valid = 1;
	stack->handle.extra = 0;
	memcpy(stack->entries, entries, size * sizeof(unsigned long));
	depot_offset += required;
	return stack;
}

// lookup3 over the entries as 32-bit words.
u32 hash_stack(const unsigned long *entries, unsigned int size)
{
	return jhash2((const u32 *)entries, (u32)(size * sizeof(unsigned long) / sizeof(u32)), STACK_HASH_SEED);
}

// Word by word: the compiler must not turn this into a library call.
bool stackdepot_memcmp(const unsigned long *u1, const unsigned long *u2, unsigned int n)
{
	for (; n--; u1++, u2++)
		if (*u1 != *u2)
			return true;
	return false;
}

struct stack_record *find_stack(struct stack_record *bucket, const unsigned long *entries, unsigned int size,
				u32 hash)
{
	for (struct stack_record *found = bucket; found; found = found->next)
		if (found->hash == hash && found->size == size && !stackdepot_memcmp(entries, found->entries, size))
			return found;
	return nullptr;
}

depot_stack_handle_t only_extra(unsigned int extra_bits)
{
	union handle_parts retval = { 0 };
	retval.extra = extra_bits;
	return retval.handle;
}
} // namespace

extern "C" depot_stack_handle_t __stack_depot_save(unsigned long *entries, unsigned int nr_entries,
						   unsigned int extra_bits, gfp_t alloc_flags, bool can_alloc)
{
	struct stack_record *found = nullptr, **bucket;
	struct page *page = nullptr;
	void *prealloc = nullptr;

	// The frames of the interrupted context are not worth storing.
	nr_entries = filter_irq_stacks(entries, nr_entries);

	if (unlikely(nr_entries == 0) || stack_depot_disable || !stack_table)
		return only_extra(extra_bits);

	u32 hash = hash_stack(entries, nr_entries);
	bucket = &stack_table[hash & stack_hash_mask];

	// Records are written whole before their bucket head is published.
	found = find_stack(smp_load_acquire(bucket), entries, nr_entries, hash);
	if (found)
		goto exit;

	// Memory for the next slab, while allocating is still allowed.
	if (unlikely(can_alloc && !smp_load_acquire(&next_slab_inited))) {
		alloc_flags &= (GFP_ATOMIC | GFP_KERNEL);
		alloc_flags |= __GFP_NOWARN;
		page = alloc_pages(alloc_flags, DEPOT_POOL_ORDER);
		if (page)
			prealloc = page_address(page);
	}

	{
		Guard<raw_spinlock_t, IrqSave> guard(&depot_lock);

		found = find_stack(*bucket, entries, nr_entries, hash);
		if (!found) {
			struct stack_record *new_record = depot_alloc_stack(entries, nr_entries, hash, &prealloc);
			if (new_record) {
				new_record->next = *bucket;
				smp_store_release(bucket, new_record);
				found = new_record;
			}
		} else if (prealloc) {
			// Somebody stored it meanwhile; the slab may still be of use.
			WARN_ON(!init_stack_slab(&prealloc));
		}
	}


exit:
	if (prealloc)
		__free_pages(page, DEPOT_POOL_ORDER);
	if (!found)
		return only_extra(extra_bits);
	union handle_parts retval = found->handle;
	retval.extra = extra_bits;
	return retval.handle;
}

extern "C" depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries,
						 gfp_t alloc_flags)
{
	return __stack_depot_save(entries, nr_entries, 0, alloc_flags, true);
}

extern "C" unsigned int stack_depot_get_extra_bits(depot_stack_handle_t handle)
{
	union handle_parts parts = { handle };
	return parts.extra;
}

extern "C" unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries)
{
	union handle_parts parts = { handle };

	*entries = nullptr;
	if (!handle)
		return 0;

	if (parts.slabindex > (u32)READ_ONCE(depot_index)) {
		WARN(1, "slab index %d out of bounds (%d) for stack id %08x\n", parts.slabindex,
		     READ_ONCE(depot_index), handle);
		return 0;
	}
	void *slab = READ_ONCE(stack_slabs[parts.slabindex]);
	if (!slab)
		return 0;
	size_t offset = (size_t)parts.offset << DEPOT_STACK_ALIGN;
	struct stack_record *stack = (struct stack_record *)((char *)slab + offset);
	*entries = stack->entries;
	return stack->size;
}

extern "C" void stack_depot_print(depot_stack_handle_t stack)
{
	unsigned long *entries;
	unsigned int nr_entries = stack_depot_fetch(stack, &entries);

	if (nr_entries > 0)
		stack_trace_print(entries, nr_entries, 0);
}

extern "C" int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces)
{
	unsigned long *entries;
	unsigned int nr_entries = stack_depot_fetch(handle, &entries);

	return nr_entries ? stack_trace_snprint(buf, size, entries, nr_entries, spaces) : 0;
}

early_param("stack_depot_disable", disable_stack_depot);
