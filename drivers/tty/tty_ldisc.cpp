// Line disciplines: the registry by number, per-tty instances, switching,
// hangup and release.
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/capability.h>
#include <telvo/kmod.h>
#include <telvo/module.h>
#include <telvo/slab.h>
#include <telvo/sysctl.h>
#include <telvo/seq_file.h>
#include <telvo/guard.h>
#include <telvo/bitops.h>
#include <telvo/printk.h>
#include <telvo/panic.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/sched.h>
#include <telvo/poll.h>

namespace {

constinit DEFINE_RAW_SPINLOCK(tty_ldiscs_lock);
constinit struct tty_ldisc_ops *tty_ldiscs[NR_LDISCS];

struct tty_ldisc_ops *get_ldops(int disc)
{
	Guard<raw_spinlock_t, IrqSave> guard(&tty_ldiscs_lock);
	struct tty_ldisc_ops *ldops = tty_ldiscs[disc];

	if (!ldops)
		return static_cast<struct tty_ldisc_ops *>(ERR_PTR(-EINVAL));
	if (!try_module_get(ldops->owner))
		return static_cast<struct tty_ldisc_ops *>(ERR_PTR(-EAGAIN));
	return ldops;
}

void put_ldops(struct tty_ldisc_ops *ldops)
{
	Guard<raw_spinlock_t, IrqSave> guard(&tty_ldiscs_lock);
	module_put(ldops->owner);
}

struct tty_ldisc *tty_ldisc_get(struct tty_struct *tty, int disc)
{
	struct tty_ldisc_ops *ldops;
	struct tty_ldisc *ld;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return static_cast<struct tty_ldisc *>(ERR_PTR(-EINVAL));

	ldops = get_ldops(disc);
	if (IS_ERR(ldops)) {
		// Unprivileged users load nothing unless the administrator allows it.
		if (!tty_ldisc_autoload && !capable(CAP_SYS_MODULE))
			return static_cast<struct tty_ldisc *>(ERR_PTR(-EPERM));
		request_module("tty-ldisc-%d", disc);
		ldops = get_ldops(disc);
		if (IS_ERR(ldops))
			return static_cast<struct tty_ldisc *>(ERR_CAST(ldops));
	}

	ld = static_cast<struct tty_ldisc *>(kmalloc(sizeof(*ld), GFP_KERNEL | __GFP_NOFAIL));
	ld->ops = ldops;
	ld->tty = tty;
	return ld;
}

void tty_ldisc_put(struct tty_ldisc *ld)
{
	if (WARN_ON_ONCE(!ld))
		return;
	put_ldops(ld->ops);
	kfree(ld);
}

void tty_set_termios_ldisc(struct tty_struct *tty, int disc)
{
	down_write(&tty->termios_rwsem);
	tty->termios.c_line = (cc_t)disc;
	up_write(&tty->termios_rwsem);

	tty->disc_data = nullptr;
	tty->receive_room = 0;
}

int tty_ldisc_open(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(test_and_set_bit(TTY_LDISC_OPEN, &tty->flags));
	if (ld->ops->open) {
		int ret = ld->ops->open(tty);

		if (ret)
			clear_bit(TTY_LDISC_OPEN, &tty->flags);
		return ret;
	}
	return 0;
}

void tty_ldisc_close(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(!test_bit(TTY_LDISC_OPEN, &tty->flags));
	clear_bit(TTY_LDISC_OPEN, &tty->flags);
	if (ld->ops->close)
		ld->ops->close(tty);
}

// Makes a fresh instance of ld current and opens it.
int tty_ldisc_failto(struct tty_struct *tty, int ld)
{
	struct tty_ldisc *disc = tty_ldisc_get(tty, ld);
	int r;

	if (IS_ERR(disc))
		return (int)PTR_ERR(disc);
	tty->ldisc = disc;
	tty_set_termios_ldisc(tty, ld);
	r = tty_ldisc_open(tty, disc);
	if (r < 0)
		tty_ldisc_put(disc);
	return r;
}

// The new discipline would not open: back to the old one, or failing
// that to the defaults.
void tty_ldisc_restore(struct tty_struct *tty, struct tty_ldisc *old)
{
	if (tty_ldisc_failto(tty, old->ops->num) < 0) {
		const char *name = tty_name(tty);

		pr_warn("Falling back ldisc for %s.\n", name);
		if (tty_ldisc_failto(tty, N_TTY) < 0 && tty_ldisc_failto(tty, N_NULL) < 0)
			panic("Couldn't open N_NULL ldisc for %s.", name);
	}
}

void tty_ldisc_kill(struct tty_struct *tty)
{
	if (!tty->ldisc)
		return;
	tty_ldisc_close(tty, tty->ldisc);
	tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

void tty_reset_termios(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	tty->termios = tty->driver->init_termios;
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
	up_write(&tty->termios_rwsem);
}

// Write-locks both ttys of a pair, the lower address first.
void tty_ldisc_lock_pair(struct tty_struct *tty, struct tty_struct *tty2)
{
	if (tty2 && tty > tty2) {
		struct tty_struct *t = tty;

		tty = tty2;
		tty2 = t;
	}
	(void)ldsem_down_write(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	if (tty2)
		(void)ldsem_down_write(&tty2->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	set_bit(TTY_LDISC_HALTED, &tty->flags);
	if (tty2)
		set_bit(TTY_LDISC_HALTED, &tty2->flags);
}

void tty_ldisc_unlock_pair(struct tty_struct *tty, struct tty_struct *tty2)
{
	ldsem_up_write(&tty->ldisc_sem);
	if (tty2)
		ldsem_up_write(&tty2->ldisc_sem);
}

int proc_ldisc_autoload(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

constinit int zero = 0;
constinit int one = 1;

constinit struct ctl_table tty_table[] = {
	{ .procname = "ldisc_autoload",
	  .data = &tty_ldisc_autoload,
	  .maxlen = sizeof(tty_ldisc_autoload),
	  .mode = 0644,
	  .proc_handler = proc_ldisc_autoload,
	  .extra1 = &zero,
	  .extra2 = &one },
	{},
};

} // namespace

constinit int tty_ldisc_autoload = 1;

extern "C" int tty_register_ldisc(struct tty_ldisc_ops *new_ldisc)
{
	if (new_ldisc->num < N_TTY || new_ldisc->num >= NR_LDISCS)
		return -EINVAL;

	Guard<raw_spinlock_t, IrqSave> guard(&tty_ldiscs_lock);
	tty_ldiscs[new_ldisc->num] = new_ldisc;
	return 0;
}

extern "C" void tty_unregister_ldisc(struct tty_ldisc_ops *ldisc)
{
	Guard<raw_spinlock_t, IrqSave> guard(&tty_ldiscs_lock);
	tty_ldiscs[ldisc->num] = nullptr;
}

extern "C" int tty_ldiscs_seq_show(struct seq_file *m, void *v)
{
	(void)v;
	for (int i = 0; i < NR_LDISCS; i++) {
		struct tty_ldisc_ops *ops = get_ldops(i);

		if (IS_ERR(ops))
			continue;
		seq_printf(m, "%-10s %2d\n", ops->name ? ops->name : "???", i);
		put_ldops(ops);
	}
	return 0;
}

extern "C" struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty)
{
	struct tty_ldisc *ld;

	(void)ldsem_down_read(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	ld = tty->ldisc;
	if (!ld)
		ldsem_up_read(&tty->ldisc_sem);
	return ld;
}

extern "C" struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty)
{
	struct tty_ldisc *ld = nullptr;

	if (__ldsem_down_read_trylock(&tty->ldisc_sem)) {
		ld = tty->ldisc;
		if (!ld)
			__ldsem_up_read(&tty->ldisc_sem);
	}
	return ld;
}

extern "C" void tty_ldisc_deref(struct tty_ldisc *ld)
{
	__ldsem_up_read(&ld->tty->ldisc_sem);
}

extern "C" void tty_ldisc_flush(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	tty_buffer_flush(tty, ld);
	if (ld)
		tty_ldisc_deref(ld);
}

extern "C" int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout)
{
	// Readers and writers asleep in the discipline leave and drop their
	// references when they see the change flag.
	set_bit(TTY_LDISC_CHANGING, &tty->flags);
	wake_up_interruptible_all(&tty->read_wait);
	wake_up_interruptible_all(&tty->write_wait);

	if (!ldsem_down_write(&tty->ldisc_sem, (long)timeout))
		return -EBUSY;
	set_bit(TTY_LDISC_HALTED, &tty->flags);
	return 0;
}

extern "C" void tty_ldisc_unlock(struct tty_struct *tty)
{
	clear_bit(TTY_LDISC_HALTED, &tty->flags);
	clear_bit(TTY_LDISC_CHANGING, &tty->flags);
	ldsem_up_write(&tty->ldisc_sem);
}

extern "C" int tty_set_ldisc(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *old_ldisc, *new_ldisc;
	int retval;

	new_ldisc = tty_ldisc_get(tty, disc);
	if (IS_ERR(new_ldisc))
		return (int)PTR_ERR(new_ldisc);

	tty_lock(tty);
	retval = tty_ldisc_lock(tty, TTY_LDISC_LOCK_TIMEOUT);
	if (retval)
		goto err;

	if (!tty->ldisc) {
		retval = -EIO;
		goto out;
	}
	// The same discipline again changes nothing.
	if (tty->ldisc->ops->num == disc)
		goto out;
	if (test_bit(TTY_HUPPED, &tty->flags)) {
		retval = -EIO;
		goto out;
	}
	if (tty->ops->ldisc_ok) {
		retval = tty->ops->ldisc_ok(tty, disc);
		if (retval)
			goto out;
	}

	old_ldisc = tty->ldisc;
	tty_ldisc_close(tty, old_ldisc);

	tty->ldisc = new_ldisc;
	tty_set_termios_ldisc(tty, disc);
	retval = tty_ldisc_open(tty, new_ldisc);
	if (retval < 0) {
		tty_ldisc_put(new_ldisc);
		tty_ldisc_restore(tty, old_ldisc);
	}

	if (tty->ldisc->ops->num != old_ldisc->ops->num && tty->ops->set_ldisc) {
		down_read(&tty->termios_rwsem);
		tty->ops->set_ldisc(tty);
		up_read(&tty->termios_rwsem);
	}

	// The old instance goes below; the new one (if it opened) stays.
	new_ldisc = old_ldisc;
out:
	tty_ldisc_unlock(tty);
	// Nothing may arrive to restart the flip work for the new discipline.
	tty_buffer_restart_work(tty->port);
err:
	tty_ldisc_put(new_ldisc);
	tty_unlock(tty);
	return retval;
}

extern "C" int tty_ldisc_reinit(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *ld;
	int retval;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	ld = tty_ldisc_get(tty, disc);
	if (IS_ERR(ld)) {
		BUG_ON(disc == N_TTY);
		return (int)PTR_ERR(ld);
	}

	if (tty->ldisc) {
		tty_ldisc_close(tty, tty->ldisc);
		tty_ldisc_put(tty->ldisc);
	}

	tty->ldisc = ld;
	tty_set_termios_ldisc(tty, disc);
	retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval) {
		tty_ldisc_put(tty->ldisc);
		tty->ldisc = nullptr;
	}
	return retval;
}

extern "C" void tty_ldisc_hangup(struct tty_struct *tty, bool reinit)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}

	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
	wake_up_interruptible_poll(&tty->read_wait, POLLIN);

	(void)tty_ldisc_lock(tty, MAX_SCHEDULE_TIMEOUT);

	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS)
		tty_reset_termios(tty);

	if (tty->ldisc) {
		if (reinit) {
			if (tty_ldisc_reinit(tty, tty->termios.c_line) < 0 && tty_ldisc_reinit(tty, N_TTY) < 0)
				WARN_ON(tty_ldisc_reinit(tty, N_NULL) < 0);
		} else {
			tty_ldisc_kill(tty);
		}
	}
	tty_ldisc_unlock(tty);
}

extern "C" int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty)
{
	int retval = tty_ldisc_open(tty, tty->ldisc);

	if (retval)
		return retval;
	if (o_tty) {
		// The pair's other side is opened after this one and undone with it.
		retval = tty_ldisc_open(o_tty, o_tty->ldisc);
		if (retval) {
			tty_ldisc_close(tty, tty->ldisc);
			return retval;
		}
	}
	return 0;
}

extern "C" void tty_ldisc_release(struct tty_struct *tty)
{
	struct tty_struct *o_tty = tty->link;

	if (o_tty == tty) {
		WARN_ON_ONCE(1);
		o_tty = nullptr;
	}
	tty_ldisc_lock_pair(tty, o_tty);
	tty_ldisc_kill(tty);
	if (o_tty)
		tty_ldisc_kill(o_tty);
	tty_ldisc_unlock_pair(tty, o_tty);
}

extern "C" int tty_ldisc_init(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_get(tty, N_TTY);

	if (IS_ERR(ld))
		return (int)PTR_ERR(ld);
	tty->ldisc = ld;
	return 0;
}

extern "C" void tty_ldisc_deinit(struct tty_struct *tty)
{
	if (tty->ldisc)
		tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

extern "C" void tty_sysctl_init(void)
{
	register_sysctl_init("dev/tty", tty_table);
}
