// Calls into the stacked security modules.
#include <telvo/security.h>

// TODO: call the syslog hook of every module once modules exist.
extern "C" int security_syslog(int type)
{
	(void)type;
	return 0;
}
