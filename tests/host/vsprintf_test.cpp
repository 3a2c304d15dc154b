#include "kernel_test.h"
#include <cstdarg>
#include <climits>
#include <random>
#include <functional>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/slab.h>

// The host C library's formatter is the oracle for what the C standard and
// this system share.
#pragma push_macro("vsnprintf")
#undef vsnprintf
static int host_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	return vsnprintf(buf, size, fmt, ap);
}
#pragma pop_macro("vsnprintf")

namespace {

struct Out {
	std::string text;
	int ret;
};

Out kfmt(size_t size, const char *fmt, ...)
{
	std::vector<char> buf(size ? size : 1, '\x7f');
	va_list ap;
	va_start(ap, fmt);
	int r = kernel_vsnprintf(size ? buf.data() : nullptr, size, fmt, ap);
	va_end(ap);
	return { size ? std::string(buf.data()) : std::string(), r };
}

std::string k(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	kernel_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

// Formats one value with both formatters; the argument is passed with the
// type the length modifier names.
::testing::AssertionResult same_as_host(const std::string &fmt, long long v)
{
	char want[256], got[256];
	int rw, rg;
	auto both = [&](auto arg) {
		rw = [&](const char *f, ...) {
			va_list ap;
			va_start(ap, f);
			int r = host_vsnprintf(want, sizeof(want), f, ap);
			va_end(ap);
			return r;
		}(fmt.c_str(), arg);
		rg = [&](const char *f, ...) {
			va_list ap;
			va_start(ap, f);
			int r = kernel_vsnprintf(got, sizeof(got), f, ap);
			va_end(ap);
			return r;
		}(fmt.c_str(), arg);
	};
	if (fmt.find("ll") != std::string::npos)
		both((long long)v);
	else if (fmt.find('l') != std::string::npos)
		both((long)v);
	else if (fmt.find('z') != std::string::npos)
		both((size_t)v);
	else if (fmt.find('t') != std::string::npos)
		both((ptrdiff_t)v);
	else
		both((int)v);
	if (rw == rg && !strcmp(want, got))
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "format \"" << fmt << "\" value " << v << ": host \"" << want
					     << "\" (" << rw << "), kernel \"" << got << "\" (" << rg << ")";
}

// The value as the conversion sees it, to find where this system deliberately
// differs.
unsigned long long as_converted(const std::string &len, char conv, long long v)
{
	bool sgn = conv == 'd' || conv == 'i';
	if (len == "hh")
		return sgn ? (long long)(signed char)v : (unsigned char)v;
	if (len == "h")
		return sgn ? (long long)(short)v : (unsigned short)v;
	if (len == "")
		return sgn ? (long long)(int)v : (unsigned int)v;
	if (len == "l")
		return sgn ? (long long)(long)v : (unsigned long)v;
	if (len == "z" || len == "t")
		return sgn ? (long long)(ptrdiff_t)v : (size_t)v;
	return v;
}

} // namespace

// Every combination of flags, width, precision, length and integer conversion
// over values at the edges of each type, against the host C library. Left
// out are the combinations where this system differs on purpose (tested
// below): a zero value with precision 0, the alternate form of a zero hex
// value and of octal with a precision, and zero padding with a precision.
TEST(VsnprintfOracle, IntegerConversionsMatchHost)
{
	const char *flagset = "-+ #0";
	const char *widths[] = { "", "1", "6", "23" };
	const char *precs[] = { "", ".0", ".1", ".4", ".21" };
	const char *lens[] = { "", "hh", "h", "l", "ll", "z", "t" };
	const char convs[] = { 'd', 'i', 'u', 'x', 'X', 'o' };
	const long long values[] = { 0, 1, -1, 7, 8, 9, 10, 99, 100, 127, 128, 255, 256, -128, 32767, -32768, 65535,
				     65536, INT_MAX, INT_MIN, UINT_MAX, 99999999, 100000000, 4294967296LL,
				     1000000000000LL, LLONG_MAX, LLONG_MIN, -1000000007LL };
	int checked = 0;

	for (unsigned fl = 0; fl < 32; fl++) {
		std::string flags;
		for (int b = 0; b < 5; b++)
			if (fl & (1 << b))
				flags += flagset[b];
		for (const char *w : widths)
			for (const char *p : precs)
				for (const char *l : lens)
					for (char c : convs) {
						std::string fmt = "%" + flags + w + p + l + c;
						bool has_prec = *p != 0;
						for (long long v : values) {
							unsigned long long cv = as_converted(l, c, v);
							if (has_prec && !strcmp(p, ".0") && cv == 0)
								continue;
							if ((fl & 8) && (c == 'x' || c == 'X') && cv == 0)
								continue;
							if ((fl & 8) && c == 'o' && has_prec)
								continue;
							if ((fl & 16) && !(fl & 1) && has_prec)
								continue;
							EXPECT_TRUE(same_as_host(fmt, v));
							checked++;
						}
					}
	}
	EXPECT_GT(checked, 100000);
}

// Decimal output of the whole 64-bit range, by random values of every size.
TEST(VsnprintfOracle, DecimalOfRandom64BitValues)
{
	std::mt19937_64 rng(20240611);
	for (int i = 0; i < 20000; i++) {
		unsigned long long v = rng() >> (rng() % 64);
		ASSERT_TRUE(same_as_host("%llu", (long long)v));
		ASSERT_TRUE(same_as_host("%lld", (long long)v));
		ASSERT_TRUE(same_as_host("%llx", (long long)v));
		ASSERT_TRUE(same_as_host("%u", (long long)v));
	}
}

TEST(VsnprintfOracle, CharsAndStringsMatchHost)
{
	const char *strs[] = { "", "a", "abc", "hello world", "\xe9t\xe9" };
	const char *specs[] = { "", "-", "1", "5", "-5", "12", ".0", ".2", "5.2", "-8.3", ".20", "3.10" };
	for (const char *s : strs)
		for (const char *sp : specs) {
			std::string fmt = std::string("[%") + sp + "s]";
			char want[64], got[64];
			int rw = [&](const char *f, ...) {
				va_list ap;
				va_start(ap, f);
				int r = host_vsnprintf(want, sizeof(want), f, ap);
				va_end(ap);
				return r;
			}(fmt.c_str(), s);
			int rg = kernel_snprintf(got, sizeof(got), fmt.c_str(), s);
			EXPECT_EQ(rw, rg) << fmt;
			EXPECT_STREQ(want, got) << fmt;
		}
	for (int c : { (int)'A', (int)' ', 0xe9 })
		for (const char *sp : { "", "-", "1", "3", "-3" }) {
			std::string fmt = std::string("[%") + sp + "c]";
			char want[64];
			[&](const char *f, ...) {
				va_list ap;
				va_start(ap, f);
				host_vsnprintf(want, sizeof(want), f, ap);
				va_end(ap);
			}(fmt.c_str(), c);
			EXPECT_EQ(k(fmt.c_str(), c), want) << fmt;
		}
	EXPECT_EQ(k("%%|%5%|%-3%"), "%|%|%");
}

// Where this system departs from the C standard on purpose.
TEST(Vsnprintf, DeliberateDifferences)
{
	EXPECT_EQ(k("%.0d|%.0u|%.0x", 0, 0, 0), "0|0|0");	// precision is a minimum; 0 still prints
	EXPECT_EQ(k("%.d", 0), "0");				// '.' alone: no precision
	EXPECT_EQ(k("%#x|%#X|%#o", 0, 0, 0), "0x0|0X0|0");
	EXPECT_EQ(k("%#.3o", 8), "0010");			// prefix, then the precision
	EXPECT_EQ(k("%05.3d|%-05.3d|", 7, 7), "00007|007  |"); // zero padding despite a precision
	EXPECT_EQ(k("%Ld", -5LL), "-5");			// 'L' is 'll'
	EXPECT_EQ(k("[%.*s]", -1, "abc"), "[]");		// a negative run-time precision is 0
	EXPECT_EQ(k("[%05s|%05c]", "ab", 'x'), "[   ab|    x]"); // text is padded with blanks only
	EXPECT_EQ(k("%s|%10s|%-8s|", (char *)nullptr, (char *)nullptr, (char *)nullptr),
		  "(null)|    (null)|(null)  |");
	EXPECT_EQ(k("%.3s", (char *)nullptr), "(nu");
	EXPECT_EQ(k("%s|%s", (char *)16, (char *)ERR_PTR(-12)), "(efault)|(efault)");
	EXPECT_EQ(k("%s", (char *)4095), "(efault)");
}

// The edge cases of the engine's own rules.
TEST(Vsnprintf, FieldsSignsAndPrefixes)
{
	EXPECT_EQ(k("[%5d][%-5d][%05d]", -42, -42, -42), "[  -42][-42  ][-0042]");
	EXPECT_EQ(k("[%+d][% d][%+ d]", 0, 7, 7), "[+0][ 7][+7]");
	EXPECT_EQ(k("%#o|%#x|%#X", 8, 255, 255), "010|0xff|0XFF");
	EXPECT_EQ(k("%.3d|%2d", 7, 100), "007|100");
	EXPECT_EQ(k("%llu|%lld", ULLONG_MAX, LLONG_MIN), "18446744073709551615|-9223372036854775808");
	EXPECT_EQ(k("%hhd|%hu|%hhx", 255, 65537, 0x1ff), "-1|1|ff");
	EXPECT_EQ(k("[%*d][%-*d]", -4, 1, 3, 2), "[1   ][2  ]");
	EXPECT_EQ(k("[%3c][%-3c]", 'x', 'y'), "[  x][y  ]");
	EXPECT_EQ(k("%.3s|%6s", "abcdef", "ab"), "abc|    ab");
	EXPECT_EQ(k("%zd|%zu|%td", (ssize_t)-3, (size_t)3, (ptrdiff_t)-4), "-3|3|-4");
}

TEST(Vsnprintf, BoundsAndResult)
{
	EXPECT_EQ(kfmt(0, "%s", "hello").ret, 5);
	Out o = kfmt(6, "%s", "hello");
	EXPECT_EQ(o.ret, 5);
	EXPECT_EQ(o.text, "hello");
	o = kfmt(6, "%s!", "hello");
	EXPECT_EQ(o.ret, 6);
	EXPECT_EQ(o.text, "hello");
	o = kfmt(1, "%d", 12345);
	EXPECT_EQ(o.ret, 5);
	EXPECT_EQ(o.text, "");

	// The width shifts text already written: into 4 bytes three blanks fit.
	o = kfmt(4, "%6s", "ab");
	EXPECT_EQ(o.ret, 6);
	EXPECT_EQ(o.text, "   ");
	o = kfmt(6, "%6s", "ab");
	EXPECT_EQ(o.text, "    a");
	o = kfmt(5, "x%-6sy", "ab");
	EXPECT_EQ(o.ret, 8);
	EXPECT_EQ(o.text, "xab ");

	// Nothing past the end is written.
	char buf[8];
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(kernel_snprintf(buf, 4, "%08x%s", 0xabcdef, "tail"), 12);
	EXPECT_STREQ(buf, "00a");
	EXPECT_EQ(buf[4], 'Z');

	char big[16];
	EXPECT_EQ(scnprintf(big, 0, "abc"), 0);
	EXPECT_EQ(scnprintf(big, 4, "abcdef"), 3);
	EXPECT_EQ(scnprintf(big, sizeof(big), "abc"), 3);
	EXPECT_EQ(kernel_sprintf(big, "%d-%s", 42, "x"), 4);
	EXPECT_STREQ(big, "42-x");
}

// Measuring with no buffer gives the length a large buffer receives, for
// every kind of conversion (under UBSan no pointer is stepped from NULL),
// and a NULL buffer with a size is measured too, never written through.
TEST(Vsnprintf, MeasuringWithoutBuffer)
{
	static const char long_text[] = "a string long enough to pass the end of any small buffer";
	int x;
	struct Case {
		const char *fmt;
		std::function<int(char *, size_t, const char *)> run;
	};
	auto with = [](auto... args) {
		return [=](char *b, size_t n, const char *f) { return kernel_snprintf(b, n, f, args...); };
	};
	const Case cases[] = {
		{ "", with() },
		{ "plain text only", with() },
		{ "%d|%5d|%-5d|%05d|%+d", with(-42, 7, 7, 7, 7) },
		{ "%llu %llx %#llo", with(~0ULL, 0xdeadbeefULL, 8ULL) },
		{ "%hhd %hu %zu %td %ld", with(300, 70000, (size_t)12345, (ptrdiff_t)-9, -1L) },
		{ "%c%5c%-3c|", with('a', 'b', 'c') },
		{ "%s|%10s|%-10s|%.3s", with("abc", "abc", "abc", "abcdef") },
		{ "%s %s", with(long_text, long_text) },
		{ "%*d|%-*s|%.*s", with(12, 5, 9, "xy", 2, "xyz") },
		{ "%s", with((const char *)nullptr) },
		{ "100%% %%%d", with(3) },
		{ "%p %px %pK", with((void *)&x, (void *)0x1234UL, (void *)&x) },
		{ "%pS %pe %pa", with((void *)&x, ERR_PTR(-22), (void *)&x) },
		{ "%8ph %*phN", with(long_text, 4, long_text) },
		{ "[%40s] %1000d", with("right", 1) },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.fmt);
		std::vector<char> big(4096, '\x7f');
		int want = c.run(big.data(), big.size(), c.fmt);
		ASSERT_LT((size_t)want, big.size());
		EXPECT_EQ((size_t)want, strlen(big.data()));
		EXPECT_EQ(c.run(nullptr, 0, c.fmt), want);
		EXPECT_EQ(c.run(nullptr, 16, c.fmt), want);
		// Text past a small buffer is counted, and the buffer ends in NUL.
		char small[5];
		EXPECT_EQ(c.run(small, sizeof(small), c.fmt), want);
		EXPECT_EQ(std::string(small), std::string(big.data()).substr(0, sizeof(small) - 1));
	}
	EXPECT_EQ(scnprintf(nullptr, 0, "%s", long_text), 0);
	EXPECT_EQ(kernel_snprintf(nullptr, 0, "%s%s%s", long_text, long_text, long_text),
		  (int)(3 * strlen(long_text)));
}

TEST(Vsnprintf, PointerHook)
{
	std::string raw = k("%px", (void *)0x1234abcdUL);
	EXPECT_EQ(raw, std::string(2 * sizeof(void *) - 8, '0') + "1234abcd");
	EXPECT_EQ(k("%p", nullptr), std::string(2 * sizeof(void *), '0'));
	EXPECT_EQ(k("%p", ERR_PTR(-1)), std::string(2 * sizeof(void *), 'f'));
	// Before the hash key exists a real address shows as "(ptrval)", in the
	// pointer's width whatever width was asked.
	int x;
	EXPECT_EQ(k("[%p]", (void *)&x), "[" + std::string(2 * sizeof(void *) - 8, ' ') + "(ptrval)]");
	EXPECT_EQ(k("[%20p]", (void *)&x), "[" + std::string(2 * sizeof(void *) - 8, ' ') + "(ptrval)]");
	// Letters and digits after %p belong to the extension.
	const std::string zeros(2 * sizeof(void *), '0');
	EXPECT_EQ(k("%pxyz9|%p1.", (void *)0x10UL, nullptr), zeros.substr(2) + "10|" + zeros + ".");
}

// The once-per-boot warnings: the only test that provokes them.
TEST(Vsnprintf, RefusedConversionsAndRangeWarnings)
{
	host_log_take();
	Out o = kfmt(32, "ab%nc%d", nullptr, 5);
	EXPECT_EQ(o.text, "ab");
	EXPECT_EQ(o.ret, 2);
	// The warning is printed once per boot; another suite of this program
	// may already have had it.
	std::string log = host_log_take();
	if (!log.empty())
		EXPECT_NE(log.find("Please remove unsupported %n in format string"), std::string::npos) << log;
	for (const char *f : { "x%qd", "x%jd", "x%Zd", "x%hq", "x%" }) {
		o = kfmt(32, f, 1);
		EXPECT_EQ(o.text, "x") << f;
		EXPECT_EQ(o.ret, 1) << f;
	}
	EXPECT_EQ(host_log_take(), ""); // once per boot

	// Oversized buffer size: refused, buffer untouched.
	char buf[4] = "abc";
	EXPECT_EQ(kernel_snprintf(buf, (size_t)INT_MAX + 1, "xyz"), 0);
	EXPECT_STREQ(buf, "abc");
	EXPECT_NE(host_log_take().find("WARNING: at"), std::string::npos);

	// Run-time widths and precisions beyond their fields are clamped.
	o = kfmt(8, "%*d", 1 << 24, 5);
	EXPECT_EQ(o.ret, 8388607);
	EXPECT_NE(host_log_take().find("field width 16777216 too large"), std::string::npos);
	o = kfmt(8, "%-*d|", -(1 << 24), 5);
	EXPECT_EQ(o.ret, 8388608);
	o = kfmt(8, "%.*d", 1 << 20, 5);
	EXPECT_EQ(o.ret, 32767);
	EXPECT_NE(host_log_take().find("precision 1048576 too large"), std::string::npos);

	// A precision in the format that does not fit its field counts as 0,
	// whatever it wraps to.
	EXPECT_EQ(k("[%.40000s][%.70000s][%.32767s]", "abc", "abc", "abc"), "[][][abc]");
	// A width in the format that does not fit is clamped, not wrapped.
	EXPECT_EQ(kfmt(4, "%16777217d", 1).ret, 8388607);
	EXPECT_EQ(kfmt(4, "%99999999999999999999d", 1).ret, 8388607);
}

TEST(Vsnprintf, NumToStr)
{
	char buf[32];
	int n = num_to_str(buf, sizeof(buf), 12345, 0);
	EXPECT_EQ(std::string(buf, n), "12345");
	n = num_to_str(buf, sizeof(buf), 7, 4);
	EXPECT_EQ(std::string(buf, n), "   7");
	n = num_to_str(buf, sizeof(buf), ULLONG_MAX, 0);
	EXPECT_EQ(std::string(buf, n), "18446744073709551615");
	EXPECT_EQ(num_to_str(buf, 4, 12345, 0), 0);
	EXPECT_EQ(num_to_str(buf, 4, 1, 5), 0);
	EXPECT_EQ(num_to_str(buf, 5, 12345, 5), 5);
}

TEST(Vsnprintf, Kasprintf)
{
	char *s = kasprintf(GFP_KERNEL, "%s-%03d", "dev", 7);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "dev-007");
	kfree(s);
	s = kasprintf(GFP_KERNEL, "");
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "");
	kfree(s);
}
