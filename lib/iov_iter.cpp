/*
 * I/O vector iterators: initialisers, stepping forward and back, shape
 * queries, byte copies, checksumming copies, page references under the
 * next bytes, and the import of user vectors.
 *
 * Every copy runs one loop over the iterator with two steps, one for user
 * memory and one for kernel memory; a step gets (address, progress so far,
 * length) and returns the bytes it could NOT transfer. The iterator
 * advances by exactly what was transferred, so a short copy can be retried
 * or reverted by the caller.
 */
#include <telvo/uio.h>
#include <telvo/bvec.h>
#include <telvo/xarray.h>
#include <telvo/pipe_fs_i.h>
#include <telvo/highmem.h>
#include <telvo/mm_types.h>
#include <telvo/gfp.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/checksum.h>
#include <telvo/mm.h>
#include <telvo/scatterlist.h>
#include <crypto/hash.h>
#include <asm/uaccess.h>
#include <telvo/uaccess.h>

namespace {

constexpr size_t PAGE_SZ = 4096;

// TODO: the task's page-fault-disable count, once tasks carry it; the
// user copies then fall short instead of sleeping on a fault.
inline void pagefault_disable() { barrier(); }
inline void pagefault_enable() { barrier(); }

/* User steps: each returns the bytes it could not transfer. */

inline size_t copyout(void __user *to, const void *from, size_t n)
{
	if (access_ok(to, n))
		n = raw_copy_to_user(to, from, n);
	return n;
}

inline size_t copyin(void *to, const void __user *from, size_t n)
{
	if (access_ok(from, n))
		n = raw_copy_from_user(to, from, n);
	return n;
}

inline size_t clear_user(void __user *to, size_t n)
{
	if (access_ok(to, n))
		n = __clear_user(to, n);
	return n;
}

/* The walks over each kind; step(base, progress, len) -> bytes left. */

template <typename Step> size_t iterate_ubuf(struct iov_iter *iter, size_t len, Step step)
{
	char __user *base = (char __user *)iter->ubuf;
	size_t remain = step(base + iter->iov_offset, 0, len);
	size_t progress = len - remain;

	iter->iov_offset += progress;
	iter->count -= progress;
	return progress;
}

// Vectors of user or kernel segments (iovec and kvec share a layout).
template <typename Seg, typename Step> size_t iterate_vec(struct iov_iter *iter, size_t len, Step step)
{
	const Seg *p = reinterpret_cast<const Seg *>(iter->iov);
	size_t progress = 0, skip = iter->iov_offset;

	do {
		size_t part = min(len, p->iov_len - skip);

		if (likely(part)) {
			size_t remain = step((char *)p->iov_base + skip, progress, part);
			size_t consumed = part - remain;

			progress += consumed;
			skip += consumed;
			len -= consumed;
			// The request ended inside this segment, or the step fell short.
			if (skip < p->iov_len)
				break;
		}
		p++;
		skip = 0;
	} while (len);

	iter->nr_segs -= p - reinterpret_cast<const Seg *>(iter->iov);
	iter->iov = reinterpret_cast<const struct iovec *>(p);
	iter->iov_offset = skip;
	iter->count -= progress;
	return progress;
}

// Page fragments, mapped one page at a time.
template <typename Step> size_t iterate_bvec(struct iov_iter *iter, size_t len, Step step)
{
	const struct bio_vec *p = iter->bvec;
	size_t progress = 0, skip = iter->iov_offset;

	do {
		size_t offset = p->bv_offset + skip;
		size_t part = min(min(len, (size_t)(p->bv_len - skip)), PAGE_SZ - offset % PAGE_SZ);
		char *kaddr = (char *)kmap_local_page(p->bv_page + offset / PAGE_SZ);
		size_t remain = step(kaddr + offset % PAGE_SZ, progress, part);
		kunmap_local(kaddr);

		size_t consumed = part - remain;
		len -= consumed;
		progress += consumed;
		skip += consumed;
		if (skip >= p->bv_len) {
			skip = 0;
			p++;
		}
		if (remain)
			break;
	} while (len);

	iter->nr_segs -= p - iter->bvec;
	iter->bvec = p;
	iter->iov_offset = skip;
	iter->count -= progress;
	return progress;
}

// The folios of an xarray range, under RCU, without page references.
template <typename Step> size_t iterate_xarray(struct iov_iter *iter, size_t len, Step step)
{
	struct folio *folio;
	size_t progress = 0;
	loff_t start = iter->xarray_start + iter->iov_offset;
	XA_STATE(xas, iter->xarray, (unsigned long)(start / PAGE_SZ));

	{
		Guard<RcuRead> rcu;
		xas_for_each(&xas, folio, ULONG_MAX) {
			if (xas_retry(&xas, folio))
				continue;
			if (WARN_ON(xa_is_value(folio)))
				break;

			// A hole before this folio (an absent index or a zero entry)
			// ends the copy: the data there has no page to go to.
			loff_t fpos = (loff_t)(xas.xa_index & ~(folio_nr_pages(folio) - 1)) * PAGE_SZ;
			if (start + (loff_t)progress < fpos)
				break;
			size_t offset = (size_t)(start + progress - fpos);
			if (offset >= folio_size(folio))
				continue;
			size_t flen = min((size_t)folio_size(folio) - offset, len);

			while (flen) {
				char *base = (char *)kmap_local_folio(folio, offset);
				size_t part = min(flen, PAGE_SZ - offset % PAGE_SZ);
				size_t remain = step(base, progress, part);
				kunmap_local(base);

				size_t consumed = part - remain;
				progress += consumed;
				len -= consumed;
				if (remain || len == 0)
					goto out;
				flen -= consumed;
				offset += consumed;
			}
		}
	}
out:
	iter->iov_offset += progress;
	iter->count -= progress;
	return progress;
}

/*
 * The copy loop: at most min(bytes, count) bytes; the one-buffer user kind
 * first, then user vectors, which carry nearly all traffic.
 */
template <typename UserStep, typename KernelStep>
size_t iterate_and_advance(struct iov_iter *i, size_t bytes, UserStep ustep, KernelStep kstep)
{
	if (unlikely(i->count < bytes))
		bytes = i->count;
	if (unlikely(!bytes))
		return 0;
	if (likely(iter_is_ubuf(i)))
		return iterate_ubuf(i, bytes, ustep);
	if (likely(iter_is_iovec(i)))
		return iterate_vec<struct iovec>(i, bytes, ustep);
	if (iov_iter_is_bvec(i))
		return iterate_bvec(i, bytes, kstep);
	if (iov_iter_is_kvec(i))
		return iterate_vec<struct kvec>(i, bytes, kstep);
	if (iov_iter_is_xarray(i))
		return iterate_xarray(i, bytes, kstep);
	// Discard: everything counts as transferred.
	i->count -= bytes;
	return bytes;
}

/* Pipes. */

int last_offset(const struct pipe_buffer *buf)
{
	if (buf->ops == &default_pipe_buf_ops)
		return buf->len; // anonymous pages always start at 0
	return -(int)(buf->offset + buf->len);
}

int iabs(int v) { return v < 0 ? -v : v; }

// The iterator must agree with its ring, or it transfers nothing.
bool sanity(const struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int p_head = pipe->head;
	unsigned int p_tail = pipe->tail;
	unsigned int i_head = i->head;

	if (i->last_offset) {
		if (unlikely(pipe_occupancy(p_head, p_tail) == 0))
			goto bad;
		if (unlikely(i_head != p_head - 1))
			goto bad;
		const struct pipe_buffer *p = pipe_buf(pipe, i_head);
		if (unlikely((int)(p->offset + p->len) != iabs(i->last_offset)))
			goto bad;
	} else if (i_head != p_head) {
		goto bad;
	}
	return true;
bad:
	printk(KERN_ERR "idx = %d, offset = %d\n", i_head, i->last_offset);
	printk(KERN_ERR "head = %d, tail = %d, buffers = %d\n", p_head, p_tail, pipe->ring_size);
	for (unsigned int idx = 0; idx < pipe->ring_size; idx++)
		printk(KERN_ERR "[%p %p %d %d]\n", pipe->bufs[idx].ops, pipe->bufs[idx].page, pipe->bufs[idx].offset,
		       pipe->bufs[idx].len);
	WARN_ON(1);
	return false;
}

void push_page(struct pipe_inode_info *pipe, struct page *page, unsigned int offset, unsigned int size)
{
	struct pipe_buffer *buf = pipe_buf(pipe, pipe->head++);

	*buf = { page, offset, size, &page_cache_pipe_buf_ops, 0, 0 };
	get_page(page);
}

struct page *push_anon(struct pipe_inode_info *pipe, unsigned int size)
{
	struct page *page = alloc_page(GFP_USER);

	if (page) {
		struct pipe_buffer *buf = pipe_buf(pipe, pipe->head++);
		*buf = { page, 0, size, &default_pipe_buf_ops, 0, 0 };
	}
	return page;
}

// A page and an offset in it to append up to size bytes to the pipe: room
// left in the last anonymous page, else a new one.
struct page *append_pipe(struct iov_iter *i, size_t size, unsigned int *off)
{
	struct pipe_inode_info *pipe = i->pipe;
	int offset = i->last_offset;

	if (offset > 0 && offset < (int)PAGE_SZ) {
		struct pipe_buffer *buf = pipe_buf(pipe, pipe->head - 1);
		size = min(size, PAGE_SZ - offset);
		buf->len += size;
		i->last_offset += size;
		i->count -= size;
		*off = offset;
		return buf->page;
	}

	*off = 0;
	size = min(size, PAGE_SZ);
	if (pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		return nullptr;
	struct page *page = push_anon(pipe, size);
	if (!page)
		return nullptr;
	i->head = pipe->head - 1;
	i->last_offset = size;
	i->count -= size;
	return page;
}

// Appends up to bytes to the pipe; fill(page, offset, progress, chunk)
// writes each chunk. Returns the bytes appended.
template <typename Fill> size_t pipe_append_each(size_t bytes, struct iov_iter *i, Fill fill)
{
	unsigned int off;
	size_t chunk;

	if (unlikely(bytes > i->count))
		bytes = i->count;
	if (unlikely(!bytes))
		return 0;
	if (!sanity(i))
		return 0;

	for (size_t n = bytes; n; n -= chunk) {
		struct page *page = append_pipe(i, n, &off);
		chunk = min(n, PAGE_SZ - off);
		if (!page)
			return bytes - n;
		fill(page, off, bytes - n, chunk);
	}
	return bytes;
}

size_t copy_pipe_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = static_cast<const char *>(addr);

	return pipe_append_each(bytes, i, [from](struct page *page, unsigned int off, size_t progress, size_t chunk) {
		memcpy_to_page(page, off, from + progress, chunk);
	});
}

size_t pipe_zero(size_t bytes, struct iov_iter *i)
{
	return pipe_append_each(bytes, i, [](struct page *page, unsigned int off, size_t, size_t chunk) {
		char *p = (char *)kmap_local_page(page);
		memset(p + off, 0, chunk);
		kunmap_local(p);
	});
}

size_t copy_page_to_iter_pipe(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int head = pipe->head;

	if (unlikely(bytes > i->count))
		bytes = i->count;
	if (unlikely(!bytes))
		return 0;
	if (!sanity(i))
		return 0;

	// The same page right after the last reference: merge into it.
	if (offset && i->last_offset == -(int)offset) {
		struct pipe_buffer *buf = pipe_buf(pipe, head - 1);
		if (buf->page == page) {
			buf->len += bytes;
			i->last_offset -= bytes;
			i->count -= bytes;
			return bytes;
		}
	}
	if (pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		return 0;
	push_page(pipe, page, offset, bytes);
	i->last_offset = -(int)(offset + bytes);
	i->head = head;
	i->count -= bytes;
	return bytes;
}

void pipe_discard_from(struct pipe_inode_info *pipe, unsigned int head)
{
	while (pipe->head > head)
		pipe_buf_release(pipe, pipe_buf(pipe, --pipe->head));
}

void pipe_advance(struct iov_iter *i, size_t size)
{
	struct pipe_inode_info *pipe = i->pipe;
	int off = i->last_offset;

	if (!off && !size) {
		pipe_discard_from(pipe, i->start_head);
		return;
	}
	i->count -= size;
	for (;;) {
		// Past the last buffer there is nothing to advance over.
		if (WARN_ON_ONCE(i->head == pipe->head)) {
			i->last_offset = 0;
			return;
		}
		struct pipe_buffer *buf = pipe_buf(pipe, i->head);
		if (off) // relative to the start of the buffer
			size += iabs(off) - buf->offset;
		if (size <= buf->len) {
			buf->len = size;
			i->last_offset = last_offset(buf);
			break;
		}
		size -= buf->len;
		i->head++;
		off = 0;
	}
	pipe_discard_from(pipe, i->head + 1);
}

/* Advancing vectors: whole segments passed are dropped from the front. */

void iov_iter_iovec_advance(struct iov_iter *i, size_t size)
{
	if (!i->count)
		return;
	i->count -= size;
	size += i->iov_offset;

	const struct iovec *iov = i->iov, *end = iov + i->nr_segs;
	for (; iov < end; iov++) {
		if (likely(size < iov->iov_len))
			break;
		size -= iov->iov_len;
	}
	i->iov_offset = size;
	i->nr_segs -= iov - i->iov;
	i->iov = iov;
}

void iov_iter_bvec_advance(struct iov_iter *i, size_t size)
{
	if (!i->count)
		return;
	i->count -= size;
	size += i->iov_offset;

	const struct bio_vec *bvec = i->bvec, *end = bvec + i->nr_segs;
	for (; bvec < end; bvec++) {
		if (likely(size < bvec->bv_len))
			break;
		size -= bvec->bv_len;
	}
	i->iov_offset = size;
	i->nr_segs -= bvec - i->bvec;
	i->bvec = bvec;
}

/* Shape queries over vectors. */

unsigned long iov_iter_alignment_iovec(const struct iov_iter *i)
{
	unsigned long res = 0;
	size_t size = i->count;
	size_t skip = i->iov_offset;

	for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
		const struct iovec *iov = i->iov + k;
		size_t len = iov->iov_len - skip;
		if (len) {
			res |= (unsigned long)iov->iov_base + skip;
			if (len > size)
				len = size;
			res |= len;
			size -= len;
			if (!size)
				break;
		}
	}
	return res;
}

unsigned long iov_iter_alignment_bvec(const struct iov_iter *i)
{
	unsigned long res = 0;
	size_t size = i->count;
	unsigned int skip = i->iov_offset;

	for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
		size_t len = i->bvec[k].bv_len - skip;
		res |= (unsigned long)i->bvec[k].bv_offset + skip;
		if (len > size)
			len = size;
		res |= len;
		size -= len;
		if (!size)
			break;
	}
	return res;
}

bool iov_iter_aligned_iovec(const struct iov_iter *i, unsigned long addr_mask, unsigned long len_mask)
{
	size_t size = i->count;
	size_t skip = i->iov_offset;

	for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
		const struct iovec *iov = i->iov + k;
		size_t len = iov->iov_len - skip;
		if (len > size)
			len = size;
		if (len & len_mask)
			return false;
		if ((unsigned long)((char *)iov->iov_base + skip) & addr_mask)
			return false;
		size -= len;
		if (!size)
			break;
	}
	return true;
}

bool iov_iter_aligned_bvec(const struct iov_iter *i, unsigned long addr_mask, unsigned long len_mask)
{
	const struct bio_vec *bvec = i->bvec;
	unsigned int skip = i->iov_offset;
	size_t size = i->count;

	do {
		size_t len = bvec->bv_len - skip;
		if (len > size)
			len = size;
		if (len & len_mask)
			return false;
		if ((unsigned long)(bvec->bv_offset + skip) & addr_mask)
			return false;
		bvec++;
		size -= len;
		skip = 0;
	} while (size);
	return true;
}

inline unsigned long pages_spanned(unsigned long start, size_t len)
{
	return DIV_ROUND_UP((start % PAGE_SZ) + len, PAGE_SZ);
}

int iov_npages(const struct iov_iter *i, int maxpages)
{
	size_t skip = i->iov_offset, size = i->count;
	int npages = 0;

	for (const struct iovec *p = i->iov; size; skip = 0, p++) {
		unsigned long addr = (unsigned long)p->iov_base + skip;
		size_t len = min(p->iov_len - skip, size);
		if (len) {
			size -= len;
			npages += pages_spanned(addr, len);
			if (npages >= maxpages)
				return maxpages;
		}
	}
	return npages;
}

int bvec_npages(const struct iov_iter *i, int maxpages)
{
	size_t skip = i->iov_offset, size = i->count;
	int npages = 0;

	for (const struct bio_vec *p = i->bvec; size; skip = 0, p++) {
		unsigned int offs = (p->bv_offset + skip) % PAGE_SZ;
		size_t len = min((size_t)(p->bv_len - skip), size);
		if (!len)
			continue;
		size -= len;
		npages += DIV_ROUND_UP(offs + len, PAGE_SZ);
		if (npages >= maxpages)
			return maxpages;
	}
	return npages;
}

int pipe_npages(const struct iov_iter *i, int *npages)
{
	struct pipe_inode_info *pipe = i->pipe;
	int used = pipe->head - pipe->tail;
	int off = i->last_offset;

	*npages = max((int)pipe->max_usage - used, 0);
	if (off > 0 && off < (int)PAGE_SZ) { // anonymous page with room
		(*npages)++;
		return off;
	}
	return 0;
}

// Copies between a page range and the iterator accept only ranges inside
// the page, or inside its compound block.
bool page_copy_sane(struct page *page, size_t offset, size_t n)
{
	size_t v = n + offset;

	if (likely(n <= v && v <= PAGE_SZ))
		return true;
	struct page *head = compound_head(page);
	v += (size_t)(page - head) * PAGE_SZ;
	if (likely(n <= v && v <= (PAGE_SZ << compound_order(head))))
		return true;
	WARN_ON(1);
	return false;
}

void iov_iter_set(struct iov_iter *i, unsigned int direction, u8 type, bool user_backed, size_t count)
{
	*i = {};
	i->iter_type = type;
	i->user_backed = user_backed;
	i->data_source = direction;
	i->count = count;
}

/* Checksumming copies. */

__wsum csum_and_memcpy(void *to, const void *from, size_t len, __wsum sum, size_t off)
{
	__wsum next = csum_partial_copy_nocheck(from, to, (int)len);
	return csum_block_add(sum, next, off);
}

// The checks of a copy between user memory and a kernel object: a size no
// int can hold is a bug in the caller; the object must be one valid object.
bool copy_size_ok(const void *kaddr, size_t n, bool to_user)
{
	if (WARN_ON_ONCE(n > INT_MAX))
		return false;
	__check_object_size(kaddr, n, to_user);
	return true;
}

/* Page references. */

// The size of the page array for size bytes from offset start in the first
// page, at most maxpages; allocates the array when the caller has none.
unsigned int want_pages_array(struct page ***res, size_t size, size_t start, unsigned int maxpages)
{
	size_t count = DIV_ROUND_UP(size + start, PAGE_SZ);

	if (count > maxpages)
		count = maxpages;
	WARN_ON(!count);
	if (!*res) {
		*res = (struct page **)kvmalloc_node(count * sizeof(struct page *), GFP_KERNEL, -1);
		if (!*res)
			return 0;
	}
	return (unsigned int)count;
}

// The first segment from the current one with bytes left after *skip (the
// offset into the current one, 0 for later ones), with size cut to them.
template <typename Seg, typename Len>
const Seg *first_segment(const Seg *seg, unsigned long nr_segs, size_t *skip, size_t *size, Len len_of)
{
	for (unsigned long k = 0; k < nr_segs; k++, seg++, *skip = 0) {
		size_t len = len_of(seg) - *skip;
		if (unlikely(!len))
			continue;
		if (*size > len)
			*size = len;
		return seg;
	}
	BUG(); // count says there are bytes, the segments say none
}

// Only one user segment is pinned per call, so that the pages are
// contiguous in the user address space.
unsigned long first_iovec_segment(const struct iov_iter *i, size_t *size)
{
	if (iter_is_ubuf(i))
		return (unsigned long)i->ubuf + i->iov_offset;

	size_t skip = i->iov_offset;
	const struct iovec *iov =
		first_segment(i->iov, i->nr_segs, &skip, size, [](const struct iovec *v) { return v->iov_len; });
	return (unsigned long)iov->iov_base + skip;
}

// Empty fragments hold no page to hand out either.
struct page *first_bvec_segment(const struct iov_iter *i, size_t *size, size_t *start)
{
	size_t skip = i->iov_offset;
	const struct bio_vec *bv =
		first_segment(i->bvec, i->nr_segs, &skip, size, [](const struct bio_vec *v) { return (size_t)v->bv_len; });
	skip += bv->bv_offset;
	*start = skip % PAGE_SZ;
	return bv->bv_page + skip / PAGE_SZ;
}

ssize_t pipe_get_pages(struct iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
		       size_t *start)
{
	int npages;
	unsigned int off, got = 0;
	size_t left = maxsize;

	if (!sanity(i))
		return -EFAULT;
	*start = pipe_npages(i, &npages);
	if (!npages)
		return -EFAULT;
	unsigned int count = want_pages_array(pages, maxsize, *start, min((unsigned int)npages, maxpages));
	if (!count)
		return -ENOMEM;
	for (struct page **p = *pages; got < count && left; got++) {
		struct page *page = append_pipe(i, left, &off);
		if (!page)
			break;
		left -= min(left, PAGE_SZ - off);
		get_page(*p++ = page);
	}
	if (!got)
		return -EFAULT;
	return maxsize - left;
}

// The entry at the cursor's index as a fresh lookup sees it now.
void *xas_reload_entry(const struct xa_state *xas)
{
	XA_STATE(again, xas->xa, xas->xa_index);
	return xas_load(&again);
}

unsigned int iter_xarray_populate_pages(struct page **pages, struct xarray *xa, unsigned long index,
					unsigned int nr_pages)
{
	XA_STATE(xas, xa, index);
	unsigned int ret = 0;
	Guard<RcuRead> rcu;

	for (void *entry = xas_load(&xas); entry; entry = __xas_next(&xas)) {
		// A reserved slot holds no page: skipping it would hand out the
		// next page for this index's bytes.
		if (xa_is_zero(entry))
			break;
		if (xas_retry(&xas, entry))
			continue;
		// Neither does a value entry.
		if (WARN_ON(xa_is_value(entry)))
			break;
		// Moved or split under us: look again.
		if (unlikely(entry != xas_reload_entry(&xas))) {
			xas_reset(&xas);
			continue;
		}
		struct folio *folio = page_folio(static_cast<struct page *>(entry));
		pages[ret] = folio_page(folio, xas.xa_index & (folio_nr_pages(folio) - 1));
		get_page(pages[ret]);
		if (++ret == nr_pages)
			break;
	}
	return ret;
}

ssize_t iter_xarray_get_pages(struct iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
			      size_t *start)
{
	u64 pos = (u64)(i->xarray_start + (loff_t)i->iov_offset);

	*start = (size_t)(pos & (PAGE_SZ - 1));
	unsigned int count = want_pages_array(pages, maxsize, *start, maxpages);
	if (!count)
		return -ENOMEM;
	unsigned int nr = iter_xarray_populate_pages(*pages, i->xarray, (unsigned long)(pos >> 12), count);
	if (nr == 0)
		return 0;
	maxsize = min((size_t)nr * PAGE_SZ - *start, maxsize);
	i->iov_offset += maxsize;
	i->count -= maxsize;
	return maxsize;
}

ssize_t __iov_iter_get_pages_alloc(struct iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
				   size_t *start)
{
	unsigned int n;

	if (maxsize > i->count)
		maxsize = i->count;
	if (!maxsize)
		return 0;
	if (maxsize > MAX_RW_COUNT)
		maxsize = MAX_RW_COUNT;

	if (likely(user_backed_iter(i))) {
		unsigned int gup_flags = 0;
		if (iov_iter_rw(i) != WRITE)
			gup_flags |= FOLL_WRITE;
		if (i->nofault)
			gup_flags |= FOLL_NOFAULT;

		unsigned long addr = first_iovec_segment(i, &maxsize);
		*start = addr % PAGE_SZ;
		addr &= ~(PAGE_SZ - 1);
		n = want_pages_array(pages, maxsize, *start, maxpages);
		if (!n)
			return -ENOMEM;
		int res = get_user_pages_fast(addr, (int)n, gup_flags, *pages);
		if (unlikely(res <= 0))
			return res;
		maxsize = min(maxsize, (size_t)res * PAGE_SZ - *start);
		iov_iter_advance(i, maxsize);
		return maxsize;
	}
	if (iov_iter_is_bvec(i)) {
		struct page *page = first_bvec_segment(i, &maxsize, start);
		n = want_pages_array(pages, maxsize, *start, maxpages);
		if (!n)
			return -ENOMEM;
		for (unsigned int k = 0; k < n; k++)
			get_page((*pages)[k] = page + k);
		maxsize = min(maxsize, (size_t)n * PAGE_SZ - *start);
		iov_iter_advance(i, maxsize);
		return maxsize;
	}
	if (iov_iter_is_pipe(i))
		return pipe_get_pages(i, pages, maxsize, maxpages, start);
	if (iov_iter_is_xarray(i))
		return iter_xarray_get_pages(i, pages, maxsize, maxpages, start);
	return -EFAULT;
}

/* User vectors. */

// The other word size's record: two 32-bit fields.
struct compat_iovec {
	u32 iov_base;
	s32 iov_len;
};

bool get_user_u32(u32 *val, const void __user *addr)
{
	return raw_copy_from_user(val, addr, sizeof(*val)) == 0;
}

int copy_compat_iovec_from_user(struct iovec *iov, const struct iovec __user *uvec, unsigned long nr_segs)
{
	const struct compat_iovec __user *uiov = (const struct compat_iovec __user *)uvec;

	if (!access_ok(uiov, nr_segs * sizeof(*uiov)))
		return -EFAULT;
	for (unsigned long k = 0; k < nr_segs; k++) {
		u32 base, len;
		if (!get_user_u32(&len, &uiov[k].iov_len) || !get_user_u32(&base, &uiov[k].iov_base))
			return -EFAULT;
		if ((s32)len < 0)
			return -EINVAL;
		iov[k].iov_base = (void __user *)(uintptr_t)base;
		iov[k].iov_len = len;
	}
	return 0;
}

// One user copy of the whole array, checked afterwards.
int copy_iovec_from_user(struct iovec *iov, const struct iovec __user *uvec, unsigned long nr_segs)
{
	size_t n = nr_segs * sizeof(*uvec), left = n;

	__check_object_size(iov, n, false);
	if (access_ok(uvec, n))
		left = raw_copy_from_user(iov, uvec, n);
	if (unlikely(left)) {
		memset((char *)iov + (n - left), 0, left);
		return -EFAULT;
	}
	for (unsigned long k = 0; k < nr_segs; k++)
		if ((ssize_t)iov[k].iov_len < 0)
			return -EINVAL;
	return 0;
}

} // namespace

/* Initialisers. */

extern "C" void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iov_iter_set(i, direction, ITER_IOVEC, true, count);
	i->iov = iov;
	i->nr_segs = nr_segs;
}

extern "C" void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iov_iter_set(i, direction, ITER_KVEC, false, count);
	i->kvec = kvec;
	i->nr_segs = nr_segs;
}

extern "C" void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iov_iter_set(i, direction, ITER_BVEC, false, count);
	i->bvec = bvec;
	i->nr_segs = nr_segs;
}

extern "C" void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start,
				size_t count)
{
	BUG_ON(direction & ~1);
	iov_iter_set(i, direction, ITER_XARRAY, false, count);
	i->xarray = xarray;
	i->xarray_start = start;
}

extern "C" void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe,
			      size_t count)
{
	BUG_ON(direction != READ);
	WARN_ON(pipe_full(pipe->head, pipe->tail, pipe->ring_size));
	iov_iter_set(i, direction, ITER_PIPE, false, count);
	i->pipe = pipe;
	i->head = pipe->head;
	i->start_head = i->head;
	i->last_offset = 0;
}

extern "C" void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != READ);
	iov_iter_set(i, direction, ITER_DISCARD, false, count);
}

/* Stepping. */

extern "C" void iov_iter_advance(struct iov_iter *i, size_t size)
{
	if (unlikely(i->count < size))
		size = i->count;
	if (likely(iter_is_ubuf(i)) || unlikely(iov_iter_is_xarray(i))) {
		i->iov_offset += size;
		i->count -= size;
	} else if (likely(iter_is_iovec(i) || iov_iter_is_kvec(i))) {
		iov_iter_iovec_advance(i, size);
	} else if (iov_iter_is_bvec(i)) {
		iov_iter_bvec_advance(i, size);
	} else if (iov_iter_is_pipe(i)) {
		pipe_advance(i, size);
	} else if (iov_iter_is_discard(i)) {
		i->count -= size;
	}
}

extern "C" void iov_iter_revert(struct iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_RW_COUNT))
		return;
	i->count += unroll;

	if (unlikely(iov_iter_is_pipe(i))) {
		struct pipe_inode_info *pipe = i->pipe;
		unsigned int head = pipe->head;

		while (head > i->start_head) {
			struct pipe_buffer *b = pipe_buf(pipe, --head);
			if (unroll < b->len) {
				b->len -= unroll;
				i->last_offset = last_offset(b);
				i->head = head;
				return;
			}
			unroll -= b->len;
			pipe_buf_release(pipe, b);
			pipe->head--;
		}
		i->last_offset = 0;
		i->head = head;
		return;
	}
	if (unlikely(iov_iter_is_discard(i)))
		return;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	if (iov_iter_is_xarray(i) || iter_is_ubuf(i)) {
		// Before the start of the range: those pages may not be held.
		BUG();
	} else if (iov_iter_is_bvec(i)) {
		const struct bio_vec *bvec = i->bvec;
		for (;;) {
			size_t n = (--bvec)->bv_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->bvec = bvec;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	} else {
		const struct iovec *iov = i->iov;
		for (;;) {
			size_t n = (--iov)->iov_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->iov = iov;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
}

extern "C" size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	if (i->nr_segs > 1) {
		if (likely(iter_is_iovec(i) || iov_iter_is_kvec(i)))
			return min(i->count, i->iov->iov_len - i->iov_offset);
		if (iov_iter_is_bvec(i))
			return min(i->count, (size_t)(i->bvec->bv_len - i->iov_offset));
	}
	return i->count;
}

/* Queries. */

extern "C" unsigned long iov_iter_alignment(const struct iov_iter *i)
{
	if (likely(iter_is_ubuf(i))) {
		size_t size = i->count;
		if (size)
			return ((unsigned long)i->ubuf + i->iov_offset) | size;
		return 0;
	}
	if (likely(iter_is_iovec(i) || iov_iter_is_kvec(i)))
		return iov_iter_alignment_iovec(i);
	if (iov_iter_is_bvec(i))
		return iov_iter_alignment_bvec(i);
	if (iov_iter_is_pipe(i)) {
		size_t size = i->count;
		if (size && i->last_offset > 0)
			return size | i->last_offset;
		return size;
	}
	if (iov_iter_is_xarray(i))
		return (unsigned long)(i->xarray_start + i->iov_offset) | i->count;
	return 0;
}

extern "C" unsigned long iov_iter_gap_alignment(const struct iov_iter *i)
{
	unsigned long res = 0, v = 0;
	size_t size = i->count;

	if (iter_is_ubuf(i))
		return 0;
	if (WARN_ON(!iter_is_iovec(i)))
		return ~0U;

	for (unsigned long k = 0; k < i->nr_segs; k++) {
		const struct iovec *iov = i->iov + k;
		if (iov->iov_len) {
			unsigned long base = (unsigned long)iov->iov_base;
			if (v) // this start with the previous end
				res |= base | v;
			v = base + iov->iov_len;
			if (size <= iov->iov_len)
				break;
			size -= iov->iov_len;
		}
	}
	return res;
}

extern "C" bool iov_iter_is_aligned(const struct iov_iter *i, unsigned int addr_mask, unsigned int len_mask)
{
	if (likely(iter_is_ubuf(i))) {
		if (i->count & len_mask)
			return false;
		if ((unsigned long)((char *)i->ubuf + i->iov_offset) & addr_mask)
			return false;
		return true;
	}
	if (likely(iter_is_iovec(i) || iov_iter_is_kvec(i)))
		return iov_iter_aligned_iovec(i, addr_mask, len_mask);
	if (iov_iter_is_bvec(i))
		return iov_iter_aligned_bvec(i, addr_mask, len_mask);
	if (iov_iter_is_pipe(i)) {
		size_t size = i->count;
		if (size & len_mask)
			return false;
		if (size && i->last_offset > 0 && (i->last_offset & addr_mask))
			return false;
		return true;
	}
	if (iov_iter_is_xarray(i)) {
		if (i->count & len_mask)
			return false;
		if ((i->xarray_start + i->iov_offset) & addr_mask)
			return false;
	}
	return true;
}

extern "C" int iov_iter_npages(const struct iov_iter *i, int maxpages)
{
	if (unlikely(!i->count))
		return 0;
	if (likely(iter_is_ubuf(i))) {
		unsigned long npages = pages_spanned((unsigned long)i->ubuf + i->iov_offset, i->count);
		return min(npages, (unsigned long)maxpages);
	}
	// iovec and kvec have an identical layout.
	if (likely(iter_is_iovec(i) || iov_iter_is_kvec(i)))
		return iov_npages(i, maxpages);
	if (iov_iter_is_bvec(i))
		return bvec_npages(i, maxpages);
	if (iov_iter_is_pipe(i)) {
		int npages;
		if (!sanity(i))
			return 0;
		pipe_npages(i, &npages);
		return min(npages, maxpages);
	}
	if (iov_iter_is_xarray(i)) {
		unsigned long npages = pages_spanned((unsigned long)((i->xarray_start + i->iov_offset) % PAGE_SZ),
						     i->count);
		return min(npages, (unsigned long)maxpages);
	}
	return 0;
}

/* Copies. */

extern "C" size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = static_cast<const char *>(addr);

	if (unlikely(iov_iter_is_pipe(i)))
		return copy_pipe_to_iter(addr, bytes, i);
	return iterate_and_advance(
		i, bytes,
		[from](void __user *base, size_t progress, size_t len) { return copyout(base, from + progress, len); },
		[from](void *base, size_t progress, size_t len) {
			memcpy(base, from + progress, len);
			return (size_t)0;
		});
}

extern "C" size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = static_cast<char *>(addr);

	if (unlikely(iov_iter_is_pipe(i))) {
		WARN_ON(1);
		return 0;
	}
	return iterate_and_advance(
		i, bytes,
		[to](void __user *base, size_t progress, size_t len) { return copyin(to + progress, base, len); },
		[to](void *base, size_t progress, size_t len) {
			memcpy(to + progress, base, len);
			return (size_t)0;
		});
}

// The user side is copied without a range check: user vectors were
// checked when they were imported.
extern "C" size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = static_cast<char *>(addr);

	if (unlikely(iov_iter_is_pipe(i))) {
		WARN_ON(1);
		return 0;
	}
	return iterate_and_advance(
		i, bytes,
		[to](void __user *base, size_t progress, size_t len) {
			__check_object_size(to + progress, len, false);
			return (size_t)raw_copy_from_user(to + progress, base, len);
		},
		[to](void *base, size_t progress, size_t len) {
			memcpy(to + progress, base, len);
			return (size_t)0;
		});
}

extern "C" size_t iov_iter_zero(size_t bytes, struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i)))
		return pipe_zero(bytes, i);
	return iterate_and_advance(
		i, bytes, [](void __user *base, size_t, size_t len) { return clear_user(base, len); },
		[](void *base, size_t, size_t len) {
			memset(base, 0, len);
			return (size_t)0;
		});
}

extern "C" size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	size_t res = 0;

	if (!page_copy_sane(page, offset, bytes))
		return 0;
	if (unlikely(iov_iter_is_pipe(i)))
		return copy_page_to_iter_pipe(page, offset, bytes, i);

	page += offset / PAGE_SZ;
	offset %= PAGE_SZ;
	for (;;) {
		char *kaddr = (char *)kmap_local_page(page);
		size_t n = min(bytes, PAGE_SZ - offset);
		n = _copy_to_iter(kaddr + offset, n, i);
		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SZ) {
			page++;
			offset = 0;
		}
	}
	return res;
}

extern "C" size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	size_t res = 0;

	if (!page_copy_sane(page, offset, bytes))
		return 0;

	page += offset / PAGE_SZ;
	offset %= PAGE_SZ;
	for (;;) {
		char *kaddr = (char *)kmap_local_page(page);
		size_t n = min(bytes, PAGE_SZ - offset);
		n = _copy_from_iter(kaddr + offset, n, i);
		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SZ) {
			page++;
			offset = 0;
		}
	}
	return res;
}

/*
 * With faults and migration disabled: user copies fall short instead of
 * sleeping (callers fault the range in first and retry). A range running
 * into further pages of a compound block is copied one mapped page at a
 * time.
 */
extern "C" size_t copy_page_from_iter_atomic(struct page *page, unsigned int offset, size_t bytes,
					     struct iov_iter *i)
{
	size_t res = 0;

	if (!page_copy_sane(page, offset, bytes))
		return 0;
	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		WARN_ON(1);
		return 0;
	}

	migrate_disable();
	pagefault_disable();
	page += offset / PAGE_SZ;
	offset %= PAGE_SZ;
	while (bytes) {
		char *p = (char *)kmap_local_page(page) + offset;
		size_t chunk = min(bytes, PAGE_SZ - offset);
		size_t n = iterate_and_advance(
			i, chunk, [p](void __user *base, size_t progress, size_t len) { return copyin(p + progress, base, len); },
			[p](void *base, size_t progress, size_t len) {
				memcpy(p + progress, base, len);
				return (size_t)0;
			});
		kunmap_local(p);
		res += n;
		bytes -= n;
		if (n < chunk)
			break;
		page++;
		offset = 0;
	}
	pagefault_enable();
	migrate_enable();
	return res;
}

extern "C" size_t fault_in_iov_iter_readable(const struct iov_iter *i, size_t size)
{
	if (iter_is_ubuf(i)) {
		size_t n = min(size, iov_iter_count(i));
		n -= fault_in_readable((const char __user *)i->ubuf + i->iov_offset, n);
		return size - n;
	}
	if (iter_is_iovec(i)) {
		size_t count = min(size, iov_iter_count(i));
		size -= count;
		size_t skip = i->iov_offset;
		for (const struct iovec *p = i->iov; count; p++, skip = 0) {
			size_t len = min(count, p->iov_len - skip);
			if (unlikely(!len))
				continue;
			size_t ret = fault_in_readable((const char __user *)p->iov_base + skip, len);
			count -= len - ret;
			if (ret)
				break;
		}
		return count + size;
	}
	return 0;
}

extern "C" size_t fault_in_iov_iter_writeable(const struct iov_iter *i, size_t size)
{
	if (iter_is_ubuf(i)) {
		size_t n = min(size, iov_iter_count(i));
		n -= fault_in_safe_writeable((const char __user *)i->ubuf + i->iov_offset, n);
		return size - n;
	}
	if (iter_is_iovec(i)) {
		size_t count = min(size, iov_iter_count(i));
		size -= count;
		size_t skip = i->iov_offset;
		for (const struct iovec *p = i->iov; count; p++, skip = 0) {
			size_t len = min(count, p->iov_len - skip);
			if (unlikely(!len))
				continue;
			size_t ret = fault_in_safe_writeable((const char __user *)p->iov_base + skip, len);
			count -= len - ret;
			if (ret)
				break;
		}
		return count + size;
	}
	return 0;
}

/* Page references. */

extern "C" ssize_t iov_iter_get_pages2(struct iov_iter *i, struct page **pages, size_t maxsize,
				       unsigned int maxpages, size_t *start)
{
	if (!maxpages)
		return 0;
	BUG_ON(!pages);
	return __iov_iter_get_pages_alloc(i, &pages, maxsize, maxpages, start);
}

extern "C" ssize_t iov_iter_get_pages_alloc2(struct iov_iter *i, struct page ***pages, size_t maxsize,
					     size_t *start)
{
	*pages = nullptr;
	ssize_t len = __iov_iter_get_pages_alloc(i, pages, maxsize, ~0U, start);
	if (len <= 0) {
		kvfree(*pages);
		*pages = nullptr;
	}
	return len;
}

/* Checksumming copies: each piece's sum is merged at its offset in the data. */

extern "C" size_t csum_and_copy_from_iter(void *addr, size_t bytes, __wsum *csum, struct iov_iter *i)
{
	char *to = static_cast<char *>(addr);
	__wsum sum = *csum;

	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		WARN_ON(1);
		return 0;
	}
	size_t copied = iterate_and_advance(
		i, bytes,
		[to, &sum](void __user *base, size_t progress, size_t len) {
			__wsum next = csum_and_copy_from_user(base, to + progress, (int)len);
			sum = csum_block_add(sum, next, progress);
			return next ? (size_t)0 : len; // a fault: none of the piece counts
		},
		[to, &sum](void *base, size_t progress, size_t len) {
			sum = csum_and_memcpy(to + progress, base, len, sum, progress);
			return (size_t)0;
		});
	*csum = sum;
	return copied;
}

extern "C" size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *_csstate, struct iov_iter *i)
{
	struct csum_state *csstate = static_cast<struct csum_state *>(_csstate);
	const char *from = static_cast<const char *>(addr);
	size_t copied;

	if (unlikely(iov_iter_is_discard(i))) {
		WARN_ON(1);
		return 0;
	}
	// Pieces are merged at offsets relative to this call: bring the
	// running sum into that call's byte lane and back out at the end.
	__wsum sum = csum_shift(csstate->csum, csstate->off);
	if (unlikely(iov_iter_is_pipe(i))) {
		copied = pipe_append_each(bytes, i, [from, &sum](struct page *page, unsigned int off, size_t progress,
								 size_t chunk) {
			char *p = (char *)kmap_local_page(page);
			sum = csum_and_memcpy(p + off, from + progress, chunk, sum, progress);
			kunmap_local(p);
		});
	} else {
		copied = iterate_and_advance(
			i, bytes,
			[from, &sum](void __user *base, size_t progress, size_t len) {
				__wsum next = 0;
				if (copy_size_ok(from + progress, len, true))
					next = csum_and_copy_to_user(from + progress, base, (int)len);
				sum = csum_block_add(sum, next, progress);
				return next ? (size_t)0 : len;
			},
			[from, &sum](void *base, size_t progress, size_t len) {
				sum = csum_and_memcpy(base, from + progress, len, sum, progress);
				return (size_t)0;
			});
	}
	csstate->csum = csum_shift(sum, csstate->off);
	csstate->off += copied;
	return copied;
}

// The bytes copied are then fed to the hash; its result is not ours.
extern "C" size_t hash_and_copy_to_iter(const void *addr, size_t bytes, void *hashp, struct iov_iter *i)
{
	struct ahash_request *hash = static_cast<struct ahash_request *>(hashp);
	struct scatterlist sg;

	if (!copy_size_ok(addr, bytes, true))
		return 0;
	size_t copied = _copy_to_iter(addr, bytes, i);
	sg_init_one(&sg, addr, (unsigned int)copied);
	ahash_request_set_crypt(hash, &sg, nullptr, (unsigned int)copied);
	crypto_ahash_update(hash);
	return copied;
}

/* Duplication and saved positions. */

extern "C" const void *dup_iter(struct iov_iter *new_iter, struct iov_iter *old, gfp_t flags)
{
	*new_iter = *old;
	if (unlikely(iov_iter_is_pipe(new_iter))) {
		WARN_ON(1);
		return nullptr;
	}
	if (iov_iter_is_bvec(new_iter))
		return new_iter->bvec = (const struct bio_vec *)kmemdup(
			       new_iter->bvec, new_iter->nr_segs * sizeof(struct bio_vec), flags);
	if (iov_iter_is_kvec(new_iter) || iter_is_iovec(new_iter))
		return new_iter->iov = (const struct iovec *)kmemdup(new_iter->iov,
								     new_iter->nr_segs * sizeof(struct iovec), flags);
	return nullptr;
}

extern "C" void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state)
{
	if (WARN_ON_ONCE(!iov_iter_is_bvec(i) && !iter_is_iovec(i) && !iov_iter_is_kvec(i) && !iter_is_ubuf(i)))
		return;
	i->iov_offset = state->iov_offset;
	i->count = state->count;
	if (iter_is_ubuf(i))
		return;
	// The segments passed since the save lie right before the current one.
	if (iov_iter_is_bvec(i))
		i->bvec -= state->nr_segs - i->nr_segs;
	else
		i->iov -= state->nr_segs - i->nr_segs;
	i->nr_segs = state->nr_segs;
}

/* User vectors. */

extern "C" struct iovec *iovec_from_user(const struct iovec __user *uvec, unsigned long nr_segs,
					 unsigned long fast_segs, struct iovec *fast_iov, bool compat)
{
	struct iovec *iov = fast_iov;

	if (nr_segs == 0)
		return iov;
	if (nr_segs > UIO_MAXIOV)
		return (struct iovec *)ERR_PTR(-EINVAL);
	if (nr_segs > fast_segs) {
		iov = (struct iovec *)kmalloc_array(nr_segs, sizeof(struct iovec), GFP_KERNEL);
		if (!iov)
			return (struct iovec *)ERR_PTR(-ENOMEM);
	}
	int ret = compat ? copy_compat_iovec_from_user(iov, uvec, nr_segs) : copy_iovec_from_user(iov, uvec, nr_segs);
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return (struct iovec *)ERR_PTR(ret);
	}
	return iov;
}

extern "C" ssize_t __import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs,
				  unsigned int fast_segs, struct iovec **iovp, struct iov_iter *i, bool compat)
{
	ssize_t total_len = 0;
	struct iovec *iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);

	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}
	// Every range is checked, also those after the total reached the
	// limit, which keep a length of 0.
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		size_t len = iov[seg].iov_len;
		if (!access_ok(iov[seg].iov_base, len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}
		if (len > MAX_RW_COUNT - (size_t)total_len) {
			len = MAX_RW_COUNT - (size_t)total_len;
			iov[seg].iov_len = len;
		}
		total_len += len;
	}
	iov_iter_init(i, type, iov, nr_segs, total_len);
	*iovp = iov == *iovp ? nullptr : iov;
	return total_len;
}

extern "C" ssize_t import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs,
				unsigned int fast_segs, struct iovec **iovp, struct iov_iter *i)
{
	return __import_iovec(type, uvec, nr_segs, fast_segs, iovp, i, false);
}

extern "C" int import_single_range(int rw, void __user *buf, size_t len, struct iovec *iov, struct iov_iter *i)
{
	if (len > MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (unlikely(!access_ok(buf, len)))
		return -EFAULT;
	iov->iov_base = buf;
	iov->iov_len = len;
	iov_iter_init(i, rw, iov, 1, len);
	return 0;
}
