// The default line discipline and the terminal requests on the ttyNM test
// driver: what is typed on line 1 arrives at line 0, whose echo comes back
// to line 1 untouched. A never-running thread plays the foreground group.
#include "ktest.h"
#include "ktest_ttynm.h"
#include "ktest_user.h"
#include "drivers/tty/n_tty_internal.h"
#include <telvo/tty_flip.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/poll.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/kthread.h>
#include <telvo/jiffies.h>
#include <telvo/pid.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/serial.h>
#include <telvo/signal.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/printk.h>

namespace {

void __user *const H_ANY = (void __user *)0x10000;

int never_runs(void *) { return 0; }

// Both lines open non-blocking; line 0 keeps the standard settings.
struct pair {
	struct file *f0 = nullptr, *f1 = nullptr;
	struct tty_struct *t0 = nullptr, *t1 = nullptr;
	struct task_struct *fg = nullptr;
	struct pid *saved_pgid = nullptr;

	bool open()
	{
		ttynm_reset();
		f0 = ttynm_open(0, O_RDWR | O_NONBLOCK);
		f1 = ttynm_open(1, O_RDWR | O_NONBLOCK);
		if (IS_ERR(f0) || IS_ERR(f1))
			return false;
		t0 = ttynm_tty(f0);
		t1 = ttynm_tty(f1);
		// Input left in the flip buffers by an earlier test goes too.
		settle();
		if (f0->f_op->unlocked_ioctl(f0, TCFLSH, TCIFLUSH) || f1->f_op->unlocked_ioctl(f1, TCFLSH, TCIFLUSH))
			return false;
		// Settings saved by an earlier test's last close start over.
		struct ktermios std = tty_std_termios, raw = tty_std_termios;
		raw.c_iflag = raw.c_oflag = raw.c_lflag = 0;
		memset(&t0->termios_locked, 0, sizeof(t0->termios_locked));
		memset(&t1->termios_locked, 0, sizeof(t1->termios_locked));
		return !tty_set_termios(t0, &std) && !tty_set_termios(t1, &raw);
	}

	// A thread that leads its own process group and catches the
	// terminal's signals, so they stay pending where the test sees them.
	bool foreground()
	{
		fg = kthread_create(never_runs, nullptr, "ktest-fg");
		if (IS_ERR(fg))
			return false;
		for (int sig : { SIGINT, SIGQUIT, SIGTSTP, SIGWINCH })
			fg->sighand->action[sig - 1].sa.sa_handler = H_ANY;
		spin_lock(&tasklist_lock);
		saved_pgid = fg->signal->pids[PIDTYPE_PGID];
		change_pid(fg, PIDTYPE_PGID, task_pid(fg));
		spin_unlock(&tasklist_lock);
		Guard<spinlock_t, IrqSave> guard(&t0->ctrl.lock);
		t0->ctrl.pgrp = get_pid(task_pid(fg));
		return true;
	}

	bool pending(int sig) { return sigismember(&fg->signal->shared_pending.signal, sig); }

	~pair()
	{
		if (fg && !IS_ERR(fg)) {
			{
				Guard<spinlock_t, IrqSave> guard(&t0->ctrl.lock);
				put_pid(t0->ctrl.pgrp);
				t0->ctrl.pgrp = nullptr;
			}
			spin_lock(&tasklist_lock);
			change_pid(fg, PIDTYPE_PGID, saved_pgid);
			spin_unlock(&tasklist_lock);
			flush_signals(fg);
			kthread_stop(fg);
		}
		// The next opener finds the standard settings again.
		if (!IS_ERR_OR_NULL(f0)) {
			struct ktermios std = tty_std_termios;
			memset(&t0->termios_locked, 0, sizeof(t0->termios_locked));
			(void)tty_set_termios(t0, &std);
			__fput_sync(f0);
		}
		if (!IS_ERR_OR_NULL(f1))
			__fput_sync(f1);
		flush_workqueue(system_wq);
	}

	// Types on line 1 and lets line 0 take it and echo it back.
	ssize_t type(const char *s, size_t n)
	{
		loff_t pos = 0;
		ssize_t r = kernel_write(f1, s, n, &pos);
		settle();
		return r;
	}
	ssize_t type(const char *s) { return type(s, strlen(s)); }

	void settle()
	{
		tty_buffer_flush_work(t0->port);
		tty_buffer_flush_work(t1->port);
	}

	// Everything readable now on a line (non-blocking).
	ssize_t take(struct file *f, char *buf, size_t n)
	{
		loff_t pos = 0;
		settle();
		return kernel_read(f, buf, n, &pos);
	}
};

struct expect_text {
	char buf[6000];
	ssize_t n;
	bool is(const char *want, size_t len) const { return n == (ssize_t)len && !memcmp(buf, want, len); }
};

// Whether jiffies move: sleeping tests skip where no tick runs.
bool ticking(void)
{
	unsigned long j = jiffies;

	for (int i = 0; i < 20000000 && jiffies == j; i++)
		cpu_relax();
	return jiffies != j;
}

long ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	return f->f_op->unlocked_ioctl(f, cmd, arg);
}

} // namespace

// One table: typed bytes, the canonical line line 0 reads, and its echo.
KTEST(n_tty, canonical_editing_and_echo)
{
	pair p;
	KASSERT_TRUE(p.open());
	struct {
		const char *name;
		const char *typed;
		size_t typed_len;
		const char *line;
		size_t line_len;
		const char *echo;
	} cases[] = {
		{ "erase", "ab\x7f" "c\r", 5, "ac\n", 3, "ab\b \bc\r\n" },
		{ "word erase", "foo bar\x17" "baz\n", 12, "foo baz\n", 8, "foo bar\b \b\b \b\b \bbaz\r\n" },
		{ "kill", "xyz\x15q\n", 6, "q\n", 2, "xyz\b \b\b \b\b \bq\r\n" },
		{ "literal next", "\x16\x03\n", 3, "\x03\n", 2, "^\b^C\r\n" },
		{ "end of file", "abc\x04", 4, "abc", 3, "abc" },
		{ "control echo", "\x01\n", 2, "\x01\n", 2, "^A\r\n" },
	};
	static expect_text got;
	for (auto &c : cases) {
		p.type(c.typed, c.typed_len);
		got.n = p.take(p.f0, got.buf, sizeof(got.buf));
		KEXPECT_TRUE(got.is(c.line, c.line_len));
		if (!got.is(c.line, c.line_len))
			pr_info("case %s: read %d bytes\n", c.name, (int)got.n);
		got.n = p.take(p.f1, got.buf, sizeof(got.buf));
		KEXPECT_TRUE(got.is(c.echo, strlen(c.echo)));
		if (!got.is(c.echo, strlen(c.echo)))
			pr_info("case %s: echo of %d bytes\n", c.name, (int)got.n);
		// Nothing more: an end-of-file mark read with its line is gone.
		KEXPECT_EQ(p.take(p.f0, got.buf, sizeof(got.buf)), -EAGAIN);
	}

	// An end of file on an empty line reads as 0.
	p.type("\x04");
	KEXPECT_EQ(p.take(p.f0, got.buf, sizeof(got.buf)), 0);
}

KTEST(n_tty, long_line_still_takes_erase_and_newline)
{
	pair p;
	KASSERT_TRUE(p.open());
	static char line[5000];
	memset(line, 'x', sizeof(line));
	p.type(line, sizeof(line));
	p.type("\x7fy\n");
	static expect_text got;
	got.n = p.take(p.f0, got.buf, sizeof(got.buf));
	KEXPECT_EQ(got.n, 4096);
	KEXPECT_TRUE(got.n == 4096 && !memcmp(got.buf + 4093, "xy\n", 3));
}

KTEST(n_tty, signal_characters_reach_the_foreground_group)
{
	pair p;
	KASSERT_TRUE(p.open());
	KASSERT_TRUE(p.foreground());
	static expect_text got;
	struct {
		const char *c;
		int sig;
		const char *echo;
	} cases[] = {
		{ "\x03", SIGINT, "lost^C" },
		{ "\x1c", SIGQUIT, "lost^\\" },
		{ "\x1a", SIGTSTP, "lost^Z" },
	};
	for (auto &c : cases) {
		p.type("lost");
		p.type(c.c);
		KEXPECT_TRUE(p.pending(c.sig));
		KEXPECT_EQ(p.take(p.f0, got.buf, sizeof(got.buf)), -EAGAIN);
		got.n = p.take(p.f1, got.buf, sizeof(got.buf));
		KEXPECT_TRUE(got.is(c.echo, strlen(c.echo)));
		flush_signals(p.fg);
	}

	// NOFLSH keeps the input; without ISIG the byte is data.
	p.t0->termios.c_lflag |= NOFLSH;
	p.type("kept\x03\n");
	KEXPECT_TRUE(p.pending(SIGINT));
	got.n = p.take(p.f0, got.buf, sizeof(got.buf));
	KEXPECT_TRUE(got.is("kept\n", 5));
	flush_signals(p.fg);

	struct ktermios t = p.t0->termios;
	t.c_lflag &= ~ISIG;
	KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
	p.type("\x03\n");
	KEXPECT_FALSE(p.pending(SIGINT));
	got.n = p.take(p.f0, got.buf, sizeof(got.buf));
	KEXPECT_TRUE(got.is("\x03\n", 2));
}

KTEST(n_tty, output_post_processing)
{
	pair p;
	KASSERT_TRUE(p.open());
	static expect_text got;
	struct {
		tcflag_t oflag;
		const char *written;
		const char *seen;
	} cases[] = {
		{ OPOST | ONLCR, "a\nb", "a\r\nb" },
		{ 0, "a\nb", "a\nb" },
		{ OPOST | OCRNL, "x\r", "x\n" },
		{ OPOST | XTABS, "12345\tz", "12345   z" },
		{ OPOST | OLCUC, "up", "UP" },
	};
	for (auto &c : cases) {
		struct ktermios t = p.t0->termios;
		t.c_oflag = c.oflag;
		KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
		static_cast<struct n_tty_data *>(p.t0->disc_data)->column = 0;
		loff_t pos = 0;
		KEXPECT_EQ(kernel_write(p.f0, c.written, strlen(c.written), &pos), (ssize_t)strlen(c.written));
		got.n = p.take(p.f1, got.buf, sizeof(got.buf));
		KEXPECT_TRUE(got.is(c.seen, strlen(c.seen)));
	}
}

KTEST(n_tty, raw_reads_with_vmin_and_vtime)
{
	pair p;
	KASSERT_TRUE(p.open());
	static expect_text got;
	struct ktermios t = p.t0->termios;
	t.c_lflag &= ~(ICANON | ECHO);
	t.c_cc[VMIN] = 0;
	t.c_cc[VTIME] = 0;
	KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
	// A blocking reader: VMIN 0 and VTIME 0 return at once with nothing.
	struct file *b = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(b));
	loff_t pos = 0;
	KEXPECT_EQ(kernel_read(b, got.buf, 10, &pos), 0);
	p.type("ab");
	KEXPECT_EQ(kernel_read(b, got.buf, 10, &pos), 2);

	if (ticking()) {
		// VMIN 0, VTIME 2: waits 50 jiffies for the first byte.
		t.c_cc[VTIME] = 2;
		KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
		unsigned long start = jiffies;
		KEXPECT_EQ(kernel_read(b, got.buf, 10, &pos), 0);
		KEXPECT_GE((long)(jiffies - start), 50L);
		// VMIN 4, VTIME 2: the timer starts with the first byte.
		t.c_cc[VMIN] = 4;
		KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
		p.type("xy");
		start = jiffies;
		KEXPECT_EQ(kernel_read(b, got.buf, 10, &pos), 2);
		KEXPECT_GE((long)(jiffies - start), 50L);
	}
	// VMIN 4 and VTIME 0: a non-blocking reader is not held to VMIN.
	t.c_cc[VMIN] = 4;
	t.c_cc[VTIME] = 0;
	KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
	p.type("1234");
	KEXPECT_EQ(kernel_read(b, got.buf, 10, &pos), 4);
	__fput_sync(b);
}

KTEST(n_tty, flow_control_characters_and_requests)
{
	pair p;
	KASSERT_TRUE(p.open());
	static expect_text got;
	p.type("\x13");
	KEXPECT_TRUE(p.t0->flow.stopped);
	p.type("\x11");
	KEXPECT_FALSE(p.t0->flow.stopped);

	struct ktermios t = p.t0->termios;
	t.c_iflag |= IXANY;
	KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
	p.type("\x13");
	KEXPECT_TRUE(p.t0->flow.stopped);
	p.type("k");
	KEXPECT_FALSE(p.t0->flow.stopped);

	// TCXONC: output off and on; 2 and 3 send the stop and start characters.
	KEXPECT_EQ(ioctl(p.f0, TCXONC, TCOOFF), 0);
	KEXPECT_TRUE(p.t0->flow.tco_stopped && p.t0->flow.stopped);
	KEXPECT_EQ(ioctl(p.f0, TCXONC, TCOON), 0);
	KEXPECT_FALSE(p.t0->flow.tco_stopped || p.t0->flow.stopped);
	p.take(p.f1, got.buf, sizeof(got.buf));
	KEXPECT_EQ(ioctl(p.f0, TCXONC, TCIOFF), 0);
	KEXPECT_EQ(ioctl(p.f0, TCXONC, TCION), 0);
	got.n = p.take(p.f1, got.buf, sizeof(got.buf));
	KEXPECT_TRUE(got.is("\x13\x11", 2));
	KEXPECT_EQ(ioctl(p.f0, TCXONC, 4), -EINVAL);
	KEXPECT_EQ(ioctl(p.f0, TCFLSH, 3), -EINVAL);

	// TCFLSH 0 drops typed input.
	p.type("gone");
	KEXPECT_EQ(ioctl(p.f0, TCFLSH, TCIFLUSH), 0);
	p.type("\n");
	got.n = p.take(p.f0, got.buf, sizeof(got.buf));
	KEXPECT_TRUE(got.is("\n", 1));
}

KTEST(n_tty, flagged_input_with_parmrk)
{
	pair p;
	KASSERT_TRUE(p.open());
	static expect_text got;
	struct ktermios t = p.t0->termios;
	t.c_lflag &= ~(ICANON | ECHO | ISIG);
	t.c_iflag |= PARMRK | INPCK;
	KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
	const u8 chars[] = { 0xff, 'p', 'q', 'r' };
	const u8 flags[] = { TTY_NORMAL, TTY_PARITY, TTY_BREAK, TTY_FRAME };
	KEXPECT_EQ(tty_insert_flip_string_flags(p.t0->port, chars, flags, 4), 4u);
	tty_flip_buffer_push(p.t0->port);
	got.n = p.take(p.f0, got.buf, sizeof(got.buf));
	KEXPECT_TRUE(got.is("\xff\xff\xff\x00p\xff\x00\x00\xff\x00r", 11));

	// Without PARMRK a parity error reads as 0, with IGNPAR not at all.
	t.c_iflag &= ~PARMRK;
	t.c_iflag |= IGNPAR;
	KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
	KEXPECT_EQ(tty_insert_flip_string_flags(p.t0->port, chars, flags, 4), 4u);
	tty_flip_buffer_push(p.t0->port);
	got.n = p.take(p.f0, got.buf, sizeof(got.buf));
	KEXPECT_TRUE(got.is("\xff\x00", 2));
}

namespace {

// A discipline that records the sizes of the writes it is handed, and
// whose read hands out some bytes and then an overflow.
struct {
	size_t sizes[8];
	int n;
	int reads;
} rec;

ssize_t rec_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr)
{
	if (rec.n < 8)
		rec.sizes[rec.n++] = nr;
	return (ssize_t)nr;
}

ssize_t rec_read(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
		 unsigned long offset)
{
	if (rec.reads++ == 0) {
		memset(buf, 'o', 10);
		*cookie = cookie;
		return 10;
	}
	*cookie = nullptr;
	return -EOVERFLOW;
}

constinit struct tty_ldisc_ops rec_ldisc = {
	.name = "ktest-rec",
	.num = 25,
	.read = rec_read,
	.write = rec_write,
};

} // namespace

KTEST(n_tty, writes_in_chunks_and_a_partial_read_survives_an_overflow)
{
	pair p;
	KASSERT_TRUE(p.open());
	KASSERT_EQ(tty_register_ldisc(&rec_ldisc), 0);
	KASSERT_EQ(tty_set_ldisc(p.t0, 25), 0);
	memset(&rec, 0, sizeof(rec));
	static char data[5000];
	loff_t pos = 0;
	KEXPECT_EQ(kernel_write(p.f0, data, sizeof(data), &pos), 5000);
	KEXPECT_EQ(rec.n, 3);
	KEXPECT_EQ(rec.sizes[0], 2048u);
	KEXPECT_EQ(rec.sizes[1], 2048u);
	KEXPECT_EQ(rec.sizes[2], 904u);
	KEXPECT_GE(p.t0->write_cnt, 2048);

	rec.n = 0;
	set_bit(TTY_NO_WRITE_SPLIT, &p.t0->flags);
	KEXPECT_EQ(kernel_write(p.f0, data, sizeof(data), &pos), 5000);
	KEXPECT_EQ(rec.n, 1);
	KEXPECT_EQ(rec.sizes[0], 5000u);
	clear_bit(TTY_NO_WRITE_SPLIT, &p.t0->flags);

	// A second writer finds the writer lock taken.
	mutex_lock(&p.t0->atomic_write_lock);
	KEXPECT_EQ(kernel_write(p.f0, data, 1, &pos), -EAGAIN);
	mutex_unlock(&p.t0->atomic_write_lock);

	// The ten bytes read before the overflow are returned; the overflow
	// comes with the next read.
	static char buf[100];
	KEXPECT_EQ(kernel_read(p.f0, buf, sizeof(buf), &pos), 10);
	KEXPECT_EQ(kernel_read(p.f0, buf, sizeof(buf), &pos), -EOVERFLOW);
	rec.reads = 1;
	KEXPECT_EQ(kernel_read(p.f0, buf, sizeof(buf), &pos), -EOVERFLOW);

	KEXPECT_EQ(tty_set_ldisc(p.t0, N_TTY), 0);
	tty_unregister_ldisc(&rec_ldisc);
}

// Settings and core requests through user memory.
KTEST(n_tty, settings_requests_and_bad_arguments)
{
	pair p;
	KASSERT_TRUE(p.open());
	KASSERT_TRUE(p.foreground());
	user_pages u;
	KASSERT_TRUE(u.map(0x1)); // the second page is unmapped
	const unsigned long ua = user_pages::base, bad = user_pages::base + PAGE_SIZE;
	struct termios *ut = (struct termios *)u.alias(ua);

	// TCGETS, then TCSETS without ECHO.
	KEXPECT_EQ(ioctl(p.f0, TCGETS, ua), 0);
	KEXPECT_EQ(ut->c_lflag, tty_std_termios.c_lflag);
	KEXPECT_EQ(ut->c_cflag, tty_std_termios.c_cflag);
	ut->c_lflag &= ~ECHO;
	KEXPECT_EQ(ioctl(p.f0, TCSETS, ua), 0);
	KEXPECT_FALSE(p.t0->termios.c_lflag & ECHO);
	KEXPECT_EQ(p.t0->termios.c_ospeed, 38400u);

	// TCSETS2 with an exact speed.
	struct termios2 *ut2 = (struct termios2 *)u.alias(ua);
	KEXPECT_EQ(ioctl(p.f0, TCGETS2, ua), 0);
	ut2->c_cflag = (ut2->c_cflag & ~CBAUD) | BOTHER;
	ut2->c_ospeed = ut2->c_ispeed = 100000;
	KEXPECT_EQ(ioctl(p.f0, TCSETS2, ua), 0);
	KEXPECT_EQ(tty_termios_baud_rate(&p.t0->termios), 100000u);

	// TCGETA: the 18-byte form.
	KEXPECT_EQ(ioctl(p.f0, TCGETA, ua), 0);
	KEXPECT_EQ(((struct termio *)u.alias(ua))->c_lflag, (unsigned short)p.t0->termios.c_lflag);

	// Locked ECHO survives a request that clears it, which still succeeds.
	struct ktermios k = p.t0->termios;
	k.c_lflag |= ECHO;
	KEXPECT_EQ(tty_set_termios(p.t0, &k), 0);
	memset(ut, 0, sizeof(*ut));
	ut->c_lflag = ECHO;
	KEXPECT_EQ(ioctl(p.f0, TIOCSLCKTRMIOS, ua), 0);
	KEXPECT_EQ(ioctl(p.f0, TCGETS, ua), 0);
	ut->c_lflag &= ~ECHO;
	KEXPECT_EQ(ioctl(p.f0, TCSETS, ua), 0);
	KEXPECT_TRUE(p.t0->termios.c_lflag & ECHO);
	long r = 0;
	{
		struct cred *c = prepare_creds();
		cap_lower(&c->cap_effective, CAP_SYS_ADMIN);
		cap_lower(&c->cap_effective, CAP_CHECKPOINT_RESTORE);
		const struct cred *old = override_creds(c);
		r = ioctl(p.f0, TIOCSLCKTRMIOS, ua);
		revert_creds(old);
		put_cred(c);
	}
	KEXPECT_EQ(r, -EPERM);
	memset(&p.t0->termios_locked, 0, sizeof(p.t0->termios_locked));

	// Window size: SIGWINCH only on a change.
	struct winsize *uw = (struct winsize *)u.alias(ua);
	*uw = { 40, 100, 0, 0 };
	KEXPECT_EQ(ioctl(p.f0, TIOCSWINSZ, ua), 0);
	KEXPECT_TRUE(p.pending(SIGWINCH));
	flush_signals(p.fg);
	KEXPECT_EQ(ioctl(p.f0, TIOCSWINSZ, ua), 0);
	KEXPECT_FALSE(p.pending(SIGWINCH));
	*uw = {};
	KEXPECT_EQ(ioctl(p.f0, TIOCGWINSZ, ua), 0);
	KEXPECT_EQ(uw->ws_row, 40);
	KEXPECT_EQ(uw->ws_col, 100);

	// Device number, discipline number, exclusive mode, queue counts.
	unsigned int *uv = (unsigned int *)u.alias(ua);
	KEXPECT_EQ(ioctl(p.f0, TIOCGDEV, ua), 0);
	KEXPECT_EQ(*uv, (unsigned int)(TTYNM_MAJOR << 8));
	KEXPECT_EQ(ioctl(p.f0, TIOCGETD, ua), 0);
	KEXPECT_EQ(*uv, 0u);
	KEXPECT_EQ(ioctl(p.f0, TIOCEXCL, 0), 0);
	KEXPECT_EQ(ioctl(p.f0, TIOCGEXCL, ua), 0);
	KEXPECT_EQ(*uv, 1u);
	KEXPECT_EQ(ioctl(p.f0, TIOCNXCL, 0), 0);
	p.type("ab\x04" "cd\n");
	KEXPECT_EQ(ioctl(p.f0, FIONREAD, ua), 0);
	KEXPECT_EQ(*uv, 5u);
	KEXPECT_EQ(ioctl(p.f0, TIOCOUTQ, ua), 0);
	KEXPECT_EQ(*uv, 0u);

	// Bad arguments: faults, values out of range, requests nobody serves.
	struct {
		unsigned int cmd;
		unsigned long arg;
		long err;
	} bad_cases[] = {
		{ TCGETS, bad, -EFAULT },	   { TCSETS, bad, -EFAULT },	  { TCSETSW, bad, -EFAULT },
		{ TCGETS2, bad, -EFAULT },	   { TCSETS2, bad, -EFAULT },	  { TCGETA, bad, -EFAULT },
		{ TCSETA, bad, -EFAULT },	   { TIOCGWINSZ, bad, -EFAULT },   { TIOCSWINSZ, bad, -EFAULT },
		{ TIOCGLCKTRMIOS, bad, -EFAULT }, { TIOCSLCKTRMIOS, bad, -EFAULT }, { FIONREAD, bad, -EFAULT },
		{ TIOCOUTQ, bad, -EFAULT },	   { TIOCGETD, bad, -EFAULT },	   { TIOCSETD, bad, -EFAULT },
		{ TIOCSTI, bad, -EFAULT },	   { TIOCGDEV, bad, -EFAULT },	   { TIOCGSOFTCAR, bad, -EFAULT },
		{ TIOCSSOFTCAR, bad, -EFAULT },   { TCXONC, 4, -EINVAL },	   { TCFLSH, 3, -EINVAL },
		{ TCGETX, ua, -ENOTTY },	   { 0x54ff, ua, -ENOTTY },	   { TIOCMGET, ua, -ENOTTY },
		{ TIOCGSERIAL, ua, -ENOTTY },	   { TIOCGICOUNT, ua, -ENOTTY },
	};
	struct ktermios now = p.t0->termios;
	for (auto &c : bad_cases) {
		long got = ioctl(p.f0, c.cmd, c.arg);
		KEXPECT_EQ(got, c.err);
		if (got != c.err)
			pr_info("request %x gave %ld\n", c.cmd, got);
	}
	KEXPECT_EQ(memcmp(&now, &p.t0->termios, sizeof(now)), 0);
	*(int *)u.alias(ua) = 31;
	KEXPECT_EQ(ioctl(p.f0, TIOCSETD, ua), -EINVAL);
}

KTEST(n_tty, poll_and_typed_bytes)
{
	pair p;
	KASSERT_TRUE(p.open());
	user_pages u;
	KASSERT_TRUE(u.map(0x1));
	const unsigned long ua = user_pages::base;

	// A canonical reader is ready only for a whole line.
	__poll_t m = p.f0->f_op->poll(p.f0, nullptr);
	KEXPECT_EQ(m & (EPOLLIN | EPOLLOUT), EPOLLOUT);
	p.type("par");
	KEXPECT_FALSE(p.f0->f_op->poll(p.f0, nullptr) & EPOLLIN);
	// TIOCSTI: root types into a terminal as if at its keyboard.
	*(char *)u.alias(ua) = '\n';
	KEXPECT_EQ(ioctl(p.f0, TIOCSTI, ua), 0);
	KEXPECT_TRUE(p.f0->f_op->poll(p.f0, nullptr) & EPOLLIN);
	static expect_text got;
	got.n = p.take(p.f0, got.buf, sizeof(got.buf));
	KEXPECT_TRUE(got.is("par\n", 4));

	// Non-canonical with VTIME 0: ready at VMIN bytes.
	struct ktermios t = p.t0->termios;
	t.c_lflag &= ~ICANON;
	t.c_cc[VMIN] = 3;
	t.c_cc[VTIME] = 0;
	KEXPECT_EQ(tty_set_termios(p.t0, &t), 0);
	p.type("ab");
	KEXPECT_FALSE(p.f0->f_op->poll(p.f0, nullptr) & EPOLLIN);
	p.type("c");
	KEXPECT_TRUE(p.f0->f_op->poll(p.f0, nullptr) & EPOLLIN);

	// A hung-up line: end of file, writes fail, everything ready.
	tty_vhangup(p.t0);
	loff_t pos = 0;
	KEXPECT_EQ(kernel_read(p.f0, got.buf, 10, &pos), 0);
	KEXPECT_EQ(kernel_write(p.f0, "x", 1, &pos), -EIO);
	KEXPECT_EQ(p.f0->f_op->poll(p.f0, nullptr), (__poll_t)0x15D);
	KEXPECT_EQ(ioctl(p.f0, TIOCSPGRP, ua), -ENOTTY);
	KEXPECT_EQ(ioctl(p.f0, TCGETS, ua), -EIO);
}
