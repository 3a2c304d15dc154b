/*
 * Controlling terminals and job control: a session owns at most one
 * terminal, the terminal knows its session and foreground group, and
 * background processes are stopped before they read it or change it.
 *
 * Lock order: tty lock, tasklist_lock, a task's siglock, the tty's ctrl
 * lock. Pid references taken under a lock are dropped after it.
 */
#include "tty.h"
#include "tty_settings.h"
#include <telvo/fs.h>
#include <telvo/capability.h>
#include <telvo/errno.h>
#include <telvo/guard.h>
#include <telvo/pid.h>
#include <telvo/printk.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/signal.h>
#include <telvo/spinlock.h>
#include <telvo/uaccess.h>

#define tty_msg(fn, tty, f, ...) fn("%s %s: " f, tty_driver_name(tty), tty_name(tty), ##__VA_ARGS__)
#define tty_debug(tty, f, ...) tty_msg(pr_debug, tty, f, ##__VA_ARGS__)
#define tty_warn(tty, f, ...) tty_msg(pr_warn, tty, f, ##__VA_ARGS__)

namespace {

inline struct pid *task_pgrp(struct task_struct *t) { return t->signal->pids[PIDTYPE_PGID]; }

inline bool is_ignored(int sig)
{
	return sigismember(&current->blocked, sig) || current->sighand->action[sig - 1].sa.sa_handler == SIG_IGN;
}

inline bool current_tty_is(const struct tty_struct *tty) { return current->signal->tty == tty; }

// Makes tty the caller's controlling terminal; the caller's siglock held.
void __proc_set_tty(struct tty_struct *tty)
{
	struct pid *old_session, *old_pgrp;
	{
		Guard<spinlock_t, IrqSave> guard(&tty->ctrl.lock);
		// Old references exist when a terminal is taken over.
		old_session = tty->ctrl.session;
		old_pgrp = tty->ctrl.pgrp;
		tty->ctrl.pgrp = get_pid(task_pgrp(current));
		tty->ctrl.session = get_pid(task_session(current));
	}
	put_pid(old_session);
	put_pid(old_pgrp);
	if (current->signal->tty) {
		tty_debug(tty, "current tty %s not NULL!!\n", current->signal->tty->name);
		tty_kref_put(current->signal->tty);
	}
	put_pid(current->signal->tty_old_pgrp);
	current->signal->tty_old_pgrp = nullptr;
	current->signal->tty = tty_kref_get(tty);
}

void proc_set_tty(struct tty_struct *tty)
{
	Guard<spinlock_t, IrqSave> guard(&current->sighand->siglock);
	__proc_set_tty(tty);
}

// The session of a process group: that of its first member, or of the
// process with that number when the group is empty.
struct pid *session_of_pgrp(struct pid *pgrp)
{
	struct task_struct *p = pid_task(pgrp, PIDTYPE_PGID);

	if (!p)
		p = pid_task(pgrp, PIDTYPE_PID);
	return p ? task_session(p) : nullptr;
}

int __tiocsctty(struct tty_struct *tty, struct file *file, int arg)
{
	Guard<spinlock_t> guard(&tasklist_lock);

	if (current->signal->leader && task_session(current) == tty->ctrl.session)
		return 0;
	// Only a session leader without a terminal may take one.
	if (!current->signal->leader || current->signal->tty)
		return -EPERM;
	if (tty->ctrl.session) {
		// Stealing needs the force argument and CAP_SYS_ADMIN.
		if (arg != 1 || !capable(CAP_SYS_ADMIN))
			return -EPERM;
		session_clear_tty(tty->ctrl.session);
	}
	// A write-only opener gets no controlling terminal without privilege.
	if (!(file->f_mode & FMODE_READ) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	proc_set_tty(tty);
	return 0;
}

int tiocsctty(struct tty_struct *tty, struct file *file, int arg)
{
	int ret;

	tty_lock(tty);
	ret = __tiocsctty(tty, file, arg);
	tty_unlock(tty);
	return ret;
}

int tiocgpgrp(struct tty_struct *tty, struct tty_struct *real_tty, pid_t __user *p)
{
	struct pid *pid;
	int ret;

	if (tty == real_tty && !current_tty_is(real_tty))
		return -ENOTTY;
	pid = tty_get_pgrp(real_tty);
	ret = tty_put_user(pid_vnr(pid), p);
	put_pid(pid);
	return ret;
}

int tiocspgrp(struct tty_struct *tty, struct tty_struct *real_tty, pid_t __user *p)
{
	struct pid *pgrp;
	pid_t pgrp_nr;
	int retval = tty_check_change(real_tty);

	if (retval == -EIO)
		return -ENOTTY;
	if (retval)
		return retval;
	if (tty_get_user(&pgrp_nr, p))
		return -EFAULT;
	if (pgrp_nr < 0)
		return -EINVAL;

	struct pid *old = nullptr;
	{
		Guard<spinlock_t, IrqSave> guard(&real_tty->ctrl.lock);
		if (!current->signal->tty || current->signal->tty != real_tty ||
		    real_tty->ctrl.session != task_session(current))
			return -ENOTTY;
		Guard<RcuRead> rcu;
		pgrp = find_vpid(pgrp_nr);
		if (!pgrp)
			return -ESRCH;
		if (session_of_pgrp(pgrp) != task_session(current))
			return -EPERM;
		old = real_tty->ctrl.pgrp;
		real_tty->ctrl.pgrp = get_pid(pgrp);
	}
	put_pid(old);
	return 0;
}

int tiocgsid(struct tty_struct *tty, struct tty_struct *real_tty, pid_t __user *p)
{
	pid_t sid;

	if (tty == real_tty && !current_tty_is(real_tty))
		return -ENOTTY;
	{
		Guard<spinlock_t, IrqSave> guard(&real_tty->ctrl.lock);
		if (!real_tty->ctrl.session)
			return -ENOTTY;
		sid = pid_vnr(real_tty->ctrl.session);
	}
	return tty_put_user(sid, p);
}

} // namespace

extern "C" int __tty_check_change(struct tty_struct *tty, int sig)
{
	struct pid *pgrp, *tty_pgrp;
	int ret = 0;

	if (current->signal->tty != tty)
		return 0;

	{
		Guard<RcuRead> rcu;
		pgrp = get_pid(task_pgrp(current));
	}
	{
		Guard<spinlock_t, IrqSave> guard(&tty->ctrl.lock);
		tty_pgrp = tty->ctrl.pgrp;
	}
	if (tty_pgrp && pgrp != tty_pgrp) {
		// In the background.
		if (is_ignored(sig)) {
			if (sig == SIGTTIN)
				ret = -EIO;
		} else if (is_current_pgrp_orphaned()) {
			ret = -EIO;
		} else {
			(void)kill_pgrp(pgrp, sig, 1);
			set_tsk_thread_flag(current, TIF_SIGPENDING);
			ret = -ERESTARTSYS;
		}
	}
	put_pid(pgrp);
	if (!tty_pgrp)
		tty_warn(tty, "sig=%d, tty->pgrp == NULL!\n", sig);
	return ret;
}

extern "C" int tty_check_change(struct tty_struct *tty)
{
	return __tty_check_change(tty, SIGTTOU);
}

extern "C" struct pid *tty_get_pgrp(struct tty_struct *tty)
{
	Guard<spinlock_t, IrqSave> guard(&tty->ctrl.lock);
	return get_pid(tty->ctrl.pgrp);
}

extern "C" struct tty_struct *get_current_tty(void)
{
	Guard<spinlock_t, IrqSave> guard(&current->sighand->siglock);
	return tty_kref_get(current->signal->tty);
}

extern "C" void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty)
{
	Guard<spinlock_t> tasklist(&tasklist_lock);
	Guard<spinlock_t, IrqSave> guard(&current->sighand->siglock);
	// A write-only opener never gets a controlling terminal.
	if (current->signal->leader && !current->signal->tty && tty->ctrl.session == nullptr &&
	    (filp->f_mode & FMODE_READ))
		__proc_set_tty(tty);
}

extern "C" void proc_clear_tty(struct task_struct *p)
{
	struct tty_struct *tty;
	{
		Guard<spinlock_t, IrqSave> guard(&p->sighand->siglock);
		tty = p->signal->tty;
		p->signal->tty = nullptr;
	}
	tty_kref_put(tty);
}

extern "C" void session_clear_tty(struct pid *session)
{
	struct task_struct *p;

	for_each_pid_task(session, PIDTYPE_SID, p)
		proc_clear_tty(p);
}

extern "C" int tty_signal_session_leader(struct tty_struct *tty, int exit_session)
{
	struct task_struct *p;
	int refs = 0;
	struct pid *tty_pgrp = nullptr;

	{
		Guard<spinlock_t> tasklist(&tasklist_lock);
		for_each_pid_task(tty->ctrl.session, PIDTYPE_SID, p) {
			Guard<spinlock_t, Irq> guard(&p->sighand->siglock);
			if (p->signal->tty == tty) {
				p->signal->tty = nullptr;
				// The caller drops the tty references after the lock.
				refs++;
			}
			if (!p->signal->leader)
				continue;
			(void)send_signal_locked(SIGHUP, SEND_SIG_PRIV, p, PIDTYPE_TGID);
			(void)send_signal_locked(SIGCONT, SEND_SIG_PRIV, p, PIDTYPE_TGID);
			put_pid(p->signal->tty_old_pgrp);
			{
				Guard<spinlock_t> ctrl(&tty->ctrl.lock);
				tty_pgrp = get_pid(tty->ctrl.pgrp);
				if (tty->ctrl.pgrp)
					p->signal->tty_old_pgrp = get_pid(tty->ctrl.pgrp);
				else
					p->signal->tty_old_pgrp = nullptr;
			}
		}
	}
	if (tty_pgrp) {
		if (exit_session)
			(void)kill_pgrp(tty_pgrp, SIGHUP, exit_session);
		put_pid(tty_pgrp);
	}
	return refs;
}

extern "C" void disassociate_ctty(int on_exit)
{
	struct tty_struct *tty;

	if (!current->signal->leader)
		return;

	tty = get_current_tty();
	if (tty) {
		if (on_exit && tty->driver->type != TTY_DRIVER_TYPE_PTY) {
			tty_vhangup_session(tty);
		} else {
			struct pid *tty_pgrp = tty_get_pgrp(tty);

			if (tty_pgrp) {
				(void)kill_pgrp(tty_pgrp, SIGHUP, on_exit);
				if (!on_exit)
					(void)kill_pgrp(tty_pgrp, SIGCONT, on_exit);
				put_pid(tty_pgrp);
			}
		}
		tty_kref_put(tty);
	} else if (on_exit) {
		struct pid *old_pgrp;
		{
			Guard<spinlock_t, IrqSave> guard(&current->sighand->siglock);
			old_pgrp = current->signal->tty_old_pgrp;
			current->signal->tty_old_pgrp = nullptr;
		}
		if (old_pgrp) {
			(void)kill_pgrp(old_pgrp, SIGHUP, on_exit);
			(void)kill_pgrp(old_pgrp, SIGCONT, on_exit);
			put_pid(old_pgrp);
		}
		return;
	}

	// The terminal may have changed meanwhile: look again.
	tty = get_current_tty();
	if (tty) {
		struct pid *session, *pgrp;

		tty_lock(tty);
		{
			Guard<spinlock_t, IrqSave> guard(&tty->ctrl.lock);
			session = tty->ctrl.session;
			pgrp = tty->ctrl.pgrp;
			tty->ctrl.session = nullptr;
			tty->ctrl.pgrp = nullptr;
		}
		tty_unlock(tty);
		put_pid(session);
		put_pid(pgrp);
		tty_kref_put(tty);
	}

	// After the terminal's own ctrl block, so a hangup in between cannot
	// leave a remembered group behind.
	struct pid *old_pgrp;
	{
		Guard<spinlock_t, IrqSave> guard(&current->sighand->siglock);
		old_pgrp = current->signal->tty_old_pgrp;
		current->signal->tty_old_pgrp = nullptr;
	}
	put_pid(old_pgrp);

	Guard<spinlock_t> tasklist(&tasklist_lock);
	session_clear_tty(task_session(current));
}

extern "C" void no_tty(void)
{
	if (current->signal->leader)
		disassociate_ctty(0);
	proc_clear_tty(current);
}

extern "C" long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file,
				  unsigned int cmd, unsigned long arg)
{
	void __user *p = (void __user *)arg;

	switch (cmd) {
	case TIOCNOTTY:
		if (!current_tty_is(tty))
			return -ENOTTY;
		no_tty();
		return 0;
	case TIOCSCTTY:
		return tiocsctty(real_tty, file, (int)arg);
	case TIOCGPGRP:
		return tiocgpgrp(tty, real_tty, (pid_t __user *)p);
	case TIOCSPGRP:
		return tiocspgrp(tty, real_tty, (pid_t __user *)p);
	case TIOCGSID:
		return tiocgsid(tty, real_tty, (pid_t __user *)p);
	}
	return -ENOIOCTLCMD;
}
