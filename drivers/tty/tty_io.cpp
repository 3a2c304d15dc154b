// The tty core.
#include <telvo/console.h>
#include <telvo/tty.h>
#include <telvo/tty_flip.h>

// TODO: notify the pollers of the active-consoles attribute once the tty
// core registers the console device that carries it.
extern "C" void console_sysfs_notify(void)
{
}
