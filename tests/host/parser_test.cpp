#include "kernel_test.h"
#include <climits>
#include <telvo/cmdline.h>
#include <telvo/parser.h>
#include <telvo/glob.h>
#include <telvo/net_utils.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

namespace {
std::vector<int> options(const char *s, int slots, std::string *rest = nullptr)
{
	std::vector<int> ints(slots ? slots : 1, -999);
	char *end = get_options(s, slots, ints.data());
	if (rest)
		*rest = end;
	return std::vector<int>(ints.begin(), ints.begin() + 1 + (slots ? ints[0] : 0));
}
} // namespace

TEST(Cmdline, GetOption)
{
	struct {
		const char *s;
		int rc, v;
		const char *rest;
	} cases[] = {
		{ "42", 1, 42, "" },   { "42,7", 2, 42, "7" }, { "3-5", 3, 3, "-5" }, { "-3,", 2, -3, "" },
		{ "0x10x", 1, 16, "x" }, { "010", 1, 8, "" },   { "abc", 0, 0, "abc" }, { "", 0, -1, "" },
	};
	for (auto &c : cases) {
		char buf[16];
		strcpy(buf, c.s);
		char *p = buf;
		int v = -1;
		EXPECT_EQ(get_option(&p, &v), c.rc) << c.s;
		EXPECT_EQ(v, c.v) << c.s;
		EXPECT_STREQ(p, c.rest) << c.s;
	}
	char *p = nullptr;
	EXPECT_EQ(get_option(&p, nullptr), 0);
}

TEST(Cmdline, GetOptions)
{
	EXPECT_EQ(options("1-4,7", 10), (std::vector<int>{ 5, 1, 2, 3, 4, 7 }));
	EXPECT_EQ(options("1-4,7", 3), (std::vector<int>{ 2, 1, 2 }));
	EXPECT_EQ(options("1-4,7", 5), (std::vector<int>{ 4, 1, 2, 3, 4 }));
	EXPECT_EQ(options("1-4,7", 0), (std::vector<int>{ 5 })); // counting only
	EXPECT_EQ(options("3-3,9", 10), (std::vector<int>{ 2, 3, 9 }));
	EXPECT_EQ(options("-2-1", 10), (std::vector<int>{ 4, -2, -1, 0, 1 }));
	std::string rest;
	EXPECT_EQ(options("5-3,9", 10, &rest), (std::vector<int>{ 0 }));
	EXPECT_EQ(rest, "3,9");
	EXPECT_EQ(options("1,2,x", 10, &rest), (std::vector<int>{ 2, 1, 2 }));
	EXPECT_EQ(rest, "x");
	EXPECT_EQ(options("", 10), (std::vector<int>{ 0 }));
	EXPECT_EQ(options("1,2,3", 1), (std::vector<int>{ 0 }));
	// A range larger than the slots never reports more than the slots hold.
	EXPECT_EQ(options("1-1000000", 4), (std::vector<int>{ 3, 1, 2, 3 }));
	// Counting a huge range saturates instead of overflowing.
	EXPECT_EQ(options("-2147483648-2147483647,1", 0)[0], INT_MAX);
	EXPECT_EQ(options("0-2000000000,0-2000000000", 0)[0], INT_MAX);
}

TEST(Cmdline, Memparse)
{
	struct {
		const char *s;
		unsigned long long v;
		size_t end;
	} cases[] = {
		{ "64K", 65536, 3 },	   { "1g", 1ULL << 30, 2 },     { "5B", 5, 1 },
		{ "0x10M", 16ULL << 20, 5 }, { "2T", 2ULL << 40, 2 },   { "3p", 3ULL << 50, 2 },
		{ "1E", 1ULL << 60, 2 },   { "16E", 0, 3 },		  { "12", 12, 2 },
	};
	for (auto &c : cases) {
		char *end;
		EXPECT_EQ(memparse(c.s, &end), c.v) << c.s;
		EXPECT_EQ((size_t)(end - c.s), c.end) << c.s;
	}
	EXPECT_EQ(memparse("2M", nullptr), 2u << 20);
}

TEST(Cmdline, NextArg)
{
	char line[] = "root=/dev/sda1  quiet \"msg=hello world\" name=\"a b\" =x last";
	char *param, *val, *p = line;

	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "root");
	EXPECT_STREQ(val, "/dev/sda1");
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "quiet");
	EXPECT_EQ(val, nullptr);
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "msg");
	EXPECT_STREQ(val, "hello world");
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "name");
	EXPECT_STREQ(val, "a b");
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "=x"); // an '=' at the start is part of the name
	EXPECT_EQ(val, nullptr);
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "last");
	EXPECT_STREQ(p, "");

	char unterminated[] = "\"a=b c";
	p = next_arg(unterminated, &param, &val);
	EXPECT_STREQ(param, "a");
	EXPECT_STREQ(val, "b c");
	EXPECT_STREQ(p, "");
}

TEST(Cmdline, ParseOptionStr)
{
	EXPECT_TRUE(parse_option_str("bar,foo,baz", "foo"));
	EXPECT_TRUE(parse_option_str("foo", "foo"));
	EXPECT_FALSE(parse_option_str("foobar", "foo"));
	EXPECT_FALSE(parse_option_str("xfoo,fo", "foo"));
	EXPECT_FALSE(parse_option_str("", "foo"));
}

TEST(Cmdline, ParseIntArrayUser)
{
	int *arr = nullptr;
	const char text[] = "1-3,9\n";
	ASSERT_EQ(parse_int_array_user(text, strlen(text), &arr), 0);
	EXPECT_EQ(std::vector<int>(arr, arr + 5), (std::vector<int>{ 4, 1, 2, 3, 9 }));
	kfree(arr);
	// The count bounds the read.
	ASSERT_EQ(parse_int_array_user("12,34", 2, &arr), 0);
	EXPECT_EQ(std::vector<int>(arr, arr + 2), (std::vector<int>{ 1, 12 }));
	kfree(arr);
	arr = nullptr;
	EXPECT_EQ(parse_int_array_user("none", 4, &arr), -ENOENT);
	EXPECT_EQ(parse_int_array_user((const char *)16, 4, &arr), -EFAULT);
	EXPECT_EQ(arr, nullptr);
}

TEST(Parser, MatchToken)
{
	enum { Opt_size, Opt_mode, Opt_name, Opt_pair, Opt_pct, Opt_err };
	static const struct match_token table[] = {
		{ Opt_size, "size=%u" },  { Opt_mode, "mode=%o" }, { Opt_name, "name=%3s" },
		{ Opt_pair, "p=%d:%x" },  { Opt_pct, "%%%d" },	   { Opt_err, nullptr },
	};
	substring_t args[MAX_OPT_ARGS];
	char s1[] = "size=0x10";
	ASSERT_EQ(match_token(s1, table, args), Opt_size);
	EXPECT_EQ(std::string(args[0].from, args[0].to), "0x10");
	int v;
	EXPECT_EQ(match_int(&args[0], &v), 0);
	EXPECT_EQ(v, 16);
	unsigned u;
	EXPECT_EQ(match_uint(&args[0], &u), -EINVAL); // decimal only
	u64 w;
	EXPECT_EQ(match_u64(&args[0], &w), 0);
	EXPECT_EQ(w, 16u);

	char s2[] = "mode=0755";
	ASSERT_EQ(match_token(s2, table, args), Opt_mode);
	EXPECT_EQ(match_octal(&args[0], &v), 0);
	EXPECT_EQ(v, 0755);

	char s3[] = "name=abcdef";
	EXPECT_EQ(match_token(s3, table, args), Opt_err); // %3s takes 3; "def" is left over
	char s3b[] = "name=ab";
	ASSERT_EQ(match_token(s3b, table, args), Opt_name);
	char dst[8];
	EXPECT_EQ(match_strlcpy(dst, &args[0], 2), 2u);
	EXPECT_STREQ(dst, "a");
	char *dup = match_strdup(&args[0]);
	EXPECT_STREQ(dup, "ab");
	kfree(dup);

	char s4[] = "p=-12:ff";
	ASSERT_EQ(match_token(s4, table, args), Opt_pair);
	EXPECT_EQ(match_int(&args[0], &v), 0);
	EXPECT_EQ(v, -12);
	EXPECT_EQ(match_hex(&args[1], &v), 0);
	EXPECT_EQ(v, 255);

	char s5[] = "%42";
	ASSERT_EQ(match_token(s5, table, args), Opt_pct);
	char s6[] = "size=";
	EXPECT_EQ(match_token(s6, table, args), Opt_err);
	char s7[] = "size=12x";
	EXPECT_EQ(match_token(s7, table, args), Opt_err);

	// More than three conversions fail the entry.
	static const struct match_token four[] = { { 1, "%d.%d.%d.%d" }, { 2, nullptr } };
	char s8[] = "1.2.3.4";
	EXPECT_EQ(match_token(s8, four, args), 2);
}

TEST(Parser, NumbersOfSlices)
{
	auto slice = [](char *s) { return substring_t{ s, s + strlen(s) }; };
	int v = 7;
	char a[] = "zz", b[] = "2147483648", c[] = "-2147483648", d[] = "4294967297", e[] = "ffffffff",
	     f[] = "99999999999999999999", g[] = "-";
	substring_t s = slice(a);
	EXPECT_EQ(match_int(&s, &v), -EINVAL);
	s = slice(b);
	EXPECT_EQ(match_int(&s, &v), -ERANGE);
	s = slice(c);
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, INT_MIN);
	// Values beyond int are refused, not cut to 32 bits.
	s = slice(d);
	EXPECT_EQ(match_int(&s, &v), -ERANGE);
	s = slice(e);
	EXPECT_EQ(match_hex(&s, &v), -ERANGE);
	s = slice(f);
	EXPECT_EQ(match_int(&s, &v), -ERANGE);
	s = slice(g);
	EXPECT_EQ(match_int(&s, &v), -EINVAL);
	EXPECT_EQ(v, INT_MIN);
	unsigned u;
	s = slice(d);
	EXPECT_EQ(match_uint(&s, &u), -ERANGE);
}

TEST(Parser, Wildcards)
{
	struct {
		const char *pat, *s;
		bool m;
	} cases[] = {
		{ "a*c", "abc", true },	    { "a*c", "abcd", false }, { "a*", "a", true },	  { "*", "", true },
		{ "a?c", "abc", true },	    { "a?c", "ac", false },   { "*b*", "abc", true },	  { "a*b*c", "aXbYc", true },
		{ "a*bc", "abcbc", true },  { "abc", "ab", false },   { "ab*", "ab", true },	  { "", "", true },
		{ "", "a", false },	    { "*.ko", "x.ko", true }, { "x*?", "x", false },
	};
	for (auto &c : cases)
		EXPECT_EQ(match_wildcard(c.pat, c.s), c.m) << c.pat << " " << c.s;
}

TEST(Glob, Patterns)
{
	struct {
		const char *pat, *s;
		bool m;
	} cases[] = {
		{ "[!a-c]x", "dx", true },   { "[!a-c]x", "bx", false }, { "\\*", "*", true },	  { "\\*", "a", false },
		{ "a*", "a/b/c", true },     { "?", "", false },	 { "*", "", true },	  { "[]]", "]", true },
		{ "[a-]", "-", true },	     { "[-a]", "-", true },	 { "[z-a]", "m", false }, { "[abc", "[abc", true },
		{ "[abc", "a", false },	     { "a[^b]c", "a^c", true },	 { "a[^b]c", "abc", true }, { "*.c", "x.c.c", true },
		{ "a*b*c", "abbc", true },   { "a*b", "abc", false },	 { "[\xe0-\xff]", "\xe9", true }, { "A", "a", false },
		{ "a\\", "a", true },
		// A class matches one character and never the end of the string.
		{ "[!b]", "", false },	     { "a[!b]", "a", false },	 { "*[!c]", "cccccc", false }, { "*[!c]", "cccd", true },
		{ "[!b]*", "", false },	     { "*[a-z]", "1", false },	 { "a*[!x]", "ayx", false }, { "a*[!x]", "axy", true },
	};
	for (auto &c : cases) {
		// An exact-size copy, so that a read past the end is caught.
		std::string s(c.s);
		char *copy = new char[s.size() + 1];
		memcpy(copy, s.c_str(), s.size() + 1);
		EXPECT_EQ(glob_match(c.pat, copy), c.m) << c.pat << " " << c.s;
		delete[] copy;
	}
}

TEST(ArgvSplit, Words)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "  ls -l\t/tmp \n", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 3);
	EXPECT_STREQ(argv[0], "ls");
	EXPECT_STREQ(argv[1], "-l");
	EXPECT_STREQ(argv[2], "/tmp");
	EXPECT_EQ(argv[3], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "   ", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 0);
	EXPECT_EQ(argv[0], nullptr);
	argv_free(argv);
	argv_free(nullptr);
}

TEST(NetUtils, MacPton)
{
	u8 mac[6] = {};
	EXPECT_TRUE(mac_pton("00:1A:2b:3c:4d:5E trailing", mac));
	EXPECT_EQ(std::vector<u8>(mac, mac + 6), (std::vector<u8>{ 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e }));
	u8 untouched[6] = { 1, 2, 3, 4, 5, 6 };
	EXPECT_FALSE(mac_pton("00-1a-2b-3c-4d-5e", untouched));
	EXPECT_FALSE(mac_pton("00:1a:2b:3c:4d:5", untouched));
	EXPECT_FALSE(mac_pton("00:1a:2b:3c:4d:5g", untouched));
	EXPECT_FALSE(mac_pton("", untouched));
	EXPECT_EQ(untouched[0], 1);
}
