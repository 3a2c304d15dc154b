// The serial core on the ttyFK fake UART: ports and their registration,
// the transmit ring, line settings, modem lines, serial info, the /proc
// listing, and the helpers drivers and early consoles use.
#include "ktest.h"
#include "ktest_ttyfk.h"
#include "ktest_tick.h"
#include <telvo/serial_core.h>
#include <telvo/of_fdt.h>
#include <telvo/tty_flip.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/device.h>
#include <telvo/sysfs.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/seq_file.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/workqueue.h>
#include <telvo/bitops.h>
#include <telvo/printk.h>
#include <telvo/test_hooks.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <initializer_list>

#define NEEDS_TICK()                                                     \
	do {                                                             \
		if (!ktest_tick_runs()) {                                \
			printk(KERN_INFO "ktest: no tick, skipped\n"); \
			return;                                          \
		}                                                        \
	} while (0)

static int serial_fail_allocs;

extern "C" bool ktest_serial_fail_alloc(void)
{
	if (serial_fail_allocs <= 0)
		return false;
	return --serial_fail_allocs == 0;
}

namespace {

template <typename F> void without_caps(std::initializer_list<int> drop, F fn)
{
	struct cred *c = prepare_creds();
	for (int cap : drop)
		cap_lower(&c->cap_effective, cap);
	const struct cred *old = override_creds(c);
	fn();
	revert_creds(old);
	put_cred(c);
}

// An open line 1 of ttyFK on a clean model.
struct fk_line {
	struct file *f = nullptr;
	struct tty_struct *tty = nullptr;

	bool open()
	{
		ttyfk_reset();
		f = filp_open("/ktest/ttyFK1", O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
		if (IS_ERR(f)) {
			f = nullptr;
			return false;
		}
		tty = file_tty(f);
		return true;
	}
	~fk_line()
	{
		if (f)
			__fput_sync(f);
		flush_workqueue(system_wq);
		ttyfk_port.hw_stopped = 0;
	}
	struct uart_state *state() const { return ttyfk_port.state; }
	int set_termios(tcflag_t cflag)
	{
		struct ktermios t = tty->termios;
		t.c_cflag = cflag;
		t.c_ispeed = t.c_ospeed = 0;
		return tty_set_termios(tty, &t);
	}
};

// A private driver for registration cases, two lines, free major.
struct fk_driver {
	struct uart_driver drv = {};
	bool ok = false;

	explicit fk_driver(const char *name)
	{
		drv.driver_name = name;
		drv.dev_name = name;
		drv.nr = 2;
		ok = uart_register_driver(&drv) == 0;
	}
	~fk_driver()
	{
		if (ok)
			uart_unregister_driver(&drv);
	}
};

} // namespace

KTEST(serial, register_driver_fills_the_terminal_driver)
{
	struct tty_driver *d = ttyfk_driver.tty_driver;

	KASSERT_TRUE(d != nullptr);
	KEXPECT_EQ(d->flags & (TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV),
		   (unsigned long)(TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV));
	KEXPECT_EQ(d->type, TTY_DRIVER_TYPE_SERIAL);
	KEXPECT_EQ(d->subtype, 1);
	KEXPECT_EQ(d->init_termios.c_cflag, 0xCBDu);
	KEXPECT_EQ(d->init_termios.c_ispeed, 9600u);
	KEXPECT_EQ(d->init_termios.c_ospeed, 9600u);
	KEXPECT_STREQ(ttyfk_port.name, "ttyFK1");
	KEXPECT_EQ(ttyfk_port.minor, 1u);
	KEXPECT_TRUE(ttyfk_driver.state[0].uart_port == nullptr);
	KEXPECT_TRUE(ttyfk_driver.state[1].uart_port == &ttyfk_port);
	KEXPECT_EQ(atomic_read(&ttyfk_driver.state[1].refcount), 1);
}

// Refusals, the silent attach of an address-less port, the announcement
// with its extra-bauds line, and an allocation failure after the attach.
KTEST(serial, add_one_port_rules)
{
	fk_driver fd("ttyFKt");
	KASSERT_TRUE(fd.ok);
	struct uart_port *p = (struct uart_port *)kzalloc(sizeof(*p), GFP_KERNEL);
	struct uart_port *q = (struct uart_port *)kzalloc(sizeof(*q), GFP_KERNEL);
	KASSERT_TRUE(p && q);

	ttyfk_init_port(p, 2);
	KEXPECT_EQ(uart_add_one_port(&fd.drv, p), -EINVAL);

	// No address at all: attached, not configured, not announced.
	ttyfk_init_port(p, 0);
	p->mapbase = 0;
	int announced = ktest_log_count("ttyFKt0 at");
	ttyfk_reset();
	KEXPECT_EQ(uart_add_one_port(&fd.drv, p), 0);
	KEXPECT_EQ(ktest_log_count("ttyFKt0 at"), announced);
	KEXPECT_EQ(ttyfk.calls[FK_SET_MCTRL], 0u);
	KEXPECT_TRUE(fd.drv.state[0].uart_port == p);

	// The line is taken: the first port stays.
	ttyfk_init_port(q, 0);
	KEXPECT_EQ(uart_add_one_port(&fd.drv, q), -EINVAL);
	KEXPECT_TRUE(fd.drv.state[0].uart_port == p);
	KEXPECT_EQ(uart_remove_one_port(&fd.drv, p), 0);
	KEXPECT_TRUE(fd.drv.state[0].uart_port == nullptr);
	KEXPECT_EQ(uart_remove_one_port(&fd.drv, p), -EINVAL);

	// A found port is announced, powered on, then off (not a console).
	ttyfk_init_port(q, 1);
	q->flags |= UPF_EXTRA_BAUDS | UPF_CONFIG_ON_ADD | UPF_KEEP_TYPE | UPF_PROBE_IRQ;
	ttyfk_reset();
	int extra = ktest_log_count("ttyFKt1 extra baud rates supported: 230400, 460800");
	int line = ktest_log_count("ttyFKt1 at MMIO 0x1c0f0000 (irq = 0, base_baud = 115200) is a FK");
	KEXPECT_EQ(uart_add_one_port(&fd.drv, q), 0);
	// The extra-bauds line has no line end: the next message completes it.
	printk(KERN_INFO "ktest: serial log mark\n");
	KEXPECT_EQ(ktest_log_count("ttyFKt1 at MMIO 0x1c0f0000 (irq = 0, base_baud = 115200) is a FK"), line + 1);
	KEXPECT_EQ(ktest_log_count("ttyFKt1 extra baud rates supported: 230400, 460800"), extra + 1);
	KEXPECT_EQ(ttyfk.last_config_flags, (unsigned int)UART_CONFIG_IRQ);
	KEXPECT_EQ(fd.drv.state[1].pm_state, UART_PM_STATE_OFF);
	KEXPECT_EQ(ttyfk.calls[FK_PM], 2u);
	KEXPECT_EQ(uart_remove_one_port(&fd.drv, q), 0);

	// Allocation failures after the attach leave the line empty.
	for (int nth : { 1, 2 }) {
		ttyfk_init_port(p, 0);
		serial_fail_allocs = nth;
		KEXPECT_EQ(uart_add_one_port(&fd.drv, p), -ENOMEM);
		serial_fail_allocs = 0;
		KEXPECT_TRUE(fd.drv.state[0].uart_port == nullptr);
		KEXPECT_EQ(atomic_read(&fd.drv.state[0].refcount), 0);
		KEXPECT_TRUE(p->name == nullptr);
	}
	// And the line takes a port afterwards.
	KEXPECT_EQ(uart_add_one_port(&fd.drv, p), 0);
	KEXPECT_EQ(uart_remove_one_port(&fd.drv, p), 0);
	kfree(p);
	kfree(q);
}

namespace {
struct remove_job {
	struct fk_driver *fd;
	struct uart_port *port;
	struct completion done;
	int result;
};

int remove_fn(void *data)
{
	auto *j = static_cast<struct remove_job *>(data);
	j->result = uart_remove_one_port(&j->fd->drv, j->port);
	complete(&j->done);
	return 0;
}
} // namespace

KTEST(serial, removal_waits_for_port_references)
{
	NEEDS_TICK();
	fk_driver fd("ttyFKr");
	KASSERT_TRUE(fd.ok);
	struct uart_port *p = (struct uart_port *)kzalloc(sizeof(*p), GFP_KERNEL);
	KASSERT_TRUE(p != nullptr);
	ttyfk_init_port(p, 1);
	KASSERT_EQ(uart_add_one_port(&fd.drv, p), 0);

	// A writer's reference, as the lock-free operations take it.
	struct uart_state *state = &fd.drv.state[1];
	KASSERT_TRUE(atomic_inc_not_zero(&state->refcount));

	struct remove_job j = { &fd, p, {}, 1 };
	init_completion(&j.done);
	struct task_struct *t = ktest_thread_run_held(remove_fn, &j, "fk-remove");
	KASSERT_TRUE(!IS_ERR(t));
	msleep(50);
	KEXPECT_FALSE(completion_done(&j.done));
	KEXPECT_TRUE(state->uart_port == p);

	if (atomic_dec_and_test(&state->refcount))
		wake_up(&state->remove_wait);
	wait_for_completion(&j.done);
	put_task_struct(t);
	KEXPECT_EQ(j.result, 0);
	KEXPECT_TRUE(state->uart_port == nullptr);
	kfree(p);
}

// 5000 bytes store 4095; put_char then has no room; a wrapped write is
// stored in two pieces and both go out in order.
KTEST(serial, transmit_ring)
{
	fk_line l;
	KASSERT_TRUE(l.open());
	const struct tty_operations *ops = l.tty->ops;
	static u8 buf[5000];

	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (u8)(i * 7 + 1);
	KEXPECT_EQ(ops->write_room(l.tty), 4095u);
	KEXPECT_EQ(ops->chars_in_buffer(l.tty), 0u);

	ttyfk_port.hw_stopped = 1;
	KEXPECT_EQ(ops->write(l.tty, buf, 5000), 4095);
	KEXPECT_EQ(ops->put_char(l.tty, 'x'), 0);
	KEXPECT_EQ(ops->write_room(l.tty), 0u);
	KEXPECT_EQ(ttyfk.nsent, 0u);

	ttyfk_port.hw_stopped = 0;
	ops->flush_chars(l.tty);
	KEXPECT_EQ(ttyfk.nsent, 4095u);
	KEXPECT_EQ(memcmp(ttyfk.sent, buf, 4095), 0);

	// head and tail now sit at 4095: the next write wraps.
	KEXPECT_EQ(l.state()->xmit.head, 4095);
	ttyfk.nsent = 0;
	ttyfk_port.hw_stopped = 1;
	KEXPECT_EQ(ops->write(l.tty, buf, 10), 10);
	KEXPECT_EQ(l.state()->xmit.head, 9);
	ttyfk_port.hw_stopped = 0;
	ops->flush_chars(l.tty);
	KEXPECT_EQ(ttyfk.nsent, 10u);
	KEXPECT_EQ(memcmp(ttyfk.sent, buf, 10), 0);
}

KTEST(serial, type_none_open_succeeds_with_io_error)
{
	ttyfk_port.type = PORT_TYPE_NONE;
	{
		fk_line l;
		KEXPECT_TRUE(l.open());
		if (l.tty) {
			KEXPECT_TRUE(test_bit(TTY_IO_ERROR, &l.tty->flags));
			KEXPECT_EQ(l.tty->ops->tiocmget(l.tty), -EIO);
			KEXPECT_EQ(ttyfk.calls[FK_STARTUP], 0u);
		}
	}
	ttyfk_port.type = TTYFK_TYPE;
}

// Going to B0 drops DTR and RTS; leaving it with CRTSCTS while throttled
// raises DTR only.
KTEST(serial, b0_and_back)
{
	fk_line l;
	KASSERT_TRUE(l.open());
	KASSERT_EQ(l.set_termios(B9600 | CS8 | CREAD | CLOCAL), 0);
	uart_set_mctrl(&ttyfk_port, TIOCM_DTR | TIOCM_RTS);
	KEXPECT_EQ(ttyfk_port.mctrl & (TIOCM_DTR | TIOCM_RTS), (unsigned)(TIOCM_DTR | TIOCM_RTS));

	KASSERT_EQ(l.set_termios(B0 | CS8 | CREAD | CLOCAL), 0);
	KEXPECT_EQ(ttyfk_port.mctrl & (TIOCM_DTR | TIOCM_RTS), 0u);
	KEXPECT_EQ(ttyfk.mctrl_out & (TIOCM_DTR | TIOCM_RTS), 0u);

	set_bit(TTY_THROTTLED, &l.tty->flags);
	KASSERT_EQ(l.set_termios(B9600 | CS8 | CREAD | CLOCAL | CRTSCTS), 0);
	clear_bit(TTY_THROTTLED, &l.tty->flags);
	KEXPECT_EQ(ttyfk_port.mctrl & (TIOCM_DTR | TIOCM_RTS), (unsigned)TIOCM_DTR);
	KEXPECT_TRUE(ttyfk_port.status & UPSTAT_CTS_FLOW);
	KEXPECT_EQ(ttyfk.last_cflag & CBAUD, (tcflag_t)B9600);
	// set_termios ran without the port lock.
	KEXPECT_EQ(ttyfk.locked[FK_SET_TERMIOS], 0u);
	KEXPECT_EQ(ttyfk.locked[FK_SET_MCTRL], ttyfk.calls[FK_SET_MCTRL]);
}

KTEST(serial, carrier_loss_hangs_up_only_without_clocal)
{
	static const struct {
		tcflag_t cflag;
		bool hangup;
	} cases[] = {
		{ B9600 | CS8 | CREAD | CLOCAL, false },
		{ B9600 | CS8 | CREAD, true },
	};
	for (const auto &c : cases) {
		fk_line l;
		KASSERT_TRUE(l.open());
		KASSERT_EQ(l.set_termios(c.cflag), 0);
		unsigned int dcd = ttyfk_port.icount.dcd;
		ttyfk_set_msr(TIOCM_CAR, false);
		flush_work(&l.tty->hangup_work);
		KEXPECT_EQ(ttyfk_port.icount.dcd, dcd + 1);
		KEXPECT_EQ(tty_hung_up_p(l.f) != 0, c.hangup);
		ttyfk_set_msr(TIOCM_CAR, true);
	}
}

// With SysRq off the character after a break is plain data.
KTEST(serial, break_then_character_is_data)
{
	fk_line l;
	KASSERT_TRUE(l.open());
	unsigned long flags;

	spin_lock_irqsave(&ttyfk_port.lock, flags);
	ttyfk_port.has_sysrq = 1;
	KEXPECT_FALSE(uart_handle_break(&ttyfk_port)); // not the console's port
	KEXPECT_FALSE(uart_handle_sysrq_char(&ttyfk_port, 'h'));
	KEXPECT_FALSE(uart_prepare_sysrq_char(&ttyfk_port, 'h'));
	ttyfk_port.has_sysrq = 0;
	spin_unlock_irqrestore(&ttyfk_port.lock, flags);
}

// 9600 8N1 with a 16-byte FIFO that never drains: the wait gives up after
// twice (16 frames + 20 ms).
KTEST(serial, wait_until_sent_gives_up_on_a_stuck_fifo)
{
	NEEDS_TICK();
	fk_line l;
	KASSERT_TRUE(l.open());
	KASSERT_EQ(l.set_termios(B9600 | CS8 | CREAD | CLOCAL), 0);
	KEXPECT_EQ(ttyfk_port.frame_time, 1041667u);

	ttyfk.stuck = true;
	ttyfk.fifo = 1;
	unsigned long limit = 2 * nsecs_to_jiffies(16ULL * 1041667 + 20000000);
	unsigned long start = jiffies;
	l.tty->ops->wait_until_sent(l.tty, 0);
	unsigned long took = jiffies - start;
	KEXPECT_GE(took, limit);
	// Generous: a loaded host may delay the last poll.
	KEXPECT_LT(took, limit + 5 * HZ);
	ttyfk.stuck = false;
}

KTEST(serial, modem_lines_and_counters)
{
	fk_line l;
	KASSERT_TRUE(l.open());
	const struct tty_operations *ops = l.tty->ops;

	KEXPECT_EQ(ops->tiocmset(l.tty, TIOCM_DTR | TIOCM_RTS, 0), 0);
	ttyfk.msr = TIOCM_CTS | TIOCM_RNG;
	KEXPECT_EQ(ops->tiocmget(l.tty), TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_RNG);
	KEXPECT_EQ(ops->tiocmset(l.tty, 0, TIOCM_RTS), 0);
	KEXPECT_EQ(ttyfk.mctrl_out, (unsigned)TIOCM_DTR);

	struct serial_icounter_struct ic;
	memset(&ic, 0, sizeof(ic));
	KEXPECT_EQ(ops->get_icount(l.tty, &ic), 0);
	int rx = ic.rx, dsr = ic.dsr;
	ttyfk_receive(0, 'a', TTY_NORMAL);
	ttyfk_receive(0x2, 'b', TTY_NORMAL);
	ttyfk_set_msr(TIOCM_DSR, true);
	KEXPECT_EQ(ops->get_icount(l.tty, &ic), 0);
	KEXPECT_EQ(ic.rx, rx + 2);
	KEXPECT_EQ(ic.dsr, dsr + 1);
}

// An overrun adds a 0 after the character; an ignored status drops the
// character but a simultaneous overrun is still reported.
KTEST(serial, insert_char_table)
{
	static const struct {
		unsigned int ignore, status;
		int chars; // characters that reach the flip buffer
	} cases[] = {
		{ 0, 0, 1 },
		{ 0, 0x2, 2 },
		{ 0x4, 0x4 | 0x2, 1 }, // parity ignored, overrun reported
		{ 0x4 | 0x2, 0x4 | 0x2, 0 },
		{ 0x2, 0x2, 1 },
	};
	fk_line l;
	KASSERT_TRUE(l.open());
	struct tty_port *tport = &ttyfk_port.state->port;

	for (const auto &c : cases) {
		ttyfk_port.ignore_status_mask = c.ignore;
		struct tty_buffer *tb = tport->buf.tail;
		size_t before = tb->used;
		unsigned long flags;

		spin_lock_irqsave(&ttyfk_port.lock, flags);
		uart_insert_char(&ttyfk_port, c.status, 0x2, 'z', TTY_PARITY);
		spin_unlock_irqrestore(&ttyfk_port.lock, flags);
		// A flag change may open a new buffer; count across both.
		size_t got = tport->buf.tail == tb ? tb->used - before : (tb->used - before) + tport->buf.tail->used;
		KEXPECT_EQ(got, (size_t)c.chars);
	}
	ttyfk_port.ignore_status_mask = 0;
}

KTEST(serial, proc_listing_and_uartclk_attribute)
{
	struct seq_file m;
	char *buf = (char *)kzalloc(4096, GFP_KERNEL);
	KASSERT_TRUE(buf != nullptr);
	memset(&m, 0, sizeof(m));
	m.buf = buf;
	m.size = 4096;
	m.private_data = ttyfk_driver.tty_driver;
	KEXPECT_EQ(uart_proc_show(&m, nullptr), 0);
	buf[m.count < 4096 ? m.count : 4095] = 0;

	static const char head[] = "serinfo:1.0 driver revision:\n1: uart:FK mmio:0x1C0F0000 irq:0 tx:";
	KEXPECT_EQ(strncmp(buf, head, sizeof(head) - 1), 0);
	int lines = 0;
	for (char *s = buf; *s; s++)
		lines += *s == '\n';
	KEXPECT_EQ(lines, 2);

	// "uartclk" reads the clock rounded down to a multiple of 16.
	struct device dev;
	memset(&dev, 0, sizeof(dev));
	dev_set_drvdata(&dev, &ttyfk_port.state->port);
	struct attribute *a = uart_tty_dev_attr_group()->attrs[0];
	struct device_attribute *da = container_of(a, struct device_attribute, attr);
	KEXPECT_STREQ(a->name, "uartclk");
	ttyfk_port.uartclk = 1843201;
	KEXPECT_GT(da->show(&dev, da, buf), 0);
	KEXPECT_STREQ(buf, "1843200\n");
	ttyfk_port.uartclk = 1843200;

	// "console" of a port that is not a console.
	struct attribute *ca = uart_tty_dev_attr_group()->attrs[13];
	struct device_attribute *cda = container_of(ca, struct device_attribute, attr);
	KEXPECT_STREQ(ca->name, "console");
	KEXPECT_EQ(cda->store(&dev, cda, "1", 1), -ENOENT);
	KEXPECT_EQ(cda->store(&dev, cda, "0", 1), 1);
	kfree(buf);
}

// Set-serial-info: the unprivileged and privileged rules.
KTEST(serial, set_serial_permissions)
{
	fk_line l;
	KASSERT_TRUE(l.open());
	struct serial_struct base;
	memset(&base, 0, sizeof(base));
	KASSERT_EQ(l.tty->ops->get_serial(l.tty, &base), 0);
	KEXPECT_EQ(base.baud_base, 115200);
	KEXPECT_EQ(base.line, 1);
	KEXPECT_EQ(base.type, TTYFK_TYPE);
	KEXPECT_EQ(base.xmit_fifo_size, 16);

	static const struct {
		bool admin;
		int flags_xor, custom, irq, baud_base;
		int result;
	} cases[] = {
		{ false, 1 << 13, 5, 0, 115200, 0 },
		{ false, 0, 0, 3, 115200, -EPERM },
		{ false, 1 << 14, 0, 0, 115200, -EPERM },
		{ false, 0, 0, 0, 0, -EINVAL },
		{ true, 0, 0, 0, 0, -EINVAL },
		{ true, 0, 0, 0, 9599, -EINVAL },
		{ true, 0, 0, 0, 0x10000001, -EINVAL },
		{ true, 0, 0, 0, 57600, 0 },
	};
	for (const auto &c : cases) {
		struct serial_struct ss = base;
		ss.flags ^= c.flags_xor;
		ss.custom_divisor = c.custom;
		ss.irq = c.irq;
		ss.baud_base = c.baud_base;
		int r = 1;
		if (c.admin)
			r = l.tty->ops->set_serial(l.tty, &ss);
		else
			without_caps({ CAP_SYS_ADMIN }, [&] { r = l.tty->ops->set_serial(l.tty, &ss); });
		KEXPECT_EQ(r, c.result);
		if (r == 0 && !c.admin) {
			KEXPECT_EQ((int)(ttyfk_port.flags & 0xffffffff), base.flags ^ c.flags_xor);
			KEXPECT_EQ(ttyfk_port.custom_divisor, (unsigned)c.custom);
		}
	}
	KEXPECT_EQ(ttyfk_port.uartclk, 57600u * 16);
	// Back to the start.
	base.custom_divisor = 0;
	KEXPECT_EQ(l.tty->ops->set_serial(l.tty, &base), 0);
	KEXPECT_EQ(ttyfk_port.uartclk, 1843200u);
}

// uart_set_options programs the port through the driver and keeps the
// settings in the console.
KTEST(serial, set_options_programs_the_port)
{
	struct console co;
	memset(&co, 0, sizeof(co));
	co.index = 5;
	struct uart_port cport;
	ttyfk_init_port(&cport, 0);
	ttyfk_reset();
	KEXPECT_EQ(uart_set_options(&cport, &co, 115200, 'o', 7, 'r'), 0);
	KEXPECT_EQ((unsigned)co.cflag, 0xC80u | CS7 | PARENB | PARODD | CRTSCTS | 0x1002u);
	KEXPECT_EQ(co.ispeed, 115200u);
	KEXPECT_TRUE(cport.mctrl & TIOCM_DTR);
	KEXPECT_EQ(ttyfk.calls[FK_SET_TERMIOS], 1u);
}

/* Early consoles */

namespace {
int fk_early_setup(struct earlycon_device *, const char *)
{
	return 0;
}
constinit const struct earlycon_id fk_table[] = {
	{ "fkuart", 0, "test,fk", fk_early_setup },
	{ "fkuart", 0, "", fk_early_setup },
	{ "fkdt", 0, "test,dt", fk_early_setup },
	{ "uart8250", 0, "", fk_early_setup },
};
} // namespace

KTEST(serial, earlycon_lookup_and_options)
{
	static const struct {
		const char *arg;
		int record; // index into fk_table, -1 for none
		const char *options;
	} cases[] = {
		{ "fkuart", 1, nullptr },
		{ "fkuart,mmio32,0x3f8", 1, "mmio32,0x3f8" },
		{ "fkdt", 2, nullptr },
		{ "fkuartx", -1, nullptr },
		{ "fk", -1, nullptr },
	};
	for (const auto &c : cases) {
		const char *options = "unset";
		const struct earlycon_id *m = earlycon_lookup(fk_table, fk_table + ARRAY_SIZE(fk_table), c.arg, &options);
		if (c.record < 0) {
			KEXPECT_TRUE(m == nullptr);
			continue;
		}
		KEXPECT_TRUE(m == &fk_table[c.record]);
		if (c.options)
			KEXPECT_STREQ(options, c.options);
		else
			KEXPECT_TRUE(options == nullptr);
	}

	static const struct {
		const char *text;
		int result;
		unsigned char kind;
		unsigned long long addr;
		const char *options;
	} prefixes[] = {
		{ "mmio,0x1000", 0, IOKIND_MEM8, 0x1000, nullptr },
		{ "mmio16,0x1000,9600", 0, IOKIND_MEM16, 0x1000, "9600" },
		{ "mmio32,0x3f8,115200n8", 0, IOKIND_MEM32, 0x3f8, "115200n8" },
		{ "mmio32be,4096", 0, IOKIND_MEM32BE, 4096, nullptr },
		{ "mmio32native,010", 0, IOKIND_MEM32, 8, nullptr },
		{ "io,0x3f8", 0, IOKIND_PORT, 0x3f8, nullptr },
		{ "0x3f8", 0, IOKIND_MEM8, 0x3f8, nullptr },
		{ "pci,0x3f8", -EINVAL, 0, 0, nullptr },
	};
	for (const auto &c : prefixes) {
		char text[32];
		unsigned char kind = 0xff;
		resource_size_t addr = 0;
		char *options = nullptr;
		(void)strscpy(text, c.text, sizeof(text));
		KEXPECT_EQ(uart_parse_earlycon(text, &kind, &addr, &options), c.result);
		if (c.result)
			continue;
		KEXPECT_EQ(kind, c.kind);
		KEXPECT_EQ((unsigned long long)addr, c.addr);
		if (c.options)
			KEXPECT_STREQ(options, c.options);
		else
			KEXPECT_TRUE(options == nullptr);
	}

	// The address options fill the device; the text keeps 15 characters.
	struct console con;
	struct earlycon_device dev;
	memset(&con, 0, sizeof(con));
	memset(&dev, 0, sizeof(dev));
	dev.con = &con;
	char opts[] = "mmio32,0x3f8,115200n8-and-more-text";
	char *o = opts;
	KEXPECT_EQ(earlycon_parse_options(&dev, &o), 0);
	KEXPECT_TRUE(o == nullptr);
	KEXPECT_EQ(dev.port.regshift, 2);
	KEXPECT_EQ((unsigned long)dev.port.mapbase, 0x3f8ul);
	KEXPECT_EQ(dev.baud, 115200u);
	KEXPECT_STREQ(dev.options, "115200n8-and-mo");
	char bad[] = "nonsense";
	o = bad;
	KEXPECT_EQ(earlycon_parse_options(&dev, &o), -EINVAL);

	earlycon_init_name(&dev, "uart8250");
	KEXPECT_STREQ(con.name, "uart");
	KEXPECT_EQ(con.index, 8250);
	KEXPECT_TRUE(con.data == &dev);

	// Names no record: nothing is set up, whether or not one runs.
	char unknown[] = "no-such-uart";
	int r = setup_earlycon(unknown);
	KEXPECT_TRUE(r == -EALREADY || r == -ENOENT);
	char empty[] = "";
	KEXPECT_EQ(setup_earlycon(empty), -EINVAL);
}

namespace {
struct miwait_job {
	struct tty_struct *tty;
	unsigned long mask;
	struct completion started, done;
	int result;
};

int miwait_fn(void *data)
{
	auto *j = static_cast<struct miwait_job *>(data);
	complete(&j->started);
	j->result = j->tty->ops->ioctl(j->tty, TIOCMIWAIT, j->mask);
	complete(&j->done);
	return 0;
}
} // namespace

// TIOCMIWAIT sleeps until a selected modem line changes: a DSR change
// does not end a wait for carrier, a carrier change does.
KTEST(serial, tiocmiwait_woken_by_carrier)
{
	NEEDS_TICK();
	fk_line l;
	KASSERT_TRUE(l.open());
	KASSERT_EQ(l.set_termios(B9600 | CS8 | CREAD | CLOCAL), 0);

	struct miwait_job j;
	j.tty = l.tty;
	j.mask = TIOCM_CD;
	j.result = 1;
	init_completion(&j.started);
	init_completion(&j.done);
	struct task_struct *t = ktest_thread_run_held(miwait_fn, &j, "fk-miwait");
	KASSERT_TRUE(!IS_ERR(t));
	wait_for_completion(&j.started);
	msleep(20);
	ttyfk_set_msr(TIOCM_DSR, false);
	msleep(20);
	KEXPECT_FALSE(completion_done(&j.done));
	KEXPECT_GT(ttyfk.calls[FK_ENABLE_MS], 0u);

	ttyfk_set_msr(TIOCM_CAR, false);
	wait_for_completion(&j.done);
	put_task_struct(t);
	KEXPECT_EQ(j.result, 0);
	ttyfk_set_msr(TIOCM_CAR, true);
	ttyfk_set_msr(TIOCM_DSR, true);
}

// System sleep of an open line whose transmitter never drains: four
// checks, the drain message once, shut down; resume starts it again.
KTEST(serial, suspend_and_resume_an_open_line)
{
	NEEDS_TICK();
	fk_line l;
	KASSERT_TRUE(l.open());
	ttyfk.stuck = true;
	ttyfk.fifo = 1;
	int logged = ktest_log_count("ttyFK1: Unable to drain transmitter");
	unsigned long start = jiffies;
	KEXPECT_EQ(uart_suspend_port(&ttyfk_driver, &ttyfk_port), 0);
	KEXPECT_GE(jiffies - start, msecs_to_jiffies(30));
	KEXPECT_EQ(ktest_log_count("ttyFK1: Unable to drain transmitter"), logged + 1);
	KEXPECT_EQ(ttyfk.calls[FK_TX_EMPTY], 4u);
	KEXPECT_EQ(ttyfk.calls[FK_SHUTDOWN], 1u);
	KEXPECT_EQ(ttyfk_port.suspended, 1);
	KEXPECT_EQ(l.state()->pm_state, UART_PM_STATE_OFF);

	ttyfk.stuck = false;
	unsigned int startups = ttyfk.calls[FK_STARTUP];
	KEXPECT_EQ(uart_resume_port(&ttyfk_driver, &ttyfk_port), 0);
	KEXPECT_EQ(ttyfk.calls[FK_STARTUP], startups + 1);
	KEXPECT_EQ(ttyfk_port.suspended, 0);
	KEXPECT_TRUE(test_bit(TTY_PORT_INITIALIZED, &l.state()->port.iflags));
	KEXPECT_EQ(l.state()->pm_state, UART_PM_STATE_ON);
}
