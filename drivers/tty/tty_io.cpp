// The tty core.
#include <telvo/console.h>

// TODO: notify the pollers of the active-consoles attribute once sysfs exists.
extern "C" void console_sysfs_notify(void)
{
}
