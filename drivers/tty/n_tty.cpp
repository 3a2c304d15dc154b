/*
 * The default line discipline.
 *
 * TODO: line editing, echo, signal characters and canonical reads; until
 * they exist discipline 0 passes bytes through raw: received bytes wait in
 * a page for the next read, writes go straight to the driver.
 */
#include <telvo/tty.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/kernel.h>
#include <telvo/guard.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/poll.h>
#include <telvo/tty_flip.h>

namespace {

struct n_tty_raw {
	spinlock_t lock;
	size_t head, tail;
	u8 buf[4096 - 64];
};

size_t raw_used(const struct n_tty_raw *r)
{
	return r->head - r->tail;
}

int n_tty_open(struct tty_struct *tty)
{
	auto *r = static_cast<struct n_tty_raw *>(kzalloc(sizeof(struct n_tty_raw), GFP_KERNEL));

	if (!r)
		return -ENOMEM;
	spin_lock_init(&r->lock);
	tty->disc_data = r;
	tty->receive_room = sizeof(r->buf);
	return 0;
}

void n_tty_close(struct tty_struct *tty)
{
	kfree(tty->disc_data);
	tty->disc_data = nullptr;
}

void n_tty_flush_buffer(struct tty_struct *tty)
{
	auto *r = static_cast<struct n_tty_raw *>(tty->disc_data);
	Guard<spinlock_t, IrqSave> guard(&r->lock);

	r->tail = r->head;
}

size_t n_tty_receive_buf2(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	auto *r = static_cast<struct n_tty_raw *>(tty->disc_data);
	size_t n;
	{
		Guard<spinlock_t, IrqSave> guard(&r->lock);

		n = min(count, sizeof(r->buf) - raw_used(r));
		for (size_t i = 0; i < n; i++)
			r->buf[(r->head + i) % sizeof(r->buf)] = cp[i];
		r->head += n;
	}
	if (n)
		wake_up_interruptible_poll(&tty->read_wait, POLLIN);
	return n;
}

ssize_t n_tty_read(struct tty_struct *tty, struct file *file, u8 *kbuf, size_t nr, void **cookie,
		   unsigned long offset)
{
	auto *r = static_cast<struct n_tty_raw *>(tty->disc_data);
	size_t n;

	*cookie = nullptr;
	{
		Guard<spinlock_t, IrqSave> guard(&r->lock);

		n = min(nr, raw_used(r));
		for (size_t i = 0; i < n; i++)
			kbuf[i] = r->buf[(r->tail + i) % sizeof(r->buf)];
		r->tail += n;
	}
	if (n)
		tty_buffer_restart_work(tty->port);
	return (ssize_t)n;
}

ssize_t n_tty_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr)
{
	if (!tty->ops->write)
		return -EIO;
	return tty->ops->write(tty, buf, (int)min<size_t>(nr, 2048));
}

constinit struct tty_ldisc_ops n_tty_ops = {
	.name = "n_tty",
	.num = N_TTY,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.receive_buf2 = n_tty_receive_buf2,
};

} // namespace

extern "C" void n_tty_init(void)
{
	BUG_ON(tty_register_ldisc(&n_tty_ops));
}
