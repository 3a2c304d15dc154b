// Sequential record files against a fake iterator: reads of any size see
// every record once, overflowing records grow the buffer, skips and
// errors, a next that does not advance, seeking, and the output routines.
#include "kernel_test.h"
#include "host_support.h"
#include <telvo/seq_file.h>
#include <telvo/fs.h>
#include <telvo/uio.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <climits>
#include <string>
#include <vector>

namespace {

struct FakeIter {
	std::vector<std::string> recs;
	int skip_at = -1; // show writes, then asks to skip
	int fail_at = -1; // show fails with -EIO
	bool stuck_next = false; // next never moves the position
	int starts = 0, stops = 0;
	std::vector<int> shown; // records kept, in order

	static FakeIter *of(struct seq_file *m) { return (FakeIter *)m->private_data; }
	static void *rec(size_t i) { return (void *)(uintptr_t)(i + 1); }
	static size_t idx(void *v) { return (uintptr_t)v - 1; }

	static void *start(struct seq_file *m, loff_t *pos)
	{
		FakeIter *it = of(m);
		it->starts++;
		return (size_t)*pos < it->recs.size() ? rec((size_t)*pos) : nullptr;
	}
	static void stop(struct seq_file *m, void *v) { of(m)->stops++; }
	static void *next(struct seq_file *m, void *v, loff_t *pos)
	{
		FakeIter *it = of(m);
		size_t i = idx(v) + 1;
		if (!it->stuck_next)
			*pos = (loff_t)i;
		return i < it->recs.size() ? rec(i) : nullptr;
	}
	static int show(struct seq_file *m, void *v)
	{
		FakeIter *it = of(m);
		int i = (int)idx(v);
		if (i == it->fail_at)
			return -EIO;
		seq_puts(m, it->recs[i].c_str());
		if (i == it->skip_at)
			return 1;
		if (!seq_has_overflowed(m))
			it->shown.push_back(i);
		return 0;
	}
};

constexpr struct seq_operations fake_ops = { FakeIter::start, FakeIter::stop, FakeIter::next, FakeIter::show };

struct SeqFile : ::testing::Test {
	struct file f = {};
	FakeIter it;
	loff_t pos = 0;

	void SetUp() override
	{
		seq_file_init();
		f.f_mode = FMODE_READ | FMODE_PREAD | FMODE_PWRITE;
		ASSERT_EQ(seq_open(&f, &fake_ops), 0);
		m()->private_data = &it;
	}
	void TearDown() override { seq_release(nullptr, &f); }
	struct seq_file *m() { return (struct seq_file *)f.private_data; }

	ssize_t read(char *buf, size_t len)
	{
		struct kiocb k;
		init_sync_kiocb(&k, &f);
		k.ki_pos = pos;
		struct kvec kv = { buf, len };
		struct iov_iter iter;
		iov_iter_kvec(&iter, ITER_DEST, &kv, 1, len);
		ssize_t r = seq_read_iter(&k, &iter);
		pos = k.ki_pos;
		return r;
	}
	std::string read_all(size_t chunk)
	{
		std::string out;
		std::vector<char> buf(chunk);
		ssize_t n;
		while ((n = read(buf.data(), chunk)) > 0)
			out.append(buf.data(), (size_t)n);
		EXPECT_EQ(n, 0);
		return out;
	}
	std::string all() const
	{
		std::string s;
		for (auto &r : it.recs)
			s += r;
		return s;
	}
};

TEST_F(SeqFile, OpenClearsPositionalWriteAndZeroReadDoesNothing)
{
	EXPECT_EQ(f.f_mode & FMODE_PWRITE, 0u);
	EXPECT_TRUE(f.f_mode & FMODE_PREAD);
	it.recs = { "a\n" };
	char c;
	EXPECT_EQ(read(&c, 0), 0);
	EXPECT_EQ(it.starts, 0);
	EXPECT_EQ(m()->buf, nullptr);
}

TEST_F(SeqFile, OneByteReadsEqualOneLargeRead)
{
	for (int i = 0; i < 200; i++)
		it.recs.push_back("record " + std::to_string(i) + std::string((size_t)(i % 37), '.') + "\n");
	std::string small = read_all(1);
	EXPECT_EQ(small, all());
	EXPECT_EQ(it.starts, it.stops);
	pos = 0;
	EXPECT_EQ(read_all(100000), all());
	// Reads of a size that never lines up with records.
	pos = 0;
	EXPECT_EQ(read_all(7), all());
}

TEST_F(SeqFile, LargeRecordGrowsTheBufferOnceAndAppearsOnce)
{
	it.recs = { "head\n", std::string(5000, 'x') + "\n", "tail\n" };
	EXPECT_EQ(read_all(64), all());
	EXPECT_EQ(m()->size, 8192u);
	// Kept once each despite the retry with the larger buffer.
	EXPECT_EQ(it.shown, (std::vector<int>{ 0, 1, 2 }));
}

TEST_F(SeqFile, FillingTheLastByteCountsAsOverflow)
{
	it.recs = { std::string(4096, 'y') };
	EXPECT_EQ(read_all(10000), all());
	EXPECT_EQ(m()->size, 8192u);
}

TEST_F(SeqFile, PositiveShowSkipsTheRecord)
{
	it.recs = { "a\n", "skipped\n", "c\n" };
	it.skip_at = 1;
	EXPECT_EQ(read_all(1), "a\nc\n");
	pos = 0;
	EXPECT_EQ(read_all(4096), "a\nc\n");
}

TEST_F(SeqFile, NegativeShowFailsOnlyWhenNothingWasCopied)
{
	it.recs = { "first\n", "second\n", "third\n" };
	it.fail_at = 1;
	char buf[64];
	// The first record is returned; the error waits for the next call.
	EXPECT_EQ(read(buf, sizeof(buf)), 6);
	EXPECT_EQ(std::string(buf, 6), "first\n");
	EXPECT_EQ(read(buf, sizeof(buf)), -EIO);
	EXPECT_EQ(pos, 6);
	// A failing first record fails the read at once.
	it.fail_at = 0;
	pos = 0;
	EXPECT_EQ(read(buf, sizeof(buf)), -EIO);
}

TEST_F(SeqFile, NextThatDoesNotAdvanceStillTerminates)
{
	host_log_take();
	for (int i = 0; i < 5; i++)
		it.recs.push_back("r" + std::to_string(i) + "\n");
	it.stuck_next = true;
	EXPECT_EQ(read_all(4096), all());
	std::string log = host_log_take();
	EXPECT_NE(log.find("seq_file: buggy .next function"), std::string::npos) << log;
	EXPECT_NE(log.find("did not update position index"), std::string::npos) << log;
}

TEST_F(SeqFile, SeekToMidRecordPastTheEndAndUnsupportedWhence)
{
	it.recs = { "0123456789\n", "abcdefghij\n", "KLMNOPQRST\n" };
	f.f_pos = 0;
	EXPECT_EQ(seq_lseek(&f, 15, 0), 15);
	EXPECT_EQ(f.f_pos, 15);
	pos = 15;
	char buf[64];
	ssize_t n = read(buf, sizeof(buf));
	ASSERT_GT(n, 0);
	EXPECT_EQ(std::string(buf, (size_t)n), all().substr(15, (size_t)n));
	// Relative to the file position.
	f.f_pos = 15;
	EXPECT_EQ(seq_lseek(&f, 2, 1), 17);
	pos = 17;
	n = read(buf, 3);
	EXPECT_EQ(std::string(buf, (size_t)n), "ghi");
	// Beyond the end: the next read returns 0.
	EXPECT_EQ(seq_lseek(&f, 1000, 0), 1000);
	pos = 1000;
	EXPECT_EQ(read(buf, sizeof(buf)), 0);
	EXPECT_EQ(seq_lseek(&f, 0, 2), -EINVAL);
	EXPECT_EQ(seq_lseek(&f, -1, 0), -EINVAL);
	// Seeking to where the reader stands does no iteration.
	int starts = it.starts;
	loff_t here = m()->read_pos;
	EXPECT_EQ(seq_lseek(&f, here, 0), here);
	EXPECT_EQ(it.starts, starts);
}

TEST_F(SeqFile, ReadFromTheStartRegenerates)
{
	it.recs = { "old\n" };
	EXPECT_EQ(read_all(4096), "old\n");
	it.recs = { "new\n", "more\n" };
	pos = 0;
	EXPECT_EQ(read_all(4096), "new\nmore\n");
}

// The output routines against a small buffer.
struct Out {
	char mem[32];
	struct seq_file m = {};
	explicit Out(size_t size)
	{
		memset(mem, '#', sizeof(mem));
		m.buf = mem;
		m.size = size;
	}
	std::string text() const { return seq_has_overflowed(&m) ? "<overflow>" : std::string(mem, m.count); }
};

TEST(SeqFileOutput, RoutinesAsATable)
{
	struct Case {
		const char *what;
		size_t size;
		void (*fill)(struct seq_file *m);
		const char *want;
	} cases[] = {
		{ "decimal ll of the most negative", 32, [](struct seq_file *m) { seq_put_decimal_ll(m, "", LLONG_MIN); },
		  "-9223372036854775808" },
		{ "decimal ll single digit", 8, [](struct seq_file *m) { seq_put_decimal_ll(m, " ", -7); }, " -7" },
		{ "decimal ull width", 16, [](struct seq_file *m) { seq_put_decimal_ull_width(m, ":", 42, 5); },
		  ":   42" },
		{ "decimal ull too long", 4, [](struct seq_file *m) { seq_put_decimal_ull(m, nullptr, 12345); },
		  "<overflow>" },
		{ "hex of 0", 8, [](struct seq_file *m) { seq_put_hex_ll(m, nullptr, 0, 0); }, "0" },
		{ "hex 0x1f width 4", 8, [](struct seq_file *m) { seq_put_hex_ll(m, "", 0x1f, 4); }, "001f" },
		{ "hex long delimiter", 16, [](struct seq_file *m) { seq_put_hex_ll(m, "0x", 0xabc, 0); }, "0xabc" },
		{ "pad to the width", 16,
		  [](struct seq_file *m) {
			  seq_setwidth(m, 6);
			  seq_puts(m, "ab");
			  seq_pad(m, '\n');
		  },
		  "ab    \n" },
		{ "pad past size", 8,
		  [](struct seq_file *m) {
			  seq_setwidth(m, 20);
			  seq_pad(m, 'z');
		  },
		  "<overflow>" },
		{ "space escaped as octal", 16, [](struct seq_file *m) { seq_escape(m, "a b", " "); }, "a\\040b" },
		{ "option", 32, [](struct seq_file *m) { seq_show_option(m, "mode", "a,b"); }, ",mode=a\\054b" },
		{ "puts exactly filling", 4, [](struct seq_file *m) { seq_puts(m, "abcd"); }, "<overflow>" },
		{ "printf fits", 8, [](struct seq_file *m) { seq_printf(m, "%d-%s", 12, "x"); }, "12-x" },
		{ "putc to the last byte", 2,
		  [](struct seq_file *m) {
			  seq_putc(m, 'a');
			  seq_putc(m, 'b');
		  },
		  "<overflow>" },
	};
	for (auto &c : cases) {
		Out o(c.size);
		c.fill(&o.m);
		EXPECT_EQ(o.text(), c.want) << c.what;
	}
}

TEST(SeqFileOutput, WriteReportsOverflowAndHexDumpRows)
{
	Out o(8);
	EXPECT_EQ(seq_write(&o.m, "abc", 3), 0);
	EXPECT_EQ(seq_write(&o.m, "defgh", 5), -1);
	EXPECT_TRUE(seq_has_overflowed(&o.m));

	Out d(32);
	const unsigned char bytes[] = { 0x01, 0xab };
	seq_hex_dump(&d.m, "p:", 2, 16, 1, bytes, sizeof(bytes), false);
	EXPECT_EQ(d.text(), "p:00000000: 01 ab\n");
}

TEST(SeqFileOutput, MangleEscapesOrRefusesToOverrun)
{
	char buf[32];
	strcpy(buf + 8, "a b");
	char *end = mangle_path(buf, buf + 8, " ");
	ASSERT_NE(end, nullptr);
	EXPECT_EQ(std::string(buf, (size_t)(end - buf)), "a\\040b");
	// An escape that would overwrite unread text fails.
	strcpy(buf + 1, " x");
	EXPECT_EQ(mangle_path(buf, buf + 1, " "), nullptr);
}

TEST(SeqFileOpen, SingleOpenSizeLimitsAndPresizes)
{
	seq_file_init();
	struct file f = {};
	auto show = [](struct seq_file *m, void *v) -> int {
		seq_puts(m, (const char *)m->private_data);
		return 0;
	};
	EXPECT_EQ(single_open_size(&f, show, (void *)"x", 0x7ffff001u), -ENOMEM);
	EXPECT_EQ(f.private_data, nullptr);
	ASSERT_EQ(single_open_size(&f, show, (void *)"hello\n", 16384), 0);
	struct seq_file *m = (struct seq_file *)f.private_data;
	EXPECT_EQ(m->size, 16384u);
	char buf[16];
	struct kiocb k;
	init_sync_kiocb(&k, &f);
	struct kvec kv = { buf, sizeof(buf) };
	struct iov_iter iter;
	iov_iter_kvec(&iter, ITER_DEST, &kv, 1, sizeof(buf));
	EXPECT_EQ(seq_read_iter(&k, &iter), 6);
	EXPECT_EQ(std::string(buf, 6), "hello\n");
	EXPECT_EQ(single_release(nullptr, &f), 0);
}

TEST(SeqFileIterators, ListsFromAnyPosition)
{
	LIST_HEAD(head);
	struct list_head a, b;
	list_add_tail(&a, &head);
	list_add_tail(&b, &head);
	EXPECT_EQ(seq_list_start(&head, 1), &b);
	EXPECT_EQ(seq_list_start(&head, 2), nullptr);
	EXPECT_EQ(seq_list_start_head(&head, 0), &head);
	EXPECT_EQ(seq_list_start_head(&head, 1), &a);
	loff_t pos = 0;
	EXPECT_EQ(seq_list_next(&a, &head, &pos), &b);
	EXPECT_EQ(seq_list_next(&b, &head, &pos), nullptr);
	EXPECT_EQ(pos, 2);

	struct hlist_head hh = {};
	struct hlist_node n1, n2;
	hlist_add_head(&n2, &hh);
	hlist_add_head(&n1, &hh);
	EXPECT_EQ(seq_hlist_start_head(&hh, 0), (struct hlist_node *)SEQ_START_TOKEN);
	pos = 0;
	EXPECT_EQ(seq_hlist_next(SEQ_START_TOKEN, &hh, &pos), &n1);
	EXPECT_EQ(seq_hlist_start(&hh, 1), &n2);
}

} // namespace
