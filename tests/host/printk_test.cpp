// Records as printk stores them, and the text forms readers and consoles see.
#include "kernel_test.h"
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <telvo/kernel.h>
#include <telvo/string.h>
#include <telvo/memblock.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/panic.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <asm/memory.h>
#include "mm_host.h"
#include "kernel/printk/internal.h"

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

TEST(PrintkOptions, LogBufLenTakesMemorySizes)
{
	const struct {
		const char *value;
		unsigned long want;
		bool too_big;
	} cases[] = {
		{ "1M", 1ul << 20, false },	       { "0x100000", 1ul << 20, false }, { "1048576", 1ul << 20, false },
		{ "600k", 1ul << 20, false },	       { "0x80001", 1ul << 20, false },  { "100000", 0, false },
		{ "131072", 0, false },		       { "2G", 1ul << 31, false },	 { "2049M", 1ul << 31, true },
		{ "1T", 1ul << 31, true },	       { "1P", 1ul << 31, true },	 { "1E", 1ul << 31, true },
		{ "0x100000000", 1ul << 31, true }, { "junk", 0, false },
	};
	for (const auto &c : cases) {
		char buf[32];
		strcpy(buf, c.value);
		new_log_buf_len = 0;
		host_log_take();
		EXPECT_EQ(0, log_buf_len_setup(buf)) << c.value;
		EXPECT_EQ(c.want, new_log_buf_len) << c.value;
		EXPECT_EQ(c.too_big, host_log_take().find("printk: log_buf over 2G is not supported.") != std::string::npos)
			<< c.value;
	}
	new_log_buf_len = 0;
	EXPECT_EQ(-EINVAL, log_buf_len_setup(nullptr));
}

TEST(PrintkOptions, BootDelayReadsAnIntOption)
{
	const struct {
		const char *value;
		int want;
	} cases[] = {
		{ "20", 20 },	   { "0x10", 16 }, { "010", 8 }, { "10000", 10000 }, { "10001", 0 },
		{ "-5", 0 },	   { "abc", 0 },   { "", 0 },	 { "99999999999", 0 }, { "7,8", 7 },
	};
	for (const auto &c : cases) {
		char buf[32];
		strcpy(buf, c.value);
		boot_delay = -1;
		EXPECT_EQ(0, boot_delay_setup(buf)) << c.value;
		EXPECT_EQ(c.want, boot_delay) << c.value;
	}
	boot_delay = -1;
	boot_delay_setup(nullptr);
	EXPECT_EQ(0, boot_delay);
	EXPECT_EQ(1000000ull / 1000 * HZ, loops_per_msec);
	boot_delay = 0; // later messages must not wait
}

namespace {
// A console that keeps what its writers are given.
struct Capture {
	std::string plain, atomic;
	int unblanks;
};
Capture *capture_of(struct console *con) { return static_cast<Capture *>(con->data); }
void capture_write(struct console *con, const char *s, unsigned int n) { capture_of(con)->plain.append(s, n); }
void capture_write_atomic(struct console *con, const char *s, unsigned int n)
{
	capture_of(con)->atomic.append(s, n);
}
Capture *unblanked;
void capture_unblank(void) { unblanked->unblanks++; }

struct console make_console(const char *name, Capture *cap, short flags = CON_ENABLED)
{
	struct console con = {};
	memcpy(con.name, name, strlen(name) + 1);
	con.write = capture_write;
	con.flags = flags;
	con.index = -1;
	con.data = cap;
	return con;
}

// Atomic printing as a printing thread would have set it up.
void give_atomic_data(struct console *con)
{
	con->write_atomic = capture_write_atomic;
	auto *d = (struct console_atomic_data *)kzalloc(2 * sizeof(struct console_atomic_data), GFP_KERNEL);
	for (int i = 0; i < 2; i++) {
		d[i].seq = con->seq;
		d[i].text = (char *)kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL);
		d[i].dropped_text = (char *)kmalloc(DROPPED_TEXT_MAX, GFP_KERNEL);
	}
	con->atomic_data = d;
}

// Stores a record without printing it.
void store(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void store(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintk_store(0, LOGLEVEL_DEFAULT, nullptr, fmt, ap);
	va_end(ap);
}

// Runs a flush and reports whether it came back. One that keeps retrying
// is freed by moving the console's own position to the end.
bool flush_returns(struct console *con, void (*flush)(void))
{
	std::atomic<bool> done{ false };
	std::thread t([&] {
		flush();
		done = true;
	});
	for (int i = 0; i < 500 && !done; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	bool returned = done;
	if (!returned)
		__atomic_store_n(&con->seq, prb_next_seq(prb), __ATOMIC_RELAXED);
	t.join();
	return returned;
}
} // namespace

TEST(PrintkConsole, PanicFlushThenDirectFlushAndReplay)
{
	Capture cap = {};
	struct console con = make_console("hcatom", &cap);
	register_console(&con);
	ASSERT_TRUE(con.flags & CON_ENABLED);
	give_atomic_data(&con);

	store(KERN_ERR "panic one\n");
	store(KERN_ERR "panic two\n");
	console_flush_on_panic(CONSOLE_ATOMIC_FLUSH_PENDING);
	EXPECT_NE(std::string::npos, cap.atomic.find("panic one\n"));
	EXPECT_NE(std::string::npos, cap.atomic.find("panic two\n"));

	// The atomic printer is ahead of the console's own position: the direct
	// flush that follows has nothing left to print and must end.
	EXPECT_TRUE(flush_returns(&con, [] { console_flush_on_panic(CONSOLE_FLUSH_PENDING); }))
		<< "console_unlock kept retrying with nothing to print";
	EXPECT_EQ("", cap.plain) << "nothing is printed twice";

	// Replaying moves every position back, the atomic ones too.
	console_flush_on_panic(CONSOLE_REPLAY_ALL);
	EXPECT_NE(std::string::npos, cap.plain.find("panic one\n"));
	EXPECT_NE(std::string::npos, cap.plain.find("panic two\n"));

	EXPECT_EQ(0, unregister_console(&con));
	EXPECT_EQ(nullptr, con.atomic_data);
}

TEST(PrintkConsole, OopsWhileSuspendedLeavesTheConsolesUsable)
{
	Capture cap = {};
	struct console con = make_console("hcsusp", &cap);
	con.unblank = capture_unblank;
	unblanked = &cap;
	register_console(&con);
	ASSERT_TRUE(con.flags & CON_ENABLED);

	suspend_console();
	store(KERN_ERR "while suspended\n");
	oops_in_progress = 1;
	console_unblank();
	oops_in_progress = 0;
	EXPECT_EQ(0, cap.unblanks) << "a suspended console is left alone during an oops";
	EXPECT_EQ("", cap.plain);
	resume_console();
	EXPECT_NE(std::string::npos, cap.plain.find("while suspended\n"));

	store(KERN_ERR "after resume\n");
	ASSERT_TRUE(console_trylock()) << "the console lock can be taken again";
	console_unlock();
	EXPECT_NE(std::string::npos, cap.plain.find("after resume\n"));

	// Outside an oops the lock is taken in full and the console unblanked.
	console_unblank();
	EXPECT_EQ(1, cap.unblanks);
	EXPECT_EQ(0, unregister_console(&con));
}

TEST(PrintkOptions, ConsoleIndexAndOptions)
{
	char opt[] = "hcidx12,9600n8";
	console_setup(opt);
	Capture cap = {};
	struct console con = make_console("hcidx", &cap, 0);
	register_console(&con);
	EXPECT_TRUE(con.flags & CON_ENABLED);
	EXPECT_EQ(12, con.index);
	EXPECT_EQ(0, unregister_console(&con));

	// A long index wraps like the number parser's result; nothing overflows.
	char big[] = "hcbig99999999999999";
	console_setup(big);
}

TEST(PrintkDevkmsg, WritesTakeTheirPriorityPrefix)
{
	struct devkmsg_user *u = devkmsg_open(1); // write-only
	ASSERT_FALSE(IS_ERR(u));
	int saved_mode = devkmsg_log;
	devkmsg_log = 1; // on: no rate limit
	const struct {
		const char *text;
		int facility, level;
		const char *stored;
	} cases[] = {
		{ "<14>hello\n", 1, 6, "hello" },
		{ "<3>kernel facility\n", 1, 3, "kernel facility" },
		{ "<>empty\n", 1, 0, "empty" },
		{ "<8>user emergency\n", 1, 0, "user emergency" },
		{ "<191>local7 debug\n", 23, 7, "local7 debug" },
		{ "<abc>x\n", 1, MESSAGE_LOGLEVEL_DEFAULT, "<abc>x" },
		{ "<12\n", 1, MESSAGE_LOGLEVEL_DEFAULT, "<12" },
		{ "plain\n", 1, MESSAGE_LOGLEVEL_DEFAULT, "plain" },
		{ "<6>\0013marks stay\n", 1, 6, "\0013marks stay" },
	};
	for (const auto &c : cases) {
		size_t len = strlen(c.text);
		EXPECT_EQ((ssize_t)len, devkmsg_write(u, c.text, len)) << c.text;
		Rec r;
		ASSERT_TRUE(newest(&r)) << c.text;
		EXPECT_EQ(c.facility, r.info.facility) << c.text;
		EXPECT_EQ(c.level, r.info.level) << c.text;
		EXPECT_EQ(c.stored, r.text) << c.text;
	}
	std::string big(PRINTK_MESSAGE_MAX + 1, 'x');
	EXPECT_EQ(-EINVAL, devkmsg_write(u, big.data(), big.size()));
	devkmsg_log = saved_mode;
	devkmsg_release(u);
}

// Runs last in this file (its suite comes last): it moves the log to a
// larger ring for good.
TEST(PrintkBootRing, LargerRingFromBootMemory)
{
	emit(KERN_INFO "kept across the move\n");
	u64 before = prb_next_seq(prb);
	char small[] = "100000";
	log_buf_len_setup(small);
	setup_log_buf(0);
	EXPECT_EQ(&printk_rb_static, prb) << "131072 after rounding is not larger";

	// The larger ring comes from boot memory, which is kept for good: the
	// log lives on in it after this test.
	const size_t boot_size = 8 << 20;
	static unsigned char *boot_memory = (unsigned char *)aligned_alloc(PAGE_SIZE, boot_size);
	host_mm_shutdown();
	host_linear_map = (unsigned long)boot_memory;
	const phys_addr_t base = host_phys_offset;

	// Room for the text and the descriptors of 1 MiB, not for the infos.
	memblock_add(base, 2 << 20);
	char one_m[] = "1M";
	log_buf_len_setup(one_m);
	host_log_take();
	setup_log_buf(0);
	EXPECT_EQ(&printk_rb_static, prb);
	char want[96];
	snprintf(want, sizeof(want), "printk: log_buf_len: %zu info bytes not available",
		 (size_t)(1 << 15) * sizeof(struct printk_info));
	EXPECT_NE(std::string::npos, host_log_take().find(want));
	EXPECT_EQ(0u, memblock.reserved.total_size) << "what was taken is given back";

	memblock_add(base + (2 << 20), boot_size - (2 << 20));
	setup_log_buf(0);
	ASSERT_EQ(&printk_rb_dynamic, prb);
	auto in_boot_memory = [&](const void *p, size_t size) {
		phys_addr_t pa = __pa(p);
		return pa >= base && pa + size <= base + boot_size && memblock_is_reserved(pa) &&
		       memblock_is_reserved(pa + size - 1);
	};
	EXPECT_TRUE(in_boot_memory(log_buf, 1 << 20));
	EXPECT_TRUE(in_boot_memory(prb->desc_ring.descs, (1 << 15) * sizeof(struct prb_desc)));
	EXPECT_TRUE(in_boot_memory(prb->desc_ring.infos, (1 << 15) * sizeof(struct printk_info)));
	host_mm_boot();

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
