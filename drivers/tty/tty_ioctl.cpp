// Terminal settings, their requests, flow control, throttling and draining.
#include <telvo/tty.h>
#include <telvo/capability.h>
#include <telvo/errno.h>
#include <telvo/guard.h>
#include <telvo/jiffies.h>
#include <telvo/printk.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/string.h>
#include <telvo/uaccess.h>
#include <telvo/wait.h>

#include "tty_settings.h"

extern "C" constinit const struct ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = N_TTY,
	.c_cc = {0x03, 0x1c, 0x7f, 0x15, 0x04, 0, 1, 0, 0x11, 0x13, 0x1a, 0, 0x12, 0x0f, 0x17, 0x16, 0, 0, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

// ---- Output and input control ----

extern "C" unsigned int tty_chars_in_buffer(struct tty_struct *tty)
{
	return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0;
}

extern "C" unsigned int tty_write_room(struct tty_struct *tty)
{
	return tty->ops->write_room ? tty->ops->write_room(tty) : 2048;
}

extern "C" void tty_driver_flush_buffer(struct tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

extern "C" void tty_unthrottle(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (test_and_clear_bit(TTY_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	tty->flow_change = 0;
	up_write(&tty->termios_rwsem);
}

// 1 asks the discipline to re-evaluate: its decision is stale.
extern "C" int tty_throttle_safe(struct tty_struct *tty)
{
	Guard<struct mutex> guard(&tty->throttle_mutex);

	if (test_bit(TTY_THROTTLED, &tty->flags))
		return 0;
	if (tty->flow_change != TTY_THROTTLE_SAFE)
		return 1;
	set_bit(TTY_THROTTLED, &tty->flags);
	if (tty->ops->throttle)
		tty->ops->throttle(tty);
	return 0;
}

extern "C" int tty_unthrottle_safe(struct tty_struct *tty)
{
	Guard<struct mutex> guard(&tty->throttle_mutex);

	if (!test_bit(TTY_THROTTLED, &tty->flags))
		return 0;
	if (tty->flow_change != TTY_UNTHROTTLE_SAFE)
		return 1;
	clear_bit(TTY_THROTTLED, &tty->flags);
	if (tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	return 0;
}

extern "C" void tty_wait_until_sent(struct tty_struct *tty, long timeout)
{
	if (!timeout)
		timeout = MAX_SCHEDULE_TIMEOUT;

	timeout = wait_event_interruptible_timeout(tty->write_wait, !tty_chars_in_buffer(tty), timeout);
	if (timeout <= 0)
		return;
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		timeout = 0;
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, (int)timeout);
}

// ---- Settings ----

extern "C" unsigned char tty_get_char_size(unsigned int cflag)
{
	switch (cflag & CSIZE) {
	case CS5:
		return 5;
	case CS6:
		return 6;
	case CS7:
		return 7;
	default:
		return 8;
	}
}

// Start bit, data bits, one stop bit, and the optional extras.
extern "C" unsigned char tty_get_frame_size(unsigned int cflag)
{
	unsigned char bits = 2 + tty_get_char_size(cflag);

	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	if (cflag & ADDRB)
		bits++;
	return bits;
}

extern "C" void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old)
{
	new_termios->c_cflag &= HUPCL | CREAD | CLOCAL;
	new_termios->c_cflag |= old->c_cflag & ~(HUPCL | CREAD | CLOCAL);
	new_termios->c_ispeed = old->c_ispeed;
	new_termios->c_ospeed = old->c_ospeed;
}

extern "C" int tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return 1;
	if ((a->c_cflag ^ b->c_cflag) & ~(HUPCL | CREAD | CLOCAL))
		return 1;
	return 0;
}

extern "C" void tty_init_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;

	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS) {
		tty->termios = tty->driver->init_termios;
	} else {
		tp = tty->driver->termios ? tty->driver->termios[idx] : nullptr;
		if (tp) {
			tty->termios = *tp;
			tty->termios.c_line = tty->driver->init_termios.c_line;
		} else {
			tty->termios = tty->driver->init_termios;
		}
	}
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
}

void tty_merge_termio(struct ktermios *k, const struct termio *t)
{
	k->c_iflag = (k->c_iflag & 0xffff0000u) | t->c_iflag;
	k->c_oflag = (k->c_oflag & 0xffff0000u) | t->c_oflag;
	k->c_cflag = (k->c_cflag & 0xffff0000u) | t->c_cflag;
	k->c_lflag = (k->c_lflag & 0xffff0000u) | t->c_lflag;
	k->c_line = t->c_line;
	memcpy(k->c_cc, t->c_cc, NCC);
}

void tty_to_termio(struct termio *t, const struct ktermios *k)
{
	memset(t, 0, sizeof(*t));
	t->c_iflag = (unsigned short)k->c_iflag;
	t->c_oflag = (unsigned short)k->c_oflag;
	t->c_cflag = (unsigned short)k->c_cflag;
	t->c_lflag = (unsigned short)k->c_lflag;
	t->c_line = k->c_line;
	memcpy(t->c_cc, k->c_cc, NCC);
}

void tty_apply_locked(struct ktermios *now, const struct ktermios *old, const struct ktermios *locked)
{
#define NOSET_MASK(x, y, z) (x = ((x) & ~(z)) | ((y) & (z)))
	NOSET_MASK(now->c_iflag, old->c_iflag, locked->c_iflag);
	NOSET_MASK(now->c_oflag, old->c_oflag, locked->c_oflag);
	NOSET_MASK(now->c_cflag, old->c_cflag, locked->c_cflag);
	NOSET_MASK(now->c_lflag, old->c_lflag, locked->c_lflag);
#undef NOSET_MASK
	now->c_line = locked->c_line ? old->c_line : now->c_line;
	for (int i = 0; i < NCCS; i++)
		now->c_cc[i] = locked->c_cc[i] ? old->c_cc[i] : now->c_cc[i];
	// The ninth data bit of multi-drop lines is never changed here.
	now->c_cflag = (now->c_cflag & ~ADDRB) | (old->c_cflag & ADDRB);
}

extern "C" int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios)
{
	struct ktermios old_termios;
	struct tty_ldisc *ld;

	WARN_ON(tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER);

	down_write(&tty->termios_rwsem);
	old_termios = tty->termios;
	tty->termios = *new_termios;
	tty_apply_locked(&tty->termios, &old_termios, &tty->termios_locked);

	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old_termios);
	else
		tty_termios_copy_hw(&tty->termios, &old_termios);

	ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old_termios);
		tty_ldisc_deref(ld);
	}
	up_write(&tty->termios_rwsem);
	return 0;
}

namespace {
// Copies one of the three user forms over the current settings.
int user_to_ktermios(struct ktermios *k, unsigned long arg, int opt)
{
	if (opt & TERMIOS_TERMIO) {
		struct termio t;

		if (copy_from_user(&t, (const void __user *)arg, sizeof(t)))
			return -EFAULT;
		tty_merge_termio(k, &t);
	} else if (opt & TERMIOS_OLD) {
		// The 36-byte form carries no speeds.
		if (copy_from_user(k, (const void __user *)arg, sizeof(struct termios)))
			return -EFAULT;
	} else {
		if (copy_from_user(k, (const void __user *)arg, sizeof(struct termios2)))
			return -EFAULT;
	}
	return 0;
}

int set_termios(struct tty_struct *tty, unsigned long arg, int opt)
{
	struct ktermios tmp_termios;
	struct tty_ldisc *ld;
	int retval = tty_check_change(tty);

	if (retval)
		return retval;

	down_read(&tty->termios_rwsem);
	tmp_termios = tty->termios;
	up_read(&tty->termios_rwsem);

	retval = user_to_ktermios(&tmp_termios, arg, opt);
	if (retval)
		return retval;

	// A plain speed code always yields a usable speed.
	tmp_termios.c_ispeed = tty_termios_input_baud_rate(&tmp_termios);
	tmp_termios.c_ospeed = tty_termios_baud_rate(&tmp_termios);

	if (opt & (TERMIOS_FLUSH | TERMIOS_WAIT)) {
	retry_write_wait:
		retval = wait_event_interruptible(tty->write_wait, !tty_chars_in_buffer(tty));
		if (retval < 0)
			return -ERESTARTSYS;

		if (tty_write_lock(tty, false) < 0)
			goto retry_write_wait;

		// Racing writer?
		if (tty_chars_in_buffer(tty)) {
			tty_write_unlock(tty);
			goto retry_write_wait;
		}

		ld = tty_ldisc_ref(tty);
		if (ld) {
			if ((opt & TERMIOS_FLUSH) && ld->ops->flush_buffer)
				ld->ops->flush_buffer(tty);
			tty_ldisc_deref(ld);
		}

		if ((opt & TERMIOS_WAIT) && tty->ops->wait_until_sent) {
			tty->ops->wait_until_sent(tty, 0);
			if (signal_pending(current)) {
				tty_write_unlock(tty);
				return -ERESTARTSYS;
			}
		}

		(void)tty_set_termios(tty, &tmp_termios);
		tty_write_unlock(tty);
	} else {
		(void)tty_set_termios(tty, &tmp_termios);
	}
	// Locked bits may have refused every change; that is still success.
	return 0;
}

void copy_termios(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios;
	up_read(&tty->termios_rwsem);
}

void copy_termios_locked(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios_locked;
	up_read(&tty->termios_rwsem);
}

int get_termio(struct tty_struct *tty, struct termio __user *termio)
{
	struct ktermios kterm;
	struct termio t;

	copy_termios(tty, &kterm);
	tty_to_termio(&t, &kterm);
	if (copy_to_user(termio, &t, sizeof(t)))
		return -EFAULT;
	return 0;
}

// Soft carrier: CLOCAL as the driver accepts it.
int tty_change_softcar(struct tty_struct *tty, bool enable)
{
	int ret = 0;
	struct ktermios old;
	tcflag_t bit = enable ? CLOCAL : 0;

	down_write(&tty->termios_rwsem);
	old = tty->termios;
	tty->termios.c_cflag &= ~CLOCAL;
	tty->termios.c_cflag |= bit;
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	if ((tty->termios.c_cflag & CLOCAL) != bit)
		ret = -EINVAL;
	up_write(&tty->termios_rwsem);
	return ret;
}

int __tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld = tty->ldisc;

	switch (arg) {
	case TCIFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		break;
	case TCIOFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		tty_driver_flush_buffer(tty);
		break;
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}
} // namespace

extern "C" int tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld;
	int retval = tty_check_change(tty);

	if (retval)
		return retval;

	ld = tty_ldisc_ref_wait(tty);
	retval = __tty_perform_flush(tty, arg);
	if (ld)
		tty_ldisc_deref(ld);
	return retval;
}

extern "C" int tty_mode_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *real_tty;
	void __user *p = (void __user *)arg;
	int ret = 0;
	struct ktermios kterm;

	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		real_tty = tty->link;
	else
		real_tty = tty;

	switch (cmd) {
	case TCGETS:
		copy_termios(real_tty, &kterm);
		if (copy_to_user(p, &kterm, sizeof(struct termios)))
			ret = -EFAULT;
		return ret;
	case TCGETS2:
		copy_termios(real_tty, &kterm);
		if (copy_to_user(p, &kterm, sizeof(struct termios2)))
			ret = -EFAULT;
		return ret;
	case TCSETSF:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETSW:
		return set_termios(real_tty, arg, TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETS:
		return set_termios(real_tty, arg, TERMIOS_OLD);
	case TCSETSF2:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT);
	case TCSETSW2:
		return set_termios(real_tty, arg, TERMIOS_WAIT);
	case TCSETS2:
		return set_termios(real_tty, arg, 0);
	case TCGETA:
		return get_termio(real_tty, (struct termio __user *)p);
	case TCSETAF:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETAW:
		return set_termios(real_tty, arg, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETA:
		return set_termios(real_tty, arg, TERMIOS_TERMIO);
	case TIOCGLCKTRMIOS:
		copy_termios_locked(real_tty, &kterm);
		if (copy_to_user(p, &kterm, sizeof(struct termios)))
			ret = -EFAULT;
		return ret;
	case TIOCSLCKTRMIOS:
		if (!capable(CAP_CHECKPOINT_RESTORE) && !capable(CAP_SYS_ADMIN))
			return -EPERM;
		copy_termios_locked(real_tty, &kterm);
		if (copy_from_user(&kterm, p, sizeof(struct termios)))
			return -EFAULT;
		down_write(&real_tty->termios_rwsem);
		real_tty->termios_locked = kterm;
		up_write(&real_tty->termios_rwsem);
		return 0;
	case TIOCGSOFTCAR:
		copy_termios(real_tty, &kterm);
		return tty_put_user((kterm.c_cflag & CLOCAL) ? 1 : 0, (void __user *)arg);
	case TIOCSSOFTCAR: {
		int arg_val;

		if (tty_get_user(&arg_val, (const void __user *)arg))
			return -EFAULT;
		return tty_change_softcar(real_tty, arg_val);
	}
	case TCGETX:
	case TCSETX:
	case TCSETXW:
	case TCSETXF:
		return -ENOTTY;
	default:
		return -ENOIOCTLCMD;
	}
}

extern "C" int tty_send_xchar(struct tty_struct *tty, u8 ch)
{
	bool was_stopped = tty->flow.stopped;

	if (tty->ops->send_xchar) {
		down_read(&tty->termios_rwsem);
		tty->ops->send_xchar(tty, ch);
		up_read(&tty->termios_rwsem);
		return 0;
	}

	if (tty_write_lock(tty, false) < 0)
		return -ERESTARTSYS;

	down_read(&tty->termios_rwsem);
	if (was_stopped)
		start_tty(tty);
	tty->ops->write(tty, &ch, 1);
	if (was_stopped)
		stop_tty(tty);
	up_read(&tty->termios_rwsem);
	tty_write_unlock(tty);
	return 0;
}

extern "C" int n_tty_ioctl_helper(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	int retval;

	switch (cmd) {
	case TCXONC:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		switch (arg) {
		case TCOOFF: {
			Guard<spinlock_t, IrqSave> guard(&tty->flow.lock);
			if (!tty->flow.tco_stopped) {
				tty->flow.tco_stopped = true;
				__stop_tty(tty);
			}
			break;
		}
		case TCOON: {
			Guard<spinlock_t, IrqSave> guard(&tty->flow.lock);
			if (tty->flow.tco_stopped) {
				tty->flow.tco_stopped = false;
				__start_tty(tty);
			}
			break;
		}
		case TCIOFF:
			if (tty->termios.c_cc[VSTOP] != __DISABLED_CHAR)
				return tty_send_xchar(tty, tty->termios.c_cc[VSTOP]);
			break;
		case TCION:
			if (tty->termios.c_cc[VSTART] != __DISABLED_CHAR)
				return tty_send_xchar(tty, tty->termios.c_cc[VSTART]);
			break;
		default:
			return -EINVAL;
		}
		return 0;
	case TCFLSH:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		return __tty_perform_flush(tty, arg);
	default:
		return tty_mode_ioctl(tty, cmd, arg);
	}
}
