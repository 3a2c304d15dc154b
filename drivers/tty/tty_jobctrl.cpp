// Controlling terminals and job control.
#include <telvo/tty.h>
#include <telvo/errno.h>
#include <telvo/guard.h>
#include <telvo/pid.h>
#include <telvo/spinlock.h>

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
