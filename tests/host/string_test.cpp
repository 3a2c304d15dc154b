#include "kernel_test.h"
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/errno.h>
#include <telvo/slab.h>

namespace {
int sign(int v) { return (v > 0) - (v < 0); }
} // namespace

TEST(Ctype, Latin1Classes)
{
	for (int c = 0; c < 256; c++) {
		bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7);
		bool lower = (c >= 'a' && c <= 'z') || (c >= 0xdf && c != 0xf7);
		bool space = (c >= 9 && c <= 13) || c == ' ' || c == 0xa0;
		bool print = (c >= 0x20 && c <= 0x7e) || c >= 0xa0;
		EXPECT_EQ(!!isupper(c), upper) << c;
		EXPECT_EQ(!!islower(c), lower) << c;
		EXPECT_EQ(!!isspace(c), space) << c;
		EXPECT_EQ(!!isprint(c), print) << c;
		EXPECT_EQ(!!isdigit(c), c >= '0' && c <= '9') << c;
		EXPECT_EQ(!!iscntrl(c), c < 0x20 || c == 0x7f) << c;
		EXPECT_EQ(!!isxdigit(c), (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) << c;
		EXPECT_EQ(tolower(c), upper ? c + 32 : c) << c;
		// Signed characters index the same entries.
		EXPECT_EQ(isalpha((char)c), isalpha(c)) << c;
	}
	EXPECT_EQ(toupper(0xe9), 0xc9);
	EXPECT_EQ(toupper(0xff), 0xff); // no capital in Latin-1
}

TEST(String, CopiesAndConcatenation)
{
	char buf[16];
	EXPECT_EQ(strcpy(buf, "abc"), buf);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(stpcpy(buf, "hello"), buf + 5);
	EXPECT_EQ(strcat(buf, "!!"), buf);
	EXPECT_STREQ(buf, "hello!!");

	memset(buf, 'x', sizeof(buf));
	strncpy(buf, "ab", 5);
	EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0x", 6));
	memset(buf, 'x', sizeof(buf));
	strncpy(buf, "abcdef", 3); // no NUL when the source is that long
	EXPECT_EQ(std::string(buf, 4), "abcx");

	strcpy(buf, "ab");
	strncat(buf, "cdef", 2);
	EXPECT_STREQ(buf, "abcd");
	strncat(buf, "zz", 0);
	EXPECT_STREQ(buf, "abcd");
	strncat(buf, "e", 10);
	EXPECT_STREQ(buf, "abcde");
}

TEST(String, BoundedCopiesReportTruncation)
{
	char buf[8];
	EXPECT_EQ(strscpy(buf, "abc", 4), 3);
	EXPECT_STREQ(buf, "abc");
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strscpy(buf, "abc", 3), -E2BIG);
	EXPECT_STREQ(buf, "ab");
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strscpy(buf, "abc", 0), -E2BIG);
	EXPECT_EQ(buf[0], 'x');

	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strscpy_pad(buf, "ab", 8), 2);
	EXPECT_EQ(std::string(buf, 8), std::string("ab\0\0\0\0\0\0", 8));
	EXPECT_EQ(strscpy_pad(buf, "abcdefghij", 8), -E2BIG);
	EXPECT_STREQ(buf, "abcdefg");

	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strlcpy(buf, "hello", 3), 5u);
	EXPECT_STREQ(buf, "he");
	EXPECT_EQ(strlcpy(buf, "hello", 0), 5u);
	EXPECT_STREQ(buf, "he");

	strcpy(buf, "ab");
	EXPECT_EQ(strlcat(buf, "cdefghij", 6), 10u);
	EXPECT_STREQ(buf, "abcde");
	EXPECT_EQ(strlcat(buf, "", 8), 5u);

	memset(buf, 'q', sizeof(buf));
	memcpy_and_pad(buf, 6, "abc", 3, '.');
	EXPECT_EQ(std::string(buf, 7), "abc...q");
	memcpy_and_pad(buf, 2, "xyz", 3, '.');
	EXPECT_EQ(std::string(buf, 3), "xyc");
}

// Word-wise copies at every alignment and length must equal the byte-wise
// result, stop exactly at the count, and never write past it.
TEST(String, StrscpyAllAlignmentsAndLengths)
{
	for (int salign = 0; salign < 4; salign++)
		for (int dalign = 0; dalign < 4; dalign++)
			for (int len = 0; len < 20; len++)
				for (size_t count = 1; count < 24; count++) {
					// The source is a heap block of exactly len + 1 bytes.
					std::vector<char> srcbuf(len + 1 + salign);
					char *src = srcbuf.data() + salign;
					for (int i = 0; i < len; i++)
						src[i] = 'a' + i;
					src[len] = 0;
					char dst[40];
					memset(dst, '#', sizeof(dst));
					ssize_t r = strscpy(dst + dalign, src, count);
					if ((size_t)len < count) {
						ASSERT_EQ(r, len);
						ASSERT_STREQ(dst + dalign, src);
					} else {
						ASSERT_EQ(r, -E2BIG);
						ASSERT_EQ(strlen(dst + dalign), count - 1);
						ASSERT_EQ(memcmp(dst + dalign, src, count - 1), 0);
					}
					for (size_t i = dalign + count; i < sizeof(dst); i++)
						ASSERT_EQ(dst[i], '#') << len << " " << count;
				}
}

TEST(String, Comparisons)
{
	EXPECT_EQ(strcmp("abc", "abd"), -1);
	EXPECT_EQ(strcmp("abd", "abc"), 1);
	EXPECT_EQ(strcmp("abc", "abc"), 0);
	EXPECT_EQ(strcmp("a\xff", "a\x01"), 1); // unsigned bytes
	EXPECT_EQ(strncmp("abcx", "abcy", 3), 0);
	EXPECT_EQ(strncmp("ab", "abc", 3), -1);
	EXPECT_EQ(strcasecmp("HeLLo", "hello"), 0);
	EXPECT_EQ(strcasecmp("\xc9t\xc9", "\xe9T\xe9"), 0);
	EXPECT_LT(strcasecmp("a", "B"), 0);
	EXPECT_EQ(strncasecmp("ABCd", "abcE", 3), 0);
	EXPECT_EQ(strncasecmp("x", "y", 0), 0);
	EXPECT_EQ(strncasecmp("A", "", 5), 'A');	   // stopped at the NUL, unfolded
	EXPECT_EQ(strncasecmp("aB", "Ac", 5), 'b' - 'c'); // folded when compared folded

	const char a[] = "0123456789abcdefXYZ", b[] = "0123456789abcdefXYz";
	for (size_t n = 0; n <= sizeof(a); n++) {
		EXPECT_EQ(sign(memcmp(a, b, n)), n >= 19 ? -1 : 0) << n;
		EXPECT_EQ(sign(memcmp(a + 1, b + 1, n ? n - 1 : 0)), n >= 19 ? -1 : 0) << n;
	}
	EXPECT_EQ(memcmp("\x01\x80", "\x01\x7f", 2), 1);
	EXPECT_EQ(bcmp("ab", "ac", 2), 'b' - 'c');
}

TEST(String, Searching)
{
	const char *s = "hello world";
	EXPECT_EQ(strchrnul(s, 'o'), s + 4);
	EXPECT_EQ(strchrnul(s, 'z'), s + 11);
	EXPECT_EQ(strnchr(s, 4, 'o'), nullptr);
	EXPECT_EQ(strnchr(s, 5, 'o'), s + 4);
	EXPECT_EQ(strnchr(s, 20, '\0'), s + 11);
	EXPECT_EQ(strnchrnul(s, 3, 'o'), s + 3);
	EXPECT_EQ(strnchrnul(s, 20, 'z'), s + 11);
	EXPECT_EQ(strpbrk(s, "wr"), s + 6);
	EXPECT_EQ(strpbrk(s, "xyz"), nullptr);
	EXPECT_EQ(strspn(s, "leh"), 4u);
	EXPECT_EQ(strcspn(s, " "), 5u);
	EXPECT_EQ(strcspn(s, ""), 11u);
	EXPECT_EQ(strstr(s, "wor"), s + 6);
	EXPECT_EQ(strstr(s, ""), s);
	EXPECT_EQ(strstr(s, "worlds"), nullptr);
	EXPECT_EQ(strnstr(s, "wor", 9), s + 6);
	EXPECT_EQ(strnstr(s, "wor", 8), nullptr);
	EXPECT_EQ(strnstr(s, "", 0), s);

	// The haystack ends at its NUL even when the length goes further; the
	// heap block makes any read past it an error.
	char *h = (char *)malloc(3);
	memcpy(h, "ab", 3);
	EXPECT_EQ(strnstr(h, "bcd", 100), nullptr);
	EXPECT_EQ(strnstr(h, "b", 100), h + 1);
	free(h);

	unsigned char area[40];
	memset(area, 0xaa, sizeof(area));
	EXPECT_EQ(memscan(area, 0xaa, 10), area);
	EXPECT_EQ(memscan(area, 0x11, 10), area + 10);
	for (size_t len = 0; len < 40; len++)
		for (size_t at = 0; at <= len; at++) {
			memset(area, 0xaa, sizeof(area));
			if (at < len)
				area[at] = 0x55;
			EXPECT_EQ(memchr_inv(area, 0xaa, len), at < len ? area + at : nullptr) << len << " " << at;
			EXPECT_EQ(memchr_inv(area + 1, 0xaa, len ? len - 1 : 0),
				  at < len && at >= 1 ? area + at : nullptr) << len << " " << at;
		}
}

TEST(String, Tokens)
{
	char text[] = "a,b";
	char *p = text;
	EXPECT_STREQ(strsep(&p, ","), "a");
	EXPECT_STREQ(strsep(&p, ","), "b");
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(strsep(&p, ","), nullptr);

	char t2[] = "  x\t";
	char *r = strim(t2);
	EXPECT_EQ(r, t2 + 2);
	EXPECT_STREQ(r, "x");
	EXPECT_EQ(t2[3], '\0');
	char t3[] = " \n\xa0";
	EXPECT_STREQ(strim(t3), "");
	char t4[] = "";
	EXPECT_EQ(strim(t4), t4);
	EXPECT_STREQ(skip_spaces(" \t\xa0 y"), "y");

	char t5[] = "a/b/c";
	EXPECT_EQ(strreplace(t5, '/', '!'), t5 + 5);
	EXPECT_STREQ(t5, "a!b!c");

	u16 w[5] = { 0, 0, 0, 0, 7 };
	memset16(w, 0xbeef, 4);
	EXPECT_EQ(w[0], 0xbeef);
	EXPECT_EQ(w[3], 0xbeef);
	EXPECT_EQ(w[4], 7);
}

TEST(String, AttributeTextAndTables)
{
	EXPECT_TRUE(sysfs_streq("on", "on\n"));
	EXPECT_TRUE(sysfs_streq("on\n", "on"));
	EXPECT_FALSE(sysfs_streq("on", "on\n\n"));
	EXPECT_TRUE(sysfs_streq("", "\n"));
	EXPECT_FALSE(sysfs_streq("on", "o"));
	EXPECT_TRUE(sysfs_streq("abc", "abc"));

	// The NULL entry ends the scan: "c" is never looked at.
	const char *arr[] = { "a", nullptr, "c" };
	EXPECT_EQ(match_string(arr, 3, "a"), 0);
	EXPECT_EQ(match_string(arr, 3, "c"), -EINVAL);
	const char *modes[] = { "off", "on", "auto", nullptr };
	EXPECT_EQ(match_string(modes, (size_t)-1, "auto"), 2);
	EXPECT_EQ(match_string(modes, 2, "auto"), -EINVAL);
	EXPECT_EQ(__sysfs_match_string(modes, 3, "on\n"), 1);
	EXPECT_EQ(sysfs_match_string(modes, "auto"), 2);
}

TEST(String, AllocatedCopies)
{
	char *s = kstrdup("abc", GFP_KERNEL);
	EXPECT_STREQ(s, "abc");
	kfree(s);
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	s = kstrndup("abcdef", 3, GFP_KERNEL);
	EXPECT_STREQ(s, "abc");
	kfree(s);
	s = kmemdup_nul("xy\0z", 4, GFP_KERNEL);
	EXPECT_EQ(std::string(s, 5), std::string("xy\0z\0", 5));
	kfree(s);
}

TEST(StringDeathTest, OverflowsStopTheKernel)
{
	EXPECT_DEATH(fortify_panic("strcpy"), "kernel BUG");
	char buf[4] = { 'a', 'b', 'c', 'd' };
	EXPECT_DEATH(strlcat(buf, "x", sizeof(buf)), "kernel BUG");
}
