// Formatted input: sscanf against tables of inputs and formats.
#include "kernel_test.h"
#include <telvo/sprintf.h>
#include <telvo/string.h>

namespace {

// One integer conversion into a 64-bit variable, then %n to see how far it
// read. consumed is -1 when scanning stopped before the %n.
struct IntCase {
	const char *input;
	const char *fmt;
	int ret;
	long long value;
	int consumed;
};

const IntCase int_cases[] = {
	{ "42", "%lld%n", 1, 42, 2 },
	{ "  \t42 rest", "%lld%n", 1, 42, 5 },
	{ "-17", "%lld%n", 1, -17, 3 },
	{ "0x1f", "%lli%n", 1, 31, 4 },
	{ "0x1f", "%llx%n", 1, 31, 4 },
	{ "1f", "%llx%n", 1, 31, 2 },
	{ "0x1f", "%lld%n", 1, 0, 1 }, // reads the 0, leaves x1f
	{ "017", "%lli%n", 1, 15, 3 },
	{ "-0x10", "%lli%n", 1, -16, 5 },
	{ "777", "%llo%n", 1, 511, 3 },
	{ "FFg", "%llX%n", 1, 255, 2 },
	{ "12345", "%3lld%n", 1, 123, 3 },
	{ "-12345", "%3lld%n", 1, -12, 3 }, // the sign counts towards the width
	{ "-5", "%1lld%n", 0, 0, -1 },      // no room left for a digit
	{ "8", "%llo%n", 0, 0, -1 },
	{ "x1", "%llx%n", 0, 0, -1 },
	{ "abc", "%lld%n", 0, 0, -1 },
	{ "-5", "%llu%n", 0, 0, -1 },      // unsigned takes no sign
	{ "", "%lld%n", 0, 0, -1 },
	{ "   ", "%lld%n", 0, 0, -1 },
	{ "18446744073709551617", "%llu%n", 1, 1, 20 }, // wraps silently
	{ "12", "%0lld%n", 0, 0, -1 },                  // width 0 stops
};

TEST(Sscanf, IntegerConversionsTable)
{
	for (const IntCase &c : int_cases) {
		long long v = 0;
		int n = -1;
		EXPECT_EQ(sscanf(c.input, c.fmt, &v, &n), c.ret) << c.fmt << " on \"" << c.input << "\"";
		EXPECT_EQ(v, c.value) << c.fmt << " on \"" << c.input << "\"";
		EXPECT_EQ(n, c.consumed) << c.fmt << " on \"" << c.input << "\"";
	}
}

TEST(Sscanf, QualifiersCutToTheDestination)
{
	signed char sc = 0;
	unsigned char uc = 0;
	short ss = 0;
	unsigned short us = 0;
	int i = 0;
	unsigned int u = 0;
	long l = 0;
	unsigned long ul = 0;
	size_t z = 0;
	long long ll = 0;
	ASSERT_EQ(sscanf("300 300 70000 70001 4294967297 -1", "%hhd %hhu %hd %hu %d %u", &sc, &uc, &ss, &us, &i, &u), 5);
	EXPECT_EQ(sc, 44);
	EXPECT_EQ(uc, 44);
	EXPECT_EQ(ss, 4464);
	EXPECT_EQ(us, 4465);
	EXPECT_EQ(i, 1);
	EXPECT_EQ(u, 0u); // the sixth conversion never ran: -1 is no unsigned
	ASSERT_EQ(sscanf("-9 123456789 77 -3", "%ld %lu %zu %Ld", &l, &ul, &z, &ll), 4);
	EXPECT_EQ(l, -9);
	EXPECT_EQ(ul, 123456789ul);
	EXPECT_EQ(z, 77u);
	EXPECT_EQ(ll, -3);
}

TEST(Sscanf, IntegerFollowedByString)
{
	int n = 0;
	char s[8] = {};
	EXPECT_EQ(sscanf("12 abc", "%d %s", &n, s), 2);
	EXPECT_EQ(n, 12);
	EXPECT_STREQ(s, "abc");
	memset(s, 0, sizeof(s));
	EXPECT_EQ(sscanf("12abc", "%d%s", &n, s), 2);
	EXPECT_STREQ(s, "abc");
}

TEST(Sscanf, StringsAndCharacters)
{
	char s[16], t[16];
	memset(s, 'x', sizeof(s));
	EXPECT_EQ(sscanf("  hello world", "%3s%s", s, t), 2);
	EXPECT_STREQ(s, "hel");
	EXPECT_STREQ(t, "lo");

	// %c keeps white space and adds no NUL; it stops at the end of input.
	char c[4] = { 'x', 'x', 'x', 'x' };
	EXPECT_EQ(sscanf(" ab", "%3c", c), 1);
	EXPECT_EQ(memcmp(c, " abx", 4), 0);
	memset(c, 'x', sizeof(c));
	EXPECT_EQ(sscanf("q", "%3c", c), 1);
	EXPECT_EQ(memcmp(c, "qxxx", 4), 0);

	// Only white space left: no string is stored or counted.
	int n;
	memset(s, 'x', sizeof(s));
	EXPECT_EQ(sscanf("5   ", "%d%s", &n, s), 1);
	EXPECT_EQ(s[0], 'x');
}

TEST(Sscanf, CharacterSets)
{
	char a[4], b[4], c[4];
	EXPECT_EQ(sscanf("00:0a:95", "%2[^:]:%2[^:]:%2[^:]", a, b, c), 3);
	EXPECT_STREQ(a, "00");
	EXPECT_STREQ(b, "0a");
	EXPECT_STREQ(c, "95");

	char s[16];
	// "-" is a plain member, no range.
	EXPECT_EQ(sscanf("a-z-b", "%10[-az]", s), 1);
	EXPECT_STREQ(s, "a-z-");
	EXPECT_EQ(sscanf("abcabcx", "%4[abc]", s), 1);
	EXPECT_STREQ(s, "abca");

	struct {
		const char *input, *fmt;
	} stops[] = {
		{ "abc", "%[abc]" },  // a width is required
		{ "abc", "%5[]abc]" }, // empty set: "]" closes it at once
		{ "abc", "%5[abc" },  // no closing "]"
		{ "xyz", "%5[abc]" }, // first character not in the set
		{ "abc", "%*[abc]" }, // skipping a set is not supported
	};
	for (auto &t : stops) {
		memset(s, 'x', sizeof(s));
		EXPECT_EQ(sscanf(t.input, t.fmt, s), 0) << t.fmt;
		EXPECT_EQ(s[0], 'x') << t.fmt;
	}
}

TEST(Sscanf, LiteralsWhiteSpaceAndMismatches)
{
	int a = 0, b = 0, c = 0;
	EXPECT_EQ(sscanf("1,2,3", "%d,%d,%d", &a, &b, &c), 3);
	EXPECT_EQ(c, 3);
	a = b = c = 0;
	EXPECT_EQ(sscanf("1,2;3", "%d,%d,%d", &a, &b, &c), 2);
	EXPECT_EQ(c, 0);
	EXPECT_EQ(sscanf("1    2", "%d %d", &a, &b), 2);
	EXPECT_EQ(sscanf("12", "%d %d", &a, &b), 1); // input ends
	EXPECT_EQ(sscanf("x=5", "x = %d", &a), 1); // format blanks match none
	EXPECT_EQ(a, 5);
	EXPECT_EQ(sscanf("50%", "%d%%", &a), 1);
	EXPECT_EQ(sscanf("50x", "%d%%", &a), 1);
	EXPECT_EQ(sscanf("7", "%q", &a), 0); // unknown conversion
	EXPECT_EQ(sscanf("7", "%td", &a), 0);
	EXPECT_EQ(sscanf("7", "%", &a), 0);
}

TEST(Sscanf, SkippedConversions)
{
	int a = 0, b = 0;
	EXPECT_EQ(sscanf("skip-me 10 20", "%*s %d %*d", &a), 1);
	EXPECT_EQ(a, 10);
	EXPECT_EQ(sscanf("1 2 3", "%*d %*d %d", &b), 1);
	EXPECT_EQ(b, 3);
	EXPECT_EQ(sscanf("", "%*d %d", &b), 0);
}

TEST(Sscanf, PositionConversion)
{
	int n = -1, v = 0;
	// %n is not counted and works at the end of the input.
	EXPECT_EQ(sscanf("42", "%n", &n), 0);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(sscanf("42", "%d%n", &v, &n), 1);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(sscanf("  42  ", "%d %n", &v, &n), 1);
	EXPECT_EQ(n, 6);
}

} // namespace
