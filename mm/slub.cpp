// Kernel object allocation.
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/spinlock.h>
#include <telvo/kernel.h>

/*
 * TODO: slab caches on top of the page allocator. Until memory management
 * exists, allocations come from a fixed arena: a first-fit list of blocks,
 * each preceded by a header holding its size, merged with its free
 * neighbours on release.
 */
namespace {
constexpr size_t ARENA_SIZE = 4 << 20;
constexpr size_t ALIGNMENT = 8;

struct block {
	size_t size; // bytes after the header
	bool free;
	block *next;
};
static_assert(sizeof(block) % ALIGNMENT == 0 || sizeof(block) < ALIGNMENT * 2);

constexpr size_t HEADER = ALIGN(sizeof(block), ALIGNMENT);

alignas(64) constinit unsigned char arena[ARENA_SIZE];
constinit block *first;
constinit raw_spinlock_t arena_lock = __RAW_SPIN_LOCK_UNLOCKED(arena_lock);

block *header_of(const void *p)
{
	return reinterpret_cast<block *>(const_cast<unsigned char *>(static_cast<const unsigned char *>(p)) - HEADER);
}

void *alloc_locked(size_t size)
{
	if (!first) {
		first = reinterpret_cast<block *>(arena);
		*first = { ARENA_SIZE - HEADER, true, nullptr };
	}
	size = ALIGN(size ? size : 1, ALIGNMENT);
	for (block *b = first; b; b = b->next) {
		if (!b->free || b->size < size)
			continue;
		if (b->size >= size + HEADER + ALIGNMENT) {
			auto *rest = reinterpret_cast<block *>(reinterpret_cast<unsigned char *>(b) + HEADER + size);
			*rest = { b->size - size - HEADER, true, b->next };
			b->size = size;
			b->next = rest;
		}
		b->free = false;
		return reinterpret_cast<unsigned char *>(b) + HEADER;
	}
	return nullptr;
}
} // namespace

extern "C" void *__kmalloc(size_t size, gfp_t flags)
{
	void *p;
	{
		RawSpinLockIrqSave guard(&arena_lock);
		p = alloc_locked(size);
	}
	if (p && (flags & __GFP_ZERO))
		memset(p, 0, size);
	return p;
}

extern "C" void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	RawSpinLockIrqSave guard(&arena_lock);
	block *b = header_of(p);
	b->free = true;
	// Merge with the following free blocks, then let a free predecessor absorb this one.
	while (b->next && b->next->free) {
		b->size += HEADER + b->next->size;
		b->next = b->next->next;
	}
	for (block *prev = first; prev && prev->next; prev = prev->next) {
		if (prev->next == b && prev->free) {
			prev->size += HEADER + b->size;
			prev->next = b->next;
			break;
		}
	}
}

extern "C" size_t ksize(const void *p)
{
	return ZERO_OR_NULL_PTR(p) ? 0 : header_of(p)->size;
}

extern "C" void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t old = ksize(p);
	if (p && old >= new_size)
		return const_cast<void *>(p);
	void *n = __kmalloc(new_size, flags & ~__GFP_ZERO);
	if (!n)
		return nullptr;
	if (!ZERO_OR_NULL_PTR(p))
		memcpy(n, p, old);
	if (flags & __GFP_ZERO)
		memset((char *)n + old, 0, new_size - old);
	kfree(p);
	return n;
}
