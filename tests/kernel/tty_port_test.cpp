// Tty ports on a test port over the ttyNM0 tty (open, carrier wait,
// close, hangup), and the start-up registrations of /dev/tty and
// /dev/console.
#include "ktest.h"
#include "ktest_ttynm.h"
#include "ktest_tick.h"
#include "drivers/tty/tty.h"
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/stat.h>
#include <telvo/device.h>
#include <telvo/init_syscalls.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/delay.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/bitops.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

// A port whose hardware hooks count their calls.
struct test_port {
	struct tty_port port;
	int activates, shutdowns, raises, lowers;
	int activate_error;
	bool carrier;
};

struct test_port *tp_of(struct tty_port *port)
{
	return container_of(port, struct test_port, port);
}

int tp_carrier(struct tty_port *port)
{
	return tp_of(port)->carrier;
}

void tp_dtr_rts(struct tty_port *port, bool on)
{
	if (on)
		tp_of(port)->raises++;
	else
		tp_of(port)->lowers++;
}

void tp_shutdown(struct tty_port *port)
{
	tp_of(port)->shutdowns++;
}

int tp_activate(struct tty_port *port, struct tty_struct *tty)
{
	tp_of(port)->activates++;
	return tp_of(port)->activate_error;
}

constinit const struct tty_port_operations tp_ops = {
	.carrier_raised = tp_carrier,
	.dtr_rts = tp_dtr_rts,
	.shutdown = tp_shutdown,
	.activate = tp_activate,
};

void tp_init(struct test_port *t)
{
	memset(t, 0, sizeof(*t));
	tty_port_init(&t->port);
	t->port.ops = &tp_ops;
}

// The ttyNM0 file and tty the port is opened for; settings restored at the end.
struct line {
	struct file *f;
	struct tty_struct *tty;
	tcflag_t cflag;

	bool open()
	{
		ttynm_reset();
		f = ttynm_open(0, O_RDWR);
		if (IS_ERR(f))
			return false;
		tty = ttynm_tty(f);
		cflag = tty->termios.c_cflag;
		return true;
	}
	void close()
	{
		tty->termios.c_cflag = cflag;
		clear_bit(TTY_IO_ERROR, &tty->flags);
		__fput_sync(f);
		flush_workqueue(system_wq);
	}
};

KTEST(tty_port, open_and_close_table)
{
	struct Case {
		const char *what;
		bool nonblock, clocal, carrier, baud, console;
		int activate_error;
		int ret, raises, count;
	} const cases[] = {
		{ "O_NONBLOCK raises DTR/RTS with a speed", true, false, false, true, false, 0, 0, 1, 1 },
		{ "O_NONBLOCK leaves them low at speed 0", true, false, false, false, false, 0, 0, 0, 1 },
		{ "CLOCAL skips the carrier", false, true, false, true, false, 0, 0, 1, 1 },
		{ "carrier present", false, false, true, true, false, 0, 0, 1, 1 },
		{ "failing activate", false, false, true, true, false, -EIO, -EIO, 0, 1 },
		{ "console port", true, false, true, true, true, 0, 0, 1, 1 },
	};
	struct line l;

	KASSERT_TRUE(l.open());
	for (const auto &c : cases) {
		struct test_port t;

		tp_init(&t);
		t.carrier = c.carrier;
		t.activate_error = c.activate_error;
		t.port.console = c.console;
		l.tty->termios.c_cflag = (l.cflag & ~(CBAUD | CLOCAL)) | (c.baud ? B38400 : 0) |
					 (c.clocal ? CLOCAL : 0);
		if (c.nonblock)
			l.f->f_flags |= O_NONBLOCK;
		else
			l.f->f_flags &= ~O_NONBLOCK;

		tty_lock(l.tty);
		int ret = tty_port_open(&t.port, l.tty, l.f);
		tty_unlock(l.tty);
		printk(KERN_INFO "ktest: %s\n", c.what);
		KEXPECT_EQ(ret, c.ret);
		KEXPECT_EQ(t.raises, c.raises);
		KEXPECT_EQ(t.port.count, c.count);
		KEXPECT_EQ(t.activates, 1);
		KEXPECT_EQ(tty_port_initialized(&t.port), c.activate_error == 0);
		KEXPECT_EQ(tty_port_active(&t.port), c.ret == 0);
		if (ret) {
			tty_port_tty_set(&t.port, nullptr);
			tty_port_destroy(&t.port);
			continue;
		}

		// The last close: a console stays up and unmarked.
		l.tty->termios.c_cflag |= HUPCL;
		tty_port_close(&t.port, l.tty, l.f);
		KEXPECT_EQ(t.port.count, 0);
		KEXPECT_FALSE(tty_port_active(&t.port));
		KEXPECT_EQ(tty_port_initialized(&t.port), c.console);
		KEXPECT_EQ(t.shutdowns, c.console ? 0 : 1);
		KEXPECT_EQ(t.lowers, c.console ? 0 : 1);
		KEXPECT_EQ(test_bit(TTY_IO_ERROR, &l.tty->flags), !c.console);
		KEXPECT_EQ(tty_port_tty_get(&t.port), nullptr);
		clear_bit(TTY_IO_ERROR, &l.tty->flags);
		tty_port_destroy(&t.port);
	}
	l.close();
}

struct waiter {
	struct test_port *t;
	struct line *l;
	struct completion done;
	int ret;
};

int open_waiter(void *data)
{
	auto *w = static_cast<struct waiter *>(data);

	tty_lock(w->l->tty);
	w->ret = tty_port_open(&w->t->port, w->l->tty, w->l->f);
	tty_unlock(w->l->tty);
	complete(&w->done);
	return 0;
}

// Waits until the opener sleeps in the carrier wait.
bool wait_blocked(struct tty_port *port)
{
	for (int i = 0; i < 2000; i++) {
		if (READ_ONCE(port->blocked_open) == 1)
			return true;
		msleep(5);
	}
	return false;
}

KTEST(tty_port, carrier_wait_is_uncounted_and_ends_on_carrier_or_hangup)
{
	if (!ktest_tick_runs()) {
		printk(KERN_INFO "ktest: no tick, skipped\n");
		return;
	}
	// 0: carrier comes; 1: hangup; 2: hangup with the -EAGAIN flag.
	const int want[] = { 0, -ERESTARTSYS, -EAGAIN };
	struct line l;

	KASSERT_TRUE(l.open());
	l.f->f_flags &= ~O_NONBLOCK;
	l.tty->termios.c_cflag &= ~CLOCAL;
	for (int mode = 0; mode < 3; mode++) {
		struct test_port t;
		struct waiter w = { &t, &l, {}, 1 };

		tp_init(&t);
		if (mode == 2)
			t.port.flags |= 1UL << ASYNCB_HUP_NOTIFY;
		init_completion(&w.done);
		struct task_struct *k = kthread_run(open_waiter, &w, "ktest-port");
		KASSERT_TRUE(!IS_ERR(k));
		KASSERT_TRUE(wait_blocked(&t.port));
		// The sleeping opener is not counted.
		KEXPECT_EQ(t.port.count, 0);
		if (mode == 0) {
			WRITE_ONCE(t.carrier, true);
			wake_up_interruptible(&t.port.open_wait);
		} else {
			tty_port_hangup(&t.port);
		}
		wait_for_completion(&w.done);
		KEXPECT_EQ(w.ret, want[mode]);
		KEXPECT_EQ(t.port.blocked_open, 0);
		KEXPECT_EQ(t.port.count, 1);
		KEXPECT_EQ(tty_port_active(&t.port), mode == 0);
		tty_port_tty_set(&t.port, nullptr);
		tty_port_destroy(&t.port);
		clear_bit(TTY_IO_ERROR, &l.tty->flags);
	}
	l.close();
}

KTEST(tty_start, tty_and_console_devices)
{
	struct device *dev;
	umode_t mode = 0600;

	// Both numbers reach the tty core through the device-number map: a
	// kernel thread has no controlling terminal, the console opens.
	KASSERT_EQ(init_mknod("/ktest/dev-tty", S_IFCHR | 0666, new_encode_dev(MKDEV(5, 0))), 0);
	KASSERT_EQ(init_mknod("/ktest/dev-console", S_IFCHR | 0600, new_encode_dev(MKDEV(5, 1))), 0);
	struct file *f = filp_open("/ktest/dev-tty", O_RDWR, 0);
	KEXPECT_EQ(PTR_ERR(f), -ENXIO);
	f = filp_open("/ktest/dev-console", O_WRONLY | O_NOCTTY, 0);
	KEXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (!IS_ERR(f))
		__fput_sync(f);
	KEXPECT_EQ(init_unlink("/ktest/dev-tty"), 0);
	KEXPECT_EQ(init_unlink("/ktest/dev-console"), 0);

	// The nodes: "tty" world-writable, "console" kept as consdev.
	dev_t tty_dev = MKDEV(5, 0);
	dev = class_find_device(tty_class, nullptr, &tty_dev,
				[](struct device *d, const void *data) -> int { return d->devt == *(const dev_t *)data; });
	KASSERT_TRUE(dev != nullptr);
	KEXPECT_STREQ(dev_name(dev), "tty");
	KASSERT_TRUE(tty_class->devnode != nullptr);
	tty_class->devnode(dev, &mode);
	KEXPECT_EQ(mode, 0666);
	put_device(dev);
	KASSERT_TRUE(consdev != nullptr);
	KEXPECT_STREQ(dev_name(consdev), "console");
	KEXPECT_EQ(consdev->devt, MKDEV(5, 1));
}

} // namespace
