/*
 * Pools of preallocated scatterlist chunks for chained tables built where
 * nothing may sleep (the block layer's submission path): each pool keeps
 * two chunks in reserve.
 */
#include <telvo/init.h>
#include <telvo/scatterlist.h>
#include <telvo/mempool.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/bug.h>

namespace {

constexpr int SG_MEMPOOL_NR = 5;
constexpr int SG_MEMPOOL_SIZE = 2;

struct sg_pool {
	unsigned int size;
	const char *name;
	struct kmem_cache *slab;
	mempool_t *pool;
};

constinit struct sg_pool sg_pools[SG_MEMPOOL_NR] = {
	{ 8, "sgpool-8", nullptr, nullptr },	 { 16, "sgpool-16", nullptr, nullptr },
	{ 32, "sgpool-32", nullptr, nullptr },	 { 64, "sgpool-64", nullptr, nullptr },
	{ 128, "sgpool-128", nullptr, nullptr },
};
static_assert(SG_CHUNK_SIZE == 128, "the largest pool holds one chunk");

// The smallest pool whose chunks hold nents entries.
unsigned int sg_pool_index(unsigned int nents)
{
	BUG_ON(nents > SG_CHUNK_SIZE);
	if (nents <= 8)
		return 0;
	unsigned int order = 0;
	while ((1u << order) < nents)
		order++;
	return order - 3;
}

void sg_pools_destroy()
{
	for (auto &sgp : sg_pools) {
		mempool_destroy(sgp.pool);
		kmem_cache_destroy(sgp.slab);
		sgp.pool = nullptr;
		sgp.slab = nullptr;
	}
}

} // namespace

extern "C" {

int sg_pool_init(void)
{
	for (auto &sgp : sg_pools) {
		sgp.slab = kmem_cache_create(sgp.name, sgp.size * (unsigned int)sizeof(struct scatterlist), 0,
					     SLAB_HWCACHE_ALIGN, nullptr);
		if (!sgp.slab) {
			printk(KERN_ERR "SG_POOL: can't init sg slab %s\n", sgp.name);
			goto cleanup;
		}
		sgp.pool = mempool_create_slab_pool(SG_MEMPOOL_SIZE, sgp.slab);
		if (!sgp.pool) {
			printk(KERN_ERR "SG_POOL: can't init sg mempool %s\n", sgp.name);
			goto cleanup;
		}
	}
	return 0;

cleanup:
	sg_pools_destroy();
	return -ENOMEM;
}

struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp_mask)
{
	return (struct scatterlist *)mempool_alloc(sg_pools[sg_pool_index(nents)].pool, gfp_mask);
}

void sg_pool_free(struct scatterlist *sgl, unsigned int nents)
{
	mempool_free(sgl, sg_pools[sg_pool_index(nents)].pool);
}

void sg_free_table_chained(struct sg_table *table, unsigned int nents_first_chunk)
{
	// The caller's chunk alone: nothing was taken from a pool.
	if (table->orig_nents <= nents_first_chunk)
		return;
	if (nents_first_chunk == 1)
		nents_first_chunk = 0;
	__sg_free_table(table, SG_CHUNK_SIZE, nents_first_chunk, sg_pool_free, table->orig_nents);
}

int sg_alloc_table_chained(struct sg_table *table, int nents, struct scatterlist *first_chunk,
			   unsigned int nents_first_chunk)
{
	BUG_ON(!nents);

	if (first_chunk && nents_first_chunk && (unsigned int)nents <= nents_first_chunk) {
		table->nents = table->orig_nents = (unsigned int)nents;
		table->sgl = first_chunk;
		sg_init_table(table->sgl, (unsigned int)nents);
		return 0;
	}

	// A one-entry caller chunk could hold only the chain entry.
	if (nents_first_chunk <= 1) {
		first_chunk = nullptr;
		nents_first_chunk = 0;
	}

	int ret = __sg_alloc_table(table, (unsigned int)nents, SG_CHUNK_SIZE, first_chunk, nents_first_chunk,
				   GFP_ATOMIC, sg_pool_alloc);
	if (unlikely(ret))
		sg_free_table_chained(table, nents_first_chunk);
	return ret;
}

} // extern "C"
subsys_initcall(sg_pool_init);
