// User-string helpers: results and destination contents with the user
// memory faulting at every byte, for every start alignment, and the end of
// user space cutting the read short.
#include "kernel_test.h"
#include <telvo/uaccess.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include "uaccess_host.h"

namespace {
struct UserStrings : ::testing::Test {
	alignas(64) char user[64];
	void SetUp() override { host_user_window(user, sizeof(user)); }
	void TearDown() override { host_user_reset(); }
	// A string of len 'x's and its NUL at start, followed by more 'y's.
	char *put(unsigned start, unsigned len)
	{
		memset(user, 'y', sizeof(user));
		memset(user + start, 'x', len);
		user[start + len] = 0;
		return user + start;
	}
};
} // namespace

TEST_F(UserStrings, StrncpyFaultAtEveryByte)
{
	for (unsigned start = 0; start < 4; start++)
		for (unsigned len : {0u, 1u, 3u, 4u, 7u, 8u, 13u})
			for (long count : {1L, 3L, 4L, 8L, 10L, 20L})
				for (unsigned f = 0; f <= 24; f++) {
					char *s = put(start, len);
					host_user_fault_at(s + f);
					char dst[40];
					memset(dst, 0xAA, sizeof(dst));
					long r = strncpy_from_user(dst, s, count);
					host_user_fault_at(nullptr);
					unsigned need = std::min<unsigned>(len + 1, (unsigned)count);
					SCOPED_TRACE(testing::Message() << start << " " << len << " " << count << " " << f);
					if (f < need) {
						EXPECT_EQ(r, -EFAULT);
						continue;
					}
					ASSERT_EQ(r, (long)std::min<unsigned>(len, (unsigned)count));
					EXPECT_EQ(memcmp(dst, s, need), 0);
					// No user byte past the NUL reaches the destination.
					for (unsigned i = need; i < sizeof(dst); i++)
						EXPECT_TRUE(dst[i] == 0 || dst[i] == (char)0xAA) << i;
				}
}

TEST_F(UserStrings, StrncpyShortCases)
{
	char *s = put(0, 3);
	char dst[16];
	memset(dst, 0xAA, sizeof(dst));
	EXPECT_EQ(strncpy_from_user(dst, s, 10), 3);
	EXPECT_STREQ(dst, "xxx");
	EXPECT_EQ(dst[3], 0); // the word that held the NUL is cleared after it
	EXPECT_EQ(strncpy_from_user(dst, s, 0), 0);
	EXPECT_EQ(strncpy_from_user(dst, s, -5), 0);
	s = put(0, 20);
	memset(dst, 0xAA, sizeof(dst));
	EXPECT_EQ(strncpy_from_user(dst, s, 3), 3);
	EXPECT_EQ(dst[3], (char)0xAA); // not terminated
	// The end of user space comes before the NUL and before count.
	memset(user, 'z', sizeof(user));
	char big[128];
	EXPECT_EQ(strncpy_from_user(big, user + 50, 100), -EFAULT);
	EXPECT_EQ(strncpy_from_user(big, user + 50, 14), 14);
	EXPECT_EQ(strncpy_from_user(big, user + 64, 4), -EFAULT);
}

TEST_F(UserStrings, StrnlenFaultAtEveryByte)
{
	for (unsigned start = 0; start < 4; start++)
		for (unsigned len : {0u, 1u, 3u, 4u, 7u, 8u, 13u})
			for (long count : {1L, 3L, 4L, 8L, 10L, 20L})
				for (unsigned f = 0; f <= 24; f++) {
					char *s = put(start, len);
					host_user_fault_at(s + f);
					long r = strnlen_user(s, count);
					host_user_fault_at(nullptr);
					unsigned need = std::min<unsigned>(len + 1, (unsigned)count);
					SCOPED_TRACE(testing::Message() << start << " " << len << " " << count << " " << f);
					if (f < need)
						EXPECT_EQ(r, 0);
					else
						EXPECT_EQ(r, (long)len < count ? (long)len + 1 : count + 1);
				}
}

TEST_F(UserStrings, StrnlenLimits)
{
	EXPECT_EQ(strnlen_user(put(1, 0), 5), 1);
	EXPECT_EQ(strnlen_user(put(0, 0), 0), 0);
	memset(user, 'z', sizeof(user));
	EXPECT_EQ(strnlen_user(user + 60, 100), 0); // the user limit, not count
	EXPECT_EQ(strnlen_user(user + 60, 4), 5);
	EXPECT_EQ(strnlen_user(user + 64, 4), 0);
}

TEST_F(UserStrings, CheckZeroed)
{
	memset(user, 0x55, sizeof(user));
	memset(user + 1, 0, 3);
	EXPECT_EQ(check_zeroed_user(user + 1, 3), 1);
	EXPECT_EQ(check_zeroed_user(user + 1, 4), 0);
	EXPECT_EQ(check_zeroed_user(user, 3), 0);
	EXPECT_EQ(check_zeroed_user(user + 9, 0), 1);
	memset(user + 8, 0, 40);
	for (unsigned s = 8; s < 16; s++)
		for (unsigned n = 1; s + n <= 48; n++) {
			EXPECT_EQ(check_zeroed_user(user + s, n), 1);
			user[s + n - 1] = 1;
			EXPECT_EQ(check_zeroed_user(user + s, n), 0);
			user[s + n - 1] = 0;
		}
	host_user_fault_at(user + 32);
	EXPECT_EQ(check_zeroed_user(user + 9, 30), -EFAULT);
	EXPECT_EQ(check_zeroed_user(user + 9, 20), 1);
	host_user_fault_at(nullptr);
	EXPECT_EQ(check_zeroed_user(user + 60, 8), -EFAULT);
}
