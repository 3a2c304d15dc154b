// The %p extensions on small fixtures of the objects they print, and the
// hashing of plain pointers.
#include "kernel_test.h"
#include <ctime>
#include <random>
#include <set>
#include "of_fixture.h"
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/siphash.h>
#include <telvo/cred.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/gfp.h>
#include <telvo/ioport.h>
#include <telvo/in.h>
#include <telvo/in6.h>
#include <telvo/dcache.h>
#include <telvo/fs.h>
#include <telvo/rtc.h>
#include <telvo/time64.h>
#include <telvo/blkdev.h>
#include <telvo/bitmap.h>
#include <telvo/of.h>
#include "drivers/clk/clk.h"

extern "C" {
extern siphash_key_t ptr_key;
extern bool filled_random_ptr_key;
extern int debug_boot_weak_hash;
}

namespace {

std::string k(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string k(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_LT(n, (int)sizeof(buf));
	return std::string(buf);
}

std::string hex_of(unsigned long v, int digits = 2 * sizeof(void *))
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%0*lx", digits, v);
	return buf;
}

// Saves the pointer-hashing state and puts it back: the key is filled once
// per boot, but each test here wants to see both phases.
class PointerHash : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_key_ = ptr_key;
		saved_filled_ = filled_random_ptr_key;
		saved_restrict_ = kptr_restrict;
		saved_cred_ = init_cred;
		filled_random_ptr_key = false;
	}
	void TearDown() override
	{
		ptr_key = saved_key_;
		filled_random_ptr_key = saved_filled_;
		kptr_restrict = saved_restrict_;
		init_cred = saved_cred_;
		no_hash_pointers = false;
		debug_boot_weak_hash = 0;
	}
	siphash_key_t saved_key_;
	bool saved_filled_;
	int saved_restrict_;
	struct cred saved_cred_;
};

TEST_F(PointerHash, BeforeTheKeyPlainPointersPrintPtrval)
{
	int x;
	unsigned long h;
	const std::string pad(2 * sizeof(void *) - 8, ' ');
	EXPECT_EQ(k("[%p]", (void *)&x), "[" + pad + "(ptrval)]");
	// The width of a pointer whatever width was asked.
	EXPECT_EQ(k("[%20p][%-3p]", (void *)&x, (void *)&x), "[" + pad + "(ptrval)][(ptrval)" + pad + "]");
	EXPECT_EQ(ptr_to_hashval(&x, &h), -EBUSY);
	// NULL and error values are no addresses.
	EXPECT_EQ(k("%p", nullptr), hex_of(0));
	EXPECT_EQ(k("%p", ERR_PTR(-12)), hex_of((unsigned long)-12L));
	EXPECT_EQ(k("%px", (void *)&x), hex_of((unsigned long)&x));
}

TEST_F(PointerHash, AfterTheKeyNoRawAddressIsPrinted)
{
	ASSERT_EQ(vsprintf_init_hashval(), 0);
	ASSERT_TRUE(filled_random_ptr_key);

	std::vector<char> objects(4096);
	std::set<std::string> seen;
	for (size_t i = 0; i < objects.size(); i += 8) {
		void *p = &objects[i];
		std::string raw = hex_of((unsigned long)p);
		std::string text = k("%p", p);
		EXPECT_EQ(text.size(), raw.size());
		EXPECT_NE(text, raw);
		// Not even a part of the address shows up (its low 24 bits).
		EXPECT_EQ(text.find(hex_of((unsigned long)p & 0xffffff, 6)), std::string::npos) << text << " " << raw;
		EXPECT_EQ(k("%p", p), text); // stable
		unsigned long h;
		ASSERT_EQ(ptr_to_hashval(p, &h), 0);
		EXPECT_EQ(text, hex_of(h));
		// %pK with policy 0 and %pe of a non-error pointer hash too.
		kptr_restrict = 0;
		EXPECT_EQ(k("%pK", p), text);
		EXPECT_EQ(k("%pe", p), text);
		seen.insert(text);
	}
	EXPECT_EQ(seen.size(), objects.size() / 8);

	// The hash is SipHash of the pointer under the key.
	void *p = objects.data();
	u64 want = sizeof(void *) == 4 ? siphash_1u32((u32)(unsigned long)p, &ptr_key)
				       : siphash_1u64((u64)(unsigned long)p, &ptr_key);
	EXPECT_EQ(k("%p", p), hex_of((unsigned long)want));
	EXPECT_EQ(k("%p|%px", nullptr, p), hex_of(0) + "|" + hex_of((unsigned long)p));
	EXPECT_EQ(k("%p", ERR_PTR(-5)), hex_of((unsigned long)-5L));
}

TEST_F(PointerHash, KptrRestrict)
{
	ASSERT_EQ(vsprintf_init_hashval(), 0);
	int x;
	void *p = &x;
	const std::string raw = hex_of((unsigned long)p), zero = hex_of(0);

	kptr_restrict = 2;
	EXPECT_EQ(k("%pK", p), zero);
	kptr_restrict = 7;
	EXPECT_EQ(k("%pK", p), zero);

	kptr_restrict = 1;
	EXPECT_EQ(k("%pK", p), raw); // root with CAP_SYSLOG
	init_cred.euid.val = 1000;   // privileged opener, changed identity
	EXPECT_EQ(k("%pK", p), zero);
	init_cred.euid = init_cred.uid;
	init_cred.egid.val = 5;
	EXPECT_EQ(k("%pK", p), zero);
	init_cred.egid = init_cred.gid;
	cap_lower(&init_cred.cap_effective, CAP_SYSLOG);
	EXPECT_EQ(k("%pK", p), zero);
}

TEST_F(PointerHash, BootOptions)
{
	int x;
	void *p = &x;
	host_log_take();
	debug_boot_weak_hash_enable(nullptr);
	EXPECT_NE(host_log_take().find("debug_boot_weak_hash enabled\n"), std::string::npos);
	EXPECT_EQ(k("%p", p), hex_of((u32)((u32)(unsigned long)p * 0x61C88647U)));
	debug_boot_weak_hash = 0;

	no_hash_pointers_enable(nullptr);
	std::string log = host_log_take();
	EXPECT_NE(log.find("** This system shows unhashed kernel memory addresses   **\n"), std::string::npos);
	EXPECT_NE(log.find("** administrator!                                       **\n"), std::string::npos);
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 13);
	EXPECT_EQ(k("%p", p), hex_of((unsigned long)p));
	// Once only.
	no_hash_pointers_enable(nullptr);
	EXPECT_EQ(host_log_take(), "");
}

/* Extensions. */

TEST(PointerExt, BadPointersNeverFault)
{
	// Every dereferencing extension checks first.
	const char *fmts[] = { "%pr", "%pR", "%ph", "%pb", "%pbl", "%pM", "%pm", "%pI4", "%pI6", "%pI6c", "%pIS",
			       "%pE", "%pU", "%pV", "%pNF", "%p4cc", "%pa", "%pd", "%pD", "%ptR", "%ptT", "%pC",
			       "%pg", "%pGp", "%pOF", "%pfw", "%pks", "%pus" };
	for (const char *f : fmts) {
		EXPECT_EQ(k(f, nullptr), "(null)") << f;
		EXPECT_EQ(k(f, (void *)16), "(efault)") << f;
		EXPECT_EQ(k(f, ERR_PTR(-22)), "(efault)") << f;
	}
	// Placeholders follow the caller's width.
	EXPECT_EQ(k("[%8pM][%-8pI4]", nullptr, nullptr), "[  (null)][(null)  ]");
}

TEST(PointerExt, SymbolsWithoutATableAreHex)
{
	void *addr = (void *)0x1234abcdUL;
	for (const char *f : { "%pS", "%ps", "%pB", "%pSR", "%pBb", "%pSb" })
		EXPECT_EQ(k(f, addr), "0x1234abcd") << f;
	EXPECT_EQ(k("%pS", nullptr), "0x0"); // no pointer check: nothing is read
	EXPECT_EQ(k("[%12pS]", addr), "[  0x1234abcd]");
}

TEST(PointerExt, Resources)
{
	struct resource mem = { 0x10000000, 0x1000ffff, "m", IORESOURCE_MEM, 0, nullptr, nullptr, nullptr };
	struct resource io = { 0x3f8, 0x3ff, "io", IORESOURCE_IO, 0, nullptr, nullptr, nullptr };
	struct resource irq = { 17, 17, "i", IORESOURCE_IRQ, 0, nullptr, nullptr, nullptr };
	struct resource bus = { 0, 0x1f, "b", IORESOURCE_BUS, 0, nullptr, nullptr, nullptr };
	struct resource dma = { 2, 3, "d", IORESOURCE_DMA, 0, nullptr, nullptr, nullptr };
	struct resource odd = { 1, 2, "o", 0x1, 0, nullptr, nullptr, nullptr };
	struct resource unset = { 0, 0xfff, "u",
				  IORESOURCE_MEM | IORESOURCE_UNSET | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH |
					  IORESOURCE_WINDOW | IORESOURCE_DISABLED,
				  0, nullptr, nullptr, nullptr };
	EXPECT_EQ(k("%pR", &mem), "[mem 0x10000000-0x1000ffff]");
	EXPECT_EQ(k("%pr", &mem), "[mem 0x10000000-0x1000ffff flags 0x200]");
	EXPECT_EQ(k("%pR", &io), "[io  0x03f8-0x03ff]");
	EXPECT_EQ(k("%pR", &irq), "[irq 17]");
	EXPECT_EQ(k("%pR", &bus), "[bus 00-1f]");
	EXPECT_EQ(k("%pR", &dma), "[dma 2-3]");
	EXPECT_EQ(k("%pR", &odd), "[??? 0x00000001-0x00000002 flags 0x1]");
	EXPECT_EQ(k("%pR", &unset), "[mem size 0x00001000 64bit pref window disabled]");
	EXPECT_EQ(k("%pr", &unset), "[mem 0x00000000-0x00000fff flags 0x30302200]");
	EXPECT_EQ(k("[%12.6pR]", &irq), "[      [irq 1]");
}

TEST(PointerExt, HexBytes)
{
	u8 b[100];
	for (int i = 0; i < 100; i++)
		b[i] = (u8)(0xa0 + i);
	EXPECT_EQ(k("[%*ph]", 0, b), "[]");
	EXPECT_EQ(k("%ph", b), "a0");
	EXPECT_EQ(k("%*phC", 2, "\xab\xcd"), "ab:cd");
	EXPECT_EQ(k("%3ph|%3phD|%3phN", b, b, b), "a0 a1 a2|a0-a1-a2|a0a1a2");
	std::string all = k("%100phN", b);
	EXPECT_EQ(all.size(), 128u); // at most 64 bytes
	EXPECT_EQ(all.substr(120), "dcdddedf");
	EXPECT_EQ(k("%*ph", 0, nullptr), ""); // no bytes: nothing is read
}

TEST(PointerExt, Bitmaps)
{
	unsigned long m[BITS_TO_LONGS(192)] = {};
	for (int b : { 0, 1, 2, 5 })
		__set_bit(b, m);
	EXPECT_EQ(k("%*pbl", 8, m), "0-2,5");
	EXPECT_EQ(k("%*pb", 8, m), "27");
	EXPECT_EQ(k("[%*pb][%*pbl]", 0, m, 0, m), "[][]");
	bitmap_set(m, 40, 30); // 40..69
	__set_bit(100, m);
	EXPECT_EQ(k("%*pbl", 101, m), "0-2,5,40-69,100");
	EXPECT_EQ(k("%*pbl", 100, m), "0-2,5,40-69");
	EXPECT_EQ(k("%*pb", 101, m), "10,0000003f,ffffff00,00000027");
	EXPECT_EQ(k("%*pb", 33, m), "0,00000027");
	EXPECT_EQ(k("%*pb", 96, m), "0000003f,ffffff00,00000027");
	EXPECT_EQ(k("%*pb", 4, m), "7");

	char page[8192];
	char *buf = (char *)(((uintptr_t)page + 4095) & ~(uintptr_t)4095) + 4096 - 8; // 8 bytes left in its page
	EXPECT_EQ(bitmap_print_to_pagebuf(true, buf, m, 101), 7);
	EXPECT_STREQ(buf, "0-2,5,4");
	buf -= 100;
	EXPECT_EQ(bitmap_print_to_pagebuf(true, buf, m, 101), 16);
	EXPECT_STREQ(buf, "0-2,5,40-69,100\n");
	EXPECT_EQ(bitmap_print_to_pagebuf(false, buf, m, 8), 3);
	EXPECT_STREQ(buf, "27\n");

	// Binary attribute reads: the NUL is part of the data.
	char out[64];
	memset(out, 'x', sizeof(out));
	EXPECT_EQ(bitmap_print_list_to_buf(out, m, 101, 0, sizeof(out)), 17);
	EXPECT_EQ(std::string(out, 17), std::string("0-2,5,40-69,100\n\0", 17));
	EXPECT_EQ(bitmap_print_list_to_buf(out, m, 101, 4, 3), 3);
	EXPECT_EQ(std::string(out, 3), "5,4");
	EXPECT_EQ(bitmap_print_list_to_buf(out, m, 101, 17, 10), 0);
	EXPECT_EQ(bitmap_print_list_to_buf(out, m, 101, -1, 10), -EINVAL);
	unsigned long empty = 0;
	EXPECT_EQ(bitmap_print_list_to_buf(out, &empty, 16, 0, 10), 2);
	EXPECT_EQ(std::string(out, 2), std::string("\n\0", 2));
	EXPECT_EQ(bitmap_print_bitmask_to_buf(out, m, 8, 0, 10), 4);
	EXPECT_STREQ(out, "27\n");
}

TEST(PointerExt, MacAndIpv4)
{
	const u8 mac[6] = { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe };
	EXPECT_EQ(k("%pM", mac), "00:1a:2b:3c:4d:fe");
	EXPECT_EQ(k("%pMR", mac), "fe:4d:3c:2b:1a:00");
	EXPECT_EQ(k("%pMF", mac), "00-1a-2b-3c-4d-fe");
	EXPECT_EQ(k("%pm", mac), "001a2b3c4dfe");
	EXPECT_EQ(k("%pmR", mac), "fe4d3c2b1a00");
	EXPECT_EQ(k("[%20pM]", mac), "[   00:1a:2b:3c:4d:fe]");

	const u8 ip[4] = { 192, 168, 7, 1 };
	EXPECT_EQ(k("%pI4", ip), "192.168.7.1");
	EXPECT_EQ(k("%pi4", ip), "192.168.007.001");
	EXPECT_EQ(k("%pI4h|%pI4l", ip, ip), "1.7.168.192|1.7.168.192");
	EXPECT_EQ(k("%pI4n|%pI4b", ip, ip), "192.168.7.1|192.168.7.1");
	EXPECT_EQ(k("%pIx|%pi", ip, ip), "(%pI?)|(%pi?)");
}

struct in6_addr v6(std::initializer_list<u16> groups)
{
	struct in6_addr a = {};
	int i = 0;
	for (u16 g : groups) {
		a.s6_addr[2 * i] = g >> 8;
		a.s6_addr[2 * i + 1] = g & 0xff;
		i++;
	}
	return a;
}

TEST(PointerExt, Ipv6)
{
	struct {
		struct in6_addr a;
		const char *compressed;
	} cases[] = {
		{ v6({ 0, 0, 0, 0, 0, 0, 0, 0 }), "::" },
		{ v6({ 0, 0, 0, 0, 0, 0, 0, 1 }), "::1" },
		{ v6({ 0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304 }), "::ffff:1.2.3.4" },
		{ v6({ 0x2001, 0xdb8, 0, 1, 1, 1, 1, 1 }), "2001:db8:0:1:1:1:1:1" }, // one zero group stays
		{ v6({ 0x2001, 0, 0, 1, 0, 0, 1, 0xf }), "2001::1:0:0:1:f" },	     // equal runs: the first
		{ v6({ 0x2001, 0, 1, 0, 0, 0, 1, 0 }), "2001:0:1::1:0" },	     // the longest
		{ v6({ 0xfe80, 0, 0, 0, 0, 0, 0, 0 }), "fe80::" },
		{ v6({ 0xfe80, 0, 0, 0, 0x0200, 0x5efe, 0x0a00, 0x0001 }), "fe80::200:5efe:10.0.0.1" }, // ISATAP
		{ v6({ 0x0abc, 0x00de, 0x000f, 0x1000, 0, 0, 0, 2 }), "abc:de:f:1000::2" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(k("%pI6c", &c.a), c.compressed);

	struct in6_addr a = v6({ 0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x1 });
	EXPECT_EQ(k("%pI6", &a), "2001:0db8:0000:0000:0000:0000:0000:0001");
	EXPECT_EQ(k("%pi6", &a), "20010db8000000000000000000000001");
	EXPECT_EQ(k("%pi6c", &a), "20010db8000000000000000000000001"); // no compressed form for i
}

TEST(PointerExt, SocketAddresses)
{
	struct sockaddr_in s4 = {};
	s4.sin_family = AF_INET;
	s4.sin_port = __builtin_bswap16(8080);
	const u8 ip[4] = { 10, 0, 0, 1 };
	memcpy(&s4.sin_addr, ip, 4);
	EXPECT_EQ(k("%pIS", &s4), "10.0.0.1");
	EXPECT_EQ(k("%pISp", &s4), "10.0.0.1:8080");
	EXPECT_EQ(k("%piSp", &s4), "010.000.000.001:8080");
	EXPECT_EQ(k("%pISph", &s4), "1.0.0.10:8080");

	struct sockaddr_in6 s6 = {};
	s6.sin6_family = AF_INET6;
	s6.sin6_port = __builtin_bswap16(443);
	s6.sin6_addr = v6({ 0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x1 });
	s6.sin6_flowinfo = __builtin_bswap32(0xf1234567);
	s6.sin6_scope_id = 3;
	EXPECT_EQ(k("%pISpc", &s6), "[2001:db8::1]:443");
	EXPECT_EQ(k("%pISc", &s6), "2001:db8::1");
	EXPECT_EQ(k("%pISpfsc", &s6), "[2001:db8::1]:443/19088743%3");
	EXPECT_EQ(k("%piS", &s6), "20010db8000000000000000000000001");

	struct sockaddr other = {};
	other.sa_family = 1;
	EXPECT_EQ(k("%pIS", &other), "(einval)");

	// The port takes the caller's width, and the whole again; a width
	// beyond the scratch area is cut, never written past it.
	EXPECT_EQ(k("%14pISp", &s4), "10.0.0.1:          8080");
	std::string wide = k("%200pISpfs", &s6);
	EXPECT_EQ(wide.size(), 200u);
	EXPECT_EQ(wide.find_first_not_of(' '), wide.find('['));
}

TEST(PointerExt, EscapedUuidNested)
{
	const char raw[] = "a\tb\x01\x7f";
	EXPECT_EQ(k("%*pE", 5, raw), "a\\tb\\001\\177");
	EXPECT_EQ(k("%*pEhp", 5, raw), "a\\x09b\\x01\\x7f");
	EXPECT_EQ(k("%*pEs", 5, raw), std::string("a\\tb\x01\x7f"));
	EXPECT_EQ(k("%pE", raw), "a");
	EXPECT_EQ(k("[%*pE]", 0, raw), "[]");

	const u8 u[16] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
			   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	EXPECT_EQ(k("%pU", u), "00112233-4455-6677-8899-aabbccddeeff");
	EXPECT_EQ(k("%pUb", u), "00112233-4455-6677-8899-aabbccddeeff");
	EXPECT_EQ(k("%pUB", u), "00112233-4455-6677-8899-AABBCCDDEEFF");
	EXPECT_EQ(k("%pUl", u), "33221100-5544-7766-8899-aabbccddeeff");
	EXPECT_EQ(k("%pUL", u), "33221100-5544-7766-8899-AABBCCDDEEFF");

	auto nested = [](const char *fmt, ...) {
		va_list ap;
		va_start(ap, fmt);
		struct va_format vaf = { fmt, &ap };
		std::string s = k("<%20pV>", &vaf);
		va_end(ap);
		return s;
	};
	EXPECT_EQ(nested("%d-%s", 42, "x"), "<42-x>");
}

TEST(PointerExt, SmallValuesByReference)
{
	u64 features = 0x8000000000000123ULL;
	EXPECT_EQ(k("%pNF", &features), "0x8000000000000123");
	EXPECT_EQ(k("%pNx", &features), "(%pN?)");

	phys_addr_t pa = 0x8000f000;
	dma_addr_t da = 0x1234;
	EXPECT_EQ(k("%pa|%pap", &pa, &pa), "0x8000f000|0x8000f000");
	EXPECT_EQ(k("%pad", &da), "0x0000000000001234");

	u32 fourcc = 'A' | 'B' << 8 | 'G' << 16 | '4' << 24;
	EXPECT_EQ(k("%p4cc", &fourcc), "ABG4 little-endian (0x34474241)");
	fourcc |= 1U << 31;
	EXPECT_EQ(k("%p4cc", &fourcc), "ABG4 big-endian (0xb4474241)");
	u32 odd = 0x7f0a4100;
	EXPECT_EQ(k("%p4cc", &odd), ".A.. little-endian (0x7f0a4100)");
	EXPECT_EQ(k("%p4x|%p4", &odd, &odd), "(%p4?)|(%p4?)");
	char unaligned[8] = { 0, 'A', 'B', 'G', '4' };
	EXPECT_EQ(k("%p4cc", unaligned + 1), "ABG4 little-endian (0x34474241)");
}

TEST(PointerExt, DentriesAndFiles)
{
	struct dentry root = { .d_parent = &root, .d_name = QSTR_INIT("/", 1) };
	struct dentry etc = { .d_parent = &root, .d_name = QSTR_INIT("etc", 3) };
	struct dentry sub = { .d_parent = &etc, .d_name = QSTR_INIT("sub", 3) };
	struct dentry file = { .d_parent = &sub, .d_name = QSTR_INIT("passwd", 6) };
	EXPECT_EQ(k("%pd", &file), "passwd");
	EXPECT_EQ(k("%pd2", &file), "sub/passwd");
	EXPECT_EQ(k("%pd3", &file), "etc/sub/passwd");
	EXPECT_EQ(k("%pd4", &file), "/etc/sub/passwd");
	EXPECT_EQ(k("%pd2", &etc), "/etc"); // directly below the root
	EXPECT_EQ(k("%pd", &root), "/");
	EXPECT_EQ(k("%pd3", &root), "/");
	EXPECT_EQ(k("[%.7pd4]", &file), "[/etc/su]");
	EXPECT_EQ(k("[%12pd2]", &file), "[  sub/passwd]");
	EXPECT_EQ(k("[%-8pd]", &etc), "[etc     ]");

	struct dentry broken = { .d_parent = nullptr, .d_name = QSTR_INIT("x", 1) };
	EXPECT_EQ(k("%pd2", &broken), "(null)"); // a bad parent is checked too

	struct file f = {};
	f.f_path.dentry = &file;
	EXPECT_EQ(k("%pD2", &f), "sub/passwd");
}

TEST(PointerExt, Times)
{
	struct rtc_time tm = { 5, 4, 3, 2, 0, 121, 0, 0, 0 }; // 2021-01-02 03:04:05
	EXPECT_EQ(k("%ptR", &tm), "2021-01-02T03:04:05");
	EXPECT_EQ(k("%ptRd", &tm), "2021-01-02");
	EXPECT_EQ(k("%ptRt", &tm), "03:04:05");
	EXPECT_EQ(k("%ptRs", &tm), "2021-01-02 03:04:05");
	EXPECT_EQ(k("%ptRr", &tm), "0121-00-02T03:04:05");
	EXPECT_EQ(k("%ptRdr", &tm), "0121-00-02");
	EXPECT_EQ(k("%ptX|%pt", &tm, &tm), "(%pt?)|(%pt?)");

	time64_t t = 0;
	EXPECT_EQ(k("%ptTs", &t), "1970-01-01 00:00:00");
	// Against the C library's calendar, before and after the epoch.
	std::mt19937_64 rng(9);
	for (int i = 0; i < 2000; i++) {
		t = (time64_t)(rng() % 20000000000ULL) - 5000000000LL;
		time_t tt = (time_t)t;
		std::tm g;
		ASSERT_NE(gmtime_r(&tt, &g), nullptr);
		char want[64];
		strftime(want, sizeof(want), "%Y-%m-%dT%H:%M:%S", &g);
		EXPECT_EQ(k("%ptT", &t), want) << t;
	}
}

TEST(PointerExt, ClocksDisksFlags)
{
	struct clk_core core = { "osc24m" };
	struct clk clk = { &core, nullptr, nullptr };
	EXPECT_EQ(k("%pC|%pCn", &clk, &clk), "osc24m|osc24m");
	EXPECT_EQ(k("[%8pC]", &clk), "[  osc24m]");

	struct gendisk sda = { "sda" }, mmc = { "mmcblk0" }, noname = { "" };
	struct block_device whole = { &sda, 0 }, part = { &sda, 3 }, mpart = { &mmc, 1 }, bad = { &noname, 2 };
	EXPECT_EQ(k("%pg|%pg|%pg|%pg", &whole, &part, &mpart, &bad), "sda|sda3|mmcblk0p1|2");

	unsigned long page = 0x1 | 0x8 | 0x10000 | (1UL << 30) | (1UL << 25);
	EXPECT_EQ(k("%pGp", &page), "0x42010009(locked|dirty|head|zone=1)");
	unsigned long none = 0;
	EXPECT_EQ(k("%pGp", &none), "0x0(zone=0)");
	gfp_t gfp = GFP_KERNEL | __GFP_ZERO | 0x1000000;
	EXPECT_EQ(k("%pGg", &gfp), "GFP_KERNEL|__GFP_ZERO|0x1000000");
	gfp_t atomic = 0xA20;
	EXPECT_EQ(k("%pGg", &atomic), "GFP_ATOMIC");
	gfp_t zero = 0;
	EXPECT_EQ(k("[%pGg]", &zero), "[]");
	unsigned long vma = 0x1 | 0x2 | 0x2000 | 0x8000000;
	EXPECT_EQ(k("%pGv", &vma), "read|write|locked|0x8000000");
	EXPECT_EQ(k("%pGx", &vma), "(%pG?)");
}

TEST(PointerExt, DeviceTreeNodes)
{
	LiveTree tree("vsprintf_pointer");
	struct device_node *uart = tree.node("/soc/uart@1000");
	struct device_node *timer = tree.node("/soc/timer");
	ASSERT_NE(uart, nullptr);
	ASSERT_NE(timer, nullptr);

	EXPECT_EQ(k("%pOF", uart), "/soc/uart@1000");
	EXPECT_EQ(k("%pOFf", uart), "/soc/uart@1000");
	EXPECT_EQ(k("%pOFn", uart), "uart");
	EXPECT_EQ(k("%pOFp", uart), "7");
	EXPECT_EQ(k("%pOFP|%pOFP", uart, tree.root()), "uart@1000|/");
	EXPECT_EQ(k("%pOFc", uart), "arm,pl011");
	EXPECT_EQ(k("%pOFC", uart), "\"arm,pl011\",\"arm,primecell\"");
	EXPECT_EQ(k("%pOFnc", uart), "uart:arm,pl011");
	EXPECT_EQ(k("[%pOFc]", timer), "[]");
	EXPECT_EQ(k("%pOFF", uart), "----");
	of_node_set_flag(uart, OF_POPULATED);
	EXPECT_EQ(k("%pOFF", uart), "--P-");
	of_node_clear_flag(uart, OF_POPULATED);
	EXPECT_EQ(k("[%20pOF]", uart), "[      /soc/uart@1000]");
	EXPECT_EQ(k("[%-12pOFn]", uart), "[uart        ]");
	EXPECT_EQ(k("%pOx|%pO", uart, uart), "(%pO?)|(%pO?)");
	EXPECT_EQ(k("%pOFz", uart), "/soc/uart@1000"); // unknown letters: the path

	struct fwnode_handle *fw = of_fwnode_handle(uart);
	EXPECT_EQ(k("%pfw|%pfwf|%pfwP", fw, fw, fw), "/soc/uart@1000|/soc/uart@1000|uart@1000");
	EXPECT_EQ(k("[%12pfwP]", fw), "[   uart@1000]");
	EXPECT_EQ(k("%pfx", fw), "(%pf?)");
}

TEST(PointerExt, ErrorsStringsAndTheRest)
{
	EXPECT_EQ(k("%pe", ERR_PTR(-ENOMEM)), "-ENOMEM");
	EXPECT_EQ(k("[%10pe]", ERR_PTR(-EINVAL)), "[   -EINVAL]");
	EXPECT_EQ(k("%pe", ERR_PTR(-1234)), "-1234");
	EXPECT_EQ(k("%pe", nullptr), hex_of(0));

	EXPECT_EQ(k("%pks|%pus", "kernel", "user"), "kernel|user");
	EXPECT_EQ(k("[%6.3pks]", "kernel"), "[   ker]");
	EXPECT_EQ(k("%pkx|%pu", "a", "b"), "(einval)|(einval)");

	host_log_take();
	EXPECT_EQ(k("%pA", (void *)0x1000), "(%pA?)");
	EXPECT_NE(host_log_take().find("Please remove %pA from non-Rust code"), std::string::npos);
	EXPECT_EQ(k("%pA", (void *)0x1000), "(%pA?)");

	// Letters and digits after the extension are consumed; others are not.
	const u8 ip[4] = { 1, 2, 3, 4 };
	EXPECT_EQ(k("%pI4xyz9.", ip), "1.2.3.4.");
	EXPECT_EQ(k("%px", (void *)0xabcUL), hex_of(0xabc));
	EXPECT_EQ(k("[%6px]", (void *)0xabcUL), "[   abc]");
}

} // namespace
