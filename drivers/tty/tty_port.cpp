/*
 * Tty ports: the per-line object that owns the flip buffer and knows the
 * tty attached to the line.
 *
 * TODO: the generic open, close, carrier wait, hangup, modem lines and the
 * transmit buffer; only set-up, linking and the attached tty exist yet.
 */
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/guard.h>
#include <telvo/bug.h>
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
	port->close_delay = (50 * HZ) / 100;
	port->closing_wait = (3000 * HZ) / 100;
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
