// Records as printk stores them, and the text forms readers and consoles see.
#include "kernel_test.h"
#include <thread>
#include <telvo/kernel.h>
#include <telvo/string.h>
#include "../../kernel/printk/internal.h"

extern "C" {
int log_buf_len_setup(char *str);
}

namespace {

int emit(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int emit(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, ap);
	va_end(ap);
	return r;
}

int emit_facility(int facility, const struct dev_printk_info *dev, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk_emit(facility, LOGLEVEL_DEFAULT, dev, fmt, ap);
	va_end(ap);
	return r;
}

struct Rec {
	printk_info info;
	std::string text;
};

// The newest readable record.
bool newest(Rec *out)
{
	u64 next = prb_next_seq(prb);
	if (!next)
		return false;
	char buf[1024];
	printk_record r;
	prb_rec_init_rd(&r, &out->info, buf, sizeof(buf));
	if (!prb_read_valid(prb, next - 1, &r) || out->info.seq != next - 1)
		return false;
	out->text.assign(buf, std::min<size_t>(out->info.text_len, sizeof(buf)));
	return true;
}

std::string print_text(const printk_info &info, const std::string &text, bool syslog, bool time,
		       unsigned int size = 1024)
{
	std::vector<char> buf(size + 1, '#');
	memcpy(buf.data(), text.data(), std::min<size_t>(text.size(), size));
	printk_info i = info;
	printk_record r;
	prb_rec_init_rd(&r, &i, buf.data(), size);
	size_t len = record_print_text(&r, syslog, time);
	EXPECT_EQ(0, buf[len]);
	return std::string(buf.data(), len);
}

TEST(PrintkStore, LevelMarksAndNewline)
{
	EXPECT_EQ(5, emit(KERN_ERR "hello\n"));
	Rec r;
	ASSERT_TRUE(newest(&r)) << "a finished line is readable at once";
	EXPECT_EQ("hello", r.text);
	EXPECT_EQ(3, r.info.level);
	EXPECT_EQ(LOG_NEWLINE, r.info.flags);
	EXPECT_EQ(0, r.info.facility);

	emit(KERN_ERR KERN_WARNING "two marks\n");
	ASSERT_TRUE(newest(&r));
	EXPECT_EQ("two marks", r.text);
	EXPECT_EQ(3, r.info.level) << "the first mark wins";

	emit("no mark\n");
	ASSERT_TRUE(newest(&r));
	EXPECT_EQ(MESSAGE_LOGLEVEL_DEFAULT, r.info.level);

	// Text written by user space keeps its marks.
	emit_facility(1, nullptr, "%s", KERN_ERR "user\n");
	ASSERT_TRUE(newest(&r));
	EXPECT_EQ(1, r.info.facility);
	EXPECT_EQ("\0013user", r.text);
	EXPECT_EQ(MESSAGE_LOGLEVEL_DEFAULT, r.info.level);
}

TEST(PrintkStore, CallerIdAndTimeStamp)
{
	emit("first\n");
	Rec a, b;
	ASSERT_TRUE(newest(&a));
	std::thread([] { emit("second\n"); }).join();
	ASSERT_TRUE(newest(&b));
	EXPECT_NE(a.info.caller_id, b.info.caller_id);
	EXPECT_EQ(0u, a.info.caller_id & 0x80000000) << "a thread id, not a CPU";
	EXPECT_GT(b.info.ts_nsec, a.info.ts_nsec);
}

TEST(PrintkStore, ContinuationJoinsOnlyTheSameCaller)
{
	u64 seq = prb_next_seq(prb);
	emit(KERN_INFO "abc");
	EXPECT_EQ(3, emit(KERN_CONT "def"));
	EXPECT_EQ(prb_next_seq(prb), seq) << "still open";
	emit(KERN_CONT "ghi\n");
	Rec r;
	ASSERT_TRUE(newest(&r));
	EXPECT_EQ(seq, r.info.seq);
	EXPECT_EQ("abcdefghi", r.text);
	EXPECT_EQ(6, r.info.level) << "level of the first fragment";
	EXPECT_EQ(LOG_NEWLINE, r.info.flags);

	// A fragment from another thread becomes a record of its own.
	emit(KERN_INFO "open");
	std::thread([] { emit(KERN_CONT "other\n"); }).join();
	ASSERT_TRUE(newest(&r));
	EXPECT_EQ("other", r.text);
	EXPECT_EQ(LOG_CONT | LOG_NEWLINE, r.info.flags);
	Rec prev;
	char buf[64];
	printk_record pr;
	prb_rec_init_rd(&pr, &prev.info, buf, sizeof(buf));
	ASSERT_TRUE(prb_read_valid(prb, r.info.seq - 1, &pr));
	EXPECT_EQ("open", std::string(buf, prev.info.text_len));
}

TEST(PrintkStore, LongMessagesAndDeviceRecords)
{
	std::string big(2000, 'x');
	u64 seq = prb_next_seq(prb);
	EXPECT_EQ(991, emit("%s\n", big.c_str()));
	emit("end\n");
	printk_info info;
	ASSERT_TRUE(prb_read_valid_info(prb, seq, &info, nullptr));
	EXPECT_EQ(seq, info.seq);
	EXPECT_EQ(991, info.text_len);
	EXPECT_EQ(0, info.flags) << "the newline was cut off";

	dev_printk_info dev = {};
	memcpy(dev.subsystem, "pci", sizeof("pci"));
	memcpy(dev.device, "+pci:0000:00:01.0", sizeof("+pci:0000:00:01.0"));
	Rec r;
	emit_facility(0, &dev, KERN_INFO "no newline");
	ASSERT_TRUE(newest(&r)) << "device records are whole lines";
	EXPECT_EQ(LOG_NEWLINE, r.info.flags);
	EXPECT_STREQ("pci", r.info.dev_info.subsystem);
	EXPECT_STREQ("+pci:0000:00:01.0", r.info.dev_info.device);
}

TEST(PrintkStore, SuppressedMessagesAreDropped)
{
	u64 seq = prb_next_seq(prb);
	suppress_printk = 1;
	EXPECT_EQ(0, emit("gone\n"));
	suppress_printk = 0;
	EXPECT_EQ(seq, prb_next_seq(prb));
}

TEST(PrintkText, PlainFormPrefixes)
{
	printk_info info = {};
	info.level = 6;
	info.facility = 0;
	info.ts_nsec = 1500000000ULL;
	info.text_len = 3;
	EXPECT_EQ("abc\n", print_text(info, "abc", false, false));
	EXPECT_EQ("<6>abc\n", print_text(info, "abc", true, false));
	EXPECT_EQ("[    1.500000] abc\n", print_text(info, "abc", false, true));
	info.facility = 1;
	EXPECT_EQ("<14>[    1.500000] abc\n", print_text(info, "abc", true, true));

	// Every line gets the prefix; an empty text is one empty line.
	info.facility = 0;
	info.text_len = 11;
	EXPECT_EQ("[    1.500000] one\n[    1.500000] two\n[    1.500000] six\n",
		  print_text(info, "one\ntwo\nsix", false, true));
	info.text_len = 0;
	EXPECT_EQ("<6>\n", print_text(info, "", true, false));

	// The size without building it.
	info.text_len = 11;
	EXPECT_EQ(3u * 15 + 11 + 1, get_record_print_text_size(&info, 3, false, true));
	EXPECT_EQ(3u * 18 + 11 + 1, get_record_print_text_size(&info, 3, true, true));
}

TEST(PrintkText, PlainFormCutToTheBuffer)
{
	printk_info info = {};
	info.level = 4;
	info.text_len = 11;
	// Room for "<4>one\n" and part of the second line.
	EXPECT_EQ("<4>one\n<4>t\n", print_text(info, "one\ntwo\nsix", true, false, 13));
	// Not even the second prefix fits: the line is dropped.
	EXPECT_EQ("<4>one\n", print_text(info, "one\ntwo\nsix", true, false, 10));
	EXPECT_EQ("", print_text(info, "one\ntwo\nsix", true, false, 4));
	// A text cut by a short read buffer counts as the whole text.
	info.text_len = 200;
	EXPECT_EQ("<4>0123456\n", print_text(info, std::string("0123456789"), true, false, 12));
}

TEST(PrintkText, ExtendedHeaderForEveryLevelAndFlag)
{
	const u8 flag_sets[] = { 0, LOG_NEWLINE, LOG_CONT, LOG_NEWLINE | LOG_CONT };
	for (int facility : { 0, 1, 3, 23 }) {
		for (int level = 0; level < 8; level++) {
			for (u8 flags : flag_sets) {
				printk_info info = {};
				info.facility = (u8)facility;
				info.level = level & 7;
				info.flags = flags & 0x1f;
				info.seq = 5 + level;
				info.ts_nsec = 1500000999ULL;
				char buf[CONSOLE_EXT_LOG_MAX];
				size_t n = info_print_ext_header(buf, sizeof(buf), &info);
				char want[64];
				snprintf(want, sizeof(want), "%d,%d,1500000,%c;", facility * 8 + level, 5 + level,
					 (flags & LOG_CONT) ? 'c' : '-');
				EXPECT_EQ(std::string(want), std::string(buf, n));
			}
		}
	}
}

TEST(PrintkText, ExtendedBodyEscapesAndDeviceLines)
{
	char buf[CONSOLE_EXT_LOG_MAX];
	char text[] = "a\\b\tc\x7f\xff";
	size_t n = msg_print_ext_body(buf, sizeof(buf), text, strlen(text), nullptr);
	EXPECT_EQ("a\\x5cb\\x09c\\x7f\\xff\n", std::string(buf, n));

	dev_printk_info dev = {};
	memcpy(dev.subsystem, "net", sizeof("net"));
	n = msg_print_ext_body(buf, sizeof(buf), text, 1, &dev);
	EXPECT_EQ("a\n SUBSYSTEM=net\n", std::string(buf, n)) << "empty fields give no line";
	memcpy(dev.device, "n2", sizeof("n2"));
	n = msg_print_ext_body(buf, sizeof(buf), text, 1, &dev);
	EXPECT_EQ("a\n SUBSYSTEM=net\n DEVICE=n2\n", std::string(buf, n));

	// Cut at the buffer: escapes shrink to what fits, nothing overflows.
	char small[8];
	n = msg_print_ext_body(small, sizeof(small), text, strlen(text), nullptr);
	EXPECT_LE(n, sizeof(small));
	EXPECT_EQ(0, memcmp(small, "a\\x5cb", 6));
}

// Runs last in this file: it moves the log to a larger ring for good.
TEST(PrintkStore, ZZBootTimeLargerRing)
{
	emit(KERN_INFO "kept across the move\n");
	u64 before = prb_next_seq(prb);
	char small[] = "100000";
	log_buf_len_setup(small);
	setup_log_buf(0);
	EXPECT_EQ(&printk_rb_static, prb) << "131072 after rounding is not larger";

	char one_m[] = "1M";
	log_buf_len_setup(one_m);
	setup_log_buf(0);
	ASSERT_EQ(&printk_rb_dynamic, prb);
	EXPECT_EQ(1u << 20, log_buf_len_get());
	EXPECT_EQ(15u, prb->desc_ring.count_bits);
	// The copied records keep their text; new sequence numbers from 0.
	bool found = false;
	char buf[256];
	printk_info info;
	printk_record r;
	u64 seq;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	prb_for_each_record(0, prb, seq, &r)
		if (std::string(buf, std::min<size_t>(info.text_len, sizeof(buf))) == "kept across the move")
			found = true;
	EXPECT_TRUE(found);
	EXPECT_GE(prb_next_seq(prb), before - prb_first_valid_seq(&printk_rb_static));
}

} // namespace
