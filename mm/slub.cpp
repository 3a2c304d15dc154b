// Kernel object allocation.
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/spinlock.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>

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
		Guard<raw_spinlock_t, IrqSave> guard(&arena_lock);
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
	Guard<raw_spinlock_t, IrqSave> guard(&arena_lock);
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

/*
 * Object caches on the general allocator (TODO: real slabs). An object with
 * an alignment above the allocator's keeps the block it came from in the
 * word before it.
 */
namespace {
bool cache_needs_stash(const struct kmem_cache *s) { return s->align > ALIGNMENT; }
} // namespace

extern "C" struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
						 slab_flags_t flags, void (*ctor)(void *))
{
	auto *s = static_cast<struct kmem_cache *>(kzalloc(sizeof(struct kmem_cache), GFP_KERNEL));
	if (!s) {
		if (flags & SLAB_PANIC)
			panic("kmem_cache_create: Failed to create slab '%s'. Error %d\n", name, -12);
		return nullptr;
	}
	if (flags & SLAB_HWCACHE_ALIGN && align < 64)
		align = 64;
	*s = { name, size, align ? align : (unsigned int)ALIGNMENT, flags, ctor };
	return s;
}

extern "C" void kmem_cache_destroy(struct kmem_cache *s) { kfree(s); }

extern "C" void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	void *obj;
	if (cache_needs_stash(s)) {
		void *raw = __kmalloc(s->size + s->align + sizeof(void *), flags);
		if (!raw)
			return nullptr;
		uintptr_t p = ALIGN((uintptr_t)raw + sizeof(void *), (uintptr_t)s->align);
		reinterpret_cast<void **>(p)[-1] = raw;
		obj = reinterpret_cast<void *>(p);
		if (flags & __GFP_ZERO)
			memset(obj, 0, s->size);
	} else {
		obj = __kmalloc(s->size, flags);
	}
	if (obj && s->ctor)
		s->ctor(obj);
	return obj;
}

extern "C" void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc(s, flags);
}

extern "C" void kmem_cache_free(struct kmem_cache *s, void *object)
{
	if (!object)
		return;
	kfree(cache_needs_stash(s) ? reinterpret_cast<void **>(object)[-1] : object);
}
