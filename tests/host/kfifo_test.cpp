// Ring buffers: set-up sizes, wrap-around for every element size across the
// 32-bit position wrap, records, and user copies that fault.
#include "kernel_test.h"
#include <telvo/kfifo.h>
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
