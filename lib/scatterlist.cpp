/*
 * Scatter-gather lists: chained tables, the page-array builder, page and
 * mapping iterators, copies and splitting.
 */
#include <telvo/scatterlist.h>
#include <telvo/highmem.h>
#include <telvo/preempt.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/bug.h>

namespace {

// Pieces never span more than a page past their offset's page, but offset
// plus length may not fit 32 bits.
unsigned int sg_page_count(const struct scatterlist *sg)
{
	return (unsigned int)DIV_ROUND_UP((u64)sg->offset + sg->length, PAGE_SIZE);
}

unsigned int sg_dma_page_count(const struct scatterlist *sg)
{
	return (unsigned int)DIV_ROUND_UP((u64)sg->offset + sg_dma_len(sg), PAGE_SIZE);
}

// One page further, moving to the next entry (by the given page count of
// an entry) when the current one is done.
bool page_iter_step(struct sg_page_iter *piter, unsigned int (*pages)(const struct scatterlist *))
{
	if (!piter->__nents || !piter->sg)
		return false;

	piter->sg_pgoffset += piter->__pg_advance;
	piter->__pg_advance = 1;

	while (piter->sg_pgoffset >= pages(piter->sg)) {
		piter->sg_pgoffset -= pages(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->__nents || !piter->sg)
			return false;
	}
	return true;
}

// A full chunk is one page and needs no allocator metadata; smaller ones
// come from kmalloc.
// TODO: __get_free_page/free_page once the page allocator offers them.
struct scatterlist *sg_kmalloc(unsigned int nents, gfp_t gfp_mask)
{
	if (nents == SG_MAX_SINGLE_ALLOC) {
		struct page *page = alloc_page(gfp_mask);
		return page ? (struct scatterlist *)page_address(page) : nullptr;
	}
	return (struct scatterlist *)kmalloc_array(nents, sizeof(struct scatterlist), gfp_mask);
}

void sg_kfree(struct scatterlist *sg, unsigned int nents)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		__free_page(virt_to_page(sg));
	else
		kfree(sg);
}

bool pages_are_mergeable(const struct page *a, const struct page *b) { return page_to_pfn(b) + 1 == page_to_pfn(a); }

// Where the next chunk of pages goes: the entry after cur, unless that is
// the end-marked last of its chunk and more than one entry is still to come
// (it then becomes the link to a new chunk sized by the hint).
struct scatterlist *get_next_sg(struct sg_append_table *table, struct scatterlist *cur, unsigned long needed,
				gfp_t gfp_mask)
{
	struct scatterlist *next_sg = nullptr;

	if (cur) {
		next_sg = sg_next(cur);
		if (!sg_is_last(next_sg) || needed == 1)
			return next_sg;
	}

	unsigned int alloc_size = (unsigned int)min<unsigned long>(needed, SG_MAX_SINGLE_ALLOC);
	struct scatterlist *new_sg = sg_kmalloc(alloc_size, gfp_mask);
	if (!new_sg)
		return (struct scatterlist *)ERR_PTR(-ENOMEM);
	sg_init_table(new_sg, alloc_size);
	if (cur) {
		table->total_nents += alloc_size - 1;
		__sg_chain(next_sg, new_sg);
	} else {
		table->sgt.sgl = new_sg;
		table->total_nents = alloc_size;
	}
	return new_sg;
}

// Pages from pages[from] on that continue a physically contiguous run of
// at most max_segment bytes.
unsigned int chunk_end(struct page **pages, unsigned int from, unsigned int n_pages, unsigned int max_segment)
{
	unsigned int seg_len = 0, j;

	for (j = from + 1; j < n_pages; j++) {
		seg_len += PAGE_SIZE;
		if (seg_len >= max_segment || !pages_are_mergeable(pages[j], pages[j - 1]))
			break;
	}
	return j;
}

// TODO: kmap_atomic with page faults disabled, once the fault handler keeps
// a per-task disable count; the local mapping already pins the CPU.
void *sg_kmap_atomic(struct page *page)
{
	migrate_disable();
	return kmap_local_page(page);
}

void sg_kunmap_atomic(void *addr)
{
	kunmap_local(addr);
	migrate_enable();
}

void *sg_kmap(struct page *page) { return kmap(page); }

bool sg_miter_get_next_page(struct sg_mapping_iter *miter)
{
	if (!miter->__remaining) {
		if (!__sg_page_iter_next(&miter->piter))
			return false;
		struct scatterlist *sg = miter->piter.sg;
		// The entry's offset may point into a later page of its run.
		miter->__offset = miter->piter.sg_pgoffset ? 0 : sg->offset;
		miter->piter.sg_pgoffset += miter->__offset >> PAGE_SHIFT;
		miter->__offset &= PAGE_SIZE - 1;
		u64 left = (u64)sg->offset + sg->length - ((u64)miter->piter.sg_pgoffset << PAGE_SHIFT) -
			   miter->__offset;
		miter->__remaining = (unsigned int)min<u64>(left, PAGE_SIZE - miter->__offset);
	}
	return true;
}

// Hands buflen bytes of the list from byte skip on to fn, mapped atomically
// one piece at a time; returns the bytes handed over (0 when the list ends
// before skip).
template <typename Fn>
size_t for_each_piece(struct scatterlist *sgl, unsigned int nents, size_t buflen, size_t skip, unsigned int dir,
		      Fn fn)
{
	struct sg_mapping_iter miter;
	size_t done = 0;

	sg_miter_start(&miter, sgl, nents, SG_MITER_ATOMIC | dir);
	if (!sg_miter_skip(&miter, skip))
		return 0;

	while (done < buflen && sg_miter_next(&miter)) {
		size_t len = min(miter.length, buflen - done);

		fn(miter.addr, done, len);
		done += len;
		miter.consumed = len;
	}
	sg_miter_stop(&miter);
	return done;
}

struct sg_splitter {
	struct scatterlist *in_sg0;
	int nents;
	size_t skip_sg0;
	unsigned int length_last_sg;
	struct scatterlist *out_sg;
};

// Which input entries each part covers, over the CPU side or the mapped
// side. Sizes are all non-zero. The walk ends as soon as the last part is
// complete: entries after it belong to no part.
int sg_calculate_split(struct scatterlist *in, int nents, int nb_splits, size_t skip, const size_t *sizes,
		       struct sg_splitter *splitters, bool mapped)
{
	size_t size = sizes[0], len;
	struct sg_splitter *curr = splitters;
	struct scatterlist *sg;
	int i, parts_left = nb_splits - 1;

	for (i = 0; i < nb_splits; i++) {
		splitters[i].in_sg0 = nullptr;
		splitters[i].nents = 0;
	}

	for_each_sg(in, sg, nents, i) {
		unsigned int sglen = mapped ? sg_dma_len(sg) : sg->length;

		if (skip > sglen) {
			skip -= sglen;
			continue;
		}

		len = min<size_t>(size, sglen - skip);
		if (!curr->in_sg0) {
			curr->in_sg0 = sg;
			curr->skip_sg0 = skip;
		}
		size -= len;
		curr->nents++;
		curr->length_last_sg = (unsigned int)len;

		// Further parts that start inside this entry.
		while (!size && skip + len < sglen && parts_left > 0) {
			parts_left--;
			curr++;
			size = *(++sizes);
			skip += len;
			len = min<size_t>(size, sglen - skip);

			curr->in_sg0 = sg;
			curr->skip_sg0 = skip;
			curr->nents = 1;
			curr->length_last_sg = (unsigned int)len;
			size -= len;
		}
		skip = 0;

		if (!size) {
			if (!parts_left)
				break;
			parts_left--;
			curr++;
			size = *(++sizes);
		}
	}

	return (size || !splitters[0].in_sg0) ? -EINVAL : 0;
}

void sg_split_phys(struct sg_splitter *splitters, int nb_splits)
{
	for (int i = 0; i < nb_splits; i++) {
		struct sg_splitter *split = &splitters[i];
		struct scatterlist *in_sg = split->in_sg0, *out_sg = split->out_sg;

		for (int j = 0; j < split->nents; j++, out_sg++) {
			*out_sg = *in_sg;
			sg_unmark_end(out_sg);
			// Later entries keep their own offset: it says where their
			// bytes are in their page.
			if (!j) {
				out_sg->offset += (unsigned int)split->skip_sg0;
				out_sg->length -= (unsigned int)split->skip_sg0;
			}
			sg_dma_address(out_sg) = 0;
			sg_dma_len(out_sg) = 0;
			in_sg = sg_next(in_sg);
		}
		out_sg[-1].length = split->length_last_sg;
		sg_mark_end(out_sg - 1);
	}
}

void sg_split_mapped(struct sg_splitter *splitters, int nb_splits)
{
	for (int i = 0; i < nb_splits; i++) {
		struct sg_splitter *split = &splitters[i];
		struct scatterlist *in_sg = split->in_sg0, *out_sg = split->out_sg;

		for (int j = 0; j < split->nents; j++, out_sg++) {
			sg_dma_address(out_sg) = sg_dma_address(in_sg);
			sg_dma_len(out_sg) = sg_dma_len(in_sg);
			if (!j) {
				sg_dma_address(out_sg) += split->skip_sg0;
				sg_dma_len(out_sg) -= (unsigned int)split->skip_sg0;
			}
			in_sg = sg_next(in_sg);
		}
		sg_dma_len(--out_sg) = split->length_last_sg;
	}
}

} // namespace

extern "C" {

void sg_init_table(struct scatterlist *sgl, unsigned int nents)
{
	if (!nents)
		return;
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void sg_init_one(struct scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_buf(sg, buf, buflen);
}

struct scatterlist *sg_next(struct scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (unlikely(sg_is_chain(sg)))
		sg = sg_chain_ptr(sg);
	return sg;
}

int sg_nents(struct scatterlist *sg)
{
	int nents;

	for (nents = 0; sg; sg = sg_next(sg))
		nents++;
	return nents;
}

int sg_nents_for_len(struct scatterlist *sg, u64 len)
{
	u64 total = 0;
	int nents = 0;

	if (!len)
		return 0;
	for (; sg; sg = sg_next(sg)) {
		nents++;
		total += sg->length;
		if (total >= len)
			return nents;
	}
	return -EINVAL;
}

struct scatterlist *sg_last(struct scatterlist *sgl, unsigned int nents)
{
	struct scatterlist *sg, *ret = nullptr;
	unsigned int i;

	for_each_sg(sgl, sg, nents, i)
		ret = sg;
	BUG_ON(!ret || !sg_is_last(ret));
	return ret;
}

int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents,
		     struct scatterlist *first_chunk, unsigned int nents_first_chunk, gfp_t gfp_mask,
		     sg_alloc_fn *alloc_fn)
{
	struct scatterlist *prv = nullptr;
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	unsigned int prv_max_ents = 0, left = nents;

	memset(table, 0, sizeof(*table));
	if (nents == 0)
		return -EINVAL;

	do {
		unsigned int sg_size, alloc_size = left;
		struct scatterlist *sg;

		// A chunk that cannot hold the rest gives its last entry to the chain.
		if (alloc_size > curr_max_ents) {
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		left -= sg_size;

		if (first_chunk) {
			sg = first_chunk;
			first_chunk = nullptr;
		} else {
			sg = alloc_fn(alloc_size, gfp_mask);
		}
		if (unlikely(!sg)) {
			// Count the reserved chain slot so that freeing releases the
			// previous chunk with its full size.
			if (prv)
				table->nents = ++table->orig_nents;
			return -ENOMEM;
		}

		sg_init_table(sg, alloc_size);
		table->nents = table->orig_nents += sg_size;
		if (prv)
			sg_chain(prv, prv_max_ents, sg);
		else
			table->sgl = sg;
		if (!left)
			sg_mark_end(&sg[sg_size - 1]);

		prv = sg;
		prv_max_ents = curr_max_ents;
		curr_max_ents = max_ents;
	} while (left);

	return 0;
}

void __sg_free_table(struct sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn *free_fn, unsigned int num_ents)
{
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	struct scatterlist *sgl = table->sgl;

	if (unlikely(!sgl))
		return;

	while (num_ents) {
		unsigned int alloc_size = num_ents, sg_size;
		struct scatterlist *next;

		if (alloc_size > curr_max_ents) {
			next = sg_chain_ptr(&sgl[curr_max_ents - 1]);
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
			next = nullptr;
		}

		num_ents -= sg_size;
		// The caller's first chunk stays with the caller.
		if (nents_first_chunk)
			nents_first_chunk = 0;
		else
			free_fn(sgl, alloc_size);
		sgl = next;
		curr_max_ents = max_ents;
	}

	table->sgl = nullptr;
}

void sg_free_table(struct sg_table *table)
{
	__sg_free_table(table, SG_MAX_SINGLE_ALLOC, 0, sg_kfree, table->orig_nents);
}

void sg_free_append_table(struct sg_append_table *table)
{
	__sg_free_table(&table->sgt, SG_MAX_SINGLE_ALLOC, 0, sg_kfree, table->total_nents);
}

int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, nullptr, 0, gfp_mask, sg_kmalloc);
	if (unlikely(ret))
		sg_free_table(table);
	return ret;
}

int sg_alloc_append_table_from_pages(struct sg_append_table *sgt_append, struct page **pages, unsigned int n_pages,
				     unsigned int offset, unsigned long size, unsigned int max_segment,
				     unsigned int left_pages, gfp_t gfp_mask)
{
	struct scatterlist *s = sgt_append->prv;
	unsigned int chunks, cur_page, added_nents = 0, prv_len = 0;

	max_segment = ALIGN_DOWN(max_segment, (unsigned int)PAGE_SIZE);
	if (WARN_ON(max_segment < PAGE_SIZE))
		return -EINVAL;

	if (s) {
		if (WARN_ON(offset))
			return -EINVAL;

		// Merge pages that continue the last entry. Only an entry that
		// ends on a page boundary can be continued by whole pages.
		prv_len = s->length;
		u64 end = (u64)page_to_phys(sg_page(s)) + s->offset + s->length;
		if (n_pages && !(end & (PAGE_SIZE - 1)) && page_to_pfn(pages[0]) == (unsigned long)(end >> PAGE_SHIFT)) {
			while (n_pages && size && s->length + PAGE_SIZE <= max_segment &&
			       (s->length == prv_len || pages_are_mergeable(pages[0], pages[-1]))) {
				unsigned int len = (unsigned int)min<unsigned long>(size, PAGE_SIZE);

				s->length += len;
				size -= len;
				pages++;
				n_pages--;
				if (len < PAGE_SIZE)
					break;
			}
		}
		if (!n_pages)
			goto out;
	} else if (!n_pages) {
		return -EINVAL;
	}

	// Count the physically contiguous runs.
	chunks = 1;
	for (unsigned int i = 1, seg_len = 0; i < n_pages; i++) {
		seg_len += PAGE_SIZE;
		if (seg_len >= max_segment || !pages_are_mergeable(pages[i], pages[i - 1])) {
			chunks++;
			seg_len = 0;
		}
	}

	cur_page = 0;
	for (unsigned int i = 0; i < chunks; i++) {
		unsigned int j = chunk_end(pages, cur_page, n_pages, max_segment);

		// The hint is how many entries may still be needed.
		s = get_next_sg(sgt_append, s, chunks - i + left_pages, gfp_mask);
		if (IS_ERR(s)) {
			if (sgt_append->prv)
				sgt_append->prv->length = prv_len;
			return (int)PTR_ERR(s);
		}
		unsigned long chunk_size = ((unsigned long)(j - cur_page) << PAGE_SHIFT) - offset;
		sg_set_page(s, pages[cur_page], (unsigned int)min(size, chunk_size), offset);
		added_nents++;
		size -= min(size, chunk_size);
		offset = 0;
		cur_page = j;
	}
	sgt_append->sgt.nents += added_nents;
	sgt_append->sgt.orig_nents = sgt_append->sgt.nents;
	sgt_append->prv = s;
out:
	if (!left_pages)
		sg_mark_end(s);
	return 0;
}

int sg_alloc_table_from_pages_segment(struct sg_table *sgt, struct page **pages, unsigned int n_pages,
				      unsigned int offset, unsigned long size, unsigned int max_segment, gfp_t gfp_mask)
{
	struct sg_append_table append = {};

	int err = sg_alloc_append_table_from_pages(&append, pages, n_pages, offset, size, max_segment, 0, gfp_mask);
	if (err) {
		sg_free_append_table(&append);
		return err;
	}
	memcpy(sgt, &append.sgt, sizeof(*sgt));
	WARN_ON(append.total_nents != sgt->orig_nents);
	return 0;
}

void __sg_page_iter_start(struct sg_page_iter *piter, struct scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset)
{
	piter->__pg_advance = 0;
	piter->__nents = nents;
	piter->sg = sglist;
	piter->sg_pgoffset = (unsigned int)pgoffset;
}

bool __sg_page_iter_next(struct sg_page_iter *piter) { return page_iter_step(piter, sg_page_count); }

bool __sg_page_iter_dma_next(struct sg_dma_page_iter *dma_iter)
{
	return page_iter_step(&dma_iter->base, sg_dma_page_count);
}

void sg_miter_start(struct sg_mapping_iter *miter, struct scatterlist *sgl, unsigned int nents, unsigned int flags)
{
	memset(miter, 0, sizeof(*miter));
	__sg_page_iter_start(&miter->piter, sgl, nents, 0);
	WARN_ON(!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)));
	miter->__flags = flags;
}

bool sg_miter_skip(struct sg_mapping_iter *miter, size_t offset)
{
	sg_miter_stop(miter);

	while (offset) {
		if (!sg_miter_get_next_page(miter))
			return false;
		unsigned int consumed = (unsigned int)min<size_t>(offset, miter->__remaining);
		miter->__offset += consumed;
		miter->__remaining -= consumed;
		offset -= consumed;
	}
	return true;
}

bool sg_miter_next(struct sg_mapping_iter *miter)
{
	sg_miter_stop(miter);

	if (!sg_miter_get_next_page(miter))
		return false;

	miter->page = sg_page_iter_page(&miter->piter);
	miter->consumed = miter->length = miter->__remaining;
	void *base = (miter->__flags & SG_MITER_ATOMIC) ? sg_kmap_atomic(miter->page) : sg_kmap(miter->page);
	miter->addr = (char *)base + miter->__offset;
	return true;
}

void sg_miter_stop(struct sg_mapping_iter *miter)
{
	// More than the piece holds would move the cursor past its page.
	if (WARN_ON(miter->consumed > miter->length))
		miter->consumed = miter->length;

	if (miter->addr) {
		miter->__offset += (unsigned int)miter->consumed;
		miter->__remaining -= (unsigned int)miter->consumed;

		if (miter->__flags & SG_MITER_TO_SG)
			flush_dcache_page(miter->page);

		if (miter->__flags & SG_MITER_ATOMIC)
			sg_kunmap_atomic(miter->addr);
		else
			kunmap(miter->page);

		miter->page = nullptr;
		miter->addr = nullptr;
		miter->length = 0;
		miter->consumed = 0;
	}
}

size_t sg_copy_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, size_t skip,
		      bool to_buffer)
{
	return for_each_piece(sgl, nents, buflen, skip, to_buffer ? SG_MITER_FROM_SG : SG_MITER_TO_SG,
			      [&](void *piece, size_t done, size_t len) {
				      if (to_buffer)
					      memcpy((char *)buf + done, piece, len);
				      else
					      memcpy(piece, (const char *)buf + done, len);
			      });
}

size_t sg_copy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, const_cast<void *>(buf), buflen, 0, false);
}

size_t sg_copy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, 0, true);
}

size_t sg_pcopy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen,
			    size_t skip)
{
	return sg_copy_buffer(sgl, nents, const_cast<void *>(buf), buflen, skip, false);
}

size_t sg_pcopy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, size_t skip)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, skip, true);
}

size_t sg_zero_buffer(struct scatterlist *sgl, unsigned int nents, size_t buflen, size_t skip)
{
	return for_each_piece(sgl, nents, buflen, skip, SG_MITER_TO_SG,
			      [](void *piece, size_t done, size_t len) { memset(piece, 0, len); });
}

struct scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
				    unsigned int *nent_p)
{
	// Lengths are 32-bit quantities: a block or a total past that is refused.
	if (PAGE_SHIFT + order >= 32)
		return nullptr;
	unsigned long long block = PAGE_SIZE << order;
	unsigned long long n = length / block + (length % block != 0);
	if (n > U32_MAX / block)
		return nullptr;

	unsigned int nent = (unsigned int)n, nalloc = nent + (chainable ? 1 : 0);
	// An empty list has no entry to carry the end mark.
	if (!nalloc)
		return nullptr;

	struct scatterlist *sgl =
		(struct scatterlist *)kmalloc_array(nalloc, sizeof(struct scatterlist), gfp & ~GFP_DMA);
	if (!sgl)
		return nullptr;
	sg_init_table(sgl, nalloc);

	struct scatterlist *sg = sgl;
	while (length) {
		unsigned int elem_len = (unsigned int)min<unsigned long long>(length, block);
		struct page *page = alloc_pages(gfp, order);

		if (!page) {
			sgl_free_order(sgl, order);
			return nullptr;
		}
		sg_set_page(sg, page, elem_len, 0);
		length -= elem_len;
		sg = sg_next(sg);
	}
	if (nent_p)
		*nent_p = nent;
	return sgl;
}

struct scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p)
{
	return sgl_alloc_order(length, 0, false, gfp, nent_p);
}

void sgl_free_n_order(struct scatterlist *sgl, unsigned int nents, unsigned int order)
{
	struct scatterlist *sg;
	unsigned int i;

	for_each_sg(sgl, sg, nents, i) {
		if (!sg)
			break;
		struct page *page = sg_page(sg);
		if (page)
			__free_pages(page, order);
	}
	kfree(sgl);
}

void sgl_free_order(struct scatterlist *sgl, unsigned int order) { sgl_free_n_order(sgl, INT_MAX, order); }

void sgl_free(struct scatterlist *sgl) { sgl_free_order(sgl, 0); }

int sg_split(struct scatterlist *in, int in_mapped_nents, size_t skip, int nb_splits, const size_t *split_sizes,
	     struct scatterlist **out, int *out_mapped_nents, gfp_t gfp_mask)
{
	int i, ret;

	// An empty part would be a list without entries.
	if (nb_splits <= 0)
		return -EINVAL;
	for (i = 0; i < nb_splits; i++)
		if (!split_sizes[i])
			return -EINVAL;

	struct sg_splitter *splitters =
		(struct sg_splitter *)kcalloc((size_t)nb_splits, sizeof(*splitters), gfp_mask);
	if (!splitters)
		return -ENOMEM;

	ret = sg_calculate_split(in, sg_nents(in), nb_splits, skip, split_sizes, splitters, false);
	if (ret < 0)
		goto out;

	ret = -ENOMEM;
	for (i = 0; i < nb_splits; i++) {
		splitters[i].out_sg = (struct scatterlist *)kmalloc_array((size_t)splitters[i].nents,
									  sizeof(struct scatterlist), gfp_mask);
		if (!splitters[i].out_sg)
			goto err;
	}

	// The mapped computation reuses the records the CPU-side copy reads.
	sg_split_phys(splitters, nb_splits);

	if (in_mapped_nents) {
		int *cpu_nents = (int *)kmalloc_array((size_t)nb_splits, sizeof(int), gfp_mask);
		if (!cpu_nents)
			goto err;
		for (i = 0; i < nb_splits; i++)
			cpu_nents[i] = splitters[i].nents;
		ret = sg_calculate_split(in, in_mapped_nents, nb_splits, skip, split_sizes, splitters, true);
		// The mapped parts live in the arrays sized for the CPU-side
		// parts; a part that needs more mapped entries is not supported.
		for (i = 0; !ret && i < nb_splits; i++)
			if (splitters[i].nents > cpu_nents[i])
				ret = -EINVAL;
		kfree(cpu_nents);
		if (ret < 0)
			goto err;
		sg_split_mapped(splitters, nb_splits);
	}

	for (i = 0; i < nb_splits; i++) {
		out[i] = splitters[i].out_sg;
		if (out_mapped_nents)
			out_mapped_nents[i] = splitters[i].nents;
	}
	kfree(splitters);
	return 0;

err:
	for (i = 0; i < nb_splits; i++)
		kfree(splitters[i].out_sg);
out:
	kfree(splitters);
	return ret;
}

} // extern "C"
