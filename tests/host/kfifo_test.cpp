// Ring buffers: set-up sizes, wrap-around for every element size across the
// 32-bit position wrap, records, user copies that fault, and the space
// described as scatterlists for DMA.
#include "kernel_test.h"
#include "sg_test_pages.h"
#include <telvo/kfifo.h>
#include <telvo/scatterlist.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/gfp.h>
#include "uaccess_host.h"

TEST(Kfifo, Setup)
{
	__kfifo f;
	ASSERT_EQ(__kfifo_alloc(&f, 5, 4, GFP_KERNEL), 0);
	EXPECT_EQ(f.mask, 7u);
	__kfifo_free(&f);
	EXPECT_EQ(f.data, nullptr);
	EXPECT_EQ(__kfifo_alloc(&f, 1, 4, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(__kfifo_alloc(&f, 0, 4, GFP_KERNEL), -EINVAL);
	char buf[100];
	ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), 1), 0);
	EXPECT_EQ(f.mask, 63u);
	EXPECT_EQ(__kfifo_init(&f, buf, 7, 4), -EINVAL);
}

TEST(Kfifo, WrapEveryElementSize)
{
	for (unsigned esize : {1u, 2u, 3u, 4u, 8u, 12u}) {
		__kfifo f;
		ASSERT_EQ(__kfifo_alloc(&f, 8, esize, GFP_KERNEL), 0);
		for (unsigned start : {6u, 0xfffffffau}) {
			f.in = f.out = start;
			std::vector<u8> src(10 * esize), dst(10 * esize);
			for (size_t i = 0; i < src.size(); i++)
				src[i] = (u8)(i + 1);
			unsigned fed = 0, got = 0;
			for (int round = 0; round < 5; round++) {
				unsigned n = __kfifo_in(&f, src.data() + (fed % 10) * esize, std::min(4u, 10 - fed % 10));
				EXPECT_EQ(n, std::min(4u, 10 - fed % 10));
				unsigned m = __kfifo_out(&f, dst.data(), n);
				ASSERT_EQ(m, n);
				EXPECT_EQ(memcmp(dst.data(), src.data() + (fed % 10) * esize, n * esize), 0) << esize;
				fed += n;
				got += m;
			}
			// Filling past capacity stores only the free space.
			EXPECT_EQ(__kfifo_in(&f, src.data(), 10), 8u);
			EXPECT_EQ(__kfifo_in(&f, src.data(), 1), 0u);
			EXPECT_EQ(__kfifo_out_peek(&f, dst.data(), 10), 8u);
			EXPECT_EQ(memcmp(dst.data(), src.data(), 8 * esize), 0);
			EXPECT_EQ(__kfifo_out(&f, dst.data(), 10), 8u);
		}
		__kfifo_free(&f);
	}
}

TEST(Kfifo, Records)
{
	__kfifo f;
	ASSERT_EQ(__kfifo_alloc(&f, 64, 1, GFP_KERNEL), 0);
	f.in = f.out = 60;
	char rec[10] = "abcdefghi", out[16];
	EXPECT_EQ(__kfifo_in_r(&f, rec, 10, 1), 10u);
	EXPECT_EQ(__kfifo_in_r(&f, rec, 3, 2), 3u);
	EXPECT_EQ(__kfifo_len_r(&f, 1), 10u);
	EXPECT_EQ(__kfifo_out_peek_r(&f, out, 4, 1), 4u);
	EXPECT_EQ(__kfifo_out_r(&f, out, 4, 1), 4u);
	EXPECT_EQ(memcmp(out, "abcd", 4), 0);
	EXPECT_EQ(__kfifo_out_r(&f, out, 16, 2), 3u);
	EXPECT_EQ(memcmp(out, "abc", 3), 0);
	EXPECT_EQ(__kfifo_out_r(&f, out, 16, 2), 0u);
	EXPECT_EQ(__kfifo_in_r(&f, rec, 64, 1), 0u); // does not fit with its length
	EXPECT_EQ(__kfifo_max_r(300, 1), 255u);
	EXPECT_EQ(__kfifo_max_r(70000, 2), 65535u);
	__kfifo_free(&f);
	// A record longer than its length field is refused.
	ASSERT_EQ(__kfifo_alloc(&f, 512, 1, GFP_KERNEL), 0);
	std::vector<char> big(300, 'q');
	EXPECT_EQ(__kfifo_in_r(&f, big.data(), 300, 1), 0u);
	__kfifo_free(&f);
}

TEST(Kfifo, UserCopies)
{
	alignas(64) static char user[512];
	host_user_window(user, sizeof(user));
	for (size_t i = 0; i < sizeof(user); i++)
		user[i] = (char)i;
	__kfifo f;
	ASSERT_EQ(__kfifo_alloc(&f, 512, 1, GFP_KERNEL), 0);
	unsigned copied;
	// A 300-byte record with a 1-byte length is cut to 255.
	EXPECT_EQ(__kfifo_from_user_r(&f, user, 300, &copied, 1), 0);
	EXPECT_EQ(copied, 255u);
	EXPECT_EQ(__kfifo_len_r(&f, 1), 255u);
	host_user_fault_at(user + 100);
	unsigned in = f.in;
	EXPECT_EQ(__kfifo_from_user_r(&f, user, 200, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(f.in, in);
	EXPECT_EQ(__kfifo_to_user_r(&f, user + 200, 255, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	host_user_fault_at(nullptr);
	EXPECT_EQ(__kfifo_to_user_r(&f, user + 256, 255, &copied, 1), 0);
	EXPECT_EQ(copied, 255u);
	EXPECT_EQ(memcmp(user + 256, user, 255), 0);
	__kfifo_free(&f);

	// Elements of 4 bytes wrapping, with a fault in the second part.
	ASSERT_EQ(__kfifo_alloc(&f, 8, 4, GFP_KERNEL), 0);
	f.in = f.out = 6;
	host_user_fault_at(user + 12);
	EXPECT_EQ(__kfifo_from_user(&f, user, 16, &copied), -EFAULT);
	EXPECT_EQ(copied, 12u);
	EXPECT_EQ(f.in - f.out, 3u);
	host_user_fault_at(nullptr);
	EXPECT_EQ(__kfifo_to_user(&f, user + 100, 64, &copied), 0);
	EXPECT_EQ(copied, 12u);
	EXPECT_EQ(memcmp(user + 100, user, 12), 0);
	__kfifo_free(&f);
	host_user_reset();
}

using KfifoDma = SgPagesTest;

TEST_F(KfifoDma, ElementsAcrossWrap)
{
	struct page *pg = block(0, 7);
	char *buf = (char *)page_address(pg) + 100;
	for (unsigned esize : { 1u, 2u, 3u, 4u, 8u, 12u }) {
		for (unsigned start : { 6u, 0xfffffffeu }) {
			__kfifo f;
			ASSERT_EQ(__kfifo_init(&f, buf, 8 * esize, esize), 0);
			f.in = f.out = start;
			std::vector<u8> src(8 * esize), dst(8 * esize);
			for (size_t i = 0; i < src.size(); i++)
				src[i] = (u8)(i * 5 + esize);

			// Five elements from position 6 of 8: two at the end, three at the start.
			struct scatterlist sgl[4];
			sg_init_table(sgl, 4);
			ASSERT_EQ(kfifo_dma_in_prepare(&f, 0, sgl, 4, 5), 2u);
			EXPECT_EQ(sg_page(&sgl[0]), pg);
			EXPECT_EQ(sgl[0].offset, 100 + 6 * esize);
			EXPECT_EQ(sgl[0].length, 2 * esize);
			EXPECT_EQ(sgl[1].offset, 100u);
			EXPECT_EQ(sgl[1].length, 3 * esize);
			EXPECT_EQ(sg_copy_from_buffer(sgl, 2, src.data(), 5 * esize), 5 * esize);
			kfifo_dma_in_finish(&f, 0, 5);
			EXPECT_EQ(__kfifo_out_peek(&f, dst.data(), 8), 5u);
			EXPECT_EQ(memcmp(dst.data(), src.data(), 5 * esize), 0) << esize;

			// Only as much as is filled goes out; one entry gets the first part.
			ASSERT_EQ(kfifo_dma_out_prepare(&f, 0, sgl, 1, 8), 1u);
			EXPECT_EQ(sgl[0].length, 2 * esize);
			ASSERT_EQ(kfifo_dma_out_prepare(&f, 0, sgl, 4, 8), 2u);
			std::fill(dst.begin(), dst.end(), 0);
			EXPECT_EQ(sg_copy_to_buffer(sgl, 2, dst.data(), dst.size()), 5 * esize);
			EXPECT_EQ(memcmp(dst.data(), src.data(), 5 * esize), 0);
			kfifo_dma_out_finish(&f, 0, 5);
			EXPECT_EQ(f.in, f.out);

			// The unused space bounds the length.
			sg_init_table(sgl, 4);
			EXPECT_EQ(kfifo_dma_in_prepare(&f, 0, sgl, 4, 100), 2u);
			EXPECT_EQ(sgl[0].length + sgl[1].length, 8 * esize);
			f.in += 8;
			EXPECT_EQ(kfifo_dma_in_prepare(&f, 0, sgl, 4, 1), 0u);
		}
	}
}

TEST_F(KfifoDma, ChainedListAndPageRuns)
{
	struct page *pg = block(1, 8);
	char *buf = (char *)page_address(pg);
	__kfifo f;
	ASSERT_EQ(__kfifo_init(&f, buf, 8192, 1), 0);
	f.in = f.out = 4000;

	// The wrapped part goes into the entry after the chain link, not the link.
	struct scatterlist a[2], b[2];
	sg_init_table(a, 2);
	sg_init_table(b, 2);
	sg_chain(a, 2, b);
	ASSERT_EQ(__kfifo_dma_in_prepare(&f, a, 3, 5000), 2u);
	EXPECT_TRUE(sg_is_chain(&a[1]));
	// A run of contiguous pages is one entry.
	EXPECT_EQ(sg_page(&a[0]), pg);
	EXPECT_EQ(a[0].offset, 4000u);
	EXPECT_EQ(a[0].length, 8192u - 4000);
	EXPECT_EQ(sg_page(&b[0]), pg);
	EXPECT_EQ(b[0].offset, 0u);
	EXPECT_EQ(b[0].length, 5000u - 4192);

	// A run that ends exactly at a page end stays in its page.
	f.in = f.out = 0;
	sg_init_table(a, 2);
	ASSERT_EQ(__kfifo_dma_in_prepare(&f, a, 2, 4096), 1u);
	EXPECT_EQ(a[0].length, 4096u);
}

TEST_F(KfifoDma, Records)
{
	struct page *pg = block(0, 9);
	char *buf = (char *)page_address(pg) + 64;
	const char rec[] = "0123456789";
	char out[16];
	for (size_t recsize : { 1u, 2u }) {
		__kfifo f;
		ASSERT_EQ(__kfifo_init(&f, buf, 64, 1), 0);
		f.in = f.out = 60;
		struct scatterlist sgl[2];
		sg_init_table(sgl, 2);
		// The data goes after the length field, across the wrap.
		ASSERT_EQ(kfifo_dma_in_prepare(&f, recsize, sgl, 2, 10), 2u);
		EXPECT_EQ(sgl[0].offset, 64 + 60 + (unsigned)recsize);
		EXPECT_EQ(sgl[0].length + sgl[1].length, 10u);
		EXPECT_EQ(sg_copy_from_buffer(sgl, 2, rec, 10), 10u);
		kfifo_dma_in_finish(&f, recsize, 10);
		EXPECT_EQ(f.in - f.out, 10 + recsize);
		EXPECT_EQ(__kfifo_len_r(&f, recsize), 10u);

		// Out: the record's bytes, then the whole record is dropped.
		EXPECT_EQ(kfifo_dma_out_prepare(&f, recsize, sgl, 2, 20), 0u);
		ASSERT_EQ(kfifo_dma_out_prepare(&f, recsize, sgl, 2, 10), 2u);
		EXPECT_EQ(sg_copy_to_buffer(sgl, 2, out, 10), 10u);
		EXPECT_EQ(memcmp(out, rec, 10), 0);
		kfifo_dma_out_finish(&f, recsize, 0);
		EXPECT_EQ(f.in, f.out);

		// A record that does not fit with its length field is not described.
		EXPECT_EQ(kfifo_dma_in_prepare(&f, recsize, sgl, 2, 64 - (unsigned)recsize + 1), 0u);
		EXPECT_EQ(kfifo_dma_in_prepare(&f, recsize, sgl, 2, 64 - (unsigned)recsize), 2u);
		EXPECT_DEATH(kfifo_dma_in_prepare(&f, recsize, sgl, 0, 1), "kernel BUG");
	}
	// A DMA-filled record longer than the length field can say is cut.
	__kfifo f;
	ASSERT_EQ(__kfifo_init(&f, page_address(pg), 4096, 1), 0);
	kfifo_dma_in_finish(&f, 1, 300);
	EXPECT_EQ(__kfifo_len_r(&f, 1), 255u);
	EXPECT_EQ(f.in, 256u);
}
