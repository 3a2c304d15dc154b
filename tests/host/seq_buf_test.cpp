// Bounded text buffers: fitting, the overflow mark, hex output, paths, and
// handing the text to user memory and sequential files.
#include "kernel_test.h"
#include "uaccess_host.h"
#include <telvo/seq_buf.h>
#include <telvo/string.h>
#include <telvo/seq_file.h>
#include <telvo/sprintf.h>
#include <telvo/dcache.h>
#include <telvo/path.h>
#include <telvo/hex.h>
#include <telvo/errno.h>
#include "fs/mount.h"

namespace {

struct Buf {
	char mem[64];
	struct seq_buf s;
	explicit Buf(size_t size)
	{
		memset(mem, 'x', sizeof(mem));
		seq_buf_init(&s, mem, size);
	}
	std::string text() const { return std::string(mem, seq_buf_used(&s)); }
};

TEST(SeqBuf, OverflowMarkIsKept)
{
	Buf b(8);
	EXPECT_EQ(seq_buf_puts(&b.s, "1234567"), 0);
	EXPECT_EQ(b.s.len, 7u);
	EXPECT_EQ(b.mem[7], '\0'); // stored, not counted
	EXPECT_EQ(seq_buf_putc(&b.s, '8'), 0); // a character needs no NUL
	EXPECT_EQ(b.s.len, 8u);
	EXPECT_FALSE(seq_buf_has_overflowed(&b.s));
	EXPECT_EQ(seq_buf_putc(&b.s, '9'), -1);
	EXPECT_EQ(b.s.len, 9u);
	EXPECT_TRUE(seq_buf_has_overflowed(&b.s));
	EXPECT_EQ(seq_buf_used(&b.s), 8u);
	EXPECT_EQ(seq_buf_buffer_left(&b.s), 0u);
	EXPECT_EQ(b.text(), "12345678");
	// Everything fails from now on, even writes of nothing.
	EXPECT_EQ(seq_buf_puts(&b.s, ""), -1);
	EXPECT_EQ(seq_buf_putmem(&b.s, "", 0), -1);
	EXPECT_EQ(seq_buf_printf(&b.s, "%s", ""), -1);
	EXPECT_EQ(b.s.len, 9u);
}

TEST(SeqBuf, PiecesFitOnlyWhole)
{
	Buf b(8);
	EXPECT_EQ(seq_buf_putmem(&b.s, "abcdef", 6), 0);
	EXPECT_EQ(seq_buf_puts(&b.s, "gh"), -1); // needs room for its NUL
	EXPECT_EQ(b.mem[6], 'x');
	Buf c(8);
	EXPECT_EQ(seq_buf_putmem(&c.s, "abcdef", 6), 0);
	EXPECT_EQ(seq_buf_putmem(&c.s, "gh", 2), 0); // raw bytes need none
	EXPECT_EQ(c.text(), "abcdefgh");
	EXPECT_EQ(seq_buf_putc(&c.s, 'i'), -1);
}

TEST(SeqBuf, PrintfNeedsRoomForItsNul)
{
	Buf b(8);
	EXPECT_EQ(seq_buf_printf(&b.s, "%d-%s", 12, "abcd"), 0); // 7 characters
	EXPECT_EQ(b.text(), "12-abcd");
	Buf c(8);
	EXPECT_EQ(seq_buf_printf(&c.s, "%d-%s", 123, "abcd"), -1); // exactly 8
	EXPECT_TRUE(seq_buf_has_overflowed(&c.s));
	// The cut text may stay in the free space.
	EXPECT_EQ(std::string(c.mem, 7), "123-abc");

	Buf d(16);
	u32 bin[8];
	ASSERT_LE(bprintf(bin, 8, "%s=%u", "load", 42u), 8);
	EXPECT_EQ(seq_buf_bprintf(&d.s, "%s=%u", bin), 0);
	EXPECT_EQ(seq_buf_bprintf(&d.s, " [%s=%u]", bin), -1);
	EXPECT_EQ(std::string(d.mem, 15), "load=42 [load=4");
}

TEST(SeqBuf, MemoryInHexReadsAsLittleEndianNumbers)
{
	Buf b(64);
	const u8 three[] = { 0x01, 0x02, 0x03 };
	EXPECT_EQ(seq_buf_putmem_hex(&b.s, three, 3), 0);
	EXPECT_EQ(b.text(), "030201 ");
	Buf c(64);
	const u8 ten[] = { 0, 1, 2, 3, 4, 5, 6, 7, 0xa8, 0xb9 };
	EXPECT_EQ(seq_buf_putmem_hex(&c.s, ten, 10), 0);
	EXPECT_EQ(c.text(), "0706050403020100 b9a8 ");
	Buf d(10);
	EXPECT_EQ(seq_buf_putmem_hex(&d.s, ten, 10), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&d.s));
}

TEST(SeqBuf, HexDump)
{
	u8 data[20];
	for (int i = 0; i < 20; i++)
		data[i] = 0x40 + i;
	char line[131];
	hex_dump_to_buffer(data + 16, 4, 16, 1, line, sizeof(line), true);

	char mem[512];
	struct seq_buf s;
	seq_buf_init(&s, mem, sizeof(mem));
	// A row size other than 16 or 32 is taken as 16.
	ASSERT_EQ(seq_buf_hex_dump(&s, "pfx ", DUMP_PREFIX_OFFSET, 20, 1, data, 20, true), 0);
	std::string text(mem, seq_buf_used(&s));
	ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
	EXPECT_EQ(text.substr(0, 14), "pfx 00000000: ");
	EXPECT_NE(text.find("\npfx 00000010: " + std::string(line) + "\n"), std::string::npos);

	seq_buf_init(&s, mem, sizeof(mem));
	ASSERT_EQ(seq_buf_hex_dump(&s, "", DUMP_PREFIX_NONE, 32, 1, data, 20, false), 0);
	hex_dump_to_buffer(data, 20, 32, 1, line, sizeof(line), false);
	EXPECT_EQ(std::string(mem, seq_buf_used(&s)), std::string(line) + "\n");

	seq_buf_init(&s, mem, sizeof(mem));
	ASSERT_EQ(seq_buf_hex_dump(&s, "@", DUMP_PREFIX_ADDRESS, 16, 1, data, 20, false), 0);
	EXPECT_EQ(mem[0], '@');

	// The first row that does not fit ends the dump.
	seq_buf_init(&s, mem, 40);
	EXPECT_EQ(seq_buf_hex_dump(&s, "", DUMP_PREFIX_NONE, 16, 1, data, 20, false), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST(SeqBuf, PathIsEscaped)
{
	struct dentry root = {}, dev = {}, tty = {};
	root.d_parent = &root;
	root.d_name = QSTR_INIT("/", 1);
	dev.d_parent = &root;
	dev.d_name = QSTR_INIT("dev", 3);
	tty.d_parent = &dev;
	tty.d_name = QSTR_INIT("tty 1", 5);
	// Linked names (hashed), on a mount in no namespace whose root is root.
	struct hlist_bl_node *hashed = nullptr;
	dev.d_hash.pprev = tty.d_hash.pprev = &hashed;
	static struct mount m;
	m.mnt_parent = &m;
	m.mnt.mnt_root = &root;
	struct path p = { &m.mnt, &tty };

	Buf b(64);
	seq_buf_puts(&b.s, "at ");
	EXPECT_EQ(seq_buf_path(&b.s, &p, " \t\n\\"), 13);
	EXPECT_EQ(b.text(), "at /dev/tty\\0401");

	// It fits unescaped (with room for d_path's NUL) but not escaped.
	Buf c(12);
	EXPECT_EQ(seq_buf_path(&c.s, &p, " "), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&c.s));
	Buf d(11);
	EXPECT_EQ(seq_buf_path(&d.s, &p, ""), 10);
	EXPECT_EQ(d.text(), "/dev/tty 1");
	Buf e(10);
	EXPECT_EQ(seq_buf_path(&e.s, &p, ""), -1);

	struct path rootp = { &m.mnt, &root };
	Buf f(4);
	EXPECT_EQ(seq_buf_path(&f.s, &rootp, ""), 1);
	EXPECT_EQ(f.text(), "/");
}

TEST(SeqBuf, TextGoesToUserMemoryOnce)
{
	Buf b(32);
	seq_buf_puts(&b.s, "hello world");
	char user[16];
	memset(user, 0, sizeof(user));
	EXPECT_EQ(seq_buf_to_user(&b.s, user, 0), 0);
	EXPECT_EQ(seq_buf_to_user(&b.s, user, 5), 5);
	EXPECT_EQ(seq_buf_to_user(&b.s, user + 5, 100), 6);
	EXPECT_STREQ(user, "hello world");
	EXPECT_EQ(seq_buf_to_user(&b.s, user, 5), -EBUSY);

	// A fault part-way hands out the part; a fault at once is -EFAULT.
	Buf c(32);
	seq_buf_puts(&c.s, "abcdef");
	host_user_fault_at(user + 4);
	EXPECT_EQ(seq_buf_to_user(&c.s, user, 6), 4);
	EXPECT_EQ(c.s.readpos, 4);
	EXPECT_EQ(seq_buf_to_user(&c.s, user + 4, 2), -EFAULT);
	host_user_reset();
	EXPECT_EQ(seq_buf_to_user(&c.s, user + 4, 2), 2);
	EXPECT_EQ(std::string(user, 6), "abcdef");
}

TEST(SeqBuf, UsedTextGoesToASequentialFile)
{
	Buf b(8);
	seq_buf_putmem(&b.s, "12345678", 8);
	seq_buf_putc(&b.s, '9'); // overflow: only the used part is written
	char mem[10];
	struct seq_file m = {};
	m.buf = mem;
	m.size = sizeof(mem);
	EXPECT_EQ(seq_buf_print_seq(&m, &b.s), 0);
	EXPECT_EQ(std::string(mem, m.count), "12345678");
	EXPECT_EQ(seq_buf_print_seq(&m, &b.s), -1);
	EXPECT_TRUE(seq_has_overflowed(&m));
}

TEST(SeqBuf, UninitialisedBufferWarnsOnEveryUse)
{
	struct seq_buf s = {};
	host_log_take();
	EXPECT_EQ(seq_buf_putc(&s, 'a'), -1);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(seq_buf_puts(&s, "a"), -1);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

} // namespace
