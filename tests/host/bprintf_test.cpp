// Binary printf buffers: whatever goes through vbin_printf and bstr_printf
// must come out exactly as vsnprintf prints it, and the buffer never
// overflows, however small.
#include "kernel_test.h"
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/err.h>

namespace {

struct Formatted {
	std::string text;
	int ret;
};

Formatted direct(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int r = kernel_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return { buf, r };
}

// Saves into a buffer of exactly the words needed (so that AddressSanitizer
// sees any overrun), then formats from it.
std::vector<u32> save(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int words = vbin_printf(nullptr, 0, fmt, ap);
	va_end(ap);
	std::vector<u32> bin(words);
	va_start(ap, fmt);
	int again = vbin_printf(bin.data(), bin.size(), fmt, ap);
	va_end(ap);
	EXPECT_EQ(again, words) << fmt;
	return bin;
}

Formatted replay(const char *fmt, const std::vector<u32> &bin, size_t size = 512)
{
	std::vector<char> buf(size ? size : 1, '\x7f');
	int r = bstr_printf(size ? buf.data() : nullptr, size, fmt, bin.data());
	return { size ? std::string(buf.data()) : std::string(), r };
}

template <typename... A> ::testing::AssertionResult round_trip(const char *fmt, A... args)
{
	Formatted want = direct(fmt, args...);
	Formatted got = replay(fmt, save(fmt, args...));
	if (want.text == got.text && want.ret == got.ret)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << fmt << ": vsnprintf \"" << want.text << "\" (" << want.ret
					     << "), through the buffer \"" << got.text << "\" (" << got.ret << ")";
}

TEST(Bprintf, IntegersRoundTripAtTheirLimits)
{
	EXPECT_TRUE(round_trip("%d %d %d", INT_MIN, -1, INT_MAX));
	EXPECT_TRUE(round_trip("%u %x %X %o %#x %#o", UINT_MAX, 0xdeadbeefu, 0xabcu, 8u, 255u, 8u));
	EXPECT_TRUE(round_trip("%i|%+d|% d|%05d|%-5d|%.3d", 7, 7, 7, -42, -42, 7));
	EXPECT_TRUE(round_trip("%hhd %hhu %hhx", 255, 255, 0x1ff));
	EXPECT_TRUE(round_trip("%hd %hu %hx", 65535, 65537, 0x12345));
	EXPECT_TRUE(round_trip("%ld %lu %lx", -1L, ULONG_MAX, LONG_MIN));
	EXPECT_TRUE(round_trip("%lld %llu %llx", LLONG_MIN, ULLONG_MAX, 1ULL << 40));
	EXPECT_TRUE(round_trip("%Ld", -12345678901LL));
	EXPECT_TRUE(round_trip("%zu %zd %zx", SIZE_MAX, (ssize_t)-5, (size_t)0x1234));
	EXPECT_TRUE(round_trip("%td %tu %tx", (ptrdiff_t)-7, (ptrdiff_t)-7, (ptrdiff_t)-1));
	// Mixed sizes, so that every alignment rule is crossed.
	EXPECT_TRUE(round_trip("%hhu%hu%hhu%llu%hu%c%d", 1, 2, 3, 4ULL, 5, 'x', 6));
}

TEST(Bprintf, CharactersStringsAndPercentRoundTrip)
{
	EXPECT_TRUE(round_trip("%c%c|%3c|%-3c|", 'a', 0xe9, 'b', 'c'));
	EXPECT_TRUE(round_trip("%s|%.3s|%10s|%-10s|%s", "hello", "hello", "right", "left", ""));
	EXPECT_TRUE(round_trip("%s %s %.3s %10s", (char *)nullptr, (char *)16, (char *)nullptr, (char *)ERR_PTR(-5)));
	EXPECT_TRUE(round_trip("100%% %s%%", "sure"));
	EXPECT_TRUE(round_trip("plain text only"));
	EXPECT_TRUE(round_trip(""));
}

TEST(Bprintf, StarWidthAndPrecisionRoundTrip)
{
	EXPECT_TRUE(round_trip("[%*d] [%-*d] [%*d]", 6, 42, 6, 42, -6, 42));
	EXPECT_TRUE(round_trip("[%.*d] [%*.*s] [%.*s]", 5, 3, 8, 2, "abcdef", -1, "xyz"));
	EXPECT_TRUE(round_trip("[%*c]", 4, 'z'));
}

TEST(Bprintf, PointersRoundTrip)
{
	int object;
	const u8 mac[6] = { 0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc };
	const u8 ip[4] = { 192, 168, 1, 20 };
	const u8 bytes[3] = { 0xab, 0xcd, 0xef };
	EXPECT_TRUE(round_trip("%p %px %pK", (void *)&object, (void *)&object, (void *)&object));
	EXPECT_TRUE(round_trip("%p %p", (void *)nullptr, ERR_PTR(-12)));
	EXPECT_TRUE(round_trip("%pM|%pm|%pI4|%pi4", mac, mac, ip, ip));
	EXPECT_TRUE(round_trip("%*ph|%*phC|%ph|%20pI4|", 3, bytes, 2, bytes, bytes, ip));
	// A "*" width followed by a precision still reaches the extension
	// formatted at save time.
	EXPECT_TRUE(round_trip("%s|%*.2ph|%-*.*pI4|", "x", 3, bytes, 12, 5, ip));
	EXPECT_TRUE(round_trip("%pe %pe", ERR_PTR(-12), ERR_PTR(-1234)));
	// A dereferencing extension given a bad pointer saves the placeholder.
	EXPECT_TRUE(round_trip("%pM %pI4", (void *)nullptr, (void *)16));
}

TEST(Bprintf, LayoutOfIntStringAndLongLong)
{
	// One word for 5, "ab" and its NUL, alignment, two words for 2^40.
	u32 bin[4];
	memset(bin, 0xee, sizeof(bin));
	ASSERT_EQ(bprintf(bin, 4, "%d %s %llu", 5, "ab", 1ULL << 40), 4);
	EXPECT_EQ(bin[0], 5u);
	EXPECT_EQ(memcmp(&bin[1], "ab", 3), 0);
	EXPECT_EQ(bin[2], 0u); // low word first
	EXPECT_EQ(bin[3], 0x100u);
	char out[64];
	EXPECT_EQ(bstr_printf(out, sizeof(out), "%d %s %llu", bin), 18);
	EXPECT_STREQ(out, "5 ab 1099511627776");
}

TEST(Bprintf, SmallItemsAlignToTheirSize)
{
	u32 bin[3];
	memset(bin, 0xee, sizeof(bin));
	// A byte at 0, a short at 2, a byte at 4, an int at 8.
	ASSERT_EQ(bprintf(bin, 3, "%c%hu%hhu%u", 'A', 0x1234, 0x56, 0x789abcdeu), 3);
	const u8 *b = (const u8 *)bin;
	EXPECT_EQ(b[0], 'A');
	EXPECT_EQ(b[2] | b[3] << 8, 0x1234);
	EXPECT_EQ(b[4], 0x56);
	EXPECT_EQ(bin[2], 0x789abcdeu);
}

TEST(Bprintf, SizeZeroWritesNothingAndCountsEverything)
{
	u32 guard = 0x5a5a5a5a;
	EXPECT_EQ(bprintf(&guard, 0, "%s %d %llu", "four", 1, 2ULL), 5);
	EXPECT_EQ(guard, 0x5a5a5a5au);
	EXPECT_EQ(bprintf(nullptr, 0, "no conversions"), 0);
}

TEST(Bprintf, TruncationIsReportedAndStaysInsideTheBuffer)
{
	// Every prefix of the needed size: the count never changes and nothing
	// is written past the buffer (exact-size heap buffers).
	const char *fmt = "%s-%llu-%pI4-%hhu-%s";
	const u8 ip[4] = { 10, 0, 0, 1 };
	int need = bprintf(nullptr, 0, fmt, "alpha", 99ULL, ip, 7, "omega");
	for (int size = 0; size <= need; size++) {
		std::vector<u32> bin(size);
		EXPECT_EQ(bprintf(bin.data(), size, fmt, "alpha", 99ULL, ip, 7, "omega"), need) << size;
	}
}

TEST(Bprintf, StringEndingExactlyAtTheBufferEndIsStored)
{
	// Three characters and the NUL fill the one word: no truncation, and
	// the text must be there to read back.
	u32 bin[1] = { 0xffffffff };
	ASSERT_EQ(bprintf(bin, 1, "%s", "abc"), 1);
	char out[16];
	EXPECT_EQ(bstr_printf(out, sizeof(out), "%s", bin), 3);
	EXPECT_STREQ(out, "abc");
}

TEST(Bprintf, DereferencingExtensionIsFormattedAtSaveTime)
{
	u8 ip[4] = { 1, 2, 3, 4 };
	int object;
	std::vector<u32> bin = save("%pI4 %pS", ip, (void *)&object);
	ip[0] = 99; // changed after the call: the text was taken already
	std::string out = replay("%pI4 %pS", bin).text;
	EXPECT_EQ(out.substr(0, 8), "1.2.3.4 ");
	// "1.2.3.4" and its NUL, then the %pS address as a raw word (or two).
	unsigned long saved;
	memcpy(&saved, (const char *)bin.data() + 8, sizeof(saved));
	EXPECT_EQ(saved, (unsigned long)&object);
	EXPECT_EQ(bin.size(), 2 + sizeof(void *) / 4);
}

TEST(Bprintf, TextOfAnExtensionCutAtTheEndIsTerminated)
{
	const u8 ip[4] = { 192, 168, 100, 200 };
	u32 bin[2];
	memset(bin, 0xee, sizeof(bin));
	// "192.168.100.200" needs 16 bytes: 8 hold a cut, NUL-ended text.
	EXPECT_EQ(bprintf(bin, 2, "%pI4", ip), 4);
	EXPECT_EQ(((const char *)bin)[7], '\0');
	EXPECT_EQ(memcmp(bin, "192.168", 7), 0);
}

TEST(Bprintf, FullOutputStillStepsOverSavedTextAndCountsIt)
{
	const u8 mac[6] = { 1, 2, 3, 4, 5, 6 };
	const char *fmt = "%pM then %d and %s";
	std::vector<u32> bin = save(fmt, mac, 1234, "end");
	Formatted whole = direct(fmt, mac, 1234, "end");
	for (size_t size : { 0, 1, 5, 17, 20 }) {
		Formatted cut = replay(fmt, bin, size);
		EXPECT_EQ(cut.ret, whole.ret) << size;
		if (size)
			EXPECT_EQ(cut.text, whole.text.substr(0, size - 1)) << size;
	}
}

TEST(Bprintf, InvalidConversionEndsBothWalks)
{
	std::vector<u32> bin = save("a%d%qb%d", 1, 2);
	EXPECT_EQ(bin.size(), 1u);
	EXPECT_EQ(replay("a%d%qb%d", bin).text, "a1");
}

TEST(Bprintf, OversizedOutputSizeIsRefused)
{
	std::vector<u32> bin = save("%d", 1);
	char out[4] = "xyz";
	EXPECT_EQ(bstr_printf(out, (size_t)INT_MAX + 1, "%d", bin.data()), 0);
	EXPECT_STREQ(out, "xyz");
	host_log_take();
}

} // namespace
