#include "kernel_test.h"
#include <telvo/string_helpers.h>
#include <telvo/hex.h>
#include <telvo/uuid.h>
#include <telvo/base64.h>
#include <telvo/bcd.h>
#include <telvo/ucs2_string.h>
#include <telvo/errname.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

namespace {
std::string size_str(u64 size, u64 blk, string_size_units units)
{
	char buf[16];
	string_get_size(size, blk, units, buf, sizeof(buf));
	return buf;
}

std::string escape(const std::string &src, unsigned flags, const char *only = nullptr)
{
	int n = string_escape_mem(src.data(), src.size(), nullptr, 0, flags, only);
	std::string out(n, '\0');
	EXPECT_EQ(string_escape_mem(src.data(), src.size(), out.data(), n, flags, only), n);
	return out;
}

std::string unescape(const char *src, unsigned flags, size_t size = 64)
{
	std::vector<char> dst(size + 1, '#');
	int n = string_unescape(src, dst.data(), size, flags);
	EXPECT_EQ((size_t)n, strlen(dst.data()));
	EXPECT_EQ(dst[size], '#') << "written past the size";
	return std::string(dst.data(), n);
}

std::string dump(const std::vector<u8> &d, int rowsize, int groupsize, bool ascii, size_t buflen = 200,
		 int *ret = nullptr)
{
	std::vector<char> line(buflen + 1, '#');
	int r = hex_dump_to_buffer(d.data(), d.size(), rowsize, groupsize, line.data(), buflen, ascii);
	if (ret)
		*ret = r;
	EXPECT_EQ(line[buflen], '#');
	return buflen ? std::string(line.data()) : std::string();
}
} // namespace

TEST(StringGetSize, Units)
{
	EXPECT_EQ(size_str(8192, 512, STRING_UNITS_2), "4.00 MiB");
	EXPECT_EQ(size_str(8192, 512, STRING_UNITS_10), "4.19 MB");
	EXPECT_EQ(size_str(1, 1, STRING_UNITS_10), "1.00 B");
	EXPECT_EQ(size_str(999999, 1, STRING_UNITS_10), "1000 kB");
	EXPECT_EQ(size_str(0, 512, STRING_UNITS_2), "0 B");
	EXPECT_EQ(size_str(512, 0, STRING_UNITS_2), "0 B");
	EXPECT_EQ(size_str(1536, 1, STRING_UNITS_2), "1.50 KiB");
	EXPECT_EQ(size_str(123456, 1, STRING_UNITS_10), "123 kB");
	EXPECT_EQ(size_str(12345, 1, STRING_UNITS_10), "12.3 kB");
	EXPECT_EQ(size_str(~0ULL, 1, STRING_UNITS_10), "18.4 EB");
	// Beyond the ninth unit.
	EXPECT_NE(size_str(~0ULL, ~0ULL, STRING_UNITS_2).find(" UNK"), std::string::npos);
	EXPECT_NE(size_str(~0ULL, ~0ULL, STRING_UNITS_10).find(" UNK"), std::string::npos);
	char small[4];
	string_get_size(8192, 512, STRING_UNITS_2, small, sizeof(small));
	EXPECT_STREQ(small, "4.0");
}

TEST(StringEscape, Classes)
{
	const std::string tab_a_80_ff("\tA\x80\xff", 4);
	EXPECT_EQ(escape(tab_a_80_ff, ESC_ANY_NP), "\\tA\\200\xff");
	EXPECT_EQ(escape(std::string("\n\"\\\a\x1b\0x", 7), ESC_WHITESPACE | ESC_SPECIAL | ESC_NUL),
		  "\\n\\\"\\\\\\a\\e\\0x");
	EXPECT_EQ(escape(std::string("\0", 1), ESC_OCTAL), "\\000");
	EXPECT_EQ(escape("A\xfe", ESC_HEX), "\\x41\\xfe");
	EXPECT_EQ(escape("A\xfe", ESC_HEX | ESC_PASS_ASCII), "A\\xfe");
	EXPECT_EQ(escape("A \x7f\xe9", ESC_HEX | ESC_PASS_PRINTABLE_ASCII), "A \\x7f\\xe9");
	EXPECT_EQ(escape("a b", ESC_WHITESPACE), "a b"); // the blank is not escaped
	// White space comes before octal; a class that does not cover a byte
	// lets it through.
	EXPECT_EQ(escape("\t\x01", ESC_WHITESPACE | ESC_OCTAL), "\\t\\001");
	EXPECT_EQ(escape("\x01", ESC_WHITESPACE), "\x01");
	// A set restricts escaping to its members...
	EXPECT_EQ(escape("a\tb\n", ESC_ANY, "\n"), "a\tb\\n");
	// ...or, appended, adds them to the class rules.
	EXPECT_EQ(escape("ab\t", ESC_HEX | ESC_PASS_PRINTABLE | ESC_APPEND_SET, "b"), "a\\x62\\x09");
	EXPECT_EQ(escape(std::string("\0a", 2), ESC_HEX, "z"), "\\x00a"); // the NUL is always in the set
}

TEST(StringEscape, BoundedOutputCountsEverything)
{
	char dst[4] = { '#', '#', '#', '#' };
	EXPECT_EQ(string_escape_mem("\t\t\t", 3, dst, 2, ESC_ANY, nullptr), 6);
	EXPECT_EQ(std::string(dst, 4), "\\t##");
	EXPECT_EQ(string_escape_mem("\x01", 1, dst, 3, ESC_OCTAL, nullptr), 4);
	EXPECT_EQ(std::string(dst, 4), "\\00#");
}

TEST(StringUnescape, Sequences)
{
	EXPECT_EQ(unescape("\\x4G", UNESC_ANY), "\x04G");
	EXPECT_EQ(unescape("abc\\", UNESC_ANY), "abc\\"); // trailing lone backslash
	EXPECT_EQ(unescape("\\101", UNESC_ANY), "A");
	EXPECT_EQ(unescape("\\400", UNESC_ANY), " 0"); // stays below 256
	EXPECT_EQ(unescape("\\1234", UNESC_OCTAL), "S4");
	EXPECT_EQ(unescape("\\x414", UNESC_HEX), "A4");
	EXPECT_EQ(unescape("\\x", UNESC_HEX), "\\x");	// unterminated hex
	EXPECT_EQ(unescape("\\xg", UNESC_HEX), "\\xg");
	EXPECT_EQ(unescape("\\n\\t\\e\\\"\\\\", UNESC_WHITESPACE), "\n\t\\e\\\"\\\\");
	EXPECT_EQ(unescape("\\n\\t\\e\\\"\\\\\\a", UNESC_ANY), "\n\t\x1b\"\\\a");
	EXPECT_EQ(unescape("\\q", UNESC_ANY), "\\q");
	EXPECT_EQ(unescape("\\n", 0), "\\n");
}

// Each plain byte costs one unit of the size, each sequence two, and one
// unit stays for the NUL.
TEST(StringUnescape, Budget)
{
	EXPECT_EQ(unescape("abcdef", UNESC_ANY, 4), "abc");
	EXPECT_EQ(unescape("\\n\\n", UNESC_ANY, 4), "\n\\"); // the second backslash is plain
	EXPECT_EQ(unescape("a\\n", UNESC_ANY, 3), "a\\"); // two units left: no room for a sequence
	EXPECT_EQ(unescape("\\101\\101", UNESC_ANY, 5), "AA");
	EXPECT_EQ(unescape("abc", UNESC_ANY, 1), "");
	// A size of 0 leaves no room even for the NUL: nothing is written.
	char dst[2] = { '#', '#' };
	EXPECT_EQ(string_unescape("abc", dst, 0, UNESC_ANY), 0);
	EXPECT_EQ(dst[0], '#');
	// In place.
	char inplace[] = "x\\x41y\\tz";
	EXPECT_EQ(string_unescape(inplace, inplace, sizeof(inplace), UNESC_ANY), 5);
	EXPECT_STREQ(inplace, "xAy\tz");
}

TEST(StringEscape, Quotable)
{
	char *q = kstrdup_quotable("a\tb\"c\\\x1b\xe9", GFP_KERNEL);
	EXPECT_STREQ(q, "a\\x09b\\x22c\\x5c\\x1b\xe9");
	kfree(q);
	EXPECT_EQ(kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);
	q = kstrdup_quotable_file(nullptr, GFP_KERNEL);
	EXPECT_STREQ(q, "<unknown>");
	kfree(q);
	q = kstrdup_quotable_cmdline(nullptr, GFP_KERNEL);
	EXPECT_STREQ(q, "");
	kfree(q);
}

TEST(Hex, Digits)
{
	for (int c = 0; c < 256; c++) {
		int want = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		EXPECT_EQ(hex_to_bin(c), want) << c;
	}
	u8 out[4] = { 0, 0, 0, 0 };
	EXPECT_EQ(hex2bin(out, "0aFf", 2), 0);
	EXPECT_EQ(out[0], 0x0a);
	EXPECT_EQ(out[1], 0xff);
	EXPECT_EQ(hex2bin(out, "12x4", 2), -EINVAL);
	EXPECT_EQ(out[0], 0x12); // bytes before the bad digit are written
	EXPECT_EQ(hex2bin(out, "1", 1), -EINVAL); // stops at the NUL
	char txt[8] = "#######";
	EXPECT_EQ(bin2hex(txt, "\x01\xab\xff", 3), txt + 6);
	EXPECT_STREQ(txt, "01abff#");
}

TEST(Hex, DumpToBuffer)
{
	EXPECT_EQ(dump({ 1, 2, 3, 4 }, 16, 4, false), "04030201");
	EXPECT_EQ(dump({ 1, 2, 3, 4 }, 16, 3, false), "01 02 03 04");
	EXPECT_EQ(dump({ 1, 2, 3, 4, 5, 6 }, 16, 4, false), "01 02 03 04 05 06"); // 4 does not divide 6
	EXPECT_EQ(dump({ 1, 2, 3, 4 }, 16, 2, false), "0201 0403");
	EXPECT_EQ(dump({ 1, 2, 3, 4, 5, 6, 7, 8 }, 16, 8, false), "0807060504030201");
	EXPECT_EQ(dump({ 'A', 0, 'z', 0x80 }, 16, 1, true),
		  "41 00 7a 80" + std::string(49 - 11, ' ') + "A.z.");
	// The ASCII column is the same for short and full rows.
	std::vector<u8> row(16, 'x');
	EXPECT_EQ(dump(row, 16, 1, true).find('x'), 49u);
	EXPECT_EQ(dump(row, 16, 4, true).find('x'), 2 * 16 + 4 + 1u);
	std::vector<u8> big(40, 0x11);
	std::string line = dump(big, 32, 1, false); // cut to one row
	EXPECT_EQ(line.size(), 32 * 3 - 1u);
	EXPECT_EQ(dump(big, 7, 1, false).size(), 16 * 3 - 1u); // row size other than 16/32 is 16

	// Too small a buffer: what fits, terminated, and the full length.
	int r;
	EXPECT_EQ(dump({ 1, 2, 3, 4 }, 16, 1, false, 6, &r), "01 02");
	EXPECT_EQ(r, 11);
	EXPECT_EQ(dump({ 1, 2, 3, 4 }, 16, 1, true, 20, &r), "01 02 03 04" + std::string(8, ' '));
	EXPECT_EQ(r, 49 + 4);
	EXPECT_EQ(dump({ 1, 2, 3, 4 }, 16, 1, false, 12, &r), "01 02 03 04");
	EXPECT_EQ(r, 11);
	EXPECT_EQ(dump({ 1, 2 }, 16, 1, false, 0, &r), "");
	EXPECT_EQ(r, 5);
	EXPECT_EQ(dump({}, 16, 1, true, 10, &r), "");
	EXPECT_EQ(r, 0);
}

TEST(Hex, PrintHexDump)
{
	std::vector<u8> d(20);
	for (int i = 0; i < 20; i++)
		d[i] = 'a' + i;
	host_log_take();
	print_hex_dump("<L>", "pfx ", DUMP_PREFIX_OFFSET, 16, 1, d.data(), d.size(), true);
	EXPECT_EQ(host_log_take(), "<L>pfx 00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  abcdefghijklmnop\n"
				   "<L>pfx 00000010: 71 72 73 74" + std::string(49 - 11, ' ') + "qrst\n");
	print_hex_dump("", "", DUMP_PREFIX_NONE, 16, 4, d.data(), 8, false);
	EXPECT_EQ(host_log_take(), "64636261 68676665\n");
	print_hex_dump("", "", DUMP_PREFIX_ADDRESS, 16, 1, d.data(), 1, false);
	EXPECT_NE(host_log_take().find(": 61\n"), std::string::npos);
}

TEST(Uuid, ParseAndGenerate)
{
	const char *text = "00112233-4455-6677-8899-aabbccddeeff";
	EXPECT_TRUE(uuid_is_valid(text));
	uuid_t u;
	ASSERT_EQ(uuid_parse(text, &u), 0);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(u.b[i], i * 0x11);
	guid_t g;
	ASSERT_EQ(guid_parse(text, &g), 0);
	const u8 gwant[16] = { 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	EXPECT_EQ(memcmp(g.b, gwant, 16), 0);
	EXPECT_EQ(uuid_parse("00112233-4455-6677-8899aaabbccddeeff", &u), -EINVAL);
	EXPECT_EQ(uuid_parse("00112233-4455-6677-8899-aabbccddeef", &u), -EINVAL);
	EXPECT_EQ(uuid_parse("0011223g-4455-6677-8899-aabbccddeeff", &u), -EINVAL);
	EXPECT_TRUE(uuid_is_valid("00112233-4455-6677-8899-aabbccddeeffXYZ"));

	for (int i = 0; i < 8; i++) {
		uuid_gen(&u);
		EXPECT_EQ(u.b[6] >> 4, 4);
		EXPECT_EQ(u.b[8] >> 6, 2);
		guid_gen(&g);
		EXPECT_EQ(g.b[7] >> 4, 4);
		EXPECT_EQ(g.b[8] >> 6, 2);
	}
	uuid_t v;
	uuid_gen(&v);
	EXPECT_NE(memcmp(u.b, v.b, 16), 0);
	EXPECT_EQ(memcmp(uuid_null.b, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST(Base64, EncodeDecode)
{
	auto enc = [](const std::string &s) {
		char out[64];
		int n = base64_encode((const u8 *)s.data(), s.size(), out);
		return std::string(out, n);
	};
	auto dec = [](const std::string &s, int *n) {
		u8 out[64];
		*n = base64_decode(s.data(), s.size(), out);
		return *n > 0 ? std::string((char *)out, *n) : std::string();
	};
	EXPECT_EQ(enc("abc"), "YWJj");
	EXPECT_EQ(enc("ab"), "YWI=");
	EXPECT_EQ(enc("a"), "YQ==");
	EXPECT_EQ(enc(""), "");
	EXPECT_EQ(enc("\xfb\xff"), "+/8=");
	int n;
	EXPECT_EQ(dec("YWI=", &n), "ab");
	EXPECT_EQ(n, 2);
	EXPECT_EQ(dec("YW==", &n), "a");
	EXPECT_EQ(dec("YWI", &n), "ab"); // padding is optional
	dec("YWJ", &n);
	EXPECT_EQ(n, -1); // leftover bits not zero
	dec("YW I=", &n);
	EXPECT_EQ(n, -1);
	dec(std::string("YW\0=", 4), &n);
	EXPECT_EQ(n, -1);
	// Round trip of every byte value.
	std::string all;
	for (int i = 0; i < 256; i++)
		all += (char)i;
	char text[400];
	int tn = base64_encode((const u8 *)all.data(), all.size(), text);
	u8 back[300];
	ASSERT_EQ(base64_decode(text, tn, back), 256);
	EXPECT_EQ(memcmp(back, all.data(), 256), 0);
}

TEST(SmallEncodings, BcdUcs2Errname)
{
	EXPECT_EQ(_bcd2bin(0x59), 59u);
	EXPECT_EQ(_bin2bcd(59), 0x59);
	EXPECT_EQ(bcd2bin(0x00), 0u);
	EXPECT_EQ(bin2bcd(99), 0x99);

	const ucs2_char_t s[] = { 'a', 0xe9, 0x20ac, 0 };
	EXPECT_EQ(ucs2_strlen(s), 3u);
	EXPECT_EQ(ucs2_strnlen(s, 2), 2u);
	EXPECT_EQ(ucs2_strsize(s, 5), 4u);
	EXPECT_EQ(ucs2_utf8size(s), 6u);
	u8 out[8];
	memset(out, '#', sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, s, sizeof(out)), 6u);
	EXPECT_EQ(std::string((char *)out, 7), std::string("a\xc3\xa9\xe2\x82\xac\0", 7));
	memset(out, '#', sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, s, 5), 3u); // the euro sign does not fit
	EXPECT_EQ(std::string((char *)out, 5), std::string("a\xc3\xa9\0#", 5));
	memset(out, '#', sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, s, 3), 3u); // full: no NUL
	EXPECT_EQ(out[3], '#');
	const ucs2_char_t t[] = { 'a', 0xe9, 'z', 0 };
	EXPECT_EQ(ucs2_strncmp(s, t, 2), 0);
	EXPECT_EQ(ucs2_strncmp(s, t, 3), 1);
	EXPECT_EQ(ucs2_strncmp(t, s, 3), -1);
	EXPECT_EQ(ucs2_strncmp(s, s, 10), 0);

	EXPECT_STREQ(errname(-12), "-ENOMEM");
	EXPECT_STREQ(errname(12), "ENOMEM");
	EXPECT_EQ(errname(41), nullptr);
	EXPECT_EQ(errname(600), nullptr);
	EXPECT_EQ(errname(0), nullptr);
	EXPECT_EQ(errname(520), nullptr);
	EXPECT_STREQ(errname(-EAGAIN), "-EAGAIN");
	EXPECT_STREQ(errname(-95), "-EOPNOTSUPP");
	EXPECT_STREQ(errname(-133), "-EHWPOISON");
	EXPECT_STREQ(errname(-EPROBE_DEFER), "-EPROBE_DEFER");
	EXPECT_STREQ(errname(-530), "-ERECALLCONFLICT");
	EXPECT_EQ(errname(134), nullptr);
	EXPECT_EQ(errname(-2147483647 - 1), nullptr);
}
