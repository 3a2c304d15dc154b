// Braille displays on a serial console port.
#include <telvo/console.h>
#include <telvo/errno.h>

// TODO: the braille driver; without it no port can host a display.
extern "C" int braille_register_console(struct console *console, int index, char *console_options,
					char *braille_options)
{
	return -ENODEV;
}

extern "C" int braille_unregister_console(struct console *console)
{
	return -ENODEV;
}
