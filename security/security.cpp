// Calls into the stacked security modules.
#include <telvo/security.h>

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
