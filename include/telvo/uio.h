#pragma once
/*
 * I/O vector iterators: the cursor through which reads and writes move data
 * between a kernel buffer and the caller's memory, whatever that memory is.
 * An iterator is a small value owned by its caller and owns nothing it
 * points to.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>
#include <telvo/checksum.h>

#ifndef __user
#define __user
#endif

struct page;
struct bio_vec;
struct xarray;
struct pipe_inode_info;

struct iovec {
	void __user *iov_base;
	size_t iov_len;
};

// Same layout as iovec, so one routine walks both.
struct kvec {
	void *iov_base;
	size_t iov_len;
};

enum iter_type {
	ITER_IOVEC = 0,
	ITER_KVEC = 1,
	ITER_BVEC = 2,
	ITER_PIPE = 3,
	ITER_XARRAY = 4,
	ITER_DISCARD = 5,
	ITER_UBUF = 6,
};

// Directions: the iterator receives (READ) or supplies (WRITE) data.
#define READ 0
#define WRITE 1
#define ITER_DEST READ
#define ITER_SOURCE WRITE

// The largest single transfer.
#define MAX_RW_COUNT 0x7ffff000UL

// Segments of one user vector: the most accepted, and how many the usual
// callers keep on their stack.
#define UIO_MAXIOV 1024
#define UIO_FASTIOV 8

struct iov_iter {
	u8 iter_type;
	bool nofault;
	bool data_source;
	bool user_backed;
	union {
		size_t iov_offset; // vectors: into the current segment; ubuf, xarray: from the start
		int last_offset;   // pipes: state of the last buffer
	};
	size_t count;
	union {
		const struct iovec *iov;
		const struct kvec *kvec;
		const struct bio_vec *bvec;
		struct xarray *xarray;
		struct pipe_inode_info *pipe;
		void __user *ubuf;
	};
	union {
		unsigned long nr_segs; // the current one included
		struct {
			unsigned int head;
			unsigned int start_head;
		};
		loff_t xarray_start;
	};
};

// A caller's saved position, for iov_iter_restore.
struct iov_iter_state {
	size_t iov_offset;
	size_t count;
	unsigned long nr_segs;
};

static inline void iov_iter_save_state(const struct iov_iter *i, struct iov_iter_state *state)
{
	state->iov_offset = i->iov_offset;
	state->count = i->count;
	state->nr_segs = i->nr_segs;
}

// The running checksum of data copied out in several calls; the parity of
// off decides the byte lane of the next block.
struct csum_state {
	__wsum csum;
	size_t off;
};

static inline enum iter_type iov_iter_type(const struct iov_iter *i) { return (enum iter_type)i->iter_type; }
static inline bool iter_is_ubuf(const struct iov_iter *i) { return i->iter_type == ITER_UBUF; }
static inline bool iter_is_iovec(const struct iov_iter *i) { return i->iter_type == ITER_IOVEC; }
static inline bool iov_iter_is_kvec(const struct iov_iter *i) { return i->iter_type == ITER_KVEC; }
static inline bool iov_iter_is_bvec(const struct iov_iter *i) { return i->iter_type == ITER_BVEC; }
static inline bool iov_iter_is_pipe(const struct iov_iter *i) { return i->iter_type == ITER_PIPE; }
static inline bool iov_iter_is_discard(const struct iov_iter *i) { return i->iter_type == ITER_DISCARD; }
static inline bool iov_iter_is_xarray(const struct iov_iter *i) { return i->iter_type == ITER_XARRAY; }
static inline unsigned char iov_iter_rw(const struct iov_iter *i) { return i->data_source ? WRITE : READ; }
static inline bool user_backed_iter(const struct iov_iter *i) { return i->user_backed; }
static inline size_t iov_iter_count(const struct iov_iter *i) { return i->count; }
static inline const struct iovec *iter_iov(const struct iov_iter *i) { return i->iov; }

// Limits the iterator to count bytes (never grows it).
static inline void iov_iter_truncate(struct iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = count;
}
// Gives back bytes that a truncate took away.
static inline void iov_iter_reexpand(struct iov_iter *i, size_t count) { i->count = count; }

// One user buffer.
static inline void iov_iter_ubuf(struct iov_iter *i, unsigned int direction, void __user *buf, size_t count)
{
	*i = {};
	i->iter_type = ITER_UBUF;
	i->user_backed = true;
	i->data_source = direction;
	i->ubuf = buf;
	i->count = count;
}

extern "C" {
void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start, size_t count);
void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count);
void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count);

void iov_iter_advance(struct iov_iter *i, size_t size);
void iov_iter_revert(struct iov_iter *i, size_t unroll);
size_t iov_iter_single_seg_count(const struct iov_iter *i);
unsigned long iov_iter_alignment(const struct iov_iter *i);
unsigned long iov_iter_gap_alignment(const struct iov_iter *i);
bool iov_iter_is_aligned(const struct iov_iter *i, unsigned int addr_mask, unsigned int len_mask);
int iov_iter_npages(const struct iov_iter *i, int maxpages);

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i);
size_t iov_iter_zero(size_t bytes, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter_atomic(struct page *page, unsigned int offset, size_t bytes, struct iov_iter *i);
size_t fault_in_iov_iter_readable(const struct iov_iter *i, size_t size);
size_t fault_in_iov_iter_writeable(const struct iov_iter *i, size_t size);

// Pages under the next bytes, each with a reference the caller drops.
ssize_t iov_iter_get_pages2(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned int maxpages,
			    size_t *start);
// The same with an array of its own, which the caller frees with kvfree.
ssize_t iov_iter_get_pages_alloc2(struct iov_iter *i, struct page ***pages, size_t maxsize, size_t *start);

size_t csum_and_copy_from_iter(void *addr, size_t bytes, __wsum *csum, struct iov_iter *i);
size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *csstate, struct iov_iter *i);
size_t hash_and_copy_to_iter(const void *addr, size_t bytes, void *hashp, struct iov_iter *i);

// Gives new a segment array of its own (returned, for the caller to free).
const void *dup_iter(struct iov_iter *new_iter, struct iov_iter *old, gfp_t flags);
void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state);

struct iovec *iovec_from_user(const struct iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat);
ssize_t __import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		       struct iovec **iovp, struct iov_iter *i, bool compat);
ssize_t import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     struct iovec **iovp, struct iov_iter *i);
int import_single_range(int rw, void __user *buf, size_t len, struct iovec *iov, struct iov_iter *i);
}

[[nodiscard]] static inline size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_to_iter(addr, bytes, i);
}
[[nodiscard]] static inline size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_from_iter(addr, bytes, i);
}
// All or nothing: a short copy is given back.
[[nodiscard]] static inline bool copy_from_iter_full(void *addr, size_t bytes, struct iov_iter *i)
{
	size_t copied = _copy_from_iter(addr, bytes, i);
	if (likely(copied == bytes))
		return true;
	iov_iter_revert(i, copied);
	return false;
}
