// I/O vector iterators: copies across segment boundaries with a user fault
// at every offset (the count returned is the bytes really copied), stepping
// and reverting, shape queries, page fragments, xarray ranges, pipes and
// discard.
#include "kernel_test.h"
#include <numeric>
#include <telvo/uio.h>
#include <telvo/bvec.h>
#include <telvo/xarray.h>
#include <telvo/pipe_fs_i.h>
#include <telvo/highmem.h>
#include <telvo/gfp.h>
#include <telvo/string.h>
#include <telvo/rcupdate.h>
#include "uaccess_host.h"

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
	{
		XA_STATE(xas, &xa, 12);
		xas_set_order(&xas, 12, 1);
		do {
			xas_lock(&xas);
			xas_store(&xas, p2);
			xas_unlock(&xas);
		} while (xas_nomem(&xas, GFP_KERNEL));
	}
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

} // namespace
