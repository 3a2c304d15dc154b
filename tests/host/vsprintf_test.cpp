#include "kernel_test.h"
#include <telvo/string.h>

// Start-up relies on these few conversions before the full formatter exists.
TEST(Vsnprintf, BasicConversionsMatchHost)
{
	struct {
		const char *fmt;
		long long v;
	} cases[] = { { "%d", -42 }, { "%5d|", 7 }, { "%-5d|", 7 }, { "%05d", -7 },
		      { "%x", 0xbeef }, { "%08x", 0x414fc0f0 }, { "%u", 4000000000LL } };
	for (auto &c : cases) {
		char want[64], got[64];
		::snprintf(want, sizeof(want), c.fmt, (int)c.v);
		kernel_snprintf(got, sizeof(got), c.fmt, (int)c.v);
		EXPECT_STREQ(got, want) << c.fmt;
	}
}

TEST(Vsnprintf, TruncatesAndReportsFullLength)
{
	char buf[4];
	EXPECT_EQ(kernel_snprintf(buf, sizeof(buf), "%s", "abcdef"), 6);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(kernel_snprintf(nullptr, 0, "%d", 12345), 5);
}
