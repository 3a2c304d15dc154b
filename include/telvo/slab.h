#pragma once
// Kernel object allocation.
#include <telvo/types.h>
#include <telvo/gfp.h>

// Result of a zero-byte request: not NULL, but faults when used.
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

extern "C" {
// Start-up set-up of the object allocator, and whether it serves yet.
void kmem_cache_init(void);
void kmem_cache_init_late(void);
bool slab_is_available(void);
void *__kmalloc(size_t size, gfp_t flags);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *p);
size_t ksize(const void *p);
}

static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags | __GFP_ZERO); }
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __kmalloc(bytes, flags);
}
static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}
// TODO: per-node allocation; there is one memory node, so the node is only a hint.
static inline void *kmalloc_array_node(size_t n, size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc_array(n, size, flags);
}

/*
 * Object caches. TODO: slab pages, per-CPU freelists and object reuse; until
 * the slab allocator exists a cache is a record of the object size,
 * alignment and constructor, and objects come from the general allocator
 * (the constructor runs on each new object, so a freed object must be in
 * its constructed state).
 */
typedef unsigned int slab_flags_t;
#define SLAB_HWCACHE_ALIGN ((slab_flags_t)0x2000U)
#define SLAB_RECLAIM_ACCOUNT ((slab_flags_t)0x20000U)
#define SLAB_PANIC ((slab_flags_t)0x40000U)

struct list_lru;

struct kmem_cache {
	const char *name;
	unsigned int size;
	unsigned int align;
	slab_flags_t flags;
	void (*ctor)(void *object);
};

extern "C" {
struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags);
void kmem_cache_free(struct kmem_cache *s, void *object);
}

// The node is only a hint, as for kmalloc_array_node.
static inline void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kzalloc(size, flags);
}

/*
 * Large-or-virtual allocations. TODO: fall back on virtually contiguous
 * memory when the general allocator cannot serve the size, and tell the two
 * kinds apart in kvfree; until vmalloc maps pages both come from kmalloc.
 */
static inline void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc(size, flags);
}
static inline void *kvzalloc_node(size_t size, gfp_t flags, int node)
{
	return kvmalloc_node(size, flags | __GFP_ZERO, node);
}
static inline void kvfree(const void *p) { kfree(p); }
