/*
 * Tty ports: the per-line object that owns the flip buffer, knows the tty
 * attached to the line, counts opens, waits for carrier and shuts the
 * hardware down at the last close or at hangup.
 */
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/device.h>
#include <telvo/fs.h>
#include <telvo/fcntl.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/printk.h>
#include <telvo/guard.h>
#include <telvo/bitops.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/string.h>

namespace {

size_t tty_port_default_receive_buf(struct tty_port *port, const u8 *p, const u8 *f, size_t count)
{
	struct tty_struct *tty = READ_ONCE(port->itty);
	struct tty_ldisc *ld;

	if (!tty)
		return 0;
	// Never sleeps behind a discipline change: the change restarts the work.
	ld = tty_ldisc_ref(tty);
	if (!ld)
		return 0;
	count = tty_ldisc_receive_buf(ld, p, f, count);
	tty_ldisc_deref(ld);
	return count;
}

void tty_port_default_lookahead_buf(struct tty_port *port, const u8 *p, const u8 *f, size_t count)
{
	struct tty_struct *tty = READ_ONCE(port->itty);
	struct tty_ldisc *ld;

	if (!tty)
		return;
	ld = tty_ldisc_ref(tty);
	if (!ld)
		return;
	if (ld->ops->lookahead_buf)
		ld->ops->lookahead_buf(ld->tty, p, f, count);
	tty_ldisc_deref(ld);
}

void tty_port_default_wakeup(struct tty_port *port)
{
	struct tty_struct *tty = tty_port_tty_get(port);

	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

} // namespace

constinit const struct tty_port_client_operations tty_port_default_client_ops = {
	.receive_buf = tty_port_default_receive_buf,
	.lookahead_buf = tty_port_default_lookahead_buf,
	.write_wakeup = tty_port_default_wakeup,
};

extern "C" void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	tty_buffer_init(port);
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	spin_lock_init(&port->lock);
	port->close_delay = TTY_PORT_CLOSE_DELAY;
	port->closing_wait = TTY_PORT_CLOSING_WAIT;
	port->client_ops = &tty_port_default_client_ops;
	kref_init(&port->kref);
}

extern "C" void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (WARN_ON(index >= driver->num))
		return;
	driver->ports[index] = port;
}

extern "C" void tty_port_destroy(struct tty_port *port)
{
	tty_buffer_cancel_work(port);
	tty_buffer_free_all(port);
}

extern "C" int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty)
{
	tty->port = port;
	return tty_standard_install(driver, tty);
}

extern "C" struct tty_struct *tty_port_tty_get(struct tty_port *port)
{
	Guard<spinlock_t, IrqSave> guard(&port->lock);
	return tty_kref_get(port->tty);
}

extern "C" void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty)
{
	struct tty_struct *old;
	{
		Guard<spinlock_t, IrqSave> guard(&port->lock);
		old = port->tty;
		port->tty = tty_kref_get(tty);
	}
	tty_kref_put(old);
}

/* Registration */

extern "C" struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver,
							 unsigned index, struct device *device, void *drvdata,
							 const struct attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device_attr(driver, index, device, drvdata, attr_grp);
}

extern "C" struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver,
						    unsigned index, struct device *device)
{
	return tty_port_register_device_attr(port, driver, index, device, nullptr, nullptr);
}

// TODO: the serial device bus; until it exists no line has a serial-bus
// device described, so every port gets its tty device node.
extern "C" struct device *serdev_tty_port_register(struct tty_port *port, struct device *host,
						    struct tty_driver *drv, int idx)
{
	return static_cast<struct device *>(ERR_PTR(-ENODEV));
}

extern "C" int serdev_tty_port_unregister(struct tty_port *port)
{
	return -ENODEV;
}

extern "C" struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver,
								unsigned index, struct device *host, void *drvdata,
								const struct attribute_group **attr_grp)
{
	struct device *dev;

	tty_port_link_device(port, driver, index);
	dev = serdev_tty_port_register(port, host, driver, (int)index);
	if (PTR_ERR(dev) != -ENODEV)
		return dev;
	return tty_register_device_attr(driver, index, host, drvdata, attr_grp);
}

extern "C" struct device *tty_port_register_device_serdev(struct tty_port *port, struct tty_driver *driver,
							   unsigned index, struct device *host)
{
	return tty_port_register_device_attr_serdev(port, driver, index, host, nullptr, nullptr);
}

extern "C" void tty_port_unregister_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (!serdev_tty_port_unregister(port))
		return;
	tty_unregister_device(driver, index);
}

/* Transmit buffer and lifetime */

extern "C" int tty_port_alloc_xmit_buf(struct tty_port *port)
{
	Guard<struct mutex> guard(&port->buf_mutex);
	if (!port->xmit_buf) {
		u8 *page = reinterpret_cast<u8 *>(get_zeroed_page(GFP_KERNEL));

		if (!page)
			return -ENOMEM;
		port->xmit_buf = page;
		(void)__kfifo_init(&port->xmit_fifo, page, PAGE_SIZE, 1);
	}
	return 0;
}

extern "C" void tty_port_free_xmit_buf(struct tty_port *port)
{
	Guard<struct mutex> guard(&port->buf_mutex);
	free_page(reinterpret_cast<unsigned long>(port->xmit_buf));
	port->xmit_buf = nullptr;
	port->xmit_fifo = {};
	port->xmit_fifo.esize = 1;
}

namespace {
void tty_port_destructor(struct kref *kref)
{
	struct tty_port *port = container_of(kref, struct tty_port, kref);

	// The receive path may still use the port through itty.
	if (WARN_ON(port->itty))
		return;
	free_page(reinterpret_cast<unsigned long>(port->xmit_buf));
	tty_port_destroy(port);
	if (port->ops && port->ops->destruct)
		port->ops->destruct(port);
	else
		kfree(port);
}
} // namespace

extern "C" void tty_port_put(struct tty_port *port)
{
	if (port)
		kref_put(&port->kref, tty_port_destructor);
}

/* Attached tty and modem lines */

extern "C" void tty_port_tty_wakeup(struct tty_port *port)
{
	port->client_ops->write_wakeup(port);
}

extern "C" void tty_port_tty_hangup(struct tty_port *port, bool check_clocal)
{
	struct tty_struct *tty = tty_port_tty_get(port);

	if (tty && (!check_clocal || !(tty->termios.c_cflag & CLOCAL)))
		tty_hangup(tty);
	tty_kref_put(tty);
}

extern "C" int tty_port_carrier_raised(struct tty_port *port)
{
	if (!port->ops || !port->ops->carrier_raised)
		return 1;
	return port->ops->carrier_raised(port);
}

extern "C" void tty_port_raise_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, true);
}

extern "C" void tty_port_lower_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, false);
}

/* Open, close and hangup */

namespace {

inline bool port_initialized(const struct tty_port *port)
{
	return test_bit(TTY_PORT_INITIALIZED, &port->iflags);
}

inline void port_set_active(struct tty_port *port, bool on)
{
	if (on)
		set_bit(TTY_PORT_ACTIVE, &port->iflags);
	else
		clear_bit(TTY_PORT_ACTIVE, &port->iflags);
}

// Turns the hardware off; a console line stays up.
void tty_port_shutdown(struct tty_port *port, struct tty_struct *tty)
{
	Guard<struct mutex> guard(&port->mutex);
	if (port->console)
		return;
	if (test_and_clear_bit(TTY_PORT_INITIALIZED, &port->iflags)) {
		// An attached modem hangs up when DTR drops.
		if (tty && (tty->termios.c_cflag & HUPCL))
			tty_port_lower_dtr_rts(port);
		if (port->ops && port->ops->shutdown)
			port->ops->shutdown(port);
	}
}

} // namespace

extern "C" void tty_port_hangup(struct tty_port *port)
{
	struct tty_struct *tty;
	{
		Guard<spinlock_t, IrqSave> guard(&port->lock);
		port->count = 0;
		tty = port->tty;
		if (tty)
			set_bit(TTY_IO_ERROR, &tty->flags);
		port->tty = nullptr;
	}
	port_set_active(port, false);
	tty_port_shutdown(port, tty);
	tty_kref_put(tty);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

extern "C" int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	int do_clocal = 0, retval;
	DEFINE_WAIT(wait);

	if (test_bit(TTY_IO_ERROR, &tty->flags)) {
		port_set_active(port, true);
		return 0;
	}
	if (!filp || (filp->f_flags & O_NONBLOCK)) {
		// Baud bits 0 mean hang up: the lines stay low.
		if (tty->termios.c_cflag & CBAUD)
			tty_port_raise_dtr_rts(port);
		port_set_active(port, true);
		return 0;
	}
	if (tty->termios.c_cflag & CLOCAL)
		do_clocal = 1;

	// The waiter is not counted, so that other closes see the lower count.
	retval = 0;
	{
		Guard<spinlock_t, IrqSave> guard(&port->lock);
		port->count--;
		port->blocked_open++;
	}

	while (1) {
		if ((tty->termios.c_cflag & CBAUD) && port_initialized(port))
			tty_port_raise_dtr_rts(port);
		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !port_initialized(port)) {
			retval = (port->flags & (1UL << ASYNCB_HUP_NOTIFY)) ? -EAGAIN : -ERESTARTSYS;
			break;
		}
		if (do_clocal || tty_port_carrier_raised(port))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		tty_unlock(tty);
		schedule();
		tty_lock(tty);
	}
	finish_wait(&port->open_wait, &wait);

	{
		Guard<spinlock_t, IrqSave> guard(&port->lock);
		// A hangup zeroed the count meanwhile: nothing to give back.
		if (!tty_hung_up_p(filp))
			port->count++;
		port->blocked_open--;
	}
	if (retval == 0)
		port_set_active(port, true);
	return retval;
}

extern "C" int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	{
		Guard<spinlock_t, IrqSave> guard(&port->lock);
		++port->count;
	}
	tty_port_tty_set(port, tty);

	{
		Guard<struct mutex> guard(&port->mutex);
		if (!port_initialized(port)) {
			clear_bit(TTY_IO_ERROR, &tty->flags);
			if (port->ops && port->ops->activate) {
				int retval = port->ops->activate(port, tty);

				if (retval)
					return retval;
			}
			set_bit(TTY_PORT_INITIALIZED, &port->iflags);
		}
	}
	return tty_port_block_til_ready(port, tty, filp);
}

extern "C" long tty_port_drain_delay(unsigned int baud, int drain_delay)
{
	long timeout;

	if (baud <= 1200)
		return 2 * HZ;
	timeout = (long)(HZ * 10 * (long)drain_delay) / (long)baud;
	return timeout > HZ / 10 ? timeout : HZ / 10;
}

extern "C" int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	if (tty_hung_up_p(filp))
		return 0;

	{
		Guard<spinlock_t, IrqSave> guard(&port->lock);
		if (tty->count == 1 && port->count != 1) {
			pr_warn("%s %s: %s: tty->count = 1 port count = %d\n", tty_driver_name(tty), tty_name(tty),
				"tty_port_close_start", port->count);
			port->count = 1;
		}
		if (--port->count < 0) {
			pr_warn("%s %s: %s: bad port count (%d)\n", tty_driver_name(tty), tty_name(tty),
				"tty_port_close_start", port->count);
			port->count = 0;
		}
		if (port->count)
			return 0;
	}

	tty->closing = 1;

	if (port_initialized(port)) {
		// A port stopped by TCXONC would never drain.
		if (tty->flow.tco_stopped)
			tty_driver_flush_buffer(tty);
		if (port->closing_wait != ASYNC_CLOSING_WAIT_NONE)
			tty_wait_until_sent(tty, port->closing_wait);
		if (port->drain_delay) {
			long timeout = tty_port_drain_delay(tty_termios_baud_rate(&tty->termios), port->drain_delay);

			schedule_timeout_interruptible(timeout);
		}
	}
	tty_ldisc_flush(tty);
	return 1;
}

extern "C" void tty_port_close_end(struct tty_port *port, struct tty_struct *tty)
{
	tty_ldisc_flush(tty);
	tty->closing = 0;

	bool blocked;
	{
		Guard<spinlock_t, IrqSave> guard(&port->lock);
		blocked = port->blocked_open != 0;
	}
	if (blocked) {
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
		wake_up_interruptible(&port->open_wait);
	}
	port_set_active(port, false);
}

extern "C" void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	tty_port_shutdown(port, tty);
	if (!port->console)
		set_bit(TTY_IO_ERROR, &tty->flags);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}
