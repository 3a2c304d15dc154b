// Calls into the stacked security modules.
#include <telvo/security.h>
#include <telvo/capability.h>
#include <telvo/sched.h>
#include <telvo/errno.h>

// TODO: call the syslog hook of every module once modules exist.
extern "C" int security_syslog(int type)
{
	(void)type;
	return 0;
}

// TODO: ask the lockdown module once it exists; nothing locks the kernel down yet.
extern "C" int security_locked_down(enum lockdown_reason what)
{
	(void)what;
	return 0;
}

// TODO: call the task hooks of every module once modules exist.
extern "C" int security_task_setscheduler(struct task_struct *p)
{
	(void)p;
	return 0;
}

extern "C" int security_task_getscheduler(struct task_struct *p)
{
	(void)p;
	return 0;
}

extern "C" int security_task_setnice(struct task_struct *p, int nice)
{
	(void)p;
	(void)nice;
	return 0;
}

/*
 * TODO: the settime hooks of the stacked modules. The capability module's
 * check always applies: without the system-time capability any user could
 * set the clock.
 */
extern "C" int security_settime64(const struct timespec64 *ts, const struct timezone *tz)
{
	// capable() lets every caller pass until tasks carry their own
	// credentials: ask the credentials themselves.
	return has_capability_noaudit(current, CAP_SYS_TIME) ? 0 : -EPERM;
}
