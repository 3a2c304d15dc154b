// I/O vector iterators: copies across segment boundaries with a user fault
// at every offset (the count returned is the bytes really copied), stepping
// and reverting, shape queries, page fragments, xarray ranges, pipes and
// discard; checksumming copies against a reference sum, page references
// per kind, duplication and saved positions, and user vector import.
#include "kernel_test.h"
#include "sg_test_pages.h"
#include <memory>
#include <numeric>
#include <telvo/uio.h>
#include <telvo/bvec.h>
#include <telvo/xarray.h>
#include <telvo/pipe_fs_i.h>
#include <telvo/highmem.h>
#include <telvo/gfp.h>
#include <telvo/string.h>
#include <telvo/rcupdate.h>
#include <telvo/checksum.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/scatterlist.h>
#include <crypto/hash.h>
#include "uaccess_host.h"
#include "gup_host.h"

namespace {

class IovIterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_user_reset();
		host_log_take();
	}
	void TearDown() override { host_user_reset(); }
};

// User memory: a window with segments laid out in address order, with
// gaps between them; the gap bytes must never be written.
struct UserVec {
	unsigned char window[256];
	std::vector<struct iovec> iov;
	std::vector<unsigned char *> byte; // address of each vector byte
	size_t total = 0;

	explicit UserVec(std::initializer_list<size_t> lens)
	{
		memset(window, 0xEE, sizeof(window));
		size_t at = 8;
		for (size_t len : lens) {
			iov.push_back({ window + at, len });
			for (size_t k = 0; k < len; k++)
				byte.push_back(window + at + k);
			total += len;
			at += len + 5;
		}
		host_user_window(window, sizeof(window));
	}
	void init(struct iov_iter *i, unsigned int dir) { iov_iter_init(i, dir, iov.data(), iov.size(), total); }
	// The bytes of the segments that end before vector byte n.
	size_t whole_segments_before(size_t n)
	{
		size_t bytes = 0;
		for (const auto &v : iov)
			if (n >= total || (unsigned char *)v.iov_base + v.iov_len <= byte[n])
				bytes += v.iov_len;
		return bytes;
	}
};

std::vector<unsigned char> pattern(size_t n, unsigned char seed)
{
	std::vector<unsigned char> v(n);
	for (size_t k = 0; k < n; k++)
		v[k] = (unsigned char)(seed + k * 7);
	return v;
}

TEST_F(IovIterTest, CopyToUserVectorFaultsAtEveryOffset)
{
	auto src = pattern(64, 1);
	for (size_t fault = 0; fault <= 17; fault++) {
		host_user_reset();
		UserVec u({ 5, 0, 7, 4, 1 });
		ASSERT_EQ(u.total, 17u);
		if (fault < u.total)
			host_user_fault_at(u.byte[fault]);
		struct iov_iter it;
		u.init(&it, READ);
		size_t want = std::min(fault, u.total);
		ASSERT_EQ(_copy_to_iter(src.data(), u.total, &it), want) << "fault at " << fault;
		EXPECT_EQ(it.count, u.total - want);
		for (size_t k = 0; k < u.total; k++)
			EXPECT_EQ(*u.byte[k], k < want ? src[k] : 0xEE) << "fault " << fault << " byte " << k;
		EXPECT_EQ(std::count(u.window, u.window + sizeof(u.window), 0xEE), (long)(sizeof(u.window) - want));
		// The iterator stands on the faulting byte.
		if (want < u.total)
			EXPECT_EQ((unsigned char *)it.iov->iov_base + it.iov_offset, u.byte[want]);
		// Reverting exactly what was copied restores the iterator.
		iov_iter_revert(&it, want);
		struct iov_iter fresh;
		u.init(&fresh, READ);
		EXPECT_EQ(it.count, fresh.count);
		EXPECT_EQ(it.iov, fresh.iov);
		EXPECT_EQ(it.nr_segs, fresh.nr_segs);
		EXPECT_EQ(it.iov_offset, fresh.iov_offset);
	}
}

TEST_F(IovIterTest, CopyFromUserVectorFaultsAtEveryOffset)
{
	for (size_t fault = 0; fault <= 17; fault++) {
		host_user_reset();
		UserVec u({ 3, 9, 0, 5 });
		for (size_t k = 0; k < u.total; k++)
			*u.byte[k] = (unsigned char)(k + 100);
		if (fault < u.total)
			host_user_fault_at(u.byte[fault]);
		struct iov_iter it;
		u.init(&it, WRITE);
		unsigned char dst[32];
		memset(dst, 0x55, sizeof(dst));
		size_t want = std::min(fault, u.total);
		ASSERT_EQ(_copy_from_iter(dst, 20, &it), want) << "fault at " << fault;
		for (size_t k = 0; k < sizeof(dst); k++)
			EXPECT_EQ(dst[k], k < want ? k + 100 : 0x55) << "fault " << fault << " byte " << k;
		EXPECT_EQ(it.count, u.total - want);
		// The same through the atomic page copy and the fault-in check.
		struct iov_iter it2;
		u.init(&it2, WRITE);
		EXPECT_EQ(fault_in_iov_iter_readable(&it2, u.total), u.total - want);
		EXPECT_EQ(fault_in_iov_iter_readable(&it2, u.total + 10), u.total - want + 10);
		struct page *page = alloc_page(GFP_KERNEL);
		ASSERT_NE(page, nullptr);
		EXPECT_EQ(copy_page_from_iter_atomic(page, 100, u.total, &it2), want);
		EXPECT_EQ(memcmp((char *)page_address(page) + 100, dst, want), 0);
		put_page(page);
	}
}

TEST_F(IovIterTest, ZeroAndNocacheStopAtFaults)
{
	UserVec u({ 6, 6 });
	host_user_fault_at(u.byte[8]);
	struct iov_iter it;
	u.init(&it, READ);
	EXPECT_EQ(iov_iter_zero(12, &it), 8u);
	EXPECT_EQ(*u.byte[7], 0);
	EXPECT_EQ(*u.byte[8], 0xEE);
	u.init(&it, WRITE);
	unsigned char dst[12] = {};
	EXPECT_EQ(_copy_from_iter_nocache(dst, 12, &it), 8u);
	// A user range outside user space transfers nothing.
	struct iovec outside = { u.window + sizeof(u.window) - 2, 4 };
	iov_iter_init(&it, READ, &outside, 1, 4);
	EXPECT_EQ(_copy_to_iter(dst, 4, &it), 0u);
	EXPECT_EQ(it.count, 4u);
}

TEST_F(IovIterTest, OneUserBuffer)
{
	unsigned char buf[64] = {};
	host_user_window(buf, sizeof(buf));
	host_user_fault_at(buf + 40);
	struct iov_iter it;
	iov_iter_ubuf(&it, READ, buf + 4, 50);
	EXPECT_TRUE(user_backed_iter(&it));
	auto src = pattern(50, 3);
	EXPECT_EQ(_copy_to_iter(src.data(), 50, &it), 36u);
	EXPECT_EQ(it.iov_offset, 36u);
	EXPECT_EQ(it.count, 14u);
	EXPECT_EQ(memcmp(buf + 4, src.data(), 36), 0);
	EXPECT_EQ(fault_in_iov_iter_writeable(&it, 14), 14u);
	iov_iter_revert(&it, 36);
	EXPECT_EQ(it.iov_offset, 0u);
	// Pages touched: an address ending in 0xfff with two bytes spans two.
	iov_iter_ubuf(&it, READ, (void *)0x10fff, 2);
	EXPECT_EQ(iov_iter_npages(&it, 16), 2);
	EXPECT_EQ(iov_iter_npages(&it, 1), 1);
	EXPECT_EQ(iov_iter_alignment(&it), 0x10fffUL | 2);
	EXPECT_FALSE(iov_iter_is_aligned(&it, 1, 0));
	EXPECT_TRUE(iov_iter_is_aligned(&it, 0, 1));
	EXPECT_EQ(iov_iter_gap_alignment(&it), 0u);
}

TEST_F(IovIterTest, KernelVectorsStepAndRevert)
{
	char a[10], b[10], c[10];
	struct kvec kv[] = { { a, 10 }, { nullptr, 0 }, { b, 10 }, { c, 10 } };
	struct iov_iter it;
	iov_iter_kvec(&it, READ, kv, 4, 30);
	auto src = pattern(30, 9);
	// A copy ending at a segment boundary leaves the iterator at the start
	// of the next segment not passed.
	EXPECT_EQ(_copy_to_iter(src.data(), 10, &it), 10u);
	EXPECT_EQ(it.kvec, &kv[1]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.nr_segs, 3u);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 0u);
	EXPECT_EQ(_copy_to_iter(src.data() + 10, 15, &it), 15u);
	EXPECT_EQ(it.kvec, &kv[3]);
	EXPECT_EQ(it.iov_offset, 5u);
	EXPECT_EQ(memcmp(a, src.data(), 10), 0);
	EXPECT_EQ(memcmp(b, src.data() + 10, 10), 0);
	EXPECT_EQ(memcmp(c, src.data() + 20, 5), 0);
	iov_iter_revert(&it, 25);
	EXPECT_EQ(it.kvec, &kv[0]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.nr_segs, 4u);
	EXPECT_EQ(it.count, 30u);
	iov_iter_advance(&it, 20);
	EXPECT_EQ(it.kvec, &kv[3]);
	EXPECT_EQ(it.iov_offset, 0u);
	iov_iter_advance(&it, 100); // clamped to count
	EXPECT_EQ(it.count, 0u);
	// Copying nothing, or from an exhausted iterator, changes nothing.
	EXPECT_EQ(_copy_to_iter(src.data(), 5, &it), 0u);
	iov_iter_kvec(&it, READ, kv, 4, 30);
	EXPECT_EQ(_copy_to_iter(src.data(), 0, &it), 0u);
	EXPECT_EQ(it.kvec, &kv[0]);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 10u);
	// Reverting more than the largest transfer warns and does nothing.
	iov_iter_revert(&it, MAX_RW_COUNT + 1);
	EXPECT_EQ(it.count, 30u);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

TEST_F(IovIterTest, VectorShapeQueries)
{
	struct iovec iov[] = {
		{ (void *)0x1000, 0x200 }, { (void *)0x3000, 0 }, { (void *)0x5200, 0x1000 }, { (void *)0x9000, 0x10 },
	};
	struct iov_iter it;
	iov_iter_init(&it, WRITE, iov, 4, 0x1210);
	EXPECT_EQ(iov_iter_alignment(&it), 0x1000UL | 0x200 | 0x5200 | 0x1000 | 0x9000 | 0x10);
	EXPECT_EQ(iov_iter_gap_alignment(&it), (0x5200UL | 0x1200) | (0x9000UL | 0x6200));
	EXPECT_TRUE(iov_iter_is_aligned(&it, 0x1ff, 0xf));
	EXPECT_FALSE(iov_iter_is_aligned(&it, 0x3ff, 0xf));
	EXPECT_FALSE(iov_iter_is_aligned(&it, 0x1ff, 0x1f));
	EXPECT_EQ(iov_iter_npages(&it, 100), 1 + 2 + 1);
	EXPECT_EQ(iov_iter_npages(&it, 2), 2);
	// Only the bytes still wanted count, from the current offset on.
	iov_iter_advance(&it, 0x100);
	iov_iter_truncate(&it, 0x180);
	EXPECT_EQ(iov_iter_alignment(&it), 0x1100UL | 0x100 | 0x5200 | 0x80);
	EXPECT_EQ(iov_iter_npages(&it, 100), 2);
	// Gap alignment is only defined for user vectors.
	struct kvec kv = { (void *)0x1000, 8 };
	iov_iter_kvec(&it, WRITE, &kv, 1, 8);
	EXPECT_EQ(iov_iter_gap_alignment(&it), 0xffffffffUL);
}

TEST_F(IovIterTest, PageFragmentsAcrossPages)
{
	struct page *big = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 1);
	struct page *small = alloc_page(GFP_KERNEL | __GFP_ZERO);
	ASSERT_NE(big, nullptr);
	ASSERT_NE(small, nullptr);
	// The first fragment starts in the second page of the compound block.
	struct bio_vec bv[] = { { big, 3000, 4196 }, { small, 0, 0 }, { small, 50, 100 } };
	struct iov_iter it;
	iov_iter_bvec(&it, READ, bv, 3, 3050);
	auto src = pattern(3050, 11);
	EXPECT_EQ(_copy_to_iter(src.data(), 3000, &it), 3000u);
	EXPECT_EQ(memcmp((char *)page_address(big) + 4196, src.data(), 3000), 0);
	EXPECT_EQ(it.bvec, &bv[1]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(iov_iter_npages(&it, 10), 1);
	EXPECT_EQ(iov_iter_alignment(&it), 100UL | 50);
	EXPECT_EQ(_copy_to_iter(src.data() + 3000, 50, &it), 50u);
	EXPECT_EQ(memcmp((char *)page_address(small) + 100, src.data() + 3000, 50), 0);
	EXPECT_EQ(it.count, 0u);
	iov_iter_revert(&it, 3050);
	EXPECT_EQ(it.bvec, &bv[0]);
	EXPECT_EQ(it.iov_offset, 0u);
	std::vector<unsigned char> back(3050);
	iov_iter_bvec(&it, WRITE, bv, 3, 3050);
	EXPECT_EQ(_copy_from_iter(back.data(), 3050, &it), 3050u);
	EXPECT_EQ(back, src);

	// Page copies: ranges inside the compound block only.
	struct kvec kv = { back.data(), 3050 };
	iov_iter_kvec(&it, READ, &kv, 1, 3050);
	EXPECT_EQ(copy_page_to_iter(big, 4196, 3000, &it), 3000u);
	EXPECT_EQ(memcmp(back.data(), src.data(), 3000), 0);
	EXPECT_EQ(copy_page_to_iter(small, 4000, 200, &it), 0u);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(copy_page_to_iter(big, 8000, 200, &it), 0u);
	EXPECT_EQ(copy_page_to_iter(big + 1, 3000, 97, &it), 50u); // the iterator runs out
	put_page(big);
	put_page(small);
}

// One entry for the 2^order indices from index on.
void store_folio(struct xarray *xa, unsigned long index, unsigned int order, struct page *page)
{
	XA_STATE(xas, xa, index);
	xas_set_order(&xas, index, order);
	do {
		xas_lock(&xas);
		xas_store(&xas, page);
		xas_unlock(&xas);
	} while (xas_nomem(&xas, GFP_KERNEL));
}

TEST_F(IovIterTest, XarrayOfFolios)
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
	DEFINE_XARRAY(xa);
	struct page *p0 = alloc_page(GFP_KERNEL | __GFP_ZERO);
	struct page *p2 = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 1); // indices 2 and 3
	ASSERT_TRUE(p0 && p2);
	xa_store(&xa, 10, XA_ZERO_ENTRY, GFP_KERNEL); // before the range: never visited
	xa_store(&xa, 11, p0, GFP_KERNEL);
	store_folio(&xa, 12, 1, p2);
	struct iov_iter it;
	// From byte 100 of index 11: the rest of that page, then the folio at 12.
	iov_iter_xarray(&it, READ, &xa, 11 * 4096 + 100, 8000);
	auto src = pattern(8000, 5);
	EXPECT_EQ(iov_iter_npages(&it, 10), 2);
	EXPECT_EQ(_copy_to_iter(src.data(), 8000, &it), 8000u);
	EXPECT_EQ(memcmp((char *)page_address(p0) + 100, src.data(), 3996), 0);
	EXPECT_EQ(memcmp((char *)page_address(p2), src.data() + 3996, 4004), 0);
	EXPECT_EQ(it.iov_offset, 8000u);
	iov_iter_revert(&it, 500);
	EXPECT_EQ(it.iov_offset, 7500u);
	EXPECT_EQ(it.count, 500u);
	// A hole in the range (a zero entry at 14) ends the copy there instead
	// of shifting later data into the wrong pages.
	struct page *p15 = alloc_page(GFP_KERNEL | __GFP_ZERO);
	xa_store(&xa, 14, XA_ZERO_ENTRY, GFP_KERNEL);
	xa_store(&xa, 15, p15, GFP_KERNEL);
	iov_iter_xarray(&it, READ, &xa, 13 * 4096 + 4000, 5000);
	EXPECT_EQ(_copy_to_iter(src.data(), 5000, &it), 96u);
	EXPECT_EQ(it.count, 5000u - 96);
	EXPECT_EQ(*(char *)page_address(p15), 0);
	// A value entry ends the walk with a warning.
	xa_store(&xa, 20, xa_mk_value(1), GFP_KERNEL);
	iov_iter_xarray(&it, WRITE, &xa, 20 * 4096, 10);
	char dst[10];
	EXPECT_EQ(_copy_from_iter(dst, 10, &it), 0u);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	xa_destroy(&xa);
	rcu_barrier();
	put_page(p0);
	put_page(p2);
	put_page(p15);
}

TEST_F(IovIterTest, DiscardCountsWithoutTouchingMemory)
{
	struct iov_iter it;
	iov_iter_discard(&it, READ, 100);
	EXPECT_EQ(_copy_to_iter(nullptr, 60, &it), 60u);
	EXPECT_EQ(iov_iter_zero(60, &it), 40u);
	EXPECT_EQ(it.count, 0u);
	iov_iter_revert(&it, 30);
	EXPECT_EQ(it.count, 30u);
	EXPECT_EQ(iov_iter_alignment(&it), 0u);
	EXPECT_EQ(iov_iter_npages(&it, 5), 0);
	struct page *page = alloc_page(GFP_KERNEL);
	EXPECT_EQ(copy_page_from_iter_atomic(page, 0, 10, &it), 0u);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	put_page(page);
}

class PipeTest : public IovIterTest {
protected:
	struct pipe_buffer bufs[4];
	struct pipe_inode_info pipe;
	void SetUp() override
	{
		IovIterTest::SetUp();
		memset(bufs, 0, sizeof(bufs));
		pipe = {};
		pipe.ring_size = 4;
		pipe.max_usage = 4;
		pipe.bufs = bufs;
		pipe.head = pipe.tail = 7; // the ring indices wrap
	}
	void TearDown() override
	{
		while (pipe.head != pipe.tail)
			pipe_buf_release(&pipe, pipe_buf(&pipe, pipe.tail++));
		IovIterTest::TearDown();
	}
	char *data(unsigned int slot) { return (char *)page_address(pipe_buf(&pipe, slot)->page) + pipe_buf(&pipe, slot)->offset; }
};

TEST_F(PipeTest, CopiesFillAnonymousPages)
{
	struct iov_iter it;
	iov_iter_pipe(&it, READ, &pipe, 20000);
	auto src = pattern(5100, 2);
	EXPECT_EQ(_copy_to_iter(src.data(), 5000, &it), 5000u);
	EXPECT_EQ(pipe.head - pipe.tail, 2u);
	EXPECT_EQ(pipe_buf(&pipe, 7)->len, 4096u);
	EXPECT_EQ(pipe_buf(&pipe, 8)->len, 904u);
	EXPECT_EQ(it.last_offset, 904);
	EXPECT_EQ(it.head, 8u);
	EXPECT_EQ(iov_iter_npages(&it, 10), 2 + 1);
	EXPECT_EQ(iov_iter_alignment(&it), (20000UL - 5000) | 904);
	// A following copy goes on in the second page.
	EXPECT_EQ(_copy_to_iter(src.data() + 5000, 100, &it), 100u);
	EXPECT_EQ(pipe.head - pipe.tail, 2u);
	EXPECT_EQ(pipe_buf(&pipe, 8)->len, 1004u);
	EXPECT_EQ(memcmp(data(7), src.data(), 4096), 0);
	EXPECT_EQ(memcmp(data(8), src.data() + 4096, 1004), 0);
	EXPECT_EQ(iov_iter_zero(10, &it), 10u);
	EXPECT_EQ(pipe_buf(&pipe, 8)->len, 1014u);
	// Reverting gives back bytes and then whole buffers.
	iov_iter_revert(&it, 1014 + 96);
	EXPECT_EQ(pipe.head - pipe.tail, 1u);
	EXPECT_EQ(pipe_buf(&pipe, 7)->len, 4000u);
	EXPECT_EQ(it.last_offset, 4000);
	EXPECT_EQ(it.count, 20000u - 4000);
	// Reading from a pipe iterator is refused.
	char dst[4];
	EXPECT_EQ(_copy_from_iter(dst, 4, &it), 0u);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

// Advancing past the data in the ring warns and leaves the iterator
// consistent with its ring instead of walking unused slots.
TEST_F(PipeTest, AdvancePastTheBuffers)
{
	struct iov_iter it;
	iov_iter_pipe(&it, READ, &pipe, 10000);
	char src[100] = {};
	EXPECT_EQ(_copy_to_iter(src, 100, &it), 100u);
	iov_iter_advance(&it, 30);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(it.last_offset, 0);
	EXPECT_EQ(it.head, pipe.head);
	EXPECT_EQ(it.count, 10000u - 130);
	EXPECT_EQ(_copy_to_iter(src, 10, &it), 10u); // a new buffer
	EXPECT_EQ(pipe.head - pipe.tail, 2u);
}

TEST_F(PipeTest, PageReferencesMergeAndFillTheRing)
{
	struct page *p = alloc_page(GFP_KERNEL);
	struct page *q = alloc_page(GFP_KERNEL);
	struct iov_iter it;
	iov_iter_pipe(&it, READ, &pipe, 100000);
	EXPECT_EQ(copy_page_to_iter(p, 100, 200, &it), 200u);
	EXPECT_EQ(copy_page_to_iter(p, 300, 50, &it), 50u); // consecutive: merged
	EXPECT_EQ(pipe.head - pipe.tail, 1u);
	EXPECT_EQ(pipe_buf(&pipe, 7)->len, 250u);
	EXPECT_EQ(it.last_offset, -350);
	EXPECT_EQ(page_ref_count(p), 2);
	EXPECT_EQ(copy_page_to_iter(p, 400, 10, &it), 10u); // a gap: new buffer
	EXPECT_EQ(copy_page_to_iter(q, 410, 10, &it), 10u); // another page
	EXPECT_EQ(pipe.head - pipe.tail, 3u);
	// An anonymous page takes the last slot; then the ring is full.
	char src[5000] = {};
	EXPECT_EQ(_copy_to_iter(src, 5000, &it), 4096u);
	EXPECT_EQ(copy_page_to_iter(q, 0, 10, &it), 0u);
	EXPECT_EQ(it.count, 100000u - 270 - 4096);
	// A pipe iterator out of step with its ring transfers nothing.
	unsigned int saved = it.head;
	it.head = pipe.tail;
	EXPECT_EQ(copy_page_to_iter(q, 0, 10, &it), 0u);
	std::string log = host_log_take();
	EXPECT_NE(log.find("idx = 7, offset = 4096"), std::string::npos) << log;
	EXPECT_NE(log.find("head = 11, tail = 7, buffers = 4"), std::string::npos) << log;
	it.head = saved;
	// Advancing by 0 from a fresh position drops everything this iterator added.
	iov_iter_pipe(&it, READ, &pipe, 10); // the ring is full: a warning
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	it.start_head = pipe.tail;
	iov_iter_advance(&it, 0);
	EXPECT_EQ(pipe.head, pipe.tail);
	EXPECT_EQ(page_ref_count(p), 1);
	put_page(p);
	put_page(q);
}

/* Checksumming copies. */

// The one's-complement sum of 16-bit words in memory order from the first
// byte, reduced modulo 0xffff (0 and 0xffff are both zero).
uint32_t ref_sum(const unsigned char *p, size_t n, uint64_t seed = 0)
{
	uint64_t s = seed;
	for (size_t k = 0; k < n; k++)
		s += (uint64_t)p[k] << (8 * (k & 1)); // the host is little-endian
	return (uint32_t)(s % 0xffff);
}
uint32_t mod(__wsum v) { return v % 0xffff; }

TEST_F(IovIterTest, ChecksumPartialSumsAtEveryLengthAndAlignment)
{
	auto data = pattern(200, 0x9d);
	data[7] = 0xff;
	data[8] = 0xff;
	for (size_t at = 0; at < 4; at++)
		for (size_t len = 0; len <= 70; len++) {
			const unsigned char *p = data.data() + at;
			ASSERT_EQ(mod(csum_partial(p, (int)len, 0x12345)), ref_sum(p, len, 0x12345)) << at << " " << len;
			unsigned char out[80];
			ASSERT_EQ(mod(csum_partial_copy_nocheck(p, out, (int)len)), ref_sum(p, len));
			ASSERT_EQ(memcmp(out, p, len), 0);
		}
	// Merging a block at an odd offset rotates it into the other lane.
	__wsum a = csum_partial(data.data(), 5, 0);
	__wsum b = csum_partial(data.data() + 5, 60, 0);
	EXPECT_EQ(mod(csum_block_add(a, b, 5)), ref_sum(data.data(), 65));
}

TEST_F(IovIterTest, ChecksumCopyFromUserVectorFaultsAtEveryOffset)
{
	for (size_t fault = 0; fault <= 17; fault++) {
		host_user_reset();
		UserVec u({ 5, 0, 7, 4, 1 });
		for (size_t k = 0; k < u.total; k++)
			*u.byte[k] = (unsigned char)(k * 37 + 11);
		if (fault < u.total)
			host_user_fault_at(u.byte[fault]);
		// A fault costs its whole segment: the copy ends at its start.
		size_t want = u.whole_segments_before(fault);
		struct iov_iter it;
		u.init(&it, WRITE);
		unsigned char dst[32] = {};
		__wsum sum = 0x777;
		ASSERT_EQ(csum_and_copy_from_iter(dst, u.total, &sum, &it), want) << "fault at " << fault;
		EXPECT_EQ(mod(sum), ref_sum(dst, want, 0x777)) << "fault at " << fault;
		for (size_t k = 0; k < want; k++)
			EXPECT_EQ(dst[k], *u.byte[k]);
		EXPECT_EQ(it.count, u.total - want);
		if (want < u.total)
			EXPECT_EQ(it.iov_offset, 0u);
	}
}

TEST_F(IovIterTest, ChecksumCopyToUserVectorFaultsAtEveryOffset)
{
	auto src = pattern(17, 0xc3);
	for (size_t fault = 0; fault <= 17; fault++) {
		host_user_reset();
		UserVec u({ 3, 6, 0, 8 });
		if (fault < u.total)
			host_user_fault_at(u.byte[fault]);
		size_t want = u.whole_segments_before(fault);
		struct iov_iter it;
		u.init(&it, READ);
		struct csum_state st = { 0x1234, 3 }; // three bytes summed before
		ASSERT_EQ(csum_and_copy_to_iter(src.data(), u.total, &st, &it), want) << "fault at " << fault;
		EXPECT_EQ(st.off, 3 + want);
		// The new bytes continue the stream at offset 3: the other lane.
		std::vector<unsigned char> stream(3 + want, 0);
		memcpy(stream.data() + 3, src.data(), want);
		EXPECT_EQ(mod(st.csum), ref_sum(stream.data(), stream.size(), 0x1234)) << "fault at " << fault;
		for (size_t k = 0; k < want; k++)
			EXPECT_EQ(*u.byte[k], src[k]);
		EXPECT_EQ(it.count, u.total - want);
	}
}

// Copying a stream out in pieces gives the sum and offset of one copy,
// whatever the split, also for kernel vectors with odd segment lengths.
TEST_F(IovIterTest, ChecksumCopiesInPiecesMatchOneCopy)
{
	auto src = pattern(23, 0x51);
	unsigned char a[5], b[1], c[9], d[8];
	struct kvec kv[] = { { a, 5 }, { b, 0 }, { c, 9 }, { d, 8 }, { b, 1 } };
	struct csum_state whole = { 0, 0 };
	struct iov_iter it;
	iov_iter_kvec(&it, READ, kv, 5, 23);
	ASSERT_EQ(csum_and_copy_to_iter(src.data(), 23, &whole, &it), 23u);
	EXPECT_EQ(mod(whole.csum), ref_sum(src.data(), 23));
	for (size_t x = 0; x <= 23; x++)
		for (size_t y = x; y <= 23; y += 3) {
			struct csum_state st = { 0, 0 };
			iov_iter_kvec(&it, READ, kv, 5, 23);
			EXPECT_EQ(csum_and_copy_to_iter(src.data(), x, &st, &it), x);
			EXPECT_EQ(csum_and_copy_to_iter(src.data() + x, y - x, &st, &it), y - x);
			EXPECT_EQ(csum_and_copy_to_iter(src.data() + y, 23 - y, &st, &it), 23 - y);
			EXPECT_EQ(mod(st.csum), mod(whole.csum)) << x << " " << y;
			EXPECT_EQ(st.off, 23u);
		}
	// From kernel vectors: each piece merged at its offset in this call.
	std::vector<unsigned char> back(23);
	iov_iter_kvec(&it, WRITE, kv, 5, 23);
	__wsum sum = 0;
	EXPECT_EQ(csum_and_copy_from_iter(back.data(), 23, &sum, &it), 23u);
	EXPECT_EQ(back, std::vector<unsigned char>(src.begin(), src.end()));
	EXPECT_EQ(mod(sum), ref_sum(src.data(), 23));
}

TEST_F(IovIterTest, ChecksumCopiesOfPagesPipesAndDiscard)
{
	auto src = pattern(5000, 0x17);
	struct page *big = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 1);
	ASSERT_NE(big, nullptr);
	struct bio_vec bv[] = { { big, 3000, 4001 } }; // into the second page
	struct iov_iter it;
	iov_iter_bvec(&it, READ, bv, 1, 3000);
	struct csum_state st = { 0, 1 };
	EXPECT_EQ(csum_and_copy_to_iter(src.data(), 3000, &st, &it), 3000u);
	std::vector<unsigned char> stream(3001, 0);
	memcpy(stream.data() + 1, src.data(), 3000);
	EXPECT_EQ(mod(st.csum), ref_sum(stream.data(), 3001));
	EXPECT_EQ(memcmp((char *)page_address(big) + 4001, src.data(), 3000), 0);
	put_page(big);

	struct pipe_buffer bufs[4] = {};
	struct pipe_inode_info pipe = {};
	pipe.ring_size = pipe.max_usage = 4;
	pipe.bufs = bufs;
	iov_iter_pipe(&it, READ, &pipe, 5000);
	st = { 0, 0 };
	EXPECT_EQ(csum_and_copy_to_iter(src.data(), 5000, &st, &it), 5000u);
	EXPECT_EQ(mod(st.csum), ref_sum(src.data(), 5000));
	EXPECT_EQ(pipe.head, 2u);
	EXPECT_EQ(memcmp(page_address(bufs[1].page), src.data() + 4096, 904), 0);
	__wsum sum = 0;
	char dst[4];
	EXPECT_EQ(csum_and_copy_from_iter(dst, 4, &sum, &it), 0u); // pipes only take data
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	while (pipe.head != pipe.tail)
		pipe_buf_release(&pipe, pipe_buf(&pipe, pipe.tail++));

	iov_iter_discard(&it, READ, 100);
	st = { 5, 1 };
	EXPECT_EQ(csum_and_copy_to_iter(src.data(), 10, &st, &it), 0u);
	EXPECT_EQ(st.csum, 5u);
	EXPECT_EQ(st.off, 1u);
	EXPECT_EQ(it.count, 100u);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

// A hash that records what it was fed.
struct HashSeen {
	int calls = 0;
	unsigned int nbytes = 0, sg_length = 0;
	const void *data = nullptr;
	bool result_null = false;
};
HashSeen seen;
int record_update(struct ahash_request *req)
{
	seen.calls++;
	seen.nbytes = req->nbytes;
	seen.sg_length = req->src->length;
	seen.data = sg_virt(req->src);
	seen.result_null = req->result == nullptr;
	return 0;
}

// The hash is handed a scatterlist, which finds pages by address.
class HashCopyTest : public SgPagesTest {
protected:
	void SetUp() override
	{
		SgPagesTest::SetUp();
		host_user_reset();
	}
	void TearDown() override
	{
		host_user_reset();
		SgPagesTest::TearDown();
	}
};

TEST_F(HashCopyTest, FedWithTheBytesCopied)
{
	struct crypto_ahash tfm = { record_update };
	struct ahash_request req = { &tfm, 0, nullptr, nullptr };
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_NE(page, nullptr);
	char *src = (char *)page_address(page);
	UserVec u({ 10, 20 });
	host_user_fault_at(u.byte[25]);
	struct iov_iter it;
	u.init(&it, READ);
	seen = {};
	EXPECT_EQ(hash_and_copy_to_iter(src + 3, 30, &req, &it), 25u);
	EXPECT_EQ(seen.calls, 1);
	EXPECT_EQ(seen.nbytes, 25u);
	EXPECT_EQ(seen.sg_length, 25u);
	EXPECT_EQ(seen.data, src + 3);
	EXPECT_TRUE(seen.result_null);
	// A size no int holds is refused before anything is copied or fed.
	iov_iter_discard(&it, READ, (size_t)INT_MAX + 2);
	seen = {};
	EXPECT_EQ(hash_and_copy_to_iter(src, (size_t)INT_MAX + 1, &req, &it), 0u);
	EXPECT_EQ(seen.calls, 0);
	EXPECT_EQ(it.count, (size_t)INT_MAX + 2);
	put_page(page);
}

/* Page references. */

// Four user pages with descriptors of their own.
struct UserPages {
	alignas(4096) unsigned char mem[4 * 4096];
	struct page desc[4];
	UserPages()
	{
		memset(desc, 0, sizeof(desc));
		for (auto &d : desc)
			atomic_set(&d._refcount, 1);
		host_user_window(mem, sizeof(mem));
		host_user_pages(mem, desc, 4);
	}
	~UserPages() { host_user_pages(nullptr, nullptr, 0); }
	int refs(int k) { return page_ref_count(&desc[k]); }
};

void put_pages(struct page **pages, ssize_t n)
{
	for (ssize_t k = 0; k < n; k++)
		put_page(pages[k]);
}

TEST_F(IovIterTest, UserPagesOneSegmentPerCall)
{
	auto u = std::make_unique<UserPages>();
	struct iovec iov[] = { { u->mem + 100, 100 }, { u->mem + 300, 0 }, { u->mem + 4096 + 4000, 5000 } };
	struct iov_iter it;
	iov_iter_init(&it, READ, iov, 3, 5100);
	struct page *pages[8] = {};
	size_t start = 99;
	// Only the first segment's 100 bytes, however much is asked.
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 1 << 20, 8, &start), 100);
	EXPECT_EQ(host_gup_last_flags(), 0x01u); // the iterator receives: writable pages
	EXPECT_EQ(start, 100u);
	EXPECT_EQ(pages[0], &u->desc[0]);
	EXPECT_EQ(u->refs(0), 2);
	put_page(pages[0]);
	EXPECT_EQ(it.iov, &iov[2]); // the empty segment is passed
	EXPECT_EQ(it.count, 5000u);
	// The page limit cuts the bytes to what the pages cover.
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 1 << 20, 2, &start), 2 * 4096 - 4000);
	EXPECT_EQ(start, 4000u);
	EXPECT_EQ(pages[0], &u->desc[1]);
	EXPECT_EQ(pages[1], &u->desc[2]);
	put_pages(pages, 2);
	EXPECT_EQ(it.iov_offset, 4192u);
	// A page that cannot be had ends the run; none at all is an error
	// and leaves the iterator alone.
	host_user_fault_at(u->mem + 3 * 4096);
	iov_iter_revert(&it, 4192);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 1 << 20, 8, &start), 2 * 4096 - 4000);
	put_pages(pages, 2);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 1 << 20, 8, &start), -EFAULT);
	EXPECT_EQ(it.count, 5000u - 4192);
	EXPECT_EQ(u->refs(3), 1);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 1 << 20, 0, &start), 0); // no pages wanted

	// The one-buffer kind, supplying data, with faults not allowed.
	host_user_fault_at(nullptr);
	iov_iter_ubuf(&it, WRITE, u->mem + 4095, 3);
	it.nofault = true;
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10, 8, &start), 3);
	EXPECT_EQ(host_gup_last_flags(), 0x80u);
	EXPECT_EQ(start, 4095u);
	EXPECT_EQ(pages[1], &u->desc[1]);
	put_pages(pages, 2);
	EXPECT_EQ(it.count, 0u);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10, 8, &start), 0); // nothing left

	struct page **arr;
	iov_iter_ubuf(&it, READ, u->mem + 10, 3 * 4096);
	EXPECT_EQ(iov_iter_get_pages_alloc2(&it, &arr, 1 << 20, &start), 3 * 4096);
	ASSERT_NE(arr, nullptr);
	EXPECT_EQ(arr[3], &u->desc[3]);
	put_pages(arr, 4);
	kvfree(arr);
	for (int k = 0; k < 4; k++)
		EXPECT_EQ(u->refs(k), 1);
}

TEST_F(IovIterTest, PagesOfKernelKinds)
{
	struct page *pages[8];
	struct page **arr = (struct page **)1;
	size_t start;
	char buf[16];
	struct kvec kv = { buf, 16 };
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, &kv, 1, 16);
	EXPECT_EQ(iov_iter_get_pages_alloc2(&it, &arr, 16, &start), -EFAULT);
	EXPECT_EQ(arr, nullptr);
	EXPECT_EQ(it.count, 16u);
	iov_iter_discard(&it, READ, 16);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 16, 8, &start), -EFAULT);

	// Fragments: an empty one is passed; the offset may reach into the
	// second page of a compound block.
	struct page *big = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(big, nullptr);
	struct bio_vec bv[] = { { big, 0, 0 }, { big, 200, 4096 + 4000 }, { big, 5000, 10 } };
	iov_iter_bvec(&it, WRITE, bv, 3, 5200);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 1 << 20, 8, &start), 200);
	EXPECT_EQ(start, 4000u);
	EXPECT_EQ(pages[0], big + 1);
	EXPECT_EQ(pages[1], big + 2);
	EXPECT_EQ(page_ref_count(big), 3);
	put_pages(pages, 2);
	EXPECT_EQ(it.bvec, &bv[2]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100, 8, &start), 100);
	EXPECT_EQ(start, 10u);
	put_pages(pages, 1);
	EXPECT_EQ(iov_iter_get_pages_alloc2(&it, &arr, 1 << 20, &start), 4900);
	EXPECT_EQ(start, 110u);
	EXPECT_EQ(arr[1], big + 1);
	put_pages(arr, 2);
	kvfree(arr);
	EXPECT_EQ(it.count, 0u);
	EXPECT_EQ(page_ref_count(big), 1);
	put_page(big);
}

TEST_F(IovIterTest, PagesOfXarrayRanges)
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
	DEFINE_XARRAY(xa);
	struct page *p0 = alloc_page(GFP_KERNEL);
	struct page *p2 = alloc_pages(GFP_KERNEL | __GFP_COMP, 1); // indices 12 and 13
	struct page *p15 = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(p0 && p2 && p15);
	xa_store(&xa, 11, p0, GFP_KERNEL);
	store_folio(&xa, 12, 1, p2);
	xa_store(&xa, 14, XA_ZERO_ENTRY, GFP_KERNEL);
	xa_store(&xa, 15, p15, GFP_KERNEL);
	struct page *pages[8] = {};
	size_t start;
	struct iov_iter it;
	iov_iter_xarray(&it, READ, &xa, 11 * 4096 + 100, 20000);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 8000, 8, &start), 8000);
	EXPECT_EQ(start, 100u);
	EXPECT_EQ(pages[0], p0);
	EXPECT_EQ(pages[1], p2);
	EXPECT_EQ(page_ref_count(p2), 2);
	put_pages(pages, 2);
	EXPECT_EQ(it.iov_offset, 8000u);
	// The second page of the folio, then the reserved slot at 14 ends the
	// run: page 15 is not handed out for the bytes of index 14.
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 20000, 8, &start), 2 * 4096 - 4004);
	EXPECT_EQ(start, 4004u);
	EXPECT_EQ(pages[0], p2);
	EXPECT_EQ(pages[1], p2 + 1);
	put_pages(pages, 2);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 20000, 8, &start), 0);
	EXPECT_EQ(page_ref_count(p15), 1);
	// A value entry warns and ends the run too.
	xa_store(&xa, 30, xa_mk_value(3), GFP_KERNEL);
	iov_iter_xarray(&it, READ, &xa, 30 * 4096, 10);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10, 8, &start), 0);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	xa_destroy(&xa);
	rcu_barrier();
	put_page(p0);
	put_page(p2);
	put_page(p15);
}

TEST_F(PipeTest, PagesAppendedToTheRing)
{
	struct iov_iter it;
	struct page *pages[8];
	size_t start;
	iov_iter_pipe(&it, READ, &pipe, 20000);
	char src[100] = {};
	EXPECT_EQ(_copy_to_iter(src, 100, &it), 100u);
	// The partly filled page first, then new ones, at most the free slots.
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10000, 8, &start), 10000);
	EXPECT_EQ(start, 100u);
	EXPECT_EQ(pages[0], pipe_buf(&pipe, 7)->page);
	EXPECT_EQ(pages[2], pipe_buf(&pipe, 9)->page);
	EXPECT_EQ(page_ref_count(pages[2]), 2);
	put_pages(pages, 3);
	EXPECT_EQ(pipe_buf(&pipe, 9)->len, 10100u - 8192);
	EXPECT_EQ(it.count, 20000u - 10100);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10000, 8, &start), 4096 - 1908 + 4096);
	put_pages(pages, 2);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10000, 8, &start), -EFAULT); // the ring is full
	it.head = pipe.tail; // out of step with its ring
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10, 8, &start), -EFAULT);
	host_log_take();
}

/* Duplication and saved positions. */

TEST_F(IovIterTest, DuplicatesOwnTheirSegments)
{
	char a[4], b[4];
	struct kvec kv[] = { { a, 4 }, { b, 4 } };
	struct iov_iter it, copy;
	iov_iter_kvec(&it, WRITE, kv, 2, 8);
	iov_iter_advance(&it, 5);
	const void *dup = dup_iter(&copy, &it, GFP_KERNEL);
	ASSERT_NE(dup, nullptr);
	EXPECT_EQ(dup, copy.kvec);
	EXPECT_NE(copy.kvec, it.kvec);
	EXPECT_EQ(copy.kvec[0].iov_base, (void *)b);
	EXPECT_EQ(copy.nr_segs, 1u);
	EXPECT_EQ(copy.iov_offset, 1u);
	kfree(dup);
	struct bio_vec bv[2] = {};
	iov_iter_bvec(&it, READ, bv, 2, 0);
	dup = dup_iter(&copy, &it, GFP_KERNEL);
	EXPECT_EQ(memcmp(copy.bvec, bv, sizeof(bv)), 0);
	kfree(dup);
	iov_iter_discard(&it, READ, 5);
	EXPECT_EQ(dup_iter(&copy, &it, GFP_KERNEL), nullptr);
	EXPECT_EQ(copy.count, 5u);
	struct pipe_buffer bufs[2] = {};
	struct pipe_inode_info pipe = {};
	pipe.ring_size = pipe.max_usage = 2;
	pipe.bufs = bufs;
	iov_iter_pipe(&it, READ, &pipe, 5);
	EXPECT_EQ(dup_iter(&copy, &it, GFP_KERNEL), nullptr);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

TEST_F(IovIterTest, RestoreASavedPosition)
{
	char a[3], b[4], c[5];
	struct iovec iov[] = { { a, 3 }, { b, 4 }, { c, 5 } };
	struct iov_iter it, before;
	iov_iter_init(&it, WRITE, iov, 3, 12);
	iov_iter_advance(&it, 1);
	before = it;
	struct iov_iter_state state;
	iov_iter_save_state(&it, &state);
	char dst[12];
	EXPECT_EQ(_copy_from_iter(dst, 9, &it), 9u); // past two segments
	EXPECT_EQ(it.iov, &iov[2]);
	iov_iter_restore(&it, &state);
	EXPECT_EQ(it.iov, before.iov);
	EXPECT_EQ(it.nr_segs, before.nr_segs);
	EXPECT_EQ(it.iov_offset, before.iov_offset);
	EXPECT_EQ(it.count, before.count);

	struct bio_vec bv[3] = { { nullptr, 10, 0 }, { nullptr, 10, 0 }, { nullptr, 10, 0 } };
	iov_iter_bvec(&it, READ, bv, 3, 30);
	iov_iter_save_state(&it, &state);
	iov_iter_advance(&it, 25);
	iov_iter_restore(&it, &state);
	EXPECT_EQ(it.bvec, &bv[0]);
	EXPECT_EQ(it.nr_segs, 3u);
	EXPECT_EQ(it.count, 30u);

	iov_iter_ubuf(&it, READ, (void *)0x10000, 30);
	iov_iter_save_state(&it, &state);
	iov_iter_advance(&it, 7);
	iov_iter_restore(&it, &state);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.count, 30u);

	// Other kinds are left alone.
	iov_iter_discard(&it, READ, 30);
	iov_iter_save_state(&it, &state);
	iov_iter_advance(&it, 7);
	iov_iter_restore(&it, &state);
	EXPECT_EQ(it.count, 23u);
}

/* User vector import. */

class ImportTest : public IovIterTest {
protected:
	struct iovec fast[UIO_FASTIOV];
	struct iovec *iovp = fast;
	struct iov_iter it;
	// Segments of lengths lens at distinct addresses far from the vector.
	std::vector<struct iovec> vec(size_t n, size_t len = 16)
	{
		std::vector<struct iovec> v(n);
		for (size_t k = 0; k < n; k++)
			v[k] = { (void *)(uintptr_t)(0x100000 + k * 0x1000), len };
		return v;
	}
};

TEST_F(ImportTest, SegmentCountsAndTheFastArray)
{
	// No segments: an empty iterator over the caller's array.
	EXPECT_EQ(import_iovec(READ, nullptr, 0, UIO_FASTIOV, &iovp, &it), 0);
	EXPECT_EQ(iovp, nullptr);
	EXPECT_EQ(it.iov, fast);
	EXPECT_EQ(it.nr_segs, 0u);
	EXPECT_EQ(it.count, 0u);

	struct Case {
		size_t n;
		ssize_t result;
		bool allocated;
	} cases[] = { { 1, 16, false }, { 8, 8 * 16, false }, { 9, 9 * 16, true }, { 1024, 1024 * 16, true },
		      { 1025, -EINVAL, false } };
	for (const auto &c : cases) {
		auto v = vec(c.n);
		iovp = fast;
		ASSERT_EQ(import_iovec(WRITE, v.data(), c.n, UIO_FASTIOV, &iovp, &it), c.result) << c.n;
		if (c.result < 0) {
			EXPECT_EQ(iovp, nullptr);
			continue;
		}
		EXPECT_EQ(iovp != nullptr, c.allocated) << c.n;
		EXPECT_EQ(it.iov, c.allocated ? iovp : fast);
		EXPECT_EQ(it.nr_segs, c.n);
		EXPECT_EQ(it.iter_type, ITER_IOVEC);
		EXPECT_TRUE(it.data_source);
		EXPECT_EQ(memcmp(it.iov, v.data(), c.n * sizeof(struct iovec)), 0);
		kfree(iovp);
	}
}

TEST_F(ImportTest, TotalLengthIsClampedAndEveryRangeChecked)
{
	// Two segments of the largest transfer at one address: the second
	// keeps nothing.
	auto v = vec(3, 0);
	v[0] = v[1] = { (void *)0x100000, MAX_RW_COUNT };
	v[2] = { (void *)0x100000, 5 };
	EXPECT_EQ(import_iovec(READ, v.data(), 3, UIO_FASTIOV, &iovp, &it), (ssize_t)MAX_RW_COUNT);
	EXPECT_EQ(fast[0].iov_len, MAX_RW_COUNT);
	EXPECT_EQ(fast[1].iov_len, 0u);
	EXPECT_EQ(fast[2].iov_len, 0u);
	EXPECT_EQ(it.count, MAX_RW_COUNT);
	v[0].iov_len = 100;
	iovp = fast;
	EXPECT_EQ(import_iovec(READ, v.data(), 3, UIO_FASTIOV, &iovp, &it), (ssize_t)MAX_RW_COUNT);
	EXPECT_EQ(fast[1].iov_len, MAX_RW_COUNT - 100);

	// A length negative as a signed value is refused before any range
	// check; a range outside user space after the limit still is checked.
	auto w = vec(10);
	w[9].iov_base = (void *)16; // in the first page: not user space here
	w[3].iov_len = (size_t)1 << (sizeof(size_t) * 8 - 1);
	iovp = fast;
	EXPECT_EQ(import_iovec(READ, w.data(), 10, UIO_FASTIOV, &iovp, &it), -EINVAL);
	EXPECT_EQ(iovp, nullptr);
	w[3].iov_len = MAX_RW_COUNT;
	iovp = fast;
	EXPECT_EQ(import_iovec(READ, w.data(), 10, UIO_FASTIOV, &iovp, &it), -EFAULT);
	EXPECT_EQ(iovp, nullptr);

	struct iovec one;
	EXPECT_EQ(import_single_range(READ, (void *)0x100000, SIZE_MAX, &one, &it), 0);
	EXPECT_EQ(one.iov_len, MAX_RW_COUNT);
	EXPECT_EQ(it.count, MAX_RW_COUNT);
	EXPECT_EQ(it.nr_segs, 1u);
	EXPECT_EQ(import_single_range(READ, (void *)16, 4, &one, &it), -EFAULT);
}

TEST_F(ImportTest, FaultWhileReadingTheVector)
{
	for (size_t n : { 3, 9 }) {
		auto v = vec(n);
		size_t bytes = n * sizeof(struct iovec);
		for (size_t fault = 0; fault < bytes; fault++) {
			host_user_fault_at((char *)v.data() + fault);
			iovp = fast;
			ASSERT_EQ(import_iovec(READ, v.data(), n, UIO_FASTIOV, &iovp, &it), -EFAULT) << fault;
			EXPECT_EQ(iovp, nullptr);
		}
		// The kernel array's uncopied tail is cleared.
		host_user_fault_at((char *)v.data() + sizeof(struct iovec) + 1);
		memset(fast, 0xAB, sizeof(fast));
		EXPECT_EQ(iovec_from_user(v.data(), 3, UIO_FASTIOV, fast, false), ERR_PTR(-EFAULT));
		EXPECT_EQ(fast[0].iov_len, 16u);
		EXPECT_EQ(fast[1].iov_len, 0u);
		EXPECT_EQ(fast[2].iov_base, nullptr);
		host_user_fault_at(nullptr);
	}
}

TEST_F(ImportTest, CompatRecordsReadFieldByField)
{
	struct {
		uint32_t base;
		int32_t len;
	} cv[] = { { 0x10000, 3 }, { 0x20000, 0 }, { 0x30000, 7 } };
	EXPECT_EQ(__import_iovec(WRITE, (const struct iovec *)cv, 3, UIO_FASTIOV, &iovp, &it, true), 10);
	EXPECT_EQ(fast[0].iov_base, (void *)0x10000);
	EXPECT_EQ(fast[2].iov_base, (void *)0x30000);
	EXPECT_EQ(fast[2].iov_len, 7u);
	for (size_t fault = 0; fault < sizeof(cv); fault++) {
		host_user_fault_at((char *)cv + fault);
		iovp = fast;
		EXPECT_EQ(__import_iovec(WRITE, (const struct iovec *)cv, 3, UIO_FASTIOV, &iovp, &it, true), -EFAULT);
	}
	host_user_fault_at(nullptr);
	cv[1].len = -1;
	iovp = fast;
	EXPECT_EQ(__import_iovec(WRITE, (const struct iovec *)cv, 3, 2, &iovp, &it, true), -EINVAL);
	EXPECT_EQ(iovp, nullptr);
}

} // namespace
