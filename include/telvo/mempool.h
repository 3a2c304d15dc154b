#pragma once
/*
 * Memory pools: an allocator that keeps min_nr elements in reserve, so that
 * an allocation can still succeed when the underlying allocator fails.
 *
 * TODO: the out-of-line pool of the allocator work (mm/mempool), where a
 * sleeping allocation waits for an element to be returned instead of
 * failing when the reserve is empty.
 */
#include <telvo/types.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

typedef struct mempool_s {
	raw_spinlock_t lock;
	int min_nr;
	int curr_nr;
	void **elements;
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
} mempool_t;

static inline void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc((struct kmem_cache *)pool_data, gfp_mask);
}

static inline void mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free((struct kmem_cache *)pool_data, element);
}

static inline void mempool_destroy(mempool_t *pool)
{
	if (!pool)
		return;
	while (pool->curr_nr)
		pool->free(pool->elements[--pool->curr_nr], pool->pool_data);
	kfree(pool->elements);
	kfree(pool);
}

static inline mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
					void *pool_data)
{
	mempool_t *pool = (mempool_t *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	raw_spin_lock_init(&pool->lock);
	pool->min_nr = min_nr;
	pool->pool_data = pool_data;
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	pool->elements = (void **)kmalloc_array((size_t)min_nr, sizeof(void *), GFP_KERNEL);
	if (!pool->elements) {
		kfree(pool);
		return nullptr;
	}
	while (pool->curr_nr < min_nr) {
		void *element = alloc_fn(GFP_KERNEL, pool_data);
		if (!element) {
			mempool_destroy(pool);
			return nullptr;
		}
		pool->elements[pool->curr_nr++] = element;
	}
	return pool;
}

static inline mempool_t *mempool_create_slab_pool(int min_nr, struct kmem_cache *cache)
{
	return mempool_create(min_nr, mempool_alloc_slab, mempool_free_slab, cache);
}

// The allocator first, then the reserve.
static inline void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	void *element = pool->alloc(gfp_mask | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC, pool->pool_data);
	if (element)
		return element;
	Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);
	return pool->curr_nr ? pool->elements[--pool->curr_nr] : nullptr;
}

// Refills the reserve before anything goes back to the allocator.
static inline void mempool_free(void *element, mempool_t *pool)
{
	if (!element)
		return;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);
		if (pool->curr_nr < pool->min_nr) {
			pool->elements[pool->curr_nr++] = element;
			return;
		}
	}
	pool->free(element, pool->pool_data);
}
