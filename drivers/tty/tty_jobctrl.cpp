/*
 * Controlling terminals and job control.
 *
 * TODO: acquisition at open, the session's terminal, hangup signalling and
 * the secure attention key; until they exist no task has a controlling
 * terminal and these calls do nothing.
 */
#include <telvo/tty.h>
#include <telvo/errno.h>
#include <telvo/guard.h>
#include <telvo/pid.h>
#include <telvo/signal.h>
#include <telvo/spinlock.h>

extern "C" struct tty_struct *get_current_tty(void)
{
	return nullptr;
}

extern "C" void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty)
{
}

extern "C" void session_clear_tty(struct pid *session)
{
}

extern "C" int tty_signal_session_leader(struct tty_struct *tty, int exit_session)
{
	return 0;
}

// TODO: controlling terminals are not built yet: no task has a
// controlling terminal, so no caller is ever in the background.
extern "C" int __tty_check_change(struct tty_struct *tty, int sig)
{
	return 0;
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

// TODO: the job-control requests (TIOCSCTTY, TIOCNOTTY, TIOCGPGRP,
// TIOCSPGRP, TIOCGSID) come with controlling terminals.
extern "C" long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file,
				  unsigned int cmd, unsigned long arg)
{
	return -ENOIOCTLCMD;
}
