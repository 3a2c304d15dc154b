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
