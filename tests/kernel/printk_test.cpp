// The kernel log as the image runs it: records, consoles, readers.
#include "ktest.h"
#include <telvo/printk.h>
#include <telvo/console.h>
#include <telvo/string.h>
#include <telvo/syslog.h>
#include <telvo/kmsg_dump.h>
#include <telvo/err.h>
#include <telvo/cmdline.h>
#include <telvo/of_fdt.h>
#include "kernel/printk/internal.h"

namespace {

bool contains(const char *haystack, const char *needle)
{
	size_t n = strlen(needle);
	for (; *haystack; haystack++)
		if (!strncmp(haystack, needle, n))
			return true;
	return false;
}

// A console that keeps what it is given.
struct capture {
	char buf[16384];
	unsigned int len;
};
capture cap;

void cap_write(struct console *con, const char *s, unsigned int n)
{
	auto *c = static_cast<capture *>(con->data);
	for (unsigned int i = 0; i < n && c->len < sizeof(c->buf) - 1; i++)
		c->buf[c->len++] = s[i];
	c->buf[c->len] = 0;
}

// Enabled up front: registered beside the boot console, never replacing it.
struct console make_console(const char *name, short flags)
{
	struct console con = {};
	size_t n = strlen(name);
	memcpy(con.name, name, n);
	con.write = cap_write;
	con.flags = flags;
	con.index = -1;
	con.data = &cap;
	return con;
}

// The text after the time stamp of each captured line, joined by '|'.
void texts(char *out, size_t size)
{
	size_t o = 0;
	const char *p = cap.buf;
	while (*p && o + 1 < size) {
		const char *end = strchr(p, '\n');
		if (!end)
			break;
		const char *t = p;
		if (*t == '[') {
			t = strchr(t, ']');
			t = t ? t + 2 : p;
		}
		while (t < end && o + 2 < size)
			out[o++] = *t++;
		out[o++] = '|';
		p = end + 1;
	}
	out[o] = 0;
}

} // namespace

KTEST(printk, levels_reach_a_console_in_order)
{
	struct console con = make_console("ktcap", CON_ENABLED);
	cap.len = 0;
	register_console(&con);
	KASSERT_TRUE(con.flags & CON_ENABLED);
	KEXPECT_FALSE(con.flags & CON_CONSDEV);
	KEXPECT_TRUE(console_drivers != &con);

	cap.len = 0;
	pr_emerg("lv0\n");
	pr_alert("lv1\n");
	pr_crit("lv2\n");
	pr_err("lv3\n");
	pr_warn("lv4\n");
	pr_notice("lv5\n");
	pr_info("lv6\n");
	printk(KERN_DEBUG "lv7\n");
	printk("plain\n");
	printk(KERN_INFO "two\nlines\n");
	char t[512];
	texts(t, sizeof(t));
	KEXPECT_STREQ(t, "lv0|lv1|lv2|lv3|lv4|lv5|lv6|plain|two|lines|");
	// Every line carries the same time-stamp form.
	KEXPECT_EQ(cap.buf[0], '[');
	KEXPECT_EQ(cap.buf[13], ']');

	// "quiet": the console level is 4, so only levels 0 to 3 print.
	int saved = console_loglevel;
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	cap.len = 0;
	pr_err("shown\n");
	pr_warn("hidden\n");
	printk("hidden too\n");
	texts(t, sizeof(t));
	KEXPECT_STREQ(t, "shown|");

	// "ignore_loglevel" prints everything.
	ignore_loglevel_setup(nullptr);
	cap.len = 0;
	printk(KERN_DEBUG "debug shown\n");
	ignore_loglevel = false;
	console_loglevel = saved;
	texts(t, sizeof(t));
	KEXPECT_TRUE(contains(t, "debug shown|"));

	// A line built from pieces is one record.
	cap.len = 0;
	printk(KERN_INFO "a");
	pr_cont("b");
	pr_cont("c\n");
	texts(t, sizeof(t));
	KEXPECT_STREQ(t, "abc|");

	KEXPECT_EQ(unregister_console(&con), 0);
	KEXPECT_EQ(unregister_console(&con), -ENODEV);
}

KTEST(printk, replaying_console_starts_at_the_syslog_position)
{
	pr_info("before the replaying console\n");
	struct console con = make_console("ktrep", CON_ENABLED | CON_PRINTBUFFER);
	cap.len = 0;
	register_console(&con);
	// It printed the log from the syslog position (the start here).
	KEXPECT_TRUE(contains(cap.buf, "before the replaying console"));
	// ... and older records came first.
	KEXPECT_NE(strncmp(cap.buf + 15, "before the replaying console", 28), 0);
	unregister_console(&con);

	struct console con2 = make_console("ktnew", CON_ENABLED);
	cap.len = 0;
	register_console(&con2);
	KEXPECT_TRUE(contains(cap.buf, "before the replaying console") == false);
	unregister_console(&con2);
}

KTEST(printk, boot_console_refused_after_the_hand_over)
{
	// The serial boot console handed over to the UART's console.
	KASSERT_TRUE(console_drivers != nullptr);
	KEXPECT_FALSE(console_drivers->flags & CON_BOOT);
	KEXPECT_TRUE(console_drivers->flags & CON_ENABLED);
	KEXPECT_TRUE(console_drivers->flags & CON_CONSDEV);
	// No boot console after a real one.
	struct console late = make_console("ktboot", CON_ENABLED | CON_BOOT);
	struct console *first = console_drivers;
	register_console(&late);
	KEXPECT_TRUE(console_drivers == first);
	for (struct console *c = console_drivers; c; c = c->next)
		KEXPECT_TRUE(c != &late);
	KEXPECT_EQ(unregister_console(&late), -ENODEV);
}

namespace {
char setup_options[32];
int setup_calls;
int opt_setup(struct console *con, char *options)
{
	setup_calls++;
	size_t n = options ? strnlen(options, sizeof(setup_options) - 1) : 0;
	memcpy(setup_options, options ? options : "", n);
	setup_options[n] = 0;
	return 0;
}
} // namespace

KTEST(printk, console_option_selects_the_preferred_console)
{
	static char opt1[] = "ttyS0,115200";
	console_setup(opt1);

	// Handing over to a real console device would drop the boot console.
	keep_bootcon = 1;
	struct console con = make_console("ttyS", 0);
	con.setup = opt_setup;
	cap.len = 0;
	setup_calls = 0;
	register_console(&con);
	KEXPECT_TRUE(con.flags & CON_ENABLED);
	KEXPECT_TRUE(con.flags & CON_CONSDEV);
	KEXPECT_EQ(con.index, 0);
	KEXPECT_EQ(setup_calls, 1);
	KEXPECT_STREQ(setup_options, "115200");
	KEXPECT_TRUE(console_drivers == &con);
	// The console the boot handed over to follows it.
	struct console *before = con.next;
	KEXPECT_TRUE(before && (before->flags & CON_ENABLED) && !(before->flags & CON_CONSDEV));
	KEXPECT_EQ(unregister_console(&con), 0);
	// That one is the console device again.
	KEXPECT_TRUE(console_drivers == before);
	KEXPECT_TRUE(console_drivers->flags & CON_CONSDEV);

	// A console of another name is not enabled by that preference.
	struct console other = make_console("ttyX", 0);
	register_console(&other);
	KEXPECT_FALSE(other.flags & CON_ENABLED);
	KEXPECT_EQ(unregister_console(&other), -ENODEV);
	keep_bootcon = 0;
}

KTEST(printk, devkmsg_reads_records_and_reports_overruns)
{
	struct devkmsg_user *u = devkmsg_open(0);
	KASSERT_TRUE(!IS_ERR(u));
	KEXPECT_EQ(devkmsg_llseek(u, 1, 0), -ESPIPE);
	KEXPECT_EQ(devkmsg_llseek(u, 0, 1), -EINVAL);
	KEXPECT_EQ(devkmsg_llseek(u, 0, 2), 0); // to the end
	char buf[256];
	KEXPECT_EQ(devkmsg_read(u, 04000, buf, sizeof(buf)), -EAGAIN);

	u64 seq = prb_next_seq(prb);
	printk(KERN_INFO "kmsg a\\b\n");
	ssize_t n = devkmsg_read(u, 04000, buf, sizeof(buf));
	KASSERT_TRUE(n > 0);
	buf[n] = 0;
	char want[64];
	snprintf(want, sizeof(want), "6,%llu,", (unsigned long long)seq);
	KEXPECT_EQ(strncmp(buf, want, strlen(want)), 0);
	KEXPECT_TRUE(contains(buf, ",-;kmsg a\\x5cb\n"));

	// A buffer too small for the record skips it.
	printk(KERN_INFO "kmsg second\n");
	KEXPECT_EQ(devkmsg_read(u, 04000, buf, 8), -EINVAL);
	KEXPECT_EQ(devkmsg_read(u, 04000, buf, sizeof(buf)), -EAGAIN);

	// Writes: "<14>" is facility 1 level 6; facility 0 becomes 1.
	KEXPECT_EQ(devkmsg_write(u, "<14>hello", 9), 9);
	KEXPECT_EQ(devkmsg_write(u, "<3>x\n", 5), 5);
	KEXPECT_EQ(devkmsg_write(u, "<abc>x\n", 7), 7);
	n = devkmsg_read(u, 04000, buf, sizeof(buf));
	buf[n > 0 ? n : 0] = 0;
	KEXPECT_EQ(strncmp(buf, "14,", 3), 0);
	KEXPECT_TRUE(contains(buf, ";hello\n"));
	n = devkmsg_read(u, 04000, buf, sizeof(buf));
	buf[n > 0 ? n : 0] = 0;
	KEXPECT_EQ(strncmp(buf, "11,", 3), 0);
	n = devkmsg_read(u, 04000, buf, sizeof(buf));
	buf[n > 0 ? n : 0] = 0;
	KEXPECT_EQ(strncmp(buf, "12,", 3), 0);
	KEXPECT_TRUE(contains(buf, ";<abc>x\n"));
	char big[PRINTK_MESSAGE_MAX + 1] = {};
	KEXPECT_EQ(devkmsg_write(u, big, sizeof(big)), -EINVAL);

	// Overrun: store more records than the ring holds without printing them.
	KEXPECT_EQ(devkmsg_llseek(u, 0, 0), 0);
	u64 first = prb_first_valid_seq(prb);
	va_list none{};
	unsigned int records = (1u << prb->desc_ring.count_bits) + 100;
	for (unsigned int i = 0; i < records; i++)
		vprintk_store(0, LOGLEVEL_DEBUG, nullptr, "filler", none);
	KEXPECT_GT(prb_first_valid_seq(prb), first);
	KEXPECT_EQ(devkmsg_read(u, 04000, buf, sizeof(buf)), -EPIPE);
	n = devkmsg_read(u, 04000, buf, sizeof(buf));
	KEXPECT_GT(n, 0);
	devkmsg_release(u);
}

KTEST(printk, syslog_actions)
{
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0, SYSLOG_FROM_READER), (int)log_buf_len_get());
	KEXPECT_EQ(do_syslog(42, nullptr, 0, SYSLOG_FROM_READER), -EINVAL);
	char buf[128];
	// Kernel memory is no user buffer.
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, sizeof(buf), SYSLOG_FROM_READER), -EFAULT);
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_READ, nullptr, 5, SYSLOG_FROM_READER), -EINVAL);
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_READ, buf, -1, SYSLOG_FROM_READER), -EINVAL);

	int saved = console_loglevel;
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 0, SYSLOG_FROM_READER), -EINVAL);
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 9, SYSLOG_FROM_READER), -EINVAL);
	minimum_console_loglevel = 4;
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 1, SYSLOG_FROM_READER), 0);
	KEXPECT_EQ(console_loglevel, 4);
	minimum_console_loglevel = CONSOLE_LOGLEVEL_MIN;
	do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 7, SYSLOG_FROM_READER);
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0, SYSLOG_FROM_READER), 0);
	KEXPECT_EQ(console_loglevel, CONSOLE_LOGLEVEL_MIN);
	do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0, SYSLOG_FROM_READER);
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_ON, nullptr, 0, SYSLOG_FROM_READER), 0);
	KEXPECT_EQ(console_loglevel, 7);
	console_loglevel = saved;

	// Read-all returns the newest records that fit, in syslog form.
	pr_info("syslog newest\n");
	int n = syslog_print_all(buf, sizeof(buf) - 1, false);
	KASSERT_TRUE(n > 0 && n < (int)sizeof(buf));
	buf[n] = 0;
	KEXPECT_EQ(buf[0], '<');
	const char *last = strrchr(buf, '<');
	KEXPECT_EQ(strncmp(last, "<6>[", 4), 0);
	KEXPECT_TRUE(contains(last, "] syslog newest\n"));

	// After a clear, read-all returns nothing; the buffer size stays.
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0, SYSLOG_FROM_READER), 0);
	KEXPECT_EQ(syslog_print_all(buf, sizeof(buf), false), 0);
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0, SYSLOG_FROM_READER), (int)log_buf_len_get());

	// A consuming read with a 10-byte buffer continues in the same record.
	mutex_lock(&syslog_lock);
	syslog_seq = prb_next_seq(prb);
	syslog_partial = 0;
	mutex_unlock(&syslog_lock);
	pr_info("0123456789abcdef\n");
	int unread = do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, SYSLOG_FROM_READER);
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, SYSLOG_FROM_PROC), 1);
	char part[64] = {};
	KEXPECT_EQ(syslog_print(part, 10), 10);
	KEXPECT_EQ(strncmp(part, "<6>[", 4), 0);
	KEXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, SYSLOG_FROM_READER), unread - 10);
	int rest = syslog_print(part + 10, 40);
	KEXPECT_EQ(10 + rest, unread);
	KEXPECT_TRUE(contains(part, "abcdef\n"));
}

namespace {
int dumps[KMSG_DUMP_MAX + 1];
void count_dump(struct kmsg_dumper *d, enum kmsg_dump_reason reason)
{
	dumps[reason]++;
}
} // namespace

KTEST(printk, kmsg_dumpers)
{
	struct kmsg_dumper bad = {};
	KEXPECT_EQ(kmsg_dump_register(&bad), -EINVAL);
	struct kmsg_dumper d = {};
	d.dump = count_dump;
	KEXPECT_EQ(kmsg_dump_register(&d), 0);
	KEXPECT_EQ(kmsg_dump_register(&d), -EBUSY);
	memset(dumps, 0, sizeof(dumps));
	kmsg_dump(KMSG_DUMP_OOPS);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	KEXPECT_EQ(dumps[KMSG_DUMP_OOPS], 1);
	KEXPECT_EQ(dumps[KMSG_DUMP_SHUTDOWN], 0);
	always_kmsg_dump = true;
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	always_kmsg_dump = false;
	KEXPECT_EQ(dumps[KMSG_DUMP_SHUTDOWN], 1);
	KEXPECT_EQ(kmsg_dump_unregister(&d), 0);
	KEXPECT_EQ(kmsg_dump_unregister(&d), -EINVAL);
	KEXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_PANIC), "Panic");
	KEXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_MAX), "Unknown");

	// Reading: a buffer too small for the newest record gives nothing.
	pr_info("dumped line\n");
	struct kmsg_dump_iter iter;
	kmsg_dump_rewind(&iter);
	u64 next = iter.next_seq;
	char small[8];
	size_t len = 99;
	KEXPECT_TRUE(kmsg_dump_get_buffer(&iter, false, small, sizeof(small), &len));
	KEXPECT_EQ(len, 0u);
	KEXPECT_EQ(iter.next_seq, next);
	char buf[256];
	KEXPECT_TRUE(kmsg_dump_get_buffer(&iter, true, buf, sizeof(buf), &len));
	KASSERT_TRUE(len > 0 && len < sizeof(buf));
	buf[len] = 0;
	KEXPECT_TRUE(contains(buf, "] dumped line\n"));
	KEXPECT_LT(iter.next_seq, next);
}

KTEST(printk, ring_layout_of_this_build)
{
	// The static ring: 4096 descriptors, 128 KiB of text.
	KEXPECT_EQ(printk_rb_static.desc_ring.count_bits, 12u);
	KEXPECT_EQ(printk_rb_static.text_data_ring.size_bits, 17u);
	KEXPECT_EQ(DESC0_ID(12), 0x3fffefffUL);
	KEXPECT_EQ(BLK0_LPOS(17), 0xfffe0000UL);
	KEXPECT_EQ(DESC_ID_MASK, 0x3fffffffUL);
	char text[2048];
	int n = log_buf_vmcoreinfo_text(text, sizeof(text));
	KASSERT_TRUE(n > 0);
	KEXPECT_TRUE(contains(text, "SIZE(printk_ringbuffer)=44\n"));
	KEXPECT_TRUE(contains(text, "OFFSET(printk_ringbuffer.fail)=40\n"));
	KEXPECT_TRUE(contains(text, "SIZE(printk_info)=88\n"));
	KEXPECT_TRUE(contains(text, "OFFSET(printk_info.dev_info)=24\n"));
	KEXPECT_TRUE(contains(text, "LENGTH(printk_info_device)=48\n"));
	KEXPECT_TRUE(contains(text, "SIZE(latched_seq)=24\nOFFSET(latched_seq.val)=8\n"));
	// Records written from this thread carry its thread id.
	struct printk_info info;
	u64 seq = prb_next_seq(prb);
	pr_info("caller\n");
	KASSERT_TRUE(prb_read_valid_info(prb, seq, &info, nullptr));
	KEXPECT_EQ(info.caller_id, 0u);
	KEXPECT_EQ(info.level, 6);
	KEXPECT_EQ(info.flags, LOG_NEWLINE);
}

KTEST(printk, log_buf_len_option_sizes_the_ring)
{
	// What "log_buf_len" asked for, rounded up to a power of two when it
	// is larger than the static ring; the static ring otherwise.
	u32 want = 1u << 17;
	for (const char *p = boot_command_line; *p; p++) {
		if ((p != boot_command_line && p[-1] != ' ') || strncmp(p, "log_buf_len=", 12))
			continue;
		u64 size = memparse(p + 12, nullptr);
		if (size > (1ull << 31))
			size = 1ull << 31;
		u64 pow2 = 1;
		while (pow2 < size)
			pow2 <<= 1;
		if (pow2 > want)
			want = (u32)pow2;
	}
	KEXPECT_EQ(log_buf_len_get(), want);
	KEXPECT_EQ(1u << prb->text_data_ring.size_bits, want);
	KEXPECT_EQ(1u << prb->desc_ring.count_bits, want / 32);
	KEXPECT_TRUE((prb == &printk_rb_dynamic) == (want > (1u << 17)));
	if (prb != &printk_rb_dynamic)
		return;

	// The records of start-up moved along, in order, unless the overrun
	// case has filled the ring since.
	if (prb_first_valid_seq(prb) != 0)
		return;
	char text[128];
	struct printk_info info;
	struct printk_record r;
	u64 seq, banner = ~0ull, cmdline = ~0ull;
	prb_rec_init_rd(&r, &info, text, sizeof(text));
	prb_for_each_record(0, prb, seq, &r) {
		size_t n = info.text_len < sizeof(text) - 1 ? info.text_len : sizeof(text) - 1;
		text[n] = 0;
		if (banner == ~0ull && !strncmp(text, "Booting Telvo", 13))
			banner = seq;
		if (cmdline == ~0ull && !strncmp(text, "Kernel command line: ", 21))
			cmdline = seq;
	}
	KEXPECT_NE(banner, ~0ull);
	KEXPECT_LT(banner, cmdline);
	KEXPECT_NE(cmdline, ~0ull);
}
