// The "ttyNM" null-modem test driver (see ktest_ttynm.h).
#include "ktest_ttynm.h"
#include <telvo/tty_flip.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/init.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

constinit struct ttynm_line ttynm_lines[TTYNM_LINES];
constinit struct tty_driver *ttynm_driver;

namespace {

struct ttynm_line *line_of(struct tty_struct *tty)
{
	return &ttynm_lines[tty->index];
}

struct tty_port *peer_port(struct tty_struct *tty)
{
	return &ttynm_lines[tty->index ^ 1].port;
}

int ttynm_install(struct tty_driver *driver, struct tty_struct *tty)
{
	int ret;

	// A test that unlinks the port sees the core refuse the open.
	if (!driver->ports[tty->index])
		return tty_standard_install(driver, tty);
	ret = tty_port_install(driver->ports[tty->index], driver, tty);
	if (!ret && tty->index == 1) {
		tty->termios.c_iflag = 0;
		tty->termios.c_oflag = 0;
		tty->termios.c_lflag = 0;
	}
	return ret;
}

int ttynm_open(struct tty_struct *tty, struct file *filp)
{
	struct ttynm_line *l = line_of(tty);

	atomic_inc(&l->opens);
	l->last_open_flags = filp ? filp->f_flags : 0;
	tty_port_tty_set(&l->port, tty);
	if (l->open_error)
		return l->open_error;
	if (l->restartsys_once) {
		l->restartsys_once = false;
		return -ERESTARTSYS;
	}
	return 0;
}

void ttynm_close(struct tty_struct *tty, struct file *filp)
{
	atomic_inc(&line_of(tty)->closes);
	if (tty->count <= 1)
		tty_port_tty_set(&line_of(tty)->port, nullptr);
}

void ttynm_hangup(struct tty_struct *tty)
{
	atomic_inc(&line_of(tty)->hangups);
	tty_port_tty_set(&line_of(tty)->port, nullptr);
}

void ttynm_shutdown(struct tty_struct *tty)
{
	atomic_inc(&line_of(tty)->shutdowns);
}

void ttynm_cleanup(struct tty_struct *tty)
{
	atomic_inc(&line_of(tty)->cleanups);
}

int ttynm_write(struct tty_struct *tty, const u8 *buf, int count)
{
	return (int)tty_insert_flip_string_and_push_buffer(peer_port(tty), buf, (size_t)count);
}

unsigned int ttynm_write_room(struct tty_struct *tty)
{
	return tty_buffer_space_avail(peer_port(tty));
}

// A line without hardware: every setting, speeds included, is taken.
void ttynm_set_termios(struct tty_struct *tty, const struct ktermios *old)
{
}

void ttynm_set_ldisc(struct tty_struct *tty)
{
	atomic_inc(&line_of(tty)->set_ldiscs);
}

int ttynm_carrier_raised(struct tty_port *port)
{
	return container_of(port, struct ttynm_line, port)->carrier;
}

constinit const struct tty_operations ttynm_ops = {
	.install = ttynm_install,
	.open = ttynm_open,
	.close = ttynm_close,
	.shutdown = ttynm_shutdown,
	.cleanup = ttynm_cleanup,
	.write = ttynm_write,
	.write_room = ttynm_write_room,
	.set_termios = ttynm_set_termios,
	.hangup = ttynm_hangup,
	.set_ldisc = ttynm_set_ldisc,
};

constinit const struct tty_port_operations ttynm_port_ops = {
	.carrier_raised = ttynm_carrier_raised,
};

int __init ttynm_init(void)
{
	struct tty_driver *d = tty_alloc_driver(TTYNM_LINES, TTY_DRIVER_REAL_RAW);

	BUG_ON(IS_ERR(d));
	d->driver_name = "ttynm";
	d->name = "ttyNM";
	d->major = TTYNM_MAJOR;
	d->minor_start = 0;
	d->type = TTY_DRIVER_TYPE_SERIAL;
	d->init_termios = tty_std_termios;
	tty_set_operations(d, &ttynm_ops);
	for (int i = 0; i < TTYNM_LINES; i++) {
		tty_port_init(&ttynm_lines[i].port);
		ttynm_lines[i].port.ops = &ttynm_port_ops;
		ttynm_lines[i].carrier = true;
		tty_port_link_device(&ttynm_lines[i].port, d, i);
	}
	BUG_ON(tty_register_driver(d));
	ttynm_driver = d;
	return 0;
}

} // namespace

late_initcall(ttynm_init);

void ttynm_reset(void)
{
	for (auto &l : ttynm_lines) {
		atomic_set(&l.opens, 0);
		atomic_set(&l.closes, 0);
		atomic_set(&l.hangups, 0);
		atomic_set(&l.shutdowns, 0);
		atomic_set(&l.cleanups, 0);
		atomic_set(&l.set_ldiscs, 0);
		l.open_error = 0;
		l.restartsys_once = false;
		l.carrier = true;
	}
}

struct file *ttynm_open(int line, unsigned int flags)
{
	return filp_open(line ? "/ktest/ttyNM1" : "/ktest/ttyNM0", (int)flags, 0);
}

struct tty_struct *ttynm_tty(struct file *f)
{
	return file_tty(f);
}
