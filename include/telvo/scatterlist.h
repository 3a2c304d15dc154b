#pragma once
/*
 * Scatter-gather lists: a buffer described as (page, offset, length)
 * pieces. Lists longer than one allocation are chunks linked by chain
 * entries; the last data entry carries the end mark.
 */
#include <telvo/types.h>
#include <telvo/kernel.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/highmem.h>

struct scatterlist {
	// The page, with the chain mark in bit 0 and the end mark in bit 1.
	unsigned long page_link;
	unsigned int offset;
	unsigned int length;
	// Filled by the DMA layer when the list is mapped.
	dma_addr_t dma_address;
	unsigned int dma_length;
};

// A chunk of this many entries is exactly one page.
#define SG_MAX_SINGLE_ALLOC 128u
static_assert(sizeof(struct scatterlist) * SG_MAX_SINGLE_ALLOC == 4096, "a full chunk must fill one page");

#define SG_CHAIN 0x01UL
#define SG_END 0x02UL
#define SG_PAGE_LINK_MASK (SG_CHAIN | SG_END)

struct sg_table {
	struct scatterlist *sgl;
	// Entries in use; the DMA layer stores the mapped count here.
	unsigned int nents;
	// Data entries allocated (chain entries not counted).
	unsigned int orig_nents;
};

// A table built by several appends.
struct sg_append_table {
	struct sg_table sgt;
	// The last entry filled so far.
	struct scatterlist *prv;
	unsigned int total_nents;
};

// TODO: the DMA mapping layer fills these; until it exists nothing maps.
#define sg_dma_address(sg) ((sg)->dma_address)
#define sg_dma_len(sg) ((sg)->dma_length)

static inline bool sg_is_chain(const struct scatterlist *sg) { return sg->page_link & SG_CHAIN; }
static inline bool sg_is_last(const struct scatterlist *sg) { return sg->page_link & SG_END; }
static inline struct scatterlist *sg_chain_ptr(const struct scatterlist *sg)
{
	return (struct scatterlist *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}
static inline struct page *sg_page(const struct scatterlist *sg)
{
	return (struct page *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}

// Setting the page keeps the marks.
static inline void sg_assign_page(struct scatterlist *sg, struct page *page)
{
	sg->page_link = (sg->page_link & SG_PAGE_LINK_MASK) | (unsigned long)page;
}
static inline void sg_set_page(struct scatterlist *sg, struct page *page, unsigned int len, unsigned int offset)
{
	sg_assign_page(sg, page);
	sg->offset = offset;
	sg->length = len;
}
// buf must lie in the linear map.
static inline void sg_set_buf(struct scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_set_page(sg, virt_to_page(buf), buflen, (unsigned int)((unsigned long)buf & ~PAGE_MASK));
}

static inline void sg_mark_end(struct scatterlist *sg)
{
	sg->page_link |= SG_END;
	sg->page_link &= ~SG_CHAIN;
}
static inline void sg_unmark_end(struct scatterlist *sg) { sg->page_link &= ~SG_END; }

// Turns chain_sg into a link to the chunk starting at sgl.
static inline void __sg_chain(struct scatterlist *chain_sg, struct scatterlist *sgl)
{
	chain_sg->offset = 0;
	chain_sg->length = 0;
	chain_sg->page_link = ((unsigned long)sgl | SG_CHAIN) & ~SG_END;
}
// The last of prv's prv_nents entries becomes the link to sgl.
static inline void sg_chain(struct scatterlist *prv, unsigned int prv_nents, struct scatterlist *sgl)
{
	__sg_chain(&prv[prv_nents - 1], sgl);
}

static inline dma_addr_t sg_phys(const struct scatterlist *sg) { return page_to_phys(sg_page(sg)) + sg->offset; }
static inline void *sg_virt(const struct scatterlist *sg) { return (char *)page_address(sg_page(sg)) + sg->offset; }

// Page-by-page cursor over a list.
struct sg_page_iter {
	struct scatterlist *sg;
	// Page of the current step, counted from the page the entry starts in.
	unsigned int sg_pgoffset;
	unsigned int __nents;
	int __pg_advance;
};

// The same cursor over the mapped (bus) side.
struct sg_dma_page_iter {
	struct sg_page_iter base;
};

#define SG_MITER_ATOMIC (1u << 0)  // short-lived local mapping, usable in atomic context
#define SG_MITER_TO_SG (1u << 1)   // the user writes to the list
#define SG_MITER_FROM_SG (1u << 2) // the user reads from the list

// Maps one page-sized piece of a list at a time.
struct sg_mapping_iter {
	struct page *page;
	void *addr;
	size_t length;
	// Bytes the user took of this piece, 0 to length.
	size_t consumed;
	struct sg_page_iter piter;
	unsigned int __offset;
	unsigned int __remaining;
	unsigned int __flags;
};

typedef struct scatterlist *(sg_alloc_fn)(unsigned int nents, gfp_t gfp_mask);
typedef void(sg_free_fn)(struct scatterlist *sgl, unsigned int nents);

extern "C" {
void sg_init_table(struct scatterlist *sgl, unsigned int nents);
void sg_init_one(struct scatterlist *sg, const void *buf, unsigned int buflen);
struct scatterlist *sg_next(struct scatterlist *sg);
int sg_nents(struct scatterlist *sg);
int sg_nents_for_len(struct scatterlist *sg, u64 len);
struct scatterlist *sg_last(struct scatterlist *sgl, unsigned int nents);

[[nodiscard]] int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents,
				   struct scatterlist *first_chunk, unsigned int nents_first_chunk, gfp_t gfp_mask,
				   sg_alloc_fn *alloc_fn);
[[nodiscard]] int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask);
void __sg_free_table(struct sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn *free_fn, unsigned int num_ents);
void sg_free_table(struct sg_table *table);
void sg_free_append_table(struct sg_append_table *table);
[[nodiscard]] int sg_alloc_append_table_from_pages(struct sg_append_table *sgt_append, struct page **pages,
						   unsigned int n_pages, unsigned int offset, unsigned long size,
						   unsigned int max_segment, unsigned int left_pages, gfp_t gfp_mask);
[[nodiscard]] int sg_alloc_table_from_pages_segment(struct sg_table *sgt, struct page **pages, unsigned int n_pages,
						    unsigned int offset, unsigned long size, unsigned int max_segment,
						    gfp_t gfp_mask);

void __sg_page_iter_start(struct sg_page_iter *piter, struct scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset);
bool __sg_page_iter_next(struct sg_page_iter *piter);
bool __sg_page_iter_dma_next(struct sg_dma_page_iter *dma_iter);

void sg_miter_start(struct sg_mapping_iter *miter, struct scatterlist *sgl, unsigned int nents, unsigned int flags);
bool sg_miter_skip(struct sg_mapping_iter *miter, size_t offset);
bool sg_miter_next(struct sg_mapping_iter *miter);
void sg_miter_stop(struct sg_mapping_iter *miter);

size_t sg_copy_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, size_t skip,
		      bool to_buffer);
size_t sg_copy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen);
size_t sg_copy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
size_t sg_pcopy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen,
			    size_t skip);
size_t sg_pcopy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, size_t skip);
size_t sg_zero_buffer(struct scatterlist *sgl, unsigned int nents, size_t buflen, size_t skip);

struct scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
				    unsigned int *nent_p);
struct scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p);
void sgl_free_n_order(struct scatterlist *sgl, unsigned int nents, unsigned int order);
void sgl_free_order(struct scatterlist *sgl, unsigned int order);
void sgl_free(struct scatterlist *sgl);

[[nodiscard]] int sg_split(struct scatterlist *in, int in_mapped_nents, size_t skip, int nb_splits,
			   const size_t *split_sizes, struct scatterlist **out, int *out_mapped_nents, gfp_t gfp_mask);

// Chunks from the pools of preallocated entries (lib/sg_pool.cpp).
#define SG_CHUNK_SIZE 128u
int sg_pool_init(void);
struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp_mask);
void sg_pool_free(struct scatterlist *sgl, unsigned int nents);
[[nodiscard]] int sg_alloc_table_chained(struct sg_table *table, int nents, struct scatterlist *first_chunk,
					 unsigned int nents_first_chunk);
void sg_free_table_chained(struct sg_table *table, unsigned int nents_first_chunk);
}

static inline struct page *sg_page_iter_page(const struct sg_page_iter *piter)
{
	return sg_page(piter->sg) + piter->sg_pgoffset;
}
static inline dma_addr_t sg_page_iter_dma_address(const struct sg_dma_page_iter *dma_iter)
{
	return sg_dma_address(dma_iter->base.sg) + ((dma_addr_t)dma_iter->base.sg_pgoffset << PAGE_SHIFT);
}

#define for_each_sg(sglist, sg, nr, __i) for (__i = 0, sg = (sglist); __i < (nr); __i++, sg = sg_next(sg))
#define for_each_sgtable_sg(sgt, sg, i) for_each_sg((sgt)->sgl, sg, (sgt)->orig_nents, i)
#define for_each_sg_page(sglist, piter, nents, pgoffset)                  \
	for (__sg_page_iter_start((piter), (sglist), (nents), (pgoffset)); \
	     __sg_page_iter_next(piter);)
#define for_each_sg_dma_page(sglist, dma_iter, dma_nents, pgoffset)                \
	for (__sg_page_iter_start(&(dma_iter)->base, (sglist), (dma_nents), (pgoffset)); \
	     __sg_page_iter_dma_next(dma_iter);)
