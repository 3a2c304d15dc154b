#include "kernel_test.h"
#include <climits>
#include <telvo/kstrtox.h>
#include <telvo/errno.h>

namespace {

template <typename T, typename F> void expect_parse(F f, const char *s, unsigned base, int want_rc, T want = T())
{
	T sentinel = (T)0x5a;
	T v = sentinel;
	int rc = f(s, base, &v);
	EXPECT_EQ(rc, want_rc) << '"' << s << "\" base " << base;
	if (want_rc == 0)
		EXPECT_EQ(v, want) << '"' << s << "\" base " << base;
	else
		EXPECT_EQ(v, sentinel) << "result written on failure: \"" << s << '"';
}

} // namespace

TEST(Kstrtox, Unsigned64)
{
	struct {
		const char *s;
		unsigned base;
		int rc;
		unsigned long long v;
	} cases[] = {
		{ "0", 10, 0, 0 },
		{ "42", 10, 0, 42 },
		{ "42\n", 10, 0, 42 },
		{ "+42", 10, 0, 42 },
		{ "18446744073709551615", 10, 0, ULLONG_MAX },
		{ "18446744073709551616", 10, -ERANGE, 0 },
		{ "99999999999999999999999", 10, -ERANGE, 0 },
		{ "0xffffffffffffffff", 0, 0, ULLONG_MAX },
		{ "0x10000000000000000", 0, -ERANGE, 0 },
		{ "1777777777777777777777", 8, 0, ULLONG_MAX },
		{ "2000000000000000000000", 8, -ERANGE, 0 },
		{ "0x1f", 0, 0, 31 },
		{ "0X1F", 0, 0, 31 },
		{ "010", 0, 0, 8 },
		{ "08", 0, -EINVAL, 0 },
		{ "0x", 0, -EINVAL, 0 },  // octal 0, then 'x'
		{ "0x", 16, -EINVAL, 0 }, // prefix skipped, no digit
		{ "0xg", 16, -EINVAL, 0 },
		{ "ff", 16, 0, 255 },
		{ "1010", 2, 0, 10 },
		{ "12", 2, -EINVAL, 0 },
		{ "", 10, -EINVAL, 0 },
		{ "\n", 10, -EINVAL, 0 },
		{ "+", 10, -EINVAL, 0 },
		{ "42\n\n", 10, -EINVAL, 0 },
		{ " 42", 10, -EINVAL, 0 },
		{ "42 ", 10, -EINVAL, 0 },
		{ "-1", 10, -EINVAL, 0 },
		{ "++1", 10, -EINVAL, 0 },
		{ "1a", 10, -EINVAL, 0 },
	};
	for (auto &c : cases)
		expect_parse<unsigned long long>(kstrtoull, c.s, c.base, c.rc, c.v);
}

TEST(Kstrtox, Signed64)
{
	expect_parse<long long>(kstrtoll, "-9223372036854775808", 10, 0, LLONG_MIN);
	expect_parse<long long>(kstrtoll, "-9223372036854775809", 10, -ERANGE);
	expect_parse<long long>(kstrtoll, "9223372036854775807", 10, 0, LLONG_MAX);
	expect_parse<long long>(kstrtoll, "9223372036854775808", 10, -ERANGE);
	expect_parse<long long>(kstrtoll, "-18446744073709551615", 10, -ERANGE);
	expect_parse<long long>(kstrtoll, "-99999999999999999999", 10, -ERANGE);
	expect_parse<long long>(kstrtoll, "+5", 10, 0, 5);
	expect_parse<long long>(kstrtoll, "-0", 10, 0, 0);
	expect_parse<long long>(kstrtoll, "-+5", 10, -EINVAL);
	expect_parse<long long>(kstrtoll, "--5", 10, -EINVAL);
	expect_parse<long long>(kstrtoll, "-0x10", 0, 0, -16);
	expect_parse<long long>(kstrtoll, "-", 10, -EINVAL);
}

TEST(Kstrtox, NarrowTypes)
{
	expect_parse<unsigned int>(kstrtouint, "42\n", 10, 0, 42);
	expect_parse<unsigned int>(kstrtouint, "4294967295", 10, 0, UINT_MAX);
	expect_parse<unsigned int>(kstrtouint, "4294967296", 10, -ERANGE);
	expect_parse<int>(kstrtoint, "0x1f", 0, 0, 31);
	expect_parse<int>(kstrtoint, "010", 0, 0, 8);
	expect_parse<int>(kstrtoint, "0x", 0, -EINVAL);
	expect_parse<int>(kstrtoint, "08", 0, -EINVAL);
	expect_parse<int>(kstrtoint, "-2147483648", 10, 0, INT_MIN);
	expect_parse<int>(kstrtoint, "-2147483649", 10, -ERANGE);
	expect_parse<int>(kstrtoint, "2147483648", 10, -ERANGE);
	expect_parse<u16>(kstrtou16, "65535", 10, 0, 65535);
	expect_parse<u16>(kstrtou16, "65536", 10, -ERANGE);
	expect_parse<s16>(kstrtos16, "-32768", 10, 0, -32768);
	expect_parse<s16>(kstrtos16, "32768", 10, -ERANGE);
	expect_parse<u8>(kstrtou8, "255", 10, 0, 255);
	expect_parse<u8>(kstrtou8, "256", 10, -ERANGE);
	expect_parse<u8>(kstrtou8, "-1", 10, -EINVAL);
	expect_parse<s8>(kstrtos8, "-128", 10, 0, -128);
	expect_parse<s8>(kstrtos8, "128", 10, -ERANGE);
	expect_parse<unsigned long>(kstrtoul, "0x7f", 16, 0, 0x7f);
	expect_parse<long>(kstrtol, "-7", 10, 0, -7);
	// The limits of long at this host's width (both widths are built).
	expect_parse<unsigned long>(kstrtoul, std::to_string(ULONG_MAX).c_str(), 10, 0, ULONG_MAX);
	expect_parse<long>(kstrtol, std::to_string((unsigned long)LONG_MAX + 1).c_str(), 10, -ERANGE);
	expect_parse<long>(kstrtol, std::to_string(LONG_MIN).c_str(), 10, 0, LONG_MIN);
	if (BITS_PER_LONG == 32)
		expect_parse<unsigned long>(kstrtoul, "4294967296", 10, -ERANGE);
}

TEST(Kstrtox, Bool)
{
	struct {
		const char *s;
		int rc;
		bool v;
	} cases[] = {
		{ "y", 0, true },     { "Y", 0, true },	  { "yes", 0, true },	{ "yellow", 0, true },
		{ "t", 0, true },     { "True", 0, true }, { "1", 0, true },	{ "on", 0, true },
		{ "ON", 0, true },    { "n", 0, false },  { "No", 0, false },	{ "f", 0, false },
		{ "false", 0, false }, { "0", 0, false },  { "off", 0, false }, { "Off", 0, false },
		{ "o", -EINVAL, false }, { "ox", -EINVAL, false }, { "", -EINVAL, false }, { "2", -EINVAL, false },
		{ " y", -EINVAL, false },
	};
	for (auto &c : cases) {
		bool v = !c.v;
		EXPECT_EQ(kstrtobool(c.s, &v), c.rc) << c.s;
		if (!c.rc)
			EXPECT_EQ(v, c.v) << c.s;
	}
	bool v;
	EXPECT_EQ(kstrtobool(nullptr, &v), -EINVAL);
}

TEST(Kstrtox, FromUser)
{
	// Text longer than the type's room is cut: "0000000012ab" reads as its
	// first 10 characters.
	u8 u8v = 0;
	EXPECT_EQ(kstrtou8_from_user("0000000012ab", 12, 10, &u8v), 0);
	EXPECT_EQ(u8v, 12);
	// The count bounds the read: no NUL needed in user memory.
	char text[4] = { '1', '2', '3', '4' };
	unsigned int ui = 0;
	EXPECT_EQ(kstrtouint_from_user(text, 2, 10, &ui), 0);
	EXPECT_EQ(ui, 12u);
	EXPECT_EQ(kstrtouint_from_user("7\n", 2, 0, &ui), 0);
	EXPECT_EQ(ui, 7u);
	unsigned long long ull;
	EXPECT_EQ(kstrtoull_from_user("18446744073709551615\n", 21, 10, &ull), 0);
	EXPECT_EQ(ull, ULLONG_MAX);
	long long ll;
	EXPECT_EQ(kstrtoll_from_user("-5", 2, 10, &ll), 0);
	EXPECT_EQ(ll, -5);
	int i;
	EXPECT_EQ(kstrtoint_from_user("-2147483649", 11, 10, &i), -ERANGE);
	s16 s;
	EXPECT_EQ(kstrtos16_from_user("-1", 2, 10, &s), 0);
	EXPECT_EQ(s, -1);
	bool b = false;
	EXPECT_EQ(kstrtobool_from_user("on\n", 3, &b), 0);
	EXPECT_TRUE(b);
	EXPECT_EQ(kstrtobool_from_user("offline", 7, &b), 0); // only "off" is read
	EXPECT_FALSE(b);
	// A fault while copying.
	EXPECT_EQ(kstrtoint_from_user((const char *)16, 3, 10, &i), -EFAULT);
	EXPECT_EQ(kstrtobool_from_user((const char *)16, 1, &b), -EFAULT);
	// A 32-bit binary number with sign and newline fits exactly.
	std::string bin = "-" + std::string(31, '1') + "\n";
	EXPECT_EQ(kstrtoint_from_user(bin.c_str(), bin.size(), 2, &i), 0);
	EXPECT_EQ(i, -INT_MAX);
}

TEST(Kstrtox, Lenient)
{
	struct {
		const char *s;
		unsigned base;
		unsigned long long v;
		size_t end;
	} cases[] = {
		{ "12abc", 10, 12, 2 },
		{ "0x", 0, 0, 1 },   // octal 0, stopped at the x
		{ "0x", 16, 0, 2 },  // prefix skipped
		{ "0x1fz", 0, 31, 4 },
		{ "0777", 0, 511, 4 },
		{ "089", 0, 0, 1 },
		{ "xyz", 10, 0, 0 },
		{ "-5", 10, 0, 0 },
		{ "18446744073709551617", 10, 1, 20 }, // wraps silently
	};
	for (auto &c : cases) {
		char *end;
		EXPECT_EQ(simple_strtoull(c.s, &end, c.base), c.v) << c.s;
		EXPECT_EQ((size_t)(end - c.s), c.end) << c.s;
	}
	char *end;
	EXPECT_EQ(simple_strtol("-12x", &end, 0), -12);
	EXPECT_EQ(*end, 'x');
	EXPECT_EQ(simple_strtoll("-0x10", &end, 0), -16);
	EXPECT_EQ(simple_strtoul("42", nullptr, 10), 42u);
	EXPECT_EQ(simple_strtoll("-9223372036854775808", &end, 10), LLONG_MIN);

	// A limited scan: the prefix alone may use up the room.
	EXPECT_EQ(simple_strntoull("0x1234", 2, &end, 16), 0u);
	EXPECT_EQ(*end, '1');
	EXPECT_EQ(simple_strntoull("0x1234", 4, &end, 16), 0x12u);
	EXPECT_EQ(*end, '3');
	EXPECT_EQ(simple_strntoull("123456", 3, &end, 10), 123u);
}
