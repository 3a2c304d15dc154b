// The text library with this machine's data model: 32-bit long, size_t and
// pointers; 64-bit arithmetic through the division helpers.
#include "ktest.h"
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/kstrtox.h>
#include <telvo/cmdline.h>
#include <telvo/string_helpers.h>
#include <telvo/hex.h>
#include <telvo/kernel.h>
#include <telvo/errno.h>
#include <telvo/err.h>

static_assert(sizeof(long) == 4 && sizeof(void *) == 4);

extern "C" {
extern bool filled_random_ptr_key;
}

namespace {
char buf[128];

const char *fmt(const char *f, ...) __printf(1, 2);
const char *fmt(const char *f, ...)
{
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

// Decimal text by plain division, to check the reciprocal conversion.
const char *slow_dec(char *out, unsigned long long v)
{
	char tmp[24];
	int n = 0;
	do {
		tmp[n++] = '0' + v % 10;
		v /= 10;
	} while (v);
	for (int i = 0; i < n; i++)
		out[i] = tmp[n - 1 - i];
	out[n] = 0;
	return out;
}
} // namespace

KTEST(text, long_is_32_bits)
{
	KEXPECT_STREQ(fmt("%ld|%lu|%lx", LONG_MIN, -1UL, -1UL), "-2147483648|4294967295|ffffffff");
	KEXPECT_STREQ(fmt("%zu|%zd|%zx", (size_t)-1, -1, (size_t)-1), "4294967295|-1|ffffffff");
	// An unsigned conversion of ptrdiff_t shows the type's own width.
	KEXPECT_STREQ(fmt("%td|%tx|%tu", (ptrdiff_t)-1, (ptrdiff_t)-1, (ptrdiff_t)-2), "-1|ffffffff|4294967294");
	KEXPECT_STREQ(fmt("%llu|%lld", ULLONG_MAX, LLONG_MIN), "18446744073709551615|-9223372036854775808");
	KEXPECT_STREQ(fmt("%-6hhd|%#hx|%08llX", 200, 65535, 0x123456789ULL), "-56   |0xffff|123456789");
}

KTEST(text, decimal_without_64bit_division)
{
	char want[24];
	unsigned long long v = 0x9e3779b97f4a7c15ULL;
	for (int i = 0; i < 3000; i++) {
		v ^= v << 13;
		v ^= v >> 7;
		v ^= v << 17;
		unsigned long long x = v >> (i % 64);
		fmt("%llu", x);
		if (strcmp(buf, slow_dec(want, x))) {
			KEXPECT_STREQ(buf, want);
			break;
		}
	}
	for (unsigned long long p = 1; p && p <= 10000000000000000000ULL; p *= 10) {
		KEXPECT_STREQ(fmt("%llu", p - 1), slow_dec(want, p - 1));
		KEXPECT_STREQ(fmt("%llu", p), slow_dec(want, p));
	}
	char n[24];
	int len = num_to_str(n, sizeof(n), 4294967296ULL, 12);
	n[len] = 0;
	KEXPECT_STREQ(n, "  4294967296");
}

KTEST(text, pointers_are_8_digits)
{
	KEXPECT_STREQ(fmt("%p", nullptr), "00000000");
	KEXPECT_STREQ(fmt("%px", (void *)0xc0008000), "c0008000");
	KEXPECT_STREQ(fmt("%p", ERR_PTR(-12)), "fffffff4");
	// Before the hash key exists: "(ptrval)" in exactly eight columns.
	bool filled = filled_random_ptr_key;
	filled_random_ptr_key = false;
	KEXPECT_STREQ(fmt("[%p][%20p]", (void *)buf, (void *)buf), "[(ptrval)][(ptrval)]");
	filled_random_ptr_key = filled;
	char *volatile none = nullptr;
	KEXPECT_STREQ(fmt("%s|%s", none, (char *)ERR_PTR(-5)), "(null)|(efault)");
}

KTEST(text, strict_parsing_of_long)
{
	unsigned long ul = 7;
	long l = 7;
	KEXPECT_EQ(kstrtoul("4294967295", 10, &ul), 0);
	KEXPECT_EQ(ul, 4294967295UL);
	KEXPECT_EQ(kstrtoul("4294967296", 10, &ul), -ERANGE);
	KEXPECT_EQ(ul, 4294967295UL);
	KEXPECT_EQ(kstrtol("-2147483648", 10, &l), 0);
	KEXPECT_EQ(l, LONG_MIN);
	KEXPECT_EQ(kstrtol("2147483648", 10, &l), -ERANGE);
	KEXPECT_EQ(kstrtol("-2147483649", 0, &l), -ERANGE);
	unsigned long long ull;
	KEXPECT_EQ(kstrtoull("0xffffffffffffffff", 0, &ull), 0);
	KEXPECT_EQ(ull, ULLONG_MAX);
	KEXPECT_EQ(kstrtoull("18446744073709551616", 10, &ull), -ERANGE);
	long long ll;
	KEXPECT_EQ(kstrtoll("-9223372036854775808", 10, &ll), 0);
	KEXPECT_EQ(ll, LLONG_MIN);
}

KTEST(text, lenient_parsing_keeps_low_32_bits)
{
	char *end;
	KEXPECT_EQ(simple_strtoul("4294967297x", &end, 10), 1UL);
	KEXPECT_EQ(*end, 'x');
	KEXPECT_EQ(simple_strtol("-4294967295", nullptr, 10), 1L);
	KEXPECT_EQ(simple_strtoull("4294967297", nullptr, 10), 4294967297ULL);
	KEXPECT_EQ(memparse("4G", nullptr), 1ULL << 32);
	int ints[4];
	get_options("3000000000,-1", ARRAY_SIZE(ints), ints);
	KEXPECT_EQ(ints[0], 2);
	KEXPECT_EQ(ints[1], (int)3000000000U);
	KEXPECT_EQ(ints[2], -1);
}

// The word-wise routines read unaligned words directly.
KTEST(text, word_routines_at_every_alignment)
{
	static char src[48], dst[48];
	for (int sa = 0; sa < 4; sa++)
		for (int da = 0; da < 4; da++)
			for (int len = 0; len < 12; len++) {
				memset(src, 0, sizeof(src));
				memset(dst, '#', sizeof(dst));
				for (int i = 0; i < len; i++)
					src[sa + i] = 'a' + i;
				ssize_t r = strscpy(dst + da, src + sa, 9);
				KEXPECT_EQ(r, len < 9 ? len : -E2BIG);
				KEXPECT_EQ(dst[da + 9], '#');
				KEXPECT_EQ(memcmp(dst + da, src + sa, len < 9 ? len : 8), 0);
				KEXPECT_EQ(strlen(dst + da), (size_t)(len < 9 ? len : 8));
			}
	KEXPECT_LT(memcmp("abcdefgh1", "abcdefgh2", 9), 0);
	memset(src, 0, sizeof(src));
	KEXPECT_EQ(memchr_inv(src + 1, 0, 40), nullptr);
	src[37] = 1;
	KEXPECT_EQ(memchr_inv(src + 1, 0, 40), src + 37);
}

KTEST(text, sizes_and_dumps)
{
	string_get_size(8192, 512, STRING_UNITS_2, buf, sizeof(buf));
	KEXPECT_STREQ(buf, "4.00 MiB");
	string_get_size(~0ULL, 4096, STRING_UNITS_10, buf, sizeof(buf));
	KEXPECT_STREQ(buf, "75.6 ZB");
	static const unsigned char data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	hex_dump_to_buffer(data + 0, 8, 16, 8, buf, sizeof(buf), false);
	KEXPECT_STREQ(buf, "0807060504030201");
}
